#!/usr/bin/env bash
# Runs the demonstration against a built tree (argument: the build directory).
set -euo pipefail
build=${1:-build/release}
if [ -x "$build/bin/qvndemo" ]; then
  exec "$build/bin/qvndemo"
fi
echo "No demonstration program has been built yet."
