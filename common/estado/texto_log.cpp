// The log rule for outside text.
#include "common/estado/texto_log.h"

#include <cstring>

void BlanqueaControles(char* p, size_t n, std::string_view conserva) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if ((c < 0x20 || c == 0x7F) && conserva.find(static_cast<char>(c)) == std::string_view::npos) p[i] = ' ';
  }
}

std::string SinControles(std::string_view texto) {
  std::string r(texto);
  BlanqueaControles(r.data(), r.size());
  return r;
}

std::string SinControles(const char* texto, size_t max) {
  return texto == nullptr ? std::string() : SinControles(std::string_view(texto, strnlen(texto, max)));
}
