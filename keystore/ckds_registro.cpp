// Record format of "ckds.des" (see ckds_registro.h).
#include "keystore/ckds_registro.h"

#include <cstdio>
#include <cstring>

#include "common/misc/hex.h"

namespace {

// The field has no terminator, so exactly 16 characters are examined.
bool CampoHex(const char* p) {
  for (int i = 0; i < 16; ++i) {
    if (HexValor(p[i]) < 0) return false;
  }
  return true;
}

}  // namespace

// "AB" becomes "AB" and 12 blanks; an empty label becomes 14 blanks. On false, `out` may be partly
// written.
bool CkdsLabel(const char* label, char out[14]) {
  int i = 0;
  for (; i < 14 && label[i] != '\0'; ++i) {
    // Without the cast, characters from 0x80 up would be negative where char is signed and be
    // refused as control characters.
    const unsigned char c = static_cast<unsigned char>(label[i]);
    if (c < 0x20 || c == 0x7F) return false;
    out[i] = label[i];
  }
  for (; i < 14; ++i) out[i] = ' ';
  return true;
}

bool CkdsEsRegistroHMK(const RegistroCkds& r, int numero) {
  char esperado[15];
  std::snprintf(esperado, sizeof esperado, "%s%02d", CKDS_PREFIJO_HMK, numero);
  return std::memcmp(r.label, esperado, 14) == 0;
}

bool CkdsRegistroValido(const RegistroCkds& r, std::string* why) {
  // `why` is set only on failure.
  if (r.fin != '\n') {
    *why = "falta el fin de linea";
    return false;
  }
  if (!CampoHex(r.clave1) || !CampoHex(r.clave2)) {
    *why = "clave no hexadecimal";
    return false;
  }
  return true;
}

// Fields carry no NUL, so only 16 bytes of each hex string are copied. `keys[1]` is not read when
// n is 1.
void CkdsLlenaRegistro(RegistroCkds* r, const char label[14], const DesBlock* keys, int n) {
  std::memcpy(r->label, label, 14);
  char hex[17];
  BlockToHex(&keys[0], hex);
  std::memcpy(r->clave1, hex, 16);
  if (n >= 2) {
    BlockToHex(&keys[1], hex);
    std::memcpy(r->clave2, hex, 16);
  } else {
    std::memcpy(r->clave2, CKDS_CLAVE_CERO, 16);
  }
  r->fin = '\n';
}
