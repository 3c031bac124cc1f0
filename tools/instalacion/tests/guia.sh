#!/usr/bin/env bash
# The operator's guide and the README, followed as written: every command of
# their code blocks (indented or fenced) runs on a fresh installation of the
# build, and what they quote must hold. Arguments: the build directory and
# the source directory.
#
# How the documents are read:
# - A block line is a command when its first word (after NAME=value
#   assignments) is a shell builtin or keyword or a program found on the
#   PATH of the installation (its bin/ first); any other line is output
#   quoted after the command before it, and must be a line of what that
#   command printed. Quoted lines alone (a log line shown as an example,
#   what a command prints) must be found, by the end, in a log of either
#   installation or in what a command printed. Dates, times and a user id
#   may differ.
# - A block whose first line is "# <absolute path>" is that file's content:
#   it is written there.
# - The guide describes installation A (entity 000000001); its partner B
#   runs the same commands with its own values (the table of section 4):
#   every line runs on A, then on B with the values swapped, except a line
#   ending "# on A" or "# on B", which runs on that side only, as written.
#   Lines before B's shell has sourced its environment file (the install)
#   run once, on A. Each side has a shell of its own that lives through the
#   whole run, as an operator's terminal would: what a line sets (`. A.env`,
#   `cd`) holds for the lines after it. The shells run in a UTF-8 locale, as
#   an operator's terminal would; their output goes to a file, so the
#   programs write their Latin-1 bytes unconverted, and what they printed is
#   compared with the documents (UTF-8) after the conversion a terminal
#   would have got (como_terminal).
# - Every command must end with status 0; a command still running after the
#   time-out fails.
# - Paths quoted in the prose (inline code that names a file under the
#   installation, the prefix or the source tree) must exist once the
#   installation runs.
# The documents' names are rewritten to the test's own: /opt/quirven to a
#   temporary prefix, /srv/quirven and /srv/datos to temporary directories,
#   build/release to the build under test, the ports 7101 and 7102 to free
#   ones. Skipped, and listed at the end: lines with placeholders (<...>,
#   "..."), the commands of EXCLUIDOS below and those of a system tool the
#   machine lacks (OPCIONALES). GUIA_CONSERVA=1 keeps the run's directory.
#
# Beside the commands, what the guide says they lead to is checked: the
# channel's "LISTEN" line, the received file equal to the one sent and the
# server's end of reception, the restart after a crash (every process killed
# with -9, then section 5's commands again, as written: the channels listen
# and A's Send ends 0), the backup and restore of section 3 once the pair
# has exchanged (its blocks run then, not where they stand: each side in
# turn stopped, backed up, lost, restored and started as written, and A's
# next Send ends 0), the refused call of section 10 (B's session
# without the caller's address, the association released, A's Send), and
# the perfcfg fields of its tables against `perfcfg -H`.
#
# A failed or interrupted run keeps its directory (printed at the end, with
# the end of both installations' logs); a run under ctest gets the load
# factor QVN_FACTOR_CARGA, which scales its deadlines and the programs'
# start waits.
set -uo pipefail
build=$(cd "$1" && pwd) fuentes=$(cd "$2" && pwd)
unset LD_LIBRARY_PATH LD_PRELOAD
raiz=$(mktemp -d "${TMPDIR:-/tmp}/qvn-guia.XXXXXX")
factor=${QVN_FACTOR_CARGA:-1}

# Commands that cannot run in a test, each with why (a shell pattern over
# the line as written in the document).
EXCLUIDOS=(
  'bash scripts/demo.sh'          # installs Debian packages and builds the release tree: the main job itself
  'bash scripts/test.sh*'         # the whole test suite, this check included
  'bash scripts/build-release.sh' # builds the optimised tree; the check installs the build under test instead
  'bash scripts/setup-deps.sh'    # installs Debian packages (root)
)

fallos=0
falla() { echo "FAIL: $*"; fallos=$((fallos + 1)); }
saltadas=()
pids=()

# ---- Names of the documents and the test's own ------------------------------

PAREJA_BIN=$build/bin PAREJA_RAIZ=$raiz
source "$fuentes/tools/qvnenlace/instalaciones.sh"
_inst_puerto_libre puerto_a 127.0.0.2
_inst_puerto_libre puerto_b 127.0.0.3
pre=$raiz/opt/quirven

