// Deterministic inputs for the LZW tests and benchmark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvn::test {

// Pseudo-random bytes from a fixed seed.
inline std::string DatosAzar(size_t n, uint32_t semilla = 12345) {
  std::string s(n, '\0');
  uint32_t x = semilla;
  for (size_t i = 0; i < n; i++) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on each run. The byte
    // is taken from bits 23 to 30, because the low bits of such a generator repeat after short
    // cycles.
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 23);
  }
  return s;
}

// Settlement-file-like text lines.
inline std::string DatosTexto(size_t n, uint32_t semilla = 777) {
  static const char* const kConceptos[] = {"TRANSFERENCIA SEPA", "ADEUDO DIRECTO", "NOMINA",
                                           "LIQUIDACION TARJETAS", "COMPENSACION CHEQUES"};
  std::string s;
  uint32_t x = semilla;
  char linea[160];
  for (unsigned i = 0; s.size() < n; i++) {
    x = x * 1103515245u + 12345u;
    uint32_t y = x * 69069u + 1u;
    snprintf(linea, sizeof linea, "REG%06u;CUENTA=ES%02u%010u;IMPORTE=%9u.%02u;DIVISA=EUR;CONCEPTO=%s\n",
             i, (x >> 8) % 100, y % 1000000000u, (x >> 4) % 1000000u, y % 100u,
             kConceptos[(x >> 16) % 5]);
    s += linea;
  }
  // The loop stops at or past n bytes, so the cut can fall inside the last line and leave it
  // without a newline.
  s.resize(n);
  return s;
}

}  // namespace qvn::test
