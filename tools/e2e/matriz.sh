#!/usr/bin/env bash
# Fault matrix over two real installations (engine, channel and server on
# each side, tools/qvnenlace/instalaciones.sh): transfers from A to B through
# the relay qvnrele, each a new file with one fault at a seeded random point:
#   motorA motorB        kill -9 of an engine (its channel ends with it)
#   canalA canalB        kill -9 of a channel
#   servidorA servidorB  kill -9 of a management server
#   cargador descargador kill -9 of A's load or B's unload converter
#   cargador-parado      A's load converter stopped (SIGSTOP, a stalled
#                        disk), A's server killed and started again, the
#                        application's next version of the file, and the
#                        old converter continued once A's new load is done
#                        (it must write nothing more: B gets the new
#                        version; a run where the converter was not held
#                        stopped across the kill FAILS)
#   corte-fin corte-rst  the relay cuts the connection after a random byte
#   agujero-corto        the relay stops forwarding (SIGSTOP) for less than
#                        TIMEOUT SINCRONIZACION x (REINTENTOS + 1),
#   agujero-largo        or for more, then forwards what it held
#   volteo               the relay flips one byte (every session has CRC)
# and several processes at once, at the moments the single kills miss:
#   motores              both engines
#   servidores           both servers
#   todos                all six processes (engines, channels, servers)
#   canalA-motorB        A's channel and B's engine while the remote
#                        confirmation travels (A waits in TRANSMITIDA for
#                        B's confirmation of the unload; Z52 and C52)
#   servidorA-motorB     A's server and B's engine at that moment
#   motores-clave        both engines (a new association follows), then one
#                        side's engine again as soon as the new association
#                        opens, during the key exchange ("40" session)
#   servidorB-motorA     B's server and A's engine while B unloads
#   apagon-descarga      every process of B (engine, channel, server, its
#                        converters) and of A while B's unload writes (its
#                        journal holds an entry, no end), as a power cut
#   descargador-escribe  B's unload converter alone while it writes
#   apagon-guia          before the transfer, every process of A and of B
#                        (engines, channels, servers, their converters), as
#                        a power cut, then each side started with the
#                        commands of the operator's guide (section 5: the
#                        engine, qvnq wait 78, the channel, qvnq wait 122,
#                        the server, qvnq wait 79), no queue file removed:
#                        every wait ends 0, both channels listen and the transfer's
#                        first Send ends 0
#   descarga-plugin      B's unload converter, alone or with B's server,
#                        while it writes through the test output plug-in TST
#                        (presentation P52, SALVAR COMO TST)
#   entre-ficheros       every process of both sides once B's unload of a
#                        two-file presentation (D52) has written the second
#                        file, before either has its final name
#   carga-cortada        A's listed file cut to about half (text: at a line end)
#   carga-reescrita      or rewritten in place at its size while A's load
#                        converter reads it (held after its first record,
#                        cargador41 and cargador52): the load ends 72
#                        naming the file, nothing of it is sent, and the
#                        file as the application left it is sent next
#   parado-140           B's engine stopped (SIGSTOP) before the transfer,
#                        until A's Send has ended 140, then continued: B's
#                        engine, finding A's activity given up, neither
#                        takes the file nor calls A to carry it on (B's
#                        destination does not grow), and the guide's Send
#                        (section 7: a Send after a 140), asked whatever A's
#                        state, delivers the file once
#   servidorB-recepcion  B's server while B receives (its reception
#                        TRANSMITIENDO), started again at once: the
#                        reception, completed by B's engine before or after
#                        the restart, is unloaded with no request at B
#   ninguno              no fault (full run only)
# The unload kinds hold B's converter at their point (a library preloaded
# into B's converters by B's server, libmuertepublicar.so of the test
# build, stops it once the file it names is synced, while a switch file
# says so; the plug-in stops by itself once it has written 300000 bytes),
# so every run kills an unload that writes: a run where the kill found no
# unload writing FAILS.
# Like an operator, the script starts again what it killed and repeats the
# requests each side's state calls for until both sides are idle; when B
# refused A's number (A lost the end of a transfer B completed), it clears
# A's emission and types the number B expects on gmenu's modification
# screen (through tmux). Passes
# when every file is at B exactly once and identical (B appends each
# presentation's files to one destination, so a lost or repeated file shows;
# S52's replaces its one), no unload's temporary file is left beside B's
# destinations, an unload killed while it wrote needed no request at B
# (apagon-descarga, descargador-escribe: B's server runs it again by itself),
# an unload killed while it wrote through the plug-in left nothing twice in
# the plug-in's output and waits for UnloadR with its reason in B's log
# (descarga-plugin: B's server does not run it again; the operator cuts the
# output back to what it held before and asks for UnloadR, which delivers
# the file once), a file of D52 under its final name at the kill is the
# same file (inode) with the same content at the end (entre-ficheros),
# a load that read a file changed under it ended 72 naming the file, no
# Send of it ran, and B holds the file as the application left it, once
# (carga-*),
# and no restart sent again more than BLOQUE EMISION records (the relay's
# journal, on the plain sessions), and every transfer ended (delivered, and
# every request of it answered with its final notice) within its bound: the
# time its data takes, plus for the transfer and for every process killed
# one round of the engine's longest wait (the larger of TIME OUT and TIMEOUT
# SINCRONIZACION, times REINTENTOS + 1) and of the operator's reaction, plus
# the stall of the relay and the time the restarts took. The operator ends
# an emission or reception (EndE, EndR) only past that bound: a transfer
# that needs it has failed. The slowest transfers of each kind are printed
# at the end, with their bound.
#
#   bash tools/e2e/matriz.sh [-b <build dir>] [-n <transfers>] [-s <seed>] [-c] [-g] [-t <fault>]
#
# -c: the test command's short run, each fault kind once over small files;
# -n: transfers of the full run (1000), fault kinds and sizes drawn from the
# seed; -s: the seed (printed first, give it again to repeat a run); -g:
# keep the installations' directory; -t: only that fault kind (after a first
# transfer without one; with -c, its one transfer of the short run). The
# build directory defaults to build/test.
set -uo pipefail
cd "$(dirname "$0")/../.."
raiz_fuentes=$(pwd)
build=build/test
transferencias=1000
semilla=""
corta=0
guarda=0
solo=""
while getopts "b:n:s:cgt:" o; do
  case $o in
    b) build=$OPTARG ;;
    n) transferencias=$OPTARG ;;
    s) semilla=$OPTARG ;;
    c) corta=1 ;;
    g) guarda=1 ;;
    t) solo=$OPTARG ;;
    *) sed -n '2,/^set -uo pipefail/{/^#/p}' "$0"; exit 1 ;;
  esac
done
[ -n "$semilla" ] || semilla=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
echo "QVN_MATRIZ_SEMILLA=$semilla (bash tools/e2e/matriz.sh -s $semilla$([ $corta = 1 ] && echo " -c" || echo " -n $transferencias")${solo:+ -t $solo})"
PAREJA_BIN=$(cd "$build" && pwd)/bin
for p in motorp qvntcpth quirveng qvnrele qvnpareja zopcmd qvnq gmenu perfcfg cargador41 cargador52 descargador41 descargador52; do
  [ -x "$PAREJA_BIN/$p" ] || { echo "Missing $PAREJA_BIN/$p: build the tree first" >&2; exit 1; }
done
# The test build's output plug-in and the library that holds an unload at
# its point (the unload kinds).
PAREJA_LIB=${PAREJA_BIN%/bin}/lib
for l in libioTST.so libmuertepublicar.so; do
  [ -e "$PAREJA_LIB/$l" ] || { echo "Missing $PAREJA_LIB/$l: a build with the tests (QVN_TESTS=ON)" >&2; exit 1; }
done
PAREJA_RAIZ=$(mktemp -d "${TMPDIR:-/tmp}/quirven-matriz.XXXXXX")
PAREJA_VERBOSO=0
INST_RELE=1
source tools/qvnenlace/instalaciones.sh

limpia() {
  [ -n "${INST_PID_RELE:-}" ] && kill -CONT "$INST_PID_RELE" 2> /dev/null
  instalaciones_para > /dev/null 2>&1
  if [ $guarda = 1 ] || [ "${fallos:-0}" != 0 ]; then
    echo "Installations kept in $PAREJA_RAIZ"
  else
    rm -rf "$PAREJA_RAIZ"
  fi
}
trap limpia EXIT

# The sessions' timers: a synchronisation point waits SINCRONIZACION
# seconds, REINTENTOS times again; the blackholes last less or more.
SINCRONIZACION=2
REINTENTOS=1
TIME_OUT=5
# The operator's patience with a transfer that does not move: longer than
# any of the engine's own waits, which end a dead association by themselves.
PACIENCIA=$(((TIME_OUT > SINCRONIZACION ? TIME_OUT : SINCRONIZACION) * (REINTENTOS + 1) * 3))
BLOQUE=10
AGUJERO_CORTO_MS=1000
AGUJERO_LARGO_MS=$((SINCRONIZACION * (REINTENTOS + 1) * 1000 + 3000))
# The bound of a transfer (see the head of this file): the engine's longest
# wait before it gives an association up, the operator's reaction (a look
# every half second, a request once a state has not moved for 3 s, and the
# request's own start), and a fixed part for the load, the unload and the
# association's start (a "40" session of a few KB takes up to 30 s on a
# loaded host), doubled with the data's part for a host busier still.
ESPERA_MOTOR_MS=$(((TIME_OUT > SINCRONIZACION ? TIME_OUT : SINCRONIZACION) * (REINTENTOS + 1) * 1000))
REACCION_MS=5000
FIJO_MS=30000

