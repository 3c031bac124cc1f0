// Cipher contexts with RSA-wrapped session keys, the length-preserving
// residual-block handling of the DES family, and random data.
#include "crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "crypto/cr_internal.h"

using qvncr_internal::OsslReason;
using qvncr_internal::SetErr;

// One context carries a CBC stream through a series of messages. A non-null `ips` is the mark of
// PADDING_IPS that the functions below test, so no separate padding field is kept. `state` becomes
// 'I' only when MakeCtx has succeeded and is then moved by update and final.
struct QVNCR_CTX {
  int32_t state;      // 'I' made, 'U' data passed since the last start, 'F' finished
  int32_t direction;  // 1 enciphering, 0 deciphering
  EVP_CIPHER_CTX* cipher;
  // Residual-block state, only with PADDING_IPS: a context that enciphers
  // single blocks (ECB) with the same key, the residue kept back by the last
  // update and the last full cipher block of the message.
  EVP_CIPHER_CTX* ips;
  // Between 0 and 7. A value above 0 also records that the message has had its partial block,
  // which makes the next update fail until final clears it.
  int residue_len;
  unsigned char residue[8];
  // Zero at the start of a message, so a message shorter than 8 bytes has its residue XORed with
  // the encipherment of a zero block.
  unsigned char last_block[8];
  // IV set by QVNCR_CTX_iv_new (null: none), the cipher's IV length, and the
  // IV of the last start, used when none is stored.
  unsigned char* iv;
  int iv_len;
  // Zero from the value-initialisation in MakeCtx, which passes it as the first IV. It is
  // overwritten only by an IV that is being put into effect.
  unsigned char start_iv[16];
};

