// Run-length coder: any code expands safely; any body compressed and
// expanded again is the body.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/estado/alarma.h"
#include "protocol/soporte/compresion.h"
#include "protocol/soporte/fuzz/comun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static T_SSDU u;
  static uint8_t original[T_SSDU::kArea];
  // Leaves room for the three code bytes that precede the body.
  const size_t cuerpo = n < static_cast<size_t>(T_SSDU::kArea - 3) ? n : static_cast<size_t>(T_SSDU::kArea - 3);
  std::memset(&u, 0, sizeof u);
  std::memcpy(u.datos, "SFP", 3);
  if (cuerpo > 0) std::memcpy(u.datos + 3, datos, cuerpo);
  u.longitud = static_cast<int32_t>(cuerpo);
  u.flag = 1;
  // Arbitrary input may be refused, but an expansion that succeeds must give a length from 0 to
  // kMaxExpandido.
  if (Expand(&u, 1) == 0 && (u.longitud < 0 || u.longitud > kMaxExpandido)) __builtin_trap();

  // Compress and Expand work in place on the unit, so the comparison at the end needs this copy of
  // the body.
  if (cuerpo > 0) std::memcpy(original, datos, cuerpo);
  std::memset(&u, 0, sizeof u);
  if (cuerpo > 0) std::memcpy(u.datos + 3, original, cuerpo);
  u.longitud = static_cast<int32_t>(cuerpo);
  // The low bit of the first byte picks the mode: 0x03 runs mode 4, 0x02 or an empty input mode 1.
  // Both directions must use the same one.
  const int modo = (n > 0 && (datos[0] & 1)) ? 4 : 1;
  if (Compress(&u, modo) != 0) return 0;
  if (u.longitud > kMaxCodigoComprimido) __builtin_trap();
  if (Expand(&u, modo) != 0) {
    // Only a body longer than an expansion may hold fails to come back.
    if (cuerpo <= static_cast<size_t>(kMaxExpandido)) __builtin_trap();
    return 0;
  }
  if (u.longitud != static_cast<int32_t>(cuerpo) || std::memcmp(u.datos + 3, original, cuerpo) != 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LogDesc apagado{0, nullptr};
  ELogSet(&apagado);
  return 0;
}
