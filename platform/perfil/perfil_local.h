// Local environment profile of the protocol edition: the binary record
// `Perfil_local` (680 bytes). There is one per installation.
//
// Callers have traditionally passed a 696-byte buffer (kTamBufferPerfilLocal);
// the library reads and writes exactly sizeof(Perfil_local) bytes of it.
// Text fields are NUL-terminated within their width; integers are 32-bit in
// the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

// One listening slot: local IP address or host name, and port.
struct EscuchaLocal {
  char ip[65];
  char puerto[7];
};
static_assert(sizeof(EscuchaLocal) == 72);

struct Perfil_local {
  char id_producto[4][16];          // 0    ID. PRODUCTO: version, release, two more texts
  char codigo_local[16];            // 64   CODIGO LOCAL
  char reserva80[16];               // 80   further text, not carried by the image
  char nombre_local[16];            // 96   NOMBRE LOCAL
  int32_t num_max_sesiones;         // 112  NUM MAX SESIONES (NUM CIRCUITOS)
  EscuchaLocal escucha[6];          // 116  listen slots
  int32_t tout_conexion_tcp;        // 548  seconds
  char reserva552[128];             // 552
};

static_assert(sizeof(Perfil_local) == 680);
static_assert(offsetof(Perfil_local, codigo_local) == 64);
static_assert(offsetof(Perfil_local, nombre_local) == 96);
static_assert(offsetof(Perfil_local, num_max_sesiones) == 112);
static_assert(offsetof(Perfil_local, escucha) == 116);
static_assert(offsetof(Perfil_local, tout_conexion_tcp) == 548);

inline constexpr size_t kTamBufferPerfilLocal = 696;