namespace {

const char kModule[] = "crypto";

struct CipherInfo {
  const char* cbc;  // CBC cipher name
  // Null for AES; setkey and getkey test this to refuse PADDING_IPS before any key work.
  const char* ecb;  // single-block cipher for PADDING_IPS (DES family)
  int key_len;
  int block;
};

// Index by AlgCifrado.
const CipherInfo kCiphers[7] = {
    {nullptr, nullptr, 0, 0},
    {"DES-CBC", "DES-ECB", 8, 8},
    {"DES-EDE-CBC", "DES-EDE-ECB", 16, 8},
    {"DES-EDE3-CBC", "DES-EDE3-ECB", 24, 8},
    {"AES-128-CBC", nullptr, 16, 16},
    {"AES-192-CBC", nullptr, 24, 16},
    {"AES-256-CBC", nullptr, 32, 16},
};

// Fetched ciphers, made once per process. Single DES lives only in OpenSSL's
// legacy provider, loaded into a library context of its own so the rest of
// the process keeps the default one; when that provider is missing single
// DES runs as three-key triple DES with the key K||K||K, which gives the same
// results.
struct Ciphers {
  EVP_CIPHER* cbc[7] = {};
  // Four slots are enough because only ciphers 1 to 3 have an ECB name in kCiphers. Giving an AES
  // row an ECB name would need a larger array.
  EVP_CIPHER* ecb[4] = {};
  OSSL_LIB_CTX* legacy = nullptr;
  bool des_as_ede3 = false;
};

// The first caller does the fetching inside call_once while other threads wait, and afterwards the
// table is only read. A fetch that fails leaves a null slot, which MakeCtx reports when that
// cipher is asked for.
const Ciphers& GetCiphers() {
  static Ciphers c;
  static std::once_flag once;
  std::call_once(once, [] {
    c.legacy = OSSL_LIB_CTX_new();
    if (c.legacy != nullptr && OSSL_PROVIDER_load(c.legacy, "legacy") != nullptr &&
        OSSL_PROVIDER_load(c.legacy, "default") != nullptr) {
      c.cbc[1] = EVP_CIPHER_fetch(c.legacy, "DES-CBC", nullptr);
      c.ecb[1] = EVP_CIPHER_fetch(c.legacy, "DES-ECB", nullptr);
    }
    // Both single-DES slots are replaced together even if just one is missing, because des_as_ede3
    // decides the key form for the pair. The ciphers are released before the library context they
    // came from.
    if (c.cbc[1] == nullptr || c.ecb[1] == nullptr) {
      EVP_CIPHER_free(c.cbc[1]);
      EVP_CIPHER_free(c.ecb[1]);
      OSSL_LIB_CTX_free(c.legacy);
      c.legacy = nullptr;
      c.cbc[1] = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
      c.ecb[1] = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
      c.des_as_ede3 = true;
    }
    // Starts at 2 because slot 1 was filled above, from either the legacy provider or the triple
    // DES fallback.
    for (int i = 2; i <= 6; i++) {
      c.cbc[i] = EVP_CIPHER_fetch(nullptr, kCiphers[i].cbc, nullptr);
      if (kCiphers[i].ecb != nullptr) c.ecb[i] = EVP_CIPHER_fetch(nullptr, kCiphers[i].ecb, nullptr);
    }
    // A missing legacy provider is an expected case; its queued errors would otherwise turn up as
    // the reason of some later, unrelated failure.
    ERR_clear_error();
  });
  return c;
}

bool ValidCipher(int cipher) { return cipher >= ALG_CIF_DES && cipher <= ALG_CIF_AES256; }

// Accepts just the three state letters, so a context still being built (state 0) or a pointer to
// something else is likely to be stopped by the callers' assertion.
bool WellCipherCtx(const QVNCR_CTX* ctx) {
  return ctx != nullptr && (ctx->state == 'I' || ctx->state == 'U' || ctx->state == 'F');
}

// The 16 weak and semi-weak DES keys.
const unsigned char kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// A random DES key with odd parity, never weak or semi-weak, from the
// operating system's secure source.
void RandomDesKey(unsigned char* k) {
  for (;;) {
    qvncr_internal::OsRandom(k, 8);
    for (int i = 0; i < 8; i++) {
      unsigned char b = static_cast<unsigned char>(k[i] & 0xFE);
      // The low bit is chosen to make the count of ones odd. A random 0x07 gives b = 0x06 with two
      // ones, so the bit is set and the byte is 0x07; 0x03 gives b = 0x02 with one, so it stays
      // 0x02.
      k[i] = static_cast<unsigned char>(b | ((__builtin_popcount(b) & 1) ? 0 : 1));
    }
    bool weak = false;
    // The table's keys have odd parity too, so the comparison is valid only after the parity bits
    // have been set. A match discards all 8 bytes and draws again.
    for (const auto& w : kWeakKeys) weak = weak || memcmp(w, k, 8) == 0;
    if (!weak) return;
  }
}

// The key as the fetched cipher wants it (K||K||K for single DES on triple DES).
int CipherKey(int cipher, const unsigned char* key, unsigned char* out) {
  int len = kCiphers[cipher].key_len;
  if (cipher == ALG_CIF_DES && GetCiphers().des_as_ede3) {
    for (int i = 0; i < 3; i++) memcpy(out + 8 * i, key, 8);
    return 24;
  }
  memcpy(out, key, static_cast<size_t>(len));
  return len;
}

// Also takes half-built contexts from MakeCtx's error paths, so it must not check the state. The
// EVP contexts are freed first, since the wipe that follows erases the pointers to them.
void FreeCtx(QVNCR_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_CIPHER_CTX_free(ctx->cipher);
  EVP_CIPHER_CTX_free(ctx->ips);
  if (ctx->iv != nullptr) OPENSSL_clear_free(ctx->iv, static_cast<size_t>(ctx->iv_len));
  OPENSSL_cleanse(ctx, sizeof *ctx);
  delete ctx;
}

// Makes a context for the session key: CBC with a zero IV, and with
// PADDING_IPS block padding off and the single-block enciphering context.
// `op` names the caller in error texts ("CRSetKey" or "CRGetKey").
QVNCR_CTX* MakeCtx(int cipher, int padding, const unsigned char* session_key, int enc, const char* op,
                   char* err) {
  const Ciphers& cs = GetCiphers();
  char why[128];
  unsigned char key[32];
  CipherKey(cipher, session_key, key);
  QVNCR_CTX* ctx = new QVNCR_CTX{};
  ctx->direction = enc;
  ctx->iv_len = kCiphers[cipher].block;
  ERR_clear_error();
  ctx->cipher = EVP_CIPHER_CTX_new();
  // The tests run left to right, so a failed allocation or an unfetched cipher stops before the
  // init call. The key length is not passed on, as each of these ciphers has a fixed one.
  bool ok = ctx->cipher != nullptr && cs.cbc[cipher] != nullptr &&
            EVP_CipherInit_ex2(ctx->cipher, cs.cbc[cipher], key, ctx->start_iv, enc, nullptr) == 1;
  if (!ok) {
    if (enc) {
      SetErr(err, "[%s][cipher_init]:%s", op, OsslReason(why, sizeof why));
    } else {
      SetErr(err, "[%s]:%s", op, OsslReason(why, sizeof why));
    }
    OPENSSL_cleanse(key, sizeof key);
    FreeCtx(ctx);
    return nullptr;
  }
  // The second context enciphers (enc = 1) even when the main one deciphers, because both sides
  // need the same pad for the residue.
  if (padding == PADDING_IPS) {
    EVP_CIPHER_CTX_set_padding(ctx->cipher, 0);
    ctx->ips = EVP_CIPHER_CTX_new();
    if (ctx->ips == nullptr || cs.ecb[cipher] == nullptr ||
        EVP_CipherInit_ex2(ctx->ips, cs.ecb[cipher], key, nullptr, 1, nullptr) != 1) {
      SetErr(err, "[%s]:[ips_padding]:%s", op, OsslReason(why, sizeof why));
      OPENSSL_cleanse(key, sizeof key);
      FreeCtx(ctx);
      return nullptr;
    }
    // With padding off, one 8-byte update returns its block at once instead of leaving anything to
    // a final call, which cipher_final relies on.
    EVP_CIPHER_CTX_set_padding(ctx->ips, 0);
  }
  OPENSSL_cleanse(key, sizeof key);
  ctx->state = 'I';
  return ctx;
}

// Restarts the cipher with the same key and the given IV.
bool Restart(QVNCR_CTX* ctx, const unsigned char* iv) {
  // Null cipher and key keep those already loaded, and -1 keeps the direction, so the session key
  // need not be stored in QVNCR_CTX.
  if (EVP_CipherInit_ex2(ctx->cipher, nullptr, nullptr, iv, -1, nullptr) != 1) return false;
  // Set again after each init so that a restarted IPS message keeps its length and never gains a
  // padding block.
  if (ctx->ips != nullptr) EVP_CIPHER_CTX_set_padding(ctx->cipher, 0);
  return true;
}

void ClearIps(QVNCR_CTX* ctx) {
  ctx->residue_len = 0;
  OPENSSL_cleanse(ctx->residue, sizeof ctx->residue);
  memset(ctx->last_block, 0, sizeof ctx->last_block);
}

// Adapters of the context operations to the provider table.
void* OpsSetkey(int c, int p, QVNCR_KEY* k, char* e) { return QVNCR_CTX_setkey(c, p, k, e); }
void* OpsGetkey(int c, int p, QVNCR_KEY* k, char* e) { return QVNCR_CTX_getkey(c, p, k, e); }
// The cast is unchecked: `x` must be a pointer that this provider's setkey or getkey returned.
// Real adapters are used because calling a function through a pointer of another type is
// undefined.
int OpsIv(void* x, const void* iv, int n, char* e) { return QVNCR_CTX_iv_new(static_cast<QVNCR_CTX*>(x), iv, n, e); }
int OpsUpdate(void* x, const unsigned char* in, int n, unsigned char* out, int* outl, char* e) {
  return QVNCR_CTX_cipher_update(static_cast<QVNCR_CTX*>(x), in, n, out, outl, e);
}
int OpsFinal(void* x, unsigned char* out, int* outl, char* e) {
  return QVNCR_CTX_cipher_final(static_cast<QVNCR_CTX*>(x), out, outl, e);
}
void OpsCleanup(void* x) { QVNCR_CTX_cleanup(static_cast<QVNCR_CTX*>(x)); }

}  // namespace

