#!/usr/bin/env bash
# Builds the optimised cryptographic benchmark, runs it, and prints each
# cipher context and digest in MB/s next to `openssl speed` for the same
# algorithm on 8192-byte blocks, measured in the same run on this machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QVN_BENCH_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DQVN_SANITIZE=OFF -DQVN_TESTS=OFF -DQVN_BENCH=ON >/dev/null
cmake --build "$build" --target crypto_bench >/dev/null
csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
"$build/bin/crypto_bench" --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null >"$csv"

# openssl speed: bytes per second on 8192-byte blocks.
speed() {
  local extra=()
  [ "$1" = des-cbc ] && extra=(-provider legacy -provider default)
  openssl speed "${extra[@]}" -evp "$1" -bytes 8192 -seconds 1 -mr 2>/dev/null |
    awk -F: '/^\+F:/ {print $4}' | tail -1
}
ours() {  # bytes_per_second of a benchmark row
  awk -F, -v name="\"$1\"" '$1 == name {print $6}' "$csv"
}

printf '%-22s %12s %12s %8s\n' "algorithm" "libqvn_cr" "openssl" "ratio"
row() {
  local label=$1 bench=$2 alg=$3 a b
  a=$(ours "$bench")
  b=$(speed "$alg")
  awk -v l="$label" -v a="${a:-0}" -v b="${b:-0}" 'BEGIN {
    printf "%-22s %9.1f MB/s %9.1f MB/s %7.2f\n", l, a / 1e6, b / 1e6, (b > 0 ? a / b : 0) }'
}
row "DES-CBC"        "BM_CipherUpdate/cipher:1/padding:2" des-cbc
row "3DES-2KEY-CBC"  "BM_CipherUpdate/cipher:2/padding:2" des-ede-cbc
row "3DES-CBC"       "BM_CipherUpdate/cipher:3/padding:2" des-ede3-cbc
row "AES-128-CBC"    "BM_CipherUpdate/cipher:4/padding:2" aes-128-cbc
row "AES-192-CBC"    "BM_CipherUpdate/cipher:5/padding:2" aes-192-cbc
row "AES-256-CBC"    "BM_CipherUpdate/cipher:6/padding:2" aes-256-cbc
row "SHA-1"          "BM_DigestUpdate/hash:1" sha1
row "SHA-256"        "BM_DigestUpdate/hash:2" sha256
echo
echo "Signatures with a 1024-bit key (microseconds per operation):"
awk -F, 'NR > 1 && $1 ~ /BM_(Sign|Verify)/ {gsub(/"/, "", $1); printf "  %-28s %10.1f\n", $1, $4}' "$csv"