# AZAR: a number in [0, n) from the seed's own sequence (a linear
# congruential generator: the same seed draws the same run).
AZAR_ESTADO=$((semilla % 2147483648))
azar() {
  local a
  AZAR_ESTADO=$(((AZAR_ESTADO * 1103515245 + 12345) % 2147483648))
  a=$((AZAR_ESTADO >> 8))
  AZAR_ESTADO=$(((AZAR_ESTADO * 1103515245 + 12345) % 2147483648))
  AZAR=$(((a * 8388608 + (AZAR_ESTADO >> 8)) % $1))
}

# A pause without a new process: a read that times out on a FIFO nobody
# writes to.
mkfifo "$PAREJA_RAIZ/.pausa"
exec {PAUSA_FD}<> "$PAREJA_RAIZ/.pausa"
pausa() { read -r -t "$1" -u "$PAUSA_FD" _ || true; }
# MS: now in milliseconds, without a new process.
ms_ahora() { MS=$((${EPOCHREALTIME/./} / 1000)); }

# Presentations, one session each, all with CRC and automatic disconnection:
#   T41 CSB 4.1 text lines translated to EBCDIC and back, plain session;
#   B52 CSB 5.2 binary, plain session;
#   Z52 CSB 5.2 binary, session compression 'V';
#   C52 CSB 5.2 binary, VERSION CRIPTOGRAFIA "40", AES, RSA;
#   S52 CSB 5.2 binary, session compression 'V', like Z52 without the
#       remote confirmation, its destination replaced.
# Z52 and C52 have CONFIRMAR DESCARGAS: A's emission waits in TRANSMITIDA
# for B's confirmation of the unload (the remote confirmation).
# B appends every file of a presentation to recibidos/<ID>/todo.dat, but
# S52's replace recibidos/S52/ultimo.dat (written under a temporary name
# beside it, then renamed).
PRESENTACIONES=(T41 B52 Z52 C52 S52)
# And two of their own kinds only: P52 (CSB 5.2 binary, plain session)
# written by B through the output plug-in TST, which appends to
# recibidos/P52/todo.dat.io; D52 (the same) of two files, D52a.dat and
# D52b.dat, each replaced in recibidos/D52/; N52 (the same, appended to
# recibidos/N52/todo.dat) whose session keeps its association open after a
# transfer (no automatic disconnection), the stopped engine's kind.
PLANAS=" T41 B52 "
CONFIRMADAS=" Z52 C52 "
REEMPLAZADAS=" S52 D52 "
comunes="-k -d -b $BLOQUE -y $SINCRONIZACION -w $REINTENTOS -t $TIME_OUT"
# The six-digit application code of each presentation (its session is
# S<code>).
aplic_de() {
  case $1 in
    T41) echo 000041 ;; B52) echo 000052 ;; Z52) echo 000053 ;; C52) echo 000054 ;; S52) echo 000055 ;;
    P52) echo 000056 ;; D52) echo 000057 ;; N52) echo 000058 ;;
  esac
}
# B's destination of a presentation.
destino_de() {
  if [ "$1" = P52 ]; then
    echo "$PAREJA_RAIZ/B/recibidos/P52/todo.dat.io"
  elif [ "$1" = D52 ]; then
    echo "$PAREJA_RAIZ/B/recibidos/D52/D52b.dat"
  elif [[ $REEMPLAZADAS == *" $1 "* ]]; then
    echo "$PAREJA_RAIZ/B/recibidos/$1/ultimo.dat"
  else
    echo "$PAREJA_RAIZ/B/recibidos/$1/todo.dat"
  fi
}
instalaciones_instala > /dev/null
instalaciones_sesion 000041 "$comunes" "$comunes"
instalaciones_sesion 000052 "$comunes" "$comunes"
instalaciones_sesion 000053 "$comunes -z V" "$comunes -z V"
instalaciones_sesion 000054 "$comunes -c 40 -a AES -n RSA -p CLAVEA -s CLAVEB" \
  "$comunes -c 40 -a AES -n RSA -p CLAVEB -s CLAVEA"
instalaciones_sesion 000055 "$comunes -z V" "$comunes -z V"
instalaciones_sesion 000056 "$comunes" "$comunes"
instalaciones_sesion 000057 "$comunes" "$comunes"
instalaciones_sesion 000058 "${comunes/-d /}" "${comunes/-d /}"
mkdir -p "$PAREJA_RAIZ/entrada"
for id in "${PRESENTACIONES[@]}"; do
  mkdir -p "$PAREJA_RAIZ/B/recibidos/$id"
  if [ $id = T41 ]; then
    pareja_solo_presentacion $id "$(aplic_de $id)" "$PAREJA_RAIZ/entrada/$id.txt" "-f V -l 512 -a A -t" "-v 41" \
      "-v 41 -r A -u U -d $PAREJA_RAIZ/B/recibidos/$id/+todo.dat"
  else
    k=$([[ $CONFIRMADAS == *" $id "* ]] && echo -k)
    d=$(destino_de $id)
    [[ $REEMPLAZADAS == *" $id "* ]] || d=${d%/*}/+${d##*/}
    pareja_solo_presentacion $id "$(aplic_de $id)" "$PAREJA_RAIZ/entrada/$id.dat" "-f B" "-v 52 $k" "-v 52 $k -d $d"
  fi
done
mkdir -p "$PAREJA_RAIZ/B/recibidos/P52" "$PAREJA_RAIZ/B/recibidos/D52" "$PAREJA_RAIZ/B/recibidos/N52"
pareja_solo_presentacion N52 000058 "$PAREJA_RAIZ/entrada/N52.dat" "-f B" "-v 52" \
  "-v 52 -d $PAREJA_RAIZ/B/recibidos/N52/+todo.dat"
pareja_solo_presentacion P52 000056 "$PAREJA_RAIZ/entrada/P52.dat" "-f B" "-v 52" \
  "-v 52 -d $PAREJA_RAIZ/B/recibidos/P52/+todo.dat"
en B perfcfg -Iop=M -Iperfil=ZOP -Ipresent=P52 -Itdstrec=TST > /dev/null ||
  { echo "SALVAR COMO TST not set on P52" >&2; exit 1; }
pareja_solo_presentacion D52 000057 "$PAREJA_RAIZ/entrada/D52a.dat" "-f B" "-v 52" \
  "-v 52 -d $PAREJA_RAIZ/B/recibidos/D52/"
en A qvnpareja fichero D52 "$PAREJA_RAIZ/entrada/D52b.dat" -f B > /dev/null
# B's converters: the plug-in found, and stopped at their point while the
# switch file PARADA.si names one (see the head of this file).
PARADA=$PAREJA_RAIZ/parada
PARADA_IO=$PAREJA_RAIZ/parada-io
INST_ENTORNO_SERVIDOR_B="LD_LIBRARY_PATH=$PAREJA_LIB QVN_IO_PARADA=$PARADA_IO QVN_IO_PARADA_BYTES=300000
  LD_PRELOAD=$PAREJA_LIB/libmuertepublicar.so QVN_PRUEBA_PARADA=$PARADA QVN_PRUEBA_PARADA_SI=$PARADA.si
  QVN_PRUEBA_PARADA_DIR=$PAREJA_RAIZ/B/recibidos/ ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0"
# A's load converters: held after the first record of a file while the
# switch file names one (carga-*), by the stop point of the converter
# itself (SIGSTOP; the script changes the file, then continues it).
PARADA_CARGA=$PAREJA_RAIZ/parada-carga.si
INST_ENTORNO_SERVIDOR_A="QVN_PRUEBA_PARADA=CargaLeyendo QVN_PRUEBA_PARADA_MIENTRAS=$PARADA_CARGA"
instalaciones_rele
instalaciones_arranca || { echo "The installations did not start" >&2; exit 1; }
diario=$PAREJA_RAIZ/rele.diario

# The state of side L's machine for a presentation ("" when none is
# pending; "?" before its status file): A emits, B receives.
# The record holds NUL-padded fields: the identifier, the state at byte 28
# and the date after it; a record without its date is not whole yet ("?").
# Read with the shell's own reads (no new process: on a loaded host each
# one costs seconds, and the looks for a moment would miss it).
estado() {
  local base=$PAREJA_RAIZ/$1/tmp/$2 f st="" entero=0
  [ "$1" = A ] && base+=E || base+=R
  [ -e "$base.lck" ] || { echo ""; return; }
  [ -e "$base.sts" ] || { echo "?"; return; }
  {
    IFS= read -r -d '' f
    while IFS= read -r -d '' f; do
      [ -n "$f" ] || continue
      [ -z "$st" ] && { st=$f; continue; }
      entero=1
      break
    done
  } < "$base.sts" 2> /dev/null
  [ $entero = 1 ] && echo "$st" || echo "?"
}

