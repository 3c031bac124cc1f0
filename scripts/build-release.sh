#!/usr/bin/env bash
# Optimised build without sanitizers: what operators install, and what the
# demo and the benchmarks use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
source scripts/opciones-release.sh
cmake -S . -B build/release "${QVN_OPCIONES_RELEASE[@]}" -DQVN_TESTS=OFF -DQVN_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"
