# Shell functions that run two real installations on one host over TCP: A
# and B, each with its protocol engine (motorp), TCP channel (qvntcpth) and
# management server (quirveng), the channels joined over loopback, directly
# or through the relay qvnrele. Sourced by the main job (scripts/demo-run.sh)
# and by scripts that build on it. Builds on pareja.sh (sourced here: `en`,
# the pair's trees, keys and presentations). Needs PAREJA_BIN (the build's
# bin directory) and PAREJA_RAIZ (an empty directory) set first.
# INST_IP_A and INST_IP_B (default 127.0.0.1) are the loopback addresses the
# channels of A and B listen on; a session whose peer's calls leave from
# another address (the kernel picks it: 127.0.0.1 for any loopback
# destination) admits that one too, in its second DIRECCION IP REMOTA.
#
#   instalaciones_instala       trees, local profiles listening on free ports
#                               (INST_PUERTO_A, INST_PUERTO_B), RSA keys
#                               CLAVEA and CLAVEB as pareja_instala
#   pareja_des [LABEL...]       (pareja.sh) DES key stores of both sides, for
#                               the 22 sessions and the DES authentication of
#                               30 sessions and presentations
#   instalaciones_sesion APLIC "OPC A" "OPC B"
#                               session S<APLIC> on both sides (qvnpareja
#                               sesion options), each calling the other's
#                               port, or the relay's when INST_RELE=1
#   instalaciones_rele [OPCIONES qvnrele...]
#                               the relay: A's calls enter at INST_RELE_A and
#                               go to B, B's enter at INST_RELE_B and go to A;
#                               journal $PAREJA_RAIZ/rele.diario, log rele.log
#   instalaciones_arranca [A|B] per side (both by default): engine, then
#                               channel, then server
#   instalaciones_arranca_proceso A|B motor|canal|servidor
#                               one of them, waited for (the engine's queue,
#                               the channel listening, the server's queue)
#   instalaciones_lanza A|B motor|canal|servidor
#                               one of them started, not waited for
#   instalaciones_arranca_como_guia A|B
#                               side L started with the commands of the
#                               operator's guide (doc/operacion.md, section
#                               5): the engine, `qvnq wait 78`, the channel,
#                               `qvnq wait 122`, the server, `qvnq wait 79`,
#                               nothing removed
#                               first; returns 1 when a wait did not end 0 or
#                               the channel does not listen, INST_GUIA_FALLO
#                               saying which
#   instalaciones_para [A|B]    per side (both by default): server, channel,
#                               engine, each waited for (killed after 10 s);
#                               the relay goes with the last side
#   instalaciones_envia ID      LoadE and Send on A; B's server takes the
#                               offered reception and unloads by itself.
#                               Returns 0 when both requests ended with 0
#                               (with CONFIRMAR DESCARGAS the Send ends only
#                               once B has unloaded and confirmed, or with
#                               the code of B's failed unload);
#                               INST_RC_CARGA and INST_RC_ENVIO hold the codes
#   instalaciones_espera_recepcion ID [N [SEGUNDOS]]
#                               waits (default 120 s) until B's server has
#                               ended N receptions of ID (default 1), as its
#                               log says; 0 when the last ended with result 0
#
# Logs: engine $PAREJA_RAIZ/motor<L>.log (QVN_DBGL=INST_DBGL, default 1),
# channel canal<L>.log, server quirveng<L>.log, the engines' end reports
# <L>/log/motorp.log. PIDs: INST_PID_MOTOR_<L>, INST_PID_CANAL_<L>,
# INST_PID_SERVIDOR_<L>, INST_PID_RELE.

source "$(dirname "${BASH_SOURCE[0]}")/pareja.sh"

INST_RELE=${INST_RELE:-0}
INST_DBGL=${INST_DBGL:-1}
INST_IP_A=${INST_IP_A:-127.0.0.1}
INST_IP_B=${INST_IP_B:-127.0.0.1}

