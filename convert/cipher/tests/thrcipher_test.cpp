// Key exchange and CIPHER task: what the sender makes must be accepted by
// the receiver, byte for byte, with both key providers; a wrong identity,
// oversized received fields and broken pipes are refused.
#include "convert/cipher/thrcipher.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "common/testkit/testkit.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "convert/lib/tests/tarea_flujo.h"
#include "crypto/crypto.h"
#include "crypto/pkey.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "keystore/env_passwd.h"

namespace {

// This code feeds env_passwd both when SetUp writes the private key and when PKEY_read opens it;
// the two must be equal or the read gets another password.
constexpr char kEntidad[] = "B00000002";
// Exactly CIF_LN_IDENTIDAD characters: 9 + 9 + 6. Encrypt_NewFile copies 24 bytes without looking
// for a terminator, so a shorter text here would be read past its end.
constexpr char kIdentidad[] = "A00000001B00000002APLIC1";  // 24 characters
constexpr char kLabel[] = "LABELCOMUN0001";

// Reproducible bytes from a linear congruential generator: the same `semilla` gives the same
// string, so a failure can be repeated. Each character is bits 16 to 23 of the state, since the
// low bits of such a generator repeat quickly.
std::string Aleatorio(size_t n, unsigned semilla) {
  std::string s(n, '\0');
  unsigned x = semilla;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Runs the CIPHER task over `entrada` and returns what it wrote.
std::string PorTarea(RegistroRel* rec, const std::string& entrada, int* resultado, bool cerrar_salida = false) {
  return conv_test::PorTarea(TAREA_CIFRAR, rec, entrada, resultado, cerrar_salida);
}

RegistroRel Fichero(int vcifrado, const char* cifrado) {
  RegistroRel r;
  REL_Limpiar(&r);
  REL_CopiarTexto(r.path, sizeof r.path, "/datos/fichero.dat");
  r.vcifrado = static_cast<char>(vcifrado);
  REL_CopiarTexto(r.cifrado, sizeof r.cifrado, cifrado);
  return r;
}

// The module under test keeps its key, context and exchange data in one process-wide state, so
// both sides of an exchange run one after the other in this process. Each side selects its own
// key, and Cipher_FreeKey between them makes sure that the receiver works only from the bytes
// handed over.
class CipherTest : public qvn::test::InstallationTest {
 protected:
  // Writing to a pipe without a reader would otherwise end the whole test process; ignored, the
  // write returns an error that the task can report.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    QVNCR_Init();
    ASSERT_EQ(PKEY_SetStore(inst_.data().c_str()), 0);
    Cipher_RegistrarTarea();
    NuevaClave("B", 1024);
  }
  void TearDown() override { Cipher_FreeKey(); }

  // Writes a key pair as `nombre`.pub and `nombre`.key. The public half needs no password; the
  // private half is written under the one that PKEY_read later derives from the same entity.
  void NuevaClave(const std::string& nombre, int bits) {
    char err[QVNCR_ERR_SIZE] = {};
    EVP_PKEY* k = QVNCR_PKEY_new_rsa(bits, err);
    ASSERT_NE(k, nullptr) << err;
    ASSERT_EQ(QVNCR_PKEY_write(k, nullptr, (nombre + ".pub").c_str(), 1, nullptr, err), 1) << err;
    ASSERT_EQ(QVNCR_PKEY_write(k, nullptr, (nombre + ".key").c_str(), 0, env_passwd(kEntidad), err), 1)
        << err;
    QVNCR_PKEY_free(k);
  }

  // What the sender hands to the receiver with a file.
  struct Intercambio {
    std::string clave, kcheck, datos;
  };

  // Plays the sender and needs a key selected beforehand. The exchange values are copied into
  // strings at once, because the returned pointers lead into module state that Cipher_FreeKey
  // clears. The task runs last and uses up the context made by Encrypt_NewFile, so one call serves
  // one file.
  Intercambio Emitir(RegistroRel* rec, const std::string& claro) {
    Intercambio x;
    EXPECT_TRUE(Encrypt_NewFile(rec, kIdentidad));
    size_t n = 0;
    const unsigned char* p = Cipher_GetClave(nullptr, &n);
    x.clave.assign(reinterpret_cast<const char*>(p), n);
    p = Cipher_GetKcheck(nullptr, &n);
    x.kcheck.assign(reinterpret_cast<const char*>(p), n);
    if (Cipher_HayNombre(rec->cifrado)) {
      int rc = -1;
      x.datos = PorTarea(rec, claro, &rc);
      EXPECT_EQ(rc, 0);
    }
    return x;
  }

  // Both received values must be stored before Decrypt_NewFile, which reads them from the module
  // state and clears them after the check.
  bool Recibir(RegistroRel* rec, const Intercambio& x, const char* identidad) {
    Cipher_SetClave(reinterpret_cast<const unsigned char*>(x.clave.data()), x.clave.size());
    Cipher_SetKcheck(reinterpret_cast<const unsigned char*>(x.kcheck.data()), x.kcheck.size());
    return Decrypt_NewFile(rec, identidad);
  }
};

TEST_F(CipherTest, RsaExchangeAndStreamRoundTrip) {
  struct Caso {
    int vcifrado;
    const char* cifrado;
    size_t ln_kcheck;
    size_t bloque;  // 0: length-preserving data padding
  };
  // The key check is one cipher block plus 24 identity bytes. Version 3 adds nothing: 8 + 24 = 32.
  // Version 5 pads to the next full block: AES has 16 + 24 = 40, which becomes 48, and TD3 has 8 +
  // 24 = 32, which becomes 40.
  const Caso casos[] = {
      {3, "DES", 32, 0}, {3, "TD2", 32, 0}, {3, "TD3", 32, 0},
      {5, "AES", 48, 16}, {5, "AE3", 48, 16}, {5, "TD3", 40, 8},
  };
  // Two full pieces of the task and a rest of 20 bytes, so the loop, the short last piece and the
  // final padding are all exercised.
  const std::string claro = Aleatorio(8192 + 8192 + 20, 7);
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string("V") + std::to_string(c.vcifrado) + " " + c.cifrado);
    ASSERT_TRUE(PKEY_read(c.vcifrado, "B.pub", true, kEntidad));
    RegistroRel rec = Fichero(c.vcifrado, c.cifrado);
    Intercambio x = Emitir(&rec, claro);
    EXPECT_EQ(x.kcheck.size(), c.ln_kcheck);
    EXPECT_EQ(x.clave.size(), 128u);
    // Padding to a full block adds at least one byte. For 16404 bytes, AES gives (1025 + 1) * 16 =
    // 16416 and TD3 gives (2050 + 1) * 8 = 16408.
    const size_t esperado = c.bloque == 0 ? claro.size() : (claro.size() / c.bloque + 1) * c.bloque;
    EXPECT_EQ(x.datos.size(), esperado);
    EXPECT_NE(x.datos.substr(0, 64), claro.substr(0, 64));
    Cipher_FreeKey();

