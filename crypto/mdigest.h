// Digests (module "mdigest"): SHA-1 and SHA-256 over OpenSSL's EVP digests.
// Error texts follow the library's convention (crypto/qvncr.h).
#pragma once

#include <cstddef>

#include "crypto/qvncr.h"

// The digest context is OpenSSL's (opaque to callers; same type as OpenSSL's
// EVP_MD_CTX, so a program that also includes OpenSSL headers sees one type).
typedef struct evp_md_ctx_st EVP_MD_CTX;

// New digest context for hash 1 (SHA-1) or 2 (SHA-256).
// Errors: any other hash "[MD_new]:argumento invalido (hash=%d)"; OpenSSL cannot
// make a context "[MD_new]:%s"; it cannot start the digest "[MD_new]%s" (no
// colon; the context is freed). Null on failure.
EVP_MD_CTX* QVNCR_MD_new(int hash, char err[QVNCR_ERR_SIZE]);

// Adds data; 1 on success. On failure "[MD_update]%s", the context is FREED
// (the caller must not use it again) and 0. A null context is an assertion.
int QVNCR_MD_update(EVP_MD_CTX* ctx, const void* data, size_t length, char err[QVNCR_ERR_SIZE]);

// Ends the digest. *length holds the room in `out` on entry. When it is
// smaller than the digest size: "[MD_final]:argumento invalido (szHash=%d)"
// with the digest size, 0. Otherwise writes the digest, sets *length to its
// size and returns 1 ("[MD_final]%s" and 0 on an OpenSSL failure).
// The context is freed in EVERY case.
int QVNCR_MD_final(EVP_MD_CTX* ctx, unsigned char* out, size_t* length, char err[QVNCR_ERR_SIZE]);

// new + update + final in one call; the first failure's text and 0.
// *out_length: room in `out` on entry, digest length on success.
int QVNCR_MD_hash(int hash, const void* data, size_t length, unsigned char* out, size_t* out_length,
                  char err[QVNCR_ERR_SIZE]);

// Digest size: 20 for 1, 32 for 2, 0 for any other value.
int QVNCR_MD_size(int hash);
