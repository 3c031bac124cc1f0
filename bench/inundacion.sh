#!/usr/bin/env bash
# Log growth of the TCP channel and of the file hub under a flood of
# connections (inunda), at the log level the guide starts them with (1):
#   - the channel of an installation B, with its engine, started under a
#     limit of 256 descriptors (a table of 34 connections, 8 set-ups an
#     address), against C silent connections from the address its session
#     names for the partner (127.0.0.1), each one it closes opened again at
#     once, for T seconds;
#   - a hub whose list admits 127.0.0.1 only, against C connections from
#     127.0.0.2, for T seconds.
# For each: the connections made and how much its log grew, the program's
# end (and its last summary) included. Fails when a log grew by 300 KB or
# more.
#
#   bash bench/inundacion.sh [-b <build dir>] [-c 40] [-t 20]
#
# The build directory defaults to build/release (bash scripts/build-release.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
conexiones=40
segundos=20
while getopts "b:c:t:" o; do
  case $o in
    b) build=$OPTARG ;;
    c) conexiones=$OPTARG ;;
    t) segundos=$OPTARG ;;
    *) sed -n '2,17p' "$0"; exit 1 ;;
  esac
done
BIN=$(cd "$build" && pwd)/bin
for p in motorp qvntcpth qvnpareja qvnq quirvenhub hubsetup inunda; do
  [ -x "$BIN/$p" ] || { echo "Missing $BIN/$p: run bash scripts/build-release.sh" >&2; exit 1; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/quirven-inundacion.XXXXXX")
hub=
limpia() {
  if declare -F instalaciones_para > /dev/null; then instalaciones_para B > /dev/null 2>&1 || true; fi
  if [ -n "$hub" ]; then kill "$hub" 2> /dev/null || true; wait "$hub" 2> /dev/null || true; fi
  rm -rf "$dir"
}
trap limpia EXIT
source bench/comun.sh
tope=${TOPE_KB:-300}

# crece LOG BYTES_BEFORE LINES_BEFORE: "<KB> KB, <lines> lines" of growth.
crece() {
  local kb lineas
  kb=$(( ($(stat -c %s "$1") - $2 + 1023) / 1024 ))
  lineas=$(( $(wc -l < "$1") - $3 ))
  echo "$kb KB, $lineas lines"
  [ "$kb" -lt "$tope" ]
}

# The channel of B, with its engine and a session naming 127.0.0.1.
export PAREJA_BIN=$BIN PAREJA_RAIZ=$dir/pareja
mkdir -p "$PAREJA_RAIZ"
source tools/qvnenlace/instalaciones.sh
_inst_puerto_libre INST_PUERTO_B
en B qvnpareja local "$PAREJA_CODIGO_B" ENTIDADB -p "127.0.0.1:$INST_PUERTO_B" > /dev/null
en B qvnpareja sesion S000001 "$PAREJA_CODIGO_B" "$PAREJA_CODIGO_A" 000001 -r 127.0.0.1:1 > /dev/null
instalaciones_arranca_proceso B motor
# The limit, hard as well (the channel raises its own to the hard one), only
# in a subshell: the channel's PID comes back through a file.
(ulimit -n 256 && instalaciones_arranca_proceso B canal && echo "$INST_PID_CANAL_B" > "$dir/canal.pid")
INST_PID_CANAL_B=$(cat "$dir/canal.pid")
log=$PAREJA_RAIZ/canalB.log
sleep 1
b0=$(stat -c %s "$log") l0=$(wc -l < "$log")
linea=$("$BIN/inunda" -p "$INST_PUERTO_B" -d 127.0.0.1 -c "$conexiones" -t "$segundos")
instalaciones_para B > /dev/null 2>&1
ok=0
r=$(crece "$log" "$b0" "$l0") || ok=1
echo "CANAL $linea; log +$r, $(grep -c "resumen de conexiones" "$log" || true) summary lines"

# The hub, admitting 127.0.0.1 only.
puerto=$(puerto_libre)
mkdir "$dir/hub"
arranca_hub "$dir/hub" "$puerto" "$dir/hub"
log=$dir/hub/hub.err
b0=$(stat -c %s "$log") l0=$(wc -l < "$log")
linea=$("$BIN/inunda" -p "$puerto" -d 127.0.0.2 -c "$conexiones" -t "$segundos")
kill -TERM "$hub"
wait "$hub" 2> /dev/null || true
hub=
r=$(crece "$log" "$b0" "$l0") || ok=1
echo "HUB $linea; log +$r, $(grep -c "resumen de conexiones" "$log" || true) summary lines"
exit $ok
