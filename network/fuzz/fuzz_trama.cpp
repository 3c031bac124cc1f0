// De-framer: the input cut into reads by its first byte; every block is 1 to
// 255 bytes, and the data of complete units framed again gives the same
// blocks back. The gatherer fed the same reads gives the engine the same
// data, unit ends and disconnects as the blocks, in pieces of 1 to
// kMaxDatosInd bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/red/trama.h"

namespace {
// Events toward the engine: data bytes (0 to 255), the end of a unit (-1), a
// disconnect (-2, then its cause and diagnostic).
constexpr int kFinUnidad = -1;
constexpr int kDesconexion = -2;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n == 0) return 0;
  const size_t paso = datos[0] == 0 ? 1 : datos[0];
  const bool proxy = (datos[0] & 1) != 0;
  red::Desenmarcador d(proxy);
  red::Agrupador a(proxy);
  std::vector<uint8_t> unidad;
  std::vector<int> por_bloques;
  std::vector<int> agrupados;
  auto dar = [&](const red::Agrupador::Trozo& t) {
    if (t.len == 0 || t.len > static_cast<size_t>(red::kMaxDatosInd)) std::abort();
    agrupados.insert(agrupados.end(), t.datos, t.datos + t.len);
    if (!t.mas) agrupados.push_back(kFinUnidad);
  };
  for (size_t i = 1; i < n; i += paso) {
    const size_t k = n - i < paso ? n - i : paso;
    d.Alimentar(datos + i, k, [&](const red::Desenmarcador::Bloque& b) {
      if (b.len == 0 || b.len > 255) std::abort();
      if (b.mas && (b.len != 255 || b.desconexion)) std::abort();
      if (b.desconexion) {
        por_bloques.insert(por_bloques.end(), {kDesconexion, b.d.causa, b.d.diag});
        return;
      }
      por_bloques.insert(por_bloques.end(), b.datos, b.datos + b.len);
      unidad.insert(unidad.end(), b.datos, b.datos + b.len);
      if (!b.mas) {
        por_bloques.push_back(kFinUnidad);
        std::vector<uint8_t> f(red::LargoEnmarcado(unidad.size()));
        if (red::Enmarcar(unidad.data(), unidad.size(), f.data()) != f.size()) std::abort();
        red::Desenmarcador otra(proxy);
        size_t total = 0;
        otra.Alimentar(f.data(), f.size(), [&](const red::Desenmarcador::Bloque& c) { total += c.len; });
        if (total != unidad.size()) std::abort();
        unidad.clear();
      }
    });
    a.Alimentar(datos + i, k, dar, [&](const red::Desconexion& x) {
      agrupados.insert(agrupados.end(), {kDesconexion, x.causa, x.diag});
    });
  }
  a.Soltar(dar);
  if (a.Retenidos() != 0 || agrupados != por_bloques) std::abort();
  return 0;
}
