// RSA keys, key files and signatures over OpenSSL's EVP and provider
// interfaces; ISO/IEC 9796-1 through the library's own module.
#include "crypto/pkey.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/misc/ascii.h"
#include "common/misc/modos.h"
#include "crypto/cr_internal.h"
#include "crypto/rsbg9796.h"

using qvncr_internal::OsslReason;
using qvncr_internal::SetErr;

namespace {

// Creates, loads, stores, imports and exports RSA keys, and signs or verifies with them; a key is
// an OpenSSL object that the caller owns. Key-file operations build a path first, falling back on
// one process-wide directory, which has no lock and so must be set before threads use it. Import
// takes hexadecimal numbers and, given a private exponent, rebuilds the primes and CRT values
// before the pair is checked. Signing and verifying branch on the padding: ISO/IEC 9796-1 goes to
// a separate module as hexadecimal texts, the rest through an EVP context.
const char kModule[] = "pkey";
constexpr size_t kPathMax = 256;  // key paths hold at most 255 characters
// Time limit for the search in FactorRsa. It is tested between tries, so one slow try can overrun
// it. When it runs out the result is still 0, which import reports like a pair that doesn't factor
// n.
constexpr int kFactorSeconds = 300;

// Key directory, set once at start by PKEY_SetStore.
char DflStore[kPathMax] = "";

// Builds "%s/%s" for a key-file operation; false with the error text set.
bool KeyPath(const char* op, const char* directory, const char* name, char* path, char* err) {
  if (name == nullptr || *name == '\0') {
    SetErr(err, "[%s]:argumento invalido", op);
    return false;
  }
  const char* dir = directory;
  if (dir == nullptr) {
    // With no store set, the format below would give "/name", a file in the root directory.
    if (DflStore[0] == '\0') {
      SetErr(err, "[%s][%s]:directorio de claves no definido", op, name);
      return false;
    }
    dir = DflStore;
  }
  int n = snprintf(path, kPathMax, "%s/%s", dir, name);
  // snprintf returns the length it wanted, so a cut path shows as n >= 256: 255 characters fit
  // with the terminator, 256 are refused. Truncation doesn't set errno, hence the fixed
  // ENAMETOOLONG.
  if (n < 0 || static_cast<size_t>(n) >= kPathMax) {
    SetErr(err, "[%s][%s]:%s", op, dir, strerror(ENAMETOOLONG));
    return false;
  }
  return true;
}

// Pass phrase for OpenSSL's PEM code: the caller's, never a terminal prompt.
int PassCallback(char* buf, int size, int /*rwflag*/, void* u) {
  if (u == nullptr) return -1;
  const char* pass = static_cast<const char*>(u);
  size_t len = strlen(pass);
  // A phrase that doesn't fit is refused, not cut, since a shortened one would derive another key.
  // One of exactly `size` bytes passes: OpenSSL takes the returned length and needs no terminator.
  if (len > static_cast<size_t>(size)) return -1;
  memcpy(buf, pass, len);
  return static_cast<int>(len);
}

// Parses a whole hexadecimal text; false with a reason in `why`.
bool ParseHex(const char* text, BIGNUM** out, char* why, size_t size) {
  *out = nullptr;
  if (text == nullptr || *text == '\0') {
    snprintf(why, size, "texto hexadecimal vacio");
    return false;
  }
  size_t len = strlen(text);
  // BN_hex2bn alone would accept a leading minus sign and stop quietly at the first character that
  // isn't a digit; this scan refuses both "-0F" and "12G4".
  for (size_t i = 0; i < len; i++) {
    if (!AsciiEsHex(text[i])) {
      snprintf(why, size, "texto hexadecimal invalido");
      return false;
    }
  }
  // BN_hex2bn returns the number of characters it used, 5 for "10001", so equality with len proves
  // that the whole text was read. The INT_MAX test comes first to keep the cast exact.
  if (len > INT_MAX || BN_hex2bn(out, text) != static_cast<int>(len)) {
    OsslReason(why, size);
    BN_free(*out);
    *out = nullptr;
    return false;
  }
  return true;
}

// Returns a text that the caller must free, or null when the key lacks the component, as a public
// key lacks the private exponent. The number is wiped because it may be that exponent.
char* BnHexParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return nullptr;
  char* hex = BN_bn2hex(bn);
  BN_clear_free(bn);
  return hex;
}

