// The DES key held in a key slot of a session profile, under the session's
// key-encrypting key: the buffer-file key of the load converters (emission
// slot) and unload converters (reception slot), and the DES22 key of the
// protocol engine's presentation connections (emission, reception and
// backup slots).
#pragma once

#include "keystore/des.h"

// The slot's key in master-key form: the session profile's key field
// (`campo`, 8 bytes) deciphered under the session's key-encrypting key
// (`kek`, itself under the transport label), or the default DES key
// (keystore/clave_defecto.h) when the field is all zero. The master key
// is loaded on demand. CKDS_OK, or the failing step's code (-1 for the default key) with *paso
// naming that step for the caller's log. No clear key is left in memory.
int ClaveTamponSesion(const unsigned char campo[8], const unsigned char kek[8], DesBlock* clave, const char** paso);
