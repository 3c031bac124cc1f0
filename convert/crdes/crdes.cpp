// DES key provider of the conversion library (module "crdes"): the cipher
// task's session keys made and recovered through the DES key store.
#include "convert/crdes/crdes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/estado/alarma.h"
#include "keystore/ckds.h"
#include "keystore/juego_claves.h"

namespace {

// Session keys are held in a heap context that setkey or getkey returns and the other operations
// take back as an opaque pointer. Both makers run the same checks first, then have the key store
// fill the context, and differ in where the keys come from and in the direction they fix. Update
// then ciphers through that context, carrying the chaining value between calls; final resets it
// for another message, and cleanup must end every context obtained.
constexpr int kDireccionCifrar = 1;
constexpr int kDireccionDescifrar = 0;

struct DesCtx {
  DesKeySet set;   // the n keys in master-key form
  DesBlock cv;     // chaining value, zero at the start of each message
  int direccion;   // 1 enciphering, 0 deciphering
};

// A null err drops the text; a longer one is cut at QVNCR_ERR_SIZE, terminator included.
void Texto(char* err, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Texto(char* err, const char* format, ...) {
  if (err == nullptr) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(err, QVNCR_ERR_SIZE, format, ap);
  va_end(ap);
}

// Number of keys of a cipher id, 0 for any other id.
int Claves(int cipher) { return (cipher >= 1 && cipher <= 3) ? cipher : 0; }

const char* Label(const QVNCR_KEY* kb) { return kb != nullptr ? static_cast<const char*>(kb->pkey) : nullptr; }

// Common first steps of setkey and getkey: label, master key, cipher id.
int Prepara(const char* fase, int cipher, const QVNCR_KEY* kb, char* err) {
  const char* label = Label(kb);
  if (label == nullptr) {
    Texto(err, "[AUTH DES][%s]:sin label de clave", fase);
    return 0;
  }
  // The master key is loaded before the cipher id is checked, so with no store even an invalid id
  // reports the carga_hmk error.
  const int rc = carga_hmk();
  if (rc != CKDS_OK) {
    Texto(err, "[AUTH DES][%s][carga_hmk][%s]:error SELVALib (rc=%d)", fase, label, rc);
    return 0;
  }
  const int n = Claves(cipher);
  if (n == 0) Texto(err, "[AUTH DES]: argumento invalido (alg=%d)", cipher);
  return n;
}

}  // namespace

void* QVNCR_DES_setkey(int cipher, int /*padding*/, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]) {
  const int n = Prepara("setkey", cipher, key_block, err);
  if (n == 0) return nullptr;
  const char* label = Label(key_block);
  ambito = "crdes";
  LogInfo(2, "[DES30][setkey][%s][Cifrado %d]\n", label, cipher);
  DesCtx* ctx = new (std::nothrow) DesCtx{};
  if (ctx == nullptr) {
    Texto(err, "[AUTH DES][setkey]:sin memoria");
    return nullptr;
  }
  // One call yields the same keys in two forms: master-key form in ctx->set for ciphering here,
  // and under the label's key in key_block->bytes for the other side.
  const int rc = GenDesKeySet(n, label, &ctx->set, key_block->bytes);
  if (rc != CKDS_OK) {
    Texto(err, "[AUTH DES][setkey][GenDesKey][%s]:error SELVALib (rc=%d)", label, rc);
    // Cleanup rather than a bare delete, so that any keys already placed in the set are wiped.
    QVNCR_DES_cleanup(ctx);
    return nullptr;
  }
  key_block->length = static_cast<uint64_t>(8 * n);
  // Set again because ambito is shared and the key store calls may have changed it.
  ambito = "crdes";
  LogDump(2, "[DES30][key]", key_block->bytes, 8 * n);
  ctx->direccion = kDireccionCifrar;
  return ctx;
}

