#!/usr/bin/env bash
# Checks the test suite under load: runs the test command twice at once,
# each copy in its own build directories (build/load<n>, build/load<n>-fuzz), so that
# every test meets a machine busy with the other copy's builds and tests.
# Passes only when both copies pass. Extra arguments go to both ctest runs.
# Each copy's output is in build/load<n>.log.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
mkdir -p build
pids=()
for n in 1 2; do
  QVN_BUILD_DIR=build/load$n QVN_FUZZ_BUILD_DIR=build/load$n-fuzz bash scripts/test.sh "$@" >"build/load$n.log" 2>&1 &
  pids+=($!)
done
fallos=0
for n in 1 2; do
  if wait "${pids[$((n - 1))]}"; then
    echo "copy $n: passed ($(grep -m1 'tests passed' "build/load$n.log"))"
  else
    echo "copy $n: FAILED (see build/load$n.log)"
    grep -E '^\s+[0-9]+ - |tests failed' "build/load$n.log" || tail -20 "build/load$n.log"
    fallos=1
  fi
done
exit $fallos
