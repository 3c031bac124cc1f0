#!/usr/bin/env bash
# A transfer between two installations over loopback TCP beside the usual
# ways of moving the same file on the same host, in the same run:
#   nc       a raw TCP copy into a file (netcat-openbsd);
#   openssl  openssl enc -aes-128-cbc of the file into another (raw key);
#   scp      through a private sshd started here on a free loopback port with
#            throwaway host and user keys (its own config; stopped at the end).
# QUIRVEN is timed from "Send" on A until B has confirmed every record (no
# remote confirmation), plain (no compression, no ciphering) and "40"
# (VERSION CRIPTOGRAFIA "40", CONFIDENCIALIDAD AES, AUTENTICACION RSA).
# Goals printed beside the figures: plain >= 50% of nc, "40" >= 70% of
# openssl enc, both faster than scp.
#
# Each of the five is timed in every round, one after the other (nc,
# openssl, scp, plain, "40"), so that a slow spell of the machine falls on
# all of them; the table gives each one's median over the rounds with its
# fastest and slowest, and judges the goals on the medians.
#
# The restart run sends a file through the relay qvnrele, which cuts the
# connection half way; a new "Send" resumes it, and the relay's journal
# gives the records sent again after it (the goal: at most one block).
#
#   bash bench/red.sh [-b <build dir>] [-m <MB>] [-n <rounds>] [-r <restart MB>]
#                     [-l <LONGITUD TAMPON>] [-k <BLOQUE EMISION>] [-w <MB>] [-s]
#
# -m: size of the timed file (1024); -n: rounds (3); -r: size of the restart run's file (64;
# 0 skips it); -l and -k: the sessions' LONGITUD TAMPON (9999, the largest the rules accept) and BLOQUE
# EMISION (999, the most a session profile holds: a synchronisation point,
# with its two syncs on B, about every 10 MB); -w: memory touched and freed
# just before each timed start, every tool alike (twice the file size; 0
# skips it; see calienta below); -s: baselines only. The build directory defaults to
# build/release (bash scripts/build-release.sh makes it). Needs about three
# times the file size free under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
mb=1024
mb_reinicio=64
rondas=3
longitud=9999
bloque=999
solo_bases=0
calor=
while getopts "b:m:n:r:l:k:w:s" o; do
  case $o in
    b) build=$OPTARG ;;
    m) mb=$OPTARG ;;
    n) rondas=$OPTARG ;;
    r) mb_reinicio=$OPTARG ;;
    l) longitud=$OPTARG ;;
    k) bloque=$OPTARG ;;
    w) calor=$OPTARG ;;
    s) solo_bases=1 ;;
    *) sed -n '2,33p' "$0"; exit 1 ;;
  esac
done
[[ $rondas =~ ^[1-9][0-9]*$ ]] || { echo "-n: a number of rounds from 1" >&2; exit 1; }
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

base_scp() {
  local t0 t1
  calienta
  t0=$(date +%s.%N)
  scp -q -i "$dir/ssh/usuario" -P "$ssh_puerto" -o BatchMode=yes -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "$fuente" "127.0.0.1:$dir/copia"
  t1=$(date +%s.%N)
  cmp -s "$fuente" "$dir/copia" || { echo "scp copy differs" >&2; return 1; }
  rm -f "$dir/copia"
  awk "BEGIN { print $t1 - $t0 }"
}

echo "File: $mb MB of settlement-like text records in $dir ($(df -T "$dir" | awk 'NR == 2 { print $2 }'))"
con_scp=1
if ! sshd_privado; then
  con_scp=0
  echo "scp: no private sshd could run here (needs root and openssh-server); no scp figure"
fi

# QUIRVEN: two installations (engine, channel, server each) joined over
# loopback, one session and presentation per mode carrying the same file
# (hard links: no copy in the timing), no remote confirmation.
reenviados=
instala() {
  PAREJA_BIN=$(cd "$build" && pwd)/bin
  local p
  for p in motorp qvntcpth qvnrele quirveng cargador52 descargador52 zopcmd qvnq qvnpareja; do
    [ -x "$PAREJA_BIN/$p" ] || { echo "Missing $PAREJA_BIN/$p: run bash scripts/build-release.sh" >&2; exit 1; }
  done
  PAREJA_RAIZ=$dir/pareja
  PAREJA_VERBOSO=0
  INST_DBGL=0
  mkdir -p "$PAREJA_RAIZ"
  source tools/qvnenlace/instalaciones.sh
  instalaciones_instala > /dev/null
  local ses="-l $longitud -b $bloque"
  instalaciones_sesion 000001 "$ses" "$ses"
  instalaciones_sesion 000002 "$ses -c 40 -a AES -n RSA -p CLAVEA -s CLAVEB" "$ses -c 40 -a AES -n RSA -p CLAVEB -s CLAVEA"
  # The restart run's session calls B through the relay.
  INST_RELE=1 instalaciones_sesion 000003 "$ses" "$ses"
  pareja_solo_presentacion PLANO 000001 "$dir/plano.dat" "-f B" "-v 52" "-v 52"
  pareja_solo_presentacion CIFRADO 000002 "$dir/cifrado.dat" "-f B" "-v 52" "-v 52"
  pareja_solo_presentacion CORTE 000003 "$dir/corte.dat" "-f B" "-v 52" "-v 52"
  instalaciones_arranca || exit 1
}

