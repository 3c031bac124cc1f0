// Crypto variables of SAP and SAR between two installations: side A builds
// them, the SAP crosses the codecs, side B checks them; then data units go
// from A's sending context to B's receiving one.
#include "protocol/pres_crypto/sax_cifrado.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/estado/alarma.h"
#include "common/testkit/testkit.h"
#include "crypto/crypto.h"
#include "crypto/mdigest.h"
#include "crypto/pkey.h"
#include "keystore/env_passwd.h"
#include "platform/claves/claves.h"
#include "platform/claves/tests/subsistema_prueba.h"
#include "protocol/pres_crypto/tests/dos_lados.h"
#include "protocol/soporte/unidad.h"

namespace pres_prueba {
namespace {

using qvn::test::Hex;
using qvn::test::ReadFile;
using qvn::test::StderrCapture;

int Inyectados(unsigned char out[8]) {
  // Fixed bytes in place of random ones make the challenge repeatable, so it can be compared with
  // a literal.
  static const unsigned char kBytes[8] = {0x01, 0x02, 0x04, 0x07, 0x08, 0x0B, 0x0D, 0x0E};
  std::memcpy(out, kBytes, 8);
  return 90;
}

class Sax : public DosLados {
 protected:
  // Profiles of a scheme on both sides.
  void Esquema(int version, int confidencialidad, int autenticacion) {
    // SetUp puts both profiles back to version 2.2 with DES, so this has to be called after it,
    // not before.
    for (Lado* l : {&a_, &b_}) {
      l->perfil.version_cripto = version;
      l->perfil.confidencialidad = confidencialidad;
      l->perfil.autenticacion = autenticacion;
    }
  }
  static int Tipo(int version, int autenticacion) {
    // Version 2.2 gives DES22 whatever the authentication. Above it the authentication decides:
    // 3.0 with PS_AUT_RSA gives KCTX_PKEY, and 3.0 with PS_AUT_DES gives KCTX_DES30.
    if (version == PS_CRIPTO_V22) return KCTX_DES22;
    return autenticacion == PS_AUT_RSA ? KCTX_PKEY : KCTX_DES30;
  }
  // One round trip and its units; both contexts released.
  void IdaYVuelta(int tipo, bool cambio = false) {
    KeyCtx ka, kb;
    PRES_KCTX_new(&ka);
    PRES_KCTX_new(&kb);
    const Resultado r = Viaje(&ka, &kb, tipo, cambio);
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, 0);
    // Units need a handle on both sides, and a failed side has none. The contexts are released on
    // either path.
    if (r.a == 0 && r.b == 0) Unidades(&ka, &kb);
    PRES_KCTX_delete(&ka);
    PRES_KCTX_delete(&kb);
  }
  // Removes the file behind the library's back, relying on the directory layout under the side's
  // home. The result is ignored, so a wrong path would show up only as a test row that fails to
  // fail.
  void Borra(Lado& l, const char* label) { std::remove((l.dir + "/cfg/.rsa/" + label).c_str()); }
};

TEST_F(Sax, Des22GoldenChallenge) {
  // The expected bytes depend on this source, on the session code and on the empty key slots,
  // which select the default key. A change in one of them changes the literal below.
  PRES_FuenteAleatoriaSax(Inyectados);
  Usar(a_);
  T_SAX_CIFRADO sax{};
  // No SAP is encoded here, so the session code is filled in by hand; B later checks the same
  // record.
  ConstruirCodigoSesion(kCodigoA, kCodigoB, kAplic, sax.codigo_sesion);
  KeyCtx ka{KCTX_DES22, nullptr};
  ASSERT_EQ(PRES_SetSAXCrypt(&sax, &a_.perfil, &ka, 0), 0);
  EXPECT_EQ(sax.incertidumbre_ln, 34);
  EXPECT_EQ(Hex(sax.incertidumbre, 34),
            "5567f22f8cd9773c93fcb5e3d4e5295975ecdd79d50d1aca5850a5803020d67fc695");
  // DES22 sends neither a session key nor a signature: the challenge alone proves that both sides
  // hold the key.
  EXPECT_EQ(sax.clave_sesion_ln, 0);
  EXPECT_EQ(sax.firma_ln, 0);
  Usar(b_);
  KeyCtx kb{KCTX_DES22, nullptr};
  EXPECT_EQ(PRES_GetSAXCrypt(&sax, &b_.perfil, &kb), 0);
  EXPECT_EQ(sax.backup_usado, 0);
  PRES_KCTX_delete(&ka);
  PRES_KCTX_delete(&kb);
}

TEST_F(Sax, Des22RoundTrips) {
  // Both slots empty: the default key on both sides.
  IdaYVuelta(KCTX_DES22);
  // Stored keys: A's CLAVE EMISION and B's CLAVE RECEPCION hold the same key
  // under different EMKs and master keys.
  Ranura(a_, kDes22, a_.perfil.clave_emision);
  // This goes to B's reception slot because A's emission key is what B must decipher with; each
  // call also makes the side's EMK, since both slots were empty.
  Ranura(b_, kDes22, b_.perfil.clave_recepcion);
  EXPECT_NE(Hex(a_.perfil.clave_emision, 8), Hex(b_.perfil.clave_recepcion, 8));
  IdaYVuelta(KCTX_DES22);

  // Key change: B receives A's new key; both install it; units pass under it.
  KeyCtx ka, kb;
  // The contexts are handled here rather than through IdaYVuelta because the same handles must
  // survive the trip and then receive the new key.
  PRES_KCTX_new(&ka);
  PRES_KCTX_new(&kb);
  const Resultado r = Viaje(&ka, &kb, KCTX_DES22, true);
  ASSERT_EQ(r.a, 0);
  ASSERT_EQ(r.b, 0);
  EXPECT_EQ(r.recibido.cifrado.cambio_clave, 1);
  EXPECT_EQ(Hex(r.recibido.cifrado.clave_nueva, 8), Hex(r.enviado.cifrado.clave_nueva, 8));
  Usar(a_);
  // The new key arrives enciphered under the key now in the context. Each side recovers it with
  // its own context, stores it under its own EMK and leaves the context ciphering with it, so Usar
  // must select the matching side first.
  ASSERT_EQ(PRES_CambioClaveDes22(r.enviado.cifrado.clave_nueva, a_.perfil.clave_kek, a_.perfil.clave_emision, &ka), 0);
  Usar(b_);
  ASSERT_EQ(PRES_CambioClaveDes22(r.recibido.cifrado.clave_nueva, b_.perfil.clave_kek, b_.perfil.clave_recepcion, &kb),
            0);
  // The two slots are under different EMKs and cannot be compared as bytes; Claro brings both back
  // to the clear key.
  const std::string nueva = Claro(a_, a_.perfil.clave_emision);
  EXPECT_NE(nueva, kDes22);
  EXPECT_EQ(Claro(b_, b_.perfil.clave_recepcion), nueva);
  Unidades(&ka, &kb);
  PRES_KCTX_delete(&ka);
  PRES_KCTX_delete(&kb);
  // The next connection runs on the new key.
  IdaYVuelta(KCTX_DES22);
}

TEST_F(Sax, Des30AndPublicKeyRoundTrips) {
  // Pairs 0 and 1 have 1024 bits. Version 3.0 needs them, because it refuses a 2048-bit own key,
  // as a row of FailureTable shows.
  ClavesRsa(0, 1);
  for (int conf : {PS_ALG_DES, PS_ALG_TD2, PS_ALG_TD3, PS_ALG_NINGUNO}) {
    SCOPED_TRACE("DES30 " + std::to_string(conf));
    Esquema(PS_CRIPTO_V30, conf, PS_AUT_DES);
    IdaYVuelta(KCTX_DES30);
  }
  // AES is missing from the 3.0 lists because that version refuses it: FailureTable expects 91
  // with DES30 and 92 with public keys.
  for (int conf : {PS_ALG_DES, PS_ALG_TD2, PS_ALG_TD3}) {
    SCOPED_TRACE("3.0 " + std::to_string(conf));
    Esquema(PS_CRIPTO_V30, conf, PS_AUT_RSA);
    IdaYVuelta(KCTX_PKEY);
  }
  // Replaces the key files under the same labels with the 2048-bit pairs before the 4.0 cases.
  ClavesRsa(2, 3);
  for (int conf : {PS_ALG_DES, PS_ALG_TD2, PS_ALG_TD3, PS_ALG_AES, PS_ALG_AE2, PS_ALG_AE3}) {
    SCOPED_TRACE("4.0 " + std::to_string(conf));
    Esquema(PS_CRIPTO_V40, conf, PS_AUT_RSA);
    IdaYVuelta(KCTX_PKEY);
  }
}

// One row per failure: what is set up, what is changed on the wire, and
// the results of both sides with the alarm expected on the error stream.
TEST_F(Sax, FailureTable) {
  // In b, -1 means that A failed and B never ran; a null alarma leaves the error text unchecked.
  // tocar is a plain function pointer, so its lambdas cannot capture, while prepara may capture
  // the fixture to edit its profiles.
  struct Caso {
    const char* nombre;
    int version, confidencialidad, autenticacion;
    std::function<void()> prepara;
    void (*tocar)(T_SAP*);
    int a, b;
    const char* alarma;
  };
  // The result tells how far a side got. For example, 94 at B means that it could not obtain its
  // keys, 95 that the signature did not verify and 99 that the challenge did not match.
  const std::vector<Caso> casos = {
      {"master key at A", PS_CRIPTO_V22, PS_ALG_DES, PS_AUT_DES,
       [&] { setenv("QVN_CKDS_KEK", "/no/existe", 1); }, nullptr, 91, -1, "][DES22][carga_hmk]: error 99"},
      {"master key at B", PS_CRIPTO_V22, PS_ALG_DES, PS_AUT_DES, nullptr,
       [](T_SAP*) { setenv("QVN_CKDS_KEK", "/no/existe", 1); }, 0, 94, "][DES22][carga_hmk]: error 99"},
      {"DES30 with AES", PS_CRIPTO_V30, PS_ALG_AES, PS_AUT_DES, nullptr, nullptr, 91, -1,
       "[DES30]:argumento invalido (alg=6)"},
      {"DES30 label missing at A", PS_CRIPTO_V30, PS_ALG_DES, PS_AUT_DES,
       [&] { std::strcpy(a_.perfil.label_clave_local, "NOEXISTE000001"); }, nullptr, 93, -1,
       "[GenDesKey][NOEXISTE000001]: error SELVALib (rc=97)"},
      {"3.0 with AES", PS_CRIPTO_V30, PS_ALG_AES, PS_AUT_RSA, [&] { ClavesRsa(0, 1); }, nullptr, 92, -1,
       "IPS padding no disponible"},
      {"3.0 with a 2048-bit own key", PS_CRIPTO_V30, PS_ALG_DES, PS_AUT_RSA, [&] { ClavesRsa(2, 1); }, nullptr, 92,
       -1, "[DESAB000000001]:longitud clave incorrecta (256)"},
      {"key file missing at A", PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA, [&] { Borra(a_, kLabelBA); }, nullptr, 92,
       -1, "[PKEY_read]["},
      {"key file missing at B", PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA, [&] { Borra(b_, kLabelBA); }, nullptr, 0,
       94, "[PKEY_read]["},
      {"key label naming a path", PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA,
       [&] { std::strcpy(a_.perfil.label_clave_remota, "../DESBA000000"); }, nullptr, 92, -1,
       "[../DESBA000000]:nombre de clave invalido"},
      // A label one byte past a key label (an earlier build stored it) is
      // refused, never used cut, in either scheme and at either side.
      {"own key label past its field", PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA,
       [&] { std::strcpy(a_.perfil.label_clave_local, "DESAB000000001X"); }, nullptr, 92, -1,
       "sesion SESION_PRUEBA, LABEL CLAVE LOCAL 'DESAB000000001X': hasta 14 bytes (15 dados)"},
      {"partner's key label past its field at B", PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA,
       [&] { std::strcpy(b_.perfil.label_clave_remota, "DESAB000000001X"); }, nullptr, 0, 94,
       "LABEL CLAVE REMOTA 'DESAB000000001X': hasta 14 bytes (15 dados)"},
      {"DES30 label past its field at A", PS_CRIPTO_V30, PS_ALG_DES, PS_AUT_DES,
       [&] { std::strcpy(a_.perfil.label_clave_local, "NOEXISTE000001X"); }, nullptr, 93, -1,
       "LABEL CLAVE LOCAL 'NOEXISTE000001X': hasta 14 bytes (15 dados)"},
      {"DES30 label past its field at B", PS_CRIPTO_V30, PS_ALG_TD2, PS_AUT_DES,
       [&] { std::strcpy(b_.perfil.label_clave_remota, "NOEXISTE000001X"); }, nullptr, 0, 96,
       "LABEL CLAVE REMOTA 'NOEXISTE000001X': hasta 14 bytes (15 dados)"},
      {"key label '..' at B", PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA,
       [&] { std::strcpy(b_.perfil.label_clave_local, ".."); }, nullptr, 0, 94, "[..]:nombre de clave invalido"},
      {"TD3 with a 16-byte key", PS_CRIPTO_V30, PS_ALG_TD3, PS_AUT_DES, nullptr,
       [](T_SAP* s) { s->cifrado.clave_sesion_ln = 16; }, 0, 94, "[DES30]:argumento invalido (lkey=16)"},
      {"DES30 label missing at B", PS_CRIPTO_V30, PS_ALG_TD2, PS_AUT_DES,
       [&] { std::strcpy(b_.perfil.label_clave_remota, "NOEXISTE000001"); }, nullptr, 0, 96,
       "[RecipherKey][NOEXISTE000001]: error SELVALib (rc=97)"},
      {"tampered signature", PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA, nullptr,
       [](T_SAP* s) { s->cifrado.firma[10] ^= 1; }, 0, 95, "[PKEY_verify]"},
      {"tampered 3.0 signature", PS_CRIPTO_V30, PS_ALG_TD2, PS_AUT_RSA, [&] { ClavesRsa(0, 1); },
       [](T_SAP* s) { s->cifrado.firma[10] ^= 1; }, 0, 95, "[PKEY_verify]"},
      {"DES22 challenge moved", PS_CRIPTO_V22, PS_ALG_DES, PS_AUT_DES, nullptr,
       [](T_SAP* s) { s->cifrado.codigo_sesion[17] ^= 1; }, 0, 99, nullptr},
      {"DES30 challenge moved", PS_CRIPTO_V30, PS_ALG_TD3, PS_AUT_DES, nullptr,
       [](T_SAP* s) { s->cifrado.codigo_sesion[0] ^= 1; }, 0, 99, nullptr},
      {"4.0 challenge moved", PS_CRIPTO_V40, PS_ALG_AE3, PS_AUT_RSA, nullptr,
       [](T_SAP* s) { s->cifrado.codigo_sesion[9] ^= 1; }, 0, 99, ":Incertidumbre no coincide"},
      {"wrong DES22 key", PS_CRIPTO_V22, PS_ALG_DES, PS_AUT_DES,
       [&] {
         // A sends under kDes22 while B holds kDes22Otra. B's reserve slot is still empty after
         // SetUp, so no stored key can rescue the connection and the result is 99; compare
         // Des22BackupKey, where the reserve holds the right key.
         Ranura(a_, kDes22, a_.perfil.clave_emision);
         Ranura(b_, kDes22Otra, b_.perfil.clave_recepcion);
       },
       nullptr, 0, 99, nullptr},
      {"short DES22 challenge", PS_CRIPTO_V22, PS_ALG_DES, PS_AUT_DES, nullptr,
       [](T_SAP* s) { s->cifrado.incertidumbre_ln = 33; }, 0, 99, nullptr},
      {"short DES30 challenge", PS_CRIPTO_V30, PS_ALG_DES, PS_AUT_DES, nullptr,
       [](T_SAP* s) { s->cifrado.incertidumbre_ln = 25; }, 0, 99, nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Must be clear before SetUp, which installs the master keys of both sides.
    unsetenv("QVN_CKDS_KEK");
    // Run again for each row so that labels, slots and keys altered by the previous row go back to
    // their starting values.
    SetUp();
    // Also restores a key file that an earlier row deleted or replaced with a 1024-bit one. Rows
    // that need other pairs call ClavesRsa again in prepara.
    ClavesRsa(2, 3);
    Esquema(c.version, c.confidencialidad, c.autenticacion);
    // Runs last before the trip so that its changes are not overwritten by the common preparation.
    // A row with nullptr yields an empty function, which tests as false.
    if (c.prepara) c.prepara();
    KeyCtx ka, kb;
    PRES_KCTX_new(&ka);
    PRES_KCTX_new(&kb);
    StderrCapture err(a_.dir + "/log/err");
    const Resultado r = Viaje(&ka, &kb, Tipo(c.version, c.autenticacion), false, c.tocar);
    const std::string texto = err.Stop();
    // Two rows point this variable at a path that does not exist; it is removed before the checks
    // and the release of the contexts.
    unsetenv("QVN_CKDS_KEK");
    EXPECT_EQ(r.a, c.a);
    EXPECT_EQ(r.b, c.b);
    if (c.alarma != nullptr) {
      EXPECT_NE(texto.find(c.alarma), std::string::npos) << texto;
    }
    // A failed side keeps no handle of its own making.
    if (r.a != 0) {
      EXPECT_EQ(ka.handle, nullptr);
    }
    // Tested with > 0 rather than != 0, because -1 means that B was never called.
    if (r.b > 0) {
      EXPECT_EQ(kb.handle, nullptr);
    }
    PRES_KCTX_delete(&ka);
    PRES_KCTX_delete(&kb);
  }
}

// A peer with valid keys that signs a challenge too short to hold the
// session code: refused before any comparison.
TEST_F(Sax, ShortPublicKeyChallenge) {
  // Side A is played by hand with pair 2 as its own key and pair 3 as B's, so that everything
  // except the length of the challenge is valid.
  ClavesRsa(2, 3);
  Esquema(PS_CRIPTO_V40, PS_ALG_DES, PS_AUT_RSA);
  Usar(a_);
  T_SAX_CIFRADO sax{};
  ConstruirCodigoSesion(kCodigoA, kCodigoB, kAplic, sax.codigo_sesion);
  char err[QVNCR_ERR_SIZE] = {};
  QVNCR_KEY kb{};
  // B's public key goes in; the call then fills kb.bytes and kb.length with the session key
  // enciphered for B, and these are copied into the record below.
  kb.pkey = Rsa(3);
  QVNCR_CTX* cc = QVNCR_CTX_setkey(ALG_CIF_DES, PADDING_PKCS, &kb, err);
  ASSERT_NE(cc, nullptr) << err;
  // One block and the first 9 session-code bytes: 17 bytes, 24 enciphered.
  unsigned char claro[17] = {};
  std::memcpy(claro + 8, sax.codigo_sesion, 9);
  int n = 0, m = 0;
  ASSERT_EQ(QVNCR_CTX_cipher_update(cc, claro, 17, sax.incertidumbre, &n, err), 1);
  // The final step appends the padded last block after the n bytes already written, so the
  // challenge length is n + m.
  ASSERT_EQ(QVNCR_CTX_cipher_final(cc, sax.incertidumbre + n, &m, err), 1);
  QVNCR_CTX_cleanup(cc);
  sax.incertidumbre_ln = n + m;
  sax.clave_sesion_ln = static_cast<int32_t>(kb.length);
  std::memcpy(sax.clave_sesion, kb.bytes, kb.length);
  unsigned char resumen[32];
  size_t ln = sizeof resumen;
  // The signature covers the enciphered challenge, not its clear text. It must be genuine, or B
  // would stop at the signature with 95 and never reach the check under test.
  ASSERT_EQ(QVNCR_MD_hash(ALG_HASH_SHA256, sax.incertidumbre, static_cast<size_t>(sax.incertidumbre_ln), resumen, &ln,
                          err),
            1);
  size_t ln_firma = sizeof sax.firma;
  // ln_firma enters as the room in the field and comes back as the length of the signature.
  ASSERT_EQ(QVNCR_PKEY_sign(Rsa(2), ALG_HASH_SHA256, resumen, ln, PKEY_PADDING_PKCS1, sax.firma, &ln_firma, err), 1);
  sax.firma_ln = static_cast<int32_t>(ln_firma);
  Usar(b_);
  KeyCtx k{KCTX_PKEY, nullptr};
  StderrCapture e(b_.dir + "/log/err");
  // 99, not 95: the signature passes and the refusal comes from the challenge itself.
  EXPECT_EQ(PRES_GetSAXCrypt(&sax, &b_.perfil, &k), 99);
  EXPECT_NE(e.Stop().find(":Incertidumbre no coincide"), std::string::npos);
  EXPECT_EQ(k.handle, nullptr);
}

TEST_F(Sax, Des22BackupKey) {
  Ranura(a_, kDes22, a_.perfil.clave_emision);
  Ranura(b_, kDes22Otra, b_.perfil.clave_recepcion);  // stale
  // Second slot of the same side, so it is enciphered under the EMK that the previous call
  // created. That is what makes the byte comparison of the two slots further down meaningful.
  Ranura(b_, kDes22, b_.perfil.clave_reserva);
  const std::string log = b_.dir + "/log/sax.log";
  ELogOpen(1, log.c_str());
  KeyCtx ka, kb;
  PRES_KCTX_new(&ka);
  PRES_KCTX_new(&kb);
  const Resultado r = Viaje(&ka, &kb, KCTX_DES22);
  ELogClose();
  EXPECT_EQ(r.a, 0);
  EXPECT_EQ(r.b, 0);
  // Set on the copy that B received; it tells the caller that the reception key had failed and the
  // reserve one matched.
  EXPECT_EQ(r.recibido.cifrado.backup_usado, 1);
  EXPECT_NE(ReadFile(log).find("[pres_crypto] [SAX SESION_PRUEBA][DES22][clave_backup]"), std::string::npos);
  // Finding the match in the reserve also copies it over the stale reception key in the profile,
  // so the slots end up identical.
  EXPECT_EQ(Hex(b_.perfil.clave_recepcion, 8), Hex(b_.perfil.clave_reserva, 8));
  Unidades(&ka, &kb);
  PRES_KCTX_delete(&ka);
  PRES_KCTX_delete(&kb);
}

TEST_F(Sax, HeldKeysAreNotRebuilt) {
  Esquema(PS_CRIPTO_V30, PS_ALG_TD2, PS_AUT_DES);
  KeyCtx ka, kb;
  PRES_KCTX_new(&ka);
  PRES_KCTX_new(&kb);
  Resultado r = Viaje(&ka, &kb, KCTX_DES30);
  ASSERT_EQ(r.a, 0);
  ASSERT_EQ(r.b, 0);
  // The addresses are kept to show that later calls neither replace nor free the keys already
  // held.
  void* const ha = ka.handle;
  void* const hb = kb.handle;
  const std::string log = a_.dir + "/log/sax.log";
  ELogOpen(1, log.c_str());
  T_SAX_CIFRADO otro{};
  // A recognisable filler: if a call built a challenge after all, this byte or the zero length
  // would change.
  std::memset(otro.incertidumbre, 0x5A, sizeof otro.incertidumbre);
  Usar(a_);
  EXPECT_EQ(PRES_SetSAXCrypt(&otro, &a_.perfil, &ka, 0), 0);
  // The last argument asks for a rebuild. With a DES30 context that already holds its key it has
  // no effect, and the call still succeeds.
  EXPECT_EQ(PRES_SetSAXCrypt(&otro, &a_.perfil, &ka, 1), 0);  // a rebuild is for DES22 only
  Usar(b_);
  EXPECT_EQ(PRES_GetSAXCrypt(&otro, &b_.perfil, &kb), 0);
  ELogClose();
  EXPECT_EQ(otro.incertidumbre[0], 0x5A);
  EXPECT_EQ(otro.incertidumbre_ln, 0);
  EXPECT_EQ(ka.handle, ha);
  EXPECT_EQ(kb.handle, hb);
  const std::string texto = ReadFile(log);
  EXPECT_NE(texto.find("[SAX SESION_PRUEBA][TKE Duplicado]:"), std::string::npos) << texto;
  EXPECT_NE(texto.find("[SAX SESION_PRUEBA][TKR Duplicado]:"), std::string::npos) << texto;
  PRES_KCTX_delete(&ka);
  PRES_KCTX_delete(&kb);

  // DES22 with the flag rebuilds on the same handle.
  KeyCtx k22{KCTX_DES22, nullptr};
  Usar(a_);
  T_SAX_CIFRADO sax{};
  // The kind in the context selects the scheme: the profile still says 3.0 with TD2 here, yet a
  // DES22 challenge is built.
  ASSERT_EQ(PRES_SetSAXCrypt(&sax, &a_.perfil, &k22, 0), 0);
  void* const h22 = k22.handle;
  // Zeroed so that finding 34 after the second call proves the challenge was built again and is
  // not a leftover.
  sax.incertidumbre_ln = 0;
  ASSERT_EQ(PRES_SetSAXCrypt(&sax, &a_.perfil, &k22, 1), 0);
  EXPECT_EQ(sax.incertidumbre_ln, 34);
  // The rebuild reuses the allocated block, so a pointer to the handle taken earlier remains
  // valid.
  EXPECT_EQ(k22.handle, h22);
  PRES_KCTX_delete(&k22);
}

// Key-management subsystems of both sides: A's association and B's remote
// subsystem of A with letter X, B's association and A's remote subsystem of
// B with letter Y; version 1 of each active with its key file.
class SaxGestion : public Sax {
 protected:
  static constexpr auto Sub = SubsistemaPrueba;
  static void Version(SubsistemaGC* r, int slot, int version) {
    // Fills a record in memory; it reaches the store when the caller passes it to
    // GCGenerarSubsistema or GCModificarSubsistema. slot counts from 0 while version is the number
    // used in file names, so slot 0 holds version 1.
    VersionClaveGC v{};
    v.estado = GC_ESTADO_ACTIVA;
    v.version = static_cast<int16_t>(version);
    v.longitud = 2048;
    // Versions share one creation stamp, so the choice between two active ones cannot depend on
    // it.
    std::snprintf(v.creacion, sizeof v.creacion, "20261214120000");
    GCPonVersion(r, slot, v);
  }
  // The key file of a version: own (private, under the side's password) or
  // the partner's public key.
  void Fichero(Lado& l, const char* label, int rsa, bool privada) {
    // The file is written into the key directory in force, so the side has to be selected first. A
    // public key is written without a password.
    Usar(l);
    char err[QVNCR_ERR_SIZE] = {};
    ASSERT_EQ(QVNCR_PKEY_write(Rsa(rsa), nullptr, label, privada ? 0 : 1,
                               privada ? env_passwd(l.perfil.codigo_local) : nullptr, err),
              1)
        << err;
  }
  void SetUp() override {
    Sax::SetUp();
    // Comes after the base SetUp, which resets both profiles.
    Esquema(PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA);
    const struct {
      Lado* lado;
      const char* local;
      const char* remoto;
      char propia;
      char socio;
      char otro;
      int rsa_propia;
      int rsa_socio;
    } kLados[] = {{&a_, kCodigoA, kCodigoB, 'X', 'Y', 'B', 2, 3}, {&b_, kCodigoB, kCodigoA, 'Y', 'X', 'A', 3, 2}};
    for (const auto& l : kLados) {
      Usar(*l.lado);
      // With 'S' the profile labels no longer name key files. They hold the letter of a subsystem,
      // and the store supplies the file label and the active version.
      l.lado->perfil.gestion_claves = 'S';
      l.lado->perfil.label_clave_local[0] = l.propia;
      // Ends the label after its letter; the rest of the longer label written by the base SetUp
      // would otherwise remain part of it.
      l.lado->perfil.label_clave_local[1] = '\0';
      l.lado->perfil.label_clave_remota[0] = l.socio;
      l.lado->perfil.label_clave_remota[1] = '\0';
      // Labels "P<letter><side>" and "R<letter><partner>": PXA, RYB at A.
      const std::string p = std::string("P") + l.propia + l.lado->nombre;
      const std::string r = std::string("R") + l.socio + l.otro;
      // Both records name the same pair of entities; 'L' or 'R' and the letter tell the side's own
      // keys from its partner's.
      SubsistemaGC asoc = Sub('L', l.local, l.remoto, l.propia, p.c_str());
      Version(&asoc, 0, 1);
      ASSERT_EQ(GCGenerarSubsistema(&asoc), 0);
      SubsistemaGC remoto = Sub('R', l.local, l.remoto, l.socio, r.c_str());
      Version(&remoto, 0, 1);
      ASSERT_EQ(GCGenerarSubsistema(&remoto), 0);
      // A file name is the subsystem's label plus the version in two digits. A gets PXA01 (pair 2,
      // private) and RYB01 (pair 3, public); B gets PYB01 (pair 3, private) and RXA01 (pair 2,
      // public).
      Fichero(*l.lado, (p + "01").c_str(), l.rsa_propia, true);
      Fichero(*l.lado, (r + "01").c_str(), l.rsa_socio, false);
    }
  }
};

TEST_F(SaxGestion, ActiveVersionsFollowTheStore) {
  const std::string log = a_.dir + "/log/sax.log";
  ELogOpen(2, log.c_str());
  IdaYVuelta(KCTX_PKEY);
  EXPECT_NE(ReadFile(log).find("PRES_SetSAXCrypt[SESION_PRUEBA][PRV:PXA01][PUB:RYB01]"), std::string::npos);

  // A activates version 2 of its own key; B does not know it yet: B refuses
  // A's signature. Once B activates the same version, the next connection
  // passes. Neither side restarts anything.
  Usar(a_);
  SubsistemaGC filtro = Sub('L', kCodigoA, kCodigoB, 'X', "");
  SubsistemaGC leido;
  ASSERT_EQ(GCConsultarSubsistema(&filtro, 1, &leido), 1);
  SubsistemaGC nuevo = leido;
  // Version 1 stays in slot 0 as it was. With both active, the next trip picks version 2, as the
  // log line with PXA02 confirms.
  Version(&nuevo, 1, 2);
  ASSERT_EQ(GCModificarSubsistema(&leido, &nuevo), 0);
  // The new version needs its file before the next connection. Pair 0 differs from pair 2, so B
  // cannot verify A's signature with the RXA01 it still uses.
  Fichero(a_, "PXA02", 0, true);
  {
    KeyCtx ka, kb;
    PRES_KCTX_new(&ka);
    PRES_KCTX_new(&kb);
    StderrCapture err(b_.dir + "/log/err");
    const Resultado r = Viaje(&ka, &kb, KCTX_PKEY);
    err.Stop();
    EXPECT_EQ(r.a, 0);
    // A succeeds because it depends only on its own store and files; the disagreement comes to
    // light when B checks the signature.
    EXPECT_EQ(r.b, 95);
    PRES_KCTX_delete(&ka);
    PRES_KCTX_delete(&kb);
  }
  EXPECT_NE(ReadFile(log).find("[PRV:PXA02][PUB:RYB01]"), std::string::npos);
  Usar(b_);
  // B sees the same subsystem from the other end: a remote one, with the entity codes swapped and
  // A's letter X.
  filtro = Sub('R', kCodigoB, kCodigoA, 'X', "");
  ASSERT_EQ(GCConsultarSubsistema(&filtro, 1, &leido), 1);
  nuevo = leido;
  Version(&nuevo, 1, 2);
  ASSERT_EQ(GCModificarSubsistema(&leido, &nuevo), 0);
  // The public half of the pair that A stored as PXA02; from here on the two sides agree again.
  Fichero(b_, "RXA02", 0, false);
  IdaYVuelta(KCTX_PKEY);
  ELogClose();
  EXPECT_NE(ReadFile(log).find("PRES_GetSAXCrypt[SESION_PRUEBA][PRVPYB01][PUBRXA02]"), std::string::npos);
}

TEST_F(SaxGestion, MissingSubsystem) {
  const struct {
    Lado* lado;
    int a, b;
  } kCasos[] = {{&a_, 92, -1}, {&b_, 0, 94}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.lado->nombre);
    const char antes = c.lado->perfil.label_clave_local[0];
    // No subsystem was created with letter Z. The failure shows where the altered side looks up
    // its own key: 92 when A builds, 94 when B checks.
    c.lado->perfil.label_clave_local[0] = 'Z';
    KeyCtx ka, kb;
    PRES_KCTX_new(&ka);
    PRES_KCTX_new(&kb);
    StderrCapture err(a_.dir + "/log/err");
    const Resultado r = Viaje(&ka, &kb, KCTX_PKEY);
    const std::string texto = err.Stop();
    EXPECT_EQ(r.a, c.a);
    EXPECT_EQ(r.b, c.b);
    EXPECT_NE(texto.find("[pres_crypto] [GCLabel][LSESION_PRUEBA][Z]:"), std::string::npos) << texto;
    // The letter is put back before the next case; otherwise A would fail again and B's row would
    // never reach B.
    c.lado->perfil.label_clave_local[0] = antes;
    PRES_KCTX_delete(&ka);
    PRES_KCTX_delete(&kb);
  }
}

// The way LogDump shows bytes: letters and digits as " %c", others "%.2X".
std::string ComoVolcado(const std::string& hex) {
  // Each byte gives two characters, so a key of 8 bytes becomes 16: 0x45 is the letter E and turns
  // into " E", while 0x1F turns into "1F".
  const std::string b = qvn::test::Unhex(hex);
  std::string s;
  char t[4];
  for (unsigned char c : b) {
    if (std::isalnum(c) != 0) {
      std::snprintf(t, sizeof t, " %c", c);
    } else {
      std::snprintf(t, sizeof t, "%.2X", c);
    }
    s += t;
  }
  return s;
}

TEST_F(Sax, NoClearKeyInLogOrAlarms) {
  const std::string log = a_.dir + "/log/secretos.log";
  ELogOpen(3, log.c_str());
  // Log and error stream are both captured before the first key is handled, so messages from
  // preparing the slots are searched too.
  StderrCapture err(a_.dir + "/log/secretos.err");
  Ranura(a_, kDes22, a_.perfil.clave_emision);
  // B starts with a wrong reception key and the right one in reserve, which brings the messages of
  // the fallback into the log as well.
  Ranura(b_, kDes22Otra, b_.perfil.clave_recepcion);
  Ranura(b_, kDes22, b_.perfil.clave_reserva);
  KeyCtx ka, kb;
  PRES_KCTX_new(&ka);
  PRES_KCTX_new(&kb);
  const Resultado r = Viaje(&ka, &kb, KCTX_DES22, true);
  EXPECT_EQ(r.b, 0);
  Usar(a_);
  EXPECT_EQ(PRES_CambioClaveDes22(r.enviado.cifrado.clave_nueva, a_.perfil.clave_kek, a_.perfil.clave_emision, &ka), 0);
  PRES_KCTX_delete(&ka);
  PRES_KCTX_delete(&kb);
  // The new key is generated during the trip, so its clear value has to be read back from A's slot
  // before it can be searched for.
  const std::string nueva = Claro(a_, a_.perfil.clave_emision);
  Esquema(PS_CRIPTO_V30, PS_ALG_TD2, PS_AUT_DES);
  IdaYVuelta(KCTX_DES30);
  // Failures too: a wrong key and a missing label.
  Esquema(PS_CRIPTO_V22, PS_ALG_DES, PS_AUT_DES);
  // Makes the next trip fail with 99. A now sends under the new key, which B never installed; B
  // holds kDes22 in reception, copied from the reserve during the first trip, and now kDes22Otra
  // in reserve.
  Ranura(b_, kDes22Otra, b_.perfil.clave_reserva);
  PRES_KCTX_new(&ka);
  PRES_KCTX_new(&kb);
  EXPECT_EQ(Viaje(&ka, &kb, KCTX_DES22, false).b, 99);
  PRES_KCTX_delete(&ka);
  PRES_KCTX_delete(&kb);
  ELogClose();
  std::string todo = ReadFile(log) + err.Stop();
  // Proves that the log really contains dumps; the searches below would pass trivially on an empty
  // log.
  EXPECT_NE(todo.find("INCER22_C -->"), std::string::npos);
  // A dump may be split over several lines, so the search for the dumped form runs on the text
  // with line breaks removed.
  std::string sin_saltos;
  for (char c : todo) {
    if (c != '\n') sin_saltos += c;
  }
  const std::vector<std::string> claves = {kDes22, kDes22Otra, kClaveAB1, kClaveAB2, kClaveBA, "9F36A2B87E150D4B",
                                           "0123456789ABCDEF", "FEDCBA9876543210", nueva};
  for (const std::string& k : claves) {
    SCOPED_TRACE(k);
    std::string minus = k;
    for (char& c : minus) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Each key is looked for in three forms: upper-case hexadecimal, lower-case hexadecimal and
    // the mixed form of a dump.
    EXPECT_EQ(todo.find(k), std::string::npos);
    EXPECT_EQ(todo.find(minus), std::string::npos);
    EXPECT_EQ(sin_saltos.find(ComoVolcado(k)), std::string::npos);
  }
}

}  // namespace
}  // namespace pres_prueba