sustituye() {  # TEXT -> the test's names
  local t=$1
  t=${t//\/opt\/quirven/$pre}
  t=${t//\/srv\/quirven/$raiz/srv/quirven}
  t=${t//\/srv\/datos/$raiz/srv/datos}
  t=${t//build\/release/$build}
  t=${t//:7101/:$puerto_a}
  t=${t//:7102/:$puerto_b}
  echo "$t"
}

# A's values and B's, as section 4 of the guide pairs them.
PARES=(000000001 000000002 127.0.0.2 127.0.0.3 7101 7102 CLAVEA CLAVEB ENTIDADA ENTIDADB
       quirven/A quirven/B claves.A claves.B conf.A conf.B "-p A -s B" "-p B -s A")
espejo() {  # TEXT -> the same line for B
  local t=$1 i
  for ((i = 0; i < ${#PARES[@]}; i += 2)); do
    t=${t//"${PARES[i]}"/@@$i@@}
    t=${t//"${PARES[i + 1]}"/"${PARES[i]}"}
    t=${t//@@$i@@/"${PARES[i + 1]}"}
  done
  echo "$t"
}

# ---- One shell per installation ----------------------------------------------

declare -A fd_de pid_de
n_orden=0
abre_shell() {  # SIDE
  local l=$1 fd
  mkfifo "$raiz/sh.$l.in"
  : > "$raiz/sh.$l.out"
  (cd "$fuentes" && exec env -i HOME="$raiz/home" PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 TERM=dumb \
    ${ASAN_OPTIONS+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    ${LSAN_OPTIONS+LSAN_OPTIONS="$LSAN_OPTIONS"} QVN_FACTOR_CARGA="$factor" TMPDIR="$raiz/tmp" \
    bash --norc --noprofile) < "$raiz/sh.$l.in" >> "$raiz/sh.$l.out" 2>&1 &
  pid_de[$l]=$!
  exec {fd}> "$raiz/sh.$l.in"
  fd_de[$l]=$fd
}

# Runs one command line in SIDE's shell, its standard input empty. Sets
# `salida` (what it printed) and `estado` (its status; 124 after SECONDS).
corre() {  # SIDE LINE [SECONDS]
  local l=$1 linea=$2 plazo=$((${3:-300} * factor)) out=$raiz/sh.$1.out desde i marca
  n_orden=$((n_orden + 1))
  marca="__guia_fin_${n_orden}__"
  desde=$(stat -c %s "$out")
  printf '{ %s\n} < /dev/null\nprintf "\\n%s %%d\\n" $?\n' "$linea" "$marca" >&"${fd_de[$l]}"
  estado=124
  for ((i = 0; i < plazo * 10; i++)); do
    if grep -qs "^$marca " "$out"; then
      estado=$(sed -n "s/^$marca \([0-9]*\)$/\1/p" "$out")
      break
    fi
    kill -0 "${pid_de[$l]}" 2> /dev/null || { estado=125; break; }
    sleep 0.1
  done
  salida=$(tail -c +$((desde + 1)) "$out" | sed "/^$marca /,\$d")
  [ "$estado" = 124 ] && salida+=$'\n(still running after '"$plazo"' s)'
  [ "$estado" = 125 ] && salida+=$'\n(the shell ended)'
  return 0
}

# Whether LINE is a command: its first word after NAME=value assignments is
# a program on the installation's PATH or one of the shell's own commands an
# operator's block may use.
INTERNAS=" . source cd export umask until while for if test [ echo printf kill wait sleep true "
es_orden() {  # LINE
  local -a w
  read -r -a w <<< "$1"
  local p
  for p in "${w[@]}"; do
    [[ $p =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && continue
    [[ $INTERNAS == *" $p "* ]] && return 0
    PATH="$pre/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin" type -P -- "$p" > /dev/null 2>&1
    return
  done
  return 1
}

# System tools a block may use that a machine may lack: a line of one that
# is not installed is skipped, with the lines it quotes.
OPCIONALES=" ip ldd "
herramienta_ausente() {  # LINE
  local -a w
  read -r -a w <<< "$1"
  [[ $OPCIONALES == *" ${w[0]:-} "* ]] && ! type -P -- "${w[0]}" > /dev/null 2>&1
}

excluida() {  # LINE
  local e
  for e in "${EXCLUIDOS[@]}"; do
    # shellcheck disable=SC2053
    [[ $1 == $e ]] && return 0
  done
  return 1
}

# What a program printed as a UTF-8 terminal would have shown it: bytes
# that form UTF-8 stay, any other byte is Latin-1 and becomes its UTF-8 form.
como_terminal() {
  LC_ALL=C perl -pe 's/([\xC2-\xDF][\x80-\xBF]|[\xE0-\xEF][\x80-\xBF]{2}|[\xF0-\xF4][\x80-\xBF]{3})|([\x80-\xFF])/defined $1 ? $1 : chr(0xC0 | (ord($2) >> 6)) . chr(0x80 | (ord($2) & 0x3F))/ge'
}

# A quoted line and a printed one compared: blanks collapsed, and the parts
# that change from run to run (dates, times, a user id) made alike.
normaliza() {
  sed -E 's/[[:space:]]+/ /g; s/^ //; s/ $//; s#[0-9]{2}/[0-9]{2}/[0-9]{4}#DD/MM/AAAA#g;
          s/[0-9]{2}:[0-9]{2}:[0-9]{2}/HH:MM:SS/g; s/ uid [0-9]+/ uid N/'
}

# ---- The documents' blocks ---------------------------------------------------

# Prints one record per block line: "B<TAB>document<TAB>section" before each
# block, "L<TAB>line" for its lines.
bloques() {  # FILE
  awk -v doc="$(basename "$1")" '
    function fin() { if (n > 0) { print "B\t" doc "\t" seccion; for (i = 1; i <= n; i++) print "L\t" b[i] }; n = 0 }
    /^```/ { if (cercado) { cercado = 0; fin() } else { fin(); cercado = 1 }; anterior = ""; next }
    cercado { b[++n] = $0; next }
    /^#+ / { fin(); seccion = $0; sub(/^#+ /, "", seccion); anterior = $0; next }
    /^    / && (n > 0 || anterior ~ /^[[:space:]]*$/) { l = $0; sub(/^    /, "", l); b[++n] = l; anterior = $0; next }
    /^[[:space:]]*$/ { anterior = $0; next }
    { fin(); anterior = $0 }
    END { fin() }' "$1"
}

# Quoted lines alone: "section|line".
citas=()
# A placeholder: <word...> without blanks inside.
MARCADOR='<[A-Za-z][^<> ]*>'
# The command lines run, as "side|line" (the document's text; B's swapped).
hechas=()
registra() { hechas+=("$1|$2"); }
b_entorno=0

# Runs one command line of a block on the sides it belongs to; QUOTED
# lines must be lines of what it printed on each. With `solo_lado` set, a
# line for both sides runs on that side alone (B's values on B).
solo_lado=''
ejecuta() {  # LINE QUOTED...
  local linea=$1 lados l texto e hecho ambos=0
  shift
  if [[ $linea =~ [[:space:]]*\#[[:space:]]*on[[:space:]]+([AB])([^[:alnum:]].*)?$ ]]; then
    lados=${BASH_REMATCH[1]}
    linea=${linea%"${BASH_REMATCH[0]}"}
  else
    ambos=1
    lados=${solo_lado:-A B}
  fi
  for l in $lados; do
    if [ $ambos = 1 ] && [ "$l" = B ]; then
      texto=$(espejo "$linea")
      # Until B's shell has its installation's environment (section 2's
      # file), a line is the build machine's: it runs once, on A.
      if [ "$b_entorno" = 0 ]; then
        [[ $texto == '. '* || $texto == 'source '* ]] || continue
        b_entorno=1
      fi
    else
      texto=$linea
    fi
    corre "$l" "$(sustituye "$texto")"
    echo "[$seccion] $l\$ $texto -> $estado"
    registra "$l" "$texto"
    [ "$estado" = 0 ] || falla "[$seccion] on $l: '$linea' ended with $estado:"$'\n'"$salida"
    hecho=$(como_terminal <<< "$salida" | normaliza)
    for e in "$@"; do
      [ $ambos = 1 ] && [ "$l" = B ] && e=$(espejo "$e")
      e=$(normaliza <<< "$(sustituye "$e")")
      grep -qxF -- "$e" <<< "$hecho" || falla "[$seccion] '$texto' on $l did not print '$e'; it printed:"$'\n'"$salida"
    done
  done
}

fichero_de_bloque() {  # PATH LINES... : the block is the content of PATH
  local ruta=$1 destino l x
  shift
  for l in A B; do
    if [ "$l" = A ]; then destino=$(sustituye "$ruta"); else destino=$(sustituye "$(espejo "$ruta")"); fi
    mkdir -p "$(dirname "$destino")"
    printf '%s\n' "$@" | while IFS= read -r x; do
      if [ "$l" = B ]; then sustituye "$(espejo "$x")"; else sustituye "$x"; fi
    done > "$destino"
  done
}

# The lines of one code block run: each command with the lines it quotes;
# quoted lines before any command are a quotation alone; a skipped command
# skips its lines.
corre_bloque() {  # LINES...
  local cuerpo=("$@") x i=0 n=$# orden citadas salta
  while [ $i -lt $n ]; do
    x=${cuerpo[i]}
    i=$((i + 1))
    [[ $x =~ ^[[:space:]]*(#.*)?$ ]] && continue
    salta=0
    if [[ $x =~ $MARCADOR || $x == *'...'* ]] || excluida "$x" || herramienta_ausente "$x"; then
      saltadas+=("[$seccion] $x")
      salta=1
    elif ! es_orden "$(sustituye "$x")"; then
      citas+=("$seccion|$x")
      continue
    fi
    orden=$x citadas=()
    while [ $i -lt $n ] && ! [[ ${cuerpo[i]} =~ ^[[:space:]]*(#.*)?$ ]] && ! es_orden "$(sustituye "${cuerpo[i]}")"; do
      citadas+=("${cuerpo[i]}")
      i=$((i + 1))
    done
    [ $salta = 1 ] || ejecuta "$orden" "${citadas[@]}"
  done
}

# Sections whose blocks are not run where they stand, but by a step of the
# check, at the moment they are meant for (each with that step).
APARTE=(
  'Back up and restore the profiles'  # copia_y_restaura: after the exchange, on one side at a time
)
aparte() {  # SECTION
  local a
  for a in "${APARTE[@]}"; do [ "$1" = "$a" ] && return 0; done
  return 1
}

# The block lines of FILE, in order; GLUE is called with the section after
# each block (what the check does beside the documents' commands).
sigue_documento() {  # FILE GLUE
  local tipo a b cuerpo=()
  seccion=''
  termina_bloque() {
    [ ${#cuerpo[@]} -gt 0 ] || return 0
    if aparte "$seccion"; then
      :
    elif [[ ${cuerpo[0]} =~ ^#[[:space:]]+(/[^[:space:]]+)$ ]]; then
      fichero_de_bloque "${BASH_REMATCH[1]}" "${cuerpo[@]:1}"
    else
      corre_bloque "${cuerpo[@]}"
    fi
    cuerpo=()
    "$2" "$seccion"
  }
  while IFS=$'\t' read -r tipo a b; do
    if [ "$tipo" = B ]; then
      termina_bloque "$1" "$2"
      seccion=$b
    else
      cuerpo+=("$a")
    fi
  done < <(bloques "$1")
  termina_bloque "$1" "$2"
}

# ---- What the commands lead to -----------------------------------------------

espera() {  # CONDITION SECONDS WHAT
  local i
  for ((i = 0; i < $2 * factor * 10; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  falla "timed out waiting for $3"
  return 1
}

# The last line run on SIDE that matches PATTERN (the document's text).
ultima_hecha() {  # SIDE PATTERN
  local h r=''
  for h in "${hechas[@]}"; do [[ $h == "$1|"* && ${h#*|} == $2 ]] && r=${h#*|}; done
  echo "$r"
}
# The word after OPT in LINE.
valor_de() {  # LINE OPT
  local -a w
  local i
  read -r -a w <<< "$1"
  for ((i = 0; i < ${#w[@]} - 1; i++)); do [ "${w[i]}" = "$2" ] && { echo "${w[i + 1]}"; return; }; done
}

dir_de() { sustituye "/srv/quirven/$1"; }
# The address SIDE's channel listens on.
escucha_de() { if [ "$1" = A ]; then echo "127.0.0.2:$puerto_a"; else echo "127.0.0.3:$puerto_b"; fi; }
# How many "LISTEN (<address>-ipv4) - OK" lines SIDE's channels wrote to
# its log/*.out files.
escuchas() {  # SIDE
  cat "$(dir_de "$1")"/log/*.out 2> /dev/null | grep -cF "LISTEN ($(escucha_de "$1")-ipv4) - OK"
}
# SIDE's channel listening: a "LISTEN (<address>-ipv4) - OK" line more than
# BEFORE (default 0) in its log/*.out files, which section 5 appends to.
espera_escucha() {  # SIDE WHAT [BEFORE]
  espera "[ \$(escuchas '$1') -gt ${3:-0} ]" 60 "$2"
}
arrancadas=" "
enviado=0
# After each block of the guide: what its commands lead to.
tras_bloque() {
  local l d
  for l in A B; do
    d=$(dir_de "$l")
    # Started as section 5 says: the engine's queue, the channel listening
    # (its "LISTEN (<address>-ipv4) - OK" line), the server's queue.
    if [[ $arrancadas != *" $l "* && -n $(ultima_hecha "$l" '*nohup quirveng*') ]]; then
      arrancadas+="$l "
      espera "[ -S '$d/tmp/colas/q78.0' ]" 60 "the engine's queue on $l"
      espera_escucha "$l" "the channel of $l listening on $(escucha_de "$l")"
      espera "[ -S '$d/tmp/colas/q79.0' ]" 60 "the server's queue on $l"
      corre "$l" 'jobs -p'
      pids+=($salida)
    fi
  done
  # A's Send done: B's server ends the reception with the line the guide
  # quotes, and the file B received is the one A sent.
  if [ $enviado = 0 ] && [ -n "$(ultima_hecha A 'zopcmd -o Send -p TEXTOS*')" ]; then
    enviado=1
    local fin='[FIN PRESENTACION][TEXTOS][RECEPCION]: RESULTADO [0]' origen destino
    espera "grep -qsF '$fin' '$(dir_de B)/log/log_g.txt'" 120 "B's line '$fin'"
    read -r -a w <<< "$(ultima_hecha A 'qvnpareja fichero TEXTOS *')"
    origen=$(sustituye "${w[3]:-}")
    destino=$(sustituye "$(valor_de "$(ultima_hecha B 'qvnpareja presentacion TEXTOS *')" -d)")
    if [ -z "$destino" ] || [ -z "$origen" ]; then
      falla "the guide gives no file of A's TEXTOS or no destination (-d) of B's"
    elif ! cmp "$origen" "$destino$(basename "$origen")"; then
      falla "B received $destino$(basename "$origen"), which differs from A's $origen"
    fi
  fi
}
sin_glue() { :; }

# Section 10 followed: B's session without the address A's calls leave
# from, the association released as section 3 says, A's Send refused with
# the engines' lines the guide quotes. A's session retries no more, so that
# the refusal comes at once.
llamada_rechazada() {
  [ "$enviado" = 1 ] || { falla "no transfer: the refused call of section 10 not tried"; return; }
  corre B "perfcfg -Eop=M -Eperfil=QVN -Esesion=S000001 -Eiprem=127.0.0.2:$puerto_a -Eiprem="
  [ "$estado" = 0 ] || falla "B's perfcfg ended $estado: $salida"
  corre A "perfcfg -Eop=M -Eperfil=QVN -Esesion=S000001 -Ereint=0"
  [ "$estado" = 0 ] || falla "A's perfcfg ended $estado: $salida"
  corre A 'sesmsg E11 S000001'
  [ "$estado" = 0 ] || falla "sesmsg E11 ended $estado: $salida"
  espera "grep -qsF '59 Asociacion terminada por el operador' '$(dir_de A)/log/motorp.log'" 60 \
    "A's line '59 Asociacion terminada por el operador'"
  corre A 'zopcmd -o LoadE -p TEXTOS -w'
  [ "$estado" = 0 ] || falla "LoadE ended $estado: $salida"
  corre A 'zopcmd -o Send -p TEXTOS -w'
  [ "$estado" = 130 ] || falla "the refused Send ended $estado, not 130: $salida"
  local t
  for t in '109 Conexion abortada (causa 13) C=0D: el remoto no admite la direccion del llamante o la sesion' '33 No quedan redes por intentar'; do
    grep -qF "$t" "$(dir_de A)/log/motorp.log" || falla "A's motorp.log has no '$t'"
  done
}

# The lines of the N-th block (from 1) of SECTION in FILE.
bloque_de() {  # FILE SECTION N
  bloques "$1" | awk -v s="$2" -v n="$3" '
    /^B\t/ { if (dentro) exit; split($0, c, "\t"); if (c[3] == s && ++k == n) dentro = 1; next }
    dentro { sub(/^L\t/, ""); print }'
}

# The N-th block of SECTION in the guide, run as written.
sigue_bloque() {  # SECTION N
  local x
  mapfile -t x < <(bloque_de "$fuentes/doc/operacion.md" "$1" "$2")
  corre_bloque "${x[@]}"
}

# The restart after a crash, as sections 5 and 7 say: every process of both
# installations killed with -9, as a power cut leaves them (their queue files
# behind), then the start block of section 5 again on each side, as written,
# and A's requests of section 5: both channels listen, the Send ends 0 and B
# ends the reception again.
reinicio_tras_caida() {
  local l d x fin='[FIN PRESENTACION][TEXTOS][RECEPCION]: RESULTADO [0]'
  local -A antes
  [ "$enviado" = 1 ] || { falla "no transfer: the restart after a crash not tried"; return; }
  for l in A B; do
    # All at once, as a power cut: every process (the server's children,
    # its converters, too) stopped before any is killed, so that none sees
    # another die and removes the queue file the dead one left.
    corre "$l" 'p=$(jobs -p); h=$(for x in $p; do cat /proc/$x/task/*/children; done 2> /dev/null)
      kill -STOP $p $h; kill -9 $p $h; wait'
    d=$(dir_de "$l")
    for x in q78.0 q79.0; do
      [ -S "$d/tmp/colas/$x" ] || falla "the kill -9 on $l left no $x: the restart over it not tried"
    done
    # The dead processes' output files as they left them, beside the run
    # for a look after a failure; the restart appends to them, so the new
    # channel's line comes after the dead one's.
    mkdir -p "$raiz/caida.$l" && cp "$d"/log/*.out "$raiz/caida.$l/" 2> /dev/null
    antes[$l]=$(escuchas "$l")
    [ "${antes[$l]}" -ge 1 ] || falla "the dead channel of $l left no LISTEN line in $d/log/*.out"
  done
  seccion='5. Start (after a crash)'
  sigue_bloque '5. Start' 1
  for l in A B; do
    espera_escucha "$l" "the channel of $l listening after the restart, the dead one's lines kept" "${antes[$l]}"
    corre "$l" 'jobs -p'
    pids+=($salida)
  done
  sigue_bloque '5. Start' 2
  espera "[ \$(grep -sFc '$fin' '$(dir_de B)/log/log_g.txt') -ge 2 ]" 120 "B's line '$fin' after the restart"
}

# Paths the prose quotes: inline code naming a file (a '/' in it, no
# blanks) must exist under the source tree, the prefix or an installation.
# Placeholders are skipped; so are these, which exist only in some runs.
RUTAS_EXCLUIDAS=(
  '$QVN_DATA/cfg/passwd.secret'  # only once a secret is set (qvnpareja secreto)
  '/tmp/quirven-demo.XXXXXX'     # the main job's directory
)
rutas() {  # FILE
  local r ok base x
  while IFS= read -r r; do
    # Not a path: blanks, no '/', a placeholder, a pattern, the run path's
    # $ORIGIN; a folder name alone ("tests/") is one of the folder spoken of.
    [[ $r == *' '* || $r != */* || $r =~ $MARCADOR || $r == *[*%]* || $r == *'$ORIGIN'* ]] && continue
    [[ $r =~ ^[^/]+/$ ]] && continue
    for x in "${RUTAS_EXCLUIDAS[@]}"; do [ "$r" = "$x" ] && continue 2; done
    ok=0
    for l in A B; do
      x=$(sustituye "$r")
      x=${x//\$QVN_HOME/$(dir_de $l)}
      x=${x//\$QVN_DATA/$(dir_de $l)}
      x=${x//\$QVN_COLAS_DIR/$(dir_de $l)/tmp/colas}
      if [[ $x == /* ]]; then
        [ -e "$x" ] && ok=1
      else
        for base in "$fuentes" "$pre" "$(dir_de $l)"; do [ -e "$base/$x" ] && ok=1; done
      fi
    done
    [ $ok = 1 ] || falla "$(basename "$1") quotes the path $r, which is not there"
  done < <(awk '/^```/ { c = !c; next } !c && !/^    / { print }' "$1" | grep -o '`[^`]*`' | tr -d '`' | sort -u)
}

# Quoted lines alone must be something a command printed or a line of a log.
citas_halladas() {
  local c seccion texto
  for c in "${citas[@]}"; do
    seccion=${c%%|*} texto=$(normaliza <<< "$(sustituye "${c#*|}")")
    [[ $texto =~ $MARCADOR ]] && { saltadas+=("[$seccion] quoted: ${c#*|}"); continue; }
    # Not -q: an early end would fail the pipe.
    cat "$raiz"/sh.?.out "$(dir_de A)"/log/* "$(dir_de B)"/log/* "$raiz"/perdida.?/log/* 2> /dev/null | normaliza |
      grep -xF -- "$texto" > /dev/null ||
      falla "[$seccion] quotes '${c#*|}', which no command printed and no log holds"
  done
}

# A table row of the guide whose first cell is a perfcfg option (`-E<x>=`,
# `-I<x>=`) gives that field's profile name: `perfcfg -H` must list x with
# it (and with the values it takes).
campos_perfcfg() {  # FILE
  local fila op clave nombre
  corre A 'perfcfg -H'
  local ayuda=$salida
  while IFS= read -r fila; do
    op=$(cut -d'|' -f2 <<< "$fila" | tr -d ' `')
    nombre=$(cut -d'|' -f3 <<< "$fila" | sed 's/^ *//; s/ *$//')
    [[ $op =~ ^-[EI]([a-z]+)=$ ]] || continue
    clave=${BASH_REMATCH[1]}
    grep -qE "^[[:space:]]+$clave +--> $nombre +[^ ]" <<< "$ayuda" ||
      falla "the guide's table gives $op as $nombre, which perfcfg -H does not list with its values"
  done < <(grep -E '^\| `-[EI][a-z]+=`' "$1")
}

# Stops SIDE's installation as section 6 says, when it was started.
para_lado() {  # SIDE
  local l=$1
  [[ $arrancadas == *" $l "* ]] || return 0
  corre "$l" 'qvnq remove 79'
  corre "$l" 'kill -TERM $(jobs -p | sed -n 2p)'  # the channel, second started
  corre "$l" 'qvnq remove 78'
  corre "$l" 'wait'
}
para() {
  para_lado A
  para_lado B
}

# The section 5 start block on SIDE alone, as written, and its channel
# listening again.
arranca_lado() {  # SIDE
  local l=$1
  seccion="5. Start (on $l)"
  solo_lado=$l
  sigue_bloque '5. Start' 1
  solo_lado=''
  espera_escucha "$l" "the channel of $l listening after its restart"
  corre "$l" 'jobs -p'
  pids+=($salida)
}

# The backup and restore of section 3, as written, once the pair has
# exchanged (and so holds the numbers of its transfers), on one side at a
# time: that side stopped as section 6 says, the section's blocks but its
# last one run on it (the backup), everything of the installation lost
# (its directory emptied into the run's perdida.<side>, kept for a look
# after a failure; B's receiving directory inside it, DESTINO RECEPCION of
# its presentation, goes with it, as on a new host), the last block run (the
# restore, which makes that directory again), the side
# started again with section 5's commands, and A's requests of section 5:
# the Send ends 0 and B ends one reception more, with the file A sent.
SECCION_COPIA='Back up and restore the profiles'
copia_y_restaura() {
  local l d n i fin='[FIN PRESENTACION][TEXTOS][RECEPCION]: RESULTADO [0]' antes origen destino w
  [ "$enviado" = 1 ] || { falla "no transfer: the backup and restore not tried"; return; }
  n=$(bloques "$fuentes/doc/operacion.md" | awk -F'\t' -v s="$SECCION_COPIA" '$1 == "B" && $3 == s' | wc -l)
  [ "$n" -ge 2 ] || { falla "the guide's '$SECCION_COPIA' has no backup block and restore block"; return; }
  read -r -a w <<< "$(ultima_hecha A 'qvnpareja fichero TEXTOS *')"
  origen=$(sustituye "${w[3]:-}")
  destino=$(sustituye "$(valor_de "$(ultima_hecha B 'qvnpareja presentacion TEXTOS *')" -d)")
  for l in A B; do
    d=$(dir_de "$l")
    para_lado "$l"
    ls "$d"/tmp/*.nsec > /dev/null 2>&1 || falla "$l holds no transfer number before its backup: nothing to restore"
    solo_lado=$l
    seccion="$SECCION_COPIA (backup of $l)"
    for ((i = 1; i < n; i++)); do sigue_bloque "$SECCION_COPIA" $i; done
    mkdir "$raiz/perdida.$l"
    find "$d" -mindepth 1 -maxdepth 1 -exec mv -t "$raiz/perdida.$l" {} +
    seccion="$SECCION_COPIA (restore of $l)"
    sigue_bloque "$SECCION_COPIA" "$n"
    solo_lado=''
    arranca_lado "$l"
    antes=$(grep -sFc "$fin" "$(dir_de B)/log/log_g.txt")
    seccion="5. Start (requests after the restore of $l)"
    sigue_bloque '5. Start' 2
    [ "$estado" = 0 ] || continue
    espera "[ \$(grep -sFc '$fin' '$(dir_de B)/log/log_g.txt') -gt ${antes:-0} ]" 120 \
      "B's line '$fin' after the restore of $l" || continue
    cmp -s "$origen" "$destino$(basename "$origen")" ||
      falla "after the restore of $l, B holds $destino$(basename "$origen"), which differs from A's $origen"
  done
}

# ---- The run -----------------------------------------------------------------

# On a failure (or an interrupted run) the run's directory stays, with both
# installations' logs and the shells' output, and its place is printed.
acaba() {
  local rc=$? p
  for p in "${pids[@]}"; do kill -9 "$p" 2> /dev/null; done
  for p in "${pid_de[@]}"; do kill -9 "$p" 2> /dev/null; wait "$p" 2> /dev/null; done
  if [ -n "${GUIA_CONSERVA:-}" ] || [ "$rc" -ne 0 ] || [ "$fallos" -ne 0 ]; then
    echo "kept: $raiz"
  else
    rm -rf "$raiz"
  fi
}
trap acaba EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What the guide takes for granted: the operator's directories and the text
# file the examples send.
mkdir -p "$raiz/home" "$raiz/tmp" "$raiz/srv/quirven" "$raiz/srv/datos"
awk 'BEGIN { for (i = 0; i < 3000; i++) printf "%06d;ES%020d;TRANSFERENCIA;%9.2f EUR\n", i, i * 7919, i * 13.37 }' \
  > "$raiz/srv/datos/pagos.txt"
abre_shell A
abre_shell B

sigue_documento "$fuentes/README.md" sin_glue
sigue_documento "$fuentes/doc/operacion.md" tras_bloque
[ -d "$pre/bin" ] || { falla "the documents never installed the programs"; exit 1; }
rutas "$fuentes/README.md"
rutas "$fuentes/doc/operacion.md"
campos_perfcfg "$fuentes/doc/operacion.md"
reinicio_tras_caida
copia_y_restaura
llamada_rechazada
citas_halladas
para

for x in "${saltadas[@]}"; do echo "skipped: $x"; done
if [ "$fallos" -ne 0 ]; then
  for l in A B; do
    echo "--- shell $l"
    tail -n 40 "$raiz/sh.$l.out"
    for x in {"$(dir_de "$l")/log","$raiz/perdida.$l/log","$raiz/caida.$l"}/{motorp.log,log_g.txt,*.out}; do
      [ -f "$x" ] && { echo "--- $l: ${x#"$raiz"/} (end)"; tail -n 30 "$x"; }
    done
  done
  echo "$fallos failure(s)"
  exit 1
fi
echo "guide checked: ${#hechas[@]} command lines run, ${#citas[@]} quotations found, ${#saltadas[@]} lines skipped"