# The content of transfer k: unique, of about n bytes; text lines for T41.
contenido() {  # ID K N FILE
  if [ "$1" = T41 ]; then
    awk -v k="$2" -v n="$3" 'BEGIN { srand(k); while (t < n) { l = sprintf("%07d;%09d;ES%020d;PAGO %s;%.2f EUR\n", k, i++, int(rand() * 1e15), substr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1 + i % 26, 1 + i % 23), rand() * 1e5); printf "%s", l; t += length(l) } }' > "$4"
  else
    { printf 'transferencia %09d semilla %u\n' "$2" "$semilla"; head -c "$3" /dev/urandom | tr '\0-\077' 'a-zA-Z0-9a-zA-Z0-9a-z'; } | head -c "$3" > "$4"
  fi
}

# Requests of the current transfer: zopcmd in the background, waiting for
# the final notice, each with its log peticiones/<transfer>-<n>-<side>-<op>;
# a side with a request of ours running gets no other.
PET_PIDS=()
PET_LADO=()
mkdir -p "$PAREJA_RAIZ/peticiones"
_pet_log() { echo "$PAREJA_RAIZ/peticiones/$K-${#PET_PIDS[@]}-$1-$2.log"; }
pide() {  # LADO OP ID
  en "$1" zopcmd -o "$2" -p "$3" -v -w > "$(_pet_log "$1" "$2")" 2>&1 &
  PET_PIDS+=($!)
  PET_LADO+=("$1")
}
# LoadE, then Send when the load ended well: one request of A.
carga_y_envia() {
  local log
  log=$(_pet_log A LoadE)
  ( en A zopcmd -o LoadE -p "$1" -v -w > "$log" 2>&1 &&
    en A zopcmd -o Send -p "$1" -v -w > "${log%LoadE.log}Send.log" 2>&1 ) &
  PET_PIDS+=($!)
  PET_LADO+=(A)
}
# Whether a "Send" of the current transfer ended well.
envio_correcto() { grep -qs '^Resultado = 0 ' "$PAREJA_RAIZ/peticiones/$K"-*-A-Send.log; }
# The result code of the last "Send" of the current transfer that ended.
ultimo_envio() {
  local f
  f=$(ls -t "$PAREJA_RAIZ/peticiones/$K"-*-A-Send.log 2> /dev/null | head -n 1)
  [ -n "$f" ] && sed -n 's/^Resultado = \([0-9]*\) .*/\1/p' "$f"
}
# True once the transfer's last "Send" has ended in failure (B refused the
# activity for its number, say, after an earlier transfer's faults): no
# reception runs at B until the operator acts, so a look for the fault's
# moment ends there and the transfer goes on to the operator's part.
envio_fallido() {
  local r
  r=$(ultimo_envio)
  [ -n "$r" ] && [ "$r" != 0 ]
}

# The operators bring A's number to the one B expects, after B refused an
# activity for its number (A lost the end of a transfer that B completed):
# B's engine log names the number ("NSecuencia AXR(expected) SCX(sent)"),
# and A's operator types it on gmenu's modification screen, A being idle.
# Prints the number; fails when the log names none or the screen did not
# confirm it.
resincroniza() {  # ID
  local n sock=qvn-matriz-$$ i ok=0
  n=$(cat "$PAREJA_RAIZ/motorB.log.antes" "$PAREJA_RAIZ/motorB.log" 2> /dev/null |
      grep -aF "[ValidarReceptor S$(aplic_de $1)] NSecuencia" | tail -n 1 | sed -n 's/.*NSecuencia AXR(\([0-9]*\)).*/\1/p')
  [ -n "$n" ] || return 1
  local d=$PAREJA_RAIZ/A
  tmux -L $sock -f /dev/null new-session -d -x 80 -y 24 \
    "env QVN_HOME=$d QVN_DATA=$d QVN_COLAS_DIR=$d/tmp/colas ESCDELAY=25 TERM=screen $PAREJA_BIN/gmenu 2>> $PAREJA_RAIZ/gmenu.err; exec sleep 60"
  tmux -L $sock set-option -g escape-time 0 > /dev/null
  pantalla() {  # TEXT: waits up to 20 s for it on the screen
    for ((i = 0; i < 200; i++)); do
      tmux -L $sock capture-pane -p | grep -qF -- "$1" && return 0
      sleep 0.1
    done
    return 1
  }
  if pantalla "- GESTOR DE Quirven/G -"; then
    tmux -L $sock send-keys 2 Enter
    pantalla "2.- MODIFICACION DE ESTADOS DE PRESENTACION" && tmux -L $sock send-keys 2 Enter
    pantalla "PRESENTACION (E/R)" && tmux -L $sock send-keys E Enter && tmux -L $sock send-keys -l "$1" &&
      tmux -L $sock send-keys Enter
    pantalla "No DE PRESENTACION" && tmux -L $sock send-keys -l "$n" && tmux -L $sock send-keys Enter
    pantalla "Presentacion modificada" && ok=1
  fi
  tmux -L $sock kill-server 2> /dev/null
  echo "$n"
  [ $ok = 1 ]
}

# Kill -9, and start again as an operator would. The queue file of a killed
# engine or server is left behind; its owner gone, it is removed, so that
# the wait for the new one sees the new one. An engine's channel ends with
# it and starts again after it.
mata() {  # QUE LADO
  local que=$1 l=$2 pid colas=$PAREJA_RAIZ/$2/tmp/colas
  case $que in
    motor)
      eval "pid=\$INST_PID_MOTOR_$l"
      kill -9 "$pid" 2> /dev/null; wait "$pid" 2> /dev/null
      rm -f "$colas/q78.0" ;;
    canal)
      eval "pid=\$INST_PID_CANAL_$l"
      kill -9 "$pid" 2> /dev/null; wait "$pid" 2> /dev/null ;;
    servidor)
      eval "pid=\$INST_PID_SERVIDOR_$l"
      kill -9 "$pid" 2> /dev/null; wait "$pid" 2> /dev/null
      rm -f "$colas/q79.0" ;;
  esac
}
# A power cut of both installations, then the start of the operator's guide
# (doc/operacion.md, section 5) on each side, as written there: unlike
# `mata`, nothing removes the queue files the dead left; the guide's waits
# (qvnq wait) tell the new processes from them. GUIA_FALLO says what went
# wrong (empty when both sides started, their channels listening).
GUIA_FALLO=""
apagon_guia() {
  local l pid pids=() p
  GUIA_FALLO=""
  for l in A B; do
    for p in SERVIDOR CANAL MOTOR; do
      eval "pid=\${INST_PID_${p}_$l:-}"
      # The fault's target: a power cut that found a process not running
      # tests nothing.
      if [ -z "$pid" ] || ! kill -0 "$pid" 2> /dev/null; then
        GUIA_FALLO+="${GUIA_FALLO:+; }$p of $l not running before the power cut"
        continue
      fi
      pids+=("$pid")
      [ $p = SERVIDOR ] && { hijos_de "$pid"; pids+=("${HIJOS[@]}"); }
    done
  done
  kill -9 "${pids[@]}" 2> /dev/null
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null; done
  for l in A B; do
    for p in q78.0 q79.0; do
      [ -S "$PAREJA_RAIZ/$l/tmp/colas/$p" ] || GUIA_FALLO+="${GUIA_FALLO:+; }no $p left on $l by the power cut"
    done
  done
  # The start takes each side's own settings, B's server its hold of the
  # unloads (INST_ENTORNO_SERVIDOR_B), as every other start does.
  for l in A B; do
    instalaciones_arranca_como_guia $l || GUIA_FALLO+="${GUIA_FALLO:+; }$INST_GUIA_FALLO"
  done
}

# Several processes killed at once ("que:lado" each), then started again:
# engines (and their channels) first, then channels, then servers. The time
# the restarts took is added to REINICIO_MS (part of the bound).
REINICIO_MS=0
mata_y_arranca() {  # QUE:LADO ...
  local x pid t0 l
  for x; do mata "${x%:*}" "${x#*:}"; done
  ms_ahora
  t0=$MS
  for l in A B; do
    [[ " $* " == *" motor:$l "* ]] || continue
    eval "pid=\$INST_PID_CANAL_$l"
    _inst_espera_fin "$pid"
    instalaciones_arranca_proceso "$l" motor && instalaciones_arranca_proceso "$l" canal
  done
  for l in A B; do
    [[ " $* " == *" canal:$l "* && " $* " != *" motor:$l "* ]] && instalaciones_arranca_proceso "$l" canal
  done
  for l in A B; do
    [[ " $* " == *" servidor:$l "* ]] && instalaciones_arranca_proceso "$l" servidor
  done
  ms_ahora
  REINICIO_MS=$((REINICIO_MS + MS - t0))
}

