#!/usr/bin/env bash
# Times the librarian on libraries of many members:
#   bench/librarian.sh [BUILD_DIR [MEMBERS [BYTES_PER_MEMBER [ROUNDS [SMALL]]]]]
# For each count in MEMBERS (default "2000 4000") creates that many objects of about
# BYTES_PER_MEMBER bytes each (default 10600: about 20 MB and 40 MB of library), then
# times create, list, replace of one member and extract of one member. Each command is
# timed beside cp of the same library, the floor, in alternating rounds (best of ROUNDS
# each, default 5), and the ratio is printed; create, which reads every object, also
# beside cat of the objects into one file. Last comes the peak memory of the list
# command beside the library's size.
# Then, for each count in SMALL (default "10000 20000"), a library of that many small
# members (about 2 kB, 10 functions and 100 relocations each) is listed and one member
# extracted, each beside cp of the library, with the instructions per member of each:
# counted by perf where the machine lets it count them, else by valgrind's callgrind
# (slowly), else not at all.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
build=$(given_path "${1:-$PWD/build}")
counts=${2:-2000 4000}
bytes=${3:-10600}
rounds=${4:-5}
small=${5:-10000 20000}
orben="$build/bin/orben"
maker="$build/tests/librarian/make_objects"
for tool in "$orben" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build first (scripts/test.sh $build)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

# What counts the instructions of a run (see instructions in bench/timing.sh).
choose_counter
per_member() {
  local count
  count=$(cd "$1" && instructions "${@:3}")
  if [[ -n $count ]]; then
    printf '  %-24s %d instructions per member (%s)\n' "$2" $((count / members)) "$counter"
  fi
}

# Lists a library of many small members and extracts one, beside cp of the library.
run_small() {
  members=$1
  rm -rf "$work/run" && mkdir -p "$work/run/out" && cd "$work/run"
  "$maker" "$members" 2000 10 100 >/dev/null
  objs=(m*.o)
  "$orben" /q /c bench.lib "${objs[@]}"
  rm -f m*.o
  mid=m$(printf '%04d' $((members / 2))).o
  echo "library of $members small members: $(stat -c %s bench.lib) bytes"
  compare "  list" . cp copy_library "$orben" /t bench.lib
  compare "  extract one member" out cp copy_library "$orben" /q /x ../bench.lib "$mid"
  per_member . list "$orben" /t bench.lib
  per_member out "extract one member" "$orben" /q /x ../bench.lib "$mid"
}

for members in $counts; do
  run "$members"
done
for members in $small; do
  run_small "$members"
done
