// Shared pieces of the support library's fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/perfil/perfil_sesion.h"
#include "protocol/registros.h"

namespace qvn::fuzz {

// The session of the seeds: local A1234567B, remote C7654321D, APLIC1.
inline Perfil_sesion Perfil(int version = 52) {
  Perfil_sesion p{};
  std::strcpy(p.sesion, "FUZZ");
  std::strcpy(p.codigo_local, "C7654321D");
  std::strcpy(p.codigo_remoto, "A1234567B");
  std::strcpy(p.aplic, "APLIC1");
  p.num_version = version;
  p.longitud_tampon = 4050;
  p.version_cripto = 4;
  p.autenticacion = 1;
  return p;
}

// A unit whose data area holds the input (at most the whole area) and whose
// length is the input's size less the 3 code bytes, as a reader receives it.
inline void Unidad(T_SSDU* u, const uint8_t* datos, size_t n) {
  std::memset(u, 0, sizeof *u);
  if (n > static_cast<size_t>(T_SSDU::kArea)) n = static_cast<size_t>(T_SSDU::kArea);
  if (n > 0) std::memcpy(u->datos, datos, n);
  u->longitud = static_cast<int32_t>(n) - 3;
  u->pdu = T_SSDU::kPduDesconocida;
}

}  // namespace qvn::fuzz
