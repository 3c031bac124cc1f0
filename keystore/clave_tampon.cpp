/*
 * Converts a profile's key field into a key under the master key. A non-zero field is deciphered
 * with the transport-protected key, a zero one yields the default key, and both paths meet at
 * EncipherHMK. The first failure skips the later steps, so *clave is written only on success.
 */
#include "keystore/clave_tampon.h"

#include <cstring>

#include "keystore/ckds.h"
#include "keystore/clave_defecto.h"

int ClaveTamponSesion(const unsigned char campo[8], const unsigned char kek[8], DesBlock* clave, const char** paso) {
  static const unsigned char kCeros[8] = {};
  int rc = CKDS_OK;
  DesBlock buffer{};
  if (std::memcmp(campo, kCeros, sizeof kCeros) != 0) {
    DesBlock kek_label, kek_hmk;
    BytesToBlock(kek, &kek_label);
    *paso = "RecipherKey";
    rc = RecipherKey(&kek_label, &kek_hmk, CKDS_LABEL_TRANSPORTE);
    if (rc == CKDS_OK) {
      unsigned char b[8];
      // DescifrarDES works in place, and campo must stay unchanged.
      std::memcpy(b, campo, sizeof b);
      *paso = "DescifrarDES";
      rc = DescifrarDES(&kek_hmk, b, sizeof b, nullptr, CKDS_MODO_CBC);
      KeyFromBytes(b, &buffer);
      DesBorra(b, sizeof b);
    }
    DesBorra(&kek_hmk, sizeof kek_hmk);
  } else if (!ClaveDesDefectoBloque(&buffer)) {
    *paso = "clave por defecto";
    rc = -1;
  }
  if (rc == CKDS_OK) {
    *paso = "EncipherHMK";
    rc = EncipherHMK(&buffer);
  }
  if (rc == CKDS_OK) *clave = buffer;
  DesBorra(&buffer, sizeof buffer);
  return rc;
}
