// The datagram that carries one queue message: a 12-byte header (magic,
// message type, sender's module and instance, host byte order: both ends are
// on one host) followed by the body (0 to COLAS_MAX_MENSAJE bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/colas/colas.h"

namespace colas {

inline constexpr uint16_t kMagia = 0x5143;  // "CQ"
inline constexpr size_t kOffMagia = 0;
inline constexpr size_t kOffTipo = 2;
inline constexpr size_t kOffModulo = 4;
inline constexpr size_t kOffInstancia = 8;
inline constexpr size_t kCabecera = 12;
inline constexpr size_t kMaxDatagrama = kCabecera + COLAS_MAX_MENSAJE;

// Writes the header into `out` (kCabecera bytes).
inline void CodificarCabecera(uint8_t* out, uint16_t tipo, ClaveCola remitente) {
  const uint16_t magia = kMagia;
  std::memcpy(out + kOffMagia, &magia, 2);
  std::memcpy(out + kOffTipo, &tipo, 2);
  std::memcpy(out + kOffModulo, &remitente.modulo, 4);
  std::memcpy(out + kOffInstancia, &remitente.instancia, 4);
}

// Reads the header of a datagram of `len` bytes. False when it is too short,
// too long, or not one of ours.
inline bool DecodificarCabecera(const uint8_t* in, size_t len, uint16_t* tipo,
                                ClaveCola* remitente) {
  if (len < kCabecera || len > kMaxDatagrama) return false;
  uint16_t magia;
  std::memcpy(&magia, in + kOffMagia, 2);
  if (magia != kMagia) return false;
  std::memcpy(tipo, in + kOffTipo, 2);
  std::memcpy(&remitente->modulo, in + kOffModulo, 4);
  std::memcpy(&remitente->instancia, in + kOffInstancia, 4);
  return true;
}

}  // namespace colas
