#!/usr/bin/env bash
# Times the librarian on a library of many members:
#   bench/librarian.sh [BUILD_DIR [MEMBERS [BYTES_PER_MEMBER]]]
# Creates MEMBERS objects of about BYTES_PER_MEMBER bytes each (default 2000 of
# 10600, about 20 MB), then times create, list, replace of one member and extract of
# one member, beside cp of the same library as the floor.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
members=${2:-2000}
bytes=${3:-10600}
orben="$build/bin/orben"
maker="$build/tests/librarian/make_objects"
for tool in "$orben" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build first (scripts/test.sh $build)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$maker" "$members" "$bytes" >/dev/null

# Seconds of one run, best of three.
timeit() {
  local best=0
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    local ns=$((end - start))
    if ((best == 0 || ns < best)); then best=$ns; fi
  done
  printf '%-34s %4d.%03d s\n' "$label" $((best / 1000000000)) $((best / 1000000 % 1000))
}

objs=(m*.o)
label="create ($members members)"; timeit "$orben" /q /c bench.lib "${objs[@]}"
size=$(stat -c %s bench.lib)
label="cp (floor)"; timeit cp bench.lib copy.lib
label="list"; timeit "$orben" /t bench.lib
mid=${objs[$((members / 2))]}
label="replace one member"; timeit "$orben" /q /r bench.lib "$mid"
mkdir out && cd out
label="extract one member"; timeit "$orben" /q /x ../bench.lib "$mid"
echo "library: $size bytes, $members members"
