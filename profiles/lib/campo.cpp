/*
 * Reads and writes fixed-width text fields: Campo bounds the text by its NUL or width, SinBlancos
 * trims it, and the tests and the number reader work on that result. The views returned point into
 * the caller's memory and last only as long as it does.
 */
#include "profiles/lib/campo.h"

#include <cstring>

namespace perfiles {

std::string_view Campo(const char* p, size_t ancho) {
  if (p == nullptr) return {};
  const void* fin = memchr(p, '\0', ancho);
  return std::string_view(p, fin ? static_cast<size_t>(static_cast<const char*>(fin) - p) : ancho);
}

std::string_view SinBlancos(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool EnBlanco(std::string_view s) { return SinBlancos(s).empty(); }

void PonCampo(char* p, size_t ancho, std::string_view s) {
  if (ancho == 0) return;
  const size_t n = s.size() < ancho - 1 ? s.size() : ancho - 1;
  // memmove because `s` may be a view into this same field.
  memmove(p, s.data(), n);
  memset(p + n, 0, ancho - n);
}

bool SoloDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool CampoNumero(const char* p, size_t ancho, unsigned long* valor, size_t max_digitos) {
  std::string_view s = CampoRecortado(p, ancho);
  if (!SoloDigitos(s) || s.size() > max_digitos) return false;
  unsigned long v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned long>(c - '0');
  *valor = v;
  return true;
}

}  // namespace perfiles
