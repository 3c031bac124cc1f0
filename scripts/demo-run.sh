#!/usr/bin/env bash
# The main job against a built tree (argument: the build directory, default
# build/release): two installations A and B in a temporary directory, with
# their profiles and RSA keys; both management servers and the engine
# stand-in; a text file sent from A to B with EBCDIC translation (CSB 4.1)
# and a binary file with compression and "40" ciphering (CSB 5.2); each
# received file compared with the one sent.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
PAREJA_BIN=$build/bin
for p in quirveng cargador41 cargador52 descargador41 descargador52 zopcmd qvnq qvnenlace qvnpareja; do
  if [ ! -x "$PAREJA_BIN/$p" ]; then
    echo "The program $p is missing in $PAREJA_BIN: build the tree first (bash scripts/demo.sh)." >&2
    exit 1
  fi
done
PAREJA_RAIZ=$(mktemp -d "${TMPDIR:-/tmp}/quirven-demo.XXXXXX")
source tools/qvnenlace/pareja.sh
trap pareja_para EXIT

paso() { printf '\n== %s\n' "$*"; }

paso "Two installations in $PAREJA_RAIZ"
pareja_instala
echo "   A: entity $PAREJA_CODIGO_A in $PAREJA_RAIZ/A; B: entity $PAREJA_CODIGO_B in $PAREJA_RAIZ/B"
echo "   RSA keys: CLAVEA (A's own, B holds its public half), CLAVEB (the other way)"

paso "Profiles (through the profile store of each installation)"
entrada=$PAREJA_RAIZ/entrada
mkdir -p "$entrada"
# A text file of 20,000 lines and a binary file of 8 MB, half repeated
# bytes and half random ones.
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "%06d;ES%020d;%s;%9.2f EUR\n", i, i * 7919, (i % 3 ? "TRANSFERENCIA" : "ADEUDO"), i * 13.37 }' \
  > "$entrada/pagos.txt"
{ head -c 4194304 /dev/zero | tr '\0' 'Q'; head -c 4194304 /dev/urandom; } > "$entrada/liquidacion.bin"
pareja_presentacion TEXTOS TEXTOS "$entrada/pagos.txt" "-f V -l 512 -a A -t" "-v 41" "-v 41 -r A -u U"
echo "   TEXTOS: CSB 4.1, text lines translated ASCII -> EBCDIC on A and back on B"
pareja_presentacion BINARIOS BINAR "$entrada/liquidacion.bin" "-f B -z" \
  "-v 52 -c 40 -a AES -p CLAVEA -s CLAVEB" "-v 52 -c 40 -a AES -p CLAVEB -s CLAVEA"
echo "   BINARIOS: CSB 5.2, compressed, AES under scheme \"40\" with RSA key exchange and signatures"

paso "Starting the engine stand-in and both management servers"
pareja_arranca
echo "   engine stand-in log: $PAREJA_RAIZ/enlace.log; server logs: $PAREJA_RAIZ/{A,B}/log/"

fallos=0
for id in TEXTOS BINARIOS; do
  fichero=$([ $id = TEXTOS ] && echo pagos.txt || echo liquidacion.bin)
  paso "Presentation $id: B asks to receive (Recv), A loads (LoadE) and sends (Send)"
  inicio=$(date +%s.%N)
  if pareja_envia $id; then
    fin=$(date +%s.%N)
    if cmp -s "$entrada/$fichero" "$PAREJA_RAIZ/B/recibidos/$fichero"; then
      printf '   OK: %s received whole and identical (%d bytes, %.1f s)\n' "$fichero" \
        "$(stat -c %s "$entrada/$fichero")" "$(awk "BEGIN { print $fin - $inicio }")"
    else
      echo "   FAILED: $PAREJA_RAIZ/B/recibidos/$fichero differs from $entrada/$fichero"
      fallos=$((fallos + 1))
    fi
  else
    echo "   FAILED: load $PAREJA_RC_CARGA, send $PAREJA_RC_ENVIO, reception $PAREJA_RC_RECEPCION"
    fallos=$((fallos + 1))
  fi
done

paso "What the engine stand-in carried"
grep -E '(A1R|A2P|A2R|A4P|A3P|A7I) ' "$PAREJA_RAIZ/enlace.log" | sed 's/^/   /'

pareja_para
trap - EXIT
paso "Files"
echo "   sent:     $entrada/"
echo "   received: $PAREJA_RAIZ/B/recibidos/"
echo "   logs:     $PAREJA_RAIZ/enlace.log, $PAREJA_RAIZ/A/log/, $PAREJA_RAIZ/B/log/"
if [ $fallos -ne 0 ]; then
  echo "Main job FAILED ($fallos presentation(s))."
  exit 1
fi
echo "Main job done: both files went from A to B and arrived identical."
