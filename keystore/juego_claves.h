// Key sets exchanged under a labelled key of the store: the sender makes n
// new DES keys and sends them enciphered under the label's key; the
// receiver, which holds the same clear key under its own label, turns them
// back into keys under its own master key. Used by the converters' DES key
// provider and by the engine's DES30 presentation scheme.
#pragma once

#include "keystore/ckds.h"

// n (1 to 3) new random keys for the entry `label`: in master-key form into
// set->k (set->n = n), and under the label's key as 8 bytes each into
// `bajo_label` (8 x n bytes). CKDS_OK, or the first failing GenDesKey code
// (CKDS_TDES_UNA_CLAVE for an n outside 1..3); on failure `set` is wiped.
int GenDesKeySet(int n, const char* label, DesKeySet* set, unsigned char* bajo_label);

// The inverse: n keys of 8 bytes each enciphered under the entry `label` to
// a set in master-key form. CKDS_OK, or the first failing RecipherKey code;
// on failure `set` is wiped.
int RecipherKeySet(int n, const unsigned char* bajo_label, const char* label, DesKeySet* set);