namespace pres_prueba {
namespace {

// Kinds without a scheme, and records whose lengths no decoder would give:
// a clear refusal, never a read outside the record.
TEST_F(Sax, KindsAndHostileLengths) {
  Usar(a_);
  {
    StderrCapture err(a_.dir + "/log/err");
    T_SAX_CIFRADO sax{};
    KeyCtx k0{KCTX_NINGUNO, nullptr}, k7{7, nullptr};
    // A context without a kind means an unciphered session: both calls succeed and leave only a
    // notice. An unknown kind such as 7 is refused with 91 on both sides.
    EXPECT_EQ(PRES_SetSAXCrypt(&sax, &a_.perfil, &k0, 0), 0);
    EXPECT_EQ(PRES_GetSAXCrypt(&sax, &a_.perfil, &k0), 0);
    EXPECT_EQ(PRES_SetSAXCrypt(&sax, &a_.perfil, &k7, 0), 91);
    EXPECT_EQ(PRES_GetSAXCrypt(&sax, &a_.perfil, &k7), 91);
    const std::string texto = err.Stop();
    EXPECT_NE(texto.find("[SAX SESION_PRUEBA]: No cifrado"), std::string::npos) << texto;
    EXPECT_NE(texto.find("[SAX SESION_PRUEBA]: 7 - cifrado invalido"), std::string::npos) << texto;
  }
  ClavesRsa(2, 3);
  const struct {
    int version, autenticacion;
  } kEsquemas[] = {{PS_CRIPTO_V22, PS_AUT_DES}, {PS_CRIPTO_V30, PS_AUT_DES}, {PS_CRIPTO_V40, PS_AUT_RSA}};
  const struct {
    // Most rows spoil a single length, with negative and oversized values, and keep the other two
    // plausible; the last one sets the three to zero.
    int32_t incertidumbre, clave, firma;
  } kLargos[] = {{-1, 8, 256}, {61, 8, 256}, {100000, 8, 256}, {26, -8, 256}, {26, 100000, 256}, {26, 8, -1},
                 {26, 8, 100000}, {0, 0, 0}};
  for (const auto& e : kEsquemas) {
    Esquema(e.version, PS_ALG_DES, e.autenticacion);
    for (const auto& l : kLargos) {
      SCOPED_TRACE(std::to_string(e.version) + " " + std::to_string(l.incertidumbre) + " " +
                   std::to_string(l.clave) + " " + std::to_string(l.firma));
      KeyCtx ka, kb;
      PRES_KCTX_new(&ka);
      PRES_KCTX_new(&kb);
      // Static because the lambda below becomes a plain function pointer and cannot capture; it
      // can still reach static variables.
      static int32_t inc, cla, fir;
      inc = l.incertidumbre;
      cla = l.clave;
      fir = l.firma;
      StderrCapture err(a_.dir + "/log/err");
      const Resultado r = Viaje(&ka, &kb, Tipo(e.version, e.autenticacion), false, [](T_SAP* s) {
        // Written after decoding, so B receives lengths that do not match what the codecs
        // delivered.
        s->cifrado.incertidumbre_ln = inc;
        s->cifrado.clave_sesion_ln = cla;
        s->cifrado.firma_ln = fir;
      });
      err.Stop();
      // A finished its part before the lengths were altered, so it succeeds in each case.
      EXPECT_EQ(r.a, 0);
      // DES30 carries no signature: a signature length alone changes nothing.
      const bool solo_firma = l.incertidumbre == 26 && l.clave == 8;
      // 26 and 8 are the lengths DES30 expects with simple DES, so its rows that differ only in
      // the signature pass. DES22 refuses the same rows, since 26 falls short of its 34-byte
      // challenge.
      if (solo_firma && e.version == PS_CRIPTO_V30) {
        EXPECT_EQ(r.b, 0);
      } else {
        EXPECT_NE(r.b, 0);
        EXPECT_EQ(kb.handle, nullptr);
      }
      PRES_KCTX_delete(&ka);
      PRES_KCTX_delete(&kb);
    }
  }
}

}  // namespace
}  // namespace pres_prueba
