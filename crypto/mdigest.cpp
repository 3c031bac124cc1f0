// Digests over OpenSSL's EVP interface.
#include "crypto/mdigest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/cr_internal.h"

using qvncr_internal::OsslReason;
using qvncr_internal::SetErr;

namespace {

// Computes SHA-1 and SHA-256 digests as a new, update, final sequence on one OpenSSL context, or
// in a single call that chains the three. The caller holds the context while the calls succeed: a
// failed update frees it, and final frees it whatever the result. After either, the pointer must
// be neither used nor freed again.
const char kModule[] = "mdigest";

const EVP_MD* DigestOf(int hash) {
  switch (hash) {
    case ALG_HASH_SHA1: return EVP_sha1();
    case ALG_HASH_SHA256: return EVP_sha256();
    default: return nullptr;
  }
}

}  // namespace

int QVNCR_MD_size(int hash) {
  switch (hash) {
    case ALG_HASH_SHA1: return 20;
    case ALG_HASH_SHA256: return 32;
    default: return 0;
  }
}

EVP_MD_CTX* QVNCR_MD_new(int hash, char err[QVNCR_ERR_SIZE]) {
  const EVP_MD* md = DigestOf(hash);
  if (md == nullptr) {
    SetErr(err, "[MD_new]:argumento invalido (hash=%d)", hash);
    return nullptr;
  }
  char why[128];
  // Empties the thread's error queue, so an entry left by earlier OpenSSL work isn't taken for the
  // reason of a failure here.
  ERR_clear_error();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) {
    SetErr(err, "[MD_new]:%s", OsslReason(why, sizeof why));
    return nullptr;
  }
  if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    SetErr(err, "[MD_new]%s", OsslReason(why, sizeof why));
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

int QVNCR_MD_update(EVP_MD_CTX* ctx, const void* data, size_t length, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, ctx != nullptr);
  ERR_clear_error();
  if (EVP_DigestUpdate(ctx, data, length) != 1) {
    char why[128];
    SetErr(err, "[MD_update]%s", OsslReason(why, sizeof why));
    EVP_MD_CTX_free(ctx);
    return 0;
  }
  return 1;
}

int QVNCR_MD_final(EVP_MD_CTX* ctx, unsigned char* out, size_t* length, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, ctx != nullptr);
  QVNCR_ASSERT(kModule, out != nullptr && length != nullptr);
  int size = EVP_MD_CTX_get_size(ctx);
  // Checked first because EVP_DigestFinal_ex takes no buffer size: SHA-256 with *length 20 stops
  // here with nothing written. The context is spent even so, and the caller can't retry with a
  // larger buffer.
  if (size <= 0 || *length < static_cast<size_t>(size)) {
    SetErr(err, "[MD_final]:argumento invalido (szHash=%d)", size);
    EVP_MD_CTX_free(ctx);
    return 0;
  }
  unsigned int written = 0;
  ERR_clear_error();
  int ok = EVP_DigestFinal_ex(ctx, out, &written);
  if (ok != 1) {
    char why[128];
    SetErr(err, "[MD_final]%s", OsslReason(why, sizeof why));
  } else {
    *length = written;
  }
  EVP_MD_CTX_free(ctx);
  return ok == 1 ? 1 : 0;
}

int QVNCR_MD_hash(int hash, const void* data, size_t length, unsigned char* out, size_t* out_length,
                  char err[QVNCR_ERR_SIZE]) {
  EVP_MD_CTX* ctx = QVNCR_MD_new(hash, err);
  if (ctx == nullptr) return 0;
  // No free here: update has already released the context.
  if (!QVNCR_MD_update(ctx, data, length, err)) return 0;
  return QVNCR_MD_final(ctx, out, out_length, err);
}
