// The default DES key for buffer records (see clave_defecto.h).
#include "keystore/clave_defecto.h"

#include <cstdlib>
#include <cstring>

bool ClaveDesDefectoBloque(DesBlock* out) {
  const char* v = std::getenv(CLAVE_DES_DEFECTO_ENV);
  if (v == nullptr || v[0] == '\0') v = CLAVE_DES_DEFECTO;
  // HexToBlock reads only 16 characters, so without this test a longer setting would be accepted
  // with its tail ignored.
  if (std::strlen(v) != 16) return false;
  return HexToBlock(v, out);
}

bool ClaveDesDefecto(unsigned char out[8]) {
  DesBlock b;
  if (!ClaveDesDefectoBloque(&b)) return false;
  BlockToBytes(&b, out);
  DesBorra(&b, sizeof b);
  return true;
}
