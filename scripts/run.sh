#!/usr/bin/env bash
# Builds the register program and starts it on the default data folder (its
# arguments go to the program).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! grep -q "add_executable(penwick" app/main/CMakeLists.txt 2>/dev/null; then
  echo "The register program penwick is not built yet; only the libraries and their tests exist so far."
  exit 0
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target penwick
exec build/app/main/penwick "$@"
