// Crypto variables of SAP and SAR (module "pres_crypto").
#include "protocol/pres_crypto/sax_cifrado.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "crypto/mdigest.h"
#include "crypto/pkey.h"
#include "keystore/ckds.h"
#include "keystore/env_passwd.h"
#include "keystore/juego_claves.h"
#include "platform/perfil/limites.h"
#include "protocol/pres_crypto/interno.h"

using pres_crypto::Alarma;
using pres_crypto::Volcado;

namespace {

// Holds the replacement random source set by PRES_FuenteAleatoriaSax; null selects GenRandomKey.
// It is one plain variable for the whole process, unlike the per-thread g_motivo, so a change
// affects the next challenge built on any thread.
FuenteAleatoriaSax g_fuente = nullptr;

// Challenge layout: random bytes, then the session code (DES: 8 + 18), then
// the DES22 new key (8).
constexpr int kAleatorioDes = 8;
// 8 + 18 = 26 bytes, which under DES is three whole blocks and a 2-byte tail. The session code
// sits at bytes 8 to 25, and the receiving routines compare exactly that range.
constexpr int kIncertidumbreDes30 = kAleatorioDes + kLongCodigoSesion;  // 26
// The new key follows the session code directly, at bytes 26 to 33, so a DES22 challenge begins
// with the same layout as a DES30 one.
constexpr int kOffClaveNueva = kIncertidumbreDes30;
constexpr int kIncertidumbreDes22 = kOffClaveNueva + 8;  // 34
static_assert(kIncertidumbreDes22 <= kMaxIncertidumbre);
// Public-key challenge: at most an AES block, the session code, and one
// block of PKCS padding.
constexpr int kMaxBloqueCifra = 16;
// Worst case is AES with PKCS padding: 16 random bytes + 18 of session code + up to 16 of growth =
// 50. The challenge is enciphered in place in the PDU field, so the field itself must have this
// room.
static_assert(kMaxBloqueCifra + kLongCodigoSesion + kMaxBloqueCifra <= kMaxIncertidumbre);
// The strict comparison leaves one byte for the terminator that LabelPerfil writes after a label
// of the maximum length.
static_assert(kLimiteLabelClave < kLabelGC);
// The reason of a DES challenge that deciphers to another session code.
constexpr const char* kClaveDesDistinta = "incertidumbre distinta: clave DES distinta de la del remoto";

// The reason of the calling thread's last failure, for the operator's logs:
// a short phrase, then the alarm's detail. Cleared by each call of the
// interface.
thread_local std::string g_motivo;

// A failure: the alarm "[SAX <session>]<detail>" and the reason.
void Falla(const Perfil_sesion* p, const char* frase, const char* formato, ...) __attribute__((format(printf, 3, 4)));
// Both texts come from the same formatted detail, cut at 511 characters, so alarm and reason
// agree. Callers still choose and return the result code themselves. Paths that only log a line
// assign g_motivo directly instead of coming through here.
void Falla(const Perfil_sesion* p, const char* frase, const char* formato, ...) {
  char detalle[512];
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(detalle, sizeof detalle, formato, ap);
  va_end(ap);
  Alarma("[SAX %s]%s", p->sesion, detalle);
  // Only the reason loses its final newlines; the alarm has already gone out with them. For kind
  // 7, the detail ": 7 - cifrado invalido\n" gives the reason "tipo de cifrado no valido : 7 -
  // cifrado invalido".
  g_motivo = std::string(frase) + " " + detalle;
  while (!g_motivo.empty() && g_motivo.back() == '\n') g_motivo.pop_back();
}

// Callers compare the result with CKDS_OK, so a replacement source must return that value on
// success. Any other value makes the building of the challenge or new key fail.
int Aleatorio8(unsigned char out[8]) {
  if (g_fuente != nullptr) return g_fuente(out);
  return GenRandomKey(out);
}

// A key label of the profile (`nombre` its field) into `out`. One longer
// than a key label (kLimiteLabelClave), which only an earlier build could
// store, is refused: cut to the limit it would name another key. The
// reason names the session, the field and the label as stored, with the
// limit's text the profile rules give; empty when taken.
std::string LabelPerfil(const Perfil_sesion* p, const char* campo, size_t ancho, const char* nombre,
                        char out[kLabelGC]) {
  // The field may fill its whole width without a terminator, so the search for the end is bounded
  // by `ancho`. The session name below is measured the same way.
  const std::string_view label(campo, strnlen(campo, ancho));
  const std::string motivo =
      MotivoLimite("sesion " + std::string(p->sesion, strnlen(p->sesion, sizeof p->sesion)) + ", " + nombre + " '" +
                       std::string(label) + "'",
                   label, kLimiteLabelClave);
  // A refused label leaves `out` as an empty string, so no earlier or shortened name can remain in
  // it.
  out[0] = '\0';
  if (!motivo.empty()) return motivo;
  std::memcpy(out, label.data(), label.size());
  out[label.size()] = '\0';
  return motivo;
}

// Number of DES30 keys from CONFIDENCIALIDAD: DES or none 1, TD2 2, TD3 3,
// else 0.
int ClavesDes30(int32_t confidencialidad) {
  // The result also fixes the length of the session-key field: 8 bytes for each key, so TD2 gives
  // 2 keys and 16 bytes. AES values fall to 0 and both DES30 routines refuse them, although
  // CifradoPkey accepts them.
  switch (confidencialidad) {
    case PS_ALG_DES:
    case PS_ALG_NINGUNO: return 1;
    case PS_ALG_TD2: return 2;
    case PS_ALG_TD3: return 3;
    default: return 0;
  }
}

// The cryptographic library's cipher id from CONFIDENCIALIDAD (0: refused).
int CifradoPkey(int32_t confidencialidad) {
  switch (confidencialidad) {
    case PS_ALG_DES:
    case PS_ALG_NINGUNO: return ALG_CIF_DES;
    case PS_ALG_TD2: return ALG_CIF_TD2;
    case PS_ALG_TD3: return ALG_CIF_TD3;
    case PS_ALG_AES: return ALG_CIF_AES128;
    case PS_ALG_AE2: return ALG_CIF_AES192;
    case PS_ALG_AE3: return ALG_CIF_AES256;
    default: return 0;
  }
}

// A set of one key goes through single DES with its first key; larger sets go whole to the triple
// DES routines. The null argument means the zero chaining value, so each call is a unit on its own
// and sender and receiver need share no chaining state.
int CifraSet(const DesKeySet* set, unsigned char* buf, long ln, bool cifrar) {
  if (set->n == 1) {
    return cifrar ? CifrarDES(&set->k[0], buf, ln, nullptr, CKDS_MODO_CBC)
                  : DescifrarDES(&set->k[0], buf, ln, nullptr, CKDS_MODO_CBC);
  }
  return cifrar ? CifrarTDES(set, buf, ln, nullptr, CKDS_MODO_CBC) : DescifrarTDES(set, buf, ln, nullptr, CKDS_MODO_CBC);
}

// Puts a DES value into the context's handle (made when missing).
template <typename T>
bool PonHandle(KeyCtx* ctx, const T& valor) {
  // An existing block is reused and its old key overwritten, so the pointer in the context stays
  // the same. The block has the size of the type first stored (DesBlock for DES22, DesKeySet for
  // DES30), so a context must not change kind while it holds a handle.
  if (ctx->handle == nullptr) {
    ctx->handle = std::malloc(sizeof(T));
    if (ctx->handle == nullptr) return false;
  }
  std::memcpy(ctx->handle, &valor, sizeof(T));
  return true;
}

// ---- DES22 ----

int SetDes22(T_SAX_CIFRADO* sax, const Perfil_sesion* p, KeyCtx* ctx) {
  // Builds everything with a local copy of the key and touches the context only at the end, so a
  // failure during a rebuild leaves the previous handle as it was. Failures to load a key give 91;
  // failures of random data, enciphering or memory give 92.
  int rc = carga_hmk();
  if (rc != CKDS_OK) {
    Falla(p, "clave maestra no cargada", "[DES22][carga_hmk]: error %d", rc);
    return SAX_ERR_ARGUMENTO;
  }
  DesBlock clave{};
  rc = CargarClaveOperativa(p->clave_kek, p->clave_emision, &clave);
  if (rc != CKDS_OK) {
    Falla(p, "clave DES22 de la sesion no cargada", "[DES22][clave_operativa]: error %d", rc);
    return SAX_ERR_ARGUMENTO;
  }
  unsigned char* inc = sax->incertidumbre;
  if (Aleatorio8(inc) != CKDS_OK) {
    DesBorra(&clave, sizeof clave);
    Falla(p, "sin datos aleatorios", "[DES22][aleatorio]: error %d", CKDS_ALEATORIO);
    return SAX_ERR_EMISION;
  }
  std::memcpy(inc + kAleatorioDes, sax->codigo_sesion, kLongCodigoSesion);
  // This dump stops at byte 26 and comes before the new key is made, so it shows only random bytes
  // and the session code.
  Volcado("INCER22 -->", inc, kIncertidumbreDes30);
  if (sax->cambio_clave != 0) {
    unsigned char nueva[8];
    // The new key is enciphered as a separate 8-byte unit before it enters the challenge, and is
    // then enciphered again with the rest. Once the receiver removes the outer layer it still
    // holds the key under the current key, which is the form PRES_CambioClaveDes22 takes.
    rc = Aleatorio8(nueva) == CKDS_OK ? CifrarDES(&clave, nueva, 8, nullptr, CKDS_MODO_CBC) : CKDS_ALEATORIO;
    if (rc != CKDS_OK) {
      DesBorra(nueva, sizeof nueva);
      DesBorra(&clave, sizeof clave);
      Falla(p, "incertidumbre no cifrada", "[DES22][cifrado autenticacion]: error %d", rc);
      return SAX_ERR_EMISION;
    }
    // The sender keeps the enciphered form too, so both ends finish with the same 8 bytes in
    // clave_nueva. The clear value was overwritten in place by the enciphering above.
    std::memcpy(sax->clave_nueva, nueva, 8);
    Volcado("TKEN_C", sax->clave_nueva, 8);
    std::memcpy(inc + kOffClaveNueva, nueva, 8);
  }
  // The length is 34 with or without a key change, and GetDes22 refuses anything shorter.
  sax->incertidumbre_ln = kIncertidumbreDes22;
  rc = CifrarDES(&clave, inc, kIncertidumbreDes22, nullptr, CKDS_MODO_CBC);
  if (rc != CKDS_OK) {
    DesBorra(&clave, sizeof clave);
    Falla(p, "incertidumbre no cifrada", "[DES22][cifrado autenticacion]: error %d", rc);
    return SAX_ERR_EMISION;
  }
  Volcado("INCER22_C -->", inc, kIncertidumbreDes22);
  // In a rebuild the context already has a handle, and this overwrites the key inside it. The
  // local copy is wiped next whether or not the store succeeded.
  const bool ok = PonHandle(ctx, clave);
  DesBorra(&clave, sizeof clave);
  return ok ? SAX_OK : SAX_ERR_EMISION;
}

// Deciphers the received challenge with the key of a slot; true when it
// holds the session code. `claro` receives the deciphered challenge.
int PruebaDes22(const T_SAX_CIFRADO* sax, const Perfil_sesion* p, const unsigned char ranura[8], DesBlock* clave,
                unsigned char claro[kIncertidumbreDes22], bool* coincide) {
  // An empty slot is no error here: CargarClaveOperativa supplies the default key, and the test
  // below decides whether the partner uses it too.
  const int rc = CargarClaveOperativa(p->clave_kek, ranura, clave);
  if (rc != CKDS_OK) {
    Falla(p, "clave DES22 de la sesion no cargada", "[DES22][clave_operativa]: error %d", rc);
    return rc;
  }
  // Works on a copy because deciphering is in place: a second attempt with the backup slot needs
  // the challenge as it was received.
  std::memcpy(claro, sax->incertidumbre, kIncertidumbreDes22);
  Volcado("--> INCER22_C", claro, kIncertidumbreDes22);
  DescifrarDES(clave, claro, kIncertidumbreDes22, nullptr, CKDS_MODO_CBC);
  Volcado("--> INCER22", claro, kIncertidumbreDes22);
  *coincide = std::memcmp(claro + kAleatorioDes, sax->codigo_sesion, kLongCodigoSesion) == 0;
  // CKDS_OK means only that the test was carried out. A wrong key is not an error: it yields other
  // bytes, and the caller must read `coincide` to learn the outcome.
  return CKDS_OK;
}

// Tries the reception slot first and the backup slot only if the session code does not appear,
// which covers a partner still ciphering with the previous key. The context is filled after one of
// them matches, and `clave` then holds the key that did. A context that already has a handle gets
// its key replaced.
int GetDes22(T_SAX_CIFRADO* sax, Perfil_sesion* p, KeyCtx* ctx) {
  const int rc = carga_hmk();
  if (rc != CKDS_OK) {
    Falla(p, "clave maestra no cargada", "[DES22][carga_hmk]: error %d", rc);
    return SAX_ERR_RECEPCION;
  }
  // Only a whole challenge is compared (the peer's length is not trusted).
  if (sax->incertidumbre_ln < kIncertidumbreDes22 || sax->incertidumbre_ln > kMaxIncertidumbre) {
    PC_LOG(1, "[SAX %s][DES22]:longitud de incertidumbre invalida (%d)\n", p->sesion, sax->incertidumbre_ln);
    g_motivo = "incertidumbre de longitud no valida";
    return SAX_ERR_INCERTIDUMBRE;
  }
  DesBlock clave{};
  unsigned char claro[kIncertidumbreDes22];
  bool coincide = false;
  if (PruebaDes22(sax, p, p->clave_recepcion, &clave, claro, &coincide) != CKDS_OK) return SAX_ERR_RECEPCION;
  if (!coincide) {
    PC_LOG(1, "[SAX %s][DES22][clave_backup]\n", p->sesion);
    sax->backup_usado = 1;
    if (PruebaDes22(sax, p, p->clave_reserva, &clave, claro, &coincide) != CKDS_OK) {
      DesBorra(&clave, sizeof clave);
      return SAX_ERR_RECEPCION;
    }
    if (!coincide) {
      DesBorra(&clave, sizeof clave);
      g_motivo = kClaveDesDistinta;
      return SAX_ERR_INCERTIDUMBRE;
    }
    // Reached only when the backup key has revealed the session code. The slot can be copied as it
    // stands because both are kept under the same EMK; an empty backup slot likewise carries over
    // as empty, meaning the default key.
    std::memcpy(p->clave_recepcion, p->clave_reserva, sizeof p->clave_recepcion);
  }
  // The new key comes out of the deciphered challenge still enciphered
  // under the current key.
  if (sax->cambio_clave != 0) {
    std::memcpy(sax->clave_nueva, claro + kOffClaveNueva, 8);
    Volcado("--> NUEVA", sax->clave_nueva, 8);
  }
  const bool ok = PonHandle(ctx, clave);
  DesBorra(&clave, sizeof clave);
  return ok ? SAX_OK : SAX_ERR_RECEPCION;
}

// ---- DES30 ----

int SetDes30(T_SAX_CIFRADO* sax, const Perfil_sesion* p, KeyCtx* ctx) {
  int rc = carga_hmk();
  if (rc != CKDS_OK) {
    Falla(p, "clave maestra no cargada", "[DES30][carga_hmk]: error %d", rc);
    return SAX_ERR_ARGUMENTO;
  }
  const int n = ClavesDes30(p->confidencialidad);
  if (n == 0) {
    Falla(p, "CONFIDENCIALIDAD no valida para DES30", "[DES30]:argumento invalido (alg=%d)", p->confidencialidad);
    return SAX_ERR_ARGUMENTO;
  }
  char label[kLabelGC];
  if (const std::string m = LabelPerfil(p, p->label_clave_local, sizeof p->label_clave_local, "LABEL CLAVE LOCAL", label);
      !m.empty()) {
    Falla(p, "clave no disponible", "%s", m.c_str());
    return SAX_ERR_GENERA_CLAVE;
  }
  DesKeySet set{};
  // Room for the largest set, 3 keys of 8 bytes. Only the first 8 * n bytes are sent, for example
  // 16 for TD2.
  unsigned char bajo_label[24];
  rc = GenDesKeySet(n, label, &set, bajo_label);
  if (rc != CKDS_OK) {
    Falla(p, "clave DES30 no generada", "[GenDesKey][%s]: error SELVALib (rc=%d)", label, rc);
    return SAX_ERR_GENERA_CLAVE;
  }
  unsigned char* inc = sax->incertidumbre;
  rc = Aleatorio8(inc);
  if (rc == CKDS_OK) {
    std::memcpy(inc + kAleatorioDes, sax->codigo_sesion, kLongCodigoSesion);
    sax->incertidumbre_ln = kIncertidumbreDes30;
    rc = CifraSet(&set, inc, kIncertidumbreDes30, true);
  }
  if (rc != CKDS_OK) {
    DesBorra(&set, sizeof set);
    Falla(p, "incertidumbre no cifrada", "[P_Cifrar]: error SELVALib (rc=%d)", rc);
    return SAX_ERR_EMISION;
  }
  std::memcpy(sax->clave_sesion, bajo_label, static_cast<size_t>(8 * n));
  sax->clave_sesion_ln = 8 * n;
  const bool ok = PonHandle(ctx, set);
  DesBorra(&set, sizeof set);
  return ok ? SAX_OK : SAX_ERR_EMISION;
}

// Mirrors SetDes30: converts the received keys from the shared label to master-key form, deciphers
// the challenge with them and accepts them only if the session code appears. The received
// challenge stays unchanged in the PDU, since deciphering is done on a copy.
int GetDes30(T_SAX_CIFRADO* sax, const Perfil_sesion* p, KeyCtx* ctx) {
  int rc = carga_hmk();
  if (rc != CKDS_OK) {
    Falla(p, "clave maestra no cargada", "[DES30][carga_hmk]: error %d", rc);
    return SAX_ERR_RECEPCION;
  }
  const int n = ClavesDes30(p->confidencialidad);
  if (n == 0) {
    Falla(p, "CONFIDENCIALIDAD no valida para DES30", "[DES30]:argumento invalido (alg=%d)", p->confidencialidad);
    return SAX_ERR_RECEPCION;
  }
  // RecipherKeySet is asked for n keys, so the field must hold exactly that many. This also
  // requires both ends to have matching CONFIDENCIALIDAD: a receiver set to TD3 expects 24 bytes
  // and refuses the 16 of a TD2 sender.
  if (sax->clave_sesion_ln != 8 * n) {
    Falla(p, "clave de sesion recibida de longitud no valida", "[DES30]:argumento invalido (lkey=%d)", sax->clave_sesion_ln);
    return SAX_ERR_RECEPCION;
  }
  char label[kLabelGC];
  if (const std::string m =
          LabelPerfil(p, p->label_clave_remota, sizeof p->label_clave_remota, "LABEL CLAVE REMOTA", label);
      !m.empty()) {
    Falla(p, "clave no disponible", "%s", m.c_str());
    return SAX_ERR_CLAVE_REMOTA;
  }
  DesKeySet set{};
  rc = RecipherKeySet(n, sax->clave_sesion, label, &set);
  if (rc != CKDS_OK) {
    Falla(p, "clave de sesion no descifrada", "[RecipherKey][%s]: error SELVALib (rc=%d)", label, rc);
    return SAX_ERR_CLAVE_REMOTA;
  }
  if (sax->incertidumbre_ln < kIncertidumbreDes30 || sax->incertidumbre_ln > kMaxIncertidumbre) {
    DesBorra(&set, sizeof set);
    PC_LOG(1, "[SAX %s][DES30]:longitud de incertidumbre invalida (%d)\n", p->sesion, sax->incertidumbre_ln);
    g_motivo = "incertidumbre de longitud no valida";
    return SAX_ERR_INCERTIDUMBRE;
  }
  unsigned char claro[kMaxIncertidumbre];
  std::memcpy(claro, sax->incertidumbre, static_cast<size_t>(sax->incertidumbre_ln));
  // The whole received length is deciphered, not just 26 bytes, because the treatment of the tail
  // depends on where the unit ends. In a 26-byte unit bytes 24 and 25 are a partial block; in a
  // 32-byte one they belong to a full CBC block.
  rc = CifraSet(&set, claro, sax->incertidumbre_ln, false);
  if (rc != CKDS_OK) {
    DesBorra(&set, sizeof set);
    Falla(p, "incertidumbre no descifrada", "[P_Descifrar]: error SELVALib (rc=%d)", rc);
    return SAX_ERR_DESCIFRADO;
  }
  if (std::memcmp(claro + kAleatorioDes, sax->codigo_sesion, kLongCodigoSesion) != 0) {
    DesBorra(&set, sizeof set);
    g_motivo = kClaveDesDistinta;
    return SAX_ERR_INCERTIDUMBRE;
  }
  const bool ok = PonHandle(ctx, set);
  DesBorra(&set, sizeof set);
  return ok ? SAX_OK : SAX_ERR_RECEPCION;
}

// ---- Public-key scheme ----

// What both directions of the scheme hold while they work.
struct Pkey {
  // Chosen by PreparaPkey from the profile alone, so the two ends agree only if their profiles do.
  // `hash` stays 0 for version 3.0, where the enciphered challenge itself is signed instead of a
  // digest.
  int cifrado = 0;
  bool v40 = false;
  int hash = 0;
  int padding = PADDING_IPS;
  char propia[kLabelGC] = {};
  char socio[kLabelGC] = {};
  EVP_PKEY* privada = nullptr;
  EVP_PKEY* publica = nullptr;
  QVNCR_CTX* cc = nullptr;  // the context made by this call until it is handed over
  // Text of the latest failure. The library calls and the local checks all write here, and the
  // `falla` helpers of SetPkey and GetPkey turn it into the alarm and the reason.
  char err[QVNCR_ERR_SIZE] = {};

