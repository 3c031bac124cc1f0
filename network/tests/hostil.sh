#!/usr/bin/env bash
# The TCP channel against hostile and broken peers, full form: the real
# qvntcpth in private installations, played against by the hostile-peer
# cases of hostil_test.cpp with QVN_HOSTIL=completo:
#   - 1,000 silent connections from one address against a channel started
#     with a limit of 1,024 descriptors, while a partner from another
#     address calls and exchanges data; the channel still listens after;
#   - silent connections from 250 addresses, 4 each, filling the places of
#     calls being set up until their time-out; the partner gets in after;
#   - accepts out of descriptors; a failing listener (status 1);
#   - a connection blackholed in a network namespace of its own (root):
#     found dead by keep-alive and reported as a disconnect;
#   - 300 sessions in sequence and 50 at once, after which the table and
#     the descriptors hold what they held before.
# The suite runs the same cases in their short form.
#
#   bash network/tests/hostil.sh [-b <build dir>]   (default build/test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/test
while getopts "b:" o; do
  case $o in
    b) build=$OPTARG ;;
    *) sed -n '2,17p' "$0"; exit 1 ;;
  esac
done
bin=$(cd "$build" && pwd)/bin
[ -x "$bin/qvntcpth_hostil_test" ] || { echo "Missing $bin/qvntcpth_hostil_test: build $build first" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
QVN_HOSTIL=completo QVN_BIN_DIR=$bin timeout 1200 "$bin/qvntcpth_hostil_test"

# The engine against a hostile caller (protocol/transporte, full form): a
# valid call set-up, then 2,000 junk units of the largest size (21 MB); the
# called engine writes a line a second at most, with the count of the units.
[ -x "$bin/instalaciones_test" ] || { echo "Missing $bin/instalaciones_test: build $build first" >&2; exit 1; }
QVN_HOSTIL=completo QVN_BIN_DIR=$bin timeout 600 "$bin/instalaciones_test" \
  --gtest_filter='Instalaciones.JunkAfterAValidCallGivesALineASecondWithItsCount'
