// Fixed-width text fields of the profile records and images: a field holds
// its text up to the first NUL or its width, whichever comes first. These
// helpers read and write such fields without ever reading or writing past
// the width. Shared by every part of libperfiles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace perfiles {

// The field's text: up to its NUL, at most `ancho` bytes.
std::string_view Campo(const char* p, size_t ancho);
// The text without leading and trailing blanks.
std::string_view SinBlancos(std::string_view s);
// The field's text without leading and trailing blanks.
inline std::string_view CampoRecortado(const char* p, size_t ancho) { return SinBlancos(Campo(p, ancho)); }
// True when the text is empty or holds only blanks.
bool EnBlanco(std::string_view s);
inline bool CampoEnBlanco(const char* p, size_t ancho) { return EnBlanco(Campo(p, ancho)); }
// Writes `s` into the field: at most ancho - 1 bytes, the rest zero.
void PonCampo(char* p, size_t ancho, std::string_view s);
// True when the text is non-empty and all decimal digits.
bool SoloDigitos(std::string_view s);
// The field holds a decimal number of at most `max_digitos` digits (after
// trimming blanks): its value in *valor. False for an empty field, a
// non-digit, or too many digits.
bool CampoNumero(const char* p, size_t ancho, unsigned long* valor, size_t max_digitos = 9);

// Field compare: both texts, blanks trimmed, are equal.
inline bool CamposIguales(const char* a, size_t ancho_a, const char* b, size_t ancho_b) {
  return CampoRecortado(a, ancho_a) == CampoRecortado(b, ancho_b);
}

}  // namespace perfiles
