// Key contexts: ciphering units with DES22 and DES30 keys, releasing
// handles, loading DES22 slots and installing a DES22 key change.
#include "protocol/pres_crypto/contexto_clave.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/estado/alarma.h"
#include "common/testkit/testkit.h"
#include "crypto/crypto.h"
#include "crypto/pkey.h"
#include "keystore/ckds.h"
#include "protocol/pres_crypto/tests/dos_lados.h"

namespace pres_prueba {
namespace {

using qvn::test::Hex;
using qvn::test::ReadFile;
using qvn::test::StderrCapture;

DesBlock Bloque(const char* hex) {
  DesBlock b{};
  EXPECT_TRUE(HexToBlock(hex, &b));
  return b;
}

// A kind-1 context holding a clear key (hexadecimal) in master-key form.
KeyCtx Des22(const char* hex) {
  KeyCtx k;
  PRES_KCTX_new(&k);
  k.tipo = KCTX_DES22;
  DesBlock* b = static_cast<DesBlock*>(std::malloc(sizeof(DesBlock)));
  *b = Bloque(hex);
  EXPECT_EQ(EncipherHMK(b), CKDS_OK);
  k.handle = b;
  return k;
}

class Contextos : public DosLados {};

TEST_F(Contextos, DefaultKeyGoldenBytesInPlace) {
  Usar(a_);
  const std::string log = a_.dir + "/log/kctx.log";
  ELogOpen(2, log.c_str());
  KeyCtx k;
  PRES_KCTX_new(&k);
  k.tipo = KCTX_DES22;
  k.handle = std::malloc(sizeof(DesBlock));
  const unsigned char ceros[8] = {};
  ASSERT_EQ(CargarClaveOperativa(ceros, ceros, static_cast<DesBlock*>(k.handle)), CKDS_OK);
  ELogClose();
  EXPECT_NE(ReadFile(log).find("[pres_crypto] CLAVE_DES_NULA"), std::string::npos);

  // The whole block equals `openssl enc -des-cbc` with a zero IV; the last 5
  // bytes are XORed with the encipherment of that block.
  unsigned char buf[13];
  std::memcpy(buf, "0123456789ABC", 13);
  ASSERT_EQ(PRES_KCTX_des_encrypt(&k, buf, 13), 1);
  EXPECT_EQ(Hex(buf, 13), "238a6fb32d84a2cdea4d097507");
  ASSERT_EQ(PRES_KCTX_des_decrypt(&k, buf, 13), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 13), "0123456789ABC");

  // A malformed default-key setting fails the load; no other key is used.
  setenv("QVN_DES_DEFECTO", "9F36A2B87E150D4", 1);
  DesBlock otra{};
  EXPECT_NE(CargarClaveOperativa(ceros, ceros, &otra), CKDS_OK);
  unsetenv("QVN_DES_DEFECTO");
  PRES_KCTX_delete(&k);
}

TEST_F(Contextos, Des30SetsCipherAsTheKeyStore) {
  Usar(a_);
  const DesBlock k1 = Bloque("0123456789ABCDEF"), k2 = Bloque("23456789ABCDEF01"), k3 = Bloque("456789ABCDEF0123");
  std::string datos(1000, '\0');
  for (size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 31);
  // Sets of one, two (K1 K2 K1) and three keys against the key store's own
  // single and triple DES.
  const struct {
    int n;
    DesKeySet referencia;
  } kCasos[] = {{1, {1, {k1}}}, {2, {3, {k1, k2, k1}}}, {3, {3, {k1, k2, k3}}}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.n);
    DesKeySet* set = static_cast<DesKeySet*>(std::malloc(sizeof(DesKeySet)));
    *set = DesKeySet{c.n, {k1, k2, k3}};
    DesKeySet ref = c.referencia;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(EncipherHMK(&set->k[i]), CKDS_OK);
      ASSERT_EQ(EncipherHMK(&ref.k[i]), CKDS_OK);
    }
    KeyCtx k{KCTX_DES30, set};
    std::string u = datos, esperado = datos;
    auto* pu = reinterpret_cast<unsigned char*>(u.data());
    auto* pe = reinterpret_cast<unsigned char*>(esperado.data());
    ASSERT_EQ(PRES_KCTX_des_encrypt(&k, pu, static_cast<int>(u.size())), 1);
    ASSERT_EQ(c.n == 1 ? CifrarDES(&ref.k[0], pe, 1000, nullptr, CKDS_MODO_CBC)
                       : CifrarTDES(&ref, pe, 1000, nullptr, CKDS_MODO_CBC),
              CKDS_OK);
    EXPECT_EQ(Hex(u), Hex(esperado));
    ASSERT_EQ(PRES_KCTX_des_decrypt(&k, pu, static_cast<int>(u.size())), 1);
    EXPECT_EQ(u, datos);
    PRES_KCTX_delete(&k);
  }
}

