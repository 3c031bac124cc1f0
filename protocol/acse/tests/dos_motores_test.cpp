// Associations over two engines: real ACSE, RTSE, presentation, session and
// transport on both sides, joined by the loopback channel of the transport
// harness, each side with its own key stores; FTAM is a probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/acse/acse.h"
#include "protocol/acse/tests/dos_motores.h"
#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "protocol/rtse/rtse.h"

namespace {

using motores_prueba::kSesion;
using motores_prueba::ModoCripto;

bool Tiene(const std::vector<int32_t>& v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class DosMotores : public motores_prueba::DosMotores {};

const ModoCripto kModos[] = {
    {"sin cifrado", PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO, -1},
    {"DES22", PS_CRIPTO_V22, PS_AUT_DES, PS_ALG_DES, -1},
    {"DES30", PS_CRIPTO_V30, PS_AUT_DES, PS_ALG_TD2, -1},
    {"RSA 3.0", PS_CRIPTO_V30, PS_AUT_RSA, PS_ALG_DES, 0},
    {"RSA 4.0 AES", PS_CRIPTO_V40, PS_AUT_RSA, PS_ALG_AES, 2},
    {"RSA 4.0 TD3", PS_CRIPTO_V40, PS_AUT_RSA, PS_ALG_TD3, 2},
};

// In every crypto mode the association is confirmed (EOI 2 at the caller,
// 3 at the answerer, RTSE on both sides) and a buffer file crosses whole.
TEST_F(DosMotores, AsociacionYTransferenciaEnCadaModo) {
  for (const ModoCripto& m : kModos) {
    SCOPED_TRACE(m.nombre);
    Montar([&](Perfil_sesion& p, int i) { Cripto(p, i, m); });
    Asociar();
    const auto ea = arnes->lado[0]->EOIs();
    const auto eb = arnes->lado[1]->EOIs();
    EXPECT_TRUE(Tiene(ea, 2));
    EXPECT_TRUE(Tiene(eb, 3));
    ASSERT_TRUE(Asociada());
    for (int i = 0; i < 2; ++i) {
      EXPECT_NE(arnes->lado[i]->Controlador<RtseEmi>(proc::rtse_emi, kSesion), nullptr) << i;
      EXPECT_NE(arnes->lado[i]->Controlador<RtseRec>(proc::rtse_rec, kSesion), nullptr) << i;
    }
    CrearEmision(120, 3);
    Emitir();
    EXPECT_EQ(Finales(0), std::vector<int32_t>{fin_rtse::kCompletada});
    EXPECT_EQ(Finales(1), std::vector<int32_t>{fin_rtse::kCompletada});
    EXPECT_EQ(Identicos(), "");
  }
}

// A missing or wrong public key refuses the association in the RSA modes.
// The side whose check fails sends the crypto EOI (22 to 30 for results 90
// to 98, 32 for a challenge that does not match) and aborts with the result
// as diagnostic; the caller's ACSE reports the same code from it. Nothing is
// associated.
TEST_F(DosMotores, ClavePublicaAusenteOErroneaSeRechaza) {
  const struct {
    const char* nombre;
    bool en_b;      // the faulty key file is B's (else A's)
    bool borrar;    // removed (else the side's own public half stands in its place)
    bool sap_en_b;  // a SAP reaches B
    int32_t eoi_30;  // EOI of the check in crypto 3.0 and in 4.0
    int32_t eoi_40;
  } kCasos[] = {
      // B cannot read A's public key (94).
      {"B sin la clave publica de A", true, true, true, 26, 26},
      // A's signature does not verify under it (95).
      {"B con otra clave publica por la de A", true, false, true, 27, 27},
      // A cannot wrap the session key (92): no SAP leaves A.
      {"A sin la clave publica de B", false, true, false, 24, 24},
      // B cannot unwrap the session key: 4.0's padding tells it (96); 3.0's
      // does not, and the challenge fails to match (99), unless the value A
      // wrapped under the other modulus is too large for B's (96 again,
      // depending on the random session key).
      {"A con otra clave publica por la de B", false, false, true, 32, 28},
  };
  for (const ModoCripto& m : {kModos[3], kModos[4]}) {
    for (const auto& c : kCasos) {
      SCOPED_TRACE(std::string(m.nombre) + ": " + c.nombre);
      Montar([&](Perfil_sesion& p, int i) { Cripto(p, i, m); });
      Usar(c.en_b ? b_ : a_);
      const char* label = c.en_b ? pres_prueba::kLabelAB : pres_prueba::kLabelBA;
      char err[QVNCR_ERR_SIZE] = {};
      if (c.borrar) {
        ASSERT_EQ(QVNCR_PKEY_delete(nullptr, label, err), 1) << err;
      } else {
        const int propia = c.en_b ? m.rsa + 1 : m.rsa;
        ASSERT_EQ(QVNCR_PKEY_write(pres_prueba::Rsa(propia), nullptr, label, 1, nullptr, err), 1) << err;
      }
      Asociar();
      int32_t eoi = m.cripto == PS_CRIPTO_V30 ? c.eoi_30 : c.eoi_40;
      const auto ea = arnes->lado[0]->EOIs();
      const auto eb = arnes->lado[1]->EOIs();
      if (eoi == 32 && !Tiene(ea, 32) && Tiene(ea, 28)) eoi = 28;
      EXPECT_FALSE(Asociada());
      EXPECT_FALSE(Tiene(ea, 2));
      EXPECT_FALSE(Tiene(eb, 3));
      EXPECT_TRUE(Tiene(ea, eoi));
      EXPECT_EQ(Tiene(eb, eoi), c.sap_en_b);
      EXPECT_EQ(arnes->lado[1]->Controlador<RtseEmi>(proc::rtse_emi, kSesion), nullptr);
    }
  }
}

TEST_F(DosMotores, CrcDistintoSeRechaza) {
  Montar([](Perfil_sesion& p, int i) { p.crc = i == 0 ? 1 : 0; });
  Asociar();
  const auto ea = arnes->lado[0]->EOIs();
  const auto eb = arnes->lado[1]->EOIs();
  EXPECT_TRUE(Tiene(eb, 123));
  const auto p56 = std::find(ea.begin(), ea.end(), 56);
  ASSERT_NE(p56, ea.end());
  EXPECT_NE(std::find(p56, ea.end(), 123), ea.end());
  EXPECT_EQ(arnes->lado[0]->Controlador<AcseCtl>(proc::acse_ctl, kSesion), nullptr);
}

}  // namespace
