// Every text PDU reader and the control text over one received unit (code
// and body); the first input byte is the body-length adjustment.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/estado/alarma.h"
#include "protocol/soporte/codecs_texto.h"
#include "protocol/soporte/control_texto.h"
#include "protocol/soporte/fuzz/comun.h"

// The readers' results are ignored because refusing an input is a valid outcome; the traps check
// what must hold after any input, refused or not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static T_SSDU u;
  qvn::fuzz::Unidad(&u, datos, n);
  const Perfil_sesion nuevo = qvn::fuzz::Perfil(52);
  // SDX is read under both profiles, as its reader takes the profile whose version differs here.
  const Perfil_sesion viejo = qvn::fuzz::Perfil(21);
  T_ECP ecp{};
  ECP_StringToStruct(&u, &ecp, &nuevo);
  T_SCX scx{};
  SCX_StringToStruct(&u, &scx);
  T_SBP sbp{};
  SBP_StringToStruct(&u, &sbp);
  T_SBR sbr{};
  SBR_StringToStruct(&u, &sbr);
  T_SEX sex{};
  SEX_StringToStruct(&u, &sex);
  if (sex.version > 52) __builtin_trap();
  T_SDX sdx{};
  SDX_StringToStruct(&u, &sdx, &nuevo);
  SDX_StringToStruct(&u, &sdx, &viejo);
  char texto[kLongTextoSop];
  SOP_StringToStruct(&u, texto);
  // The buffer is not cleared beforehand, so the reader itself must have written the final NUL.
  if (texto[kLongTextoSop - 1] != 0) __builtin_trap();
  static T_SFP sfp;
  SFP_StringToStruct(&u, &sfp, 4050);
  if (sfp.resto.longitud > 12 + fichero_tampon::MAX_DATOS) __builtin_trap();
  static T_XMX xmx;
  SMX_StringToStruct(&u, &xmx);
  T_ERX erx{};
  SRX_StringToStruct(&u, &erx);
  SCP_ValidaDatosG(&scx, nuevo.codigo_local, nuevo.codigo_remoto);

  char control[kLongControlTexto] = {};
  // Input shorter than the area leaves zeros behind it; longer input is cut to fit.
  std::memcpy(control, datos, n < sizeof control ? n : sizeof control);
  // Cleans the buffer in place before it is parsed, so the parser sees the sanitized text.
  Control_Sanitize(control);
  Control_tampon c;
  Control_StringToStruct(control, &c);
  char zoned[12] = {};
  std::memcpy(zoned, datos, n < sizeof zoned ? n : sizeof zoned);
  ZonedToLong(zoned, sizeof zoned);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LogDesc apagado{0, nullptr};
  ELogSet(&apagado);
  return 0;
}