# _inst_puerto_libre VAR [ip]: sets VAR to a loopback port between 20000 and
# 32000 (below the kernel's ephemeral range, so no outgoing connection takes
# it) on which nobody listens (at 127.0.0.1, or the address given) and that no
# earlier call of this shell handed out. Like the C++ tests' PuertoLibre, the
# port is also reserved by a lock on $TMPDIR/qvn-puertos/<port> (TMPDIR
# defaults to /tmp), held by this shell until it ends, so that tests running beside it are never given the
# same port before its listener binds it. Runs in the calling shell (not in a
# command substitution), which keeps the lock's descriptor open.
_inst_dados=" "
_inst_puerto_libre() {
  local -n _var=$1
  local p fd ip=${2:-127.0.0.1}
  local locks=${TMPDIR:-/tmp}/qvn-puertos
  mkdir -p "$locks" 2> /dev/null && chmod 1777 "$locks" 2> /dev/null
  for ((;;)); do
    p=$((20000 + RANDOM % 12000))
    [[ $_inst_dados == *" $p "* ]] && continue
    fd=
    # The group keeps the silencing of errors to this open: on exec itself
    # it would silence the calling shell's error stream from then on.
    if { exec {fd}<> "$locks/$p"; } 2> /dev/null; then
      if ! flock -n "$fd"; then
        exec {fd}>&-
        continue
      fi
    fi
    if ! (exec 3<> "/dev/tcp/$ip/$p") 2> /dev/null; then
      _inst_dados+="$p "
      _var=$p
      return
    fi
    [ -z "$fd" ] || exec {fd}>&-
  done
}

# Ports set in the environment before this file is sourced (INST_PUERTO_A,
# INST_PUERTO_B, INST_RELE_A, INST_RELE_B) are taken as they are; the others
# are drawn free at each instalaciones_instala.
_inst_puertos_dados=("${INST_PUERTO_A:-}" "${INST_PUERTO_B:-}" "${INST_RELE_A:-}" "${INST_RELE_B:-}")
_inst_puerto() {
  local -n _p=$1
  if [ -n "$2" ]; then _p=$2; else _inst_puerto_libre "$1" "${3:-127.0.0.1}"; fi
}

instalaciones_instala() {
  _inst_puerto INST_PUERTO_A "${_inst_puertos_dados[0]}" "$INST_IP_A"
  _inst_puerto INST_PUERTO_B "${_inst_puertos_dados[1]}" "$INST_IP_B"
  _inst_puerto INST_RELE_A "${_inst_puertos_dados[2]}"
  _inst_puerto INST_RELE_B "${_inst_puertos_dados[3]}"
  pareja_instala "$INST_IP_A:$INST_PUERTO_A" "$INST_IP_B:$INST_PUERTO_B"
}

# The address and port that side L's sessions call.
_inst_destino() {
  if [ "$INST_RELE" = 1 ]; then
    [ "$1" = A ] && echo "127.0.0.1:$INST_RELE_A" || echo "127.0.0.1:$INST_RELE_B"
  else
    [ "$1" = A ] && echo "$INST_IP_B:$INST_PUERTO_B" || echo "$INST_IP_A:$INST_PUERTO_A"
  fi
}

# The address a call to DESTINATION leaves from, as the kernel picks it (the
# route's source address).
inst_origen() {
  local o
  o=$(ip -o route get "$1" 2> /dev/null | sed -n 's/.* src \([^ ]*\).*/\1/p')
  echo "${o:-127.0.0.1}"
}

# The DIRECCION IP REMOTA list of side L's sessions: the peer's address to
# call, then, when the peer's calls leave from another address, that one,
# admitted by the caller-address check (VALIDAR IP REMOTA).
_inst_remotas() {
  local destino propia origen
  destino=$(_inst_destino "$1")
  [ "$1" = A ] && propia=$(_inst_destino B) || propia=$(_inst_destino A)
  origen=$(inst_origen "${propia%:*}")
  if [ "$origen" = "${destino%:*}" ]; then echo "$destino"; else echo "$destino,$origen"; fi
}

