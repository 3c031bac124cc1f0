/*
 * Codes and decodes a unit's body through a local buffer, which is copied back only once the
 * result is complete. Compress records in the flag whether the body is coded, and Expand in mode 4
 * relies on that to leave plain bodies alone. Both routines check for room before they write a
 * token.
 */
#include "protocol/soporte/compresion.h"

#include <cstring>

#include "common/estado/alarma.h"

namespace {

constexpr unsigned char kEscape = 0xFF;
// A count of 255 would read as the escape pair, so longer runs are split: 300 equal bytes become
// runs of 254 and 46.
constexpr int kMaxRacha = 254;

void ReemplazarCuerpo(T_SSDU* u, const unsigned char* cuerpo, int32_t n) {
  std::memcpy(u->datos, "---", 3);
  std::memcpy(u->datos + kLongCodigoPdu, cuerpo, static_cast<size_t>(n));
  u->longitud = n;
}

}  // namespace

int Compress(T_SSDU* u, int modo) {
  const int32_t ln = u->longitud;
  if (ln < 0 || ln > kAreaUnidad - kLongCodigoPdu) {
    u->flag = 0;
    u->longitud = 0;
    return -1;
  }
  const unsigned char* cuerpo = u->datos + kLongCodigoPdu;
  // The loop tests the limit before a token of at most three bytes, so n ends at 10475 + 3 = 10478
  // at most.
  unsigned char codigo[kMaxCodigoComprimido];
  int32_t i = 0;
  int32_t n = 0;
  while (i < ln && n < kLimiteCompresion) {
    const unsigned char b = cuerpo[i];
    if (b == kEscape) {
      codigo[n++] = kEscape;
      codigo[n++] = kEscape;
      ++i;
      continue;
    }
    int32_t racha = 1;
    while (racha < kMaxRacha && i + racha < ln && cuerpo[i + racha] == b) ++racha;
    // A run token costs three bytes, so a pair is cheaper as two plain bytes.
    if (racha >= 3) {
      codigo[n++] = kEscape;
      codigo[n++] = static_cast<unsigned char>(racha);
      codigo[n++] = b;
      i += racha;
    } else {
      codigo[n++] = b;
      ++i;
    }
  }
  // The output limit was reached with input left over; with bit 4 set the body stays plain and
  // untouched.
  if (i < ln) {
    u->flag = 0;
    if (modo & 4) return 0;
    u->longitud = 0;
    return -1;
  }
  if (n < ln) {
    ReemplazarCuerpo(u, codigo, n);
    u->flag = 1;
    return 0;
  }
  if (modo & 4) {
    u->flag = 0;
    return 0;
  }
  if (n > ln + 40) {
    ambito = "compress";
    _Alarma(1, "T_SSDU (Ln=%d Ln comprimida=%d)", ln, n);
  }
  ReemplazarCuerpo(u, codigo, n);
  u->flag = 1;
  return 0;
}

int Expand(T_SSDU* u, int modo) {
  if (modo == 4 && u->flag == 0) return 0;
  const int32_t ln = u->longitud;
  auto falla = [&] {
    u->longitud = 0;
    return -1;
  };
  if (ln < 0 || ln > kAreaUnidad - kLongCodigoPdu) return falla();
  const unsigned char* codigo = u->datos + kLongCodigoPdu;
  unsigned char cuerpo[kMaxExpandido];
  int32_t n = 0;
  int32_t i = 0;
  while (i < ln) {
    const unsigned char b = codigo[i];
    if (b != kEscape) {
      if (n >= kMaxExpandido) return falla();
      cuerpo[n++] = b;
      ++i;
      continue;
    }
    if (i + 1 >= ln) return falla();
    const unsigned char cuenta = codigo[i + 1];
    if (cuenta == kEscape) {
      if (n >= kMaxExpandido) return falla();
      cuerpo[n++] = kEscape;
      i += 2;
      continue;
    }
    // The byte to repeat must lie inside the body before codigo[i + 2] is read.
    if (cuenta == 0 || i + 2 >= ln) return falla();
    if (n + cuenta > kMaxExpandido) return falla();
    std::memset(cuerpo + n, codigo[i + 2], cuenta);
    n += cuenta;
    i += 3;
  }
  ReemplazarCuerpo(u, cuerpo, n);
  return 0;
}

int ToVarConexion(int red) {
  if (red == 4) return 5;
  LogInfo(1, "Protocolo desconocido: %d\n", red);
  return -1;
}
