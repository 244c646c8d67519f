#!/usr/bin/env bash
# Times the librarian on libraries of many members:
#   bench/librarian.sh [BUILD_DIR [MEMBERS [BYTES_PER_MEMBER [ROUNDS]]]]
# For each count in MEMBERS (default "2000 4000") creates that many objects of about
# BYTES_PER_MEMBER bytes each (default 10600: about 20 MB and 40 MB of library), then
# times create, list, replace of one member and extract of one member. Each command is
# timed beside cp of the same library, the floor, in alternating rounds (best of ROUNDS
# each, default 5), and the ratio is printed; create, which reads every object, also
# beside cat of the objects into one file. Last comes the peak memory of the list
# command beside the library's size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
counts=${2:-2000 4000}
bytes=${3:-10600}
rounds=${4:-5}
orben="$build/bin/orben"
maker="$build/tests/librarian/make_objects"
for tool in "$orben" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build first (scripts/test.sh $build)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/timing.sh

# Nanoseconds of one run of the command, output discarded.
once() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}


# The floors: cp of the library, and for create, which reads every object, cat of
# the objects into one file.
copy_library() { cp bench.lib copy.lib; }
join_objects() { cat "${objs[@]}" >joined.o; }

# Times a command (run in directory $dir) and a floor in alternating rounds, so both
# see the same load, and prints both best times and their ratio.
compare() {
  local label=$1 dir=$2 floor_name=$3 floor_command=$4
  shift 4
  local best=0 floor=0 ns
  for ((i = 0; i < rounds; ++i)); do
    ns=$(once "$floor_command")
    if ((floor == 0 || ns < floor)); then floor=$ns; fi
    ns=$(cd "$dir" && once "$@")
    if ((best == 0 || ns < best)); then best=$ns; fi
  done
  printf '%-26s %s   %-3s %s   ratio %s\n' "$label" "$(secs "$best")" "$floor_name" "$(secs "$floor")" \
    "$(ratio "$best" "$floor")"
}

# Builds a library of the given number of members and times every command on it.
run() {
  local members=$1
  rm -rf "$work/run" && mkdir -p "$work/run/out" && cd "$work/run"
  "$maker" "$members" "$bytes" >/dev/null
  objs=(m*.o)
  "$orben" /q /c bench.lib "${objs[@]}"
  size=$(stat -c %s bench.lib)
  mid=${objs[$((members / 2))]}
  compare "create ($members members)" . cp copy_library "$orben" /q /c bench.lib "${objs[@]}"
  compare "  create beside cat" . cat join_objects "$orben" /q /c bench.lib "${objs[@]}"
  compare "list" . cp copy_library "$orben" /t bench.lib
  compare "replace one member" . cp copy_library "$orben" /q /r bench.lib "$mid"
  compare "extract one member" out cp copy_library "$orben" /q /x ../bench.lib "$mid"
  echo "library: $size bytes, $members members"
  if [[ -x /usr/bin/time ]]; then
    peak=$(/usr/bin/time -f %M "$orben" /t bench.lib 2>&1 >/dev/null | tail -1)
    printf 'peak memory of list: %d kB, %s times the library\n' "$peak" "$(ratio $((peak * 1024)) "$size")"
  fi
}

for members in $counts; do
  run "$members"
done
