// Fuzz target of the LZW expansion: the input is a received stream (the
// golden streams of the codec's tests are the seeds), fed in pieces whose
// size, and whether records are marked, follow from the input's length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/lib/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n < 1 || n > 200000) return 0;
  const size_t trozo = 1 + n % 1031;
  const int registros = static_cast<int>(n / 1031 % 2);
  const std::vector<unsigned char> b(datos, datos + n);
  ExpansorLzw x;
  size_t pos = 0;
  int flags = LZW_INICIO;
  int rc = 0;
  do {
    const size_t k = std::min(trozo, b.size() - pos);
    const unsigned char* salida = nullptr;
    size_t lsalida = 0;
    rc = x.Expandir(b.data() + pos, k, &salida, &lsalida, flags, registros);
    // After a record end, empty chunks hand out the symbols kept.
    for (int vueltas = 0; rc == 1 && vueltas < 100000; ++vueltas) {
      rc = x.Expandir(b.data() + pos, 0, &salida, &lsalida, LZW_SIGUE, registros);
    }
    flags = LZW_SIGUE;
    pos += k;
  } while (pos < b.size() && rc >= 0);
  return 0;
}