# Waits up to `ms` for a condition (a shell command), looking every 2 ms.
espera_que() {  # MS COMMAND
  local fin
  ms_ahora
  fin=$((MS + $1))
  while ms_ahora && [ $MS -lt $fin ]; do
    eval "$2" && return 0
    pausa 0.002
  done
  return 1
}
# Whether the remote confirmation travels: A waits for it in TRANSMITIDA
# (a presentation with CONFIRMAR DESCARGAS); without one, whether B holds
# the whole file while A may not have heard so yet: B's reception left
# TRANSMITIENDO (unloading or done), or, when a short one passed between
# two looks, B's destination has grown.
confirmacion_en_camino() {  # ID DESTINATION SIZE-BEFORE
  local eb
  [ "$(estado A "$1")" = TRANSMITIDA ] && return 0
  eb=$(estado B "$1")
  if [ "$SE_VIO_B" = 1 ]; then
    [ "$eb" != TRANSMITIENDO ] && [ "$eb" != "?" ]
    return
  fi
  [ "$eb" = TRANSMITIENDO ] && SE_VIO_B=1
  [ "$(stat -c %s "$2" 2> /dev/null || echo 0)" -gt "$3" ]
}
# The relay's number of the connection that forwarded last (0: none yet);
# a higher one is a new association.
conexion_actual() {
  CONEXION=$(tail -n 1 "$diario" 2> /dev/null | grep -ao '^C[0-9]*' | tr -d C)
  CONEXION=${CONEXION:-0}
}
nueva_conexion() {  # NUMBER-BEFORE
  local c=$CONEXION r
  conexion_actual
  r=$CONEXION
  CONEXION=$c
  [ "$r" -gt "$c" ]
}

# Finds side L's converter (a child of its server) as soon as one runs,
# waiting up to `ms`, in CONVERSOR; returns 1 if none ran. The look is made
# without new processes, so that a short conversion is not missed.
# FIN_SI, when set, is a command that ends the look (tried every 100 ms).
CONVERSOR=""
FIN_SI=""
busca_conversor() {  # LADO MS
  local l=$1 srv c t fin n=0
  local -a hijos
  eval "srv=\$INST_PID_SERVIDOR_$l"
  ms_ahora
  fin=$((MS + $2))
  # Each look reads /proc without starting a process: a spare handed a
  # small file's presentation has converted it within a few milliseconds.
  while ms_ahora && [ $MS -lt $fin ]; do
    n=$((n + 1))
    [ -n "$FIN_SI" ] && [ $((n % 50)) = 0 ] && eval "$FIN_SI" && return 1
    for t in /proc/$srv/task/*/children; do
      hijos=()
      read -r -a hijos 2> /dev/null < "$t"
      for c in "${hijos[@]}"; do
        conversor_en_marcha "$c" && return 0
      done
    done
    pausa 0.001
  done
  return 1
}
# Whether process PID is a converter at work: it has a converter's name and
# its presentation as argument (a spare, still loading or waiting, has none).
# Sets CONVERSOR.
conversor_en_marcha() {  # PID
  local comm="" linea=()
  read -r comm 2> /dev/null < "/proc/$1/comm"
  case $comm in cargador*|descargador*) ;; *) return 1 ;; esac
  mapfile -d '' -t linea 2> /dev/null < "/proc/$1/cmdline"
  [ -n "${linea[1]:-}" ] || return 1
  CONVERSOR=$1
}
# Whether process PID is stopped by a signal (state T), read without a new
# process.
parado() {  # PID
  local s=""
  read -r s 2> /dev/null < "/proc/$1/stat" || return 1
  s=${s##*) }
  [ "${s:0:1}" = T ]
}
mata_conversor() {  # LADO MS
  busca_conversor "$@" && kill -9 "$CONVERSOR" 2> /dev/null
}
# Whether process PID is stopped (read from /proc, no new process).
proceso_parado() {  # PID
  local s
  IFS= read -r s 2> /dev/null < "/proc/$1/stat" || return 1
  s=${s##*) }
  [ "${s:0:1}" = T ]
}
# The children of process PID, in HIJOS (read from /proc, no new process).
hijos_de() {  # PID
  local t
  local -a h
  HIJOS=()
  for t in /proc/$1/task/*/children; do
    h=()
    read -r -a h 2> /dev/null < "$t"
    HIJOS+=("${h[@]}")
  done
}
# Whether B's unload of ID writes: its journal holds an entry, and no end
# ("F"). The journal's first entry is written before the first byte of a
# destination.
descarga_escribe() {  # ID
  local j=$PAREJA_RAIZ/B/tmp/${1}R.dsc t=""
  [ -s "$j" ] || return 1
  IFS= read -r -d '' t 2> /dev/null < "$j"
  [[ $t != F$'\n'* && $t != *$'\n'F$'\n'* ]]
}
# Waits up to `ms` until the converter that busca_conversor found writes;
# returns 1 when it ended first.
espera_escritura() {  # ID MS
  local fin
  ms_ahora
  fin=$((MS + $2))
  while ms_ahora && [ $MS -lt $fin ] && [ -d "/proc/$CONVERSOR" ]; do
    descarga_escribe "$1" && return 0
    pausa 0.001
  done
  return 1
}

# Whether B's server has ended a reception of ID since LOG_B_DESDE (the
# size of its log, of inode LOG_B_NODO, at the transfer's start; a log
# renamed to its backup since is read on from there). Read whole, not with
# grep -q, whose early end would fail the pipe.
LOG_B_NODO="" LOG_B_DESDE=0
marca_log_b() {
  local log=$PAREJA_RAIZ/B/log/log_g.txt
  LOG_B_NODO=$(stat -c %i "$log" 2> /dev/null) LOG_B_DESDE=$(stat -c %s "$log" 2> /dev/null || echo 0)
}
recepcion_acabada() {  # ID
  local log=$PAREJA_RAIZ/B/log/log_g.txt
  if [ "$(stat -c %i "$log" 2> /dev/null)" = "$LOG_B_NODO" ]; then
    tail -c +$((LOG_B_DESDE + 1)) "$log"
  else
    [ "$(stat -c %i "$log.backup" 2> /dev/null)" = "$LOG_B_NODO" ] && tail -c +$((LOG_B_DESDE + 1)) "$log.backup"
    cat "$log"
  fi 2> /dev/null | grep -F "[FIN PRESENTACION][$1][RECEPCION]" > /dev/null
}

# Waits up to `ms` until B's converter is held at its point (the file
# <parada>.dentro, which the hold writes once it holds); returns 1 when it
# was not, or FIN_SI (tried every 100 looks) ended the wait.
espera_parada() {  # PARADA MS
  local fin n=0
  ms_ahora
  fin=$((MS + $2))
  while ms_ahora && [ $MS -lt $fin ]; do
    [ -e "$1.dentro" ] && return 0
    n=$((n + 1))
    [ -n "$FIN_SI" ] && [ $((n % 100)) = 0 ] && eval "$FIN_SI" && return 1
    pausa 0.002
  done
  return 1
}

relanza_rele() {  # qvnrele options
  kill -TERM "$INST_PID_RELE" 2> /dev/null
  _inst_espera_fin "$INST_PID_RELE"
  instalaciones_rele "$@"
}

# Running figures.
declare -A POR_TIPO=() FALLIDOS_TIPO=() POR_ID=()
fallos=0
reinicios_total=0
reenviados_total=0
reenviados_max=0
reenviados_por_encima=0
bytes_total=0
pasadas=0
ms_por_mb=2000   # kill points are drawn within the expected length of a transfer
# The data's part of the bound: three times the pace of the last transfer
# without fault of at least 512 KB (10 s per MB until one ran, 5 s at least).
ms_por_mb_cota=10000