// Overwrites the digits before releasing them, as the text is a private exponent; a plain free
// would leave it in the heap.
void FreeSecretHex(char* hex) {
  if (hex != nullptr) OPENSSL_clear_free(hex, strlen(hex));
}

// Recovers the primes p > q of n from e and d. Returns 1 with p and q set, 0
// when (e, d) do not factor n, -1 on an OpenSSL failure.
int FactorRsa(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, BIGNUM* p, BIGNUM* q) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return -1;
  BN_CTX_start(ctx);
  BIGNUM* k = BN_CTX_get(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  BIGNUM* g = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* nm1 = BN_CTX_get(ctx);
  // Holds n - 3. BN_rand_range excludes its limit, so it draws 0 to n - 4, and adding 2 gives 2 to
  // n - 2. That leaves out 1 and n - 1, whose powers are just 1 and -1 and can't split n.
  BIGNUM* range = BN_CTX_get(ctx);
  BIGNUM* rem = BN_CTX_get(ctx);
  int result = -1;
  // Once BN_CTX_get fails, the calls after it fail too, so testing the last number covers all
  // eight.
  if (rem == nullptr) goto done;
  // k = e d - 1 = r 2^s with r odd.
  if (!BN_mul(k, e, d, ctx) || !BN_sub_word(k, 1) || !BN_copy(nm1, n) || !BN_sub_word(nm1, 1) ||
      !BN_copy(range, n) || !BN_sub_word(range, 3)) {
    goto done;
  }
  // From here the default answer is "does not factor n"; an OpenSSL failure has to set -1 itself
  // before leaving.
  result = 0;
  // The scan for the lowest set bit of k would never end on zero. An odd k can't come from a valid
  // pair, because e d - 1 is a multiple of the even number p - 1.
  if (BN_is_zero(k) || BN_is_negative(k) || BN_is_odd(k) || BN_cmp(n, BN_value_one()) <= 0 || !BN_is_odd(n) ||
      BN_num_bits(n) < 16) {
    goto done;
  }
  {
    // Squaring g^r up to s times must reach 1 for a valid d, and a root of 1 other than 1 and n -
    // 1 splits n. In small numbers, n = 33, e = 3, d = 7 give k = 20, r = 5, s = 2. With g = 5,
    // g^5 is 23 and 23^2 is 1 modulo 33, so gcd(22, 33) = 11 is one prime and 3 the other.
    int s = 0;
    while (!BN_is_bit_set(k, s)) s++;
    if (!BN_rshift(r, k, s)) {
      result = -1;
      goto done;
    }
    time_t start = time(nullptr);
    // A random g gives a factor with probability at least 1/2 for a valid key:
    // 200 tries fail only by a chance of 2^-200.
    for (int tries = 0; tries < 200 && time(nullptr) - start < kFactorSeconds; tries++) {
      // g in [2, n - 2]
      if (!BN_rand_range(g, range) || !BN_add_word(g, 2) || !BN_gcd(x, g, n, ctx)) {
        result = -1;
        goto done;
      }
      // g is below n, so a common divisor above 1 is already a proper factor and no powers are
      // needed.
      if (!BN_is_one(x)) {  // g shares a factor with n
        if (!BN_copy(p, x)) { result = -1; goto done; }
        result = 1;
        break;
      }
      if (!BN_mod_exp(x, g, r, n, ctx)) { result = -1; goto done; }
      // Starting from 1 or n - 1, the squares give nothing but 1, so this g can't show a useful
      // root.
      if (BN_is_one(x) || BN_cmp(x, nm1) == 0) continue;
      bool next = false;
      for (int i = 0; i < s; i++) {
        if (!BN_mod_sqr(y, x, n, ctx)) { result = -1; goto done; }
        if (BN_is_one(y)) {
          // x is a square root of 1 other than +-1: gcd(x - 1, n) is a factor.
          if (!BN_sub_word(x, 1) || !BN_gcd(p, x, n, ctx)) { result = -1; goto done; }
          result = 1;
          break;
        }
        // The next square would be 1 with n - 1 as its root, which gives no factor; another g is
        // drawn.
        if (BN_cmp(y, nm1) == 0) {
          next = true;
          break;
        }
        if (!BN_copy(x, y)) { result = -1; goto done; }
      }
      if (result == 1) break;
      if (next) continue;
      // g^(ed-1) is not 1 modulo n: d is not the private exponent of (n, e).
      break;
    }
  }
  if (result == 1) {
    // Accepts p only as a proper divisor, and takes q from the exact division, so p q = n holds
    // from here on.
    if (BN_is_one(p) || BN_cmp(p, n) == 0 || !BN_div(q, rem, n, p, ctx) || !BN_is_zero(rem)) {
      result = 0;
      goto done;
    }
    // A modulus with more than two primes can also be split above, but then at least one part is
    // composite and the pair is refused.
    if (BN_check_prime(p, ctx, nullptr) != 1 || BN_check_prime(q, ctx, nullptr) != 1) {
      result = 0;
      goto done;
    }
    // The gcd can yield either prime. The order is fixed before import stores them as factors 1
    // and 2 and takes the inverse of q modulo p.
    if (BN_cmp(p, q) < 0) BN_swap(p, q);
  }
done:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return result;
}

