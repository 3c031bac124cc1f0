// Call set-up judges: the caller's message fed as the reader gets it, and
// the echo of a call user data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "network/red/llamada.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  // The caller's message, judged after every byte as if each came alone.
  for (size_t k = 0; k <= n; ++k) {
    const red::Llamada j = red::JuzgarLlamada(datos, k);
    if (j == red::Llamada::Cud && (k < 15 || k > 128)) std::abort();
    if (j == red::Llamada::Proxy && k != 112) std::abort();
    if (j != red::Llamada::Falta) break;
  }
  red::EsSonda(datos, n);
  // The echo against the first byte's worth of the input as the call user data.
  const size_t ncud = n > 0 ? datos[0] % 130 : 0;
  if (n > 1 + ncud) {
    const uint8_t* cud = datos + 1;
    const uint8_t* eco = datos + 1 + ncud;
    const size_t neco = n - 1 - ncud;
    for (bool proxy : {false, true}) {
      const red::JuicioEco j = red::JuzgarEco(eco, neco, cud, ncud, proxy);
      if (j.usados > neco) std::abort();
      if (j.eco == red::Eco::Coincide && j.usados != ncud) std::abort();
    }
  }
  return 0;
}
