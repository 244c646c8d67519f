#!/usr/bin/env bash
# Checks that this tree's programs write, byte for byte, what another revision's
# programs write:
#   bench/same_outputs.sh [BASE_REV [BUILD_DIR]]
# Builds BASE_REV (default main) from git into build-base/build in the checkout and
# this tree into BUILD_DIR (default build in the checkout; a relative one from the
# current directory), saying which as it starts each. One set of inputs is made with
# this tree's tools: the link benchmark's inputs at both sizes, the input benchmark's,
# the most sections a link holds under numbered names (bench/link_peers.sh's), and the
# example projects. Both builds' telvar then link and convert each of them (the
# linker, the COD converter and the HEX converter), also with /s, with each HEX
# format, and without the library (a failing link and its partial map file). Every
# file written (executable, map, COD, listing, HEX), the standard output and the exit
# status of both are compared. The programs stamp files with the current time: both
# runs get one fixed time through a preloaded time(), so nothing is masked.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, gives the parallel build jobs (default 4).
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
root=$PWD
base_rev=${1:-main}
build=$(given_path "${2:-$root/build}")
base_build=$root/build-base
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
[[ -n ${1:-} ]] || echo "no base revision given: comparing with $base_rev"
# A wrong revision should stop the script before it builds anything.
base_id=$(git rev-parse -q --short --verify "$base_rev^{commit}") || { echo "$base_rev names no revision here" >&2; exit 1; }

# Each build takes minutes when it starts from nothing: say what is being built.
echo "building this tree in $build ..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target telvar _telvar sandril vorlan orben make_example link_inputs_gen \
  link_twins_gen >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The base revision's sources replace the last ones. A file that is the same as
# before keeps its time, so the build stays incremental; every other one is newer
# than anything built before (the times that git archive gives are the commit's,
# which may be older than objects built from another revision).
mkdir -p "$base_build"
rm -rf "$base_build/next"
mkdir "$base_build/next"
echo "building the base $base_rev ($base_id) in $base_build/build ..."
git archive "$base_rev" | tar -x -m -C "$base_build/next"
if [ -d "$base_build/src" ]; then
  (cd "$base_build/next" && find . -type f) | while IFS= read -r f; do
    if cmp -s "$base_build/next/$f" "$base_build/src/$f"; then touch -r "$base_build/src/$f" "$base_build/next/$f"; fi
  done
fi
rm -rf "$base_build/src"
mv "$base_build/next" "$base_build/src"
cmake -S "$base_build/src" -B "$base_build/build" -DCMAKE_BUILD_TYPE=Release -DTOVA_TESTS=OFF >/dev/null
cmake --build "$base_build/build" -j"$jobs" --target telvar _telvar sandril vorlan >/dev/null

cat >"$work/fixtime.c" <<'EOF'
#include <time.h>
time_t time(time_t *t) {
  if (t) *t = 1700000000;
  return 1700000000;
}
EOF
cc -shared -fPIC -O2 -o "$work/fixtime.so" "$work/fixtime.c"

gen=$build/bench/link_inputs_gen
make_example=$build/examples/make_example
inputs=$work/inputs

script() {
  printf 'CODEPAGE NAME=rom START=0 END=0x1FFFFF\n'
  printf 'ACCESSBANK NAME=acc START=0 END=0x5F\n'
  printf 'DATABANK NAME=gpr0 START=0x100 END=0x1FF\n'
  printf 'FILES %s\n' o*.o
}

# The inputs of one case directory each.
for spec in "link1 2000 1000 500 100" "link2 4000 2000 1000 100" "inputs 2000 1000 500"; do
  read -r name args <<<"$spec"
  mkdir -p "$inputs/$name" && cd "$inputs/$name"
  # shellcheck disable=SC2086
  "$gen" $args
  script >t.lkr
