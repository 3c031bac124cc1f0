# Shell functions that run an installation pair on one host: two
# installations A and B under one directory, their profiles and keys, both
# management servers and the engine stand-in. Sourced by the main job
# (scripts/demo-run.sh) and the benchmark (bench/). Needs PAREJA_BIN (the
# build's bin directory) and PAREJA_RAIZ (an empty directory) set first.
#
#   pareja_instala [[IP:]PUERTO_A [IP:]PUERTO_B]
#                               trees, local profiles (listening on the ports
#                               when given), RSA keys of A and B
#   pareja_des [LABEL...]      DES key stores of A and B, each with a master
#                               key of its own drawn at random, the transport
#                               key of the 22 sessions, and each LABEL (14
#                               characters, as the profiles name them) with one
#                               key drawn at random, the same on both sides
#   pareja_gc LETRA_A LETRA_B [BITS]
#                               key management of A and B (the "40"
#                               presentations): each side's own RSA subsystem
#                               with that letter and a new key version, its
#                               key file inserted on the other side with
#                               gcinsert and confirmed back, so both versions
#                               are active; the presentations name the letters
#                               (-p own, -s partner)
#   pareja_presentacion ID APLIC FICHERO "OPC FICHERO" "OPC A" "OPC B"
#                               session APLIC on both sides (each calling
#                               where the other listens), presentation ID
#                               on both sides (B unloads into
#                               $PAREJA_RAIZ/B/recibidos/, or -d of "OPC B"), FICHERO as A's
#                               emission file
#   pareja_arranca              engine stand-in, then both servers
#   pareja_envia ID             Recv on B, LoadE and Send on A, waits for B
#   pareja_para                 stops the servers and the stand-in in order
#   en A|B PROGRAM ARGS...      runs a program in one installation
#   en_fondo A|B LOG PROGRAM ARGS...
#                               starts it in the background, its output in
#                               LOG; $! is then the program's own process

PAREJA_CODIGO_A=000000001
PAREJA_CODIGO_B=000000002
PAREJA_PIDS=()
# Set to 1 to print the notices of every request.
PAREJA_VERBOSO=${PAREJA_VERBOSO:-1}

en() {
  local lado=$1; shift
  local d=$PAREJA_RAIZ/$lado
  QVN_HOME=$d QVN_DATA=$d QVN_COLAS_DIR=$d/tmp/colas PATH=$PAREJA_BIN:$PATH "$@"
}

# A function run with & forks a shell that waits for the program: signals
# sent to $! would reach that shell, not the program. The program replaces
# the forked shell here instead.
en_fondo() {
  local lado=$1 log=$2; shift 2
  local d=$PAREJA_RAIZ/$lado
  (exec env QVN_HOME="$d" QVN_DATA="$d" QVN_COLAS_DIR="$d/tmp/colas" PATH="$PAREJA_BIN:$PATH" "$@") > "$log" 2>&1 &
}

_pareja_codigo() { [ "$1" = A ] && echo $PAREJA_CODIGO_A || echo $PAREJA_CODIGO_B; }
_pareja_otro() { [ "$1" = A ] && echo $PAREJA_CODIGO_B || echo $PAREJA_CODIGO_A; }

pareja_instala() {
  PAREJA_ESCUCHA_A=${1:-} PAREJA_ESCUCHA_B=${2:-}
  en A qvnpareja local $PAREJA_CODIGO_A ENTIDADA ${1:+-p "$1"}
  en B qvnpareja local $PAREJA_CODIGO_B ENTIDADB ${2:+-p "$2"}
  # Where B delivers: a directory of the installation, 0750 whatever the umask.
  mkdir -p -m 750 "$PAREJA_RAIZ/B/recibidos"
  en A qvnpareja clave CLAVEA "$PAREJA_RAIZ/CLAVEA.pub"
  en B qvnpareja clave CLAVEB "$PAREJA_RAIZ/CLAVEB.pub"
  en A qvnpareja importa CLAVEB "$PAREJA_RAIZ/CLAVEB.pub"
  en B qvnpareja importa CLAVEA "$PAREJA_RAIZ/CLAVEA.pub"
}

