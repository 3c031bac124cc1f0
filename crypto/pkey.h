// RSA keys and key files (module "pkey"): key pairs, PEM key files in the
// installation's key directory, import/export of hexadecimal components,
// signatures (ISO/IEC 9796-1, PKCS#1 v1.5, ANSI X9.31 or raw).
// Error texts follow the library's convention (crypto/qvncr.h).
//
// Key files are PEM: a public key as SubjectPublicKeyInfo ("PUBLIC KEY"); a
// private key as PKCS#8, enciphered under AES-128-CBC with the pass phrase when
// one is given ("ENCRYPTED PRIVATE KEY"), else unenciphered ("PRIVATE KEY").
// Private key files are written with mode 0600, public key files 0640
// (MODO_FICHERO_DATOS), whatever the umask.
// A key file's path is "%s/%s" (directory, name), at most 255 characters.
#pragma once

#include <cstddef>

#include "crypto/qvncr.h"

// The key handle is an OpenSSL key object holding an RSA key (public, or
// public and private); same type as OpenSSL's EVP_PKEY. Free with QVNCR_PKEY_free.
typedef struct evp_pkey_st EVP_PKEY;

// Sets the process-wide key directory (used whenever a directory argument is
// null) to "<directory>/cfg/.rsa", with "." when directory is null. Creates
// the last component with mode 0775 when missing ("cfg" must exist).
// Returns 0 when it existed or was created, -1 when it could not be created
// or the path is longer than 255 characters (the key directory then stays
// unset). Callers pass the data directory of the environment record.
// Until it succeeds, key-file operations with a null directory FAIL with an
// error text ("...:directorio de claves no definido"); they never fall back to
// the root directory. Set once at start, before any thread uses keys.
int PKEY_SetStore(const char* directory);

// The current key directory ("" when unset). For diagnostics and tests.
const char* PKEY_GetStore();

// New RSA key pair of `bits` bits, public exponent 65537.
// Failure: "[PKEY_new]:%s", null.
EVP_PKEY* QVNCR_PKEY_new_rsa(int bits, char err[QVNCR_ERR_SIZE]);

// Reads a key file. With a non-zero public flag (its low 16 bits) a PEM public
// key, else a PEM private key (enciphered or not); pass_phrase opens an
// enciphered one (null: an enciphered file fails, never prompts).
// Failures: "[PKEY_read][%s]:%s" with the path and the system's text (cannot
// open) or OpenSSL's text (bad PEM, wrong pass phrase); null.
EVP_PKEY* QVNCR_PKEY_read(const char* directory, const char* name, int public_key, const char* pass_phrase,
                          char err[QVNCR_ERR_SIZE]);

// Creates or truncates the key file and writes the public key, or the private
// key (PKCS#8 under AES-128-CBC with pass_phrase, unenciphered without one).
// Failures: "[PKEY_write][%s]:%s" with the path and the system's or OpenSSL's
// text; 0. A file that could not be written leaves what the system left.
int QVNCR_PKEY_write(EVP_PKEY* key, const char* directory, const char* name, int public_key,
                     const char* pass_phrase, char err[QVNCR_ERR_SIZE]);

// Writes the key as QVNCR_PKEY_write does into a new file `name` (no '/')
// made in the directory open as `dir_fd` (`directory` its path, for the
// error texts), with O_CREAT|O_EXCL|O_NOFOLLOW: whatever is already under
// the name, a link above all, is never written through (the system's text,
// "File exists", in the failure). A file it made and could not write whole
// is left for the caller to remove.
int QVNCR_PKEY_write_at(EVP_PKEY* key, int dir_fd, const char* directory, const char* name, int public_key,
                        const char* pass_phrase, char err[QVNCR_ERR_SIZE]);

// Removes the key file; failure "[PKEY_delete][%s]:%s", 0.
int QVNCR_PKEY_delete(const char* directory, const char* name, char err[QVNCR_ERR_SIZE]);

// Builds a key from hexadecimal components (either case). Without a private
// exponent: the public key (n, e). With one: the primes are recovered from
// (n, e, d), the CRT values computed and the key checked.
// Failures (null): no exponent at all, or a private exponent without a public
// one: "[PKEY_import]:argumento invalido"; a text OpenSSL refuses, or a key
// that fails its consistency check: "[PKEY_import]:%s"; (n, e, d) that do not
// factor n: "[PKEY_import]:factorizeRSA".
EVP_PKEY* QVNCR_PKEY_import_rsa(const char* modulus_hex, const char* public_exponent_hex,
                                const char* private_exponent_hex, char err[QVNCR_ERR_SIZE]);

// Writes the modulus and the public exponent as upper-case hexadecimal texts
// (OpenSSL's form: whole bytes, e.g. "010001") into two buffers of `size`
// bytes each. Failures (0): "[PKEY_export]:No es clave rsa", "[PKEY_export]:No
// es publica", "[PKEY_export]:modulo", "[PKEY_export]:exponente", and when
// either text is not shorter than size "[PKEY_export]:%u-%u" (size, modulus
// text length). A 1024-bit modulus needs buffers of at least 257 bytes.
int QVNCR_PKEY_export_rsa(EVP_PKEY* key, char* modulus_hex, char* exponent_hex, size_t size,
                          char err[QVNCR_ERR_SIZE]);

// Key size in bytes (128 for 1024 bits); 0 for a null handle.
int QVNCR_PKEY_size(EVP_PKEY* key);

// Frees the handle; null is allowed.
void QVNCR_PKEY_free(EVP_PKEY* key);

// Signs `data`. *signature_length: room in `signature` on entry (at least the
// key size, else "[PKEY_sign][%d bytes]:buffer de firma insuficiente - %u"),
// signature length on success.
// padding 1 (ISO/IEC 9796-1): 128-byte keys only ("[PKEY_sign][iso9796]:longitud
//   clave invalida - %d"), data of at most 64 bytes signed itself with message
//   recovery, 128-byte signature; `hash` is not used; "[PKEY_sign][iso9796]:rc=%d"
//   carries a code of crypto/rsbg9796.h.
// padding 2 (PKCS#1 v1.5) / 3 (X9.31) / other (raw, no padding): `data` is the
//   digest of `hash` (1 SHA-1, 2 SHA-256; other values: no digest type) computed
//   by the caller. Failure "[PKEY_sign]:%s".
int QVNCR_PKEY_sign(EVP_PKEY* key, int hash, const unsigned char* data, size_t length, int padding,
                    unsigned char* signature, size_t* signature_length, char err[QVNCR_ERR_SIZE]);

// Verifies a signature made as QVNCR_PKEY_sign makes it; 1 when good.
// The signature length must equal the key size, else
// "[PKEY_verify][%d bytes]:longitud de firma invalida - %u".
// padding 1: 128-byte keys only ("[PKEY_verify][iso9796]:longitud de clave
//   invalida - %u"); a refused signature "[PKEY_verify][iso9796]:rc=%d".
// Other paddings: a signature that does not verify "[PKEY_verify]:Firma
//   invalida"; an OpenSSL error "[PKEY_verify]:%s". 0 in every failure.
int QVNCR_PKEY_verify(EVP_PKEY* key, int hash, const unsigned char* data, size_t length, int padding,
                      const unsigned char* signature, size_t signature_length, char err[QVNCR_ERR_SIZE]);