// Filled by position, so the order must follow the slots of QVNCR_OPS.
const QVNCR_OPS QVNCR_RSA_OPS = {OpsSetkey, OpsGetkey, OpsIv, OpsUpdate, OpsFinal, OpsCleanup};

int QVNCR_cipher_block(int cipher) { return ValidCipher(cipher) ? kCiphers[cipher].block : 0; }

// Checks the arguments, draws the session key, wraps it into the key block and then builds the
// context from the same key. The caller owns the result and should use the key block only when it
// is not null, as bytes and length may already have been changed on a failure.
QVNCR_CTX* QVNCR_CTX_setkey(int cipher, int padding, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, key_block != nullptr && key_block->pkey != nullptr);
  QVNCR_ASSERT(kModule, padding == PADDING_IPS || padding == PADDING_PKCS);
  if (!ValidCipher(cipher)) {
    SetErr(err, "[CRSetKey]:algoritmo cifrado invalido - %d", cipher);
    return nullptr;
  }
  if (padding == PADDING_IPS && kCiphers[cipher].ecb == nullptr) {
    SetErr(err, "[CRSetKey]:IPS padding no disponible para cifrado - %d", cipher);
    return nullptr;
  }
  EVP_PKEY* pkey = static_cast<EVP_PKEY*>(key_block->pkey);
  key_block->length = PKEY_MAX_SIZE;
  // Size in bytes: 128 for a 1024-bit key. The check also protects `block`, which is filled up to
  // ksize below.
  int ksize = EVP_PKEY_get_size(pkey);
  if (ksize <= 0 || ksize > PKEY_MAX_SIZE) {
    SetErr(err, "[CRSetKey]:buffer clave insuficiente (%u)", static_cast<unsigned>(PKEY_MAX_SIZE));
    return nullptr;
  }
  int key_len = kCiphers[cipher].key_len;
  unsigned char session_key[32];
  // Key lengths are multiples of 8, so a 24-byte key takes three draws, at offsets 0, 8 and 16.
  for (int i = 0; i < key_len; i += 8) RandomDesKey(session_key + i);

  // Wrap: raw RSA of a modulus-size block ending in the key, or PKCS#1 v1.5.
  unsigned char block[PKEY_MAX_SIZE];
  const unsigned char* in = session_key;
  size_t in_len = static_cast<size_t>(key_len);
  if (padding == PADDING_IPS) {
    memset(block, 0, static_cast<size_t>(ksize));
    // With ksize 128 and a 16-byte key, bytes 0 to 111 are zero and the key fills 112 to 127.
    // Unpadded RSA needs input of the modulus size whose value is below the modulus.
    memcpy(block + ksize - key_len, session_key, static_cast<size_t>(key_len));
    in = block;
    in_len = static_cast<size_t>(ksize);
  }
  char why[128];
  ERR_clear_error();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  // Goes in as the room in key_block->bytes and comes back as the number of bytes written.
  size_t out_len = PKEY_MAX_SIZE;
  bool ok = pctx != nullptr && EVP_PKEY_encrypt_init(pctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, padding == PADDING_IPS ? RSA_NO_PADDING : RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_encrypt(pctx, key_block->bytes, &out_len, in, in_len) == 1;
  EVP_PKEY_CTX_free(pctx);
  OPENSSL_cleanse(block, sizeof block);
  if (!ok) {
    SetErr(err, "[CRSetKey][pkey_encrypt]:%s", OsslReason(why, sizeof why));
    OPENSSL_cleanse(session_key, sizeof session_key);
    return nullptr;
  }
  key_block->length = out_len;
  QVNCR_CTX* ctx = MakeCtx(cipher, padding, session_key, 1, "CRSetKey", err);
  OPENSSL_cleanse(session_key, sizeof session_key);
  return ctx;
}