# N random bytes as hexadecimal digits, each byte with odd parity (DES keys).
_pareja_hex_impar() {
  local b bits i out=""
  for b in $(od -An -tu1 -N"$1" /dev/urandom); do
    bits=0
    for ((i = 1; i < 256; i <<= 1)); do ((b & i)) && ((bits++)); done
    ((bits % 2 == 0)) && ((b ^= 1))
    out+=$(printf '%02X' "$b")
  done
  echo "$out"
}

pareja_des() {
  local lado hmk label clave
  local -a labels=(-t "$@")
  for lado in A B; do
    hmk=$(_pareja_hex_impar 16)
    printf '%s\n%s\n' "$hmk" "$hmk" | en $lado qvnpareja almacen > /dev/null || return 1
  done
  for label in "${labels[@]}"; do
    clave=$(_pareja_hex_impar 16)
    for lado in A B; do
      echo "$clave" | en $lado qvnpareja clavedes "$label" || return 1
    done
  done
}

# The key exchange of the key-management edition, both ways: each side's own
# RSA subsystem (its letter) and its association with the other, the key
# files inserted with gcinsert on the other side, the confirmations inserted
# back, so that both key versions are active on both sides.
pareja_gc() {
  local -A letra=([A]=$1 [B]=$2)
  local lado otro
  for lado in A B; do
    en $lado qvnpareja gestion ${letra[$lado]} "$(_pareja_otro $lado)" "$PAREJA_RAIZ/gc$lado.claves" ${3:+-b "$3"} || return 1
  done
  for lado in A B; do
    otro=$([ $lado = A ] && echo B || echo A)
    en $otro gcinsert -f "$PAREJA_RAIZ/gc$lado.claves" > "$PAREJA_RAIZ/gcinsert$otro.log" 2>&1 || return 1
    en $otro qvnpareja confirmacion ${letra[$lado]} "$(_pareja_codigo $lado)" "$PAREJA_RAIZ/gc$lado.confirmacion" || return 1
    en $lado gcinsert -f "$PAREJA_RAIZ/gc$lado.confirmacion" >> "$PAREJA_RAIZ/gcinsert$lado.log" 2>&1 || return 1
  done
}

# The address a session of side $1 calls: where the other side listens
# (pareja_instala's [IP:]PUERTO, 127.0.0.1 when without IP), or, when it was
# installed without one (the engine stand-in, which calls nobody), the
# system's usual port on this host. A calling session needs one.
_pareja_llamada() {
  local escucha
  if [ "$1" = A ]; then escucha=${PAREJA_ESCUCHA_B:-}; else escucha=${PAREJA_ESCUCHA_A:-}; fi
  case $escucha in
    "") echo 127.0.0.1:7777 ;;
    *:*) echo "$escucha" ;;
    *) echo "127.0.0.1:$escucha" ;;
  esac
}

# ID APLIC FICHERO "OPC FICHERO" "OPC A" "OPC B" (options split on blanks)
pareja_presentacion() {
  local lado
  for lado in A B; do
    en $lado qvnpareja sesion "S$2" "$(_pareja_codigo $lado)" "$(_pareja_otro $lado)" "$2" -r "$(_pareja_llamada $lado)"
  done
  pareja_solo_presentacion "$@"
}

# As pareja_presentacion, for sessions made beforehand.
pareja_solo_presentacion() {
  local id=$1 aplic=$2 fichero=$3
  local -a of=($4) oa=($5) ob=($6)
  en A qvnpareja presentacion "$id" $PAREJA_CODIGO_A $PAREJA_CODIGO_B "$aplic" "${oa[@]}"
  en B qvnpareja presentacion "$id" $PAREJA_CODIGO_B $PAREJA_CODIGO_A "$aplic" \
    -d "$PAREJA_RAIZ/B/recibidos/" "${ob[@]}"
  en A qvnpareja fichero "$id" "$fichero" "${of[@]}"
}

_pareja_espera() {  # CONDITION-COMMAND SECONDS WHAT
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  echo "Timed out waiting for $3" >&2
  return 1
}

