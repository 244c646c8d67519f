#!/usr/bin/env bash
# Builds the programs, makes the objects and library of each example project under
# examples/, and links each through telvar into an executable, a map file, a COD
# file, a listing and a HEX file: scripts/example.sh [BUILD_DIR]
# Every command is printed before it runs, after a '+', so it can be copied.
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

run cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release
run cmake --build "$dir" -j"$(nproc)" --target telvar _telvar sandril vorlan orben make_example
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
  # The objects name their sources by absolute path, so the listing finds them.
  objects=()
  for source in "$src"/*.asm; do
    object=$(basename "${source%.asm}").o
    run "$make_example" "$source" "$object"
    objects+=("$object")
  done
  members=()
  for source in "$src"/lib/*.asm; do
    member=$(basename "${source%.asm}").o
    run "$make_example" "$source" "$member"
    members+=("$member")
  done
  run "$bin/orben" /q /c "$name.lib" "${members[@]}"
  run "$bin/telvar" /k "$src" "$name.lkr" "${objects[@]}" "$name.lib" /m "$name.map" /o "$name.cof"
  echo "$name example: $out/{$name.cof,$name.map,$name.cod,$name.lst,$name.hex}"
done
