// Entity codes and transfer identifiers.
//
// `format_code` and `tid_gen` are bound by name at run time by other programs
// (profile importers, menus, file server, load converters), so they keep C
// linkage.
#pragma once

#include <cstdint>
#include <string>

extern "C" {

// Normalises an entity code in place to its 9-character form and returns the
// length of the result. `code` is a writable NUL-terminated text in a buffer
// of at least 10 bytes. A code longer than 8 characters is left as it is and
// its length returned. Otherwise the code is laid over "000000000": a letter
// (A-Z, a-z) in first place goes to position 1 and the rest is the middle
// part; else a letter in last place goes to position 9 and the rest is the
// middle part; else the whole code is the middle part. The middle part is
// right-aligned to end at position 8 (only its last 7 characters are kept).
// Characters are copied as they are (none is interpreted). Returns 9.
int format_code(char* code);

// Writes a new transfer identifier into `out` (at least 32 bytes) and returns
// its length: the current time in seconds since the epoch in upper-case
// hexadecimal, the milliseconds of that second in 3 digits and a number of 4
// digits ("%lX%03d%04d"). Thread-safe. The process-wide generator is seeded
// once per process (from `seed`, the process id and the clock); identifiers
// made by one process never repeat, even within one millisecond.
int tid_gen(char* out, int seed);

}  // extern "C"

namespace qvn::srv {

// Capacity of the buffer that `tid_gen` fills.
inline constexpr std::size_t kTidCapacidad = 32;

// The text of a transfer identifier for a given second, millisecond and
// 4-digit number, "%lX%03d%04d" cut to 31 characters. Exposed for tests.
std::string FormateaTid(uint64_t segundos, int milisegundos, int numero);

}  // namespace qvn::srv
