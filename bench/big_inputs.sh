#!/usr/bin/env bash
# One big input to a program: vorlan converting a 2 MiB one-section Hawk executable
# (1,046,528 random words) to INHX32, and orben extracting a 4.5 MiB member from a
# library of four. Each program runs beside its floor or a peer in the same rounds
# (srec_cat writing the same INHX32 file from the same bytes; cp of the member), and
# beside the same program of other builds when given them:
#   bench/big_inputs.sh [BUILD_DIR [OTHER_BUILD_DIR ...]] [--runs N]
# The commands alternate within each of --runs rounds (default 11); for each command it
# prints the medians of its CPU time (user + sys),
# minor page faults and peak memory (max RSS), its CPU time over ours (the median of
# the rounds' ratios), and the instructions of one run as callgrind counts them (when
# valgrind is there). Every build's outputs must be the same bytes as ours. Builds are
# named as build_names (bench/timing.sh) names them.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
builds=()
runs=11
while (($# > 0)); do
  case $1 in
    --runs) (($# > 1)) && [[ $2 =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [BUILD_DIR ...] [--runs N]" >&2; exit 2; }
      runs=$2; shift 2 ;;
    *) builds+=("$(given_path "$1")"); shift ;;
  esac
done
((${#builds[@]} > 0)) || builds=("$PWD/build")
maker=${builds[0]}/tests/hex/make_executable
need_tools "$maker"
need_tools "${builds[0]}/bin/vorlan" "${builds[0]}/bin/orben"
for b in "${builds[@]:1}"; do need_base_programs "$b" vorlan orben; done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time)" >&2; exit 1; }
command -v srec_cat >/dev/null || { echo "srec_cat is not installed (Debian package srecord)" >&2; exit 1; }
scratch_dir


cd "$work"
head -c 2093056 /dev/urandom >code.bin
"$maker" app.cof code.bin 1 >/dev/null
head -c $((4608 * 1024)) /dev/urandom >big.bin
head -c 1000 /dev/urandom >small.bin
"$maker" big.o big.bin 1 >/dev/null
for k in 1 2 3; do "$maker" "s$k.o" small.bin 1 >/dev/null; done
"${builds[0]}/bin/orben" /q /c four.lib s1.o big.o s2.o s3.o
rm big.o
for ((k = 0; k < ${#builds[@]}; ++k)); do mkdir -p "b$k" && cp app.cof "b$k/"; done
mkdir -p peer
mapfile -t build_label < <(build_names "${builds[@]}")


# run_in DIR COMMAND...: runs the command in DIR, output discarded.
run_in() { (cd "$1" && shift && exec "$@" >/dev/null 2>&1); }

# measure TITLE OUTPUT PEER -- PROGRAM ARGS...: the program of each build runs in b<k>/
# and writes OUTPUT there; PEER, a command line, runs in peer/. Each command runs
# twice a round: under bash's timer for its CPU time (the kernel's count, to the
# millisecond), and under GNU time for its page faults and peak memory.
measure() {
  local title=$1 output=$2 peer=$3
  shift 4
  local program=$1
  shift
  local -a names=() cpu=() faults=() peak=() ratios=()
  local n=$((${#builds[@]} + 1)) i r
  for ((i = 0; i < ${#builds[@]}; ++i)); do names+=("$program ${build_label[i]}"); done
  names+=("${peer%% *}")
  local width=24
  for i in "${!names[@]}"; do ((${#names[i]} > width)) && width=${#names[i]}; done
  # shellcheck disable=SC2206
  local peer_cmd=($peer)
  command_of() {
    if ((i < ${#builds[@]})); then cmd=("b$i" "${builds[i]}/bin/$program" "$@"); else cmd=(peer "${peer_cmd[@]}"); fi
  }
  local TIMEFORMAT='%3U %3S' t u s f m ours=0 c
  for ((r = 0; r < runs; ++r)); do
    for ((i = 0; i < n; ++i)); do
      local -a cmd
      command_of "$@"
      t=$({ time run_in "${cmd[@]}"; } 2>&1)
      read -r u s <<<"$t"
      c=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.4f", u + s }')
      read -r f m <<<"$(cd "${cmd[0]}" && /usr/bin/time -f '%R %M' "${cmd[@]:1}" 2>&1 >/dev/null | tail -n 1)"
      cpu[i]+="$c " faults[i]+="$f " peak[i]+="$m "
      ((i == 0)) && ours=$c
      ratios[i]+="$(awk -v a="$c" -v b="$ours" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }') "
    done
  done
  for ((i = 1; i < ${#builds[@]}; ++i)); do
    cmp -s "b0/$output" "b$i/$output" || { echo "$output of ${names[i]} differs from ours" >&2; exit 1; }
  done
  echo "$title (medians of $runs rounds)"
  printf '  %-*s %10s %8s %11s %9s %14s\n' "$width" command cpu faults peak cpu/ours instructions
  for ((i = 0; i < n; ++i)); do
    local ins=""
    if command -v valgrind >/dev/null && ((i < ${#builds[@]})); then
      ins=$(cd "b$i" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "${builds[i]}/bin/$program" "$@" 2>&1 \
        >/dev/null | awk '/refs:/ { gsub(",", "", $NF); print $NF }' | tail -n 1)
    fi
    # shellcheck disable=SC2086
    printf '  %-*s %7.1f ms %8d %7.1f MiB %9.2f %14s\n' "$width" "${names[i]}" \
      "$(awk -v c="$(median ${cpu[i]})" 'BEGIN { print c * 1000 }')" "$(median ${faults[i]})" \
      "$(awk -v k="$(median ${peak[i]})" 'BEGIN { print k / 1024 }')" "$(median ${ratios[i]})" "$ins"
  done
}

measure "vorlan /a INHX32 of a 2 MiB one-section executable, beside srec_cat of the same bytes" app.hex \
  "srec_cat ../code.bin -binary -o app.hex -intel -obs=16" -- vorlan /q /a INHX32 app.cof
measure "orben /x of a 4.5 MiB member from a library of four, beside cp of the member" big.o \
  "cp ../b0/big.o big.o" -- orben /q /x ../four.lib big.o
