// Library start and end, and the helpers every module shares.
#include "crypto/qvncr.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "crypto/cr_internal.h"

int QVNCR_Init() {
  return OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                 OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr);
}

void QVNCR_End() {}

void QVNCR_Precalienta() {
  QVNCR_Init();
  for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (c != nullptr) EVP_DigestInit_ex(c, md, nullptr);
    EVP_MD_CTX_free(c);
  }
  ERR_clear_error();
}

namespace qvncr_internal {

void SetErr(char* err, const char* fmt, ...) {
  if (err == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err, QVNCR_ERR_SIZE, fmt, ap);
  va_end(ap);
}

const char* OsslReason(char* buf, size_t size) {
  if (size == 0) return buf;
  unsigned long e = ERR_get_error();
  if (e == 0) {
    snprintf(buf, size, "error desconocido");
  } else {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    size_t n = size < 128 ? size : 128;
    text[n - 1] = '\0';
    memcpy(buf, text, strlen(text) + 1);
  }
  ERR_clear_error();
  return buf;
}

void AssertFail(const char* module, const char* expr, int line) {
  fprintf(stderr, "%s:%d: assertion failed: %s\n", module, line, expr);
  fflush(stderr);
  abort();
}

void OsRandom(void* out, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "libqvn_cr: random source unavailable: %s\n", strerror(errno));
      abort();
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace qvncr_internal