pareja_arranca() {
  en_fondo A "$PAREJA_RAIZ/enlace.log" qvnenlace "$PAREJA_RAIZ/A" "$PAREJA_RAIZ/B"
  PAREJA_PIDS+=($!)
  PAREJA_ENLACE=$!
  _pareja_espera "grep -qs LISTO '$PAREJA_RAIZ/enlace.log'" 20 "the engine stand-in"
  local lado
  for lado in A B; do
    en_fondo $lado "$PAREJA_RAIZ/quirveng$lado.log" quirveng
    PAREJA_PIDS+=($!)
    eval "PAREJA_SERVIDOR_$lado=$!"
    _pareja_espera "[ -S '$PAREJA_RAIZ/$lado/tmp/colas/q79.0' ]" 20 "the server of $lado"
  done
}

# Stops whatever still runs: servers first (their queue removed), then the
# stand-in; anything left after 10 s is killed.
pareja_para() {
  local lado pid
  for lado in A B; do
    [ -S "$PAREJA_RAIZ/$lado/tmp/colas/q79.0" ] && en $lado qvnq remove 79 > /dev/null 2>&1 || true
  done
  [ -S "$PAREJA_RAIZ/A/tmp/colas/q78.0" ] && en A qvnq remove 78 > /dev/null 2>&1 || true
  for pid in "${PAREJA_PIDS[@]}"; do
    for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  PAREJA_PIDS=()
}

_pareja_zop() {  # LADO OPERATION ID: runs zopcmd, shows the notices, returns its code
  local lado=$1 op=$2 id=$3 salida rc=0
  salida=$(en $lado zopcmd -o "$op" -p "$id" -v -w 2>&1) || rc=$?
  if [ "$PAREJA_VERBOSO" = 1 ]; then
    echo "$salida" | grep -E '^(Estado|Resultado)' | sed "s/^/    [$lado $op $id] /"
  fi
  return $rc
}

# Sends presentation ID from A to B: B asks to receive, A loads and sends,
# B receives and unloads. Returns 0 when all three requests ended with 0;
# PAREJA_RC_CARGA, PAREJA_RC_ENVIO and PAREJA_RC_RECEPCION hold their codes,
# and PAREJA_T_INICIO, _CARGA, _ENVIO and _FIN the times (date +%s.%N) when
# the load was asked, the load ended, the send ended and B's request ended.
pareja_envia() {
  local id=$1 recv_log=$PAREJA_RAIZ/recv_$1.log recv_pid
  PAREJA_RC_CARGA=- PAREJA_RC_ENVIO=- PAREJA_RC_RECEPCION=-
  en_fondo B "$recv_log" zopcmd -o Recv -p "$id" -v -w
  recv_pid=$!
  PAREJA_PIDS+=($recv_pid)
  # Woken by the line itself (tail follows the log through inotify); the
  # wait ends when the request ends without it.
  if ! grep -m1 -q TRANSMITIENDO < <(tail -n +1 -F --pid=$recv_pid "$recv_log" 2>/dev/null); then
    echo "B's reception of $id ended before it was waiting" >&2
    grep -E '^(Estado|Resultado)' "$recv_log" | sed "s/^/    [B Recv $id] /" >&2
    return 1
  fi
  PAREJA_RC_CARGA=0 PAREJA_RC_ENVIO=- PAREJA_RC_RECEPCION=0
  PAREJA_T_INICIO=$(date +%s.%N)
  _pareja_zop A LoadE "$id" || PAREJA_RC_CARGA=$?
  PAREJA_T_CARGA=$(date +%s.%N)
  if [ $PAREJA_RC_CARGA = 0 ]; then
    PAREJA_RC_ENVIO=0
    _pareja_zop A Send "$id" || PAREJA_RC_ENVIO=$?
    PAREJA_T_ENVIO=$(date +%s.%N)
    wait $recv_pid || PAREJA_RC_RECEPCION=$?
    PAREJA_T_FIN=$(date +%s.%N)
  else
    en B zopcmd -o EndR -p "$id" > /dev/null 2>&1 || true
    wait $recv_pid || PAREJA_RC_RECEPCION=$?
  fi
  if [ "$PAREJA_VERBOSO" = 1 ]; then
    grep -E '^(Estado|Resultado)' "$recv_log" | sed "s/^/    [B Recv $id] /"
  fi
  [ $PAREJA_RC_CARGA = 0 ] && [ $PAREJA_RC_ENVIO = 0 ] && [ $PAREJA_RC_RECEPCION = 0 ]
}
