#!/usr/bin/env bash
# Every mode an operator can configure, end to end over two real
# installations on TCP (engine, channel and server on each side,
# tools/qvnenlace/instalaciones.sh): one row per CSB version, cipher version
# ("22", "30", "40", none), authentication (files signed with RSA, DES
# authentication, none) and header character set, the session ciphering
# with the same version. Each row sends an emission of four files, a large
# one (3 MB), a text, a 1-byte and an empty file; B must hold each of them
# once and identical.
#
# Each row has a kind: "propia" (the sending above), "ajena" or
# "sin-escucha".
#
# The wrong-key rows ("ajena", one per signed mode): B holds another
# entity's public key under the name of A's. B's unload must end 98 with
# nothing under a final name and its reason in B's log (the converter's
# "MOTIVO: firma no valida con la clave publica <name>"); with remote
# confirmation (CSB 5.2) A's Send ends with that failure while A's emission
# waits for B's final confirmation; once the right key is back, B's UnloadR
# delivers every file once, A's emission closes with 0 and a later emission
# goes through. Last, B holds another key under the name of A's session key:
# A's Send fails, and both engines' logs give the reason beside "27 Conexion
# abortada: error criptografico 95" (B's names the key).
#
# The nothing-listening row ("sin-escucha"): B's engine and server run, its
# channel does not, and A's session has REINTENTOS 1 and a TIME OUT of 2 s.
# A's Send ends 130 after two calls, each logged in A's motorp.log as "163
# Conexion rechazada por el remoto (nada escucha en la direccion llamada)",
# then "33 No quedan redes por intentar".
#
#   bash tools/e2e/modos.sh [-b <build dir>] [-f <row>]... [-j <n>] [-l] [-g]
#
# -f: only that row (repeatable); -j: rows run at once (1); -l: list the
# rows; -g: keep the installations' directories. Prints one line per row (row, result,
# seconds) and the table at the end; exits 0 when every row passed.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=build/test
solo=()
guarda=0
lista=0
paralelas=1
while getopts "b:f:j:lg" o; do
  case $o in
    b) build=$OPTARG ;;
    f) solo+=("$OPTARG") ;;
    j) paralelas=$OPTARG ;;
    l) lista=1 ;;
    g) guarda=1 ;;
    *) sed -n '2,31p' "$0"; exit 1 ;;
  esac
done

# Key names: the sessions' and the presentations' RSA keys (1024 bits, the
# size "30" signs with) and the shared DES label (14 characters, as the
# presentation rules ask with "30").
SES_A=SESCLAVEA
SES_B=SESCLAVEB
PRES_A=PRESCLAVEA0001
PRES_B=PRESCLAVEB0001
DES_LABEL=DESAUTENTIC001

# A "40" presentation takes its RSA keys from key management (GESTION
# CLAVES 'S', which the rules ask with "40"): the kit's key exchange
# (pareja_gc) gives each side a subsystem, A's letter A and B's letter B. The
# rules allow "40" only with RSA authentication (signed files), CSB 5.2.
# Rows: name, CSB version, cipher ("-", 22, 30, 40), authentication of the
# presentation (N none, RSA signed, DES), header ('A', or 'E' for EBCDIC,
# CSB 4.1 only), kind (propia; ajena: the wrong-key row of that mode;
# sin-escucha).
FILAS=(
  "41-plano-A 41 - N A propia"
  "41-plano-E 41 - N E propia"
  "41-22-A 41 22 N A propia"
  "41-22-E 41 22 N E propia"
  "41-30rsa-A 41 30 RSA A propia"
  "41-30rsa-E 41 30 RSA E propia"
  "41-30des-A 41 30 DES A propia"
  "41-30des-E 41 30 DES E propia"
  "52-plano 52 - N A propia"
  "52-22 52 22 N A propia"
  "52-30rsa 52 30 RSA A propia"
  "52-30des 52 30 DES A propia"
  "52-40rsa 52 40 RSA A propia"
  "41-30rsa-clave-ajena 41 30 RSA A ajena"
  "52-30rsa-clave-ajena 52 30 RSA A ajena"
  "52-40rsa-clave-ajena 52 40 RSA A ajena"
  "52-sin-escucha 52 - N A sin-escucha"
)
if [ $lista = 1 ]; then
  for f in "${FILAS[@]}"; do echo "${f%% *}"; done
  exit 0