// The reverse of setkey: it unwraps the key block with the private key and builds a deciphering
// context owned by the caller. The key block itself is only read.
QVNCR_CTX* QVNCR_CTX_getkey(int cipher, int padding, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, key_block != nullptr && key_block->pkey != nullptr);
  QVNCR_ASSERT(kModule, padding == PADDING_IPS || padding == PADDING_PKCS);
  if (!ValidCipher(cipher)) {
    SetErr(err, "[CRGetKey]:algoritmo cifrado invalido - %d", cipher);
    return nullptr;
  }
  if (padding == PADDING_IPS && kCiphers[cipher].ecb == nullptr) {
    SetErr(err, "[CRGetKey]:IPS padding no disponible para cifrado - %d", cipher);
    return nullptr;
  }
  // Checked before the RSA call, which reads that many bytes from the fixed-size array.
  if (key_block->length == 0 || key_block->length > PKEY_MAX_SIZE) {
    SetErr(err, "[CRGetKey]:longitud de bloque de clave invalida (%llu)",
           static_cast<unsigned long long>(key_block->length));
    return nullptr;
  }
  EVP_PKEY* pkey = static_cast<EVP_PKEY*>(key_block->pkey);
  char why[128];
  ERR_clear_error();
  unsigned char plain[PKEY_MAX_SIZE];
  size_t plain_len = sizeof plain;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  bool ok = pctx != nullptr && EVP_PKEY_decrypt_init(pctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, padding == PADDING_IPS ? RSA_NO_PADDING : RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_decrypt(pctx, plain, &plain_len, key_block->bytes, static_cast<size_t>(key_block->length)) == 1;
  EVP_PKEY_CTX_free(pctx);
  if (!ok) {
    SetErr(err, "[CRGetKey]:%s", OsslReason(why, sizeof why));
    OPENSSL_cleanse(plain, sizeof plain);
    return nullptr;
  }
  size_t key_len = static_cast<size_t>(kCiphers[cipher].key_len);
  const unsigned char* session_key = plain;
  if (padding == PADDING_IPS ? plain_len < key_len : plain_len != key_len) {
    SetErr(err, "[CRGetKey]:longitud de clave erronea");
    OPENSSL_cleanse(plain, sizeof plain);
    return nullptr;
  }
  // Unpadded RSA returns the whole block, so the key is at its end: with 128 bytes and a 16-byte
  // key it starts at offset 112.
  if (padding == PADDING_IPS) session_key = plain + plain_len - key_len;
  QVNCR_CTX* ctx = MakeCtx(cipher, padding, session_key, 0, "CRGetKey", err);
  OPENSSL_cleanse(plain, sizeof plain);
  return ctx;
}

