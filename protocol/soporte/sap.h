// Connection PDUs: SAP (connect request), SAR (connect response) and SAB
// (abort). Binary bodies; the codes are always EBCDIC (ClaveToData).
//
// SAP data: 0-2 code, 3-4 record version (4 packed digits), 5 zero, 6-9 list
// length N (big-endian, at most 1260), 10.. the variable list; body N + 7.
// SAR data: 0-2 code, 3 status (0 accepted, 1 key change, 4 variables
// answered, 6 version refused), 4 zero, 5-8 N, 9.. list; body N + 6.
// SAB data: 0-2 code, 3 = 1, 4 reason (2 packed digits); body 2.
// The transport appends the 18-byte session code when it sends a unit and
// leaves it in place after the body when it receives one; the SAP and SAR
// readers take it from there, so a body must be exactly N + 7 or N + 6.
//
// Variables (conversion library's codec): id, one attribute (1, 1) and the
// value; a SAR answer is id, attribute (0, 134), no value. Ids: 2 message
// identifier (8 bytes), 3 transmission length (1 or 2 bytes), 4 application
// synchronisation, 5 character set, 6 compression, 7 connection type, 8 CRC,
// 9 cipher (2 on the wire: cipher 1 with key change), 10 confidentiality,
// 11 authentication (0 or 1), 12 uncertainty (up to 60 bytes), 13 session
// key and 14 signature (up to 512 bytes each), 15 automatic disconnection
// (sent only when 0).
//
// Alarms: scope "convert", level 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/perfil/perfil_sesion.h"
#include "protocol/soporte/unidad.h"

inline constexpr int32_t kMaxListaSap = 1260;
inline constexpr int32_t kMaxIncertidumbre = 60;
inline constexpr int32_t kMaxClaveSesion = 512;
inline constexpr int32_t kMaxFirma = 512;
inline constexpr int kResultadoRespuesta = 134;

// The negotiation block: twelve int32, in the session profile's order.
struct T_Notificacion {
  int32_t version;
  int32_t longitud_transmision;
  int32_t tercero;  // left 0
  int32_t caracter_set;
  int32_t compresion;
  int32_t cifrado;
  int32_t confidencialidad;
  int32_t autenticacion;
  int32_t cambio_clave;
  int32_t tipo_conexion;  // copy of the connection type
  int32_t desconexion_automatica;
  int32_t crc;
};
static_assert(sizeof(T_Notificacion) == 48);
// The profile holds the same twelve integers from NUM VERSION on.
static_assert(offsetof(Perfil_sesion, crc) - offsetof(Perfil_sesion, num_version) ==
              offsetof(T_Notificacion, crc));

// Crypto part of SAP and SAR.
struct T_SAX_CIFRADO {
  int32_t incertidumbre_ln;
  unsigned char incertidumbre[kMaxIncertidumbre];
  unsigned char codigo_sesion[kLongCodigoSesion];
  int32_t clave_sesion_ln;
  unsigned char clave_sesion[kMaxClaveSesion];
  int32_t firma_ln;
  unsigned char firma[kMaxFirma];
  int32_t backup_usado;
  int32_t cambio_clave;
  unsigned char clave_nueva[8];
};
static_assert(offsetof(T_SAX_CIFRADO, codigo_sesion) == 64);
static_assert(offsetof(T_SAX_CIFRADO, clave_sesion_ln) == 84);
static_assert(offsetof(T_SAX_CIFRADO, firma_ln) == 600);
static_assert(offsetof(T_SAX_CIFRADO, backup_usado) == 1116);
static_assert(sizeof(T_SAX_CIFRADO) == 1132);

struct T_SAP {
  unsigned char identificador[16];  // 8 used
  int32_t tipo_conexion;
  int32_t sincronismo;
  T_Notificacion notificacion;
  T_SAX_CIFRADO cifrado;
  char codigo_local[16];
  char codigo_remoto[16];
  char aplic[16];
};
static_assert(offsetof(T_SAP, notificacion) == 24);
static_assert(offsetof(T_SAP, cifrado) == 72);
static_assert(offsetof(T_SAP, codigo_local) == 1204);
static_assert(sizeof(T_SAP) == 1252);

struct T_SAR {
  int32_t rechazado;
  int32_t version_rechazada;
  unsigned char identificador[16];
  // Answer slots (non-zero: the variable is answered).
  int32_t longitud_transmision;
  int32_t sincronismo;
  int32_t tercero;
  int32_t caracter_set;
  int32_t compresion;
  int32_t cifrado_respuesta;
  int32_t confidencialidad;
  int32_t autenticacion;
  int32_t cambio_clave;
  int32_t tipo_conexion;
  int32_t desconexion_automatica;
  int32_t crc;
  T_SAX_CIFRADO cifrado;
  char codigo_local[16];
  char codigo_remoto[16];
  char aplic[16];
};
static_assert(offsetof(T_SAR, longitud_transmision) == 24);
static_assert(offsetof(T_SAR, cifrado) == 72);
static_assert(sizeof(T_SAR) == 1252);

struct T_SAB {
  int32_t razon;
  char texto1[16];
  char texto2[16];
  char texto3[16];
};
static_assert(sizeof(T_SAB) == 52);

// Fills a SAP for sending from the profile: negotiation block, message
// identifier of the local time, codes and session code. 1 done; 0 for a
// profile version below 30 (alarm "[SAP %s][SetCodes]: Version %d
// descatalogada", record unchanged).
int SetSapCodes(T_SAP* sap, const Perfil_sesion* perfil);
// As SetSapCodes, with the time given.
int SetSapCodesEn(T_SAP* sap, const Perfil_sesion* perfil, time_t ahora);
// Codes and session code of a SAR; a profile version below 30 raises
// "[SAR %s][SetCodes]: Version %d descatalogada" and sets version_rechazada.
void SetSarCodes(T_SAR* sar, const Perfil_sesion* perfil);

// 1 and the unit built; 0 for a profile version below 30 (alarm
// "[SESION %s]: version %d descatalogada", unit empty).
int SAP_StructToString(const T_SAP* sap, T_SSDU* u, const Perfil_sesion* perfil);
// 1 and the record filled; 0 for a profile version below 30 ("[SAP %s]:
// Version %d descatalogada") or a malformed unit ("[SAP %s]: formato
// incorrecto").
int SAP_StringToStruct(const T_SSDU* u, T_SAP* sap, const Perfil_sesion* perfil);
// Builds the unit (empty for a profile version below 30, with "[SAR %s]:
// version %d descatalogada"). Returns 0.
int SAR_StructToString(const T_SAR* sar, T_SSDU* u, const Perfil_sesion* perfil);
// 1 or 0 ("[SAR %s]: version %d descatalogada", "[SAR %s]: formato
// incorrecto").
int SAR_StringToStruct(const T_SSDU* u, T_SAR* sar, const Perfil_sesion* perfil);

void SAB_StructToString(const T_SAB* sab, T_SSDU* u);
// Reason from data byte 4; data bytes 5-9 (zero beyond the body) unpacked
// into the three text fields (4, 4 and 2 digits).
void SAB_StringToStruct(const T_SSDU* u, T_SAB* sab);

// 1 when the message identifier holds a local date and time strictly within
// 48 hours of now, else 0.
int SAP_FechaValida(const unsigned char* identificador);
int SAP_FechaValidaEn(const unsigned char* identificador, time_t ahora);
