#!/usr/bin/env bash
# The TCP channel against hostile and broken peers, full form: the real
# qvntcpth in private installations, played against by the hostile-peer
# cases of hostil_test.cpp with QVN_HOSTIL=completo:
#   - 1,000 silent connections from one address against a channel started
#     with a limit of 1,024 descriptors, while a partner from another
#     address calls and exchanges data; the channel still listens after;
#   - silent connections from 250 addresses, 4 each, filling the places of
#     calls being set up: a new caller takes the place of the oldest;
#   - callers that send a byte and no more from 40 addresses: a new caller
#     takes the place of the oldest, and they cannot take the places kept
#     for the addresses a session names;
#   - a caller whose whole message waits unread when a newcomer wants its
#     place is handed on and never cut, the listener first in 20 rounds;
#   - 40 holders of junk (64 bytes of 0xFF, sent again on each new
#     connection), 4 silent, 4 dripping and 4 churners from a partner's own
#     address at a limit of 256 descriptors, while it makes 250 calls one
#     after another: none is lost (the count is printed);
#   - 20,000 set-ups opened and ended one after another at QVN_DBGL=1: the
#     log grows by the first lines of each kind and a summary a minute;
#   - a descriptor limit without room for one connection stops the start;
#   - accepts out of descriptors; a failing listener (status 1);
#   - a connection blackholed in a network namespace of its own (root):
#     found dead by keep-alive and reported as a disconnect;
#   - 300 sessions in sequence and 50 at once, after which the table and
#     the descriptors hold what they held before;
#   - 1,000 silent connections from 4 and from 11 addresses against the
#     called side's channel at limits of 1,024 and 256 descriptors, while
#     the partner its session names sends over two real installations
#     (qvntcpth_avalancha_test): the Send ends 0 at its first call;
#   - 8 and 40 connections from the partner's own address, silent or
#     dripping a byte of a call every 10 s, kept up (those closed opened
#     again) at limits of 256 and 1,024 descriptors: each of 15 Sends ends 0.
#   - whole calls handed on from four addresses no session names, never
#     answered by the engine: they hold no more of the table than the
#     others' share, and the partner still gets in;
#   - 20,000 connections from an address no session names, half of them
#     the network monitor's probe (answered and closed), half a call the
#     engine refuses: the log grows by the first lines and a summary;
#   - 40 and 180 connections from an address no session names sending the
#     probe, a call of no known session or of B's own (its callers' address
#     checked or not), kept up at 256 and 1,024 descriptors while 20,000 are
#     made: each of 40 Sends ends 0 (none made unchecked); logs bounded.
# The suite runs the same cases in their short form.
#
#   bash network/tests/hostil.sh [-b <build dir>]   (default build/test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/test
while getopts "b:" o; do
  case $o in
    b) build=$OPTARG ;;
    *) sed -n '2,46p' "$0"; exit 1 ;;
  esac
done
bin=$(cd "$build" && pwd)/bin
for t in qvntcpth_hostil_test qvntcpth_avalancha_test; do
  [ -x "$bin/$t" ] || { echo "Missing $bin/$t: build $build first" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
QVN_HOSTIL=completo QVN_BIN_DIR=$bin timeout 1200 "$bin/qvntcpth_hostil_test"

# A flood against the channel of an installation while its partner sends.
QVN_HOSTIL=completo QVN_BIN_DIR=$bin timeout 1200 "$bin/qvntcpth_avalancha_test"

# The engine against a hostile caller (protocol/transporte, full form): a
# valid call set-up, then 2,000 junk units of the largest size (21 MB); the
# called engine writes a line a second at most, with the count of the units.
[ -x "$bin/instalaciones_test" ] || { echo "Missing $bin/instalaciones_test: build $build first" >&2; exit 1; }
QVN_HOSTIL=completo QVN_BIN_DIR=$bin timeout 600 "$bin/instalaciones_test" \
  --gtest_filter='Instalaciones.JunkAfterAValidCallGivesALineASecondWithItsCount'
