#!/usr/bin/env bash
# Soak over two real installations (engine, channel and server on each side,
# the relay between the channels): many sessions, each with one transfer
# from A to B, the first half one after another and the rest many at once,
# over one pair of channels. Passes when every transfer succeeds, every file
# arrives identical, and afterwards both engines' layers hold as many live
# controllers as before (their SIGUSR1 dump). The test suite runs a short
# form of the same test (caidas_tcp_test).
#
#   bash tools/e2e/soak.sh [-b <build dir>] [-n <sessions>] [-p <at once>]
#
# Defaults: build/test, 300 sessions, 50 at once. The build needs the test
# programs (QVN_TESTS=ON): for an optimised run, configure build/release as
# scripts/build-release.sh does but with -DQVN_TESTS=ON.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/test
sesiones=300
a_la_vez=50
while getopts "b:n:p:" o; do
  case "$o" in
    b) build=$OPTARG ;;
    n) sesiones=$OPTARG ;;
    p) a_la_vez=$OPTARG ;;
    *) echo "uso: $0 [-b <build dir>] [-n <sesiones>] [-p <a la vez>]" >&2; exit 1 ;;
  esac
done
prueba="$build/bin/caidas_tcp_test"
if [[ ! -x $prueba ]]; then
  echo "soak: falta $prueba (configurado con -DQVN_TESTS=ON: cmake --build $build --target caidas_tcp_test)" >&2
  exit 1
fi
# The test finds the programs through QVN_BIN_DIR, as under ctest.
QVN_BIN_DIR=$(cd "$build/bin" && pwd) QVN_SOAK_SESIONES=$sesiones QVN_SOAK_A_LA_VEZ=$a_la_vez \
  exec "$prueba" --gtest_filter='Caidas.MuchasSesionesSinDejarRanurasOcupadas'