// Key from parameters (public or key pair); null with OpenSSL's error queued.
EVP_PKEY* KeyFromParams(OSSL_PARAM_BLD* bld, int selection) {
  // The builder stays the caller's to free; the parameter array and the context made here are
  // released on both outcomes.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  if (params == nullptr) return nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, selection, params) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return key;
}

// Full consistency check of a private key; 1 when good.
int CheckKey(EVP_PKEY* key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  // A context that can't be made counts as a failed check, so callers see one answer for both.
  int ok = ctx != nullptr && EVP_PKEY_check(ctx) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok ? 1 : 0;
}

const EVP_MD* SignatureDigest(int hash) {
  switch (hash) {
    case ALG_HASH_SHA1: return EVP_sha1();
    case ALG_HASH_SHA256: return EVP_sha256();
    default: return nullptr;
  }
}

// Sets the RSA padding and, with a known hash, the digest of a sign/verify context.
int SetupSignature(EVP_PKEY_CTX* ctx, int hash, int padding) {
  // Any value other than these two means raw RSA. ISO/IEC 9796-1 never gets here, because sign and
  // verify branch off before the call.
  int pad = padding == PKEY_PADDING_PKCS1 ? RSA_PKCS1_PADDING
            : padding == PKEY_PADDING_X931 ? RSA_X931_PADDING
                                           : RSA_NO_PADDING;
  // The digest goes first: X9.31 padding is refused while no digest is set.
  const EVP_MD* md = SignatureDigest(hash);
  // With a digest type set, PKCS#1 padding wraps the data in a DigestInfo and demands its exact
  // length, 32 bytes for SHA-256. Without one the bytes are padded as given. Raw mode ignores
  // `hash`.
  if (md != nullptr && pad != RSA_NO_PADDING && EVP_PKEY_CTX_set_signature_md(ctx, md) <= 0) return 0;
  return EVP_PKEY_CTX_set_rsa_padding(ctx, pad) > 0 ? 1 : 0;
}

}  // namespace

int PKEY_SetStore(const char* directory) {
  char path[2 * kPathMax];
  int n = snprintf(path, sizeof path, "%s/cfg/.rsa", directory != nullptr ? directory : ".");
  if (n < 0 || static_cast<size_t>(n) >= kPathMax) {
    // Drops an earlier setting too, so operations with a null directory fail instead of going on
    // in the old one.
    DflStore[0] = '\0';
    return -1;
  }
  memcpy(DflStore, path, static_cast<size_t>(n) + 1);
  // The partners' public keys that signatures are checked against: a
  // directory of the installation (modos.h).
  return CreateDirDatos(path) != 0 ? 0 : -1;
}

// Points into the static buffer: the caller must not free it, and a later PKEY_SetStore changes
// the text under it.
const char* PKEY_GetStore() { return DflStore; }

EVP_PKEY* QVNCR_PKEY_new_rsa(int bits, char err[QVNCR_ERR_SIZE]) {
  char why[128];
  ERR_clear_error();
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM* e = BN_new();
  if (ctx == nullptr || e == nullptr || !BN_set_word(e, RSA_F4) || EVP_PKEY_keygen_init(ctx) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) <= 0 || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) <= 0 ||
      EVP_PKEY_generate(ctx, &key) != 1) {
    SetErr(err, "[PKEY_new]:%s", OsslReason(why, sizeof why));
    EVP_PKEY_free(key);
    key = nullptr;
  }
  // The set1 call copies the exponent, so e is still owned here on success as well as on failure.
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

