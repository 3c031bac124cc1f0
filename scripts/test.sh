#!/usr/bin/env bash
# Installs what is missing, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors), and runs the whole test
# suite in parallel. Then builds the fuzz targets with clang and libFuzzer
# (build/fuzz) and runs each over its seed corpus and a fixed number of
# mutated inputs. Extra arguments go to ctest (for example: -L server); the
# fuzzing part runs only without them. QVN_BUILD_DIR and QVN_FUZZ_BUILD_DIR
# name other build directories (default build/test and build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)
dir=${QVN_BUILD_DIR:-build/test}
fdir=${QVN_FUZZ_BUILD_DIR:-build/fuzz}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVN_SANITIZE=ON -DQVN_TESTS=ON -DQVN_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300 "$@")
[ $# -eq 0 ] || exit 0
bash scripts/fuzz-build.sh "$fdir"
cd "$fdir"
ctest -j "$jobs" -L fuzz --output-on-failure
