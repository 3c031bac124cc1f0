// Control text: the fixed-column text form of a buffer control record
// (Control_tampon, 120 bytes) that travels in SCP/SCR and SRE/SRR, and the
// character-field helpers of the text PDUs.
//
// Columns (0-based; "dN" an unsigned zero-padded to N digits; columns not
// listed are NUL when written and ignored when read; "cb k" is byte k of the
// control record):
//   0-3 d4 cb 0 | 4 cb 4 | 5-12 cb 5-12 (only when col 4 is 'S') |
//   13-16 d4 cb 16 | 17 cb 20 | 18-20 "300"/"400" for cb 21 = 3/5 |
//   22 cb 23 | 23 cb 22 | 26-37, 38-49, 50-61 d12 cb 24, 28, 32 | 62 cb 36 |
//   63-64 d2 cb 40 | 65-88 d6 cb 44, 48, 52, 56 | 89 cb 60 (state) |
//   114-115 d2 cb 64 | 116-117 d2 cb 68 | 118-123 d6 cb 72 | 124-129 d6 cb 76 |
//   130-141 and 178-213 zeros | 226-229 d4 cb 80 | 236-237 d2 cb 84 | 238-239 "00"
// The reader first cleans the text: non-digits of the digit columns and NULs
// of the character columns become '0' (Control_Sanitize).
#pragma once

#include <cstddef>

#include "common/tampon/tampon.h"

inline constexpr size_t kLongControlTexto = 245;
inline constexpr size_t kColEstadoControl = 89;

void Control_StructToString(const Control_tampon* control, char* texto);
// Reads a cleaned text; every field not read stays zero.
void Control_StringToStruct(const char* texto, Control_tampon* control);
// The reader's clean-up of the 245 columns, in place.
void Control_Sanitize(char* texto);

// NULs of the n-byte field become '0'.
void NulToZero(char* campo, size_t n);
// Every non-digit of the field becomes '0'.
void NonDigitToZero(char* campo, size_t n);

// Signed zoned field: eleven digits behind a '0', the last digit carrying
// the sign in its EBCDIC zone (C plus or zero, D minus), that last byte
// converted to ASCII with the installed table.
// Turns the 12 characters made by "%+.11d" into that form, in place.
void SignedToZoned(char* campo);
// Turns an n-character zoned field back into sign and digits, in place.
void ZonedToSigned(char* campo, size_t n);
// The value of an n-character zoned field (n at most 31).
long ZonedToLong(const char* campo, size_t n);
