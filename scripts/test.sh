#!/usr/bin/env bash
# Installs what is missing, then builds the project twice (warnings are
# errors): with AddressSanitizer and UndefinedBehaviorSanitizer, and in the
# optimised configuration that operators install (scripts/opciones-release.sh,
# as scripts/build-release.sh builds it, with the tests). Runs the whole test
# suite in parallel in each build; then builds the fuzz targets with clang
# and libFuzzer (build/fuzz) and runs each over its seed corpus and a fixed
# number of mutated inputs. Fails when any of them fails. Extra arguments go
# to both ctest runs (for example: -L server); the fuzzing part runs only
# without them. QVN_BUILD_DIR, QVN_OPT_BUILD_DIR and QVN_FUZZ_BUILD_DIR name
# other build directories (default build/test, build/opt and build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
source scripts/opciones-release.sh
jobs=$(nproc)
dir=${QVN_BUILD_DIR:-build/test}
odir=${QVN_OPT_BUILD_DIR:-build/opt}
fdir=${QVN_FUZZ_BUILD_DIR:-build/fuzz}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVN_SANITIZE=ON -DQVN_TESTS=ON -DQVN_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs"
cmake -S . -B "$odir" "${QVN_OPCIONES_RELEASE[@]}" -DQVN_TESTS=ON -DQVN_WERROR=ON >/dev/null
cmake --build "$odir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fallos=()
echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer ($dir)"
(cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300 "$@") || fallos+=("$dir")
echo "== the suite in the optimised build ($odir)"
(cd "$odir" && ctest -j "$jobs" --output-on-failure --timeout 300 "$@") || fallos+=("$odir")
if [ $# -eq 0 ]; then
  echo "== the fuzz targets ($fdir)"
  bash scripts/fuzz-build.sh "$fdir"
  (cd "$fdir" && ctest -j "$jobs" -L fuzz --output-on-failure) || fallos+=("$fdir")
fi
if [ ${#fallos[@]} -gt 0 ]; then
  echo "Tests failed in: ${fallos[*]}"
  exit 1
fi
