/*
 * Converts single hexadecimal digits both ways and builds the texts of whole buffers on HexDigito.
 */
#include "common/misc/hex.h"

int HexValor(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char HexDigito(unsigned v, bool mayusculas) {
  return (mayusculas ? "0123456789ABCDEF" : "0123456789abcdef")[v & 0xF];
}

void HexDeBytes(const void* data, size_t n, char* out, bool mayusculas) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = HexDigito(p[i] >> 4, mayusculas);
    // HexDigito masks its argument, so the byte needs no mask here: 0xC3 gives 'C' from the
    // shifted value and '3' from this one.
    out[2 * i + 1] = HexDigito(p[i], mayusculas);
  }
}

std::string HexDeBytes(const void* data, size_t n, bool mayusculas) {
  std::string s(2 * n, '\0');
  HexDeBytes(data, n, s.data(), mayusculas);
  return s;
}

std::string HexEspaciado(std::string_view bytes) {
  std::string r;
  for (unsigned char b : bytes) {
    // The blank goes before a byte, not after it, so none trails.
    if (!r.empty()) r += ' ';
    r += HexDigito(b >> 4, true);
    r += HexDigito(b, true);
  }
  return r;
}
