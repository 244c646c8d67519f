#!/usr/bin/env bash
# Times the declaration of memory regions: bench/link_regions.sh [BUILD_DIR [REGIONS]]
# Links one small Hawk object against a linker script of REGIONS CODEPAGE lines
# (default 20000), each a page of 256 locations, and does the same at twice the
# size. Every declaration is checked against all earlier ones for a duplicate name
# and an overlap, so the script's length decides the link's time. Beside each link
# it times the same link with a script of four pages (the floor: start-up, reading
# the object, placing and writing) and cat of the long script, and prints the
# ratio of each link to its floor and of the doubled link to the first.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
build=$(given_path "${1:-$PWD/build}")
regions=${2:-20000}
telvar="$build/bin/_telvar"
gen="$build/bench/link_inputs_gen"
need_tools "$telvar" "$gen"
scratch_dir

# A script of n code pages of 256 locations each, side by side, and the data memory.
script() {
  awk -v n="$1" 'BEGIN {
    for (k = 0; k < n; ++k) printf "CODEPAGE NAME=page%d START=0x%x END=0x%x\n", k, k * 256, k * 256 + 255
    print "ACCESSBANK NAME=acc START=0 END=0x5F"
    print "DATABANK NAME=gpr0 START=0x100 END=0x1FF"
  }'
}

cd "$work"
"$gen" 1 0 0 >/dev/null
script 4 >floor.lkr

declare -A link_ns
for scale in 1 2; do
  n=$((regions * scale))
  script "$n" >r$scale.lkr
  out=$("$telvar" r$scale.lkr o00000.o 2>&1 || true)
  if ! grep -q "^Errors    : 0" <<<"$out"; then
    echo "the link failed:" >&2
    echo "$out" >&2
    exit 1
  fi
  ns=$(best_ns "$telvar" /q r$scale.lkr o00000.o)
  floor=$(best_ns "$telvar" /q floor.lkr o00000.o)
  cat_ns=$(best_ns cat r$scale.lkr)
  link_ns[$scale]=$ns
  printf '%6d regions:\n' "$n"
  printf '  _telvar            %s\n  floor (4 regions)  %s\n  cat of the script  %s\n  ratio to floor     %s\n' \
    "$(secs "$ns")" "$(secs "$floor")" "$(secs "$cat_ns")" "$(ratio "$ns" "$floor")"
done
echo "doubling ratio: $(ratio "${link_ns[2]}" "${link_ns[1]}") (linear: 2, quadratic: 4)"