# SIN_MOMENTO: set when the fault of an unload killed while it writes found
# no unload writing (none held at its point): the transfer fails.
transferencia() {  # K ID TIPO TAMANO
  local k=$1 id=$2 tipo=$3 n=$4
  K=$k
  SIN_MOMENTO=0
  local fichero=$PAREJA_RAIZ/entrada/$id.$([ $id = T41 ] && echo txt || echo dat)
  [ $id = D52 ] && fichero=$PAREJA_RAIZ/entrada/D52b.dat
  local destino
  destino=$(destino_de "$id")
  local antes=$PAREJA_RAIZ/antes.dat esperado=$PAREJA_RAIZ/esperado.dat
  contenido "$id" "$k" "$n" "$fichero"
  # D52's first file, and the inodes of D52's files under their final names
  # when its unload was killed.
  if [ $id = D52 ]; then
    contenido "$id" $((k + 1000000)) "$n" "$PAREJA_RAIZ/entrada/D52a.dat"
    # The files of the last transfer, checked, are taken away, as an
    # application would: a file under its name at the kill is this one's.
    rm -f "$PAREJA_RAIZ/B/recibidos/D52/D52a.dat" "$PAREJA_RAIZ/B/recibidos/D52/D52b.dat"
  fi
  # The stopped engine's kind: a first file through N52 opens the association
  # the fault's Send then finds open (B's engine answers nothing on it).
  if [ $tipo = parado-140 ]; then
    contenido "$id" $((k + 2000000)) 1000 "$fichero"
    en A timeout 300 zopcmd -o LoadE -p $id -w > /dev/null 2>&1 &&
      en A timeout 300 zopcmd -o Send -p $id -w > /dev/null 2>&1 &&
      espera_que 120000 "[ -z \"\$(estado B $id)\" ]" ||
      echo "parado-140: the first file of $id did not go through" >&2
    contenido "$id" "$k" "$n" "$fichero"
  fi
  local -A nodos=()
  # The unload kinds: B's converter stops at its point (the sync of its
  # first destination file, of D52's second; the plug-in once it has
  # written), nothing else does.
  rm -f "$PARADA" "$PARADA.dentro" "$PARADA.si" "$PARADA_IO" "$PARADA_IO.dentro" "$PARADA_CARGA"
  case $tipo in
    apagon-descarga|descargador-escribe) echo 1 > "$PARADA.si" ;;
    entre-ficheros) echo 2 > "$PARADA.si" ;;
    carga-*) : > "$PARADA_CARGA" ;;
  esac
  # A destination that is replaced holds the new file alone.
  [ -e "$destino" ] && [[ $REEMPLAZADAS != *" $id "* ]] && cp "$destino" "$antes" || : > "$antes"
  cat "$antes" "$fichero" > "$esperado"
  local desde=0 punto_ms t0 nota="" escribe=0 parado="" sin_parada=0
  [ -e "$diario" ] && desde=$(stat -c %s "$diario")
  azar $((100 + n * ms_por_mb / 1048576))
  punto_ms=$AZAR
  case $tipo in
    corte-fin|corte-rst|volteo)
      azar $((n * 9 / 10 + 100))
      local pos=$((20 + AZAR))
      case $tipo in
        corte-fin) relanza_rele -n 1 -c ${pos}f ;;
        corte-rst) relanza_rele -n 1 -c ${pos}r ;;
        volteo) relanza_rele -n 1 -x $pos ;;
      esac
      desde=$(stat -c %s "$diario")
      nota="byte $pos" ;;
    servidorB-recepcion)
      # The relay delays each piece, so that B's reception is under way
      # for longer than the look that finds it takes, however fast the
      # build.
      relanza_rele -d 20
      desde=$(stat -c %s "$diario") ;;
  esac
  PET_PIDS=() PET_LADO=()
  REINICIO_MS=0
  marca_log_b
  # Processes this transfer's fault kills (each gives the bound one round).
  local muertes=0 agujero=0
  case $tipo in
    motor?|canal?|servidor?|cargador|cargador-parado|descargador|descargador-escribe|carga-*|servidorB-recepcion) muertes=1 ;;
    parado-140) muertes=2 ;;
    descarga-plugin) muertes=2 ;;
    motores|servidores|canalA-motorB|servidorA-motorB|servidorB-motorA) muertes=2 ;;
    motores-clave) muertes=3 ;;
    todos) muertes=6 ;;
    apagon-descarga|entre-ficheros) muertes=7 ;;
    corte-*|volteo) muertes=1 ;;
    agujero-corto) agujero=$AGUJERO_CORTO_MS ;;
    agujero-largo) agujero=$AGUJERO_LARGO_MS muertes=1 ;;
  esac
  # A power cut between transfers, and the guide's start: the transfer
  # then runs as one without fault.
  [ "$tipo" = apagon-guia ] && apagon_guia
  # B's engine stopped before the transfer starts: A's Send ends 140.
  [ "$tipo" = parado-140 ] && kill -STOP "$INST_PID_MOTOR_B"
  ms_ahora
  t0=$MS
  carga_y_envia "$id"
  case $tipo in
    motor?|canal?|servidor?|motores|servidores|todos|motores-clave)
      # Up to the point, or until the load and the send have ended (the
      # point was drawn past the transfer's end: the kill comes then).
      while ms_ahora && [ $((MS - t0)) -lt "$punto_ms" ] && kill -0 "${PET_PIDS[0]}" 2> /dev/null; do
        pausa 0.005
      done
      nota="at $((MS - t0)) ms" ;;
    canalA-motorB|servidorA-motorB)
      SE_VIO_B=0
      # Up to the moment, or until the file is at B and A idle (missed).
      espera_que 300000 "confirmacion_en_camino $id $destino $(stat -c %s "$antes") ||
        { [ -z \"\$(estado A $id)\" ] && cmp -s $destino $esperado; } || envio_fallido"
      local e0
      e0=$(estado A $id)
      [ -n "$e0" ] && nota="A in $e0" || nota="moment missed" ;;
    parado-140)
      # The fault's target: A's Send ended 140 while B's engine was stopped.
      espera_que 300000 "envio_fallido || envio_correcto"
      local r140 st_b=""
      r140=$(ultimo_envio)
      read -r -a st_b 2> /dev/null < "/proc/$INST_PID_MOTOR_B/stat"
      kill -CONT "$INST_PID_MOTOR_B"
      if [ "$r140" != 140 ] || [ "${st_b[2]:-}" != T ]; then
        nota="Send ended ${r140:-never}, B's engine in state ${st_b[2]:-?}"
        SIN_MOMENTO=1
      else
        nota="Send ended 140 with B's engine stopped"
        # B's engine serves what waited: A's activity reaches B's server,
        # whose reception is interrupted; nothing reaches the destination.
        espera_que 60000 "[ \"\$(estado B $id)\" = INTERRUMPIDA ] ||
          [ \"\$(stat -c %s $destino 2> /dev/null || echo 0)\" -gt $(stat -c %s "$antes") ]"
        if [ "$(stat -c %s "$destino" 2> /dev/null || echo 0)" -gt "$(stat -c %s "$antes")" ]; then
          nota+=", B took the file without A's operator's Send"
          SIN_MOMENTO=2
        fi
        # The guide's Send after a 140, whatever A's state.
        pide A Send "$id"
      fi ;;
    servidorB-recepcion)
      # B's server killed while its reception is under way.
      espera_que 300000 "[ \"\$(estado B $id)\" = TRANSMITIENDO ] || envio_fallido || recepcion_acabada $id"
      if [ "$(estado B $id)" = TRANSMITIENDO ]; then
        nota="B receiving"
      else
        nota="no reception under way at B"
        SIN_MOMENTO=1
      fi ;;
    servidorB-motorA)
      FIN_SI="cmp -s $destino $esperado || envio_fallido"
      busca_conversor B 300000 && nota="B unloading" || nota="no converter ran"
      FIN_SI="" ;;
    apagon-descarga|descargador-escribe|entre-ficheros|descarga-plugin)
      # Once B's converter is held at its point: it writes (its journal
      # holds an entry and no end). A converter held there waits for the
      # kill; the switch goes first, so that the unload run again is not
      # held.
      # Only what rules the hold out ends the look early: the Send failed
      # (no reception), or B's server ended the reception (its unload ran
      # unheld). B's destination does not: a small file appended to it is
      # whole there before the sync at which the hold comes.
      FIN_SI="envio_fallido || recepcion_acabada $id"
      CONVERSOR="" escribe=0
      local parada=$PARADA
      [ $tipo = descarga-plugin ] && parada=$PARADA_IO
      if ! espera_parada "$parada" 300000; then
        nota="B's unload not held at its point"
      elif busca_conversor B 30000 && descarga_escribe "$id"; then
        escribe=1
        nota="B's unload writing"
      else
        nota="B's unload held, but its journal shows no write"
      fi
      rm -f "$PARADA.si"
      if [ $tipo = entre-ficheros ]; then
        local f st
        for f in D52a.dat D52b.dat; do
          st=$(stat -c %i "$PAREJA_RAIZ/B/recibidos/D52/$f" 2> /dev/null) && nodos[$f]=$st
        done
        [ ${#nodos[@]} = 0 ] || nota+=", ${!nodos[*]} under its name"
      fi
      [ $escribe = 1 ] || SIN_MOMENTO=1
      FIN_SI="" ;;
    carga-*)
      # A's converter held after the first record of the file: the file is
      # cut or rewritten, the hold's switch removed, the converter
      # continued. What B must then hold is the file as it is now.
      CONVERSOR=""
      FIN_SI="! kill -0 ${PET_PIDS[0]} 2> /dev/null"
      if busca_conversor A 300000 && espera_que 60000 "parado $CONVERSOR"; then
        if [ $tipo = carga-cortada ]; then
          # Text lines are cut at a line end (B adds the last one's).
          local corte=$((n / 2))
          [ $id = T41 ] && corte=$(head -c $corte "$fichero" | LC_ALL=C sed '$d' | wc -c)
          truncate -s "$corte" "$fichero"
          nota="file cut to $corte bytes"
        else
          contenido "$id" $((k + 2000000)) "$n" "$PAREJA_RAIZ/nuevo.dat"
          dd if="$PAREJA_RAIZ/nuevo.dat" of="$fichero" bs=65536 conv=notrunc status=none
          nota="file rewritten in place"
        fi
        cat "$antes" "$fichero" > "$esperado"
      else
        nota="A's load not held at its point"
        SIN_MOMENTO=1
      fi
      rm -f "$PARADA_CARGA"
      [ -n "$CONVERSOR" ] && kill -CONT "$CONVERSOR" 2> /dev/null
      FIN_SI="" ;;
    agujero-*)
      # Within the carriage: once the relay forwards the transfer's first
      # bytes or A's state says it transmits, at a point of its first part.
      # The look is bounded in time, not in looks: each look starts
      # processes, which on a loaded host takes seconds, and a small file may
      # be carried whole between two looks.
      local t1
      espera_que 60000 "[ \"\$(stat -c %s \"\$diario\" 2> /dev/null || echo 0)\" -gt $desde ] || [ \"\$(estado A $id)\" = TRANSMITIENDO ]" ||
        nota="no carriage seen, "
      ms_ahora
      t1=$MS
      punto_ms=$((punto_ms / 3))
      while ms_ahora && [ $((MS - t1)) -lt "$punto_ms" ] && kill -0 "${PET_PIDS[0]}" 2> /dev/null; do
        pausa 0.005
      done
      nota+="at $punto_ms ms of the carriage" ;;
  esac
  case $tipo in
    motor?|canal?|servidor?) mata_y_arranca "${tipo%?}:${tipo: -1}" ;;
    servidorB-recepcion)
      # The relay holds the data while B's server starts again, so that
      # B's engine most often completes the reception under the new server
      # (the stall is a restart's time, part of the bound).
      if [ $SIN_MOMENTO = 0 ]; then
        kill -STOP "$INST_PID_RELE"
        mata_y_arranca servidor:B
        kill -CONT "$INST_PID_RELE"
      fi
      # Whether B's engine completed the reception after the restart.
      espera_que 5000 "grep -qsF 'recepcion $id incompleta, en espera' $PAREJA_RAIZ/B/log/log_g.txt" &&
        nota+=", completed after the restart" ;;
    motores) mata_y_arranca motor:A motor:B ;;
    servidores) mata_y_arranca servidor:A servidor:B ;;
    todos) mata_y_arranca motor:A canal:A servidor:A motor:B canal:B servidor:B ;;
    canalA-motorB) mata_y_arranca canal:A motor:B ;;
    servidorA-motorB) mata_y_arranca servidor:A motor:B ;;
    servidorB-motorA) mata_y_arranca servidor:B motor:A ;;
    motores-clave)
      # A new association follows the restart; as soon as it forwards its
      # first bytes (the key exchange of a "40" session), one side's engine
      # dies again.
      local otra t2
      azar 2
      otra=$([ $AZAR = 0 ] && echo A || echo B)
      conexion_actual
      mata_y_arranca motor:A motor:B
      # The emission the engines took along ends interrupted (or stays
      # loaded, when its Send met an engine still starting), and the
      # operator sends again at once (a load still running sends by itself);
      # one waiting in TRANSMITIDA asks for its confirmation on a new
      # association by itself. A transfer already over needs none. The
      # waits count as a restart's time.
      ms_ahora
      t2=$MS
      local hecho="{ [ -z \"\$(estado A $id)\" ] && cmp -s $destino $esperado; }"
      local reenviable="[[ \"\$(estado A $id)\" == @(INTERRUMPIDA|CARGADA) ]]"
      espera_que 60000 "$reenviable || [ \"\$(estado A $id)\" = TRANSMITIDA ] || $hecho"
      eval "$reenviable" && pide A Send "$id"
      if espera_que 60000 "nueva_conexion || $hecho" && ! eval "$hecho"; then
        mata_y_arranca motor:$otra
        nota+=", $otra's engine at the new association"
      elif eval "$hecho"; then
        nota+=", over before a new association"
      else
        nota+=", no new association"
      fi
      ms_ahora
      REINICIO_MS=$((REINICIO_MS + MS - t2)) ;;
    cargador) mata_conversor A 30000 || nota="no converter ran" ;;
    cargador-parado)
      if busca_conversor A 30000 && kill -STOP "$CONVERSOR" 2> /dev/null &&
         espera_que 5000 "proceso_parado $CONVERSOR"; then
        mata_y_arranca servidor:A
        if proceso_parado "$CONVERSOR"; then
          parado=$CONVERSOR
          nota="A's converter $CONVERSOR stopped across its server's kill"
        else
          sin_parada=1
          nota="A's converter $CONVERSOR not stopped after its server's kill"
        fi
        # The application's next version of the file: B must get it.
        contenido "$id" $((k + 2000000)) "$n" "$fichero.nuevo"
        mv "$fichero.nuevo" "$fichero"
        cat "$antes" "$fichero" > "$esperado"
      else
        sin_parada=1
        nota="no converter of A stopped"
      fi ;;
    descargador) mata_conversor B 60000 || nota="no converter ran" ;;
    apagon-descarga|entre-ficheros)
      # As a power cut: B's server and every child of it (the converter,
      # spares) at once, then the rest of both sides.
      hijos_de "$INST_PID_SERVIDOR_B"
      kill -9 "$INST_PID_SERVIDOR_B" "${HIJOS[@]}" 2> /dev/null
      mata_y_arranca motor:A canal:A servidor:A motor:B canal:B servidor:B ;;
    descargador-escribe) [ $escribe = 1 ] && kill -9 "$CONVERSOR" 2> /dev/null ;;
    descarga-plugin)
      # The converter alone, or with its server (and the server's other
      # children), drawn.
      azar 2
      if [ $AZAR = 0 ]; then
        [ $escribe = 1 ] && kill -9 "$CONVERSOR" 2> /dev/null
        nota+=", the converter alone"
      else
        hijos_de "$INST_PID_SERVIDOR_B"
        kill -9 "$INST_PID_SERVIDOR_B" "${HIJOS[@]}" 2> /dev/null
        mata_y_arranca servidor:B
        nota+=", with its server"
      fi ;;
    agujero-corto|agujero-largo)
      local ms=$([ $tipo = agujero-corto ] && echo $AGUJERO_CORTO_MS || echo $AGUJERO_LARGO_MS)
      kill -STOP "$INST_PID_RELE"
      sleep "$(awk -v m=$ms 'BEGIN { print m / 1000 }')"
      kill -CONT "$INST_PID_RELE" ;;
  esac

  # The operator: a look at both sides every half second; a side whose state
  # has not moved for a while, with no short request of ours running, gets
  # the request that state calls for. Both sides idle and no file: the
  # transfer was lost, and is sent again (counted: it fails the run). Past
  # the transfer's bound (it has failed) the operator ends what still runs.
  local ea eb va="" vb="" ta tb ahora i reenvios=0 perdido=0 entregado=0 qa qb pet resinc=0 numero rondas=0 cota pasada
  local solo_servidor_b=0
  case $tipo in apagon-descarga|descargador-escribe|entre-ficheros|servidorB-recepcion) solo_servidor_b=1 ;; esac
  # An unload killed while it wrote through the plug-in is not run again:
  # B's reception waits for UnloadR with its reason logged, the plug-in's
  # output holds what the killed unload wrote, no more. The operator then
  # cuts the output back to what it held before and asks for UnloadR (the
  # plug-in no longer stops), which delivers the file once.
  local plugin_veredicto="" motivo="la descarga de P52 escribia por TST: no se repite sola; UnloadR la repite"
  if [ $tipo = descarga-plugin ] && [ $SIN_MOMENTO = 0 ]; then
    if ! espera_que 120000 "[ \"\$(grep -acF '$motivo' $PAREJA_RAIZ/B/log/log_g.txt 2> /dev/null)\" -gt ${MOTIVOS_PLUGIN:-0} ]"; then
      plugin_veredicto="FAILED: no reason logged at B for the unload through the plug-in"
    elif ! espera_que 60000 "[ \"\$(estado B $id)\" = TRANSMITIDA ]"; then
      plugin_veredicto="FAILED: B's reception not waiting for UnloadR ($(estado B $id))"
    elif [ "$(stat -c %s "$destino" 2> /dev/null || echo 0)" -gt $(($(stat -c %s "$antes") + n)) ] ||
         ! cmp -s <(head -c "$(stat -c %s "$destino" 2> /dev/null || echo 0)" "$esperado") "$destino"; then
      plugin_veredicto="FAILED: the plug-in's output holds more than the file once"
    fi
    MOTIVOS_PLUGIN=$(grep -acF "$motivo" "$PAREJA_RAIZ/B/log/log_g.txt" 2> /dev/null)
    : > "$PARADA_IO"
    truncate -s "$(stat -c %s "$antes")" "$destino"
    en B timeout 120 zopcmd -o UnloadR -p $id -w > "$(_pet_log B UnloadR)" 2>&1
    espera_que 120000 "[ -z \"\$(estado A $id)\" ] && [ -z \"\$(estado B $id)\" ]"
    [ -n "$plugin_veredicto" ] || cmp -s "$destino" "$esperado" ||
      plugin_veredicto="FAILED: UnloadR did not deliver the file once through the plug-in"
  fi
  local -A vivo
  entrega() {
    entregado=0
    [ -e "$destino" ] && cmp -s "$destino" "$esperado" && entregado=1
  }
  cota_transferencia() {
    cota=$((2 * (FIJO_MS + 3 * n * ms_por_mb_cota / 1048576) + (1 + muertes + rondas) * (ESPERA_MOTOR_MS + REACCION_MS) +
            agujero + REINICIO_MS))
  }
  ta=$EPOCHSECONDS tb=$ta
  while [ $tipo != descarga-plugin ] || [ $SIN_MOMENTO = 1 ]; do
    cota_transferencia
    ms_ahora
    pasada=$([ $((MS - t0)) -gt $cota ] && echo 1 || echo 0)
    # Past the bound, the operator's last resort has 2 minutes.
    [ $((MS - t0)) -gt $((cota + 120000)) ] && break
    vivo=([A]=0 [B]=0)
    for i in "${!PET_PIDS[@]}"; do
      kill -0 "${PET_PIDS[$i]}" 2> /dev/null && vivo[${PET_LADO[$i]}]=1
    done
    ea=$(estado A $id) eb=$(estado B $id) ahora=$EPOCHSECONDS
    # cargador-parado: the dead server's converter continued once A's new
    # load is done (if the restarted server has not ended it).
    if [ -n "$parado" ] && [[ $ea == @(CARGADA|TRANSMITIENDO|TRANSMITIDA) ]]; then
      proceso_parado "$parado" && nota+=", continued in $ea" || nota+=", ended before A's new load was done"
      kill -CONT "$parado" 2> /dev/null
      parado=""
    fi
    [ "$ea" = "$va" ] || { va=$ea; ta=$ahora; }
    [ "$eb" = "$vb" ] || { vb=$eb; tb=$ahora; }
    qa=$((ahora - ta)) qb=$((ahora - tb))
    entrega
    if [ -z "$ea" ] && [ $resinc = 1 ] && [ ${vivo[A]} = 0 ]; then
      resinc=0
      rondas=$((rondas + 1))
      if numero=$(resincroniza "$id"); then
        nota+="${nota:+, }A's number set to $numero"
      else
        [ -n "$numero" ] || numero="none in the log of B"
        nota+="${nota:+, }A's number not set ($numero)"
      fi
    fi
    if [ -z "$ea" ] && [ -z "$eb" ]; then
      [ $resinc = 0 ] || { sleep 0.5; continue; }
      [ $entregado = 1 ] && [ ${vivo[A]} = 0 ] && [ ${vivo[B]} = 0 ] && break
      if [ $entregado = 1 ] || [ ${vivo[A]} = 1 ] || [ ${vivo[B]} = 1 ] || [ $qa -lt 3 ]; then
        sleep 0.5
        continue
      fi
      # Both idle, no file and no request running: a file that A sent well
      # is lost; otherwise (the load or the send failed) it is sent again.
      if envio_correcto; then perdido=1; break; fi
      reenvios=$((reenvios + 1))
      rondas=$((rondas + 1))
      [ $reenvios -gt 3 ] && break
      carga_y_envia "$id"
      ta=$ahora
      continue
    fi
    pet=""
    if [ -n "$ea" ]; then
      case $ea in
        # B refused the resumption because its reception already ended
        # (its sequence number moved on: A lost the end of the activity,
        # B has the file): the operator clears A's emission, then sets
        # A's number to B's once A is idle (resincroniza).
        CARGADA|INTERRUMPIDA)
          if [ ${vivo[A]} = 0 ] && [ $qa -ge 3 ]; then
            if [ "$(ultimo_envio)" = 123 ]; then pet=InitE; resinc=1; else pet=Send; fi
          fi ;;
        TRANSMITIENDO) [ $pasada = 1 ] && [ $qa -ge $PACIENCIA ] && pet=EndE ;;
        CARGANDO|"?") [ ${vivo[A]} = 0 ] && [ $qa -ge 3 ] && pet=InitE ;;
        *) [ $pasada = 1 ] && [ ${vivo[A]} = 0 ] && [ $qa -ge $PACIENCIA ] && pet=EndE ;;
      esac
      # The state is looked at again just before the request: the engine
      # may have resumed and ended the emission by itself since the look
      # above (a slow one on a loaded host), and a Send of an idle
      # presentation loads and sends its file again.
      [ -n "$pet" ] && [ "$(estado A $id)" = "$ea" ] && { pide A $pet $id; ta=$ahora; }
    fi
    pet=""
    # An unload killed while it wrote is B's server's own work: the operator
    # leaves B alone (but past the bound, when the transfer has failed).
    if [ -n "$eb" ] && [ ${vivo[B]} = 0 ] && { [ $solo_servidor_b = 0 ] || [ $pasada = 1 ]; }; then
      case $eb in
        TRANSMITIDA|DESCARGANDO) [ $qb -ge 3 ] && pet=UnloadR ;;
        TRANSMITIENDO) [ $pasada = 1 ] && [ $qb -ge $PACIENCIA ] && pet=EndR ;;
        INTERRUMPIDA) [ -z "$ea" ] && [ $qb -ge 3 ] && pet=InitR ;;
        *) [ $pasada = 1 ] && [ $qb -ge $PACIENCIA ] && pet=EndR ;;
      esac
      [ -n "$pet" ] && [ "$(estado B $id)" = "$eb" ] && { pide B $pet $id; tb=$ahora; }
    fi
    sleep 0.5
  done
  [ -n "$parado" ] && kill -CONT "$parado" 2> /dev/null
  # Every request gets its final notice: the transfer ends with the last.
  local sin_aviso=0
  for i in "${!PET_PIDS[@]}"; do
    for ((j = 0; j < 600; j++)); do kill -0 "${PET_PIDS[$i]}" 2> /dev/null || break; sleep 0.1; done
    kill -0 "${PET_PIDS[$i]}" 2> /dev/null && sin_aviso=$((sin_aviso + 1))
  done
  local f
  for f in "$PAREJA_RAIZ/peticiones/$K"-*.log; do
    [ -e "$f" ] && ! grep -qs '^Resultado = ' "$f" && sin_aviso=$((sin_aviso + 1))
  done

  # The transfer's first Send (its LoadE's pair), for apagon-guia.
  local primer_envio
  primer_envio=$(sed -n 's/^Resultado = \([0-9]*\) .*/\1/p' "$PAREJA_RAIZ/peticiones/$K-0-A-Send.log" 2> /dev/null)
  ms_ahora
  local ms=$((MS - t0)) veredicto=ok cuenta=""
  cota_transferencia
  # The loop may end before it looked at B's file (past the bound already).
  entrega
  # A load that read a file changed under it ends 72 naming the file.
  local carga0=$PAREJA_RAIZ/peticiones/$K-0-A-LoadE.log
  if [ $SIN_MOMENTO = 1 ] && [[ $tipo == carga-* ]]; then
    veredicto="FAILED: A's load was not held while it read the file"
  elif [ $SIN_MOMENTO = 1 ] && [[ $tipo == @(parado-140|servidorB-recepcion) ]]; then
    veredicto="FAILED: the fault missed its target"
  elif [[ $tipo == carga-* ]] && ! { grep -qs '^Resultado = 72 ' "$carga0" &&
      grep -qsF "Motivo = fichero $fichero: cambio mientras se leia (" "$carga0"; }; then
    veredicto="FAILED: the load of a file changed while read did not end 72 naming it: $(grep -a '^Resultado\|^Motivo' "$carga0" 2> /dev/null | tr '\n' ' ')"
  elif [ $SIN_MOMENTO = 1 ]; then
    veredicto="FAILED: the kill found no unload writing"
  elif [ $SIN_MOMENTO = 2 ]; then
    veredicto="FAILED: B took the file before A's operator sent it again"
  elif [ $sin_parada = 1 ]; then
    veredicto="FAILED: A's load converter not held stopped across its server's kill"
  elif [ $tipo = descarga-plugin ]; then
    veredicto=${plugin_veredicto:-ok}
  elif [ $entregado != 1 ]; then
    veredicto="FAILED: $(stat -c %s "$destino" 2> /dev/null || echo 0) bytes at B, expected $(stat -c %s "$esperado")"
    cmp -s <(head -c "$(($(stat -c %s "$antes") + 2 * n))" "$destino" 2> /dev/null) \
           <(cat "$antes" "$fichero" "$fichero") && veredicto+=" (twice)"
  elif [ $perdido = 1 ]; then
    veredicto="FAILED: lost after a good Send, sent again"
  elif [ -n "$(estado A $id)$(estado B $id)" ]; then
    veredicto="FAILED: a side not idle ($(estado A $id)/$(estado B $id))"
  elif [ $sin_aviso -gt 0 ]; then
    veredicto="FAILED: $sin_aviso request(s) without their final notice"
  elif [ $id = D52 ] && ! cmp -s "$PAREJA_RAIZ/B/recibidos/D52/D52a.dat" "$PAREJA_RAIZ/entrada/D52a.dat"; then
    veredicto="FAILED: D52's first file differs from the one sent"
  elif [ $id = D52 ] && [ -n "$(for f in "${!nodos[@]}"; do
      [ "$(stat -c %i "$PAREJA_RAIZ/B/recibidos/D52/$f" 2> /dev/null)" = "${nodos[$f]}" ] || echo "$f"; done)" ]; then
    veredicto="FAILED: a file of D52 delivered at the kill was written again (another inode)"
  elif compgen -G "${destino%/*}/.qvn*" > /dev/null; then
    veredicto="FAILED: an unload's temporary file left at B: $(compgen -G "${destino%/*}/.qvn*" | tr '\n' ' ')"
  elif [ "$tipo" = apagon-guia ] && [ -n "$GUIA_FALLO" ]; then
    veredicto="FAILED: the guide's start after the power cut: $GUIA_FALLO"
  elif [ "$tipo" = apagon-guia ] && [ "$primer_envio" != 0 ]; then
    veredicto="FAILED: the first Send after the guide's start ended ${primer_envio:-never (no Send ran)}"
  elif [ $solo_servidor_b = 1 ] && compgen -G "$PAREJA_RAIZ/peticiones/$K-*-B-*.log" > /dev/null; then
    veredicto="FAILED: B needed a request: $(compgen -G "$PAREJA_RAIZ/peticiones/$K-*-B-*.log" | sed 's/.*-B-//; s/\.log$//' | tr '\n' ' ')"
  elif [ $ms -gt $cota ]; then
    veredicto="FAILED: past its bound of $cota ms"
    pasadas=$((pasadas + 1))
  fi
  echo "$tipo $ms $k $cota" >> "$PAREJA_RAIZ/tiempos"
  if [[ $PLANAS == *" $id "* ]]; then
    cuenta=$(python3 "$raiz_fuentes/tools/e2e/diario_reenvios.py" "$diario" "$desde")
    local r s m
    r=$(sed 's/.*restarts=\([0-9]*\).*/\1/' <<< "$cuenta")
    s=$(sed 's/.*resent=\([0-9]*\).*/\1/' <<< "$cuenta")
    m=$(sed 's/.*max=\([0-9]*\).*/\1/' <<< "$cuenta")
    reinicios_total=$((reinicios_total + r))
    reenviados_total=$((reenviados_total + s))
    [ "$m" -gt $reenviados_max ] && reenviados_max=$m
    if [ "$m" -gt $BLOQUE ]; then
      reenviados_por_encima=$((reenviados_por_encima + 1))
      [ "$veredicto" = ok ] && veredicto="FAILED: a restart sent $m records again (BLOQUE EMISION $BLOQUE)"
    fi
  fi
  POR_TIPO[$tipo]=$((${POR_TIPO[$tipo]:-0} + 1))
  bytes_total=$((bytes_total + n))
  if [ "$veredicto" != ok ]; then
    fallos=$((fallos + 1))
    FALLIDOS_TIPO[$tipo]=$((${FALLIDOS_TIPO[$tipo]:-0} + 1))
    # The next transfer of this presentation starts clean: whatever is
    # pending on either side is cleared, so that one failure is counted once.
    [ -n "$(estado A $id)" ] && en A timeout 60 zopcmd -o InitE -p $id -w > /dev/null 2>&1
    [ -n "$(estado B $id)" ] && en B timeout 60 zopcmd -o InitR -p $id -w > /dev/null 2>&1
  elif [ $ms -gt 0 ] && [ "$tipo" = ninguno ]; then
    ms_por_mb=$((ms * 1048576 / (n > 65536 ? n : 65536)))
    [ $n -ge 524288 ] && ms_por_mb_cota=$((ms * 1048576 / n > 5000 ? ms * 1048576 / n : 5000))
  fi
  [ $reenvios -gt 0 ] && nota+="${nota:+, }LoadE and Send again $reenvios time(s)"
  POR_ID[$id]=$((${POR_ID[$id]:-0} + 1))
  printf '%5d %-4s %-16s %8d bytes %6d ms (bound %6d) %s%s%s\n' "$k" "$id" "$tipo" "$n" "$ms" "$cota" "$veredicto" \
    "${nota:+ [$nota]}" "${cuenta:+ [$cuenta]}"
  # The relay back to no fault after a transfer with one.
  case $tipo in corte-*|volteo|servidorB-recepcion) relanza_rele ;; esac
  # The journal read, it starts again empty (the relay appends); kept with -g.
  [ $guarda = 1 ] && cp "$diario" "$diario.$k"
  : > "$diario"
  return 0
}

