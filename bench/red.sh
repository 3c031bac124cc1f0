#!/usr/bin/env bash
# A transfer between two installations over loopback TCP beside the usual
# ways of moving the same file on the same host, in the same run:
#   nc       a raw TCP copy into a file (netcat-openbsd);
#   openssl  openssl enc -aes-128-cbc of the file into another (raw key);
#   scp      through a private sshd started here on a free loopback port with
#            throwaway host and user keys (its own config; stopped at the end).
# QUIRVEN is timed from "Send" on A until B has confirmed every record (no
# remote confirmation), plain (no compression, no ciphering) and "40"
# (VERSION CRIPTOGRAFIA "40", CONFIDENCIALIDAD AES, AUTENTICACION RSA), once
# per block size (BLOQUE EMISION/LONGITUD TAMPON, -t): a table each.
#
# Each tool is timed in every round, one after the other (nc, openssl, scp,
# then per block size the disk's syncs, plain and "40"), so that a slow
# spell of the machine falls on all of them; the tables give each one's
# median over the rounds with its fastest and slowest, and judge the goals
# on the medians. Per block size the table also gives the median time of a
# synchronisation point (the transfer's time over its points) beside what
# the disk asks for the same in the same rounds: dd oflag=dsync of one
# block's bytes (a file growing by blocks, as the buffer does) plus one 4 KB
# dsync (the control record).
#
# The restart run sends a file through the relay qvnrele, which cuts the
# connection half way; a new "Send" resumes it, and the relay's journal
# gives the records sent again after it (the goal: at most one block).
#
# The small-file road: a 1 KB file as a presentation of its own (session
# with the kit's defaults) over an association already open, timed from
# LoadE on A until B's server logs the end of its reception, once (with its
# parts: LoadE, Send, then B's end), then -p of them in a row (files per
# second);
# beside scp of the same file through an ssh master connection already open
# (ControlMaster), once and -p in a row, in the same run.
#
#   bash bench/red.sh [-b <build dir>] [-m <MB>] [-n <rounds>] [-r <restart MB>]
#                     [-t "<BLOQUE>/<LONGITUD> ..."] [-p <files>] [-w <MB>] [-s]
#
# -m: size of the timed file (1024); -n: rounds (3); -r: size of the restart run's file (64;
# 0 skips it; it runs at the first block size); -t: the block sizes, BLOQUE
# EMISION/LONGITUD TAMPON ("999/9999 50/4050 10/4096": the largest the
# rules accept, the menus' defaults, the kit's former sessions); -p: small
# files in a row (100; 0 skips the small-file road); -w: memory touched and
# freed just before each timed start, every tool alike (twice the file size;
# 0 skips it; see calienta below); -s: baselines only. The build directory
# defaults to build/release (bash scripts/build-release.sh makes it). Needs
# about three times the file size free under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
mb=1024
mb_reinicio=64
rondas=3
tamanos="999/9999 50/4050 10/4096"
pequenos=100
solo_bases=0
calor=
while getopts "b:m:n:r:t:p:w:s" o; do
  case $o in
    b) build=$OPTARG ;;
    m) mb=$OPTARG ;;
    n) rondas=$OPTARG ;;
    r) mb_reinicio=$OPTARG ;;
    t) tamanos=$OPTARG ;;
    p) pequenos=$OPTARG ;;
    w) calor=$OPTARG ;;
    s) solo_bases=1 ;;
    *) sed -n '2,46p' "$0"; exit 1 ;;
  esac