fi

PAREJA_BIN=$(cd "$build" && pwd)/bin
for p in motorp qvntcpth quirveng qvnpareja zopcmd qvnq gcinsert cargador41 cargador52 descargador41 descargador52; do
  [ -x "$PAREJA_BIN/$p" ] || { echo "Missing $PAREJA_BIN/$p: build the tree first" >&2; exit 1; }
done
PAREJA_VERBOSO=0
source tools/qvnenlace/instalaciones.sh

FICHEROS=(grande.bin texto.txt uno.dat vacio.dat)

# The row's error, kept for its line of the table.
falla() { FALLO="$*"; return 1; }

# B's received files are exactly the sources, each once.
comprueba_recibidos() {
  local f n
  for f in "${FICHEROS[@]}"; do
    cmp -s "$PAREJA_RAIZ/entrada/$f" "$PAREJA_RAIZ/B/recibidos/$f" || { falla "$f differs or is missing at B"; return 1; }
  done
  n=$(find "$PAREJA_RAIZ/B/recibidos" -mindepth 1 | wc -l)
  [ "$n" = ${#FICHEROS[@]} ] || falla "B holds $n entries, not ${#FICHEROS[@]}: $(ls -A "$PAREJA_RAIZ/B/recibidos")"
}

# B's unloads of ID so far, and the result of the last one, as B's server
# log tells them (one line per unload converter that ended).
descargas() { grep -sc "\[MID $1\] \[DESCARGANDO\] Child .*\[rc=" "$PAREJA_RAIZ/B/log/log_g.txt"; }
resultado_descarga() {
  grep -s "\[MID $1\] \[DESCARGANDO\] Child .*\[rc=" "$PAREJA_RAIZ/B/log/log_g.txt" | tail -n 1 |
    sed -n 's/.*\[rc=\([0-9-]*\)\].*/\1/p'
}

# One emission of ID: LoadE and Send on A (with remote confirmation the Send
# ends after B's unload, with its failure), then B's unload waited for.
# ENVIO and DESCARGA: the Send's and the unload's results.
emision() {
  local antes i
  antes=$(descargas "$1")
  DESCARGA=-
  instalaciones_envia "$1"
  ENVIO=$INST_RC_ENVIO
  [ "$INST_RC_CARGA" = 0 ] || { falla "LoadE ended $INST_RC_CARGA"; return 1; }
  for ((i = 0; i < 1500; i++)); do
    [ "$(descargas "$1")" -gt "$antes" ] && { DESCARGA=$(resultado_descarga "$1"); return 0; }
    sleep 0.2
  done
  falla "B did not unload"
}

# The nothing-listening row, once the installations are made: B without
# its channel; A's Send fails with the reason in A's logs.
sin_escucha() {
  local id=$1 linea="163 Conexion rechazada por el remoto (nada escucha en la direccion llamada)" n
  instalaciones_arranca A && instalaciones_arranca_proceso B motor && instalaciones_arranca_proceso B servidor ||
    { falla "start"; return 1; }
  instalaciones_envia "$id"
  [ "$INST_RC_CARGA" = 0 ] || { falla "LoadE ended $INST_RC_CARGA"; return 1; }
  [ "$INST_RC_ENVIO" = 130 ] || { falla "Send ended $INST_RC_ENVIO, not 130"; return 1; }
  n=$(grep -cF "$linea" "$PAREJA_RAIZ/A/log/motorp.log")
  [ "$n" = 2 ] || { falla "A's motorp.log holds the reason $n times, not 2 (1 + REINTENTOS)"; return 1; }
  grep -qF "33 No quedan redes por intentar" "$PAREJA_RAIZ/A/log/motorp.log" || { falla "no 33 in A's motorp.log"; return 1; }
}

fila() {
  local nombre=$1 csb=$2 cifra=$3 aut=$4 juego=$5 tipo=$6
  local aplic=000${csb}1 ses_a=() ses_b=() pre_a=() pre_b=() conf=0 f
  local id=P$aplic
  # Where B keeps the sender's public key, and the right key's file.
  local clave_emisor=$PRES_A publica_emisor=$PAREJA_RAIZ/$PRES_A.pub
  instalaciones_instala > /dev/null || { falla "installation"; return 1; }
  local par
  for par in "$SES_A $SES_B" "$PRES_A $PRES_B"; do
    set -- $par
    en A qvnpareja clave $1 "$PAREJA_RAIZ/$1.pub" -b 1024 && en B qvnpareja clave $2 "$PAREJA_RAIZ/$2.pub" -b 1024 &&
      en A qvnpareja importa $2 "$PAREJA_RAIZ/$2.pub" && en B qvnpareja importa $1 "$PAREJA_RAIZ/$1.pub" ||
      { falla "RSA keys"; return 1; }
  done
  if [ "$cifra" = 22 ] || [ "$aut" = DES ]; then
    pareja_des $DES_LABEL || { falla "DES key stores"; return 1; }
  fi
  case "$cifra/$aut" in
    -/N) ;;
    22/N)
      ses_a=(-c 22) ses_b=(-c 22)
      pre_a=(-c 22 -p $DES_LABEL -s $DES_LABEL) pre_b=("${pre_a[@]}") ;;
    30/RSA)
      ses_a=(-c 30 -a TD3 -n RSA -p $SES_A -s $SES_B) ses_b=(-c 30 -a TD3 -n RSA -p $SES_B -s $SES_A)
      pre_a=(-c 30 -a TD3 -n RSA -p $PRES_A -s $PRES_B) pre_b=(-c 30 -a TD3 -n RSA -p $PRES_B -s $PRES_A) ;;
    30/DES)
      ses_a=(-c 30 -a TD2 -n DES -p $DES_LABEL -s $DES_LABEL) ses_b=("${ses_a[@]}")
      pre_a=(-c 30 -a TD2 -n DES -p $DES_LABEL -s $DES_LABEL) pre_b=("${pre_a[@]}") ;;
    40/RSA)
      ses_a=(-c 40 -a AES -n RSA -p $SES_A -s $SES_B) ses_b=(-c 40 -a AES -n RSA -p $SES_B -s $SES_A)
      pareja_gc A B 1024 || { falla "key management"; return 1; }
      pre_a=(-c 40 -a AES -p A -s B) pre_b=(-c 40 -a AES -p B -s A)
      # B's remote subsystem of A's letter: default label, first version.
      clave_emisor=RA${PAREJA_CODIGO_A}01 publica_emisor=$PAREJA_RAIZ/$clave_emisor.pub
      cp "$PAREJA_RAIZ/B/cfg/.rsa/$clave_emisor" "$publica_emisor" || { falla "A's key at B"; return 1; } ;;
    *) falla "unknown mode $cifra/$aut"; return 1 ;;
  esac
  [ "$juego" = E ] && pre_a+=(-e) && pre_b+=(-e)
  # Two calls, 2 s apart, before the Send gives up.
  [ "$tipo" = sin-escucha ] && ses_a+=(-w 1 -t 2)
  # Remote confirmation where the CSB version allows it (above 5.0).
  if [ "$csb" = 52 ]; then conf=1; pre_a+=(-k); pre_b+=(-k); fi
  instalaciones_sesion "$aplic" "${ses_a[*]}" "${ses_b[*]}" || { falla "sessions"; return 1; }
  en A qvnpareja presentacion "$id" $PAREJA_CODIGO_A $PAREJA_CODIGO_B "$aplic" -v "$csb" "${pre_a[@]}" &&
    en B qvnpareja presentacion "$id" $PAREJA_CODIGO_B $PAREJA_CODIGO_A "$aplic" -v "$csb" \
      -d "$PAREJA_RAIZ/B/recibidos/" "${pre_b[@]}" || { falla "presentations"; return 1; }
  mkdir -p "$PAREJA_RAIZ/entrada"
  head -c 3145728 /dev/urandom > "$PAREJA_RAIZ/entrada/grande.bin"
  for ((i = 0; i < 2000; i++)); do echo "Linea $i pago importe=$((i * 131 % 100000)),00 EUR"; done \
    > "$PAREJA_RAIZ/entrada/texto.txt"
  printf x > "$PAREJA_RAIZ/entrada/uno.dat"
  : > "$PAREJA_RAIZ/entrada/vacio.dat"
  # The large file first: with a signature checked before anything else is
  # published, a wrong key leaves nothing under a final name.
  for f in "${FICHEROS[@]}"; do en A qvnpareja fichero "$id" "$PAREJA_RAIZ/entrada/$f" -f B || { falla "file entries"; return 1; }; done
  if [ "$tipo" = ajena ]; then
    # B holds another entity's public key under A's key name.
    en A qvnpareja clave OTRAENTIDAD001 "$PAREJA_RAIZ/otra.pub" -b 1024 > /dev/null &&
      en B qvnpareja importa $clave_emisor "$PAREJA_RAIZ/otra.pub" || { falla "the other key"; return 1; }
  fi
  case $tipo in
    propia | ajena) ;;
    sin-escucha) sin_escucha "$id"; return ;;
    *) falla "unknown row kind $tipo"; return 1 ;;
  esac
  instalaciones_arranca || { falla "start"; return 1; }
  if [ "$tipo" = propia ]; then
    emision "$id" || return 1
    [ "$ENVIO" = 0 ] || { falla "Send ended $ENVIO"; return 1; }
    [ "$DESCARGA" = 0 ] || { falla "B's unload ended $DESCARGA"; return 1; }
    comprueba_recibidos
    return
  fi
  # The Send ends by itself: at once without remote confirmation; with it,
  # once B answers A's confirmation request with its unload's failure, while
  # A's emission waits for B's final confirmation.
  emision "$id" || return 1
  [ "$DESCARGA" = 98 ] || { falla "B's unload ended ${DESCARGA:-?}, not 98"; return 1; }
  grep -q "\[descargador$csb $id\] MOTIVO: firma no valida con la clave publica $clave_emisor " "$PAREJA_RAIZ/B/log/log_g.txt" ||
    { falla "B's log does not give the reason of the 98"; return 1; }
  [ -z "$(ls -A "$PAREJA_RAIZ/B/recibidos")" ] || { falla "B delivered with the wrong key: $(ls -A "$PAREJA_RAIZ/B/recibidos")"; return 1; }
  local pendiente=$PAREJA_RAIZ/A/tmp/${id}E.lck
  if [ $conf = 1 ]; then
    [ "$ENVIO" = 98 ] || { falla "A's Send ended $ENVIO, not with B's failure 98"; return 1; }
    [ -e "$pendiente" ] || { falla "A's emission closed before B's final confirmation"; return 1; }
  else
    [ "$ENVIO" = 0 ] || { falla "A's Send ended $ENVIO"; return 1; }
  fi
  # The right key back; the pending reception unloads.
  en B qvnpareja importa $clave_emisor "$publica_emisor" || { falla "key back"; return 1; }
  timeout 600 env QVN_HOME="$PAREJA_RAIZ/B" QVN_DATA="$PAREJA_RAIZ/B" QVN_COLAS_DIR="$PAREJA_RAIZ/B/tmp/colas" \
    "$PAREJA_BIN/zopcmd" -o UnloadR -p "$id" -v -w > "$PAREJA_RAIZ/unloadr.log" 2>&1 ||
    { falla "UnloadR ended $?: $(grep -E '^(Estado|Resultado)' "$PAREJA_RAIZ/unloadr.log" | tr '\n' ' ')"; return 1; }
  comprueba_recibidos || return 1
  # B's final confirmation closes A's emission as completed.
  local i
  for ((i = 0; i < 600; i++)); do [ -e "$pendiente" ] || break; sleep 0.2; done
  [ ! -e "$pendiente" ] || { falla "A's emission still waits after B's UnloadR"; return 1; }
  grep -rqs "\[FIN PRESENTACION\]\[$id\]\[EMISION\]: RESULTADO \[0\]" "$PAREJA_RAIZ/A/log" ||
    { falla "A's emission did not close with 0"; return 1; }
  # Later emissions are not refused.
  rm -f "$PAREJA_RAIZ/B/recibidos/"*
  emision "$id" || return 1
  [ "$ENVIO" = 0 ] && [ "$DESCARGA" = 0 ] || { falla "the next emission: Send $ENVIO, unload $DESCARGA"; return 1; }
  comprueba_recibidos || return 1
  # Another key under the name of A's session key at B: B refuses A's next
  # call (the engines start again, so that the session connects anew), each
  # engine's log says why.
  en B qvnpareja importa $SES_A "$PAREJA_RAIZ/otra.pub" || { falla "the other session key"; return 1; }
  instalaciones_para > /dev/null 2>&1
  instalaciones_arranca || { falla "restart"; return 1; }
  instalaciones_envia "$id" && { falla "A's Send went through with the wrong session key"; return 1; }
  grep -q "\] 27 Conexion abortada: error criptografico 95 firma no valida con $SES_A " "$PAREJA_RAIZ/B/log/motorp.log" ||
    { falla "B's engine log does not give the reason of the 95"; return 1; }
  grep -q "\] 27 Conexion abortada: error criptografico 95 remoto: firma o incertidumbre invalida" \
    "$PAREJA_RAIZ/A/log/motorp.log" || { falla "A's engine log does not say the 95 was the partner's"; return 1; }
}

