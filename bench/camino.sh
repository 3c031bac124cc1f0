#!/usr/bin/env bash
# End-to-end throughput of the road between two installations on one host
# (load on A, engine stand-in, reception and unload on B), plain and with
# compression and "30" ciphering (triple DES, RSA key exchange and signatures),
# beside cp, openssl enc -aes-128-cbc and gzip -1 of the same file in the
# same run.
#
#   bash bench/camino.sh [-b <build dir>] [-s "<sizes in MB>"] [-n <small presentations>]
#
# First the fixed cost: one 1 KB presentation from LoadE on A to B's "_FIN",
# then -n (default 100) 1 KB presentations in a row, reported as files per
# second (each from B's "Recv" to its "_FIN").
#
# Sizes default to "1 100"; add 1024 for the 1 GB case (-s "1 100 1024"),
# which needs about 6 GB free under $TMPDIR. The build directory defaults to
# build/release (bash scripts/build-release.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
tamanos="1 100"
pequenas=100
while getopts "b:s:n:" o; do
  case $o in
    b) build=$OPTARG ;;
    s) tamanos=$OPTARG ;;
    n) pequenas=$OPTARG ;;
    *) sed -n '2,17p' "$0"; exit 1 ;;
  esac
done
PAREJA_BIN=$(cd "$build" && pwd)/bin
for p in quirveng cargador52 descargador52 zopcmd qvnq qvnenlace qvnpareja; do
  [ -x "$PAREJA_BIN/$p" ] || { echo "Missing $PAREJA_BIN/$p: run bash scripts/build-release.sh" >&2; exit 1; }
done
PAREJA_RAIZ=$(mktemp -d "${TMPDIR:-/tmp}/quirven-bench.XXXXXX")
PAREJA_VERBOSO=0
source tools/qvnenlace/pareja.sh
source bench/comun.sh
limpia() { pareja_para; rm -rf "$PAREJA_RAIZ"; }
trap limpia EXIT

entrada=$PAREJA_RAIZ/entrada
mkdir -p "$entrada"
pareja_instala > /dev/null
pareja_presentacion PLANO 000001 "$entrada/plano.dat" "-f B" "-v 52" "-v 52"
pareja_presentacion PEQUENA 000002 "$entrada/pequena.dat" "-f B" "-v 52" "-v 52"
# CSB ciphering without key management is scheme "30": RSA keys of 1024
# bits whose labels have 14 characters.
en A qvnpareja clave CLAVEA30PAREJA "$PAREJA_RAIZ/CLAVEA30.pub" -b 1024
en B qvnpareja clave CLAVEB30PAREJA "$PAREJA_RAIZ/CLAVEB30.pub" -b 1024
en A qvnpareja importa CLAVEB30PAREJA "$PAREJA_RAIZ/CLAVEB30.pub"
en B qvnpareja importa CLAVEA30PAREJA "$PAREJA_RAIZ/CLAVEA30.pub"
pareja_presentacion CIFRADO 000003 "$entrada/cifrado.dat" "-f B -z" \
  "-v 52 -c 30 -a TD3 -p CLAVEA30PAREJA -s CLAVEB30PAREJA" "-v 52 -c 30 -a TD3 -p CLAVEB30PAREJA -s CLAVEA30PAREJA"
pareja_arranca

# Settlement-like text records: a 4 MB block repeated up to the size.
bench_registros "$PAREJA_RAIZ/bloque"

# Fixed cost: a 1 KB presentation, then many in a row.
head -c 1024 "$PAREJA_RAIZ/bloque" > "$entrada/pequena.dat"
pareja_envia PEQUENA || { echo "1 KB presentation failed" >&2; exit 1; }
printf '1 KB presentation, LoadE on A to "_FIN" on B: %.0f ms (LoadE %.0f ms, Send %.0f ms, unload %.0f ms)\n' \
  "$(awk "BEGIN { print ($PAREJA_T_FIN - $PAREJA_T_INICIO) * 1000 }")" \
  "$(awk "BEGIN { print ($PAREJA_T_CARGA - $PAREJA_T_INICIO) * 1000 }")" \
  "$(awk "BEGIN { print ($PAREJA_T_ENVIO - $PAREJA_T_CARGA) * 1000 }")" \
  "$(awk "BEGIN { print ($PAREJA_T_FIN - $PAREJA_T_ENVIO) * 1000 }")"
