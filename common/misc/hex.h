// Hexadecimal text of bytes, and back: key texts of the key stores, message
// bodies of the queue tool, golden bytes of the tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Value of one hexadecimal digit (upper or lower case), -1 for any other
// character.
int HexValor(char c);

// The digit of the low 4 bits of `v`.
char HexDigito(unsigned v, bool mayusculas);

// Two digits per byte, high nibble first, into `out` (2 * n characters, no
// NUL added).
void HexDeBytes(const void* data, size_t n, char* out, bool mayusculas);
std::string HexDeBytes(const void* data, size_t n, bool mayusculas);

// Upper-case digits per byte, the bytes separated by a blank ("C3 A9"): a
// refused byte sequence as a message shows it.
std::string HexEspaciado(std::string_view bytes);
