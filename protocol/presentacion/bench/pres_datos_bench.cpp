// 4 KB SFP units through the presentation data pipeline and back: side A's
// controller encodes the unit (outgoing table), the loopback carries it and
// side B's controller decodes it (incoming table) for RTSE. Three modes:
// plain, COMPRESION V and crypto 4.0 with AES-128. Beside them, on the same
// body bytes: the cryptographic library's AES-CBC (enciphered and
// deciphered) and the compression codec (Compress and Expand). The pipeline
// should add little beyond the cipher and the codec.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/pkey.h"
#include "protocol/presentacion/tests/par_presentacion.h"
#include "protocol/soporte/compresion.h"

namespace {

constexpr int32_t kTampon = 4096;

const pres_prueba::Modo kPlano = {"plano", 52, PS_COMPRESION_NO, PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO, -1};
const pres_prueba::Modo kCompresionV = {"V", 52, PS_COMPRESION_V, PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO, -1};
const pres_prueba::Modo kAes40 = {"aes40", 52, PS_COMPRESION_NO, PS_CRIPTO_V40, PS_AUT_RSA, PS_ALG_AES, 2};

// The pair of the tests, set up outside GoogleTest's runner.
class Par : public pres_prueba::PresPar {
 public:
  void TestBody() override {}
  using pres_prueba::DosLados::TearDown;

  // One SFP from A's RTSE to B's RTSE. True when it arrived.
  bool Vuelta(const T_SFP& sfp) {
    Enviar<sig::P_Data_req>(0, sfp);
    m_[0].kit->Correr();
    Mover(0);
    m_[1].kit->Correr();
    Sonda* rec = m_[1].S(m_[1].rec);
    const bool llego = rec->recibidas.size() == 1 && rec->recibidas[0]->tipo == sig::P_Data_ind::id;
    // What the harness keeps of each unit is dropped, so memory stays flat.
    rec->recibidas.clear();
    m_[0].S(m_[0].sesion)->recibidas.clear();
    m_[0].vistos = 0;
    enviadas_.clear();
    pdus_.clear();
    return llego;
  }
};

void Pipeline(benchmark::State& state, const pres_prueba::Modo& modo) {
  Par p;
  p.SetUp();
  p.PonerModo(modo);
  p.Establecer();
  const T_SFP sfp = pres_prueba::RegistroSfp(42, kTampon, 3);
  if (!p.Vuelta(sfp)) {
    state.SkipWithError("the unit did not arrive");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(p.Vuelta(sfp));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTampon);
  }
  p.TearDown();
}
BENCHMARK_CAPTURE(Pipeline, plano, kPlano);
BENCHMARK_CAPTURE(Pipeline, compresion_V, kCompresionV);
BENCHMARK_CAPTURE(Pipeline, cripto40_aes, kAes40);

// The clear body of the benchmark's SFP.
std::vector<unsigned char> Cuerpo() { return pres_prueba::CuerpoSfp(pres_prueba::RegistroSfp(42, kTampon, 3)); }

void LibreriaAesCbc(benchmark::State& state) {
  QVNCR_Init();
  const std::vector<unsigned char> claro = Cuerpo();
  const int n = static_cast<int>(claro.size());
  char err[QVNCR_ERR_SIZE] = {};
  QVNCR_KEY kb{};
  kb.pkey = pres_prueba::Rsa(2);
  QVNCR_CTX* cif = QVNCR_CTX_setkey(ALG_CIF_AES128, PADDING_PKCS, &kb, err);
  kb.pkey = pres_prueba::Rsa(2);
  QVNCR_CTX* des = cif != nullptr ? QVNCR_CTX_getkey(ALG_CIF_AES128, PADDING_PKCS, &kb, err) : nullptr;
  if (des == nullptr) {
    state.SkipWithError(err);
  } else {
    std::vector<unsigned char> c(claro.size() + 32), d(claro.size() + 32);
    for (auto _ : state) {
      int a = 0, b = 0, x = 0, y = 0;
      QVNCR_CTX_cipher_update(cif, claro.data(), n, c.data(), &a, err);
      QVNCR_CTX_cipher_final(cif, c.data() + a, &b, err);
      QVNCR_CTX_cipher_update(des, c.data(), a + b, d.data(), &x, err);
      benchmark::DoNotOptimize(QVNCR_CTX_cipher_final(des, d.data() + x, &y, err));
    }
    if (std::memcmp(d.data(), claro.data(), claro.size()) != 0) state.SkipWithError("AES round trip differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTampon);
  }
  QVNCR_CTX_cleanup(des);
  QVNCR_CTX_cleanup(cif);
}
BENCHMARK(LibreriaAesCbc);

void CodecCompresion(benchmark::State& state) {
  const std::vector<unsigned char> claro = Cuerpo();
  T_SSDU u{};
  for (auto _ : state) {
    u.longitud = static_cast<int32_t>(claro.size());
    u.flag = 0;
    std::memcpy(u.datos + kLongCodigoPdu, claro.data(), claro.size());
    Compress(&u, PS_COMPRESION_V);
    benchmark::DoNotOptimize(Expand(&u, PS_COMPRESION_V));
  }
  if (u.longitud != static_cast<int32_t>(claro.size()) ||
      std::memcmp(u.datos + kLongCodigoPdu, claro.data(), claro.size()) != 0)
    state.SkipWithError("compression round trip differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTampon);
}
BENCHMARK(CodecCompresion);

}  // namespace

BENCHMARK_MAIN();
