#!/usr/bin/env bash
# Times vorlan converting executables with up to 2 MB of code in each HEX format, beside
# srec_cat converting the same bytes from a binary file to Intel HEX.
#   bench/vorlan.sh [BUILD_DIR] [RUNS]      (best of RUNS, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
vorlan=$build/bin/vorlan
maker=$build/tests/hex/make_executable
for tool in "$vorlan" "$maker"; do
  [ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
done
command -v srec_cat >/dev/null || { echo "srec_cat is not installed (Debian package srecord)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best_of CMD...: the shortest wall time of RUNS runs, in seconds.
best_of() {
  local best= start end t i
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf '%d.%03d' $((best / 1000000000)) $((best / 1000000 % 1000))
}

head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/code.bin"
head -c $((64 * 1024)) "$work/code.bin" >"$work/code64k.bin"
head -c $((128 * 1024)) "$work/code.bin" >"$work/code128k.bin"
# INHX8M reaches only 64 KB and INHX8S 128 KB; those take their bytes as many sections
# one after another. Each executable has 16-bit program words and no symbols.
"$maker" "$work/app32.cof" "$work/code.bin" 1
"$maker" "$work/app8m.cof" "$work/code64k.bin" 32
"$maker" "$work/app8s.cof" "$work/code128k.bin" 16

t32=$(best_of "$vorlan" /q /a INHX32 "$work/app32.cof")
t8m=$(best_of "$vorlan" /q /a INHX8M "$work/app8m.cof")
t8s=$(best_of "$vorlan" /q /a INHX8S "$work/app8s.cof")
tsrec=$(best_of srec_cat "$work/code.bin" -binary -o "$work/srec.hex" -intel -Output_Block_Size 16)

# The INHX32 file must describe exactly the bytes converted.
srec_cat "$work/app32.hex" -intel -o "$work/back.bin" -binary
cmp -s "$work/back.bin" "$work/code.bin" || { echo "INHX32 output does not hold the code" >&2; exit 1; }

echo "Best of $runs runs (seconds)"
echo "  vorlan INHX32 (2 MB, 1 section)          $t32   $(stat -c %s "$work/app32.hex") bytes"
echo "  vorlan INHX8M (64 KB, 32 sections)       $t8m   $(stat -c %s "$work/app8m.hex") bytes"
echo "  vorlan INHX8S (128 KB, 16 sections)      $t8s   $(stat -c %s "$work/app8s.hxl") + $(stat -c %s "$work/app8s.hxh") bytes"
echo "  srec_cat binary -> Intel HEX (16-byte)   $tsrec   $(stat -c %s "$work/srec.hex") bytes"
