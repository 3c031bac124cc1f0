// Throughput of the library's cipher contexts and digests on 8192-byte
// pieces (the converters' cipher task works in pieces of that size), and the
// cost of an ISO/IEC 9796-1 signature with the own big-number arithmetic.
// run.sh prints these next to `openssl speed` on the same machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/mdigest.h"
#include "crypto/pkey.h"

namespace {

constexpr int kPiece = 8192;

EVP_PKEY* Key() {
  static EVP_PKEY* key = [] {
    char err[256];
    EVP_PKEY* k = QVNCR_PKEY_new_rsa(1024, err);
    if (k == nullptr) abort();
    return k;
  }();
  return key;
}

// Enciphers pieces through one context (cipher id as the argument).
void BM_CipherUpdate(benchmark::State& state) {
  int cipher = static_cast<int>(state.range(0));
  int padding = static_cast<int>(state.range(1));
  QVNCR_KEY kb{};
  kb.pkey = Key();
  char err[256];
  QVNCR_CTX* ctx = QVNCR_CTX_setkey(cipher, padding, &kb, err);
  if (ctx == nullptr) {
    state.SkipWithError(err);
    return;
  }
  std::vector<unsigned char> in(kPiece, 0x5A), out(kPiece + 32);
  int n = 0;
  for (auto _ : state) {
    if (!QVNCR_CTX_cipher_update(ctx, in.data(), kPiece, out.data(), &n, err)) {
      state.SkipWithError(err);
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kPiece);
  QVNCR_CTX_cleanup(ctx);
}
BENCHMARK(BM_CipherUpdate)
    ->ArgNames({"cipher", "padding"})
    ->Args({ALG_CIF_DES, PADDING_PKCS})
    ->Args({ALG_CIF_TD2, PADDING_PKCS})
    ->Args({ALG_CIF_TD3, PADDING_PKCS})
    ->Args({ALG_CIF_AES128, PADDING_PKCS})
    ->Args({ALG_CIF_AES192, PADDING_PKCS})
    ->Args({ALG_CIF_AES256, PADDING_PKCS})
    ->Args({ALG_CIF_TD3, PADDING_IPS});

void BM_DigestUpdate(benchmark::State& state) {
  int hash = static_cast<int>(state.range(0));
  char err[256];
  std::vector<unsigned char> in(kPiece, 0x33);
  EVP_MD_CTX* ctx = QVNCR_MD_new(hash, err);
  for (auto _ : state) {
    if (!QVNCR_MD_update(ctx, in.data(), kPiece, err)) {
      state.SkipWithError(err);
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kPiece);
  unsigned char out[32];
  size_t len = sizeof out;
  QVNCR_MD_final(ctx, out, &len, err);
}
BENCHMARK(BM_DigestUpdate)->ArgName("hash")->Arg(ALG_HASH_SHA1)->Arg(ALG_HASH_SHA256);

// One signature or check of a 32-byte digest with a 1024-bit key.
void BM_Sign(benchmark::State& state) {
  int padding = static_cast<int>(state.range(0));
  unsigned char digest[32] = {1, 2, 3}, sig[128];
  char err[256];
  for (auto _ : state) {
    size_t len = sizeof sig;
    if (!QVNCR_PKEY_sign(Key(), ALG_HASH_SHA256, digest, 32, padding, sig, &len, err)) {
      state.SkipWithError(err);
      break;
    }
  }
}
BENCHMARK(BM_Sign)->ArgName("padding")->Arg(PKEY_PADDING_ISO9796)->Arg(PKEY_PADDING_PKCS1)->Unit(benchmark::kMicrosecond);

void BM_Verify(benchmark::State& state) {
  int padding = static_cast<int>(state.range(0));
  unsigned char digest[32] = {1, 2, 3}, sig[128];
  char err[256];
  size_t len = sizeof sig;
  if (!QVNCR_PKEY_sign(Key(), ALG_HASH_SHA256, digest, 32, padding, sig, &len, err)) {
    state.SkipWithError(err);
    return;
  }
  for (auto _ : state) {
    if (!QVNCR_PKEY_verify(Key(), ALG_HASH_SHA256, digest, 32, padding, sig, len, err)) {
      state.SkipWithError(err);
      break;
    }
  }
}
BENCHMARK(BM_Verify)->ArgName("padding")->Arg(PKEY_PADDING_ISO9796)->Arg(PKEY_PADDING_PKCS1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
