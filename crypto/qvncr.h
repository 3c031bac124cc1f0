// libqvn_cr: the system's cryptographic library. This header holds what every
// operation of the library shares: the identifiers of digests, ciphers and
// paddings, the error-text convention, and library start and end.
//
// Module headers:
//   crypto/mdigest.h   digests (SHA-1, SHA-256)
//   crypto/pkey.h      RSA key pairs, key files, signatures
//   crypto/crypto.h    symmetric cipher contexts, session-key wrapping, random data
//   crypto/rsbg9796.h  ISO/IEC 9796-1 signatures with message recovery
//   crypto/rsbgmath.h  the library's own big-number arithmetic
//
// Conventions of every operation that can fail:
// - The last argument is the caller's error buffer of QVNCR_ERR_SIZE (256)
//   bytes. A failing operation writes one NUL-terminated text into it (at most
//   255 characters) and returns null or 0; a succeeding operation leaves it
//   untouched. Texts name the operation in brackets, then an optional detail in
//   brackets, then a colon and the reason, e.g. "[PKEY_read][/k/pub.pem]:No such
//   file or directory". A reason from OpenSSL is the text of the first error on
//   its queue (cut to 127 characters); a reason from the system is strerror(errno).
// - Results are a handle or null, or 1 for success and 0 for failure.
// - A null handle where one is required, or an impossible padding value for a
//   cipher context, is a programming error: the process stops with an assertion
//   that names the module ("mdigest", "pkey" or "crypto").
// - No operation ever writes a key, a pass phrase or a session key to a log,
//   to standard output or into an error text.
//
// Threads: digest, key and cipher-context operations keep their state in their
// handles and may run in several threads at once on different handles. The key
// directory (PKEY_SetStore) is set once at start. ISO/IEC 9796-1 signing and
// checking serialise themselves (the big-number module is process-wide).
#pragma once

#include <cstddef>
#include <cstdint>

// Size of every error buffer passed to the library.
inline constexpr int QVNCR_ERR_SIZE = 256;

// AlgHash: the digest. The same numbers name the hash in the CSB files.
enum AlgHash : int {
  ALG_HASH_SHA1 = 1,    // 20 bytes
  ALG_HASH_SHA256 = 2,  // 32 bytes
};

// AlgCifrado: the symmetric cipher, always in CBC mode.
// Block size 8 for DES and triple DES, 16 for AES.
enum AlgCifrado : int {
  ALG_CIF_DES = 1,     // single DES, 8-byte key
  ALG_CIF_TD2 = 2,     // two-key triple DES (EDE), 16-byte key
  ALG_CIF_TD3 = 3,     // three-key triple DES (EDE3), 24-byte key
  ALG_CIF_AES128 = 4,  // 16-byte key
  ALG_CIF_AES192 = 5,  // 24-byte key
  ALG_CIF_AES256 = 6,  // 32-byte key
};

// Data padding of a cipher context.
// PADDING_IPS: length-preserving residual-block handling, DES family only: the
// full blocks go through CBC, the last (length mod 8) bytes are XORed with the
// encipherment of the last full cipher block (of a zero block when the message
// is shorter than 8 bytes), so N bytes in give N bytes out.
// PADDING_PKCS: standard block padding (the ciphertext grows to whole blocks).
inline constexpr int PADDING_IPS = 1;
inline constexpr int PADDING_PKCS = 2;

// Signature padding of QVNCR_PKEY_sign / QVNCR_PKEY_verify. Any other value
// signs the raw value with no padding at all.
inline constexpr int PKEY_PADDING_ISO9796 = 1;  // ISO/IEC 9796-1, 1024-bit keys only
inline constexpr int PKEY_PADDING_PKCS1 = 2;    // PKCS#1 v1.5
inline constexpr int PKEY_PADDING_X931 = 3;     // ANSI X9.31

// The largest RSA key, in bytes, whose wrapped session key fits the key block
// QVNCR_KEY (4096 bits).
inline constexpr int PKEY_MAX_SIZE = 512;

// Loads OpenSSL's cipher and digest tables and error texts; returns OpenSSL's
// result (1 on success). Programs call it once at start, right after reading
// the environment record, then set the key directory with PKEY_SetStore.
int QVNCR_Init();

// Does nothing; programs call it before they exit.
void QVNCR_End();

// QVNCR_Init, then a first use of each digest (SHA-1, SHA-256), which makes
// OpenSSL read its configuration and start its providers: what a converter
// pays on its first file, paid by one started ahead of its work.
void QVNCR_Precalienta();
