#!/usr/bin/env bash
# Checks the test suite under load: runs three copies of the test command at
# once, each in its own build directories (build/load<n>, build/load<n>-opt,
# build/load<n>-fuzz) and with no cost data of an earlier run (so each
# orders its tests as a fresh clone does), beside a processor hog on every
# core (one busy loop per processor for the whole run). Passes only when
# every copy passes. Extra arguments go to every ctest run. Each copy's
# output is in build/load<n>.log.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
mkdir -p build
copias=3
hog=()
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  hog+=($!)
done
parar_hog() {
  for p in "${hog[@]}"; do kill "$p" 2>/dev/null; done
  hog=()
}
trap parar_hog EXIT
# The load this run makes is not yet in the load average when the copies'
# ctest runs start and read it for their time-outs: the factor is set from
# what the run adds (one busy loop per processor, and per copy as many tests
# at once as processors, each with programs of its own) over the load now.
if [ -z "${QVN_FACTOR_CARGA:-}" ]; then
  nucleos=$(nproc)
  carga=$(cut -d. -f1 /proc/loadavg)
  export QVN_FACTOR_CARGA=$((1 + (carga + nucleos * (1 + 2 * copias) + nucleos - 1) / nucleos))
fi
echo "time-out factor $QVN_FACTOR_CARGA"
pids=()
for n in $(seq $copias); do
  rm -f "build/load$n/Testing/Temporary/CTestCostData.txt" "build/load$n-opt/Testing/Temporary/CTestCostData.txt"
  QVN_BUILD_DIR=build/load$n QVN_OPT_BUILD_DIR=build/load$n-opt QVN_FUZZ_BUILD_DIR=build/load$n-fuzz bash scripts/test.sh "$@" >"build/load$n.log" 2>&1 &
  pids+=($!)
done
fallos=0
for n in $(seq $copias); do
  if wait "${pids[$((n - 1))]}"; then
    echo "copy $n: passed ($(grep 'tests passed' "build/load$n.log" | head -2 | paste -sd';'))"
  else
    echo "copy $n: FAILED (see build/load$n.log)"
    grep -E '^\s+[0-9]+ - |tests failed' "build/load$n.log" || tail -20 "build/load$n.log"
    fallos=1
  fi
done
exit $fallos
