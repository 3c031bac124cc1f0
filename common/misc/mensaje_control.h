// Control messages to the protocol engine's queue (module 78):
// `MensajeControlSesion`. `sesmsg` and the protocol-edition operator menu
// send them; the engine's environment turns each into the signal E00
// (connect the session), E11 (release it) or EOP (a text for the remote
// operator).
//
// The body is zero-filled; the session number and the text are
// NUL-terminated within their fields (bounded copy, at most 32 and 59
// characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/misc/wrappers.h"

struct MensajeControlSesion {
  char sesion[33];  // 0   session number
  char texto[60];   // 33  EOP: text; E00: byte 33 is the closing zero byte
};
static_assert(sizeof(MensajeControlSesion) == 93);
static_assert(offsetof(MensajeControlSesion, texto) == 33);

// Queue types of the three control messages.
enum TipoMensajeControl : uint16_t {
  kMsgControlE00 = 15,
  kMsgControlE11 = 16,
  kMsgControlEOP = 21,
};

// Body length sent for each type: E00 34, E11 33, EOP 93; 0 for another type.
inline int LongitudMensajeControl(uint16_t tipo) {
  switch (tipo) {
    case kMsgControlE00:
      return 34;
    case kMsgControlE11:
      return 33;
    case kMsgControlEOP:
      return static_cast<int>(sizeof(MensajeControlSesion));
    default:
      return 0;
  }
}

// Fills `m` for `tipo` (the text is used by EOP only; null is empty) and
// returns the body length to send, 0 for a type that is not a control
// message.
inline int CodificaMensajeControl(MensajeControlSesion* m, uint16_t tipo, const char* sesion, const char* texto) {
  std::memset(m, 0, sizeof *m);
  const int longitud = LongitudMensajeControl(tipo);
  if (longitud == 0) return 0;
  w_strncpy(m->sesion, sizeof m->sesion, sesion);
  if (tipo == kMsgControlEOP) w_strncpy(m->texto, sizeof m->texto, texto);
  return longitud;
}
