// Receive path of a transport unit: pieces joined (the first input byte
// chooses the piece size), trailer and CRC checked, session code taken off,
// PDU code recognised.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/estado/alarma.h"
#include "protocol/soporte/fuzz/comun.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/unidad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n < 1) return 0;
  // 1 to kMaxTrozoRecibido: the pieces of the channel, and those the engine cuts.
  const size_t tam = std::min<size_t>(1 + datos[0] * 16u, kMaxTrozoRecibido);
  const uint8_t* resto = datos + 1;
  size_t quedan = n - 1;
  static T_SSDU u;
  std::memset(&u, 0, sizeof u);
  T_Trozo trozo;
  int mas = 1;
  while (mas) {
    const size_t k = quedan < tam ? quedan : tam;
    trozo.longitud = static_cast<int32_t>(k);
    trozo.flags = static_cast<unsigned char>(k < quedan ? kTrozoMas : 0);
    if (k > 0) std::memcpy(trozo.datos, resto, k);
    resto += k;
    quedan -= k;
    mas = Ensamblar(&trozo, &u);
  }
  const Perfil_sesion perfil = qvn::fuzz::Perfil();
  const int crc = datos[0] & 1;
  if (CheckCrc(crc, &u, datos[0] & 4) == 0) return 0;
  NombrePDU(&u);
  if (ExtractSession(&u, &perfil)) {
    // Cut it again: the pieces give the unit back.
    T_SSDU copia;
    std::memset(&copia, 0, sizeof copia);
    int32_t offset = 0;
    while (Segmentar(&u, &trozo, &offset, static_cast<int32_t>(tam)) != 0) Ensamblar(&trozo, &copia);
    Ensamblar(&trozo, &copia);
    if (copia.longitud != u.longitud || std::memcmp(copia.datos, u.datos, static_cast<size_t>(u.longitud)) != 0)
      __builtin_trap();
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LogDesc apagado{0, nullptr};
  ELogSet(&apagado);
  return 0;
}