# One timed transfer of presentation $1 (PLANO or CIFRADO): prints seconds.
transfiere() {
  local id=$1 nombre t0 t1
  nombre=$([ $id = PLANO ] && echo plano.dat || echo cifrado.dat)
  ln -f "$fuente" "$dir/$nombre"
  _pareja_zop A LoadE $id > /dev/null || { echo "$id: LoadE failed" >&2; exit 1; }
  calienta
  t0=$(date +%s.%N)
  _pareja_zop A Send $id > /dev/null || { echo "$id: Send failed" >&2; exit 1; }
  t1=$(date +%s.%N)
  # B's unload ends by itself after the transfer: its file, whole.
  _pareja_espera "cmp -s '$fuente' '$PAREJA_RAIZ/B/recibidos/$nombre'" 600 "B's file of $id" > /dev/null || exit 1
  rm -f "$dir/$nombre" "$PAREJA_RAIZ/B/recibidos/$nombre"
  awk "BEGIN { print $t1 - $t0 }"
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

[ $solo_bases = 1 ] || instala
declare -a t_nc=() t_ssl=() t_scp=() t_plano=() t_cifrado=()
for ((ronda = 1; ronda <= rondas; ronda++)); do
  asienta; s_nc=$(base_nc); t_nc+=("$s_nc")
  asienta; s_ssl=$(base_openssl); t_ssl+=("$s_ssl")
  s_scp=-; s_plano=-; s_cifrado=-
  if [ $con_scp = 1 ]; then asienta; s_scp=$(base_scp); t_scp+=("$s_scp"); fi
  if [ $solo_bases = 0 ]; then
    asienta; s_plano=$(transfiere PLANO); t_plano+=("$s_plano")
    asienta; s_cifrado=$(transfiere CIFRADO); t_cifrado+=("$s_cifrado")
  fi
  echo "Round $ronda of $rondas (s): nc $s_nc, openssl $s_ssl, scp $s_scp, plain $s_plano, \"40\" $s_cifrado"
done
[ $solo_bases = 1 ] || [ "$mb_reinicio" -le 0 ] || reinicio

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
m_plano=$(mediana "${t_plano[@]}")
m_cifrado=$(mediana "${t_cifrado[@]}")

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
meta() {  # SECONDS BASE FACTOR SCP
  local m=""
  if [ -z "$1" ]; then echo "not measured"; return; fi
  alcanza "$1" "$2" "$3" && m="met" || m="MISSED"
  m+=" ($(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f%%", 100 * b / a }') of the baseline, goal $(awk -v f="$3" 'BEGIN { printf "%.0f%%", 100 * f }'))"
  if [ -n "$4" ]; then
    alcanza "$1" "$4" 1.0 && m+=", faster than scp" || m+=", NOT faster than scp"
  fi
  echo "$m"
}

echo
echo "| $mb MB over loopback, $rondas round(s) | seconds: median (fastest-slowest) | MB/s | goal (on the medians) |"
echo "|---|---|---|---|"
fila "nc (raw TCP into a file)" "$m_nc" "" "${t_nc[@]}"
fila "openssl enc -aes-128-cbc" "$m_ssl" "" "${t_ssl[@]}"
fila "scp (private sshd, default cipher)" "$m_scp" "" "${t_scp[@]}"
fila "QUIRVEN plain, Send to last record confirmed" "$m_plano" "$(meta "$m_plano" "$m_nc" 0.5 "$m_scp")" "${t_plano[@]}"
fila "QUIRVEN \"40\" AES RSA, Send to last record confirmed" "$m_cifrado" "$(meta "$m_cifrado" "$m_ssl" 0.7 "$m_scp")" "${t_cifrado[@]}"
if [ "$mb_reinicio" -gt 0 ] && [ -n "$reenviados" ]; then
  echo
  echo "Restart: $mb_reinicio MB cut half way by the relay, then \"Send\" again: $reenviados record(s) sent again" \
       "(goal: at most BLOQUE EMISION = $bloque)."
fi
echo
echo "LONGITUD TAMPON $longitud, BLOQUE EMISION $bloque; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
     "$(uname -r), $(date +%Y-%m-%d)."