int QVNCR_CTX_iv_new(QVNCR_CTX* ctx, const void* iv, int length, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, WellCipherCtx(ctx));
  if (length != ctx->iv_len || iv == nullptr) {
    SetErr(err, "[CRCipherIV][NBytes %d]:necesario IV de %d bytes", length, ctx->iv_len);
    return 0;
  }
  if (ctx->ips != nullptr) {
    SetErr(err, "[CRCipherIV]:incompatible con padding IPS");
    return 0;
  }
  // The buffer is allocated once and reused by later calls, since iv_len does not change during
  // the context's life.
  if (ctx->iv == nullptr) {
    ctx->iv = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(ctx->iv_len)));
    if (ctx->iv == nullptr) {
      char why[128];
      SetErr(err, "[CRCipherIV]:%s", OsslReason(why, sizeof why));
      return 0;
    }
  }
  memcpy(ctx->iv, iv, static_cast<size_t>(length));
  // In 'U' a restart would break the chaining of the message in progress, so the IV is only
  // stored; the update that follows a final picks it up. start_iv is changed after the restart has
  // succeeded.
  if (ctx->state == 'I') {
    ERR_clear_error();
    if (!Restart(ctx, ctx->iv)) {
      char why[128];
      SetErr(err, "[CRCipherIV]:%s", OsslReason(why, sizeof why));
      return 0;
    }
    memcpy(ctx->start_iv, ctx->iv, static_cast<size_t>(length));
  }
  return 1;
}

void QVNCR_CTX_iv_cleanup(QVNCR_CTX* ctx) {
  QVNCR_ASSERT(kModule, WellCipherCtx(ctx));
  if (ctx->iv != nullptr) OPENSSL_clear_free(ctx->iv, static_cast<size_t>(ctx->iv_len));
  ctx->iv = nullptr;
}

