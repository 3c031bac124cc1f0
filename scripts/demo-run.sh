#!/usr/bin/env bash
# The main job against a built tree (argument: the build directory, default
# build/release): two installations A and B in a temporary directory, with
# their profiles and RSA keys, each with its own environment and its own
# loopback address (A 127.0.0.2, B 127.0.0.3), set up as doc/operacion.md
# says; per side the protocol engine, the TCP channel and the management
# server, the channels joined over loopback TCP, the caller's address checked
# by both sessions; a text
# file sent from A to B with EBCDIC translation (CSB 4.1) over a session
# with CRC and compression 'V', and a compressed binary file (CSB 5.2,
# confirmed by B once unloaded) over a session ciphered with "40" (AES,
# RSA); each received file compared with the one sent. Application codes
# have six digits, as every profile the kit writes follows the menus' rules.
# Everything it writes lies under TMPDIR (default /tmp): the installations in
# a new directory there, the locks that reserve the ports it draws in
# $TMPDIR/qvn-puertos. The channels listen on free ports drawn between 20000
# and 32000; set INST_PUERTO_A and INST_PUERTO_B in the environment to choose
# them (and INST_RELE_A, INST_RELE_B for the relay's).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
PAREJA_BIN=$build/bin
for p in motorp qvntcpth quirveng cargador41 cargador52 descargador41 descargador52 zopcmd qvnq qvnpareja; do
  if [ ! -x "$PAREJA_BIN/$p" ]; then
    echo "The program $p is missing in $PAREJA_BIN: build the tree first (bash scripts/demo.sh)." >&2
    exit 1
  fi
done
PAREJA_RAIZ=$(mktemp -d "${TMPDIR:-/tmp}/quirven-demo.XXXXXX")
INST_IP_A=127.0.0.2
INST_IP_B=127.0.0.3
source tools/qvnenlace/instalaciones.sh
trap instalaciones_para EXIT

paso() { printf '\n== %s\n' "$*"; }

paso "Two installations in $PAREJA_RAIZ"
instalaciones_instala
for l in A B; do
  eval "ip=\$INST_IP_$l puerto=\$INST_PUERTO_$l"
  echo "   $l: entity $(_pareja_codigo $l) in $PAREJA_RAIZ/$l, its channel listening on $ip:$puerto"
  echo "      environment of its processes: QVN_HOME=$PAREJA_RAIZ/$l QVN_DATA=$PAREJA_RAIZ/$l"
  echo "      QVN_COLAS_DIR=$PAREJA_RAIZ/$l/tmp/colas PATH=$PAREJA_BIN:\$PATH"
done
echo "   RSA keys: CLAVEA (A's own, B holds its public half), CLAVEB (the other way),"
echo "   exchanged as files: $PAREJA_RAIZ/CLAVEA.pub, $PAREJA_RAIZ/CLAVEB.pub"
echo "   Calls between them leave from $(inst_origen "$INST_IP_B") (the address the kernel picks),"
echo "   so each session admits that address beside the partner's own:"
echo "      A's DIRECCION IP REMOTA: $(_inst_remotas A); B's: $(_inst_remotas B)"

paso "Profiles (through the profile store of each installation)"
entrada=$PAREJA_RAIZ/entrada
mkdir -p "$entrada"
# A text file of 20,000 lines and a binary file of 8 MB, half repeated
# bytes and half random ones.
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "%06d;ES%020d;%s;%9.2f EUR\n", i, i * 7919, (i % 3 ? "TRANSFERENCIA" : "ADEUDO"), i * 13.37 }' \
  > "$entrada/pagos.txt"
{ head -c 4194304 /dev/zero | tr '\0' 'Q'; head -c 4194304 /dev/urandom; } > "$entrada/liquidacion.bin"
instalaciones_sesion 000001 "-k -z V -i" "-k -z V -i"
pareja_solo_presentacion TEXTOS 000001 "$entrada/pagos.txt" "-f V -l 512 -a A -t" "-v 41" "-v 41 -r A -u U"
echo "   TEXTOS (application 000001): CSB 4.1, text lines translated ASCII -> EBCDIC on A and"
echo "           back on B; session S000001 with CRC and compression 'V', the caller's address checked"
instalaciones_sesion 000002 "-i -c 40 -a AES -p CLAVEA -s CLAVEB" "-i -c 40 -a AES -p CLAVEB -s CLAVEA"
pareja_solo_presentacion BINARIOS 000002 "$entrada/liquidacion.bin" "-f B -z" "-v 52 -k" "-v 52 -k"
echo "   BINARIOS (application 000002): CSB 5.2, compressed, with remote confirmation (B confirms"
echo "             the file once unloaded); session S000002 ciphered with \"40\" (AES, RSA keys"
echo "             CLAVEA and CLAVEB)"

paso "Starting per side the engine (motorp), the TCP channel (qvntcpth) and the management server (quirveng)"
instalaciones_arranca
for l in A B; do
  echo "   $l: engine log $PAREJA_RAIZ/motor$l.log, channel log $PAREJA_RAIZ/canal$l.log,"
  echo "      server log $PAREJA_RAIZ/quirveng$l.log, end reports $PAREJA_RAIZ/$l/log/motorp.log,"
  echo "      operator log $PAREJA_RAIZ/$l/log/quirvenp.log (logview -P)"
done

fallos=0
for id in TEXTOS BINARIOS; do
  fichero=$([ $id = TEXTOS ] && echo pagos.txt || echo liquidacion.bin)
  paso "Presentation $id: A loads (LoadE) and sends (Send); B receives, unloads and confirms"
  inicio=$(date +%s.%N)
  # A's Send ends once B holds every record; without a remote confirmation
  # B's unload may still be writing the file then: its end is waited for.
  if instalaciones_envia $id && instalaciones_espera_recepcion $id; then
    fin=$(date +%s.%N)
    if cmp -s "$entrada/$fichero" "$PAREJA_RAIZ/B/recibidos/$fichero"; then
      printf '   OK: %s received whole and identical (%d bytes, %.1f s)\n' "$fichero" \
        "$(stat -c %s "$entrada/$fichero")" "$(awk "BEGIN { print $fin - $inicio }")"
    else
      echo "   FAILED: $PAREJA_RAIZ/B/recibidos/$fichero differs from $entrada/$fichero"
      fallos=$((fallos + 1))
    fi
  else
    echo "   FAILED: load $INST_RC_CARGA, send $INST_RC_ENVIO, or B's reception did not end with 0"
    fallos=$((fallos + 1))
  fi
done

for l in A B; do
  paso "What the engine of $l reported"
  sed 's/^/   /' "$PAREJA_RAIZ/$l/log/motorp.log"
done

paso "Stopping per side the server (qvnq remove 79), the channel (SIGTERM) and the engine"
instalaciones_para
trap - EXIT
paso "Files"
echo "   sent:     $entrada/"
echo "   received: $PAREJA_RAIZ/B/recibidos/"
echo "   logs:     $PAREJA_RAIZ/{motor,canal,quirveng}{A,B}.log, $PAREJA_RAIZ/A/log/, $PAREJA_RAIZ/B/log/"
if [ $fallos -ne 0 ]; then
  echo "Main job FAILED ($fallos presentation(s))."
  exit 1
fi
echo "Main job done: both files went from A to B and arrived identical."