  // Releases the keys on every way out, early failures included. The cipher context is released
  // here too unless it was handed over, which is why both directions set `cc` to null after
  // storing it in the caller's context.
  ~Pkey() {
    QVNCR_PKEY_free(privada);
    QVNCR_PKEY_free(publica);
    QVNCR_CTX_cleanup(cc);
  }
};

// Cipher, digest, padding and labels. False with the error text set.
bool PreparaPkey(const Perfil_sesion* p, Pkey* k) {
  k->cifrado = CifradoPkey(p->confidencialidad);
  k->v40 = p->version_cripto == PS_CRIPTO_V40;
  k->hash = k->v40 ? ALG_HASH_SHA256 : 0;
  k->padding = k->v40 ? PADDING_PKCS : PADDING_IPS;
  // Versioned labels need both settings. With GESTION CLAVES 'S' but another authentication, the
  // labels are taken from the profile as they stand.
  if (p->gestion_claves == 'S' && p->autenticacion == PS_AUT_RSA) {
    if (ValidarLabelGC(p, k->propia, k->socio) != 0) {
      std::snprintf(k->err, sizeof k->err, "[GCLabel]:label de clave no disponible");
      return false;
    }
  } else {
    // Both labels are read before the loop body first runs. If both are too long, the local one is
    // the one reported.
    for (const std::string& m :
         {LabelPerfil(p, p->label_clave_local, sizeof p->label_clave_local, "LABEL CLAVE LOCAL", k->propia),
          LabelPerfil(p, p->label_clave_remota, sizeof p->label_clave_remota, "LABEL CLAVE REMOTA", k->socio)}) {
      if (!m.empty()) {
        std::snprintf(k->err, sizeof k->err, "%s", m.c_str());
        return false;
      }
    }
  }
  // Applied to labels from either source, because each becomes part of a key file's path. An empty
  // label is caught here, as LabelPerfil sets only an upper limit.
  for (const char* label : {k->propia, k->socio}) {
    if (!pres_crypto::LabelFicheroValido(label)) {
      std::snprintf(k->err, sizeof k->err, "[%s]:nombre de clave invalido", label);
      return false;
    }
  }
  return true;
}

// The own private key and the partner's public key. False with the text.
bool LeeClaves(const Perfil_sesion* p, Pkey* k) {
  k->publica = QVNCR_PKEY_read(nullptr, k->socio, 1, nullptr, k->err);
  if (k->publica == nullptr) return false;
  // One byte longer than the field and zero-filled, so the entity code is terminated even when it
  // occupies the full width.
  char entidad[sizeof p->codigo_local + 1] = {};
  std::memcpy(entidad, p->codigo_local, sizeof p->codigo_local);
  const char* pass = env_passwd(entidad);
  if (pass == nullptr) {
    std::snprintf(k->err, sizeof k->err, "[%s]:no hay clave de acceso para la entidad", k->propia);
    return false;
  }
  k->privada = QVNCR_PKEY_read(nullptr, k->propia, 0, pass, k->err);
  return k->privada != nullptr;
}

// Order matters: the challenge is enciphered first, then its enciphered form is signed, and the
// wrapped session key is copied to the PDU once the signature exists. The context receives its
// handle last, so a failure at any step leaves it without one. Every failure here returns 92.
int SetPkey(T_SAX_CIFRADO* sax, const Perfil_sesion* p, KeyCtx* ctx) {
  Pkey k;
  // Captures `k` by reference, so the alarm carries whatever text `k.err` holds at the moment of
  // the failure.
  auto falla = [&](const std::string& frase) {
    Falla(p, frase.c_str(), "%s", k.err);
    return SAX_ERR_EMISION;
  };
  if (!PreparaPkey(p, &k)) return falla("clave no disponible");
  const int bloque = QVNCR_cipher_block(k.cifrado);
  unsigned char* inc = sax->incertidumbre;
  // An unknown cipher has no block: the library refuses it below.
  if (bloque > 0 && QVNCR_getrandom(inc, static_cast<unsigned>(bloque)) != 1) {
    std::snprintf(k.err, sizeof k.err, "[getrandom]:sin datos aleatorios");
    return falla("sin datos aleatorios");
  }
  std::memcpy(inc + bloque, sax->codigo_sesion, kLongCodigoSesion);
  // For DES this is 8 + 18 = 26 bytes, for AES 16 + 18 = 34. PKCS padding later raises them to 32
  // and 48; IPS leaves them unchanged.
  int ln = bloque + kLongCodigoSesion;
  Volcado("<--INCER", inc, ln);
  PC_LOG(2, "PRES_SetSAXCrypt[%s][PRV:%s][PUB:%s]\n", p->sesion, k.propia, k.socio);
  if (!LeeClaves(p, &k)) return falla("clave no leida");
  if (!k.v40) {
    const struct {
      EVP_PKEY* clave;
      const char* label;
    } kClaves[] = {{k.privada, k.propia}, {k.publica, k.socio}};
    for (const auto& c : kClaves) {
      // 128 bytes are 1024 bits, the only size version 3.0 takes. Both keys are checked: the own
      // one signs and the partner's wraps the session key.
      if (QVNCR_PKEY_size(c.clave) != 128) {
        std::snprintf(k.err, sizeof k.err, "[%s]:longitud clave incorrecta (%d)", c.label, QVNCR_PKEY_size(c.clave));
        return falla("clave de longitud no valida para 3.0");
      }
    }
  }
  QVNCR_KEY kb{};
  kb.pkey = k.publica;
  // Makes the new session key, returns a context ready to encipher with it and leaves in `kb` the
  // key wrapped under the partner's public key, with its length, ready for the PDU.
  k.cc = QVNCR_CTX_setkey(k.cifrado, k.padding, &kb, k.err);
  if (k.cc == nullptr) return falla(std::string("clave de sesion no cifrada con ") + k.socio);
  // A temporary view of the context, so the normal cipher routine can be used before the caller's
  // context owns anything. `k` remains the owner until the handover below.
  KeyCtx tmp{KCTX_PKEY, k.cc};
  if (PRES_KCTX_pkey_cipher(&tmp, inc, &ln) != 1) {
    std::snprintf(k.err, sizeof k.err, "[Cifrado Incertidumbre]");
    return falla("incertidumbre no cifrada");
  }
  sax->incertidumbre_ln = ln;
  Volcado("<--INCER_C", inc, ln);
  unsigned char resumen[32];
  const unsigned char* firmar = inc;
  size_t ln_firmar = static_cast<size_t>(ln);
  if (k.v40) {
    size_t ln_resumen = sizeof resumen;
    if (QVNCR_MD_hash(k.hash, inc, static_cast<size_t>(ln), resumen, &ln_resumen, k.err) != 1) {
      return falla("resumen SHA-256 no calculado");
    }
    firmar = resumen;
    ln_firmar = ln_resumen;
  }
  Volcado("<--HASH", firmar, static_cast<int>(ln_firmar));
  // Carries the room available into the signing call and comes back with the length actually
  // written.
  size_t ln_firma = kMaxFirma;
  if (QVNCR_PKEY_sign(k.privada, k.hash, firmar, ln_firmar, k.padding, sax->firma, &ln_firma, k.err) != 1) {
    return falla(std::string("firma no generada con ") + k.propia);
  }
  sax->firma_ln = static_cast<int32_t>(ln_firma);
  Volcado("<--SIGN", sax->firma, sax->firma_ln);
  std::memcpy(sax->clave_sesion, kb.bytes, static_cast<size_t>(kb.length));
  sax->clave_sesion_ln = static_cast<int32_t>(kb.length);
  ctx->handle = k.cc;
  k.cc = nullptr;
  return SAX_OK;
}

// Runs the sender's steps in reverse: verify the signature, unwrap the session key, decipher the
// challenge, compare the session code. The verification has to come before the deciphering,
// because the signature covers the enciphered bytes and deciphering overwrites them in the PDU
// field.
int GetPkey(T_SAX_CIFRADO* sax, const Perfil_sesion* p, KeyCtx* ctx) {
  Pkey k;
  auto falla = [&](int resultado, const std::string& frase) {
    Falla(p, frase.c_str(), "%s", k.err);
    return resultado;
  };
  if (!PreparaPkey(p, &k)) return falla(SAX_ERR_RECEPCION, "clave no disponible");
  PC_LOG(2, "PRES_GetSAXCrypt[%s][PRV%s][PUB%s]\n", p->sesion, k.propia, k.socio);
  if (!LeeClaves(p, &k)) return falla(SAX_ERR_RECEPCION, "clave no leida");
  // These lengths come from the received PDU and are used below as copy and read sizes. They are
  // signed, so negative values are refused before the conversions to unsigned types.
  if (sax->incertidumbre_ln < 0 || sax->incertidumbre_ln > kMaxIncertidumbre || sax->firma_ln < 0 ||
      sax->firma_ln > kMaxFirma || sax->clave_sesion_ln < 0 || sax->clave_sesion_ln > kMaxClaveSesion) {
    std::snprintf(k.err, sizeof k.err, ":longitud de variable invalida");
    return falla(SAX_ERR_INCERTIDUMBRE, "variables cifradas de longitud no valida");
  }
  unsigned char resumen[32];
  const unsigned char* verificar = sax->incertidumbre;
  size_t ln_verificar = static_cast<size_t>(sax->incertidumbre_ln);
  if (k.v40) {
    size_t ln_resumen = sizeof resumen;
    if (QVNCR_MD_hash(k.hash, sax->incertidumbre, ln_verificar, resumen, &ln_resumen, k.err) != 1) {
      return falla(SAX_ERR_RECEPCION, "resumen SHA-256 no calculado");
    }
    verificar = resumen;
    ln_verificar = ln_resumen;
    Volcado("--> HASH", resumen, static_cast<int>(ln_resumen));
  }
  Volcado("--> SIGN", sax->firma, sax->firma_ln);
  if (QVNCR_PKEY_verify(k.publica, k.hash, verificar, ln_verificar, k.padding, sax->firma,
                        static_cast<size_t>(sax->firma_ln), k.err) != 1) {
    return falla(SAX_ERR_DESCIFRADO, std::string("firma no valida con ") + k.socio);
  }
  QVNCR_KEY kb{};
  kb.pkey = k.privada;
  kb.length = static_cast<uint64_t>(sax->clave_sesion_ln);
  std::memcpy(kb.bytes, sax->clave_sesion, static_cast<size_t>(sax->clave_sesion_ln));
  Volcado("--> CLAVE", kb.bytes, sax->clave_sesion_ln);
  k.cc = QVNCR_CTX_getkey(k.cifrado, k.padding, &kb, k.err);
  if (k.cc == nullptr) return falla(SAX_ERR_CLAVE_REMOTA, std::string("clave de sesion no descifrada con ") + k.propia);
  // Deciphering never lengthens the challenge: it stays within its field.
  KeyCtx tmp{KCTX_PKEY, k.cc};
  int ln = sax->incertidumbre_ln;
  if (PRES_KCTX_pkey_cipher(&tmp, sax->incertidumbre, &ln) != 1) {
    std::snprintf(k.err, sizeof k.err, "[Descifrando Incertidumbre]");
    return falla(SAX_ERR_DESCIFRADO, "incertidumbre no descifrada");
  }
  sax->incertidumbre_ln = ln;
  Volcado("--> INCER", sax->incertidumbre, ln);
  Volcado("SESION", sax->codigo_sesion, kLongCodigoSesion);
  const int bloque = QVNCR_cipher_block(k.cifrado);
  // The length is tested first so the comparison stays within the deciphered bytes. Random bytes
  // fill one cipher block, so the session code starts at byte 8 for DES and at 16 for AES.
  if (ln < bloque + kLongCodigoSesion ||
      std::memcmp(sax->incertidumbre + bloque, sax->codigo_sesion, kLongCodigoSesion) != 0) {
    std::snprintf(k.err, sizeof k.err, ":Incertidumbre no coincide");
    return falla(SAX_ERR_INCERTIDUMBRE, "incertidumbre distinta");
  }
  // The context handed over is the one that has just deciphered the challenge, as the sender's has
  // enciphered it. Nulling `k.cc` keeps the destructor from releasing what the caller now owns.
  ctx->handle = k.cc;
  k.cc = nullptr;
  return SAX_OK;
}

// Clears the session key and signature before any early return, so an unciphered or repeated call
// leaves none from an earlier PDU. The challenge and its length are not cleared here.
int SetSax(T_SAX_CIFRADO* sax, const Perfil_sesion* perfil, KeyCtx* ctx, int reconstruir) {
  PC_LOG(2, "PRES_SetSAXCrypt[%s][%p:%p]\n", perfil->sesion, static_cast<void*>(ctx), ctx->handle);
  sax->clave_sesion_ln = 0;
  std::memset(sax->clave_sesion, 0, sizeof sax->clave_sesion);
  sax->firma_ln = 0;
  std::memset(sax->firma, 0, sizeof sax->firma);
  if (ctx->tipo == KCTX_NINGUNO) {
    Alarma("[SAX %s]: No cifrado", perfil->sesion);
    return SAX_OK;
  }
  // DES22 can be rebuilt because its key comes from the profile and is simply loaded again. The
  // other kinds make new keys on each build, so rebuilding would replace keys already in use on
  // the connection.
  if (ctx->handle != nullptr && !(reconstruir == 1 && ctx->tipo == KCTX_DES22)) {
    PC_LOG(1, "[SAX %s][TKE Duplicado]:%p\n", perfil->sesion, ctx->handle);
    return SAX_OK;
  }
  switch (ctx->tipo) {
    case KCTX_DES22: return SetDes22(sax, perfil, ctx);
    case KCTX_DES30: return SetDes30(sax, perfil, ctx);
    case KCTX_PKEY: return SetPkey(sax, perfil, ctx);
    default:
      Falla(perfil, "tipo de cifrado no valido", ": %d - cifrado invalido\n", ctx->tipo);
      return SAX_ERR_ARGUMENTO;
  }
}

int GetSax(T_SAX_CIFRADO* sax, Perfil_sesion* perfil, KeyCtx* ctx) {
  PC_LOG(2, "PRES_GetSAXCrypt[%s][%p:%p]\n", perfil->sesion, static_cast<void*>(ctx), ctx->handle);
  if (ctx->tipo == KCTX_NINGUNO) {
    Alarma("[SAX %s]: No cifrado", perfil->sesion);
    return SAX_OK;
  }
  // DES22 is left out on purpose: each received PDU is checked again and its key reloaded, as the
  // slot may have changed since. For the other kinds a repeated PDU is accepted without checking
  // its variables, and the keys in use stay.
  if ((ctx->tipo == KCTX_DES30 || ctx->tipo == KCTX_PKEY) && ctx->handle != nullptr) {
    PC_LOG(1, "[SAX %s][TKR Duplicado]:%p\n", perfil->sesion, ctx->handle);
    return SAX_OK;
  }
  switch (ctx->tipo) {
    case KCTX_DES22: return GetDes22(sax, perfil, ctx);
    case KCTX_DES30: return GetDes30(sax, perfil, ctx);
    case KCTX_PKEY: return GetPkey(sax, perfil, ctx);
    default:
      Falla(perfil, "tipo de cifrado no valido", ": %d - cifrado invalido\n", ctx->tipo);
      return SAX_ERR_ARGUMENTO;
  }
}

}  // namespace

void PRES_FuenteAleatoriaSax(FuenteAleatoriaSax fuente) { g_fuente = fuente; }

// Clears the thread's reason first, so a failure in an earlier call cannot show up in this one.
// `motivo` is always assigned when given, which also empties any text the caller left in it.
int PRES_SetSAXCrypt(T_SAX_CIFRADO* sax, const Perfil_sesion* perfil, KeyCtx* ctx, int reconstruir,
                     std::string* motivo) {
  g_motivo.clear();
  const int rc = SetSax(sax, perfil, ctx, reconstruir);
  if (motivo != nullptr) *motivo = rc != SAX_OK ? g_motivo : std::string();
  return rc;
}

int PRES_GetSAXCrypt(T_SAX_CIFRADO* sax, Perfil_sesion* perfil, KeyCtx* ctx, std::string* motivo) {
  g_motivo.clear();
  const int rc = GetSax(sax, perfil, ctx);
  if (motivo != nullptr) *motivo = rc != SAX_OK ? g_motivo : std::string();
  return rc;
}
