#!/usr/bin/env bash
# Times a link of many small sections down to the executable and the map file:
#   bench/link_sections.sh [BUILD_DIR [SECTIONS [OBJECTS]]]
# Generates SECTIONS code sections of 4 bytes (default 15000), each with a symbol
# and a call of the next one, in OBJECTS objects (1), and the same at twice the
# count, and links both for the HAWKEVAL device. For each it prints the best time,
# the link's peak memory beside the size of its inputs and the one over the other
# (peak / inputs), and the doubling ratio of the best times.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
build=$(given_path "${1:-$PWD/build}")
sections=${2:-15000}
objects=${3:-1}
runs=${RUNS:-5}
telvar="$build/bin/_telvar"
gen="$build/bench/link_sections_gen"
need_tools "$telvar" "$gen"
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time) for the peak memory" >&2; exit 1; }
scratch_dir

link=(/q t.lkr /m bench.map /o bench.cof)
declare -A best
for scale in 1 2; do
  dir="$work/x$scale"
  mkdir -p "$dir" && cd "$dir"
  "$gen" $((sections * scale)) "$objects"
  hawk_script s*.o >t.lkr
  out=$("$telvar" "${link[@]:1}" 2>&1 || true)
  if ! grep -q "^Errors    : 0" <<<"$out" || [[ ! -s bench.cof ]]; then
    echo "the link failed:" >&2
    echo "$out" >&2
    exit 1
  fi
  best[$scale]=$(best_ns "$telvar" "${link[@]}")
  peak_kib=$(/usr/bin/time -f '%M' "$telvar" "${link[@]}" 2>&1 >/dev/null | tail -n 1)
  input_bytes=$(cat s*.o | wc -c)
  printf '%6d sections in %d objects:\n' $((sections * scale)) "$objects"
  printf '  _telvar        %s\n  peak memory    %s\n  inputs         %s\n  peak / inputs  %s\n' "$(secs "${best[$scale]}")" \
    "$(mib $((peak_kib * 1024)))" "$(mib "$input_bytes")" "$(ratio $((peak_kib * 1024)) "$input_bytes")"
done
echo "doubling ratio: $(ratio "${best[2]}" "${best[1]}") (the best time at twice the sections over the first)"
