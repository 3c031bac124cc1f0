// Where the DES key store and its companion files live.
//
// Data directory: QVN_DATA, else QVN_HOME, else "..".
//   <data>/ckds.des          the key store (mode 0600)
//   <data>/ckds.des.tmp      the writers' temporary file (renamed over it)
//   <data>/LCK.ckds          the writers' lock file
//   <data>/cfg/ckds.kek      the key-encrypting key of the master key
//                            (mode 0600; the setting QVN_CKDS_KEK names
//                            another file): 48 hexadecimal digits, three DES
//                            keys, made at random when a master key is first
//                            installed.
// The paths are read from the environment at each call.
#pragma once

#include <string>

inline constexpr const char CKDS_FICHERO[] = "ckds.des";
inline constexpr const char CKDS_KEK_ENV[] = "QVN_CKDS_KEK";

std::string CkdsDirectorioDatos();
std::string CkdsRutaAlmacen();
std::string CkdsRutaTemporal();
std::string CkdsRutaBloqueo();
std::string CkdsRutaKek();