EVP_PKEY* QVNCR_PKEY_read(const char* directory, const char* name, int public_key, const char* pass_phrase,
                          char err[QVNCR_ERR_SIZE]) {
  char path[kPathMax];
  if (!KeyPath("PKEY_read", directory, name, path, err)) return nullptr;
  // The "e" sets close-on-exec, so a program started meanwhile doesn't inherit the open key file.
  FILE* fp = fopen(path, "re");
  if (fp == nullptr) {
    SetErr(err, "[PKEY_read][%s]:%s", path, strerror(errno));
    return nullptr;
  }
  ERR_clear_error();
  EVP_PKEY* key;
  // Only the low 16 bits count: 1 and 0x10001 select the public key, 0 and 0x10000 the private
  // one.
  if ((public_key & 0xFFFF) != 0) {
    key = PEM_read_PUBKEY(fp, nullptr, PassCallback, nullptr);
  } else {
    key = PEM_read_PrivateKey(fp, nullptr, PassCallback, const_cast<char*>(pass_phrase));
  }
  fclose(fp);
  if (key == nullptr) {
    char why[128];
    SetErr(err, "[PKEY_read][%s]:%s", path, OsslReason(why, sizeof why));
  }
  return key;
}

namespace {

// Writes the key into the file open as `fd` (closed here), `path` naming it
// in the error texts: the public key, or the private key under pass_phrase.
// 1, or 0 with the error text set.
int EscribePem(EVP_PKEY* key, int fd, const char* path, bool is_public, const char* pass_phrase, char* err) {
  // A private key file is readable by its owner only, also when it existed;
  // a public one is a file of the installation (modos.h).
  if (fd < 0 || (!is_public && fchmod(fd, 0600) != 0)) {
    // errno still comes from the caller's open or from fchmod. The text is made before close,
    // which could overwrite it.
    SetErr(err, "[PKEY_write][%s]:%s", path, strerror(errno));
    if (fd >= 0) close(fd);
    return 0;
  }
  // On success the stream owns fd, and fclose alone closes it; on failure fd is still ours and is
  // closed directly.
  FILE* fp = fdopen(fd, "w");
  if (fp == nullptr) {
    SetErr(err, "[PKEY_write][%s]:%s", path, strerror(errno));
    close(fd);
    return 0;
  }
  ERR_clear_error();
  int ok;
  if (is_public) {
    ok = PEM_write_PUBKEY(fp, key);
  } else if (pass_phrase != nullptr) {
    // The phrase goes in directly with its length; OpenSSL would turn to the callback only if that
    // pointer were null.
    ok = PEM_write_PKCS8PrivateKey(fp, key, EVP_aes_128_cbc(), const_cast<char*>(pass_phrase),
                                   static_cast<int>(strlen(pass_phrase)), PassCallback,
                                   const_cast<char*>(pass_phrase));
  } else {
    ok = PEM_write_PKCS8PrivateKey(fp, key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  if (ok != 1) {
    char why[128];
    SetErr(err, "[PKEY_write][%s]:%s", path, OsslReason(why, sizeof why));
    fclose(fp);
    return 0;
  }
  // The PEM text may still sit in the stdio buffer, so a full disk can first show here, after the
  // PEM call has succeeded.
  if (fflush(fp) != 0 || ferror(fp)) {
    SetErr(err, "[PKEY_write][%s]:%s", path, strerror(errno));
    fclose(fp);
    return 0;
  }
  // Closing can still report a delayed write error. The stream is gone even when fclose fails, so
  // it isn't closed again.
  if (fclose(fp) != 0) {
    SetErr(err, "[PKEY_write][%s]:%s", path, strerror(errno));
    return 0;
  }
  return 1;
}

}  // namespace

int QVNCR_PKEY_write(EVP_PKEY* key, const char* directory, const char* name, int public_key,
                     const char* pass_phrase, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, key != nullptr);
  char path[kPathMax];
  if (!KeyPath("PKEY_write", directory, name, path, err)) return 0;
  const bool is_public = (public_key & 0xFFFF) != 0;
  // A new private file starts at 0600, so it never exists with wider rights. For a file that was
  // already there the mode argument has no effect, and EscribePem sets the rights before any key
  // byte is written.
  const int fd = is_public ? AbrirFicheroDatos(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC)
                           : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return EscribePem(key, fd, path, is_public, pass_phrase, err);
}

int QVNCR_PKEY_write_at(EVP_PKEY* key, int dir_fd, const char* directory, const char* name, int public_key,
                        const char* pass_phrase, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, key != nullptr);
  char path[kPathMax];
  // The default store can't stand in here: it would put a path in the error texts that has nothing
  // to do with dir_fd.
  if (directory == nullptr) {
    SetErr(err, "[PKEY_write]:argumento invalido");
    return 0;
  }
  if (!KeyPath("PKEY_write", directory, name, path, err)) return 0;
  // O_NOFOLLOW guards just the last component, so a name such as "sub/key" could still pass
  // through a link at "sub".
  if (strchr(name, '/') != nullptr) {
    SetErr(err, "[PKEY_write][%s]:argumento invalido", path);
    return 0;
  }
  // Made here and now: nothing already under the name is written through,
  // a link planted there least of all.
  const bool is_public = (public_key & 0xFFFF) != 0;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // The file is opened by name relative to dir_fd; path serves the error texts alone, so renaming
  // the directory meanwhile doesn't redirect the write.
  const int fd = is_public ? AbrirFicheroDatosEn(dir_fd, name, flags) : openat(dir_fd, name, flags, 0600);
  return EscribePem(key, fd, path, is_public, pass_phrase, err);
}

