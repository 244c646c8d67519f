#!/usr/bin/env bash
# Times the input steps of a link: bench/link_inputs.sh [BUILD_DIR [OBJECTS [MEMBERS [NEEDED]]]]
# Generates OBJECTS objects (default 2000) and a library of MEMBERS members (1000)
# of which the objects need NEEDED (500), links them with _telvar for the HAWKEVAL
# device, and does the same at twice the size. The objects carry no relocations and
# little code, so the link's time is spent in its input steps. Beside each link it
# times reading every input with cat (the floor), and prints the ratio of the link
# to its floor and of the doubled link to the first.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
build=$(given_path "${1:-$PWD/build}")
objects=${2:-2000}
members=${3:-1000}
needed=${4:-500}
telvar="$build/bin/_telvar"
gen="$build/bench/link_inputs_gen"
need_tools "$telvar" "$gen"
scratch_dir

declare -A link_ns
for scale in 1 2; do
  dir="$work/x$scale"
  mkdir -p "$dir" && cd "$dir"
  "$gen" $((objects * scale)) $((members * scale)) $((needed * scale))
  # Script lines are short: one FILES line per object.
  hawk_script o*.o >t.lkr
  out=$("$telvar" t.lkr bench.lib /l . 2>&1 || true)
  if ! grep -q "^Errors    : 0" <<<"$out"; then
    echo "the link failed:" >&2
    echo "$out" >&2
    exit 1
  fi
  ns=$(best_ns "$telvar" /q t.lkr bench.lib /l .)
  floor=$(best_ns sh -c 'cat o*.o bench.lib >/dev/null')
  link_ns[$scale]=$ns
  slots=$(( (objects * 40 + members * 13) * scale ))
  printf '%5d objects, %4d members (%4d needed), ~%d symbol slots:\n' $((objects * scale)) $((members * scale)) \
    $((needed * scale)) "$slots"
  printf '  _telvar   %s\n  cat floor %s\n  ratio     %s\n' "$(secs "$ns")" "$(secs "$floor")" "$(ratio "$ns" "$floor")"
  cd "$work"
done
# Linear growth is 2; the best of five runs each still moves by a few tenths on a busy
# machine, which the goal leaves room for.
doubling=$(ratio "${link_ns[2]}" "${link_ns[1]}")
echo "doubling ratio: $doubling $(goal "$doubling" 2.4 1.3-2.2)"
