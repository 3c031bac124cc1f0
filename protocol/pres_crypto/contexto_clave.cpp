// Presentation key contexts (module "pres_crypto").
#include "protocol/pres_crypto/contexto_clave.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"
#include "keystore/ckds.h"
#include "keystore/clave_tampon.h"
#include "platform/claves/claves.h"
#include "protocol/pres_crypto/interno.h"

using pres_crypto::Alarma;
using pres_crypto::Volcado;

namespace {

// Bytes of a DES handle of each kind (0 for other kinds).
size_t TamanoHandle(int32_t tipo) {
  // PRES_KCTX_delete wipes this many bytes before it frees the handle, so a DES kind missing here
  // would be freed with its key still in memory.
  switch (tipo) {
    case KCTX_DES22: return sizeof(DesBlock);
    case KCTX_DES30: return sizeof(DesKeySet);
    default: return 0;
  }
}

// Eight zero bytes are the only sign of an empty slot; PRES_CambioClaveDes22 then makes a new EMK.
bool RanuraVacia(const unsigned char r[8]) {
  static const unsigned char kCeros[8] = {};
  return std::memcmp(r, kCeros, sizeof kCeros) == 0;
}

// Enciphers or deciphers with the DES handle of a kind-1 or kind-2 context.
int DesCifra(KeyCtx* ctx, unsigned char* buf, int len, bool cifrar) {
  // A missing context or handle fails without an alarm, while a handle of the wrong kind raises
  // one.
  if (ctx == nullptr || ctx->handle == nullptr) return 0;
  if (ctx->tipo != KCTX_DES22 && ctx->tipo != KCTX_DES30) {
    Alarma(cifrar ? "[Des_Cifrado]:argumento invalido (alg=%d)" : "[Des_Descifrado]:argumento invalido (alg=%d)",
           ctx->tipo);
    return 0;
  }
  int rc;
  if (ctx->tipo == KCTX_DES22) {
    const DesBlock* k = static_cast<const DesBlock*>(ctx->handle);
    // Both directions pass the same null vector and CBC mode; changing one alone would spoil the
    // deciphered text.
    rc = cifrar ? CifrarDES(k, buf, len, nullptr, CKDS_MODO_CBC) : DescifrarDES(k, buf, len, nullptr, CKDS_MODO_CBC);
  } else {
    const DesKeySet* set = static_cast<const DesKeySet*>(ctx->handle);
    // A set holding one key runs as single DES on k[0]; other counts go to triple DES as a whole
    // set.
    if (set->n == 1) {
      rc = cifrar ? CifrarDES(&set->k[0], buf, len, nullptr, CKDS_MODO_CBC)
                  : DescifrarDES(&set->k[0], buf, len, nullptr, CKDS_MODO_CBC);
    } else {
      rc = cifrar ? CifrarTDES(set, buf, len, nullptr, CKDS_MODO_CBC)
                  : DescifrarTDES(set, buf, len, nullptr, CKDS_MODO_CBC);
    }
  }
  // The store's code becomes 1 for success and 0 for failure, the opposite sense to
  // PRES_CambioClaveDes22.
  if (rc == CKDS_OK) return 1;
  if (ctx->tipo == KCTX_DES22) {
    Alarma(cifrar ? "[Des22_Cifrado]:error %d" : "[Des22_Descifrado]: error %d", rc);
  } else {
    Alarma(cifrar ? "[Des30_Cifrado]:error %d" : "[Des30_Descifrado]: error %d", rc);
  }
  return 0;
}

}  // namespace

// Overwrites the handle without releasing it, so a context in use must go through PRES_KCTX_delete
// first.
void PRES_KCTX_new(KeyCtx* ctx) {
  ctx->tipo = KCTX_NINGUNO;
  ctx->handle = nullptr;
  PC_LOG(2, "PRES_KCTX_new(%p->%p)\n", static_cast<void*>(ctx), ctx->handle);
}

