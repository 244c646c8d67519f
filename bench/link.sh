#!/usr/bin/env bash
# Times a whole link down to the executable and the map file:
#   bench/link.sh [BUILD_DIR [OBJECTS [MEMBERS [NEEDED [RELOCS]]]]]
# Generates Hawk firmware of OBJECTS objects (default 2000) of 50 symbol slots and
# RELOCS relocations (100) each, and a library of MEMBERS members (1000) of which
# the objects need NEEDED (500), links them with _telvar for the HAWKEVAL device,
# and does the same at twice the size. Beside each link it times reading every
# input and writing every output with cat (the floor) and measures the link's peak
# memory; it prints the ratio of the link to its floor, of the peak memory to the
# size of the inputs, and of the doubled link to the first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
objects=${2:-2000}
members=${3:-1000}
needed=${4:-500}
relocs=${5:-100}
telvar="$build/bin/_telvar"
gen="$build/bench/link_inputs_gen"
source bench/timing.sh
need_tools "$telvar" "$gen"
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time) for the peak memory" >&2; exit 1; }
scratch_dir

declare -A link_ns
for scale in 1 2; do
  dir="$work/x$scale"
  mkdir -p "$dir" && cd "$dir"
  "$gen" $((objects * scale)) $((members * scale)) $((needed * scale)) "$relocs"
  {
    printf 'CODEPAGE NAME=rom START=0 END=0x1FFFFF\n'
    printf 'ACCESSBANK NAME=acc START=0 END=0x5F\n'
    printf 'DATABANK NAME=gpr0 START=0x100 END=0x1FF\n'
    printf 'FILES %s\n' o*.o
  } >t.lkr
  link=("$telvar" t.lkr bench.lib /l . /m bench.map /o bench.cof)
  out=$("${link[@]}" 2>&1 || true)
  if ! grep -q "^Errors    : 0" <<<"$out" || [[ ! -s bench.cof ]]; then
    echo "the link failed:" >&2
    echo "$out" >&2
    exit 1
  fi
  ns=$(best_ns "${link[@]}")
  mkdir -p copy
  floor=$(best_ns sh -c 'cat o*.o bench.lib >/dev/null && cat bench.cof >copy/bench.cof && cat bench.map >copy/bench.map')
  peak_kib=$(/usr/bin/time -f '%M' "${link[@]}" 2>&1 >/dev/null | tail -n 1)
  input_bytes=$(cat o*.o bench.lib | wc -c)
  peak_bytes=$((peak_kib * 1024))
  link_ns[$scale]=$ns
  printf '%5d objects, %4d members (%4d needed), %d symbol slots and %d relocations in the objects:\n' \
    $((objects * scale)) $((members * scale)) $((needed * scale)) $((objects * scale * 50)) \
    $((objects * scale * relocs))
  printf '  _telvar      %s\n  cat floor    %s\n  ratio        %s (goal: at most 3)\n' "$(secs "$ns")" \
    "$(secs "$floor")" "$(ratio "$ns" "$floor")"
  printf '  peak memory  %s\n  inputs       %s\n  ratio        %s (goal: at most 3)\n' "$(mib "$peak_bytes")" \
    "$(mib "$input_bytes")" "$(ratio "$peak_bytes" "$input_bytes")"
  cd "$work"
done
echo "doubling ratio: $(ratio "${link_ns[2]}" "${link_ns[1]}") (goal: at most 2.2)"
