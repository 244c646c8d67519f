#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs every one of
# them for SECONDS (default 60) on the seeds that make_seeds writes plus the corpus
# kept from earlier runs: scripts/fuzz.sh [SECONDS [CMAKE_ARGS...]]
#   FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   FUZZ_JOBS       targets run at once, and the parallel build jobs unless
#                   CMAKE_BUILD_PARALLEL_LEVEL is set (default 3)
#   FUZZ_TARGETS    the targets to run (default: all of them)
# Fails when any target reports a finding; the input is kept in
# $FUZZ_BUILD_DIR/findings/<target>/ and the log in $FUZZ_BUILD_DIR/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-3}
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
targets=${FUZZ_TARGETS:-"coff_object library linker_script cod_file sandril vorlan link"}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVA_FUZZ=ON -DTOVA_TESTS=OFF "$@" >/dev/null
mkdir -p "$dir"
if ! cmake --build "$dir" -j"$build_jobs" --target make_seeds $(for t in $targets; do echo "fuzz_$t"; done) \
  >"$dir/build.log" 2>&1; then
  cat "$dir/build.log"
  exit 1
fi

root=$(pwd)/$dir
rm -rf "$root/seeds"
"$root/fuzz/make_seeds" "$root/seeds"
mkdir -p "$root/logs"

# The targets write their inputs and outputs as files: keep them in memory when possible.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local t=$1
  mkdir -p "$root/corpus/$t" "$root/findings/$t"
  # Inputs are at most 64 KiB: room for a few objects and a library.
  "$root/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$root/findings/$t/" \
    "$root/corpus/$t" "$root/seeds/$t" >"$root/logs/$t.log" 2>&1
}

status=0
pids=()
names=()
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$root/logs/$t.log" | grep -o '[0-9]*$' || true)
    cov=$(grep -E '^#[0-9]+' "$root/logs/$t.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    echo "fuzz_$t: clean, ${runs:-?} runs, ${cov:-no coverage line}"
  else
    status=1
    echo "fuzz_$t: FINDING (log $dir/logs/$t.log, input in $dir/findings/$t/)"
    grep -E 'ERROR|runtime error|fuzz property failed|Assertion failed|SUMMARY' "$root/logs/$t.log" | head -5 || true
  fi
done
exit $status