// Leaves the context as PRES_KCTX_new does, so a second call finds no handle and frees nothing.
void PRES_KCTX_delete(KeyCtx* ctx) {
  PC_LOG(2, "PRES_KCTX_delete(%p->%d:%p)\n", static_cast<void*>(ctx), ctx->tipo, ctx->handle);
  if (ctx->handle != nullptr) {
    if (ctx->tipo == KCTX_PKEY) {
      QVNCR_CTX_cleanup(static_cast<QVNCR_CTX*>(ctx->handle));
    } else {
      // The kind gives the size to wipe, so tipo may be reset only after this.
      DesBorra(ctx->handle, TamanoHandle(ctx->tipo));
      std::free(ctx->handle);
    }
  }
  ctx->tipo = KCTX_NINGUNO;
  ctx->handle = nullptr;
}

// On entry len is the data length, on success the enciphered length; a failure leaves it unchanged
// although buf may already be partly overwritten. The buffer needs room for the padding.
int PRES_KCTX_pkey_cipher(KeyCtx* ctx, unsigned char* buf, int* len) {
  PC_LOG(2, "PRES_KCTX_pkey_cipher[%p:%p][len=%d]\n", static_cast<void*>(ctx), ctx != nullptr ? ctx->handle : nullptr,
         *len);
  if (ctx == nullptr || ctx->handle == nullptr) return 0;
  if (ctx->tipo != KCTX_PKEY) {
    Alarma("[PKEY_Cifrado]:argumento invalido (alg=%d)", ctx->tipo);
    return 0;
  }
  QVNCR_CTX* c = static_cast<QVNCR_CTX*>(ctx->handle);
  char err[QVNCR_ERR_SIZE] = {};
  int n = 0;
  if (QVNCR_CTX_cipher_update(c, buf, *len, buf, &n, err) != 1) {
    Alarma("[PKEY_Cifrado]%s", err);
    return 0;
  }
  PC_LOG(2, "cipher_update[%p-%d]\n", static_cast<void*>(buf), n);
  int m = 0;
  // The last block goes right behind the n bytes already written: with n = 16 and m = 16 the
  // caller gets a length of 32.
  if (QVNCR_CTX_cipher_final(c, buf + n, &m, err) != 1) {
    Alarma("[PKEY_Cifrado]%s", err);
    return 0;
  }
  PC_LOG(2, "cipher_final[%p-%d]\n", static_cast<void*>(buf + n), m);
  *len = n + m;
  return 1;
}

int PRES_KCTX_des_encrypt(KeyCtx* ctx, unsigned char* buf, int len) { return DesCifra(ctx, buf, len, true); }

int PRES_KCTX_des_decrypt(KeyCtx* ctx, unsigned char* buf, int len) { return DesCifra(ctx, buf, len, false); }

// Takes the EMK first, whereas ClaveTamponSesion takes the key first; both are eight-byte arrays,
// so the compiler would not notice a swap. An empty key is only logged and still passed on, and
// the result is returned as it comes.
int CargarClaveOperativa(const unsigned char emk[8], const unsigned char clave[8], DesBlock* out) {
  if (RanuraVacia(clave)) PC_LOG(2, "CLAVE_DES_NULA\n");
  const char* paso = "";
  return ClaveTamponSesion(clave, emk, out, &paso);
}

