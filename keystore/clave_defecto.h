// The default DES key for buffer records: the key used when a session
// profile's key slot is empty. One setting shared by the converters, the
// protocol engine and the profile importers, so both ends and every program
// of an installation use the same value.
//
// The setting is the environment variable QVN_DES_DEFECTO: 16 hexadecimal
// digits. Unset (or empty) it is 9F36A2B87E150D4B.
#pragma once

#include "keystore/des.h"

inline constexpr const char CLAVE_DES_DEFECTO_ENV[] = "QVN_DES_DEFECTO";
inline constexpr const char CLAVE_DES_DEFECTO[] = "9F36A2B87E150D4B";

// Writes the clear default key into `out`. False (and `out` untouched) when
// the setting is present but is not 16 hexadecimal digits: callers must then
// fail rather than guess a key.
bool ClaveDesDefecto(unsigned char out[8]);
bool ClaveDesDefectoBloque(DesBlock* out);
