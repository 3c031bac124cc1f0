#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, if
# any is missing. Runs as root, or through sudo otherwise.
set -euo pipefail
pkgs=(build-essential cmake ninja-build libssl-dev libncurses-dev libsqlite3-dev
      libgtest-dev libgmock-dev libbenchmark-dev openjdk-17-jdk-headless tmux openssl ncompress gzip
      clang libclang-rt-14-dev locales)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