# The figures so far: faults per kind, transfers, restarts and resends.
resumen() {
  local t total=0 media
  echo
  echo "| fault | transfers | failed | slowest (ms / bound, transfer) |"
  echo "|---|---|---|---|"
  for t in ninguno "${TIPOS[@]}"; do
    [ -n "${POR_TIPO[$t]:-}" ] || continue
    echo "| $t | ${POR_TIPO[$t]} | ${FALLIDOS_TIPO[$t]:-0} |" \
      "$(awk -v t="$t" '$1 == t' "$PAREJA_RAIZ/tiempos" 2> /dev/null | sort -k2,2nr | head -n 3 |
         awk '{ printf "%s%d / %d (#%d)", (NR > 1 ? ", " : ""), $2, $4, $3 }') |"
  done
  total=0
  for t in "${!POR_TIPO[@]}"; do total=$((total + POR_TIPO[$t])); done
  media=$(awk -v s=$reenviados_total -v r=$reinicios_total 'BEGIN { printf "%.1f", r ? s / r : 0 }')
  echo
  echo "Seed $semilla: $total transfers, $((bytes_total / 1048576)) MB; restarts on plain sessions $reinicios_total," \
       "records sent again: max $reenviados_max, mean $media (BLOQUE EMISION $BLOQUE; over it: $reenviados_por_encima)."
  echo "Presentations: $(for t in "${PRESENTACIONES[@]}" P52 D52 N52; do printf '%s %d  ' "$t" "${POR_ID[$t]:-0}"; done)"
  echo "$((total - fallos)) passed, $fallos failed ($pasadas past their bound)"
}
# Stopped by hand: the figures of the transfers done, then the clean-up.
trap 'echo "Stopped after transfer ${K:-0}"; resumen; exit 1' INT TERM

