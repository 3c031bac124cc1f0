// Framing of the hub's connections (`PaqueteHub`), the login record and the
// release packet.
//
// Every packet in both directions, except the release packet, is a 4-byte
// big-endian length N followed by N content bytes. A packet from the hub
// starts its content with a result byte, so N is 1 plus its data. Sends never
// raise SIGPIPE and always go out whole; receives wait at most the hub's
// time-out (Ajustes().tout_ms) for each piece, never past the deadline a
// caller gives (the whole login has one), and never allocate for a length
// outside the caller's bounds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "network/red/admision.h"

// Largest data block of a GET packet, and the block size offered by PUT.
inline constexpr uint32_t kBloqueHub = 160000;

// `LoginHub`, the data of the first packet from a client (81 bytes).
struct LoginHub {
  char host_id[16];  // 0   NUL-terminated
  char usuario[64];  // 16  NUL-terminated
  char flag;         // 80  kept, not used
};
static_assert(sizeof(LoginHub) == 81);
static_assert(offsetof(LoginHub, usuario) == 16);
static_assert(offsetof(LoginHub, flag) == 80);

// The fields of a login record: each text up to its first zero byte within
// its width (a field with none gives all its bytes).
struct LoginLeido {
  std::string host_id;  // at most 16 characters
  std::string usuario;  // at most 64 characters
  char flag = 0;
};
// Decodes the data of a login packet: false unless exactly 81 bytes.
bool DecodificaLogin(const char* datos, size_t n, LoginLeido* login);
// The largest prefix of a connection's stream JuzgaLogin looks at: the
// login packet's length and data.
inline constexpr size_t kLargoPaqueteLogin = 4 + sizeof(LoginHub);
// Judges the first `n` bytes of a client's stream as the login's read
// (LeerDatosDesconocidosUsuario for exactly 81 bytes, then DecodificaLogin)
// will take them: Falta while they are fewer than its packet needs;
// Invalido for a length other than 81; Valido for a whole login packet.
red::Admision::Juicio JuzgaLogin(const uint8_t* b, size_t n);

// `PaqueteLiberacion`, the 12 bytes sent as they are to a connection that is
// refused (diagnostic 11) or that stayed silent (diagnostic 1).
struct PaqueteLiberacion {
  uint8_t marca[3];        // 0  0B 13 FD
  uint8_t diagnostico;     // 3
  uint8_t error[4];        // 4  1000, big-endian
  uint8_t retorno[4];      // 8  25, big-endian
};
static_assert(sizeof(PaqueteLiberacion) == 12);
static_assert(offsetof(PaqueteLiberacion, diagnostico) == 3);
static_assert(offsetof(PaqueteLiberacion, error) == 4);
static_assert(offsetof(PaqueteLiberacion, retorno) == 8);

inline constexpr int kDiagTimeOut = 1;
inline constexpr int kDiagRechazo = 11;

PaqueteLiberacion ArmaLiberacion(int diagnostico);

// Writes v big-endian into 4 bytes, and reads it back.
void PonBE32(uint8_t* p, uint32_t v);
uint32_t LeeBE32(const uint8_t* p);

// Sends all `len` bytes (looping over short sends, MSG_NOSIGNAL): `len`, or
// -1 with the errno in *err after logging "quirvenhub: send error".
ssize_t EnviaDatos(int fd, const void* buf, size_t len, int* err);

// Sends one packet: N = len + 1, the result byte, the data. Bytes sent (5 +
// len), below 1 on failure with the errno in *err (EMSGSIZE when N does not
// fit the length field).
ssize_t EnviaPaquete(int fd, uint8_t resultado, const void* datos, size_t len, int* err);

// A deadline of the hub's waits; kSinPlazo sets none.
using PlazoHub = std::chrono::steady_clock::time_point;
inline constexpr PlazoHub kSinPlazo = PlazoHub::max();
// Milliseconds left until `fin` (0 once it has passed), at most `tope` when
// that is not negative; `tope` itself for kSinPlazo.
int MsHasta(PlazoHub fin, int tope);

// Waits until the descriptor is readable: 1 readable (or closed or in
// error), 0 after `ms` milliseconds (-1: no limit), -1 on a poll error.
int EsperaLectura(int fd, int ms);

// Whether the lines of a failure are written, asked with the class of the
// failure ("tiempo" for a time-out, "lectura" for the others); empty: always.
using LineasFallo = std::function<bool(const char* clase)>;

// Receives one packet. A length below `minimo` or above `maximo` ends the
// read at once (nothing read past the length, nothing allocated): -1. Else
// the content, followed by a zero byte, goes to *datos (size N + 1); the
// result is 3 for 81 content bytes and 4 for any other length. 0 when the
// connection closed before the first byte; -1 on an error, a close inside
// the packet, or a silence of the hub's time-out inside it or the passing
// of `fin` before it is whole (both also send the release packet with
// diagnostic 1). A failure's lines are written when `lineas` says so (a
// login's, counted under a flood).
int LeerDatosDesconocidosUsuario(int fd, uint64_t minimo, uint64_t maximo, std::vector<char>* datos,
                                 PlazoHub fin = kSinPlazo, const LineasFallo& lineas = {});

// Sends the release packet with the diagnostic, logging it when `linea`.
void Liberacion(int fd, int diagnostico, bool linea = true);

// A client's text for the log: up to its first NUL (at most `max` bytes),
// with control characters (below 0x20 and 0x7F) written as \xNN.
std::string TextoLog(const char* texto, size_t max = 4096);
