#!/usr/bin/env bash
# Builds everything (build/) and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"
