/*
 * Takes fixed-size records apart by offset: LeeExacto fills a block from the file, and the
 * accessors then copy values out of it. Reads beyond the block give zeros or shorter text instead
 * of an error.
 */
#include "profiles/importa/bloque_antiguo.h"

int32_t BloqueAntiguo::Entero(size_t off) const {
  int32_t v = 0;
  // Copied with memcpy because the offset need not be aligned for an int.
  if (off + sizeof v <= datos_.size()) std::memcpy(&v, datos_.data() + off, sizeof v);
  return v;
}

char BloqueAntiguo::Caracter(size_t off) const {
  return off < datos_.size() ? static_cast<char>(datos_[off]) : '\0';
}

std::string BloqueAntiguo::Texto(size_t off, size_t ancho) const {
  if (off >= datos_.size()) return std::string();
  if (ancho > datos_.size() - off) ancho = datos_.size() - off;
  const char* p = reinterpret_cast<const char*>(datos_.data() + off);
  const void* nul = std::memchr(p, '\0', ancho);
  return std::string(p, nul != nullptr ? static_cast<const char*>(nul) - p : ancho);
}

std::string BloqueAntiguo::TextoRecortado(size_t off, size_t ancho, size_t max) const {
  const std::string s = Texto(off, ancho);
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  // The limit applies after trimming, so a cut text can still end in a blank.
  return s.substr(a, std::min(b - a, max));
}

void BloqueAntiguo::Copia(size_t off, void* destino, size_t n) const {
  std::memset(destino, 0, n);
  if (off >= datos_.size()) return;
  std::memcpy(destino, datos_.data() + off, std::min(n, datos_.size() - off));
}

// Asking for zero bytes succeeds without a read, as layouts without extra bytes need.
bool LeeExacto(FILE* f, void* destino, size_t n) { return n == 0 || std::fread(destino, 1, n, f) == n; }