int QVNCR_PKEY_delete(const char* directory, const char* name, char err[QVNCR_ERR_SIZE]) {
  char path[kPathMax];
  if (!KeyPath("PKEY_delete", directory, name, path, err)) return 0;
  // unlink removes a symbolic link itself and leaves its target. A file that doesn't exist is a
  // failure, not a success.
  if (unlink(path) != 0) {
    SetErr(err, "[PKEY_delete][%s]:%s", path, strerror(errno));
    return 0;
  }
  return 1;
}

EVP_PKEY* QVNCR_PKEY_import_rsa(const char* modulus_hex, const char* public_exponent_hex,
                                const char* private_exponent_hex, char err[QVNCR_ERR_SIZE]) {
  if (modulus_hex == nullptr || public_exponent_hex == nullptr) {
    SetErr(err, "[PKEY_import]:argumento invalido");
    return nullptr;
  }
  char why[128];
  ERR_clear_error();
  // Everything the exit at `done` frees is declared null before the first goto, so one exit serves
  // every stage.
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  BIGNUM *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr, *qinv = nullptr;
  BN_CTX* bctx = nullptr;
  OSSL_PARAM_BLD* bld = nullptr;
  EVP_PKEY* key = nullptr;
  // Evaluation stops at the first bad text, so `why` holds the reason for that one.
  if (!ParseHex(modulus_hex, &n, why, sizeof why) || !ParseHex(public_exponent_hex, &e, why, sizeof why) ||
      (private_exponent_hex != nullptr && !ParseHex(private_exponent_hex, &d, why, sizeof why))) {
    SetErr(err, "[PKEY_import]:%s", why);
    goto done;
  }
  bld = OSSL_PARAM_BLD_new();
  // The builder keeps pointers to the numbers it is given, so they must live until KeyFromParams
  // has turned them into parameters.
  if (bld == nullptr || !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e)) {
    SetErr(err, "[PKEY_import]:%s", OsslReason(why, sizeof why));
    goto done;
  }
  // A public key leaves here: there are no primes to recover, and CheckKey is meant for pairs.
  if (d == nullptr) {
    key = KeyFromParams(bld, EVP_PKEY_PUBLIC_KEY);
    if (key == nullptr) SetErr(err, "[PKEY_import]:%s", OsslReason(why, sizeof why));
    goto done;
  }
  p = BN_secure_new();
  q = BN_secure_new();
  // The CRT values, filled once the primes are known: dp = d mod (p - 1), dq = d mod (q - 1), qinv
  // = the inverse of q modulo p. For p = 11, q = 3, d = 7 they are 7, 1 and 4, as 3 * 4 = 12 is 1
  // modulo 11.
  dp = BN_secure_new();
  dq = BN_secure_new();
  qinv = BN_secure_new();
  bctx = BN_CTX_new();
  if (p == nullptr || q == nullptr || dp == nullptr || dq == nullptr || qinv == nullptr || bctx == nullptr) {
    SetErr(err, "[PKEY_import]:%s", OsslReason(why, sizeof why));
    goto done;
  }
  switch (FactorRsa(n, e, d, p, q)) {
    case 1: break;
    case 0:
      SetErr(err, "[PKEY_import]:factorizeRSA");
      goto done;
    default:
      SetErr(err, "[PKEY_import]:%s", OsslReason(why, sizeof why));
      goto done;
  }
  {
    BIGNUM* pm1 = BN_CTX_get(bctx);
    BIGNUM* qm1 = BN_CTX_get(bctx);
    if (pm1 == nullptr || !BN_sub(pm1, p, BN_value_one()) || !BN_sub(qm1, q, BN_value_one()) ||
        !BN_mod(dp, d, pm1, bctx) || !BN_mod(dq, d, qm1, bctx) || BN_mod_inverse(qinv, q, p, bctx) == nullptr ||
        !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d) ||
        !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p) ||
        !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q) ||
        !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) ||
        !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) ||
        !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv)) {
      SetErr(err, "[PKEY_import]:%s", OsslReason(why, sizeof why));
      goto done;
    }
  }
  key = KeyFromParams(bld, EVP_PKEY_KEYPAIR);
  // Finding the primes doesn't prove the exponents: a lucky g can split n even with a wrong d. The
  // check covers the pair as a whole.
  if (key == nullptr || !CheckKey(key)) {
    SetErr(err, "[PKEY_import]:%s", OsslReason(why, sizeof why));
    EVP_PKEY_free(key);
    key = nullptr;
  }
