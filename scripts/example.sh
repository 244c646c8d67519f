#!/usr/bin/env bash
# Builds the programs, makes the objects and library of each example project under
# examples/, and links each through telvar into an executable, a map file, a COD
# file, a listing and a HEX file: scripts/example.sh [BUILD_DIR]
# Every command is printed before it runs, after a '+', so it can be copied.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the build's parallel jobs (default: one
# per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build}
case $dir in /*) ;; *) dir=$root/$dir ;; esac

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
