#!/usr/bin/env bash
# Installs the build to a temporary prefix (`cmake --install`), moves the
# prefix elsewhere and checks, with LD_LIBRARY_PATH unset, that every
# deliverable is there, that no program or library names a library it cannot
# find, carries the build's path or searches the working directory (nor one
# of the build tree), and that one installation's engine,
# channel and server start from the moved copy and stop as the operator's
# guide says. Arguments: the build directory and the source directory.
set -uo pipefail
build=$1 fuentes=$2
unset LD_LIBRARY_PATH LD_PRELOAD
raiz=$(mktemp -d "${TMPDIR:-/tmp}/qvn-instalacion.XXXXXX")
pids=()
acaba() {
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2> /dev/null; wait "$p" 2> /dev/null; done
  rm -rf "$raiz"
}
trap acaba EXIT
fallos=0
falla() { echo "FAIL: $*"; fallos=$((fallos + 1)); }

if ! cmake --install "$build" --prefix "$raiz/primero" > "$raiz/install.log" 2>&1; then
  cat "$raiz/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
mkdir -p "$raiz/otra/maquina"
mv "$raiz/primero" "$raiz/otra/maquina/quirven"
pre=$raiz/otra/maquina/quirven

# Every deliverable, and what the menus read beside them.
while read -r nombre tipo _; do
  case $nombre in ''|'#'*) continue ;; esac
  if [ "$tipo" = programa ]; then
    [ -x "$pre/bin/$nombre" ] || falla "program $nombre missing in bin/"
  else
    [ -f "$pre/lib/$nombre.so" ] || falla "library $nombre.so missing in lib/"
  fi
done < "$fuentes/scripts/entregables.txt"
for f in quirveng.hlp quirvenp.hlp quirvengc.hlp qvnq qvnpareja; do
  [ -e "$pre/bin/$f" ] || falla "$f missing in bin/"
done
# Test fixtures stay out of an installation.
for f in ffstub motorp_prueba qvnenlace srv_motor_fixture; do
  [ -e "$pre/bin/$f" ] && falla "test program $f installed"
done

# A library search path with an empty or relative entry: the loader would
# look in whatever directory the program was started from. Prints the path.
ruta_insegura() {  # FILE
  local r
  r=$(readelf -d "$1" 2> /dev/null | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]$/\2/p')
  [ -n "$r" ] || return 1
  # An empty entry is an empty line here, which neither pattern matches.
  tr ':' '\n' <<< "$r" | grep -qv -e '^/' -e '^\$ORIGIN' || return 1
  echo "$r"
}
# Every ELF file finds its libraries from where it now is, and none keeps
# the build's library path or searches the working directory; nor does any
# program or library of the build tree.
for f in "$build"/bin/* "$build"/lib/*.so*; do
  [ -f "$f" ] && head -c 4 "$f" | grep -q ELF || continue
  r=$(ruta_insegura "$f") && falla "$(basename "$f") in the build tree searches the working directory: [$r]"
done
n=0
for f in "$pre"/bin/* "$pre"/lib/*.so*; do
  [ -f "$f" ] && head -c 4 "$f" | grep -q ELF || continue
  n=$((n + 1))
  if ldd "$f" 2>&1 | grep -q 'not found'; then
    falla "$(basename "$f"): $(ldd "$f" 2>&1 | grep 'not found' | tr -s ' \t' ' ')"
  fi
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    falla "$(basename "$f") carries the build's path: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"
  fi
  r=$(ruta_insegura "$f") && falla "$(basename "$f") searches the working directory: [$r]"
done
[ "$n" -gt 40 ] || falla "only $n programs and libraries checked"

# One installation run from the moved copy: its own environment, the
# installed bin on PATH (the server finds the converters there).
inst=$raiz/instalacion
en() { env QVN_HOME="$inst" QVN_DATA="$inst" QVN_COLAS_DIR="$inst/tmp/colas" PATH="$pre/bin:/usr/bin:/bin" "$@"; }
espera() {  # CONDITION SECONDS WHAT
  local i
  for ((i = 0; i < $2 * 10; i++)); do eval "$1" && return 0; sleep 0.1; done
  falla "timed out waiting for $3"
  return 1
}
puerto=$((20000 + RANDOM % 12000))
en qvnpareja local 000000009 ENTIDADI -p "127.0.0.1:$puerto" > "$raiz/pareja.log" 2>&1 || falla "qvnpareja local: $(cat "$raiz/pareja.log")"
(cd "$inst" && exec env QVN_HOME="$inst" QVN_DATA="$inst" QVN_COLAS_DIR="$inst/tmp/colas" PATH="$pre/bin:/usr/bin:/bin" motorp) > "$raiz/motor.log" 2>&1 &
motor=$!; pids+=($motor)
espera "[ -S '$inst/tmp/colas/q78.0' ]" 60 "the installed engine's queue" || { cat "$raiz/motor.log"; exit 1; }
(exec env QVN_HOME="$inst" QVN_DATA="$inst" QVN_COLAS_DIR="$inst/tmp/colas" PATH="$pre/bin:/usr/bin:/bin" qvntcpth) > "$raiz/canal.log" 2>&1 &
canal=$!; pids+=($canal)
espera "grep -qs 'LISTEN (127.0.0.1:$puerto-ipv4) - OK' '$raiz/canal.log'" 60 "the installed channel listening" || cat "$raiz/canal.log"
(cd "$inst/bin" && exec env QVN_HOME="$inst" QVN_DATA="$inst" QVN_COLAS_DIR="$inst/tmp/colas" PATH="$pre/bin:/usr/bin:/bin" quirveng) > "$raiz/servidor.log" 2>&1 &
servidor=$!; pids+=($servidor)
espera "[ -S '$inst/tmp/colas/q79.0' ]" 60 "the installed server's queue" || cat "$raiz/servidor.log"

# The stops in the guide's order: server, channel, engine.
termina() {  # PID WHAT EXPECTED-STATUS
  local i rc
  for ((i = 0; i < 600; i++)); do kill -0 "$1" 2> /dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2> /dev/null; then falla "$2 still runs"; return; fi
  wait "$1"; rc=$?
  [ "$rc" = "$3" ] || falla "$2 ended with $rc, not $3"
}
en qvnq remove 79 > /dev/null 2>&1 || falla "qvnq remove 79"
termina "$servidor" "the server" 0
kill -TERM "$canal"
termina "$canal" "the channel" 255
en qvnq remove 78 > /dev/null 2>&1 || falla "qvnq remove 78"
termina "$motor" "the engine" 0
[ -s "$inst/log/log_g.txt" ] || falla "no server log in $inst/log"

if [ "$fallos" -ne 0 ]; then
  for l in motor canal servidor; do echo "--- $l.log"; tail -n 20 "$raiz/$l.log"; done
  echo "$fallos failure(s)"
  exit 1
fi
echo "installation checked: $n programs and libraries, engine, channel and server started and stopped"
