// Proxy record: reading a received record into a connection record, and
// writing one back from what it gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "network/red/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  red::DatosProxy d;
  if (!red::PROXY_LeerRegistro(datos, n, &d)) return 0;
  if (d.cud_valida && d.cud_len > red::kMaxCudProxy) std::abort();
  if (std::strlen(d.nombre) > red::kMaxNombreProxy) std::abort();
  red::RegistroConexion con{};
  red::PROXY_CallUserData(&con, d);
  if (con.cud_len > red::kMaxCudProxy) std::abort();
  uint8_t otro[red::kLargoRegistroProxy];
  if (d.cud_valida && red::PROXY_MakeCallUserData(con, 0, otro)) {
    red::DatosProxy d2;
    if (!red::PROXY_LeerRegistro(otro, sizeof otro, &d2) || d2.cud_len != d.cud_len) std::abort();
  }
  return 0;
}
