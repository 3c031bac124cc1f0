#!/usr/bin/env bash
# Runs the fuzz targets for a chosen time: bash scripts/fuzz.sh [seconds
# per target, default 60] [target names, default all]. Builds build/fuzz
# first. New inputs go to build/fuzz/fuzz-corpus/<target>, inputs that fail
# to build/fuzz/fuzz-fallos/<target>-crash-...; a failing input is fixed and
# then kept in the target's seed corpus (the third column of
# build/fuzz/fuzz-targets.txt). Exit status 1 when any target failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
segundos=${1:-60}
shift || true
fdir=build/fuzz
bash scripts/fuzz-build.sh "$fdir" || exit 2
mkdir -p "$fdir/fuzz-fallos"
fallos=0
while read -r nombre programa corpus; do
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$nombre"; then continue; fi
  mkdir -p "$fdir/fuzz-corpus/$nombre"
  echo "== $nombre ($segundos s)"
  if ! "$programa" -max_total_time="$segundos" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$fdir/fuzz-fallos/$nombre-" "$fdir/fuzz-corpus/$nombre" "$corpus" \
       >"$fdir/fuzz-$nombre.log" 2>&1; then
    echo "   FAILED: see $fdir/fuzz-$nombre.log and $fdir/fuzz-fallos/"
    fallos=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$fdir/fuzz-$nombre.log" | sed 's/^/   /'
  fi
done <"$fdir/fuzz-targets.txt"
exit $fallos
