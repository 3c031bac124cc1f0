#!/usr/bin/env bash
# Optimised build without sanitizers: what the demo and the benchmarks use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DQVN_SANITIZE=OFF -DQVN_TESTS=OFF -DQVN_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"
