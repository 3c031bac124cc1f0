// A 4 KB data unit through the presentation key contexts (public key 4.0
// with AES-128, DES22) beside the ciphers they call on the same bytes: the
// cryptographic library's AES-CBC context and the key store's DES. The
// contexts should add little beyond the cipher.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/pkey.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "protocol/pres_crypto/contexto_clave.h"

namespace {

// Times four in-place encryptions of a 4096-byte buffer in two pairs: a key context call, then the
// cipher beneath it called directly, so that the difference within a pair is what the context
// adds. They share one Entorno, built at the first E() call, which holds a temporary store and the
// ready key handles. Each pass enciphers the output of the one before.
constexpr int kUnidad = 4096;

// A throw-away key store and the contexts of one connection's sending side.
struct Entorno {
  std::string dir;
  EVP_PKEY* rsa = nullptr;
  KeyCtx aes{};
  KeyCtx des22{};
  QVNCR_CTX* aes_directo = nullptr;
  Entorno() {
    char tmpl[] = "/tmp/qvn-pres-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    // Set before CkdsInstalaHMK, so that the master key goes to the temporary directory and not to
    // a store the environment already names.
    setenv("QVN_DATA", dir.c_str(), 1);
    DesBlock hmk[2];
    HexToBlock("0123456789ABCDEF", &hmk[0]);
    HexToBlock("FEDCBA9876543210", &hmk[1]);
    CkdsInstalaHMK(hmk);
    QVNCR_Init();
    char err[QVNCR_ERR_SIZE] = {};
    rsa = QVNCR_PKEY_new_rsa(2048, err);
    QVNCR_KEY kb{};
    kb.pkey = rsa;
    PRES_KCTX_new(&aes);
    aes.tipo = KCTX_PKEY;
    aes.handle = QVNCR_CTX_setkey(ALG_CIF_AES128, PADDING_PKCS, &kb, err);
    // A second handle from the same key and settings, held outside any KeyCtx, so the destructor
    // has to clean it up by itself.
    aes_directo = QVNCR_CTX_setkey(ALG_CIF_AES128, PADDING_PKCS, &kb, err);
    PRES_KCTX_new(&des22);
    des22.tipo = KCTX_DES22;
    // Taken with malloc because PRES_KCTX_delete gives DES handles back with free.
    DesBlock* k = static_cast<DesBlock*>(std::malloc(sizeof(DesBlock)));
    const unsigned char ceros[8] = {};
    CargarClaveOperativa(ceros, ceros, k);
    des22.handle = k;
  }
  ~Entorno() {
    PRES_KCTX_delete(&aes);
    PRES_KCTX_delete(&des22);
    QVNCR_CTX_cleanup(aes_directo);
    QVNCR_PKEY_free(rsa);
    std::filesystem::remove_all(dir);
  }
};

Entorno& E() {
  static Entorno e;
  return e;
}

// The margin behind the data takes the padding, which is written into the same buffer.
std::vector<unsigned char> Unidad() { return std::vector<unsigned char>(kUnidad + kKctxMargen, 0x5A); }

void BM_Contexto40Aes128(benchmark::State& state) {
  auto u = Unidad();
  for (auto _ : state) {
    // Reset on each pass because the call writes the padded length back: 4096 is a whole number of
    // AES blocks, so PKCS padding makes it 4112, and a kept value would grow every time.
    int ln = kUnidad;
    benchmark::DoNotOptimize(PRES_KCTX_pkey_cipher(&E().aes, u.data(), &ln));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnidad);
}
BENCHMARK(BM_Contexto40Aes128);

void BM_LibreriaAesCbc(benchmark::State& state) {
  auto u = Unidad();
  char err[QVNCR_ERR_SIZE];
  for (auto _ : state) {
    int n = 0, m = 0;
    QVNCR_CTX_cipher_update(E().aes_directo, u.data(), kUnidad, u.data(), &n, err);
    benchmark::DoNotOptimize(QVNCR_CTX_cipher_final(E().aes_directo, u.data() + n, &m, err));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnidad);
}
BENCHMARK(BM_LibreriaAesCbc);

void BM_ContextoDes22(benchmark::State& state) {
  auto u = Unidad();
  for (auto _ : state) benchmark::DoNotOptimize(PRES_KCTX_des_encrypt(&E().des22, u.data(), kUnidad));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnidad);
}
BENCHMARK(BM_ContextoDes22);

void BM_AlmacenCifrarDES(benchmark::State& state) {
  auto u = Unidad();
  // Borrowed from des22, which still owns and frees it.
  const DesBlock* k = static_cast<const DesBlock*>(E().des22.handle);
  for (auto _ : state) benchmark::DoNotOptimize(CifrarDES(k, u.data(), kUnidad, nullptr, CKDS_MODO_CBC));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnidad);
}
BENCHMARK(BM_AlmacenCifrarDES);

}  // namespace

BENCHMARK_MAIN();
