#!/usr/bin/env bash
# Configures and builds everything into build/: the programs (in build/bin), the tests
# when GoogleTest is installed, the example writer and the benchmarks.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the parallel jobs (default: one per
# processor).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "Programs built in build/bin:"
ls build/bin 2>/dev/null || true
