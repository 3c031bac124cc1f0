/*
 * Makes or converts a set one key at a time through GenDesKey or RecipherKey, stopping at the
 * first failure; key i occupies bytes 8 * i to 8 * i + 7 of the label-form buffer.
 */
#include "keystore/juego_claves.h"

int GenDesKeySet(int n, const char* label, DesKeySet* set, unsigned char* bajo_label) {
  *set = DesKeySet{};
  if (n < 1 || n > 3) return CKDS_TDES_UNA_CLAVE;
  set->n = n;
  for (int i = 0; i < n; ++i) {
    DesBlock b;
    const int rc = GenDesKey(&set->k[i], &b, label);
    if (rc != CKDS_OK) {
      // Earlier keys of the set go too, so no partial set remains; groups already written to
      // bajo_label stay there.
      DesBorra(set, sizeof *set);
      return rc;
    }
    BlockToBytes(&b, bajo_label + 8 * i);
  }
  return CKDS_OK;
}

int RecipherKeySet(int n, const unsigned char* bajo_label, const char* label, DesKeySet* set) {
  *set = DesKeySet{};
  if (n < 1 || n > 3) return CKDS_TDES_UNA_CLAVE;
  set->n = n;
  for (int i = 0; i < n; ++i) {
    DesBlock b;
    BytesToBlock(bajo_label + 8 * i, &b);
    const int rc = RecipherKey(&b, &set->k[i], label);
    if (rc != CKDS_OK) {
      DesBorra(set, sizeof *set);
      return rc;
    }
  }
  return CKDS_OK;
}
