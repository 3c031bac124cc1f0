#!/usr/bin/env bash
# What the programs write to a file or a pipe is the same, byte for byte,
# under a UTF-8 locale and under the C locale: data (a translation, a
# dump, a listing, an exported key) and messages keep their Latin-1 bytes;
# only a terminal gets them converted. Each case runs on one installation
# under both locales, its standard output and error compared apart; a case
# marked "latin1" must carry a byte from 0x80 up, so that a conversion
# would show. Arguments: the build directory and the source directory.
set -uo pipefail
build=$(cd "$1" && pwd) fuentes=$(cd "$2" && pwd)
unset LD_LIBRARY_PATH LD_PRELOAD
raiz=$(mktemp -d "${TMPDIR:-/tmp}/qvn-salida.XXXXXX")
trap 'rm -rf "$raiz"' EXIT
fallos=0
falla() { echo "FAIL: $*"; fallos=$((fallos + 1)); }

PAREJA_BIN=$build/bin PAREJA_RAIZ=$raiz/pareja PAREJA_VERBOSO=0
mkdir -p "$PAREJA_RAIZ"
source "$fuentes/tools/qvnenlace/pareja.sh"
pareja_instala > "$raiz/instala.log" 2>&1 || { cat "$raiz/instala.log"; echo "FAIL: installation"; exit 1; }
pareja_presentacion TEXTOS 000001 /etc/hostname "" "" "" > "$raiz/presentacion.log" 2>&1 ||
  { cat "$raiz/presentacion.log"; echo "FAIL: presentation"; exit 1; }
d=$PAREJA_RAIZ/A

# Data with Latin-1 letters: a text to translate, its EBCDIC form, an
# operator-log entry (160 bytes) in the engine's log.
printf 'Hola mundo a\xf1o \xe1\xe9\xed\xf3\xfa \xbf\xa1\n' > "$raiz/texto.txt"
en A asciiebcdic -e "$raiz/texto.txt" > "$raiz/texto.ebc" 2> /dev/null
en A logdim -P -n 5 > /dev/null 2>&1
printf '%-10s %-8s %-26s %s %03d %-80s %012d%13s\n' "$(date +%d/%m/%Y)" "$(date +%H:%M:%S)" TEXTOS E 56 \
  $'Transmisi\xf3n completada a\xf1o' 1 '' | dd of="$d/log/quirvenp.log" conv=notrunc status=none

# latin1|command line, run with `en A` in the installation's home.
CASOS=(
  "latin1|asciiebcdic -e $raiz/texto.txt"
  "latin1|asciiebcdic -a $raiz/texto.ebc"
  "latin1|logview -P"
  "latin1|rsaexport CLAVE\$'\\xf1'"
  "-|rsaexport CLAVEA"
  "-|qvnperfi -r -a"
  "-|qvnperfi -r -l"
  "-|zopperfi -r -a"
  "-|zopperfi -r -s TEXTOS"
  "-|perfprint -v -grapsv"
  "latin1|perfprint -\$'\\xf1'"
  "latin1|ConsultaFF -x"
  "-|deplist -p"
  "-|gcshow"
  "-|verinfo"
)
n=0
for caso in "${CASOS[@]}"; do
  latin1=${caso%%|*} orden=${caso#*|}
  n=$((n + 1))
  for loc in C.UTF-8 C; do
    (cd "$d" && en A env LC_ALL=$loc bash -c "$orden" > "$raiz/out.$n.$loc" 2> "$raiz/err.$n.$loc")
    echo "$?" > "$raiz/rc.$n.$loc"
  done
  for f in out err rc; do
    cmp -s "$raiz/$f.$n.C.UTF-8" "$raiz/$f.$n.C" ||
      falla "'$orden': its standard ${f/rc/exit status} differs between LC_ALL=C.UTF-8 and LC_ALL=C:"$'\n'"$(od -c "$raiz/$f.$n.C.UTF-8" | head -5)"$'\n'"$(od -c "$raiz/$f.$n.C" | head -5)"
  done
  if [ "$latin1" = latin1 ] && ! LC_ALL=C grep -q $'[\x80-\xff]' "$raiz/out.$n.C" "$raiz/err.$n.C"; then
    falla "'$orden' wrote no byte from 0x80 up: the case shows nothing"
  fi
  echo "$orden: exit $(cat "$raiz/rc.$n.C"), $(wc -c < "$raiz/out.$n.C") + $(wc -c < "$raiz/err.$n.C") bytes"
done
[ "$(wc -c < "$raiz/texto.ebc")" = "$(wc -c < "$raiz/texto.txt")" ] || falla "the EBCDIC file is not one byte per letter"

[ $fallos = 0 ] || { echo "$fallos failure(s)"; exit 1; }
echo "OK"