# APLIC "OPC A" "OPC B" (options split on blanks)
instalaciones_sesion() {
  local aplic=$1
  local -a oa=($2) ob=($3)
  en A qvnpareja sesion "S$aplic" $PAREJA_CODIGO_A $PAREJA_CODIGO_B "$aplic" -r "$(_inst_remotas A)" "${oa[@]}"
  en B qvnpareja sesion "S$aplic" $PAREJA_CODIGO_B $PAREJA_CODIGO_A "$aplic" -r "$(_inst_remotas B)" "${ob[@]}"
}

instalaciones_rele() {
  en_fondo A "$PAREJA_RAIZ/rele.log" qvnrele -j "$PAREJA_RAIZ/rele.diario" "$@" "$INST_RELE_A" \
    "$INST_IP_B:$INST_PUERTO_B" "$INST_RELE_B" "$INST_IP_A:$INST_PUERTO_A"
  INST_PID_RELE=$!
  _pareja_espera "grep -qs 'LISTEN $INST_RELE_B' '$PAREJA_RAIZ/rele.log'" 20 "the relay"
}

# The log of one process of side L, and the address its channel listens on.
_inst_log() { echo "$PAREJA_RAIZ/$([ $2 = servidor ] && echo quirveng || echo $2)$1.log"; }
_inst_escucha() { [ "$1" = A ] && echo "$INST_IP_A:$INST_PUERTO_A" || echo "$INST_IP_B:$INST_PUERTO_B"; }

# Starts one process of side L in the background, with the environment of
# that side's process, and sets its PID: motor (the engine), canal (the
# channel) or servidor (the management server). The log of an earlier run
# of the same process is kept, appended to <log>.antes. Every start of a
# process goes through here, so that a restart takes the same settings as
# the first start.
instalaciones_lanza() {
  local l=$1 log
  log=$(_inst_log $1 $2)
  if [ -s "$log" ]; then cat "$log" >> "$log.antes"; fi
  case $2 in
    motor)
      en_fondo $l "$log" env QVN_DBGL="$INST_DBGL" motorp
      eval "INST_PID_MOTOR_$l=$!" ;;
    canal)
      en_fondo $l "$log" env QVN_DBGL=1 qvntcpth
      eval "INST_PID_CANAL_$l=$!" ;;
    servidor)
      # INST_ENTORNO_SERVIDOR_<side>: settings for that side's server (and
      # the converters it starts), "NAME=value" words.
      local -a extra=()
      eval "extra=(\${INST_ENTORNO_SERVIDOR_$l:-})"
      en_fondo $l "$log" env "${extra[@]}" quirveng
      eval "INST_PID_SERVIDOR_$l=$!" ;;
  esac
}

# Starts one process of side L (the channel once the engine runs) and waits
# until it is ready.
instalaciones_arranca_proceso() {
  local l=$1 d=$PAREJA_RAIZ/$1 puerto
  instalaciones_lanza "$@"
  case $2 in
    motor) _pareja_espera "[ -S '$d/tmp/colas/q78.0' ]" 20 "the engine of $l" ;;
    canal)
      puerto=$(_inst_escucha $l)
      _pareja_espera "grep -qs 'LISTEN ($puerto-ipv4) - OK' '$(_inst_log $l canal)'" 20 \
        "the channel of $l listening on $puerto" &&
        # Its queue comes just after that line: from then on it takes calls.
        en $l qvnq wait 122 > /dev/null ;;
    servidor) _pareja_espera "[ -S '$d/tmp/colas/q79.0' ]" 20 "the server of $l" ;;
  esac
}

