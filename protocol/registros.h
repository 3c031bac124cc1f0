// Shared records of the protocol system: the session name, the data unit, the
// end-of-operation record and the monitors' slot table. Every layer and the
// support library use these; their layouts are fixed (static_asserts below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/nucleo/pid.h"

// ---- Session name ----

// Text of up to 32 characters ended by a zero byte, in 33 bytes. Keys the
// monitors' slots and every end-of-operation record. Assign with `asignar`
// (cut to 32 characters, rest zeroed); compare with == (text comparison).
struct Session_Type {
  static constexpr size_t kLongitud = 33;  // bytes, the zero included
  char texto[kLongitud];

  const char* c_str() const { return texto; }
  // The text, read up to its zero byte but never past the 33 bytes (a record
  // filled from outside may lack the zero).
  std::string str() const { return std::string(texto, strnlen(texto, kLongitud)); }
  // Copies at most 32 characters of `s` (null: empty) and zero-fills the rest.
  void asignar(const char* s) {
    std::memset(texto, 0, sizeof texto);
    if (s != nullptr) std::memcpy(texto, s, strnlen(s, kLongitud - 1));
  }
  // Copies at most min(n, 32) bytes of a text that need not be terminated.
  void asignar(const char* s, size_t n) {
    std::memset(texto, 0, sizeof texto);
    if (s == nullptr) return;
    if (n > kLongitud - 1) n = kLongitud - 1;
    for (size_t i = 0; i < n && s[i] != '\0'; ++i) texto[i] = s[i];
  }
  bool vacia() const { return texto[0] == '\0'; }
  friend bool operator==(const Session_Type& a, const Session_Type& b) {
    return std::strncmp(a.texto, b.texto, kLongitud) == 0;
  }
};
static_assert(sizeof(Session_Type) == 33);

// "00000000000000000000000000" (26 zero digits): no session known yet.
inline constexpr Session_Type GENERIC_SESSION{"00000000000000000000000000"};
// The empty text (33 zero bytes): marks a free monitor slot.
inline constexpr Session_Type NULL_SESSION{};

// ---- Data unit ----

// Parameter record of T_Data.req/.ind and most session-service signals.
// `datos` holds up to 10500 bytes of unit (kMaxDatos); reassembly may fill the
// whole 10508-byte area (kArea), never `flag` or `pdu`, which lie after it.
// `flag`: on reception, the unit arrived compressed; on pieces, more pieces
// follow. `pdu`: 0 to 23 for a known PDU code, 24 for none/unknown.
struct T_SSDU {
  static constexpr int32_t kMaxDatos = 10500;
  static constexpr int32_t kArea = 10508;
  static constexpr int32_t kPduDesconocida = 24;

  int32_t longitud;
  uint8_t datos[kArea];
  int32_t flag;
  int32_t pdu;
};
static_assert(offsetof(T_SSDU, longitud) == 0);
static_assert(offsetof(T_SSDU, datos) == 4);
static_assert(offsetof(T_SSDU, flag) == 4 + T_SSDU::kArea);
static_assert(offsetof(T_SSDU, pdu) == 8 + T_SSDU::kArea);
static_assert(sizeof(T_SSDU) == 10520);

// ---- End-of-operation record ----

// Carried by the signal EOI to the environment; each layer sends one when an
// operation ends or fails, with the codes its own documentation lists.
// `texto`: up to 255 characters ended by a zero byte.
struct T_EOI {
  static constexpr size_t kLongitudTexto = 256;
  Session_Type sesion;
  int32_t codigo;
  char texto[kLongitudTexto];
};
static_assert(offsetof(T_EOI, sesion) == 0);
static_assert(offsetof(T_EOI, codigo) == 36);
static_assert(offsetof(T_EOI, texto) == 40);
static_assert(sizeof(T_EOI) == 296);

// ---- Monitor slots ----

// One slot of a layer monitor: the session name, the controller's PId
// (pid[0]) and three more PIds for layers that keep more partners.
// A free slot has the name NULL_SESSION and pid[0] SDL_NULL.
struct Info_Monitor {
  Session_Type sesion;
  SDL_PId pid[4];
};
static_assert(offsetof(Info_Monitor, pid) == 40);
static_assert(sizeof(Info_Monitor) == 104);

// A monitor's table: 500 slots, numbered 1 to 500 (slot n is slot[n - 1]).
struct Datos_Monitor {
  static constexpr int kSlots = 500;
  Info_Monitor slot[kSlots];
};
