// Fuzz target of the unload journal's reader: any bytes give the entries up
// to the first line that does not parse; every entry read has a line, and
// those lines read back as the same entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/lib/diario_descarga.h"

namespace {

void Comprueba(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n > (1u << 16)) return 0;
  using qvn::srv::EntradaDiario;
  const std::vector<EntradaDiario> e =
      qvn::srv::AnalizarDiarioDescarga(std::string(reinterpret_cast<const char*>(datos), n));
  std::string texto;
  for (const EntradaDiario& x : e) {
    const std::string linea = qvn::srv::LineaDiarioDescarga(x);
    Comprueba(!linea.empty());
    texto += linea;
  }
  const std::vector<EntradaDiario> otra = qvn::srv::AnalizarDiarioDescarga(texto);
  Comprueba(otra.size() == e.size());
  for (size_t i = 0; i < e.size(); ++i) {
    Comprueba(otra[i].tipo == e[i].tipo && otra[i].tamano == e[i].tamano && otra[i].inodo == e[i].inodo &&
              otra[i].ruta == e[i].ruta);
  }
  return 0;
}
