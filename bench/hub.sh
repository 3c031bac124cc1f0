#!/usr/bin/env bash
# Throughput of the file hub: a quirvenhub on 127.0.0.1 with an allow-list
# for its clients, and C concurrent clients (hubcarga) each doing R rounds
# of PUT of S bytes of random data, GET, SHA-256 compare, DEL and DIR,
# bounded to 60 s; beside cp of the same bytes in the same run.
#
#   bash bench/hub.sh [-b <build dir>] [-c 64] [-r 20] [-s 262144]
#
# Fails on any differing byte, any failed reply, a run over 60 s, or a
# logged-in count ("T:") that does not return to 0. The build directory
# defaults to build/release (bash scripts/build-release.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
clientes=64
rondas=20
tamano=262144
while getopts "b:c:r:s:" o; do
  case $o in
    b) build=$OPTARG ;;
    c) clientes=$OPTARG ;;
    r) rondas=$OPTARG ;;
    s) tamano=$OPTARG ;;
    *) sed -n '2,12p' "$0"; exit 1 ;;
  esac
done
BIN=$(cd "$build" && pwd)/bin
for p in quirvenhub hubsetup hubcarga; do
  [ -x "$BIN/$p" ] || { echo "Missing $BIN/$p: run bash scripts/build-release.sh" >&2; exit 1; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/quirven-hub.XXXXXX")
hub=
limpia() {
  if [ -n "$hub" ]; then kill "$hub" 2>/dev/null || true; wait "$hub" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap limpia EXIT
mkdir "$dir/datos"

source bench/comun.sh
puerto=$(puerto_libre)
arranca_hub "$dir" "$puerto" "$dir/datos"

linea=$(timeout 60 "$BIN/hubcarga" -p "$puerto" -d "$dir/datos" -c "$clientes" -r "$rondas" -s "$tamano" \
          -H CARGA -U carga) || { echo "hubcarga failed: $linea" >&2; exit 1; }
echo "$linea"

# Every client logged out: the last logged-in count is 0.
t=
for _ in $(seq 100); do
  t=$(grep -o 'T:[0-9]*' "$dir/hub.err" | tail -1)
  [ "$t" = "T:0" ] && break
  sleep 0.1
done
[ "$t" = "T:0" ] || { echo "logged-in count did not return to 0 ($t)" >&2; exit 1; }
[ "$(grep -c 'Con ip:' "$dir/hub.err")" = "$clientes" ] || { echo "not every client logged in" >&2; exit 1; }

# cp of the same bytes: what the clients wrote (PUT), then read back (GET).
total=$((clientes * rondas * tamano))
head -c "$total" /dev/urandom > "$dir/origen"
t0=$(date +%s.%N)
cp "$dir/origen" "$dir/copia1"
cp "$dir/copia1" "$dir/copia2"
t1=$(date +%s.%N)
cp_mbs=$(awk "BEGIN { printf \"%.1f\", 2 * $total / 1e6 / ($t1 - $t0) }")
transf=$(sed -n 's/.*, \([0-9.]*\) transferencias\/s.*/\1/p' <<< "$linea")
mbs=$(sed -n 's/.*transferencias\/s, \([0-9.]*\) MB\/s.*/\1/p' <<< "$linea")
printf '| clients x rounds | size | transfers/s | MB/s | cp MB/s |\n|---|---|---|---|---|\n'
printf '| %s x %s | %s KiB | %s | %s | %s |\n' "$clientes" "$rondas" "$((tamano / 1024))" "$transf" "$mbs" "$cp_mbs"
