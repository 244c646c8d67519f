#!/usr/bin/env bash
# Times a whole link down to the executable and the map file:
#   bench/link.sh [BUILD_DIR [OBJECTS [MEMBERS [NEEDED [RELOCS]]]]]
# Generates Hawk firmware of OBJECTS objects (default 2000) of 50 symbol slots and
# RELOCS relocations (100) each, and a library of MEMBERS members (1000) of which
# the objects need NEEDED (500), and the same at twice the size, and links both with
# _telvar for the HAWKEVAL device. The two sizes run in alternating pairs, so that
# both see the same load: for each it prints the best time beside its floor (cat
# reading every input and writing every output, timed in the same pairs) and their
# ratio, the link's peak memory beside the size of its inputs, its page faults
# (minor faults: a fresh page costs more than the work done on it), and the
# doubling ratio of the links, each ratio beside its goal. With link_steps built,
# the steps of the link are then timed the same way, one by one, and printed with
# their share and growth, and their sum beside the whole link: the steps leave out
# the start and the end of the process.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
build=$(given_path "${1:-$PWD/build}")
objects=${2:-2000}
members=${3:-1000}
needed=${4:-500}
relocs=${5:-100}
runs=${RUNS:-5}
telvar="$build/bin/_telvar"
gen="$build/bench/link_inputs_gen"
steps="$build/bench/link_steps"
need_tools "$telvar" "$gen"
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time) for the peak memory" >&2; exit 1; }
scratch_dir

link=(/q t.lkr bench.lib /l . /m bench.map /o bench.cof)
for scale in 1 2; do
  dir="$work/x$scale"
  mkdir -p "$dir/copy" && cd "$dir"
  "$gen" $((objects * scale)) $((members * scale)) $((needed * scale)) "$relocs"
  hawk_script o*.o >t.lkr
  out=$("$telvar" "${link[@]:1}" 2>&1 || true)
  if ! grep -q "^Errors    : 0" <<<"$out" || [[ ! -s bench.cof ]]; then
    echo "the link failed:" >&2
    echo "$out" >&2
    exit 1
  fi
done

floor() { cat o*.o bench.lib >/dev/null && cat bench.cof >copy/bench.cof && cat bench.map >copy/bench.map; }

declare -A best_link best_floor
pair_ratios=()
for ((run = 0; run < runs; run++)); do
  for scale in 1 2; do
    cd "$work/x$scale"
    ns=$(once_ns "$telvar" "${link[@]}")
    ((${best_link[$scale]:-0} == 0 || ns < best_link[$scale])) && best_link[$scale]=$ns
    pair[$scale]=$ns
    ns=$(once_ns floor)
    ((${best_floor[$scale]:-0} == 0 || ns < best_floor[$scale])) && best_floor[$scale]=$ns
  done
  pair_ratios+=("$(ratio "${pair[2]}" "${pair[1]}")")
done

# The goals (see goal in bench/timing.sh), with what the figures came to at the default
# sizes when they were set: the link within five times its floor, its peak within four
# times its inputs (see peak_goal), and a doubling near linear (2), but for the noise.
for scale in 1 2; do
  cd "$work/x$scale"
  read -r peak_kib faults < <(/usr/bin/time -f '%M %R' "$telvar" "${link[@]}" 2>&1 >/dev/null | tail -n 1)
  input_bytes=$(cat o*.o bench.lib | wc -c)
  peak_bytes=$((peak_kib * 1024))
  printf '%5d objects, %4d members (%4d needed), %d symbol slots and %d relocations in the objects:\n' \
    $((objects * scale)) $((members * scale)) $((needed * scale)) $((objects * scale * 50)) \
    $((objects * scale * relocs))
  got=$(ratio "${best_link[$scale]}" "${best_floor[$scale]}")
  printf '  _telvar         %s\n  cat floor       %s\n  _telvar / floor %s %s\n' "$(secs "${best_link[$scale]}")" \
    "$(secs "${best_floor[$scale]}")" "$got" "$(goal "$got" 5 0.3-1.3)"
  got=$(ratio "$peak_bytes" "$input_bytes")
  printf '  peak memory     %s\n  inputs          %s\n  peak / inputs   %s %s\n' "$(mib "$peak_bytes")" \
    "$(mib "$input_bytes")" "$got" "$(peak_goal "$got" "$input_bytes" 3.1-3.8)"
  printf '  page faults     %s\n' "$faults"
done
got=$(median "${pair_ratios[@]}")
echo "doubling ratio: $got, the median of $runs pairs $(goal "$got" 2.3 1.5-2.2);" \
  "the best time at twice the size over the best at the first: $(ratio "${best_link[2]}" "${best_link[1]}")"

[[ -x $steps ]] || exit 0
# The best time of each step over the same alternating pairs.
declare -A step_ns
order=()
for ((run = 0; run < runs; run++)); do
  for scale in 1 2; do
    cd "$work/x$scale"
    while read -r name ns; do
      key="$scale $name"
      [[ -v "step_ns[$key]" ]] || { ((scale == 1)) && order+=("$name"); }
      ((${step_ns[$key]:-0} == 0 || ns < step_ns[$key])) && step_ns[$key]=$ns
    done < <("$steps" "${link[@]:1}" | sed 's/ \([0-9]*\)$/\t\1/' | tr ' \t' '_ ')
  done
done
total1=0
total2=0
for name in "${order[@]}"; do
  total1=$((total1 + step_ns["1 $name"]))
  total2=$((total2 + step_ns["2 $name"]))
done
echo
echo "the steps, each run by link_steps: the best time of each in $runs pairs; share: of all steps"
printf '%-28s %10s %6s %10s %7s\n' step "x1 (ms)" share "x2 (ms)" growth
for name in "${order[@]}"; do
  a=${step_ns["1 $name"]}
  b=${step_ns["2 $name"]}
  awk -v n="${name//_/ }" -v a="$a" -v b="$b" -v t="$total1" \
    'BEGIN { printf "%-28s %10.2f %5.1f%% %10.2f %7s\n", n, a / 1e6, 100 * a / t, b / 1e6, (a > 0 ? sprintf("%.2f", b / a) : "-") }'
done
awk -v a="$total1" -v b="$total2" 'BEGIN { printf "%-28s %10.2f %6s %10.2f %7.2f\n", "all steps", a / 1e6, "", b / 1e6, b / a }'
# The best whole links of the pairs above: the process's start and end come on top of
# its steps.
awk -v a="${best_link[1]}" -v b="${best_link[2]}" \
  'BEGIN { printf "%-28s %10.2f %6s %10.2f %7.2f\n", "the whole link (_telvar)", a / 1e6, "", b / 1e6, b / a }'
