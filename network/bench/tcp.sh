#!/usr/bin/env bash
# Load and throughput of the TCP channel: tcpcarga plays the engine and the
# remote peers around a real qvntcpth in a private installation.
#   - one connection: N units of 10 KB from the engine through the channel to
#     a TCP sink, beside a raw loopback TCP copy of the same bytes;
#   - load: C incoming calls with valid call user data, answered and
#     confirmed (set-up time), the call C+1 refused when C is 500, then U
#     units of S bytes each way on every connection (units per second).
#
#   bash network/bench/tcp.sh [-b <build dir>] [-c 500] [-u 20] [-s 1000] [-n 2000]
#
# The build directory defaults to build/release (bash scripts/build-release.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/release
conexiones=500
unidades=20
tamano=1000
n=2000
while getopts "b:c:u:s:n:" o; do
  case $o in
    b) build=$OPTARG ;;
    c) conexiones=$OPTARG ;;
    u) unidades=$OPTARG ;;
    s) tamano=$OPTARG ;;
    n) n=$OPTARG ;;
    *) sed -n '2,13p' "$0"; exit 1 ;;
  esac
done
BIN=$(cd "$build" && pwd)/bin
for p in qvntcpth tcpcarga; do
  [ -x "$BIN/$p" ] || { echo "Missing $BIN/$p: run bash scripts/build-release.sh" >&2; exit 1; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/quirven-tcp.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/tmp/colas" "$dir/cfg" "$dir/log" "$dir/bin"
cd "$dir"
export QVN_HOME=$dir QVN_DATA=$dir QVN_COLAS_DIR=$dir/tmp/colas QVN_DBGL=1
timeout 600 "$BIN/tcpcarga" -p "$BIN/qvntcpth" -n "$conexiones" -u "$unidades" -s "$tamano" -N "$n" \
  || { echo "tcpcarga failed; channel log:" >&2; tail -20 canal.err >&2; exit 1; }