done
# The most sections a link holds, named .c0, .c1, ... in objects of 5000, so that
# their names do not come in byte order (bench/link_peers.sh's numbered workload).
mkdir -p "$inputs/numbered" && cd "$inputs/numbered"
"$build/bench/link_twins_gen" numbered 32766
rm -rf elf
printf 'FILES %s\n' o*.o >>t.lkr
# The sources lie beside the objects, which name them bare, as scripts/example.sh does.
for name in lark hawk; do
  mkdir -p "$inputs/$name" && cd "$inputs/$name"
  cp "$root/examples/$name"/*.asm "$root/examples/$name"/lib/*.asm .
  for source in "$root/examples/$name"/*.asm; do
    source=$(basename "$source")
    "$make_example" "$source" "${source%.asm}.o"
  done
  members=()
  for source in "$root/examples/$name"/lib/*.asm; do
    source=$(basename "$source")
    members+=("${source%.asm}.o")
    "$make_example" "$source" "${members[-1]}"
    mv "${members[-1]}" "lib_${members[-1]}"
    members[-1]=lib_${members[-1]}
  done
  "$build/bin/orben" /q /c "$name.lib" "${members[@]}"
  rm -f "${members[@]}"
  cp "$root/examples/$name/$name.lkr" .
done

# The cases: an input directory and the arguments of telvar.
cases=(
  "link1|t.lkr bench.lib /l . /m out.map /o out.cof"
  "link2|t.lkr bench.lib /l . /m out.map /o out.cof"
  "link1|t.lkr bench.lib /l . /s /m out.map /o out.cof"
  "link1|t.lkr /m out.map /o out.cof"
  "inputs|t.lkr bench.lib /l . /m out.map /o out.cof"
  "numbered|t.lkr /m out.map /o out.cof"
)
for name in lark hawk; do
  objects=$(cd "$inputs/$name" && ls ./*.o | grep -v '/lib_' | tr '\n' ' ')
  for format in INHX32 INHX8M INHX8S; do
    cases+=("$name|$name.lkr $objects $name.lib /a $format /m out.map /o out.cof")
  done
  cases+=("$name|$name.lkr $objects $name.lib /s /m out.map /o out.cof")
done

run() {  # run BIN_DIR DIR ARGS...: telvar in DIR, its output and status kept there
  local bin=$1 dir=$2
  shift 2
  local status=0
  (cd "$dir" && LD_PRELOAD=$work/fixtime.so TZ=UTC "$bin/telvar" "$@" >telvar.out 2>&1) || status=$?
  echo "$status" >"$dir/telvar.status"
}

differ=0
files=0
for i in "${!cases[@]}"; do
  IFS='|' read -r name args <<<"${cases[$i]}"
  for side in base this; do
    rm -rf "$work/$side" && cp -r "$inputs/$name" "$work/$side"
  done
  # shellcheck disable=SC2086
  run "$base_build/build/bin" "$work/base" $args
  # shellcheck disable=SC2086
  run "$build/bin" "$work/this" $args
  made=$(comm -13 <(ls "$inputs/$name") <(ls "$work/this"))
  made_base=$(comm -13 <(ls "$inputs/$name") <(ls "$work/base"))
  if [[ $made != "$made_base" ]]; then
    echo "case $i ($name: $args): the builds wrote different files" >&2
    diff <(echo "$made_base") <(echo "$made") >&2 || true
    differ=1
  fi
  for f in $made; do
    files=$((files + 1))
    if ! cmp -s "$work/base/$f" "$work/this/$f"; then
      echo "case $i ($name: $args): $f differs" >&2
      differ=1
    fi
  done
  printf 'case %2d  %-6s status %s  %s\n' "$i" "$name" "$(cat "$work/this/telvar.status")" \
    "$(cd "$work/this" && ls out.* 2>/dev/null | tr '\n' ' ')"
done
if ((differ)); then
  echo "outputs differ from $base_rev ($base_id)" >&2
  exit 1
fi
echo "all $files files of ${#cases[@]} cases byte-identical to $base_rev ($base_id)"