# One row in its own pair of installations: its line of the table.
corre_fila() {
  local nombre=$1 csb=$2 cifra=$3 aut=$4 juego=$5 tipo=$6 inicio segundos resultado
  PAREJA_RAIZ=$(mktemp -d "${TMPDIR:-/tmp}/quirven-modos.XXXXXX")
  FALLO=""
  inicio=$EPOCHREALTIME
  fila "$@"
  instalaciones_para > /dev/null 2>&1
  segundos=$(awk -v a="$inicio" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  if [ -z "$FALLO" ]; then
    resultado=OK
    [ $guarda = 1 ] && echo "  $nombre: $PAREJA_RAIZ" >&2 || rm -rf "$PAREJA_RAIZ"
  else
    resultado="FALLO: $FALLO"
    echo "  $nombre: installations kept in $PAREJA_RAIZ" >&2
  fi
  printf '%-22s %-6s %-4s %-4s %-3s %-11s %7s  %s\n' "$nombre" "CSB$csb" "$cifra" "$aut" "$juego" "$tipo" \
    "$segundos" "$resultado"
}

lineas=$(mktemp -d "${TMPDIR:-/tmp}/quirven-modos-tabla.XXXXXX")
elegidas=()
for f in "${FILAS[@]}"; do
  read -r nombre _ <<< "$f"
  if [ ${#solo[@]} -gt 0 ] && [[ " ${solo[*]} " != *" $nombre "* ]]; then continue; fi
  elegidas+=("$nombre")
  while [ "$(jobs -rp | wc -l)" -ge "$paralelas" ]; do wait -n; done
  # shellcheck disable=SC2086
  (corre_fila $f | tee "$lineas/$nombre") &
done
wait
echo
printf '%-22s %-6s %-4s %-4s %-3s %-11s %7s  %s\n' fila csb cif aut cab tipo segundos resultado
fallidas=0
for nombre in "${elegidas[@]}"; do
  cat "$lineas/$nombre"
  grep -q "  OK$" "$lineas/$nombre" || fallidas=$((fallidas + 1))
done
rm -rf "$lineas"
echo "${#elegidas[@]} rows, $fallidas failed"
[ $fallidas = 0 ]