TIPOS=(motorA motorB canalA canalB servidorA servidorB cargador cargador-parado descargador corte-fin corte-rst
       agujero-corto agujero-largo volteo motores servidores todos canalA-motorB servidorA-motorB
       motores-clave servidorB-motorA apagon-descarga descargador-escribe descarga-plugin entre-ficheros
       apagon-guia carga-cortada carga-reescrita parado-140 servidorB-recepcion)
if [ $corta = 1 ]; then
  # One transfer without fault first (its length sets the kill points),
  # then each fault kind once, the presentations in turn; the power cut
  # with the guide's start comes before the unload kinds, whose hold of B's
  # converter must come through that start.
  plan=(ninguno)
  for t in "${TIPOS[@]}"; do
    [ $t = apagon-descarga ] && plan+=(apagon-guia)
    [ $t = apagon-guia ] || plan+=($t)
  done
  [ -n "$solo" ] && plan=(ninguno "$solo")
  numero=0
  for k in "${!plan[@]}"; do
    id=${PRESENTACIONES[$((k % ${#PRESENTACIONES[@]}))]}
    tipo=${plan[$k]}
    # The relay's faults on plain sessions, where the journal shows the resend.
    case $tipo in
      corte-fin|volteo) id=B52 ;;
      parado-140) id=N52 ;;
      servidorB-recepcion) id=T41 ;;
      corte-rst|agujero-largo) id=T41 ;;
      motores-clave) id=C52 ;;
      canalA-motorB|servidorA-motorB) [[ $CONFIRMADAS == *" $id "* ]] || id=Z52 ;;
      # An unload killed while it writes: through a temporary file (the
      # destination replaced) and appended.
      apagon-descarga) id=S52 ;;
      descargador-escribe) id=Z52 ;;
      descarga-plugin) id=P52 ;;
      entre-ficheros) id=D52 ;;
      # The two load converters: text lines (4.1) and binary (5.2).
      carga-cortada) id=T41 ;;
      carga-reescrita) id=B52 ;;
    esac
    azar 200000
    n=$((20000 + AZAR))
    # The plug-in stops once it has written 300000 bytes.
    [ $tipo = descarga-plugin ] && n=$((400000 + AZAR))
    # A reception long enough to be caught under way.
    [ $tipo = servidorB-recepcion ] && n=$((400000 + AZAR))
    numero=$((numero + 1))
    transferencia $numero "$id" "$tipo" $n
    # The short run stops at its first failure.
    [ $fallos = 0 ] || break
  done
