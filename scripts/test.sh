#!/usr/bin/env bash
# Installs what is missing, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite in parallel.
# Extra arguments go to ctest (for example: -L server).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVN_SANITIZE=ON -DQVN_TESTS=ON >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd build/test
ctest -j "$jobs" --output-on-failure --timeout 300 "$@"