t0=$(date +%s.%N)
for ((i = 0; i < pequenas; i++)); do
  pareja_envia PEQUENA || { echo "1 KB presentation $i failed" >&2; exit 1; }
done
t1=$(date +%s.%N)
printf '%d presentations of 1 KB in a row: %.1f files per second\n\n' "$pequenas" \
  "$(awk "BEGIN { print $pequenas / ($t1 - $t0) }")"

fases=""
printf '| size | QUIRVEN plain | QUIRVEN compressed + "40" | cp | openssl enc -aes-128-cbc | gzip -1 |\n'
printf '|---|---|---|---|---|---|\n'
for mb in $tamanos; do
  f=$PAREJA_RAIZ/fuente
  bench_fichero "$f" "$mb" "$PAREJA_RAIZ/bloque"
  fila="| $mb MB"
  for id in PLANO CIFRADO; do
    nombre=$([ $id = PLANO ] && echo plano.dat || echo cifrado.dat)
    cp "$f" "$entrada/$nombre"
    rm -f "$PAREJA_RAIZ/B/recibidos/$nombre"
    if ! pareja_envia $id; then
      echo "$id of $mb MB failed: load $PAREJA_RC_CARGA, send $PAREJA_RC_ENVIO, reception $PAREJA_RC_RECEPCION" >&2
      exit 1
    fi
    cmp -s "$f" "$PAREJA_RAIZ/B/recibidos/$nombre" || { echo "$id of $mb MB: received file differs" >&2; exit 1; }
    fila+=" | $(mbs $mb "$(awk "BEGIN { print $PAREJA_T_FIN - $PAREJA_T_INICIO }")") MB/s"
    fases+=$(awk -v mb=$mb -v id=$id "BEGIN { c = $PAREJA_T_CARGA - $PAREJA_T_INICIO; e = $PAREJA_T_ENVIO - $PAREJA_T_CARGA; \
      d = $PAREJA_T_FIN - $PAREJA_T_ENVIO; printf \"| %d MB | %s | %.2f s (%.0f MB/s) | %.2f s (%.0f MB/s) | %.2f s (%.0f MB/s) |\\n\", \
      mb, id, c, mb / c, e, mb / e, d, mb / d }")
    fases+=$'\n'
    rm -f "$entrada/$nombre" "$PAREJA_RAIZ/B/recibidos/$nombre"
  done
  fila+=" | $(mbs $mb "$(segundos cp "$f" "$PAREJA_RAIZ/copia")") MB/s"
  rm -f "$PAREJA_RAIZ/copia"
  fila+=" | $(mbs $mb "$(segundos openssl enc -aes-128-cbc -pbkdf2 -pass pass:banco -in "$f" -out "$PAREJA_RAIZ/copia")") MB/s"
  rm -f "$PAREJA_RAIZ/copia"
  fila+=" | $(mbs $mb "$(segundos sh -c "gzip -1 -c '$f' > '$PAREJA_RAIZ/copia'")") MB/s |"
  rm -f "$PAREJA_RAIZ/copia" "$f"
  echo "$fila"
done
echo
echo "End to end: from LoadE on A to the end of B's unload (Recv), files compared afterwards."
echo
echo "| size | presentation | LoadE on A | Send on A (buffer carried, A3P) | rest of B's unload |"
echo "|---|---|---|---|---|"
printf '%s' "$fases"
echo
# Each phase's own baseline: the LZW codec on the same kind of text records
# (the load compresses, the unload expands), and cp for the carriage (the
# cp column above).
lzw() { "$PAREJA_BIN/conv_bench" --benchmark_filter="BM_Lzw$1/0\$" --benchmark_min_time=0.5 2>/dev/null |
        sed -n 's/.*bytes_per_second=\([0-9.]*\)M.*/\1/p'; }
if [ -x "$PAREJA_BIN/conv_bench" ]; then
  echo "LZW codec on text-like records in the same run: compress $(lzw Comprimir) MB/s, expand $(lzw Expandir) MB/s."
fi
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date +%Y-%m-%d)."
