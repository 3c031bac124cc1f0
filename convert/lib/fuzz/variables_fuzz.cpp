// Fuzz target of the variable codec's readers: the input is a run of
// variables read with the reader the first byte picks, up to its end or the
// first refused variable.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/lib/variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n < 1 || n > 70000) return 0;
  const int que = datos[0] % 4;
  const std::vector<unsigned char> b(datos + 1, datos + n);
  const int len = static_cast<int>(b.size());
  int pos = 0;
  while (pos < len) {
    const int antes = pos;
    int id = 0, ln = 0, rc = 0;
    const unsigned char* valor = nullptr;
    switch (que) {
      case 0:
        rc = VAR_Recv(&id, &valor, &ln, b.data(), len, &pos);
        break;
      case 1: {
        unsigned char destino[64];
        int tipo = 0;
        rc = VAR_RecvTipo(&id, destino, sizeof destino, &ln, &tipo, b.data(), len, &pos);
        break;
      }
      case 2:
        rc = VAR_RecvTratamiento(&id, &valor, &ln, b.data(), len, &pos);
        break;
      default: {
        int resultado = 0;
        rc = VAR_RecvResult(&id, &valor, &ln, &resultado, b.data(), len, &pos);
        break;
      }
    }
    // A value handed out lies inside the buffer.
    if (valor != nullptr && (valor < b.data() || ln < 0 || valor + ln > b.data() + len)) __builtin_trap();
    if (rc == VAR_ERR || pos <= antes) break;
    VAR_Nombre(id);
  }
  return 0;
}
