# Helpers shared by the bench/ scripts (sourced).
#
#   bench_registros FILE            4 MB of settlement-like text records
#   bench_fichero FILE MB BLOCK     BLOCK repeated into FILE up to MB megabytes
#   segundos COMMAND...             wall seconds of a command (output dropped)
#   mbs MB SECONDS                  MB per second, one decimal
#   puerto_libre                    a loopback TCP port free now
#   arranca_hub DIR PORT ROOT       a hub in DIR on 127.0.0.1:PORT admitting
#                                   the client CARGA/carga of 127.0.0.1 under
#                                   ROOT, once it listens; its PID in $hub,
#                                   its standard error in DIR/hub.err

bench_registros() {
  awk 'BEGIN { srand(7); for (i = 0; i < 40000; i++) printf "%08d;ES%020d;%-30s;%12.2f;%s\n", i, int(rand() * 1e15), (rand() < 0.5 ? "TRANSFERENCIA SEPA" : "ADEUDO DIRECTO CORE"), rand() * 1e6, (i % 7 ? "EUR" : "USD") }' \
    > "$1"
}

bench_fichero() {
  local f=$1 mb=$2 bloque=$3
  : > "$f"
  while [ "$(stat -c %s "$f")" -lt $((mb * 1048576)) ]; do cat "$bloque" >> "$f"; done
  truncate -s $((mb * 1048576)) "$f"
}

segundos() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N); awk "BEGIN { print $t1 - $t0 }"; }
mbs() { awk "BEGIN { printf \"%.1f\", $1 / $2 }"; }

puerto_libre() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

arranca_hub() {
  local d=$1 p=$2
  (cd "$d" && "$BIN/hubsetup" 127.0.0.1 "$p" > /dev/null 2>&1)
  echo "CARGA carga 127.0.0.1 $3" > "$d/quirvenhub.clientes"
  (cd "$d" && exec "$BIN/quirvenhub" > hub.out 2> hub.err) &
  hub=$!
  for _ in $(seq 100); do
    ss -ltn "sport = :$p" | grep -q LISTEN && return 0
    kill -0 "$hub" 2> /dev/null || { cat "$d/hub.err" >&2; exit 1; }
    sleep 0.1
  done
}
