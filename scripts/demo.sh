#!/usr/bin/env bash
# The main job: installs what is missing, builds the optimised tree and runs
# the end-to-end demonstration of what works so far.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-release.sh
exec bash scripts/demo-run.sh build/release
