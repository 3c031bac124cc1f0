// Field scanner of the text PDU readers: the conversions %*Nc, %Nc, %Nu
// and %Nd over a bounded text, with the C library's rules (a number skips
// leading white space, takes an optional sign and at least one digit, within
// the width) but never past the text's end and never overflowing: a number
// keeps its low 32 bits. After a failed conversion the following ones do
// nothing, as a scan that stops.
#pragma once

#include <cstddef>
#include <cstdint>

class Escaner {
 public:
  Escaner(const char* texto, size_t n) : p_(texto), n_(n) {}

  // %*Nc
  Escaner& Salta(size_t n);
  // %Nc
  Escaner& Caracteres(char* destino, size_t n);
  // %Nu (the low 32 bits of the value, negated for a '-')
  Escaner& Sin(size_t ancho, uint32_t* valor);
  Escaner& Sin(size_t ancho, int32_t* valor);
  // %Nd
  Escaner& Con(size_t ancho, int32_t* valor);

  bool ok() const { return ok_; }
  // Characters consumed so far (%n).
  size_t pos() const { return pos_; }

 private:
  bool Numero(size_t ancho, uint32_t* valor);

  const char* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};
