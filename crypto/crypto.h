// Symmetric cipher contexts and random data (module "crypto").
//
// The sender asks QVNCR_CTX_setkey for an enciphering context: it makes a
// fresh session key, wraps it under the peer's RSA public key into a key block
// (QVNCR_KEY) that travels with the data. The receiver gives the key block and
// its own private key to QVNCR_CTX_getkey and gets the deciphering context.
// Data pass through QVNCR_CTX_cipher_update and QVNCR_CTX_cipher_final.
// Error texts follow the library's convention (crypto/qvncr.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/qvncr.h"

// Key block, built by the caller, filled (setkey) or read (getkey) by the provider.
struct QVNCR_KEY {
  // The key: for the library's contexts an RSA key handle (EVP_PKEY*, see
  // crypto/pkey.h): the peer's public key for setkey, the own private key for
  // getkey. The DES key-store provider keeps its key label here instead.
  void* pkey;
  // Length of the wrapped session key in `bytes`: set by setkey (to the RSA
  // modulus size), given by the caller to getkey (at most PKEY_MAX_SIZE).
  uint64_t length;
  // The wrapped session key.
  unsigned char bytes[PKEY_MAX_SIZE];
};

// Cipher context (opaque). A context serves any number of messages in turn:
// 'I' made -> 'U' data passed -> 'F' after final -> 'U' (the next update
// restarts the same key with the stored IV, or the IV of the last start) ...
// -> QVNCR_CTX_cleanup. One thread at a time per context.
struct QVNCR_CTX;

// New enciphering context with a fresh session key of the cipher's length
// (random DES keys with odd parity, 8 bytes at a time, AES included), wrapped
// under key_block->pkey (public RSA key) into key_block->bytes/length:
// PADDING_IPS: raw RSA of a modulus-size block of zeros ending in the key;
// PADDING_PKCS: RSA with PKCS#1 v1.5 padding. CBC with a zero IV.
// Errors (null): "[CRSetKey]:algoritmo cifrado invalido - %d",
// "[CRSetKey]:IPS padding no disponible para cifrado - %d" (AES with IPS),
// "[CRSetKey]:buffer clave insuficiente (512)" (RSA key over 512 bytes),
// "[CRSetKey][pkey_encrypt]:%s", "[CRSetKey]:[ips_padding]:%s",
// "[CRSetKey][cipher_init]:%s".
// key_block->pkey null or a padding other than 1 or 2: assertion.
QVNCR_CTX* QVNCR_CTX_setkey(int cipher, int padding, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]);

// New deciphering context from a key block made by setkey with the same
// cipher and padding; key_block->pkey is the own private key.
// Errors (null): "[CRGetKey]:algoritmo cifrado invalido - %d",
// "[CRGetKey]:IPS padding no disponible para cifrado - %d",
// "[CRGetKey]:longitud de bloque de clave invalida (%llu)" (over PKEY_MAX_SIZE),
// "[CRGetKey]:%s" (RSA deciphering), "[CRGetKey]:longitud de clave erronea",
// "[CRGetKey]:[ips_padding]:%s".
QVNCR_CTX* QVNCR_CTX_getkey(int cipher, int padding, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]);

// Sets the IV (8 bytes for the DES family, 16 for AES). In state 'I' it takes
// effect at once; in 'U' or 'F' at the next restart. Errors (0):
// "[CRCipherIV][NBytes %d]:necesario IV de %d bytes" (given, needed),
// "[CRCipherIV]:incompatible con padding IPS", "[CRCipherIV]:%s".
int QVNCR_CTX_iv_new(QVNCR_CTX* ctx, const void* iv, int length, char err[QVNCR_ERR_SIZE]);

// Forgets the stored IV; later restarts keep the IV of the last start.
void QVNCR_CTX_iv_cleanup(QVNCR_CTX* ctx);

// Passes `length` bytes; writes what the cipher gives to `out` (room: length
// plus one block) and its count to *out_length. With PADDING_IPS only the last
// update of a message may carry a partial block: an update after one that did
// fails with "[CRCipherUpdate]:longitud de datos no valida con IPS padding".
// Other errors: "[CRCipherUpdate]:%s". 1 on success.
int QVNCR_CTX_cipher_update(QVNCR_CTX* ctx, const unsigned char* in, int length, unsigned char* out,
                            int* out_length, char err[QVNCR_ERR_SIZE]);

// Ends the message: with PADDING_PKCS the padded last block (enciphering) or
// the unpadded tail (deciphering); with PADDING_IPS the residue XORed with the
// encipherment of the last cipher block (room in `out`: one block).
// Errors (0): "[CRCipherFinal]:No partial block" (no data since the last
// start), "[CRCipherFinal]:%s" (the context stays in 'U'),
// "[CRCipherFinal][ips_padding]:%s". 1 on success.
int QVNCR_CTX_cipher_final(QVNCR_CTX* ctx, unsigned char* out, int* out_length, char err[QVNCR_ERR_SIZE]);

// Frees the context (session key wiped); null is allowed.
void QVNCR_CTX_cleanup(QVNCR_CTX* ctx);

// Block size: 8 for ciphers 1 to 3, 16 for 4 to 6, 0 otherwise.
int QVNCR_cipher_block(int cipher);

// n random bytes from OpenSSL's generator, drawn as one number of exactly 8*n
// bits with its top bit set: out[0] is always 0x80 or more. 1 when written,
// 0 when the generator failed or n is 0.
int QVNCR_getrandom(unsigned char* out, unsigned n);

// Table of the six context operations, in slot order setkey, getkey, iv_new,
// cipher_update, cipher_final, cleanup. The converters' cipher task calls a
// provider through it; contexts are opaque pointers of the provider. iv_new
// may be null (a provider without IVs).
struct QVNCR_OPS {
  void* (*setkey)(int cipher, int padding, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]);
  void* (*getkey)(int cipher, int padding, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]);
  int (*iv_new)(void* ctx, const void* iv, int length, char err[QVNCR_ERR_SIZE]);
  int (*cipher_update)(void* ctx, const unsigned char* in, int length, unsigned char* out, int* out_length,
                       char err[QVNCR_ERR_SIZE]);
  int (*cipher_final)(void* ctx, unsigned char* out, int* out_length, char err[QVNCR_ERR_SIZE]);
  void (*cleanup)(void* ctx);
};

// The RSA provider: this library's QVNCR_CTX_* operations behind the table.
extern const QVNCR_OPS QVNCR_RSA_OPS;
