// The DES key of a session's buffer files (cipher version 1), shared by the
// load converters (emission key) and the unload converters (reception key).
#pragma once

#include "keystore/des.h"

// The buffer key in master-key form: the session profile's key field
// (`campo`, 8 bytes) deciphered under the session's key-encrypting key
// (`kek`, itself under the transport label), or the default buffer key
// when the field is all zero. The master key must be loaded (carga_hmk).
// CKDS_OK, or the failing step's code (-1 for the default key) with *paso
// naming that step for the caller's log. No clear key is left in memory.
int ClaveTamponSesion(const unsigned char campo[8], const unsigned char kek[8], DesBlock* clave, const char** paso);
