/*
 * Converts text between Latin-1 and modified UTF-8, with one function for each direction. Encoding
 * reads a field bounded by its width and needs no terminator, while decoding walks a
 * NUL-terminated string and writes '?' for what Latin-1 cannot hold. Both give an empty string for
 * a null pointer and keep no state between calls.
 */
#include "planner/textos_jni.h"

#include <cstring>

std::string Latin1AUtf8Modificado(const char* texto, std::size_t ancho) {
  std::string r;
  if (texto == nullptr) return r;
  const std::size_t n = strnlen(texto, ancho);
  r.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(texto[i]);
    if (c < 0x80) {
      r.push_back(static_cast<char>(c));
    } else {
      // The top two bits go in the lead byte and the low six in the next: 0xF1 gives 0xC3 0xB1.
      r.push_back(static_cast<char>(0xC0 | (c >> 6)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return r;
}

namespace {

bool Continuacion(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string Utf8ModificadoALatin1(const char* texto) {
  std::string r;
  if (texto == nullptr) return r;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(texto);
  bool alto_pendiente = false;  // the previous character was a high surrogate
  while (*p != 0) {
    unsigned punto;
    int largo;
    // The tests run left to right and a NUL is no continuation byte, so a sequence cut by the end
    // of the text is never read past its terminator.
    if (p[0] < 0x80) {
      punto = p[0];
      largo = 1;
    } else if ((p[0] & 0xE0) == 0xC0 && Continuacion(p[1])) {
      punto = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      largo = 2;
    } else if ((p[0] & 0xF0) == 0xE0 && Continuacion(p[1]) && Continuacion(p[2])) {
      punto = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      largo = 3;
    } else {
      // Malformed: one '?' for the lead byte and its stray continuation bytes.
      r.push_back('?');
      ++p;
      while (*p != 0 && Continuacion(*p)) ++p;
      alto_pendiente = false;
      continue;
    }
    p += largo;
    if (punto == 0) break;
    const bool bajo = punto >= 0xDC00 && punto <= 0xDFFF;
    if (bajo && alto_pendiente) {
      // The second half of a pair already written as '?'.
      alto_pendiente = false;
      continue;
    }
    alto_pendiente = punto >= 0xD800 && punto <= 0xDBFF;
    r.push_back(punto <= 0xFF ? static_cast<char>(punto) : '?');
  }
  return r;
}
