#!/usr/bin/env bash
# Configures, builds and runs the whole test suite: scripts/test.sh [BUILD_DIR [CMAKE_ARGS...]]
# BUILD_DIR (default: build in the checkout) is taken from the current directory when
# relative, as for scripts/example.sh.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, limit the parallel
# build jobs and tests (default: one per processor).
set -euo pipefail
dir=${1:-}
shift || true
case $dir in '' | /*) ;; .) dir=$PWD ;; *) dir=$PWD/${dir#./} ;; esac
cd "$(dirname "$0")/.."
# The tests read the HEX files back with srec_cat: without it they would fail only after
# the whole build.
if ! command -v srec_cat >/dev/null; then
  echo "scripts/test.sh: srec_cat is missing; the tests read the HEX files back with it." >&2
  echo "Install it (on Debian, the package srecord: apt-get install srecord) and run the script again." >&2
  exit 1
fi
dir=${dir:-$PWD/build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
# Without GoogleTest the build would have no tests: say so before building anything.
if grep -qx 'TOVA_GTEST_FOUND:INTERNAL=0' "$dir/CMakeCache.txt"; then
  echo "scripts/test.sh: GoogleTest is missing, so there are no tests to build or run." >&2
  echo "Install it (on Debian, the package libgtest-dev: apt-get install libgtest-dev) and run the script again." >&2
  exit 1
fi
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# A build without tests (one configured with -DTOVA_TESTS=OFF) is a failure here, not a pass.
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
