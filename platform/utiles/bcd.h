// Packed BCD: two decimal digits per byte, the first in the high half.
#pragma once

// Packs `digits` characters of `text` into (digits + 1) / 2 bytes of `dest`;
// an odd count leaves 0 in the low half of the last byte. 0 when every
// character was a decimal digit; -1 when one was not (its low four bits are
// packed) or the text ended early (missing digits pack as 0).
int PackBCD(const char* text, unsigned char* dest, int digits);

// Unpacks `digits` digits from `source` (which holds `source_digits` digits;
// only the first `digits` are read) into `text`, followed by a NUL, so
// `text` needs digits + 1 bytes. 0 on success; -1 when a half byte is above
// 9 (that position gets '?'), or when digits is above source_digits or
// negative (text then empty).
int UnpackBCD(const unsigned char* source, int source_digits, int digits, char* text);
