// Wire forms of the transfer identifier (T_Id_Transporte) carried in the
// call user data of a network call.
//
// Long form (kind 'l', 18 bytes): code B packed (the called entity, 6),
// code A packed (the caller, 6), application (6). Note the order: the
// reverse of the session code of a transport unit.
// Short form (kind 's', 12 bytes): code A packed with the prefix character
// in place of the leading digit (6), application (6).
// Characters travel as they stand in the profile (no code conversion).
#pragma once

#include "platform/perfil/id_transporte.h"

inline constexpr int kLongTidLargo = 18;
inline constexpr int kLongTidCorto = 12;

// Bytes written: 18 for kind 'l', 12 for kind 's', 0 for any other kind.
int TID_Format(const T_Id_Transporte* id, unsigned char* salida);

// Reads the form of the kind the caller set in id->tipo, from the called
// side's point of view: long, bytes 0-5 become code A and 6-11 code B;
// short, bytes 0-5 become code B and the first packed digit the prefix.
// Only kind 'l' with 18 bytes and kind 's' with 12 are read (1); else 0.
// Fields are copied without a NUL: the caller clears the record first.
int TID_Scan(const unsigned char* datos, int longitud, T_Id_Transporte* id);
