#!/usr/bin/env bash
# Throughput of the transport layer between two real engines: N units of
# 10 KB one way, from the session stand-in of installation A through its
# engine (motorp_prueba), its channel (qvntcpth), loopback TCP, B's channel
# and B's engine, against a raw loopback TCP copy of the same framed bytes
# in the same run. Reports units per second of both and the WBLOCK waits of
# A's transport controller (A's engine logs at level 2 for that count).
#
#   bash protocol/transporte/bench/transporte.sh [-b <build dir>] [-n 500] [-s 10000]
#
# The build directory defaults to build/release (bash scripts/build-release.sh).
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=build/release
n=500
tamano=10000
while getopts "b:n:s:" o; do
  case $o in
    b) build=$OPTARG ;;
    n) n=$OPTARG ;;
    s) tamano=$OPTARG ;;
    *) sed -n '2,11p' "$0"; exit 1 ;;
  esac
done
BIN=$(cd "$build" && pwd)/bin
for p in qvntcpth motorp_prueba qvnpareja qvnq; do
  [ -x "$BIN/$p" ] || { echo "Missing $BIN/$p: run bash scripts/build-release.sh" >&2; exit 1; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/quirven-transporte.XXXXXX")
pids=()
fin() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap fin EXIT
libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
hex() { python3 -c 'import sys; t=sys.argv[1].encode(); n=int(sys.argv[2]); print((t+b"\0"*n)[:n].hex())' "$1" "$2"; }
pa=$(libre); pb=$(libre)
en() {  # en <A|B> <command...>: in that installation's environment
  local l=$1; shift
  QVN_HOME=$dir/$l QVN_DATA=$dir/$l QVN_COLAS_DIR=$dir/$l/tmp/colas "$@"
}
en A "$BIN/qvnpareja" local 000000001 ENTIDADA -p "$pa"
en B "$BIN/qvnpareja" local 000000002 ENTIDADB -p "$pb"
en A "$BIN/qvnpareja" sesion S1 000000001 000000002 000001 -r "127.0.0.1:$pb"
en B "$BIN/qvnpareja" sesion S1 000000002 000000001 000001 -r "127.0.0.1:$pa"
espera() {  # espera <file> <text> [count]
  local i
  for i in $(seq 1 6000); do
    [ "$(grep -c -- "$2" "$1" 2>/dev/null || true)" -ge "${3:-1}" ] && return 0
    sleep 0.01
  done
  echo "time-out waiting for '$2' in $1" >&2; tail -20 "$1" >&2; exit 1
}
for l in A B; do
  nivel=1; [ $l = A ] && nivel=2
  en $l env QVN_PRUEBA_SESION=1 QVN_DBGL=$nivel "$BIN/motorp_prueba" >"$dir/motor$l.log" 2>&1 & pids+=($!)
  for i in $(seq 1 1000); do [ -S "$dir/$l/tmp/colas/q78.0" ] && break; sleep 0.01; done
  en $l env QVN_DBGL=1 "$BIN/qvntcpth" >"$dir/canal$l.log" 2>&1 & pids+=($!)
done
espera "$dir/canalA.log" "LISTEN (127.0.0.1:$pa-ipv4) - OK"
espera "$dir/canalB.log" "LISTEN (127.0.0.1:$pb-ipv4) - OK"
en A "$BIN/qvnq" send 78 15 "$(hex S1 34)" >/dev/null
espera "$dir/motorA.log" "SES T_Connect.con S1"
# The request's bytes are made before the clock starts.
peticion="$(hex S1 33)$(hex "U SFP $tamano $n 1" 60)"
inicio=$(date +%s.%N)
en A "$BIN/qvnq" send 78 21 "$peticion" >/dev/null
espera "$dir/motorB.log" "SES T_Data.ind S1 pdu=SFP ln=$tamano" "$n"
fin_motor=$(date +%s.%N)
wblock=$(grep -c "SIG(WBLOCK)" "$dir/motorA.log" || true)
# The same bytes framed (a unit of size + 27 bytes in blocks of 255) over
# raw loopback TCP.
python3 - "$n" "$tamano" "$inicio" "$fin_motor" "$wblock" <<'PY'
import socket, sys, threading, time
n, tam, t0, t1, wblock = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
unidad = tam + 27
bloques = (unidad + 254) // 255
datos = b"\x00" * (unidad + bloques)
total = len(datos) * n
srv = socket.socket(); srv.bind(("127.0.0.1", 0)); srv.listen(1)
def sumidero():
    c, _ = srv.accept(); r = 0
    while r < total:
        b = c.recv(1 << 20)
        if not b: break
        r += len(b)
    c.close()
h = threading.Thread(target=sumidero); h.start()
s = socket.socket(); s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1); s.connect(srv.getsockname())
a = time.time()
for _ in range(n): s.sendall(datos)
s.close(); h.join(); b = time.time()
print(f"units: {n} of {tam} bytes (transport unit {unidad} bytes)")
print(f"engines and channels: {n / (t1 - t0):10.1f} units/s  ({t1 - t0:.3f} s)")
print(f"raw loopback TCP:     {n / (b - a):10.1f} units/s  ({b - a:.3f} s)")
print(f"WBLOCK waits of A's transport controller: {wblock}")
PY