    ASSERT_TRUE(PKEY_read(c.vcifrado, "B.key", false, kEntidad));
    RegistroRel rx = Fichero(c.vcifrado, c.cifrado);
    ASSERT_TRUE(Recibir(&rx, x, kIdentidad));
    int rc = -1;
    EXPECT_EQ(PorTarea(&rx, x.datos, &rc), claro);
    EXPECT_EQ(rc, 0);
    Cipher_FreeKey();
  }
}

TEST_F(CipherTest, ReceiverRefusesAnotherIdentityAndClearsWhatItGot) {
  ASSERT_TRUE(PKEY_read(3, "B.pub", true, kEntidad));
  RegistroRel rec = Fichero(3, "DES");
  Intercambio x = Emitir(&rec, "datos");
  Cipher_FreeKey();
  ASSERT_TRUE(PKEY_read(3, "B.key", false, kEntidad));
  std::string otra = kIdentidad;
  // Only the last of the 24 characters differs, which shows that the comparison covers the
  // identity to its end.
  otra[23] = 'X';
  RegistroRel rx = Fichero(3, "DES");
  EXPECT_FALSE(Recibir(&rx, x, otra.c_str()));
  size_t n = 99;
  Cipher_GetClave(nullptr, &n);
  EXPECT_EQ(n, 0u);
  Cipher_GetKcheck(nullptr, &n);
  EXPECT_EQ(n, 0u);
  // Nothing received at all.
  EXPECT_FALSE(Decrypt_NewFile(&rx, kIdentidad));
}

TEST_F(CipherTest, ExchangeWithoutCipherNameLeavesDataClear) {
  ASSERT_TRUE(PKEY_read(3, "B.pub", true, kEntidad));
  // Without a name the key check still uses cipher id 1, whose block is 8 bytes, hence the 32
  // bytes expected below.
  RegistroRel rec = Fichero(3, "");
  Intercambio x = Emitir(&rec, "");
  EXPECT_EQ(x.kcheck.size(), 32u);
  EXPECT_EQ(x.clave.size(), 128u);
  // No context was kept: a CIPHER task for this file refuses to run.
  int rc = 0;
  PorTarea(&rec, "abc", &rc);
  EXPECT_EQ(rc, 98);
  Cipher_FreeKey();
  ASSERT_TRUE(PKEY_read(3, "B.key", false, kEntidad));
  RegistroRel rx = Fichero(3, "");
  EXPECT_TRUE(Recibir(&rx, x, kIdentidad));
}