int QVNCR_CTX_cipher_update(QVNCR_CTX* ctx, const unsigned char* in, int length, unsigned char* out,
                            int* out_length, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, WellCipherCtx(ctx));
  QVNCR_ASSERT(kModule, out_length != nullptr && (length == 0 || (in != nullptr && out != nullptr)));
  char why[128];
  if (length < 0) {
    SetErr(err, "[CRCipherUpdate]:longitud de datos invalida (%d)", length);
    return 0;
  }
  ERR_clear_error();
  // The restart waits for the first update after a final, so an IV set between two messages still
  // counts. Without a stored one, start_iv is used again.
  if (ctx->state == 'F') {
    if (ctx->iv != nullptr) memcpy(ctx->start_iv, ctx->iv, static_cast<size_t>(ctx->iv_len));
    if (!Restart(ctx, ctx->start_iv)) {
      SetErr(err, "[CRCipherUpdate]:%s", OsslReason(why, sizeof why));
      return 0;
    }
    // If the cipher call below fails, the state stays 'I' and final refuses, as no data has gone
    // through.
    ctx->state = 'I';
  }
  int pass = length;
  if (ctx->ips != nullptr) {
    if (ctx->residue_len > 0) {
      SetErr(err, "[CRCipherUpdate]:longitud de datos no valida con IPS padding");
      return 0;
    }
    // For 21 bytes r is 5 and pass is 16: bytes 0 to 15 go through CBC and bytes 16 to 20 wait in
    // `residue` for final.
    int r = length % 8;
    pass = length - r;
    memcpy(ctx->residue, in + pass, static_cast<size_t>(r));
    ctx->residue_len = r;
    // When deciphering, the cipher text is the input, so its last block is saved before the cipher
    // call, which would overwrite it if `out` is the same buffer as `in`.
    if (ctx->direction == 0 && pass >= 8) memcpy(ctx->last_block, in + pass - 8, 8);
  }
  int written = 0;
  if (EVP_CipherUpdate(ctx->cipher, out, &written, in, pass) != 1) {
    SetErr(err, "[CRCipherUpdate]:%s", OsslReason(why, sizeof why));
    return 0;
  }
  // When enciphering, the block exists only after the call. An update of fewer than 8 bytes writes
  // nothing here and keeps the block of the previous update: 16 bytes and then 3 use the second
  // block of the first call.
  if (ctx->ips != nullptr && ctx->direction == 1 && written >= 8) memcpy(ctx->last_block, out + written - 8, 8);
  *out_length = written;
  ctx->state = 'U';
  return 1;
}

int QVNCR_CTX_cipher_final(QVNCR_CTX* ctx, unsigned char* out, int* out_length, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, WellCipherCtx(ctx));
  QVNCR_ASSERT(kModule, out != nullptr && out_length != nullptr);
  char why[128];
  // Refuses a second final in a row, and a final before any successful update.
  if (ctx->state != 'U') {
    SetErr(err, "[CRCipherFinal]:No partial block");
    return 0;
  }
  ERR_clear_error();
  int written = 0;
  if (EVP_CipherFinal_ex(ctx->cipher, out, &written) != 1) {
    SetErr(err, "[CRCipherFinal]:%s", OsslReason(why, sizeof why));
    return 0;
  }
  ctx->state = 'F';
  *out_length = written;
  if (ctx->ips == nullptr) return 1;
  // Zero when the message was a multiple of 8 bytes; final then adds nothing.
  int r = ctx->residue_len;
  if (r > 0) {
    unsigned char pad[8];
    int n = 0;
    // Both directions encipher the last cipher block, and XOR with the same pad undoes itself. A
    // 5-byte residue uses the first 5 pad bytes and gives 5 bytes, so the length is unchanged.
    if (EVP_CipherUpdate(ctx->ips, pad, &n, ctx->last_block, 8) != 1 || n != 8) {
      SetErr(err, "[CRCipherFinal][ips_padding]:%s", OsslReason(why, sizeof why));
      // The state is already 'F', so the residue must be dropped here or the first update of the
      // next message would be refused.
      ClearIps(ctx);
      return 0;
    }
    for (int i = 0; i < r; i++) out[written + i] = static_cast<unsigned char>(ctx->residue[i] ^ pad[i]);
    *out_length = written + r;
    OPENSSL_cleanse(pad, sizeof pad);
  }
  ClearIps(ctx);
  return 1;
}

void QVNCR_CTX_cleanup(QVNCR_CTX* ctx) {
  // Tested before the assertion, which would stop the process on null.
  if (ctx == nullptr) return;
  QVNCR_ASSERT(kModule, WellCipherCtx(ctx));
  FreeCtx(ctx);
}

int QVNCR_getrandom(unsigned char* out, unsigned n) {
  // RAND_bytes takes its count as an int, so larger counts are refused before the conversion could
  // make them negative.
  if (out == nullptr || n == 0 || n > INT_MAX) return 0;
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    ERR_clear_error();
    return 0;
  }
  // Sets the top bit of the first byte, for example 0x12 becomes 0x92, so the number has its full
  // bit length and 8*n - 1 bits are random.
  out[0] = static_cast<unsigned char>(out[0] | 0x80);
  return 1;
}
