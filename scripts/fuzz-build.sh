#!/usr/bin/env bash
# Configures and builds the fuzzing build (clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) in the directory given (default
# build/fuzz): only the fuzz targets and what they link.
set -euo pipefail
cd "$(dirname "$0")/.."
fdir=${1:-build/fuzz}
cmake -S . -B "$fdir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQVN_FUZZ=ON -DQVN_TESTS=OFF >/dev/null
cmake --build "$fdir" -j "$(nproc)" --target qvn_fuzz_all
