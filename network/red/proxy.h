// Proxy record: the 112 bytes a caller that goes through a proxy sends,
// unframed, in place of its call user data. Integers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/red/primitivas.h"

namespace red {

inline constexpr size_t kLargoRegistroProxy = 112;
inline constexpr size_t kMaxCudProxy = 35;
inline constexpr size_t kMaxNombreProxy = 64;

// Layout with named offsets (byte array: the fields are not aligned).
namespace proxy_off {
inline constexpr size_t kMarca = 0;        // 0x6F
inline constexpr size_t kTipo = 1;         // 0x0B: proxy call
inline constexpr size_t kCudLen = 2;       // 2 bytes, at most 35
inline constexpr size_t kCud = 4;          // 35 bytes
inline constexpr size_t kFin = 39;         // 0xFF
inline constexpr size_t kPuerto = 40;      // 2 bytes: port of the final destination
inline constexpr size_t kIpv4 = 42;        // 4 bytes, network order; 0 when the host has none
inline constexpr size_t kNombreLen = 46;   // 2 bytes: length of the host text
inline constexpr size_t kNombre = 48;      // 64 bytes of host text in EBCDIC
static_assert(kNombre + kMaxNombreProxy == kLargoRegistroProxy);
static_assert(kCud + kMaxCudProxy == kFin);
}  // namespace proxy_off

// Builds the record for a call to the connection record's host and service
// with its call user data; `ipv4_red` is the destination's IPv4 address in
// network order (0 when the host does not resolve to one). False (nothing
// written) when the call user data passes 35 bytes or the service is not a
// port number.
bool PROXY_MakeCallUserData(const RegistroConexion& con, uint32_t ipv4_red, uint8_t out[kLargoRegistroProxy]);

// What a received record gives.
struct DatosProxy {
  uint8_t cud_len = 0;
  uint8_t cud[kMaxCudProxy] = {};
  char host[16] = {};                  // dotted IPv4 address
  char servicio[7] = {};               // port in decimal
  char nombre[kMaxNombreProxy + 1] = {};  // host text in ASCII (empty when none)
  bool cud_valida = true;              // false: the length passed 35; no call user data
};
// Reads a received record (`n` must be 112). The call user data is taken
// only when its length is at most 35; the name when its length is 1 to
// 32767 (at most 64 characters, converted to ASCII). False when n is not 112.
bool PROXY_LeerRegistro(const uint8_t* rec, size_t n, DatosProxy* out);

// Stores what a record gives into the connection record: call user data and
// its length, remote host and service, and the name in the second address
// slot. A record whose call user data passed 35 bytes fills nothing.
void PROXY_CallUserData(RegistroConexion* con, const DatosProxy& d);

}  // namespace red
