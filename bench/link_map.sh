#!/usr/bin/env bash
# Times one large link down to the executable and the map file, by up to three
# builds of the linker side by side:
#   bench/link_map.sh [BUILD_DIR [BASE_BUILD_DIR [BASE_BUILD_DIR]]] [--runs N]
#                     [--callgrind] [--objects N] [--members N] [--needed N]
# build/bench/link_inputs_gen writes bench/link.sh's kind of Hawk firmware at four
# times its first size: OBJECTS objects (8000) of 50 symbol slots and 100
# relocations each, and a library of MEMBERS members (4000) of which the objects
# need NEEDED (2000). The map's tables then hold some 300,000 rows, and memory that
# sorting them takes beside them shows in the page faults and the peak, as it does
# not at 2,000 objects.
# Ours and each base build (e.g. of an older revision) link the same inputs with
# /m in --runs rounds (default 9), taking turns within a round, each twice a round:
# under GNU time (/usr/bin/time) for its peak memory (max RSS) and minor page
# faults, and under bash's timer for its wall and user+sys time. Per build it
# prints the medians, and the instructions of one link where `perf stat` counts
# them (or, a minute or so a build, through valgrind's callgrind with
# --callgrind); then, for each base, the median of the rounds' ratios of ours to
# it (of the instructions, their ratio), beside their goal where it holds: at the
# default sizes or larger, in 9 rounds or more. Builds are named as build_names
# (bench/timing.sh) names them. Every link must end with status 0 and write the
# same map as ours, but for its date line, and the same executable, but for its
# time stamp; else the script stops.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
builds=()
while (($# > 0)) && [[ $1 != --* ]]; do
  builds+=("$1")
  shift
done
((${#builds[@]} > 0)) || builds=("$PWD/build")
runs=9
callgrind=0
objects=8000
members=4000
needed=2000
usage() {
  echo "usage: bench/link_map.sh [BUILD_DIR [BASE_BUILD_DIR [BASE_BUILD_DIR]]] [--runs N] [--callgrind]" \
    "[--objects N] [--members N] [--needed N]" >&2
  exit 2
}
((${#builds[@]} <= 3)) || usage
while (($# > 0)); do
  case $1 in
    --runs | --objects | --members | --needed)
      (($# > 1)) && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage
      case $1 in
        --runs) runs=$2 ;;
        --objects) objects=$2 ;;
        --members) members=$2 ;;
        --needed) needed=$2 ;;
      esac
      shift 2
      ;;
    --callgrind) callgrind=1; shift ;;
    *) usage ;;
  esac
done
((needed <= members)) || usage
for at in "${!builds[@]}"; do builds[at]=$(given_path "${builds[at]}"); done
need_tools "${builds[0]}/bin/_telvar"
for base in "${builds[@]:1}"; do need_base_programs "$base" _telvar; done
gen="${builds[0]}/bench/link_inputs_gen"
need_tools "$gen"
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time) for the peak memory" >&2; exit 1; }
choose_counter "$callgrind"
scratch_dir


cd "$work"
"$gen" "$objects" "$members" "$needed" 100
hawk_script o*.o >t.lkr
# The link of the build at place k writes k.map and k.cof.
link_cmd() { cmd=("${builds[$1]}/bin/_telvar" /q t.lkr bench.lib /l . /m "$1.map" /o "$1.cof"); }

# Stops the script, with the link's output, unless it ended with status 0 and
# wrote what ours did: the map but for its date (line 2), the executable but for
# its time stamp (bytes 4 to 7 of its header).
check_link() {
  local k=$1 status=$2
  if ((status != 0)); then
    echo "the link of ${builds[k]} ended with status $status:" >&2
    "${cmd[@]}" >&2 || true
    exit 1
  fi
  ((k == 0)) && return 0
  if ! cmp -s <(sed 2d 0.map) <(sed 2d "$k.map") || ! cmp -s -n 4 0.cof "$k.cof" || ! cmp -s -i 8 0.cof "$k.cof"; then
    echo "${builds[k]} wrote another map or executable than ${builds[0]}" >&2
    exit 1
  fi
}

declare -A wall cpu peak faults
# Every other round runs the builds in the reverse order: the first run of a round
# may meet another state of the system's memory than the later ones.
for ((run = 0; run < runs; run++)); do
  order=("${!builds[@]}")
  ((run % 2)) && mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
  for k in "${order[@]}"; do
    link_cmd "$k"
    read -r p f w c status < <(run_figures "${cmd[@]}")
    check_link "$k" "$status"
    peak[$k]+=" $p" faults[$k]+=" $f" wall[$k]+=" $w" cpu[$k]+=" $c"
  done
done
declare -A instr
if [[ -n $counter ]]; then
  for k in "${!builds[@]}"; do
    link_cmd "$k"
    instr[$k]=$(instructions "${cmd[@]}")
  done
fi

us() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
mapfile -t names < <(build_names "${builds[@]}")
width=23
for name in "${names[@]}"; do ((${#name} > width)) && width=${#name}; done

printf '%d objects, %d members (%d needed), %d symbol slots and %d relocations in the objects, linked with /m\n' \
  "$objects" "$members" "$needed" $((objects * 50)) $((objects * 100))
printf 'medians of %d rounds; faults: minor page faults\n' "$runs"
printf '  %-*s %10s %10s %10s %8s %15s\n' $((width + 5)) "" peak wall user+sys faults instructions
for k in "${!builds[@]}"; do
  who=base
  ((k == 0)) && who=ours
  # shellcheck disable=SC2086
  printf '  %s %-*s %10s %10s %10s %8s %15s\n' "$who" "$width" "${names[k]}" "$(mib $(($(median ${peak[$k]}) * 1024)))" \
    "$(us "$(median ${wall[$k]})")" "$(us "$(median ${cpu[$k]})")" "$(median ${faults[$k]})" "${instr[$k]:--}"
done
# The goal: each ratio at most 1.1, no worse than the base but for what the rounds
# vary by, as a build beside itself shows in 9 rounds at the default sizes. Smaller
# links and fewer rounds vary more: a build beside itself has come to 1.12 at the
# default sizes in 3 rounds, and to 1.5 at a tenth of them, where a link takes a
# tenth of a second. There the figures are shown without a verdict.
judged=0
((objects >= 8000 && members >= 4000 && needed >= 2000 && runs >= 9)) && judged=1
for ((k = 1; k < ${#builds[@]}; k++)); do
  figures=("$(paired_ratio peak 0 "$k")" "$(paired_ratio wall 0 "$k")" "$(paired_ratio cpu 0 "$k")"
    "$(paired_ratio faults 0 "$k")")
  line="peak ${figures[0]}, wall ${figures[1]}, user+sys ${figures[2]}, faults ${figures[3]}"
  if [[ -n ${instr[0]:-} && -n ${instr[$k]:-} ]]; then
    figures+=("$(ratio "${instr[0]}" "${instr[$k]}")")
    line+=", instructions ${figures[4]}"
  fi
  if ((judged)); then
    verdict=$(goal "$(largest "${figures[@]}")" 1.1 "0.91-1.06 for a build beside itself" each)
  else
    verdict="(no goal judged: it holds at 8000 objects, 4000 members, 2000 needed and 9 rounds or more)"
  fi
  echo "ours / ${names[k]}: $line $verdict"
done