else
  for ((k = 1; k <= transferencias; k++)); do
    azar ${#PRESENTACIONES[@]}
    id=${PRESENTACIONES[$AZAR]}
    azar $((${#TIPOS[@]} + 1))
    t=$AZAR
    tipo=$([ $t -lt ${#TIPOS[@]} ] && echo "${TIPOS[$t]}" || echo ninguno)
    [ -n "$solo" ] && tipo=$solo
    [ $k = 1 ] && tipo=ninguno
    # The key exchange is that of a "40" session; the remote confirmation
    # that of a presentation that asks for it.
    # The plug-in and the two files have their own presentations.
    case $tipo in
      motores-clave) id=C52 ;;
      canalA-motorB|servidorA-motorB) [[ $CONFIRMADAS == *" $id "* ]] || id=Z52 ;;
      descarga-plugin) id=P52 ;;
      entre-ficheros) id=D52 ;;
      parado-140) id=N52 ;;
    esac
    # Sizes spread over three orders of magnitude: 1 KB to 4 MB (through
    # the plug-in, more than it writes before it stops).
    azar 13
    e=$AZAR
    azar $((1024 * (1 << e) / 2 + 1))
    n=$((1024 * (1 << e) / 2 + AZAR))
    [ $tipo = descarga-plugin ] && [ $n -lt 400000 ] && n=$((n + 400000))
    transferencia $k "$id" "$tipo" $n
  done
fi

resumen
[ $fallos = 0 ]
