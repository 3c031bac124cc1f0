// SAP, SAR and SAB readers over one received unit; the transport leaves the
// session code in the data area after the body, so the input may run past
// the body length that its first bytes declare.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/estado/alarma.h"
#include "protocol/soporte/fuzz/comun.h"
#include "protocol/soporte/sap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static T_SSDU u;
  const Perfil_sesion perfil = qvn::fuzz::Perfil();
  qvn::fuzz::Unidad(&u, datos, n);
  // The body as the list length says, when the input holds the session code.
  if (n >= 10) {
    const uint32_t lista = (uint32_t{datos[6]} << 24) | (uint32_t{datos[7]} << 16) | (uint32_t{datos[8]} << 8) | datos[9];
    if (lista <= static_cast<uint32_t>(kMaxListaSap) && n >= lista + 28) u.longitud = static_cast<int32_t>(lista) + 7;
  }
  static T_SAP sap;
  if (SAP_StringToStruct(&u, &sap, &perfil)) {
    if (sap.cifrado.incertidumbre_ln > kMaxIncertidumbre || sap.cifrado.clave_sesion_ln > kMaxClaveSesion ||
        sap.cifrado.firma_ln > kMaxFirma)
      __builtin_trap();
    SAP_FechaValida(sap.identificador);
  }
  qvn::fuzz::Unidad(&u, datos, n);
  if (n >= 9) {
    const uint32_t lista = (uint32_t{datos[5]} << 24) | (uint32_t{datos[6]} << 16) | (uint32_t{datos[7]} << 8) | datos[8];
    if (lista <= static_cast<uint32_t>(kMaxListaSap) && n >= lista + 27) u.longitud = static_cast<int32_t>(lista) + 6;
  }
  static T_SAR sar;
  SAR_StringToStruct(&u, &sar, &perfil);
  qvn::fuzz::Unidad(&u, datos, n);
  T_SAB sab{};
  SAB_StringToStruct(&u, &sab);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LogDesc apagado{0, nullptr};
  ELogSet(&apagado);
  return 0;
}
