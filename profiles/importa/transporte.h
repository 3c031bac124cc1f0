// Transport of a session profile's DES keys between installations.
//
// A session record keeps at +236 its session key under the key-store entry
// "PP912522162237" and at +244, +252, +260 the emission, reception and
// backup keys enciphered under that session key (all zero: no key). The
// export turns each present key into a text that another installation can
// import:
//  - with CFG_LABEL_KEY naming a key-store entry: a fresh transport key
//    under that entry (16 upper-case hexadecimal digits) followed by the DES
//    key under the transport key (16 digits);
//  - without it: the DES key under the installation's default transport
//    key, as its two 32-bit halves "%X %X".
// The default transport key is the setting QVN_DES_TRANSPORTE (16
// hexadecimal digits, default 3B9D06E1C58A7F20); exporter and importer read
// the same setting.
#pragma once

#include <string>

#include "keystore/des.h"
#include "platform/perfil/perfil_sesion.h"

inline constexpr const char CLAVE_TRANSPORTE_ENV[] = "QVN_DES_TRANSPORTE";
inline constexpr const char CLAVE_TRANSPORTE_DEFECTO[] = "3B9D06E1C58A7F20";
inline constexpr const char CFG_LABEL_KEY_ENV[] = "CFG_LABEL_KEY";

// The clear default transport key; false when the setting is malformed.
bool ClaveTransporteDefecto(DesBlock* out);
// CFG_LABEL_KEY, or empty when unset or empty.
std::string LabelTransporte();

// Fills textos[0..2] (CLAVE EMISION, RECEPCION, BACKUP) from the record; a
// key that is zero (or a record without session key) gives an empty text.
// True when every step succeeded.
bool P_ExportDesKeys(const Perfil_sesion& reg, std::string textos[3]);
// Clears the record's 32 key bytes and stores the keys of the texts (empty
// text: no key; a key equal to the default DES key QVN_DES_DEFECTO: no key)
// under a new session key. False on any failure (the key bytes are then
// cleared).
bool P_ImportDesKeys(Perfil_sesion* reg, const std::string textos[3]);
