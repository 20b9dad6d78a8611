#!/usr/bin/env bash
# Builds the programs and starts the register program on the default data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! grep -q "add_executable(penwick" app/CMakeLists.txt 2>/dev/null; then
  echo "The register program penwick is not built yet; only the libraries and their tests exist so far."
  exit 0
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target penwick
exec build/app/penwick "$@"
