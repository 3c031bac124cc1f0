// Call user data of an incoming call and the transfer identifier in it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/estado/alarma.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/soporte/id_transferencia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  T_CUD cud{};
  const size_t k = n < sizeof cud.datos ? n : sizeof cud.datos;
  cud.longitud = static_cast<uint8_t>(n > 0 ? datos[0] : 0);
  if (k > 1) std::memcpy(cud.datos, datos + 1, k - 1);
  red::RegistroConexion con{};
  con.red = red::kRedTcp;
  T_Id_Transporte id;
  if (CUD_Scan(&cud, &con, &id)) {
    char texto[64];
    TID_Sprint(texto, &id);
    // What was read formats again as one of the two forms.
    unsigned char otra[18];
    const int m = TID_Format(&id, otra);
    if (m != 12 && m != 18) __builtin_trap();
  }
  for (char tipo : {'l', 's'}) {
    T_Id_Transporte t{};
    t.tipo = tipo;
    TID_Scan(datos, static_cast<int>(n > 64 ? 64 : n), &t);
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LogDesc apagado{0, nullptr};
  ELogSet(&apagado);
  return 0;
}