TEST_F(Contextos, EmptyWrongKindAndDoubleDelete) {
  Usar(a_);
  unsigned char buf[16] = {1, 2, 3};
  unsigned char copia[16];
  std::memcpy(copia, buf, sizeof buf);
  KeyCtx vacio;
  PRES_KCTX_new(&vacio);
  {
    StderrCapture err(a_.dir + "/log/err1");
    int ln = 16;
    EXPECT_EQ(PRES_KCTX_des_encrypt(&vacio, buf, 16), 0);
    EXPECT_EQ(PRES_KCTX_des_decrypt(&vacio, buf, 16), 0);
    EXPECT_EQ(PRES_KCTX_pkey_cipher(&vacio, buf, &ln), 0);
    EXPECT_EQ(err.Stop(), "");
  }
  EXPECT_EQ(std::memcmp(buf, copia, sizeof buf), 0);

  // A library context is not a DES key, nor a DES key a library context.
  char e[QVNCR_ERR_SIZE] = {};
  QVNCR_KEY kb{};
  kb.pkey = Rsa(0);
  KeyCtx pk{KCTX_PKEY, QVNCR_CTX_setkey(ALG_CIF_DES, PADDING_IPS, &kb, e)};
  ASSERT_NE(pk.handle, nullptr) << e;
  KeyCtx des = Des22("0123456789ABCDEF");
  {
    StderrCapture err(a_.dir + "/log/err2");
    int ln = 16;
    EXPECT_EQ(PRES_KCTX_des_encrypt(&pk, buf, 16), 0);
    EXPECT_EQ(PRES_KCTX_pkey_cipher(&des, buf, &ln), 0);
    const std::string texto = err.Stop();
    EXPECT_NE(texto.find("[pres_crypto] [Des_Cifrado]:argumento invalido (alg=3)"), std::string::npos) << texto;
    EXPECT_NE(texto.find("[PKEY_Cifrado]:argumento invalido (alg=1)"), std::string::npos) << texto;
  }
  EXPECT_EQ(std::memcmp(buf, copia, sizeof buf), 0);

  // Each handle is freed once (the sanitizer would report a second free).
  for (KeyCtx* k : {&pk, &des}) {
    PRES_KCTX_delete(k);
    EXPECT_EQ(k->tipo, KCTX_NINGUNO);
    EXPECT_EQ(k->handle, nullptr);
    PRES_KCTX_delete(k);
  }
}

TEST_F(Contextos, KeyChangeMakesEmkOnceAndNeverStoresAClearKey) {
  Usar(a_);
  unsigned char clave[8] = {};
  Ranura(a_, kDes22, clave);
  unsigned char emk[8] = {};  // an empty EMK slot: Ranura filled the profile's, not this one
  KeyCtx k = Des22(kDes22);

  // First change: a new EMK is made and kept under the transport key.
  const char* const kNuevas[] = {"1F1F1F1F0E0E0E0E", "E0FEE0FEF1FEF1FE"};
  unsigned char emk_primera[8] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Usar(a_);
    DesBlock nueva = Bloque(kNuevas[i]);
    unsigned char bajo_actual[8];
    BlockToBytes(&nueva, bajo_actual);
    ASSERT_EQ(CifrarDES(static_cast<DesBlock*>(k.handle), bajo_actual, 8, nullptr, CKDS_MODO_CBC), CKDS_OK);
    ASSERT_EQ(PRES_CambioClaveDes22(bajo_actual, emk, clave, &k), 0);
    if (i == 0) {
      EXPECT_NE(Hex(emk, 8), "0000000000000000");
      std::memcpy(emk_primera, emk, 8);
    } else {
      EXPECT_EQ(Hex(emk, 8), Hex(emk_primera, 8));  // reused
    }
    // The slot deciphers under the EMK to the new key; the context ciphers with it.
    std::memcpy(a_.perfil.clave_kek, emk, 8);
    EXPECT_EQ(Claro(a_, clave), kNuevas[i]);
    EXPECT_NE(Hex(clave, 8), qvn::test::Hex(qvn::test::Unhex(kNuevas[i])));
    KeyCtx ref = Des22(kNuevas[i]);
    unsigned char u1[13] = "abcdefghijkl", u2[13] = "abcdefghijkl";
    ASSERT_EQ(PRES_KCTX_des_encrypt(&k, u1, 13), 1);
    ASSERT_EQ(PRES_KCTX_des_encrypt(&ref, u2, 13), 1);
    EXPECT_EQ(Hex(u1, 13), Hex(u2, 13));
    PRES_KCTX_delete(&ref);
  }

  // A change that fails (the key store is gone) leaves slots and context as
  // they were, with an empty EMK slot as with a full one.
  for (bool emk_vacia : {true, false}) {
    SCOPED_TRACE(emk_vacia);
    Usar(a_);
    unsigned char emk_antes[8] = {}, clave_antes[8];
    if (!emk_vacia) std::memcpy(emk_antes, emk, 8);
    std::memcpy(clave_antes, clave, 8);
    const DesBlock handle_antes = *static_cast<DesBlock*>(k.handle);
    unsigned char e[8], c[8], nueva[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    std::memcpy(e, emk_antes, 8);
    std::memcpy(c, clave_antes, 8);
    setenv("QVN_DATA", (a_.dir + "/tmp").c_str(), 1);  // no key store there; the master key stays loaded
    StderrCapture err(a_.dir + "/log/err3");
    EXPECT_EQ(PRES_CambioClaveDes22(nueva, e, c, &k), 1);
    err.Stop();
    EXPECT_EQ(Hex(e, 8), Hex(emk_antes, 8));
    EXPECT_EQ(Hex(c, 8), Hex(clave_antes, 8));
    EXPECT_EQ(std::memcmp(k.handle, &handle_antes, 8), 0);
  }
  PRES_KCTX_delete(&k);
}

}  // namespace
}  // namespace pres_prueba
