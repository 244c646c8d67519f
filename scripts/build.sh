#!/usr/bin/env bash
# Builds the programs into build/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
echo "Programs built in build/bin:"
ls build/bin 2>/dev/null || true
