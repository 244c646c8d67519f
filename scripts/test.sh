#!/usr/bin/env bash
# Configures, builds and runs the whole test suite: scripts/test.sh [BUILD_DIR [CMAKE_ARGS...]]
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, limit the parallel
# build jobs and tests (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# Without GoogleTest the build has no tests: that is a failure here, not a pass.
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
