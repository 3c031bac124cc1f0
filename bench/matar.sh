#!/usr/bin/env bash
# The whole kill -9 matrix over the installation pair: the kill test's fixed
# cases, then random rounds drawing the process killed (A's or B's server,
# the load or unload converter, the engine stand-in), the kill point (each
# state of both machines, or a time into the transfer) and the destination
# (plain or append). The seed is printed first; give it again to repeat a run.
#
#   bash bench/matar.sh [-b <build dir>] [-r <rounds>] [-s <seed>]
#
# The build directory defaults to build/test (scripts/test.sh makes it);
# rounds default to 60.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/test
rondas=60
semilla=""
while getopts "b:r:s:" o; do
  case $o in
    b) build=$OPTARG ;;
    r) rondas=$OPTARG ;;
    s) semilla=$OPTARG ;;
    *) echo "uso: bash bench/matar.sh [-b <build dir>] [-r <rounds>] [-s <seed>]" >&2; exit 1 ;;
  esac
done
[ -n "$semilla" ] || semilla=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
echo "QVN_MATAR_SEMILLA=$semilla rondas=$rondas"
cd "$build"
QVN_MATAR_SEMILLA=$semilla QVN_MATAR_RONDAS=$rondas ctest -R '^Matar\.' -V --timeout 0
