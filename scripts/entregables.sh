#!/usr/bin/env bash
# Checks the system's deliverables (scripts/entregables.txt) against a build:
# every program is an executable in bin/, every library a shared object
# lib/<name>.so, each exports the symbols its line names, and each is run by
# some test (a program named in a test source; a library needed by a test
# binary, or named in a test source when it is loaded at run time). Prints
# one line per failing deliverable and exits 1 when there is any.
# Usage: entregables.sh BUILD_DIR [SOURCE_DIR]
set -uo pipefail
build=${1:?usage: entregables.sh BUILD_DIR [SOURCE_DIR]}
src=${2:-$(cd "$(dirname "$0")/.." && pwd)}
lista=$(dirname "$0")/entregables.txt
[ -r "$lista" ] || { echo "cannot read $lista"; exit 1; }
build=$(cd "$build" && pwd)

# Test sources: files under a tests/ or e2e/ folder of the tree (build
# folders left out).
mapfile -t fuentes < <(find "$src" \( -path "$src/build*" -o -path "$build" -o -name .git \) -prune \
  -o \( -path '*/tests/*' -o -path '*/e2e/*' \) -type f -print)
# Shared objects the test binaries need.
necesarias=$(for t in "$build"/bin/*_test; do
  [ -x "$t" ] && readelf -d "$t" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)

fallos=0
falla() { echo "$1: $2"; fallos=$((fallos + 1)); }

while read -r nombre clase exportes; do
  case $nombre in ''|'#'*) continue ;; esac
  case $clase in
    programa) fichero=$build/bin/$nombre
      if [ ! -f "$fichero" ] || [ ! -x "$fichero" ]; then falla "$nombre" "no executable in bin/"; continue; fi ;;
    biblioteca) fichero=$build/lib/$nombre.so
      if [ ! -f "$fichero" ] || ! readelf -h "$fichero" 2>/dev/null | grep -q 'Type:.*DYN'; then
        falla "$nombre" "no shared object $nombre.so in lib/"; continue
      fi ;;
    *) falla "$nombre" "unknown kind '$clase'"; continue ;;
  esac
  if [ -n "$exportes" ]; then
    # Defined dynamic symbols, demangled, without the parameter list.
    simbolos=$(nm -DC --defined-only "$fichero" 2>/dev/null | cut -d' ' -f3- | sed 's/(.*//')
    for patron in $exportes; do
      hallado=0
      while read -r s; do
        # shellcheck disable=SC2053
        if [[ $s == $patron ]]; then hallado=1; break; fi
      done <<< "$simbolos"
      [ $hallado = 1 ] || falla "$nombre" "does not export $patron"
    done
  fi
  if [ "$clase" = biblioteca ] && grep -qxF "$nombre.so" <<< "$necesarias"; then continue; fi
  if [ ${#fuentes[@]} -gt 0 ] && grep -qw -- "$nombre" "${fuentes[@]}"; then continue; fi
  falla "$nombre" "run by no test"
done < "$lista"

[ $fallos -eq 0 ] || { echo "$fallos deliverable check(s) failed"; exit 1; }
echo "all deliverables present"