// Replaces the session key with one received enciphered under the current key. The new key ends up
// in two forms: in the context for use, and in clave under the EMK. Returns 0 on success and 1 on
// failure.
int PRES_CambioClaveDes22(const unsigned char nueva[8], unsigned char emk[8], unsigned char clave[8], KeyCtx* ctx) {
  PC_LOG(2, "PRES_CambioClaveDes22[%p:%p]\n", static_cast<void*>(ctx), ctx != nullptr ? ctx->handle : nullptr);
  Volcado("NUEVA_C", nueva, 8);
  if (ctx == nullptr || ctx->tipo != KCTX_DES22 || ctx->handle == nullptr) return 1;

  // Everything is worked out on temporaries; slots and context change only
  // once the new key is enciphered under the EMK.
  unsigned char claro[8];
  std::memcpy(claro, nueva, sizeof claro);
  DesBlock tkn{}, emk_hmk{}, emk_pp{};
  unsigned char emk_nueva[8] = {};
  unsigned char bajo_emk[8] = {};
  // Needs the current key, so it has to run before the handle is overwritten below.
  int rc = DescifrarDES(static_cast<const DesBlock*>(ctx->handle), claro, 8, nullptr, CKDS_MODO_CBC);
  if (rc == CKDS_OK) {
    BytesToBlock(claro, &tkn);
    // From here tkn no longer holds the clear key but the form that the context's handle keeps.
    rc = EncipherHMK(&tkn);
  }
  const bool emk_vacia = RanuraVacia(emk);
  if (rc == CKDS_OK) {
    // Either branch leaves the EMK in emk_hmk, the form CifrarDES can use, and in emk_pp, the form
    // kept in the slot. Both use the same label, so an EMK generated now can be read back by
    // RecipherKey at the next change.
    if (emk_vacia) {
      rc = GenDesKey(&emk_hmk, &emk_pp, CKDS_LABEL_TRANSPORTE);
      BlockToBytes(&emk_pp, emk_nueva);
    } else {
      BytesToBlock(emk, &emk_pp);
      rc = RecipherKey(&emk_pp, &emk_hmk, CKDS_LABEL_TRANSPORTE);
    }
  }
  if (rc == CKDS_OK) {
    std::memcpy(bajo_emk, claro, sizeof bajo_emk);
    rc = CifrarDES(&emk_hmk, bajo_emk, 8, nullptr, CKDS_MODO_CBC);
  }
  // Wiped whatever the outcome, since after the first step it holds the new key in clear.
  DesBorra(claro, sizeof claro);
  if (rc == CKDS_OK) {
    *static_cast<DesBlock*>(ctx->handle) = tkn;
    Volcado("TKN", reinterpret_cast<const unsigned char*>(ctx->handle), 8);
    // An EMK that was already there stays as it is; only an empty slot receives the generated one.
    if (emk_vacia) std::memcpy(emk, emk_nueva, 8);
    Volcado("EMK", emk, 8);
    unsigned char emk_hmk_bytes[8];
    BlockToBytes(&emk_hmk, emk_hmk_bytes);
    Volcado("EMK_HMK", emk_hmk_bytes, 8);
    std::memcpy(clave, bajo_emk, 8);
    Volcado("TK_EMK", clave, 8);
  } else {
    Alarma("[CambioClaveDes22]: error %d", rc);
  }
  DesBorra(&tkn, sizeof tkn);
  DesBorra(&emk_hmk, sizeof emk_hmk);
  return rc == CKDS_OK ? 0 : 1;
}

// Fetches the active key label of both sides and stops at the first error with 1. The local side
// goes first, so propia may already be filled when the partner's lookup fails.
int ValidarLabelGC(const Perfil_sesion* perfil, char propia[kLabelGC], char socio[kLabelGC]) {
  CodigosSubsistemaGC codigos{};
  // Each code becomes exactly nine characters, padded on the left or cut: "ABC" gets six leading
  // spaces, and "ABCDEFGHIJK" becomes "ABCDEFGHI".
  std::snprintf(codigos.local, sizeof codigos.local, "%9.9s", perfil->codigo_local);
  std::snprintf(codigos.remoto, sizeof codigos.remoto, "%9.9s", perfil->codigo_remoto);
  const struct {
    char tipo;
    char letra;
    char* label;
  } kLados[] = {{'L', perfil->label_clave_local[0], propia}, {'R', perfil->label_clave_remota[0], socio}};
  for (const auto& lado : kLados) {
    // Only the letter changes between the two lookups; both carry the local and the remote code.
    codigos.letra = lado.letra;
    const int rc = GCDameLabelActiva(lado.tipo, 0, &codigos, lado.label);
    if (rc != 0) {
      char texto[270];
      GCDameTextoError(rc, texto, sizeof texto);
      Alarma("[GCLabel][%c%s][%c]:%s", lado.tipo, perfil->sesion, lado.letra, texto);
      return 1;
    }
  }
  return 0;
}
