// DES key provider of the conversion library (module "crdes").
//
// When a presentation authenticates with DES keys, the cipher task takes its
// session keys from the DES key store through this provider, which offers
// the operations of the cryptographic library's cipher contexts (the
// QVNCR_OPS table; it has no iv_new). The key block's `pkey` holds the
// key-store label (a NUL-terminated text of up to 14 characters) of a key
// that both installations hold; the exchange key in the key block is the
// file's new DES key or keys enciphered under that label's key, 8 bytes each
// in order, length 8 x n.
//
// Cipher ids: 1 "DES" (one key), 2 "TD2" (two keys, used as K1 K2 K1),
// 3 "TD3" (three keys). Data are ciphered in CBC mode, in place, with the
// key store's rule for a final partial block (XOR with the encipherment of
// the chaining value), so the output length always equals the input length;
// the chaining value carries over from one update to the next until final.
//
// Error texts go into the caller's 256-byte buffer; no key is ever logged.
#pragma once

#include "crypto/crypto.h"

// setkey: a new enciphering context. Loads the master key, makes n new
// random keys for the label (GenDesKey) and puts them, under the label's
// key, into key_block->bytes (length 8 x n). `padding` is not used.
// Errors (null): "[AUTH DES][setkey][carga_hmk][%s]:error SELVALib (rc=%d)",
// "[AUTH DES]: argumento invalido (alg=%d)",
// "[AUTH DES][setkey][GenDesKey][%s]:error SELVALib (rc=%d)".
void* QVNCR_DES_setkey(int cipher, int padding, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]);

// getkey: a new deciphering context from a key block made by setkey with
// the same cipher id and label. Errors (null):
// "[AUTH DES][getkey][carga_hmk][%s]:error SELVALib (rc=%d)",
// "[AUTH DES]: argumento invalido (alg=%d)",
// "[AUTH DES][getkey]:clave invalida (ln=%zu)" (length not 8 x n),
// "[AUTH DES][getkey][Recipher][%s]:error SELVALib (rc=%d)".
void* QVNCR_DES_getkey(int cipher, int padding, QVNCR_KEY* key_block, char err[QVNCR_ERR_SIZE]);

// Copies `length` bytes of `in` to `out` and enciphers or deciphers them
// there; *out_length = length. 1, or 0 with
// "[AUTH DES][G_Cifrar]: error SELVALib (rc=%d)" / "[...][G_Descifrar]...".
int QVNCR_DES_update(void* ctx, const unsigned char* in, int length, unsigned char* out, int* out_length,
                     char err[QVNCR_ERR_SIZE]);

// Ends a message: the chaining value goes back to zero, *out_length = 0; 1.
int QVNCR_DES_final(void* ctx, unsigned char* out, int* out_length, char err[QVNCR_ERR_SIZE]);

// Frees the context (its keys wiped); null is allowed.
void QVNCR_DES_cleanup(void* ctx);

// The provider's table: setkey, getkey, no iv_new, update, final, cleanup.
extern const QVNCR_OPS QVNCR_DES_OPS;