done
[[ $rondas =~ ^[1-9][0-9]*$ ]] || { echo "-n: a number of rounds from 1" >&2; exit 1; }
[[ $pequenos =~ ^[0-9]+$ ]] || { echo "-p: a number of files (0 skips)" >&2; exit 1; }
declare -a bloques=() longitudes=()
for t in $tamanos; do
  [[ $t =~ ^([0-9]+)/([0-9]+)$ ]] || { echo "-t: BLOQUE/LONGITUD pairs, such as 50/4050" >&2; exit 1; }
  bloques+=($((10#${BASH_REMATCH[1]})))
  longitudes+=($((10#${BASH_REMATCH[2]})))
done
[ ${#bloques[@]} -gt 0 ] || { echo "-t: at least one block size" >&2; exit 1; }
calor=${calor:-$((2 * mb))}
[[ $calor =~ ^[0-9]+$ ]] || { echo "-w: a number of MB (0 skips)" >&2; exit 1; }
source bench/comun.sh

# Baseline tools, installed the way scripts/setup-deps.sh does when missing.
faltan=()
for par in nc:netcat-openbsd scp:openssh-client ssh-keygen:openssh-client sshd:openssh-server; do
  command -v "${par%%:*}" > /dev/null 2>&1 || [ -x "/usr/sbin/${par%%:*}" ] || faltan+=("${par#*:}")
done
if [ ${#faltan[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "Installing: ${faltan[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${faltan[@]}" > /dev/null
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quirven-red.XXXXXX")
sshd_pid=
nc_pid=
limpia() {
  [ -n "$nc_pid" ] && kill "$nc_pid" 2> /dev/null || true
  if declare -F cierra_maestra > /dev/null; then cierra_maestra; fi
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2> /dev/null || true; wait "$sshd_pid" 2> /dev/null || true; fi
  if declare -F instalaciones_para > /dev/null; then instalaciones_para > /dev/null 2>&1; fi
  rm -rf "$dir"
}
trap limpia EXIT

fuente=$dir/fuente
bench_registros "$dir/bloque"
bench_fichero "$fuente" "$mb" "$dir/bloque"

# Waits until something listens on loopback port $1 (10 s).
escuchando() {
  local i
  for ((i = 0; i < 100; i++)); do
    ss -ltn "sport = :$1" | grep -q LISTEN && return 0
    sleep 0.1
  done
  return 1
}

# A virtual machine whose host takes back the pages the guest frees (free
# page reporting) makes the first write into each such page cost a host
# fault: on some hosts a 1 GB file then takes seconds to write instead of a
# fraction of one, and the timing measures the host. Touching and freeing
# $calor MB just before each timed start, every tool alike, lets the run
# write into pages the host still backs. Not timed.
calienta() {
  [ "$calor" -gt 0 ] || return 0
  python3 -c 'import sys; n = int(sys.argv[1]) << 20; b = bytearray(n); b[::4096] = b"\1" * len(range(0, n, 4096))' "$calor"
}

# nc: the receiver writes into a file; timed from the sender's start until
# the receiver has closed the file.
base_nc() {
  local p t0 t1
  p=$(puerto_libre)
  nc -l 127.0.0.1 "$p" > "$dir/copia" &
  nc_pid=$!
  escuchando "$p" || { echo "nc did not listen" >&2; return 1; }
  calienta
  t0=$(date +%s.%N)
  nc -N 127.0.0.1 "$p" < "$fuente"
  wait "$nc_pid"
  t1=$(date +%s.%N)
  nc_pid=
  cmp -s "$fuente" "$dir/copia" || { echo "nc copy differs" >&2; return 1; }
  rm -f "$dir/copia"
  awk "BEGIN { print $t1 - $t0 }"
}

base_openssl() {
  local s
  calienta
  s=$(segundos openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv 0f0e0d0c0b0a09080706050403020100 \
        -in "$fuente" -out "$dir/copia")
  rm -f "$dir/copia"
  echo "$s"
}

# A private sshd on a free loopback port: its own host key, one throwaway
# user key allowed, no PAM, no passwords. Prints nothing and fails when sshd
# cannot run here (it needs root for its privilege separation).
sshd_privado() {
  local s=$dir/ssh sshd=/usr/sbin/sshd
  [ -x "$sshd" ] || sshd=$(command -v sshd) || return 1
  [ "$(id -u)" -eq 0 ] || return 1
  mkdir -p "$s" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$s/host" -C host
  ssh-keygen -q -t ed25519 -N '' -f "$s/usuario" -C usuario
  cp "$s/usuario.pub" "$s/autorizadas"
  chmod 600 "$s/autorizadas"
  ssh_puerto=$(puerto_libre)
  cat > "$s/sshd_config" <<EOF
Port $ssh_puerto
ListenAddress 127.0.0.1
HostKey $s/host
AuthorizedKeysFile $s/autorizadas
PidFile $s/sshd.pid
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
EOF
  "$sshd" -D -e -f "$s/sshd_config" 2> "$s/sshd.log" &
  sshd_pid=$!
  escuchando "$ssh_puerto" || { cat "$s/sshd.log" >&2; return 1; }
}

ssh_opciones() {
  echo "-i $dir/ssh/usuario -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
}

base_scp() {
  local t0 t1
  calienta
  t0=$(date +%s.%N)
  scp -q $(ssh_opciones) -P "$ssh_puerto" "$fuente" "127.0.0.1:$dir/copia"
  t1=$(date +%s.%N)
  cmp -s "$fuente" "$dir/copia" || { echo "scp copy differs" >&2; return 1; }
  rm -f "$dir/copia"
  awk "BEGIN { print $t1 - $t0 }"
}

# What the disk asks for a synchronisation point of BLOQUE records of
# LONGITUD bytes: ms per dd oflag=dsync block of their bytes into a growing
# file, plus ms per 4 KB dsync block; about 64 MB and 200 blocks at most of
# each.
disco() {
  local bytes=$(($1 * $2)) n n4=200 a b
  n=$((67108864 / bytes))
  ((n > 200)) && n=200
  ((n < 5)) && n=5
  a=$(segundos dd if=/dev/zero of="$dir/dd" bs="$bytes" count="$n" oflag=dsync)
  rm -f "$dir/dd"
  b=$(segundos dd if=/dev/zero of="$dir/dd" bs=4096 count="$n4" oflag=dsync)
  rm -f "$dir/dd"
  awk -v a="$a" -v b="$b" -v n="$n" -v m="$n4" 'BEGIN { printf "%.3f %.3f\n", 1000 * a / n, 1000 * b / m }'
}

echo "File: $mb MB of settlement-like text records in $dir ($(df -T "$dir" | awk 'NR == 2 { print $2 }'))"
con_scp=1
if ! sshd_privado; then
  con_scp=0
  echo "scp: no private sshd could run here (needs root and openssh-server); no scp figure"
fi

# QUIRVEN: two installations (engine, channel, server each) joined over
# loopback; per block size i a plain session 00010<i> and a "40" one 00020<i>
# with presentations PLANO<i> and CIFRADO<i> carrying the same file (hard
# links: no copy in the timing), no remote confirmation. The small files
# travel in PEQUE over session 000009, made with the kit's defaults.
reenviados=
instala() {
  PAREJA_BIN=$(cd "$build" && pwd)/bin
  local p i ses
  for p in motorp qvntcpth qvnrele quirveng cargador52 descargador52 zopcmd qvnq qvnpareja; do
    [ -x "$PAREJA_BIN/$p" ] || { echo "Missing $PAREJA_BIN/$p: run bash scripts/build-release.sh" >&2; exit 1; }
  done
  PAREJA_RAIZ=$dir/pareja
  PAREJA_VERBOSO=0
  INST_DBGL=0
  mkdir -p "$PAREJA_RAIZ"
  source tools/qvnenlace/instalaciones.sh
  instalaciones_instala > /dev/null
  for i in "${!bloques[@]}"; do
    ses="-l ${longitudes[i]} -b ${bloques[i]}"
    instalaciones_sesion 00010$i "$ses" "$ses"
    instalaciones_sesion 00020$i "$ses -c 40 -a AES -n RSA -p CLAVEA -s CLAVEB" "$ses -c 40 -a AES -n RSA -p CLAVEB -s CLAVEA"
    pareja_solo_presentacion PLANO$i 00010$i "$dir/plano$i.dat" "-f B" "-v 52" "-v 52"
    pareja_solo_presentacion CIFRADO$i 00020$i "$dir/cifrado$i.dat" "-f B" "-v 52" "-v 52"
  done
  # The restart run's session, at the first block size, calls B through the relay.
  ses="-l ${longitudes[0]} -b ${bloques[0]}"
  INST_RELE=1 instalaciones_sesion 000003 "$ses" "$ses"
  pareja_solo_presentacion CORTE 000003 "$dir/corte.dat" "-f B" "-v 52" "-v 52"
  instalaciones_sesion 000009 "" ""
  pareja_solo_presentacion PEQUE 000009 "$dir/peque.dat" "-f B" "-v 52" "-v 52"
  instalaciones_arranca || exit 1
}

# Records in A's emission buffer of application $1 (after its LoadE): the
# file's size past the control record over the record length.
registros_emision() {
  local f longitud=$2
  f=$(find "$PAREJA_RAIZ/A" -type f -name "${1}E" -path "*/tmp/*" | head -n 1)
  [ -n "$f" ] || { echo 0; return; }
  awk -v t="$(stat -c %s "$f")" -v l="$longitud" 'BEGIN { printf "%d\n", (t - 132 + l - 1) / l }'
}

# One timed transfer of presentation $1 (PLANO<i> or CIFRADO<i>) at block
# size i ($2): prints the seconds and the synchronisation points.
transfiere() {
  local id=$1 i=$2 nombre aplic t0 t1 registros
  nombre=$([[ $id = PLANO* ]] && echo plano$i.dat || echo cifrado$i.dat)
  aplic=$([[ $id = PLANO* ]] && echo 00010$i || echo 00020$i)
  ln -f "$fuente" "$dir/$nombre"
  _pareja_zop A LoadE $id > /dev/null || { echo "$id: LoadE failed" >&2; exit 1; }
  registros=$(registros_emision "$aplic" "${longitudes[i]}")
  calienta
  t0=$(date +%s.%N)
  _pareja_zop A Send $id > /dev/null || { echo "$id: Send failed" >&2; exit 1; }
  t1=$(date +%s.%N)
  # B's unload ends by itself after the transfer: its file, whole.
  _pareja_espera "cmp -s '$fuente' '$PAREJA_RAIZ/B/recibidos/$nombre'" 600 "B's file of $id" > /dev/null || exit 1
  rm -f "$dir/$nombre" "$PAREJA_RAIZ/B/recibidos/$nombre"
  awk -v a="$t0" -v b="$t1" -v r="$registros" -v k="${bloques[i]}" 'BEGIN { printf "%s %d\n", b - a, (r + k - 1) / k }'
}
reinicio() {
  # The restart run: the relay cuts its first connection half way; the
  # first "Send" ends interrupted, a second one resumes the transfer.
  head -c $((mb_reinicio * 1048576)) "$fuente" > "$dir/corte.dat"
  instalaciones_rele -n 1 -c $((mb_reinicio * 1048576 / 2))f
  _pareja_zop A LoadE CORTE || { echo "CORTE: LoadE failed" >&2; exit 1; }
  if _pareja_zop A Send CORTE; then echo "CORTE: the cut did not interrupt the transfer" >&2; exit 1; fi
  local i
  for ((i = 0; i < 10; i++)); do
    _pareja_zop A Send CORTE && break
    sleep 2
  done
  _pareja_espera "cmp -s '$dir/corte.dat' '$PAREJA_RAIZ/B/recibidos/corte.dat'" 600 "B's file of CORTE" || exit 1
  reenviados=$(python3 tools/e2e/diario_reenvios.py "$PAREJA_RAIZ/rele.diario" |
               sed 's/restarts=\([0-9]*\) resent=[0-9]* max=\([0-9]*\) records=\([0-9]*\)/\2 (restarts \1, record units carried \3)/')
}

# Every timed run starts on a settled disk: the previous one's writes (and
# B's unload) are not timed with it.
asienta() {
  sync
  sleep 2
}

# The small-file road. B's server logs the end of each reception of PEQUE.
# The watcher follows B's log from line $2 on (tail -F: woken by inotify
# when a line is written, and sure to see lines written before it started)
# and, at the line that ends the $1-th of them, writes the time into $3. It
# is started before the timing: a slow start (or a polling one) would add
# its own delay to the figure.
peque_marca="[FIN PRESENTACION][PEQUE][RECEPCION]: RESULTADO [0]"
vigila_log() {
  local n=$1 desde=$2 salida=$3 fd seguidor rc=0
  exec {fd}< <(exec timeout 600 tail -n +"$desde" -F "$PAREJA_RAIZ/B/log/log_g.txt" 2> /dev/null)
  seguidor=$!
  # grep -m stops reading at the n-th line (-q or an output into /dev/null
  # would stop it at the first).
  [ "$(grep -m "$n" -cF "$peque_marca" <&"$fd")" = "$n" ] || rc=1
  echo "$EPOCHREALTIME" > "$salida"
  exec {fd}<&-
  kill "$seguidor" 2> /dev/null || true
  return $rc
}
# $1 presentations of the 1 KB file from LoadE on A until B has ended the
# last reception: prints the seconds, then those of the first LoadE and of
# the first Send (their requests on A, each until it ended). zopcmd runs
# straight from this shell, as scp does below: a command substitution per
# request would time the shell's forks with it. B refuses a new reception
# of the presentation while it still unloads the one before (A's run then
# ends "INTERRUMPIDA"); the operator sends it again, as here, and each such
# Send is counted in peque.reenvios.
pequenos_quirven() {
  local n=$1 k vigia t0 t1 desde t_carga= t_envio= veces
  # The log's lines so far: the watcher counts the receptions after them
  # (none is in progress: the previous timing waited for its last).
  desde=$(($(wc -l < "$PAREJA_RAIZ/B/log/log_g.txt") + 1))
  vigila_log "$n" "$desde" "$dir/peque.fin" &
  vigia=$!
  sleep 0.2
  t0=$EPOCHREALTIME
  for ((k = 0; k < n; k++)); do
    en A zopcmd -o LoadE -p PEQUE -w > /dev/null 2>&1 || { echo "PEQUE: LoadE failed" >&2; kill $vigia; exit 1; }
    [ -n "$t_carga" ] || t_carga=$EPOCHREALTIME
    veces=0
    until en A zopcmd -o Send -p PEQUE -w -v > "$dir/peque.envio" 2>&1; do
      if ! grep -q "^Estado = INTERRUMPIDA" "$dir/peque.envio" || [ $((++veces)) -gt 20 ]; then
        echo "PEQUE: Send failed" >&2; kill $vigia; exit 1
      fi
      echo >> "$dir/peque.reenvios"
    done
    [ -n "$t_envio" ] || t_envio=$EPOCHREALTIME
  done
  wait $vigia || { echo "PEQUE: B did not end $n reception(s)" >&2; exit 1; }
  t1=$(cat "$dir/peque.fin")
  cmp -s "$dir/peque.dat" "$PAREJA_RAIZ/B/recibidos/peque.dat" || { echo "PEQUE: B's file differs" >&2; exit 1; }
  awk "BEGIN { print $t1 - $t0, $t_carga - $t0, $t_envio - $t_carga }"
}
# The same through scp over an ssh master connection already open.
pequenos_scp() {
  local n=$1 k t0 t1 opciones
  opciones=$(ssh_opciones)
  t0=$(date +%s.%N)
  for ((k = 0; k < n; k++)); do
    scp -q $opciones -o ControlPath="$dir/ssh/maestra" -P "$ssh_puerto" "$dir/peque.dat" "127.0.0.1:$dir/copia_peque"
  done
  t1=$(date +%s.%N)
  cmp -s "$dir/peque.dat" "$dir/copia_peque" || { echo "scp of the small file differs" >&2; return 1; }
  rm -f "$dir/copia_peque"
  awk "BEGIN { print $t1 - $t0 }"
}
maestra=0
abre_maestra() {
  ssh $(ssh_opciones) -M -S "$dir/ssh/maestra" -p "$ssh_puerto" -fN 127.0.0.1 && maestra=1
}
cierra_maestra() {
  [ $maestra = 1 ] || return 0
  ssh $(ssh_opciones) -S "$dir/ssh/maestra" -p "$ssh_puerto" -O exit 127.0.0.1 2> /dev/null || true
  maestra=0
}

[ $solo_bases = 1 ] || instala
# Figures per round: T[<what>,<size index>] holds each round's, blank-separated.
declare -A T=()
declare -a t_nc=() t_ssl=() t_scp=()
for ((ronda = 1; ronda <= rondas; ronda++)); do
  asienta; s_nc=$(base_nc); t_nc+=("$s_nc")
  asienta; s_ssl=$(base_openssl); t_ssl+=("$s_ssl")
  s_scp=-
  if [ $con_scp = 1 ]; then asienta; s_scp=$(base_scp); t_scp+=("$s_scp"); fi
  linea="nc $s_nc, openssl $s_ssl, scp $s_scp"
  if [ $solo_bases = 0 ]; then
    for i in "${!bloques[@]}"; do
      asienta; read -r d_bloque d_4k < <(disco "${bloques[i]}" "${longitudes[i]}")
      T[disco,$i]+=" $(awk -v a="$d_bloque" -v b="$d_4k" 'BEGIN { print a + b }')"
      T[dd_bloque,$i]+=" $d_bloque"; T[dd_4k,$i]+=" $d_4k"
      asienta; read -r s_plano puntos < <(transfiere PLANO$i $i)
      T[plano,$i]+=" $s_plano"; T[punto,$i]+=" $(awk -v s="$s_plano" -v p="$puntos" 'BEGIN { print 1000 * s / p }')"
      T[puntos,$i]=$puntos
      asienta; read -r s_cifrado puntos < <(transfiere CIFRADO$i $i)
      T[cifrado,$i]+=" $s_cifrado"
      linea+=", ${bloques[i]}/${longitudes[i]}: plain $s_plano, \"40\" $s_cifrado (dd $d_bloque + $d_4k ms)"
    done
  fi
  echo "Round $ronda of $rondas (s): $linea"
done
[ $solo_bases = 1 ] || [ "$mb_reinicio" -le 0 ] || reinicio
if [ $solo_bases = 0 ] && [ "$pequenos" -gt 0 ]; then
  head -c 1024 "$fuente" > "$dir/peque.dat"
  [ $con_scp = 1 ] && abre_maestra
  # Untimed: the first one opens the association the timed ones use.
  pequenos_quirven 1 > /dev/null
  : > "$dir/peque.reenvios"
  for ((ronda = 1; ronda <= rondas; ronda++)); do
    asienta; s=$(pequenos_quirven 1); read -r s s_carga s_envio <<< "$s"
    T[peque1,0]+=" $s"; T[peque_carga,0]+=" $s_carga"; T[peque_envio,0]+=" $s_envio"
    T[peque_fin,0]+=" $(awk -v a="$s" -v b="$s_carga" -v c="$s_envio" 'BEGIN { print a - b - c }')"
    asienta; s=$(pequenos_quirven "$pequenos"); read -r s _ _ <<< "$s"; T[pequeN,0]+=" $s"
    if [ $maestra = 1 ]; then
      asienta; s=$(pequenos_scp 1); T[scp1,0]+=" $s"
      asienta; s=$(pequenos_scp "$pequenos"); T[scpN,0]+=" $s"
    fi
    echo "Small files, round $ronda of $rondas (s): QUIRVEN 1: ${T[peque1,0]##* }, $pequenos: ${T[pequeN,0]##* };" \
         "scp 1: ${T[scp1,0]:+${T[scp1,0]##* }}, $pequenos: ${T[scpN,0]:+${T[scpN,0]##* }}"
  done
  cierra_maestra
fi

# The median of the figures given (empty for none).
mediana() {
  [ $# -gt 0 ] || return 0
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
# " (fastest-slowest)" of the figures given, with more than one.
extremos() {
  [ $# -gt 1 ] || return 0
  printf '%s\n' "$@" | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf " (%.2f-%.2f)", a, b }'
}
m_nc=$(mediana "${t_nc[@]}")
m_ssl=$(mediana "${t_ssl[@]}")
m_scp=$(mediana "${t_scp[@]}")

# | what | seconds | MB/s | goal |: the median, then the runs' range.
fila() {
  local que=$1 s=$2 meta=$3
  shift 3
  if [ -z "$s" ]; then
    printf '| %s | - | - | %s |\n' "$que" "$meta"
  else
    printf '| %s | %.2f%s | %s | %s |\n' "$que" "$s" "$(extremos "$@")" "$(mbs "$mb" "$s")" "$meta"
  fi
}
# Whether `a` MB/s reaches `f` times `b` MB/s (both given as seconds).
alcanza() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { exit !(a != "" && b != "" && b / a >= f) }'; }
# Goal text of SECONDS against a baseline's seconds BASE times FACTOR ("" none),
# at least MBS MB/s ("" none), and faster than scp's seconds SCP ("" none).
meta() {  # SECONDS BASE FACTOR MBS SCP
  local m="" p
  if [ -z "$1" ]; then echo "not measured"; return; fi
  if [ -n "$3" ]; then
    p="$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f%%", 100 * b / a }') of the baseline, goal $(awk -v f="$3" 'BEGIN { printf "%.0f%%", 100 * f }')"
    alcanza "$1" "$2" "$3" && m+="met ($p)" || m+="MISSED ($p)"
  fi
  if [ -n "$4" ]; then
    m+="${m:+, }"
    awk -v s="$1" -v mb="$mb" -v g="$4" 'BEGIN { exit !(mb / s >= g) }' && m+="met" || m+="MISSED"
    m+=" (goal $4 MB/s)"
  fi
  if [ -n "$5" ]; then
    alcanza "$1" "$5" 1.0 && m+=", faster than scp" || m+=", NOT faster than scp"
  fi
  echo "${m:--}"
}

if [ $solo_bases = 1 ]; then
  echo
  echo "| $mb MB over loopback, $rondas round(s) | seconds: median (fastest-slowest) | MB/s |"
  echo "|---|---|---|"
  fila "nc (raw TCP into a file)" "$m_nc" "" "${t_nc[@]}" | sed 's/ |  |$/ |/'
  fila "openssl enc -aes-128-cbc" "$m_ssl" "" "${t_ssl[@]}" | sed 's/ |  |$/ |/'
  fila "scp (private sshd, default cipher)" "$m_scp" "" "${t_scp[@]}" | sed 's/ |  |$/ |/'
fi
for i in "${!bloques[@]}"; do
  [ $solo_bases = 0 ] || break
  k=${bloques[i]} l=${longitudes[i]}
  # The goals of the sizes operators use; other sizes show the ratios only.
  f_plano=0.5 f_cifrado=0.7 g_plano="" g_cifrado="" scp_plano=$m_scp scp_cifrado=$m_scp
  case $k/$l in
    50/4050) f_plano="" f_cifrado="" g_plano=150 g_cifrado=120 scp_cifrado="" ;;
    10/4096) f_plano="" f_cifrado="" g_plano=50 scp_plano="" scp_cifrado="" ;;
  esac
  m_plano=$(mediana ${T[plano,$i]})
  m_cifrado=$(mediana ${T[cifrado,$i]})
  m_punto=$(mediana ${T[punto,$i]})
  m_disco=$(mediana ${T[disco,$i]})
  echo
  echo "| $mb MB over loopback, BLOQUE EMISION $k, LONGITUD TAMPON $l, $rondas round(s) | seconds: median (fastest-slowest) | MB/s | goal (on the medians) |"
  echo "|---|---|---|---|"
  fila "nc (raw TCP into a file)" "$m_nc" "" "${t_nc[@]}"
  fila "openssl enc -aes-128-cbc" "$m_ssl" "" "${t_ssl[@]}"
  fila "scp (private sshd, default cipher)" "$m_scp" "" "${t_scp[@]}"
  fila "QUIRVEN plain, Send to last record confirmed" "$m_plano" \
    "$(meta "$m_plano" "$m_nc" "$f_plano" "$g_plano" "$scp_plano")" ${T[plano,$i]}
  fila "QUIRVEN \"40\" AES RSA, Send to last record confirmed" "$m_cifrado" \
    "$(meta "$m_cifrado" "$m_ssl" "$f_cifrado" "$g_cifrado" "$scp_cifrado")" ${T[cifrado,$i]}
  echo
  awk -v p="$m_punto" -v d="$m_disco" -v n="${T[puntos,$i]}" -v a="$(mediana ${T[dd_bloque,$i]})" \
      -v b="$(mediana ${T[dd_4k,$i]})" -v bytes=$((k * l)) 'BEGIN {
    printf "Synchronisation point (plain, %d points): %.2f ms; the disk: %.2f ms (dd oflag=dsync of %d bytes %.2f ms + of 4 KB %.2f ms); %.1f times the disk (goal: at most 2): %s.\n",
      n, p, d, bytes, a, b, p / d, (p <= 2 * d ? "met" : "MISSED") }'
done
if [ "$mb_reinicio" -gt 0 ] && [ -n "$reenviados" ]; then
  echo
  echo "Restart: $mb_reinicio MB cut half way by the relay, then \"Send\" again: $reenviados record(s) sent again" \
       "(goal: at most BLOQUE EMISION = ${bloques[0]})."
fi
if [ -n "${T[peque1,0]:-}" ]; then
  m1=$(mediana ${T[peque1,0]}) mn=$(mediana ${T[pequeN,0]})
  s1=$(mediana ${T[scp1,0]:-}) sn=$(mediana ${T[scpN,0]:-})
  echo
  echo "| 1 KB file, $rondas round(s) | one: ms, median (fastest-slowest) | $pequenos in a row: files/s | goal |"
  echo "|---|---|---|---|"
  por_segundo() { awk -v n="$pequenos" -v s="$1" 'BEGIN { printf "%.1f", n / s }'; }
  extremos_ms() { [ $# -gt 1 ] && printf '%s\n' "$@" | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf " (%.0f-%.0f)", 1000 * a, 1000 * b }'; }
  if [ -n "$s1" ]; then
    printf '| scp through an open ssh master (ControlMaster) | %.0f%s | %s | |\n' "$(awk -v s="$s1" 'BEGIN { print 1000 * s }')" \
      "$(extremos_ms ${T[scp1,0]})" "$(por_segundo "$sn")"
  fi
  g="$(awk -v s="$mn" -v n="$pequenos" 'BEGIN { exit !(n / s >= 20) }' && echo met || echo MISSED) (20 files/s)"
  [ -n "$s1" ] && g+=", $(alcanza "$m1" "$s1" 1.0 && echo faster || echo NOT faster) than scp"
  printf '| QUIRVEN, LoadE on A to the end of reception on B (BLOQUE EMISION 050, LONGITUD TAMPON 4050) | %.0f%s | %s | %s |\n' \
    "$(awk -v s="$m1" 'BEGIN { print 1000 * s }')" "$(extremos_ms ${T[peque1,0]})" "$(por_segundo "$mn")" "$g"
  echo
  awk -v c="$(mediana ${T[peque_carga,0]})" -v e="$(mediana ${T[peque_envio,0]})" -v f="$(mediana ${T[peque_fin,0]})" 'BEGIN {
    printf "One 1 KB presentation, medians: LoadE on A %.0f ms, then Send %.0f ms, then B'"'"'s end of reception %.0f ms after the Send ended.\n",
      1000 * c, 1000 * e, 1000 * f }'
  reenvios=$(wc -l < "$dir/peque.reenvios")
  [ "$reenvios" = 0 ] || echo "Sent again after B refused a reception while it still unloaded the one before: $reenvios time(s)."
fi
echo
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r), $(date +%Y-%m-%d)."
