// Allocation, environment and string wrappers shared by every program.
//
// These three routines keep one calling form across the whole system: the
// request library and the cryptographic library call them by these names.
#pragma once

#include <cstddef>

// Resizes `block` to `size` bytes. On success returns the new block (the old
// pointer must no longer be used). On failure the old block is released and
// null is returned, so the caller never frees it after a null result. A size
// of 0 releases the block and returns null.
void* w_realloc(void* block, size_t size);

// Kinds accepted by w_getenv (informative only: the value is never converted).
constexpr int W_GETENV_TEXTO = 1;
constexpr int W_GETENV_NUMERO = 2;

// Value of the environment variable `name`, or null when it is not set. The
// kind and the maximum length are accepted and not used: the value is
// returned whole, as the environment holds it (an empty value stays "").
const char* w_getenv(const char* name, int kind, size_t max_length);

// Bounded copy into a fixed-width field of `size` bytes (size >= 1):
//  - copies at most size - 1 characters of `source`;
//  - a shorter source is followed by NUL bytes up to byte size - 2; the byte
//    at size - 1 is then left as it was;
//  - a source of size - 1 characters or more gets a NUL at byte size - 1.
// The result is always NUL-terminated within `size` bytes. Returns `dest`.
// A null source copies as the empty text.
char* w_strncpy(char* dest, size_t size, const char* source);
