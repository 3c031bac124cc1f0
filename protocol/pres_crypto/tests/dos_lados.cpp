/*
 * Plays both ends of a ciphered session inside one process. SetUp gives the two sides different
 * master and transport keys but the same clear keys under the shared DES labels, and the key
 * helpers then fill profile slots and RSA files. Viaje lets A build the crypto variables, takes
 * the SAP through the codecs and lets B check them; Unidades then pushes data through the two
 * resulting contexts. The side in force lives in process-wide state (environment, loaded master
 * key, key directory), so Usar must run before key work for the other side.
 */
#include "protocol/pres_crypto/tests/dos_lados.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "keystore/env_passwd.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/tests/caja.h"
#include "protocol/soporte/unidad.h"

namespace pres_prueba {

namespace {

DesBlock B(const char* hex) {
  DesBlock b{};
  // A bad literal is reported with its text but does not stop the test; the caller goes on with
  // the block returned.
  EXPECT_TRUE(HexToBlock(hex, &b)) << hex;
  return b;
}

void Perfil(Perfil_sesion* p, const char* local, const char* remoto, const char* label_local,
            const char* label_remota) {
  *p = Perfil_sesion{};
  // The record was just reset as a whole, so the key slots start empty. Ranura depends on this: an
  // all-zero clave_kek tells it that the side has no EMK yet.
  std::strcpy(p->sesion, "SESION_PRUEBA");
  std::strcpy(p->codigo_local, local);
  std::strcpy(p->codigo_remoto, remoto);
  std::strcpy(p->aplic, kAplic);
  p->num_version = 52;
  p->longitud_tampon = 4050;
  p->ascii_ebcdic = 1;
  p->version_cripto = PS_CRIPTO_V22;
  p->confidencialidad = PS_ALG_DES;
  p->autenticacion = PS_AUT_DES;
  p->desconexion_automatica = 1;
  p->gestion_claves = 'N';
  std::strcpy(p->label_clave_local, label_local);
  std::strcpy(p->label_clave_remota, label_remota);
}

}  // namespace

EVP_PKEY* Rsa(int indice) {
  static EVP_PKEY* claves[4] = {};
  // indice must be 0 to 3. The pair stays cached for the life of the process, so callers must not
  // free it; after a failed generation the entry is still null and the next call tries again.
  if (claves[indice] == nullptr) {
    char err[QVNCR_ERR_SIZE] = {};
    claves[indice] = QVNCR_PKEY_new_rsa(indice < 2 ? 1024 : 2048, err);
    EXPECT_NE(claves[indice], nullptr) << err;
  }
  return claves[indice];
}

void DosLados::SetUp() {
  ASSERT_EQ(QVNCR_Init(), 1);
  a_.inst = &inst_a_;
  a_.dir = inst_a_.home();
  a_.nombre = 'A';
  b_.inst = &inst_b_;
  b_.dir = inst_b_.home();
  b_.nombre = 'B';
  Perfil(&a_.perfil, kCodigoA, kCodigoB, kLabelAB, kLabelBA);
  Perfil(&b_.perfil, kCodigoB, kCodigoA, kLabelBA, kLabelAB);
  const struct {
    Lado* lado;
    const char* hmk1;
    const char* hmk2;
    const char* transporte;
  } kLados[] = {{&a_, "0123456789ABCDEF", "FEDCBA9876543210", "3B3898371520F75E"},
                {&b_, "922FB510C71F436E", "2F22E49BAB7CA1AC", "9B5B7A0E1F2D3C4B"}};
  // Usar comes first because the key store calls act on the side in force. After the loop the
  // process is left on B, so a test working directly with A's keys must switch back.
  for (const auto& l : kLados) {
    Usar(*l.lado);
    const DesBlock hmk[2] = {B(l.hmk1), B(l.hmk2)};
    ASSERT_EQ(CkdsInstalaHMK(hmk), CKDS_OK) << CkdsDetalleError();
    const DesBlock transporte = B(l.transporte);
    ASSERT_EQ(CkdsAltaClave(CKDS_LABEL_TRANSPORTE, &transporte, 1, false), CKDS_OK);
    const DesBlock ab[2] = {B(kClaveAB1), B(kClaveAB2)};
    ASSERT_EQ(CkdsAltaClave(kLabelAB, ab, 2, false), CKDS_OK);
    const DesBlock ba = B(kClaveBA);
    ASSERT_EQ(CkdsAltaClave(kLabelBA, &ba, 1, false), CKDS_OK);
  }
  PRES_FuenteAleatoriaSax(nullptr);
}

void DosLados::TearDown() {
  PRES_FuenteAleatoriaSax(nullptr);
  CkdsOlvidaHMK();
}

void DosLados::Usar(Lado& l) {
  setenv("QVN_HOME", l.dir.c_str(), 1);
  setenv("QVN_DATA", l.dir.c_str(), 1);
  // Forgetting the loaded master key makes the next key operation load the one of the new side.
  CkdsOlvidaHMK();
  ASSERT_EQ(PKEY_SetStore(l.dir.c_str()), 0);
}

void DosLados::Ranura(Lado& l, const char* hex, unsigned char slot[8]) {
  Usar(l);
  static const unsigned char kCeros[8] = {};
  DesBlock emk_hmk, emk_pp;
  // The EMK exists in two forms: emk_pp, under the transport key, is what the profile keeps, and
  // emk_hmk is the form CifrarDES takes. A second slot of the same side reuses the EMK, so both
  // slots stay readable.
  if (std::memcmp(l.perfil.clave_kek, kCeros, 8) == 0) {
    ASSERT_EQ(GenDesKey(&emk_hmk, &emk_pp, CKDS_LABEL_TRANSPORTE), CKDS_OK);
    BlockToBytes(&emk_pp, l.perfil.clave_kek);
  } else {
    BytesToBlock(l.perfil.clave_kek, &emk_pp);
    ASSERT_EQ(RecipherKey(&emk_pp, &emk_hmk, CKDS_LABEL_TRANSPORTE), CKDS_OK);
  }
  const DesBlock k = B(hex);
  BlockToBytes(&k, slot);
  ASSERT_EQ(CifrarDES(&emk_hmk, slot, 8, nullptr, CKDS_MODO_CBC), CKDS_OK);
}

std::string DosLados::Claro(Lado& l, const unsigned char slot[8]) {
  Usar(l);
  DesBlock emk_pp, emk_hmk;
  BytesToBlock(l.perfil.clave_kek, &emk_pp);
  EXPECT_EQ(RecipherKey(&emk_pp, &emk_hmk, CKDS_LABEL_TRANSPORTE), CKDS_OK);
  unsigned char c[8];
  // Deciphering works in place, so it runs on a copy and the profile slot stays enciphered.
  std::memcpy(c, slot, 8);
  EXPECT_EQ(DescifrarDES(&emk_hmk, c, 8, nullptr, CKDS_MODO_CBC), CKDS_OK);
  DesBlock b;
  BytesToBlock(c, &b);
  char hex[17];
  BlockToHex(&b, hex);
  return hex;
}

void DosLados::ClavesRsa(int ia, int ib) {
  char err[QVNCR_ERR_SIZE] = {};
  const struct {
    Lado* lado;
    int propia;
    int socio;
    const char* codigo;
  } kLados[] = {{&a_, ia, ib, kCodigoA}, {&b_, ib, ia, kCodigoB}};
  for (const auto& l : kLados) {
    Usar(*l.lado);
    ASSERT_EQ(QVNCR_PKEY_write(Rsa(l.propia), nullptr, l.lado->perfil.label_clave_local, 0, env_passwd(l.codigo), err),
              1)
        << err;
    ASSERT_EQ(QVNCR_PKEY_write(Rsa(l.socio), nullptr, l.lado->perfil.label_clave_remota, 1, nullptr, err), 1) << err;
  }
}

DosLados::Resultado DosLados::Viaje(KeyCtx* ka, KeyCtx* kb, int tipo, bool cambio_clave, void (*tocar)(T_SAP*)) {
  Resultado r;
  // A context that already holds a handle keeps its own kind; tipo applies to empty ones.
  if (ka->handle == nullptr) ka->tipo = tipo;
  if (kb->handle == nullptr) kb->tipo = tipo;
  Usar(a_);
  a_.perfil.cambio_clave = cambio_clave ? 1 : 0;
  EXPECT_EQ(SetSapCodesEn(&r.enviado, &a_.perfil, std::time(nullptr)), 1);
  r.enviado.tipo_conexion = -1;
  r.enviado.cifrado.cambio_clave = r.enviado.notificacion.cambio_clave;
  r.a = PRES_SetSAXCrypt(&r.enviado.cifrado, &a_.perfil, ka, 0);
  // B has not run when A fails, so r.b keeps its initial -1.
  if (r.a != 0) return r;

  // The SAP on the wire: code, session code and trailer, as the transports
  // send and receive it.
  qvn::test::Caja c;
  EXPECT_EQ(SAP_StructToString(&r.enviado, c.u(), &a_.perfil), 1);
  c.pdu = PDU_SAP;
  ClaveToData(c.u(), 1);
  InsertSession(c.u(), &a_.perfil);
  InsertCrc(1, c.u(), 0, 0);
  EXPECT_EQ(CheckCrc(1, c.u(), 0), 1);
  NombrePDU(c.u());
  EXPECT_EQ(ExtractSession(c.u(), &b_.perfil), 1);
  c.longitud -= 3;
  EXPECT_EQ(SAP_StringToStruct(c.u(), &r.recibido, &b_.perfil), 1);
  r.recibido.cifrado.cambio_clave = r.recibido.notificacion.cambio_clave;
  // The change is made on the decoded copy and before switching to B. A variable set here, such as
  // the master key path, therefore takes effect when B loads its key.
  if (tocar != nullptr) tocar(&r.recibido);
  Usar(b_);
  r.b = PRES_GetSAXCrypt(&r.recibido.cifrado, &b_.perfil, kb);
  return r;
}

void DosLados::Unidades(KeyCtx* ka, KeyCtx* kb) {
  std::vector<int> largos;
  for (int n = 1; n <= 40; ++n) largos.push_back(n);
  for (int n : {63, 64, 65, 255, 256, 1000, 2048, 4095, 4096, 4097, 9999, 10000}) largos.push_back(n);
  const bool pkcs = ka->tipo == KCTX_PKEY && a_.perfil.version_cripto == PS_CRIPTO_V40;
  for (int n : largos) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> claro(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) claro[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + n);
    std::vector<unsigned char> u(claro);
    u.resize(claro.size() + kKctxMargen);
    int ln = n;
    Usar(a_);
    if (ka->tipo == KCTX_PKEY) {
      ASSERT_EQ(PRES_KCTX_pkey_cipher(ka, u.data(), &ln), 1);
    } else {
      ASSERT_EQ(PRES_KCTX_des_encrypt(ka, u.data(), ln), 1);
    }
    if (pkcs) {
      const int bloque = a_.perfil.confidencialidad >= PS_ALG_AES && a_.perfil.confidencialidad <= PS_ALG_AE3 ? 16 : 8;
      // Padding adds a whole block when the length is already a multiple: with 16-byte blocks, 15
      // bytes become 16 and 16 become 32.
      EXPECT_EQ(ln, (n / bloque + 1) * bloque);
    } else {
      EXPECT_EQ(ln, n);
    }
    // The comparison reads 8 bytes, and a shorter unit could match its clear text by chance.
    if (n >= 8) {
      EXPECT_NE(std::memcmp(u.data(), claro.data(), 8), 0);
    }
    Usar(b_);
    if (kb->tipo == KCTX_PKEY) {
      ASSERT_EQ(PRES_KCTX_pkey_cipher(kb, u.data(), &ln), 1);
    } else {
      ASSERT_EQ(PRES_KCTX_des_decrypt(kb, u.data(), ln), 1);
    }
    ASSERT_EQ(ln, n);
    ASSERT_EQ(std::memcmp(u.data(), claro.data(), claro.size()), 0);
  }
}

}  // namespace pres_prueba