# The guide's start of side L, over whatever queue files dead processes
# left: its waits (qvnq wait) tell the new processes from them.
INST_GUIA_FALLO=""
# The guide's `qvnq wait <queue>` on side L; a status other than 0 is noted.
_inst_espera_guia() {  # L QUEUE
  local r
  en $1 qvnq wait $2 >> "$PAREJA_RAIZ/guia$1.log" 2>&1
  r=$?
  [ $r = 0 ] || INST_GUIA_FALLO+="${INST_GUIA_FALLO:+; }qvnq wait $2 on $1 ended $r"
}
instalaciones_arranca_como_guia() {
  local l=$1 puerto
  INST_GUIA_FALLO=""
  instalaciones_lanza $l motor
  _inst_espera_guia $l 78
  instalaciones_lanza $l canal
  _inst_espera_guia $l 122
  instalaciones_lanza $l servidor
  _inst_espera_guia $l 79
  puerto=$(_inst_escucha $l)
  _pareja_espera "grep -qs 'LISTEN ($puerto-ipv4) - OK' '$(_inst_log $l canal)'" 60 \
    "the channel of $l listening" 2> /dev/null || INST_GUIA_FALLO+="${INST_GUIA_FALLO:+; }the channel of $l not listening"
  [ -z "$INST_GUIA_FALLO" ]
}

_inst_arranca_lado() {
  instalaciones_arranca_proceso $1 motor && instalaciones_arranca_proceso $1 canal &&
    instalaciones_arranca_proceso $1 servidor
}

instalaciones_arranca() {
  local l
  for l in ${1:-A B}; do _inst_arranca_lado $l || return 1; done
}

# Waits up to 10 s for a process to end, then kills it.
_inst_espera_fin() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
}

_inst_para_lado() {
  local l=$1 d=$PAREJA_RAIZ/$1 pid
  # The server leaves when its queue goes; the channel and the engine end on
  # SIGTERM.
  [ -S "$d/tmp/colas/q79.0" ] && { en $l qvnq remove 79 > /dev/null 2>&1 || true; }
  eval "pid=\${INST_PID_SERVIDOR_$l:-}"
  _inst_espera_fin "$pid"
  eval "pid=\${INST_PID_CANAL_$l:-}"
  [ -n "$pid" ] && { kill -TERM "$pid" 2> /dev/null || true; }
  _inst_espera_fin "$pid"
  eval "pid=\${INST_PID_MOTOR_$l:-}"
  [ -n "$pid" ] && { kill -TERM "$pid" 2> /dev/null || true; }
  _inst_espera_fin "$pid"
  eval "INST_PID_SERVIDOR_$l= INST_PID_CANAL_$l= INST_PID_MOTOR_$l="
}

instalaciones_para() {
  local l
  for l in ${1:-B A}; do _inst_para_lado $l; done
  if [ -n "${INST_PID_RELE:-}" ] && [ -z "${INST_PID_MOTOR_A:-}${INST_PID_MOTOR_B:-}" ]; then
    kill -TERM "$INST_PID_RELE" 2> /dev/null || true
    _inst_espera_fin "$INST_PID_RELE"
    INST_PID_RELE=
  fi
  return 0
}

instalaciones_envia() {
  local id=$1
  INST_RC_CARGA=0 INST_RC_ENVIO=-
  _pareja_zop A LoadE "$id" || INST_RC_CARGA=$?
  [ "$INST_RC_CARGA" = 0 ] || return 1
  INST_RC_ENVIO=0
  _pareja_zop A Send "$id" || INST_RC_ENVIO=$?
  [ "$INST_RC_ENVIO" = 0 ]
}

instalaciones_espera_recepcion() {
  local id=$1 n=${2:-1} log=$PAREJA_RAIZ/B/log/log_g.txt
  local marca="[FIN PRESENTACION][$1][RECEPCION]: RESULTADO"
  _pareja_espera "[ \$(grep -sFc '$marca' '$log') -ge $n ]" "${3:-120}" "the end of reception $n of $id" || return 1
  grep -F "$marca" "$log" | tail -n 1 | grep -qF "RESULTADO [0]"
}
