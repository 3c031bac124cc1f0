// Text PDU bodies: the writers and readers of every PDU except SAP, SAR
// and SAB, the version check of a received activity start.
//
// Writers put "---" in data bytes 0-2 (the caller writes the code later,
// ClaveToData), the body from byte 3, set the unit's length to the body
// length and its flag to 0; output is bounded to the unit's 10500 bytes.
// Readers take a unit whose data still starts with the code and whose length
// is the body length; they read only within the body (bytes a short body
// lacks count as NUL) and digit fields keep their low 32 bits.
// Logging: scope "convert", level 2 unless said.
#pragma once

#include <cstdint>

#include "common/tampon/tampon.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/registros.h"
#include "protocol/registros_entorno.h"
#include "protocol/soporte/unidad.h"

// Activity receive start (ECP): two entity codes and an application in the
// first 24 characters of the identification; a one-digit value.
struct T_ECP {
  Session_Type sesion;
  int32_t digito;
};
static_assert(sizeof(T_ECP) == 40);

// Activity send start (SCP, SCR).
struct T_SCX {
  int32_t digito;
  int32_t numero;
  Control_tampon control;
};
static_assert(sizeof(T_SCX) == 128);

// Minor synchronisation (SBP) and its answer (SBR).
struct T_SBP {
  int32_t digito;
  int32_t numero;
  char caracter;
  int32_t valor;
};
static_assert(sizeof(T_SBP) == 16);
struct T_SBR {
  int32_t digito;
  int32_t numero;
  char caracter;
  int32_t valor;
  int32_t numero2;
};
static_assert(sizeof(T_SBR) == 20);

// Activity end (SEP, SER) and abort (SDP, SDR).
struct T_SEX {
  int32_t digito;
  int32_t numero;
  int32_t version;
};
static_assert(sizeof(T_SEX) == 12);
struct T_SDX {
  int32_t digito;
  int32_t numero;
  int32_t razon;  // 0..9999
};
static_assert(sizeof(T_SDX) == 12);

// Data record (SFP): the buffer record, L including its 12-digit number.
struct T_SFP {
  int32_t digito;
  int32_t numero;
  Resto_tampon resto;
};
static_assert(sizeof(T_SFP) == 10012);

// Capability data response (SRE, SRR): identification (two entity codes and
// an application in the first 24 characters) and the control record.
struct T_ERX {
  char sesion[33];
  Control_tampon control;
};
static_assert(sizeof(T_ERX) == 156);
static_assert(offsetof(T_ERX, control) == 36);

// Expedited unit (SMP, SMR, SWR, SWP, SPC, SRC): T_XMX, the session name
// and a data unit whose PDU index (18..23) tells which of the six it is
// (protocol/registros_entorno.h).

// Operator text of SOP: at most 59 characters and a NUL.
inline constexpr int kLongTextoSop = 60;

// Body lengths of the writers.
inline constexpr int32_t kCuerpoEcp = 25;
inline constexpr int32_t kCuerpoScx = 258;
inline constexpr int32_t kCuerpoSbp = 26;
inline constexpr int32_t kCuerpoSbr = 38;
inline constexpr int32_t kCuerpoSrx = 269;

// "---%9.9s%9.9s%6.6s%.1u": the profile's remote, local and application
// codes and the digit. The reader fills the first 24 characters and the
// digit.
void ECP_StructToString(const T_ECP* ecp, T_SSDU* u, const Perfil_sesion* perfil);
void ECP_StringToStruct(T_SSDU* u, T_ECP* ecp, const Perfil_sesion* perfil);

// "---%.1u%.12u" and the control text without its state character. The
// reader keeps the record's own buffer key and clears the state character.
void SCX_StructToString(const T_SCX* scx, T_SSDU* u);
void SCX_StringToStruct(T_SSDU* u, T_SCX* scx);

// "---%.1u%.12u%c%+.11d", the signed field zoned.
void SBP_StructToString(const T_SBP* sbp, T_SSDU* u);
void SBP_StringToStruct(T_SSDU* u, T_SBP* sbp);
// The SBP fields and "%.12u".
void SBR_StructToString(const T_SBR* sbr, T_SSDU* u);
void SBR_StringToStruct(T_SSDU* u, T_SBR* sbr);

// "---%.1u%.12u", and the version as two digits when above 41. The reader
// takes a version from a body of 14 bytes or more and caps it at 52.
void SEX_StructToString(const T_SEX* sex, T_SSDU* u);
void SEX_StringToStruct(T_SSDU* u, T_SEX* sex);

// "---%.1u%.12u%.2u"; for a peer above version 21 the reason travels as 4
// packed digits and two filler bytes (body 17).
void SDX_StructToString(const T_SDX* sdx, T_SSDU* u, const Perfil_sesion* perfil);
void SDX_StringToStruct(T_SSDU* u, T_SDX* sdx, const Perfil_sesion* perfil);

// "---%-8.59s". The reader zeroes the 60-byte text and copies at most 59
// characters (up to a NUL).
void SOP_StructToString(const char* texto, T_SSDU* u);
void SOP_StringToStruct(T_SSDU* u, char* texto);

// Expedited units: the record's data bytes become the body as they are
// (no placeholder is written; the caller sets the PDU index). The reader
// copies the body and the received PDU index into the record.
void SMX_StructToString(const T_XMX* xmx, T_SSDU* u);
void SMX_StringToStruct(T_SSDU* u, T_XMX* xmx);

// "---%.1u%.12u" and the L - 12 record bytes (body L + 1). The reader
// returns 1 when the received record is exactly `longitud_tampon` long;
// otherwise 0 with a level-1 log line; a record beyond the record's data
// area is refused without copying past it. The reader sets the two numbers
// (0 where the digits do not scan), the length and the record's bytes up to
// it; bytes past the length are left as they were.
void SFP_StructToString(const T_SFP* sfp, T_SSDU* u);
int SFP_StringToStruct(T_SSDU* u, T_SFP* sfp, int32_t longitud_tampon);

// "---%9.9s%9.9s%6.6s" (local, remote, application of the profile) and the
// control text with its state character.
void SRX_StructToString(const T_ERX* erx, T_SSDU* u, const Perfil_sesion* perfil);
void SRX_StringToStruct(T_SSDU* u, T_ERX* erx);

// Received activity start: 1 when the remote management edition's version
// (control byte 0) is refused, else 0.
int SCP_ValidaDatosG(const T_SCX* scx, const char* codigo_local, const char* codigo_remoto);
// Abort text of a refused profile: the record's text cleared, "(version)"
// for code 1.
void EOI_AbortProfiles(int codigo, T_EOI* eoi);

// Hooks of the activity start; they only log.
void SCP_SetCrypt();
void SCP_GetCrypt();