done:
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  // From d on the values are secret and are wiped; n and e are public. Each of these frees accepts
  // null.
  BN_clear_free(d);
  BN_clear_free(p);
  BN_clear_free(q);
  BN_clear_free(dp);
  BN_clear_free(dq);
  BN_clear_free(qinv);
  BN_CTX_free(bctx);
  return key;
}

int QVNCR_PKEY_export_rsa(EVP_PKEY* key, char* modulus_hex, char* exponent_hex, size_t size,
                          char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, key != nullptr);
  if (!EVP_PKEY_is_a(key, "RSA")) {
    SetErr(err, "[PKEY_export]:No es clave rsa");
    return 0;
  }
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
    // The failure gets a fixed text, so OpenSSL's entry is dropped lest a later call on this
    // thread report it as its own.
    ERR_clear_error();
    SetErr(err, "[PKEY_export]:No es publica");
    return 0;
  }
  char* nh = BN_bn2hex(n);
  BN_free(n);
  if (nh == nullptr) {
    ERR_clear_error();
    SetErr(err, "[PKEY_export]:modulo");
    return 0;
  }
  char* eh = BnHexParam(key, OSSL_PKEY_PARAM_RSA_E);
  if (eh == nullptr) {
    ERR_clear_error();
    OPENSSL_free(nh);
    SetErr(err, "[PKEY_export]:exponente");
    return 0;
  }
  int ok = 1;
  size_t nlen = strlen(nh), elen = strlen(eh);
  // Equality is refused because the terminator needs a byte. Both lengths are tested before either
  // copy, so a failure leaves both buffers untouched.
  if (nlen >= size || elen >= size) {
    SetErr(err, "[PKEY_export]:%u-%u", static_cast<unsigned>(size), static_cast<unsigned>(nlen));
    ok = 0;
  } else {
    memcpy(modulus_hex, nh, nlen + 1);
    memcpy(exponent_hex, eh, elen + 1);
  }
  OPENSSL_free(nh);
  OPENSSL_free(eh);
  return ok;
}

int QVNCR_PKEY_size(EVP_PKEY* key) { return key == nullptr ? 0 : EVP_PKEY_get_size(key); }

void QVNCR_PKEY_free(EVP_PKEY* key) { EVP_PKEY_free(key); }