void* QVNCR_DES_getkey(int cipher, int /*padding*/, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]) {
  const int n = Prepara("getkey", cipher, key_block, err);
  if (n == 0) return nullptr;
  const char* label = Label(key_block);
  ambito = "crdes";
  LogInfo(2, "[DES30][getkey][%s][Cifrado %d][Clave %d]\n", label, cipher, static_cast<int>(key_block->length));
  // Checked before the bytes are used: cipher 2 needs 16, so a 24-byte block made for cipher 3 is
  // refused.
  if (key_block->length != static_cast<uint64_t>(8 * n)) {
    Texto(err, "[AUTH DES][getkey]:clave invalida (ln=%zu)", static_cast<size_t>(key_block->length));
    return nullptr;
  }
  ambito = "crdes";
  LogDump(2, "[DES30][key]", key_block->bytes, 8 * n);
  DesCtx* ctx = new (std::nothrow) DesCtx{};
  if (ctx == nullptr) {
    Texto(err, "[AUTH DES][getkey]:sin memoria");
    return nullptr;
  }
  const int rc = RecipherKeySet(n, key_block->bytes, label, &ctx->set);
  if (rc != CKDS_OK) {
    Texto(err, "[AUTH DES][getkey][Recipher][%s]:error SELVALib (rc=%d)", label, rc);
    QVNCR_DES_cleanup(ctx);
    return nullptr;
  }
  ctx->direccion = kDireccionDescifrar;
  return ctx;
}

int QVNCR_DES_update(void* c, const unsigned char* in, int length, unsigned char* out, int* out_length,
                     char err[QVNCR_ERR_SIZE]) {
  DesCtx* ctx = static_cast<DesCtx*>(c);
  const char* op = (ctx != nullptr && ctx->direccion == kDireccionCifrar) ? "G_Cifrar" : "G_Descifrar";
  // A zero length may come with null buffers; a null context is reported under G_Descifrar.
  if (ctx == nullptr || length < 0 || (length > 0 && (in == nullptr || out == nullptr))) {
    Texto(err, "[AUTH DES][%s]: error SELVALib (rc=%d)", op, CKDS_TAMANO);
    return 0;
  }
  // Ciphering works in place on out, so a failure after this copy leaves out already overwritten
  // and *out_length untouched.
  if (length > 0 && out != in) std::memmove(out, in, static_cast<size_t>(length));
  int rc;
  // Two and three keys share the triple-DES path. Each call advances cv, so 8192 + 8192 + 20 bytes
  // give the same result as one call of 16404; pieces before the last must be multiples of 8, as a
  // partial block is treated as the final one.
  if (ctx->set.n == 1) {
    rc = ctx->direccion == kDireccionCifrar ? CifrarDES(&ctx->set.k[0], out, length, &ctx->cv, CKDS_MODO_CBC)
                                            : DescifrarDES(&ctx->set.k[0], out, length, &ctx->cv, CKDS_MODO_CBC);
  } else {
    rc = ctx->direccion == kDireccionCifrar ? CifrarTDES(&ctx->set, out, length, &ctx->cv, CKDS_MODO_CBC)
                                            : DescifrarTDES(&ctx->set, out, length, &ctx->cv, CKDS_MODO_CBC);
  }
  if (rc != CKDS_OK) {
    Texto(err, "[AUTH DES][%s]: error SELVALib (rc=%d)", op, rc);
    return 0;
  }
  if (out_length != nullptr) *out_length = length;
  return 1;
}

int QVNCR_DES_final(void* c, unsigned char* /*out*/, int* out_length, char* /*err*/) {
  DesCtx* ctx = static_cast<DesCtx*>(c);
  // Keys and direction stay, so the context can serve another message. No bytes are held back
  // between updates, hence no tail to write.
  if (ctx != nullptr) ctx->cv = DesBlock{{0, 0}};
  if (out_length != nullptr) *out_length = 0;
  return 1;
}

void QVNCR_DES_cleanup(void* c) {
  DesCtx* ctx = static_cast<DesCtx*>(c);
  if (ctx == nullptr) return;
  // Wiped before delete, which does not clear the memory it releases.
  DesBorra(ctx, sizeof *ctx);
  delete ctx;
}

const QVNCR_OPS QVNCR_DES_OPS = {QVNCR_DES_setkey, QVNCR_DES_getkey, nullptr,
                                 QVNCR_DES_update, QVNCR_DES_final,  QVNCR_DES_cleanup};