TEST_F(CipherTest, KeyAndStoreLimits) {
  unsigned char grande[513] = {};
  EXPECT_FALSE(Cipher_SetClave(grande, 513));
  size_t n = 1;
  Cipher_GetClave(nullptr, &n);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(Cipher_SetClave(grande, 512));
  EXPECT_FALSE(Cipher_SetKcheck(grande, 65));
  EXPECT_TRUE(Cipher_SetKcheck(grande, 64));
  // The buffer is too small on purpose: the call must return null yet report the 64 bytes needed,
  // so that a caller can retry.
  unsigned char corto[10];
  n = sizeof corto;
  EXPECT_EQ(Cipher_GetKcheck(corto, &n), nullptr);
  EXPECT_EQ(n, 64u);

  NuevaClave("G", 2048);
  EXPECT_FALSE(PKEY_read(3, "G.pub", true, kEntidad));  // scheme "30" needs 1024 bits
  EXPECT_TRUE(PKEY_read(5, "G.pub", true, kEntidad));
  EXPECT_FALSE(PKEY_read(0, "B.pub", true, kEntidad));
  EXPECT_FALSE(PKEY_read(3, "../B.pub", true, kEntidad));
  EXPECT_FALSE(PKEY_read(3, "NOEXISTE.pub", true, kEntidad));
  EXPECT_EQ(Cipher_Id("TD2"), 2);
  EXPECT_EQ(Cipher_Id("   "), 1);
  EXPECT_EQ(Cipher_Id("XYZ"), 255);
}

// The master key goes in before the common key is added to the store. Sender and receiver then
// select the same label, which stands for the key that both installations hold.
TEST_F(CipherTest, DesProviderRoundTrip) {
  DesBlock hmk[2];
  unsigned char k[8];
  for (auto& b : hmk) {
    ASSERT_EQ(GenRandomKey(k), CKDS_OK);
    KeyFromBytes(k, &b);
  }
  ASSERT_EQ(CkdsInstalaHMK(hmk), CKDS_OK);
  DesBlock comun;
  ASSERT_EQ(GenRandomKey(k), CKDS_OK);
  KeyFromBytes(k, &comun);
  ASSERT_EQ(CkdsAltaClave(kLabel, &comun, 1, true), CKDS_OK);

  // The version is refused before the label is used: this provider takes versions 1 to 4.
  EXPECT_FALSE(DES_read(5, kLabel));
  const std::string claro = Aleatorio(8192 + 8192 + 20, 3);
  ASSERT_TRUE(DES_read(3, kLabel));
  RegistroRel rec = Fichero(3, "TD2");
  Intercambio x = Emitir(&rec, claro);
  // TD2 has a double-length key, and its wrapped form keeps that size: 2 * 8 = 16 bytes.
  EXPECT_EQ(x.clave.size(), 16u);
  EXPECT_EQ(x.kcheck.size(), 32u);
  EXPECT_EQ(x.datos.size(), claro.size());
  Cipher_FreeKey();

  ASSERT_TRUE(DES_read(3, kLabel));
  RegistroRel rx = Fichero(3, "TD2");
  ASSERT_TRUE(Recibir(&rx, x, kIdentidad));
  int rc = -1;
  EXPECT_EQ(PorTarea(&rx, x.datos, &rc), claro);
  EXPECT_EQ(rc, 0);

  // A signed file cannot be checked with DES keys.
  RegistroRel firmado = Fichero(3, "TD2");
  firmado.firmado = 1;
  EXPECT_FALSE(Recibir(&firmado, x, kIdentidad));
}

TEST_F(CipherTest, ShortWriteStopsTheTask) {
  ASSERT_TRUE(PKEY_read(3, "B.pub", true, kEntidad));
  RegistroRel rec = Fichero(3, "DES");
  ASSERT_TRUE(Encrypt_NewFile(&rec, kIdentidad));
  int rc = 0;
  // 100000 bytes are more than twelve pieces of 8192, so the task meets the closed output while it
  // still has input to read.
  PorTarea(&rec, Aleatorio(100000, 1), &rc, /*cerrar_salida=*/true);
  EXPECT_EQ(rc, 95);
}

}  // namespace
