// Request library: asks the management server (queue 79) to act on a
// presentation and, when asked, waits for the outcome.
//
// The requester attaches as {77, -1}; the request is a 64-byte MensajePeticion
// sent with the request's type; the server answers with 120-byte notices
// (MensajeEstado, type 112) until the awaited state, "INTERRUMPIDA" or
// "_FIN"; the requester then releases the request with type 110 (emission)
// or 111 (reception). The layouts below are shared with the server.
#pragma once

#include <cstddef>
#include <cstdint>

// Request MensajePeticion (also the release): 64 bytes, all zero except
// the presentation identifier at 0 (at most 26 characters, NUL-terminated)
// and, when the requester waits for notices, its instance as a big-endian
// int32 at 60 (0: no notices). A type-102 request may carry a file-list path
// from byte 64.
inline constexpr size_t PET_LONGITUD = 64;
inline constexpr size_t PET_PRESENTACION = 0;
inline constexpr size_t PET_PRESENTACION_MAX = 26;
inline constexpr size_t PET_INSTANCIA = 60;

// Notice MensajeEstado (type 112): 120 bytes; presentation at 0 (26
// characters + NUL), state name at 59 (23 + NUL), text at 83 (31 + NUL),
// result code as a big-endian int32 at 116.
inline constexpr size_t EST_LONGITUD = 120;
inline constexpr size_t EST_PRESENTACION = 0;
inline constexpr size_t EST_ESTADO = 59;
inline constexpr size_t EST_ESTADO_MAX = 23;
inline constexpr size_t EST_TEXTO = 83;
inline constexpr size_t EST_TEXTO_MAX = 31;
inline constexpr size_t EST_RESULTADO = 116;
// The reason of a failure: before the final notice of a request that failed
// with a known cause, the server sends notices of the state "MOTIVO", each
// with the next piece (at most EST_TEXTO_MAX characters) of the reason as
// its text and result 0; the pieces joined in order give the reason (at
// most EST_MOTIVO_PIEZAS of them, room for the longest reason the server
// keeps). They do not end the wait.
inline constexpr char EST_MOTIVO[] = "MOTIVO";
inline constexpr size_t EST_MOTIVO_PIEZAS = 67;

// Message types of the request protocol.
enum TipoMensajeG : uint16_t {
  MSG_LOADE = 100,
  MSG_INITE = 101,
  MSG_SEND = 102,
  MSG_ENDE = 103,
  MSG_INITR = 104,
  MSG_UNLOADR = 105,
  MSG_RECV = 106,
  MSG_ENDR = 107,
  MSG_NOTIFICACION = 108,
  MSG_RESET = 109,
  MSG_LIBERA_E = 110,
  MSG_LIBERA_R = 111,
  MSG_ESTADO = 112,
};

// One row of MsgIdTable: request name, type sent, release type, final state
// awaited (null: only "INTERRUMPIDA" or "_FIN" end the wait).
struct MsgId {
  const char* peticion;
  uint16_t tipo;
  uint16_t tipo_liberacion;
  const char* estado_final;
};
// The eight requests, ending with a row whose name is null.
extern const MsgId MsgIdTable[];

// Sends `peticion` ("InitE", "LoadE", "Send", "EndE", "InitR", "UnloadR",
// "Recv", "EndR"; exact case) for `presentacion`. Returns 0, 50 (unknown
// request, or an identifier longer than PET_PRESENTACION_MAX: no queue is
// touched), 51 (server's queue not reachable), 52
// (send failed), 53 (receive failed, the server died while waited for, or a
// reply of another type), or with `wait` the result code of the final
// notice. `verbose` prints progress on standard output ("Resultado = %d -
// %s" last) and the request's line "[Id=<instance>][P<presentation>]" on
// the error stream; without it nothing is printed. A live server that never sends a final notice keeps a waiting
// caller blocked.
int QUIrvenG_Req(const char* peticion, const char* presentacion, int wait, int verbose);
// 1 when the management server's queue can be reached, else 0.
int QUIrvenIsAlive();
