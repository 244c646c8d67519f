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
dir=${dir:-$PWD/build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# Without GoogleTest the build has no tests: that is a failure here, not a pass.
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
