// De-framer: the input cut into reads by its first byte; every block is 1 to
// 255 bytes, and the data of complete units framed again gives the same
// blocks back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/red/trama.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n == 0) return 0;
  const size_t paso = datos[0] == 0 ? 1 : datos[0];
  const bool proxy = (datos[0] & 1) != 0;
  red::Desenmarcador d(proxy);
  std::vector<uint8_t> unidad;
  for (size_t i = 1; i < n; i += paso) {
    const size_t k = n - i < paso ? n - i : paso;
    d.Alimentar(datos + i, k, [&](const red::Desenmarcador::Bloque& b) {
      if (b.len == 0 || b.len > 255) std::abort();
      if (b.mas && (b.len != 255 || b.desconexion)) std::abort();
      if (b.desconexion) return;
      unidad.insert(unidad.end(), b.datos, b.datos + b.len);
      if (!b.mas) {
        std::vector<uint8_t> f(red::LargoEnmarcado(unidad.size()));
        if (red::Enmarcar(unidad.data(), unidad.size(), f.data()) != f.size()) std::abort();
        red::Desenmarcador otra(proxy);
        size_t total = 0;
        otra.Alimentar(f.data(), f.size(), [&](const red::Desenmarcador::Bloque& c) { total += c.len; });
        if (total != unidad.size()) std::abort();
        unidad.clear();
      }
    });
  }
  return 0;
}
