// Transport units: what an engine sends to a remote engine.
//
// A unit is one PDU (3-byte code, body), the 18-byte session code of the
// connection and a 6-byte trailer. Between the engine and the TCP channel a
// unit travels cut into pieces of at most 2048 bytes.
//
// Session code (18 bytes): sender's CODIGO LOCAL packed (6), sender's CODIGO
// REMOTO packed (6), APLIC (6 characters as they stand in the profile).
// A 9-character entity code packs into 6 bytes: its first character, the
// digits "0" + characters 2..8 as packed BCD (4 bytes), its last character.
//
// Trailer (6 bytes): CRC high, CRC low (0, 0 without CRC), 0xED, 0x30,
// flags (2: body compressed; 1: the caller's extra flag), 0x0A.
// CRC-16/XMODEM over every byte before the trailer. A unit carries a CRC
// when the session asks for it and always for SAP, SAR and SAB.
//
// The routines work on the data unit record (T_SSDU).
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/red/primitivas.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/registros.h"

// Data area of a data unit as the codecs fill it, and the whole area a
// unit may use while it is reassembled.
inline constexpr int32_t kDatosUnidad = T_SSDU::kMaxDatos;
inline constexpr int32_t kAreaUnidad = T_SSDU::kArea;
inline constexpr int32_t kLongCodigoPdu = 3;
inline constexpr int32_t kLongCodigoSesion = 18;
inline constexpr int32_t kLongTrailer = 6;
inline constexpr int32_t kLongEntidadEmpaquetada = 6;

// Trailer layout.
struct TransportTrailer {
  unsigned char crc_alto;
  unsigned char crc_bajo;
  unsigned char marca1;  // 0xED
  unsigned char marca2;  // 0x30
  unsigned char flags;
  unsigned char fin;     // 0x0A
};
static_assert(sizeof(TransportTrailer) == kLongTrailer);
inline constexpr unsigned char kTrailerMarca1 = 0xED;
inline constexpr unsigned char kTrailerMarca2 = 0x30;
inline constexpr unsigned char kTrailerFin = 0x0A;
inline constexpr unsigned char kTrailerComprimido = 2;
inline constexpr unsigned char kTrailerExtra = 1;

// Session code layout.
struct SessionCode {
  unsigned char primero[kLongEntidadEmpaquetada];
  unsigned char segundo[kLongEntidadEmpaquetada];
  char aplic[6];
};
static_assert(sizeof(SessionCode) == kLongCodigoSesion);

// Piece of a unit: the record of N_Data_req and N_Data.ind; sizes and flags
// as the channel's primitives carry them. Pieces toward the channel hold at
// most kMaxTrozo bytes, pieces from it at most kMaxTrozoRecibido.
inline constexpr int32_t kMaxTrozo = red::kMaxPieza;
inline constexpr int32_t kMaxTrozoRecibido = red::kMaxDatosInd;
inline constexpr unsigned char kTrozoPrimero = red::kPrimeraPieza;
inline constexpr unsigned char kTrozoMas = red::kMasPiezas;
static_assert(kMaxTrozoRecibido >= kMaxTrozo);
struct T_Trozo {
  int32_t longitud;  // 0..kMaxTrozo toward the channel, 1..kMaxTrozoRecibido from it
  unsigned char flags;
  unsigned char datos[kMaxTrozoRecibido];
};
static_assert(offsetof(T_Trozo, flags) == 4);
static_assert(offsetof(T_Trozo, datos) == 5);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no final inversion).
uint16_t Crc16(const unsigned char* datos, size_t n);

// Packs a 9-character entity code into 6 bytes. The code is read up to its
// NUL or 9 characters; missing characters count as NUL.
void EmpaquetarEntidad(const char* codigo, unsigned char* salida);
// Unpacks 6 bytes into 9 characters and a NUL (10 bytes of `codigo`).
void DesempaquetarEntidad(const unsigned char* entrada, char* codigo);

// Builds the 18-byte session code of the three codes (texts of up to 16
// bytes, as in the profile).
void ConstruirCodigoSesion(const char* local, const char* remoto, const char* aplic,
                           unsigned char* salida);

// Appends the profile's session code at the end of the data (when it fits
// in the area) and adds 18 to the length.
void InsertSession(T_SSDU* u, const Perfil_sesion* perfil);

// Takes the last 18 bytes off the unit and checks them against the
// profile: the received second code must be the profile's CODIGO LOCAL, the
// first its CODIGO REMOTO, the application its APLIC. 1 accepted; 0 with
// the alarm "%c%c%c (%s) con datos sesion diferentes (%s-%s-%s)". A unit
// shorter than 3 + 18 bytes is refused with the alarm (its length becomes
// 0); no length goes negative.
int ExtractSession(T_SSDU* u, const Perfil_sesion* perfil);

// Record of ParseSessionCode: int32 length (18) and the session code.
struct T_CodigoSesion {
  int32_t longitud;
  unsigned char datos[kLongCodigoSesion];
};
// Unpacks the two codes (10 bytes each) and the application (7 bytes,
// NUL-terminated). Any length but 18: alarm "ParseSessionCode: Longitud
// invalida", outputs untouched.
void ParseSessionCode(const T_CodigoSesion* registro, char* primero, char* segundo, char* aplic);

// Appends the trailer and adds 6 to the length. The compressed bit is set
// when the mode has the bit of value 4 and the unit's flag is 1.
void InsertCrc(int crc, T_SSDU* u, int compresion, int extra);

// Checks and removes the trailer. 1 accepted, 0 refused (a unit below 6
// bytes is refused untouched). Sets the unit's compressed flag from the
// trailer when the mode equals 4. The three bytes after the data are
// zeroed.
int CheckCrc(int crc, T_SSDU* u, int compresion);

// Whether a unit of this PDU index always carries a CRC (SAP, SAR, SAB).
inline bool LlevaCrcSiempre(int indice) { return indice >= 0 && indice <= 2; }

// Cuts the next piece of the unit at *offset (0 on the first call). Returns 1 while more pieces follow.
int Segmentar(T_SSDU* u, T_Trozo* trozo, int32_t* offset, int32_t maximo);
// Appends a piece to the unit (at most kAreaUnidad bytes in all; what does
// not fit is cut and the unit ends there). Returns the piece's more flag.
int Ensamblar(const T_Trozo* trozo, T_SSDU* u);