int QVNCR_PKEY_sign(EVP_PKEY* key, int hash, const unsigned char* data, size_t length, int padding,
                    unsigned char* signature, size_t* signature_length, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, key != nullptr);
  QVNCR_ASSERT(kModule, signature != nullptr && signature_length != nullptr);
  char why[128];
  int ksize = EVP_PKEY_get_size(key);
  if (*signature_length < static_cast<size_t>(ksize)) {
    SetErr(err, "[PKEY_sign][%d bytes]:buffer de firma insuficiente - %u", ksize,
           static_cast<unsigned>(*signature_length));
    return 0;
  }
  ERR_clear_error();
  if (padding == PKEY_PADDING_ISO9796) {
    if (ksize != 128) {
      SetErr(err, "[PKEY_sign][iso9796]:longitud clave invalida - %d", ksize);
      return 0;
    }
    *signature_length = 128;
    // Runs for each signature, before the private exponent is taken out as text. A key without its
    // private half fails here.
    if (!CheckKey(key)) {
      SetErr(err, "[PKEY_sign]:%s", OsslReason(why, sizeof why));
      return 0;
    }
    char* nh = BnHexParam(key, OSSL_PKEY_PARAM_RSA_N);
    char* dh = BnHexParam(key, OSSL_PKEY_PARAM_RSA_D);
    if (nh == nullptr || dh == nullptr) {
      SetErr(err, "[PKEY_sign]:%s", OsslReason(why, sizeof why));
      // One text may exist without the other; both frees accept null.
      OPENSSL_free(nh);
      FreeSecretHex(dh);
      return 0;
    }
    // A longer length becomes 65, still over the 64-byte limit, because a plain cast could wrap:
    // 2^32 + 20 would turn into 20.
    int len = length > 64 ? 65 : static_cast<int>(length);
    int rc = xSignatureISO9796(data, len, nh, dh, signature);
    OPENSSL_free(nh);
    FreeSecretHex(dh);
    if (rc != 0) {
      SetErr(err, "[PKEY_sign][iso9796]:rc=%d", rc);
      return 0;
    }
    return 1;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  // OpenSSL updates this copy, so on a failure below the caller's *signature_length keeps its
  // entry value.
  size_t siglen = *signature_length;
  int ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && SetupSignature(ctx, hash, padding) &&
           EVP_PKEY_sign(ctx, signature, &siglen, data, length) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    SetErr(err, "[PKEY_sign]:%s", OsslReason(why, sizeof why));
    return 0;
  }
  *signature_length = siglen;
  return 1;
}

int QVNCR_PKEY_verify(EVP_PKEY* key, int hash, const unsigned char* data, size_t length, int padding,
                      const unsigned char* signature, size_t signature_length, char err[QVNCR_ERR_SIZE]) {
  QVNCR_ASSERT(kModule, key != nullptr);
  char why[128];
  int ksize = EVP_PKEY_get_size(key);
  if (signature == nullptr || signature_length != static_cast<size_t>(ksize)) {
    SetErr(err, "[PKEY_verify][%d bytes]:longitud de firma invalida - %u", ksize,
           static_cast<unsigned>(signature_length));
    return 0;
  }
  ERR_clear_error();
  if (padding == PKEY_PADDING_ISO9796) {
    if (ksize != 128) {
      SetErr(err, "[PKEY_verify][iso9796]:longitud de clave invalida - %u", static_cast<unsigned>(ksize));
      return 0;
    }
    char* eh = BnHexParam(key, OSSL_PKEY_PARAM_RSA_E);
    char* nh = BnHexParam(key, OSSL_PKEY_PARAM_RSA_N);
    if (eh == nullptr || nh == nullptr) {
      ERR_clear_error();
      SetErr(err, "[PKEY_verify]:no es clave publica");
      OPENSSL_free(eh);
      OPENSSL_free(nh);
      return 0;
    }
    // The same clamp as in signing, so an oversized length can't wrap into a valid one.
    int len = length > 64 ? 65 : static_cast<int>(length);
    int rc = xCheckSignatureISO9796(data, len, nh, eh, signature);
    OPENSSL_free(eh);
    OPENSSL_free(nh);
    if (rc != 0) {
      SetErr(err, "[PKEY_verify][iso9796]:rc=%d", rc);
      return 0;
    }
    return 1;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  // Starts as an error, so a context or setup failure is reported with OpenSSL's text and not as a
  // bad signature.
  int rc = -1;
  if (ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 && SetupSignature(ctx, hash, padding)) {
    rc = EVP_PKEY_verify(ctx, signature, signature_length, data, length);
  }
  EVP_PKEY_CTX_free(ctx);
  if (rc == 1) return 1;
  // Zero means the check ran and the signature didn't match. OpenSSL may queue entries for that
  // too, so they are cleared.
  if (rc == 0) {
    ERR_clear_error();
    SetErr(err, "[PKEY_verify]:Firma invalida");
  } else {
    SetErr(err, "[PKEY_verify]:%s", OsslReason(why, sizeof why));
  }
  return 0;
}
