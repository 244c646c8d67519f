#!/usr/bin/env bash
# Times vorlan converting executables with up to 2 MB of code in each HEX format, and the
# linker's output for firmware of 250,000 symbol slots, beside
# the floor of copying the very files it wrote (one cp of them), and prints the ratio.
#   bench/vorlan.sh [BUILD_DIR] [RUNS] [BASE_BUILD_DIR]     (median of RUNS, default 11)
# With BASE_BUILD_DIR (another build, e.g. of an earlier revision), the vorlan built
# there converts the same executables too: its runs alternate with ours (paired), and
# its files must be byte for byte the same as ours. Both builds are named as
# build_names (bench/timing.sh) names them.
set -euo pipefail
from=$PWD
cd "$(dirname "$0")/.."
source bench/timing.sh
build=$(given_path "${1:-$PWD/build}")
runs=${2:-11}
base=${3:+$(given_path "$3")}
vorlan=$build/bin/vorlan
maker=$build/tests/hex/make_executable
gen=$build/bench/link_inputs_gen
need_tools "$vorlan" "$maker" "$gen" "$build/bin/_telvar"
[[ -z $base ]] || need_base_programs "$base" vorlan
command -v srec_cat >/dev/null || { echo "srec_cat is not installed (Debian package srecord)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/new" "$work/base" "$work/copy"

ms() { awk -v ns="$1" 'BEGIN { printf "%6.2f ms", ns / 1e6 }'; }


# Nanoseconds of one run of the command, read from the shell's own clock: starting a
# clock program would count in the times of these short runs.
once_ns() {
  local start=${EPOCHREALTIME/[.,]/} end
  "$@" >/dev/null
  end=${EPOCHREALTIME/[.,]/}
  echo $(((end - start) * 1000))
}

head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/code.bin"
head -c $((64 * 1024)) "$work/code.bin" >"$work/code64k.bin"
head -c $((128 * 1024)) "$work/code.bin" >"$work/code128k.bin"
# INHX8M reaches only 64 KB and INHX8S 128 KB. Sections of 2098 bytes start and end
# between multiples of 16, so each range begins and ends with a short record. Each
# executable has 16-bit program words and no symbols.
"$maker" "$work/new/app32.cof" "$work/code.bin" 1
"$maker" "$work/new/many32.cof" "$work/code.bin" 999
"$maker" "$work/new/app8m.cof" "$work/code64k.bin" 32
"$maker" "$work/new/app8s.cof" "$work/code128k.bin" 16
# The linker's output for generated Hawk firmware of 250,000 symbol slots, which a HEX
# file does not use (the inputs of bench/link.sh at its larger size).
mkdir -p "$work/link" && (
  cd "$work/link"
  "$gen" 4000 2000 1000 100
  hawk_script o*.o >t.lkr
  "$build/bin/_telvar" /q t.lkr bench.lib /l . /o "$work/new/linked.cof" >/dev/null
)
cp "$work"/new/*.cof "$work/base/"

# bench FORMAT NAME LABEL: converts NAME.cof, checks the files, and prints the times.
bench() {
  local format=$1 name=$2 label=$3 outputs
  if [ "$format" = INHX8S ]; then outputs=("$name.hxl" "$name.hxh"); else outputs=("$name.hex"); fi
  local new_run=("$vorlan" /q /a "$format" "$work/new/$name.cof")
  local base_run=(${base:+"$base/bin/vorlan" /q /a "$format" "$work/base/$name.cof"})
  local copy_run=(cp "${outputs[@]/#/$work/new/}" "$work/copy/")
  "${new_run[@]}" >/dev/null || { echo "vorlan failed on $name.cof" >&2; exit 1; }
  local new_ns=() base_ns=() copy_ns=() i f
  for ((i = 0; i < runs; i++)); do
    new_ns+=("$(once_ns "${new_run[@]}")")
    copy_ns+=("$(once_ns "${copy_run[@]}")")
    [ -z "$base" ] || base_ns+=("$(once_ns "${base_run[@]}")")
  done
  local t_new t_copy t_base
  t_new=$(median "${new_ns[@]}")
  t_copy=$(median "${copy_ns[@]}")
  [ -z "$base" ] || t_base=$(median "${base_ns[@]}")
  local bytes=0
  for f in "${outputs[@]}"; do bytes=$((bytes + $(stat -c %s "$work/new/$f"))); done
  printf '  %-7s %-20s vorlan %s   copy %s   ratio %s   (%d bytes)\n' "$format" "$label" "$(ms "$t_new")" \
    "$(ms "$t_copy")" "$(ratio "$t_new" "$t_copy")" "$bytes"
  [ -n "$base" ] || return 0
  for f in "${outputs[@]}"; do
    cmp -s "$work/new/$f" "$work/base/$f" || { echo "$f differs from the base build's" >&2; exit 1; }
  done
  printf '  %-7s %-20s base   %s   ours/base %s   files identical\n' "" "" "$(ms "$t_base")" \
    "$(ratio "$t_new" "$t_base")"
}

if [ -n "$base" ]; then
  { read -r ours_name && read -r base_name; } < <(build_names "$build" "$base")
  echo "vorlan beside one cp of the files it wrote, median of $runs paired runs (ours: $ours_name, base: $base_name)"
else
  echo "vorlan beside one cp of the files it wrote, median of $runs paired runs"
fi
bench INHX32 app32 "2 MB, 1 section"
bench INHX32 many32 "2 MB, 999 sections"
bench INHX8M app8m "64 KB, 32 sections"
bench INHX8S app8s "128 KB, 16 sections"
bench INHX32 linked "linked, 250k symbols"

# The INHX32 file must describe exactly the bytes converted.
srec_cat "$work/new/app32.hex" -intel -o "$work/back.bin" -binary
cmp -s "$work/back.bin" "$work/code.bin" || { echo "INHX32 output does not hold the code" >&2; exit 1; }
