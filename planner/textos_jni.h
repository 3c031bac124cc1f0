// Text conversions at the Java boundary. The system's texts are ISO-8859-1
// bytes; the Java Native Interface takes and gives "modified UTF-8" (as
// UTF-8, except that U+0000 is two bytes and a character beyond U+FFFF is
// two three-byte surrogates).
#pragma once

#include <cstddef>
#include <string>

// The modified UTF-8 form of a Latin-1 text: the bytes up to the first zero
// byte or `ancho`, whichever comes first (fixed-width fields need not end
// with a zero byte). Bytes above 0x7F become two bytes each.
std::string Latin1AUtf8Modificado(const char* texto, std::size_t ancho);

// The Latin-1 form of a modified UTF-8 text: each character up to U+00FF
// becomes its byte, any other character (a surrogate pair counting as one)
// and any malformed sequence becomes '?'. A U+0000 ends the text.
std::string Utf8ModificadoALatin1(const char* texto);
