#!/usr/bin/env bash
# Builds the programs, makes the objects and library of each example project under
# examples/, and links each through telvar into an executable, a map file, a COD
# file, a listing and a HEX file: scripts/example.sh [BUILD_DIR]
# BUILD_DIR (default: build in the checkout) is taken from the current directory when
# relative. Runs on one build directory take turns: a second waits for the first.
# Every command is printed before it runs, after a '+', so it can be copied.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the build's parallel jobs (default: one
# per processor).
set -euo pipefail
dir=${1:-}
case $dir in '' | /*) ;; .) dir=$PWD ;; *) dir=$PWD/${dir#./} ;; esac
cd "$(dirname "$0")/.."
root=$PWD
dir=${dir:-$root/build}

# Two runs at once would build into one tree and remake each other's example
# directories under each other's feet.
mkdir -p "$dir"
exec {lock}>"$dir/.example.lock"
if ! flock -n "$lock"; then
  echo "Another scripts/example.sh is working in $dir: waiting for it to end."
  flock "$lock"
fi

run() {
  printf '+'
  printf ' %q' "$@"
  printf '\n'
  "$@"
}

# Each object names its source as given, and a COD file holds at most 62 characters of
# a name: the source goes beside the object and is named bare, so the listing finds it
# from the directory of the link wherever the checkout and the build lie.
make_object() {
  local file
  file=$(basename "$1")
  run cp "$1" "$file"
  run "$make_example" "$file" "${file%.asm}.o"
}

run cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release
run cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target telvar _telvar sandril vorlan orben make_example
bin=$dir/bin
make_example=$dir/examples/make_example

for name in lark hawk; do
  src=$root/examples/$name
  out=$dir/examples/$name
  echo
  echo "== $name example"
  rm -rf "$out"
  mkdir -p "$out"
  run cd "$out"
  objects=()
  for source in "$src"/*.asm; do
    make_object "$source"
    objects+=("$(basename "${source%.asm}").o")
  done
  members=()
  for source in "$src"/lib/*.asm; do
    make_object "$source"
    members+=("$(basename "${source%.asm}").o")
  done
  run "$bin/orben" /q /c "$name.lib" "${members[@]}"
  run "$bin/telvar" /k "$src" "$name.lkr" "${objects[@]}" "$name.lib" /m "$name.map" /o "$name.cof"
  echo "$name example: $out/{$name.cof,$name.map,$name.cod,$name.lst,$name.hex}"
done
