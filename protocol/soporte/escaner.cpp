/*
 * Reads a bounded text field by field with one cursor and one failure flag. Calls can be chained
 * without a check between them: the first failure makes the later ones leave cursor and outputs
 * alone, and ok() tells at the end.
 */
#include "protocol/soporte/escaner.h"

#include <cstring>

namespace {
bool Blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool Digito(char c) { return c >= '0' && c <= '9'; }
}  // namespace

Escaner& Escaner::Salta(size_t n) {
  if (!ok_) return *this;
  if (pos_ + n > n_) {
    ok_ = false;
    return *this;
  }
  pos_ += n;
  return *this;
}

Escaner& Escaner::Caracteres(char* destino, size_t n) {
  if (!ok_) return *this;
  if (pos_ + n > n_) {
    ok_ = false;
    return *this;
  }
  std::memcpy(destino, p_ + pos_, n);
  pos_ += n;
  return *this;
}

bool Escaner::Numero(size_t ancho, uint32_t* valor) {
  if (!ok_) return false;
  size_t i = pos_;
  while (i < n_ && Blanco(p_[i])) ++i;
  // The width counts the sign but not the blanks skipped: with width 3, "  -123" gives -12 and
  // leaves the "3".
  const size_t fin = (n_ - i < ancho) ? n_ : i + ancho;
  bool negativo = false;
  if (i < fin && (p_[i] == '+' || p_[i] == '-')) {
    negativo = p_[i] == '-';
    ++i;
  }
  uint32_t v = 0;
  size_t digitos = 0;
  for (; i < fin && Digito(p_[i]); ++i, ++digitos) v = v * 10u + static_cast<uint32_t>(p_[i] - '0');
  if (digitos == 0) {
    ok_ = false;
    return false;
  }
  *valor = negativo ? 0u - v : v;
  pos_ = i;
  return true;
}

Escaner& Escaner::Sin(size_t ancho, uint32_t* valor) {
  Numero(ancho, valor);
  return *this;
}

Escaner& Escaner::Sin(size_t ancho, int32_t* valor) {
  // Stays unset when Numero fails, so it is copied only on success.
  uint32_t v;
  if (Numero(ancho, &v)) *valor = static_cast<int32_t>(v);
  return *this;
}

Escaner& Escaner::Con(size_t ancho, int32_t* valor) { return Sin(ancho, valor); }
