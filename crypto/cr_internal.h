// Helpers shared by the modules of libqvn_cr (not installed for callers).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "crypto/qvncr.h"

namespace qvncr_internal {

// Writes a formatted text into the caller's error buffer, cut to 255 characters.
void SetErr(char* err, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// OpenSSL's text for the first error on this thread's queue, cut to 127
// characters, into `buf` (at least 128 bytes); the queue is cleared.
// "error desconocido" when the queue is empty.
const char* OsslReason(char* buf, size_t size);

// Stops the process: a programming error of the caller (null handle, bad padding).
[[noreturn]] void AssertFail(const char* module, const char* expr, int line);

// Fills `out` with n bytes from the operating system's secure source; aborts
// when the system cannot give them (never falls back to a weak generator).
void OsRandom(void* out, size_t n);

}  // namespace qvncr_internal

#define QVNCR_ASSERT(module, cond) \
  ((cond) ? (void)0 : ::qvncr_internal::AssertFail(module, #cond, __LINE__))
