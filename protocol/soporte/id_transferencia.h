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

// The second byte of a call user data that names its form: long (the long
// identifier follows, 20 bytes in all) or short (the short identifier and
// an end byte follow, 15 bytes in all).
inline constexpr unsigned char kMarcaCudLargo = 0xA4;
inline constexpr unsigned char kMarcaCudCorto = 0xA3;

// The transfer identifier of a call user data of `longitud` bytes: its form
// by its second byte (kind 'l' or 's'; any other byte is taken as 's'), then
// TID_Scan, so only 20 bytes of the long form and 15 of the short are read
// (1); else 0. Silent: the caller tells what it refuses. The caller clears
// the record first.
int CUD_Leer(const unsigned char* cud, int longitud, T_Id_Transporte* id);

// "%s-%s-%s" (code A, code B, application) for a long identifier,
// "%2X-%s-%s" (prefix, code B, application) for a short one, else "".
// `texto` needs 64 bytes.
void TID_Sprint(char* texto, const T_Id_Transporte* id);
