// Byte layouts of the management server's queue messages, one codec each.
//
// Text fields are NUL-terminated and padded with zero bytes up to their
// width; a field of width w carries at most w-1 characters when written and
// is read up to its first NUL, never beyond the field. Bytes not named are
// zero when written and ignored when read. Integers are in host byte order
// unless marked big-endian. Every decoder checks the length it is given and
// reads nothing outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/qvn_g/peticion.h"
#include "platform/colas/colas.h"

namespace qvn::srv {

// Largest body of a message to or from the server. The queues carry larger
// bodies (a whole transport unit between engine and channel); the server's
// decoders refuse a body over this, and its readers receive into buffers of
// the queues' size so that such a message is read whole and then refused.
inline constexpr std::size_t kMensajeMax = 4096;
static_assert(kMensajeMax <= COLAS_MAX_MENSAJE);

// Message types of the server's queues.
enum TipoMensaje : int16_t {
  kMsgEdp = 19,  // end of an emission, to the engine (54 bytes)
  kMsgEdr = 20,  // end of a reception, to the engine (54 bytes)
  kMsgA1p = 24,
  kMsgA2p = 25,
  kMsgA3p = 26,
  kMsgA4p = 27,
  kMsgA7i = 28,
  kMsgA1r = 29,
  kMsgA2r = 30,
  kMsgA3r = 31,
  kMsgA4r = 32,
  kMsgTack = 34,
  kMsgAck = 35,
  // The request protocol's types are those of the request library.
  kMsgLoadE = MSG_LOADE,
  kMsgInitE = MSG_INITE,
  kMsgSend = MSG_SEND,
  kMsgEndE = MSG_ENDE,
  kMsgInitR = MSG_INITR,
  kMsgUnloadR = MSG_UNLOADR,
  kMsgRecv = MSG_RECV,
  kMsgEndR = MSG_ENDR,
  kMsgNotificacion = MSG_NOTIFICACION,  // record to the menus (module 75)
  kMsgReset = MSG_RESET,                // cancel with reset
  kMsgFinPeticionE = MSG_LIBERA_E,      // release of an emission request
  kMsgFinPeticionR = MSG_LIBERA_R,      // release of a reception request
  kMsgEstado = MSG_ESTADO,              // notice to a waiting requester
};

// Module numbers on the queues.
inline constexpr int kModuloServidor = MODULO_SERVIDOR_G;
inline constexpr int kModuloMotor = MODULO_MOTOR_P;
inline constexpr int kModuloPeticionario = MODULO_PETICIONARIO;
inline constexpr int kModuloMenus = MODULO_MENU;

// ---------------------------------------------------------------------------
// MensajePeticion: request to the server, types 100 to 107 and 109 to 111.
// 64 bytes; a long "Send" (102) carries a file-list path from byte 64 on.
struct MensajePeticion {
  // The layout is the request library's (common/qvn_g/peticion.h).
  static constexpr std::size_t kLongitud = PET_LONGITUD;
  static constexpr std::size_t kOffPresentacion = PET_PRESENTACION;
  static constexpr std::size_t kAnchoPresentacion = PET_PRESENTACION_MAX + 1;
  static constexpr std::size_t kOffInstancia = PET_INSTANCIA;  // uint32, big-endian in a 64-byte message

  std::string presentacion;
  // The word at 60 in host order: the requester's instance (0 = no notices);
  // in type 109 the direction flag (non-zero = reception).
  uint32_t instancia = 0;
  // Long 102 only: the bytes from 64 to the end of the message, trailing NUL
  // bytes removed. A valid path holds no NUL, CR or LF (see
  // `RutaListaValida`).
  std::string lista;
};

// Builds the 64-byte request with the instance big-endian at 60; a non-empty
// `lista` is appended after byte 64 with a terminating NUL (long 102).
std::string CodificaPeticion(const MensajePeticion& m);

// Reads a request of `len` bytes. The word at 60 is converted from
// big-endian only when the message is exactly 64 bytes; a longer message
// keeps it in host order and fills `lista`. A message shorter than 64 bytes
// reads as if padded with zero bytes. False only when `len` exceeds
// `kMensajeMax`.
bool DecodificaPeticion(const void* data, std::size_t len, MensajePeticion& out);

// True when the file-list path of a long "Send" can be used: not empty and
// no NUL, CR or LF inside.
bool RutaListaValida(const std::string& ruta);

// ---------------------------------------------------------------------------
// MensajeEstado: notice to a waiting requester, type 112, 120 bytes.
struct MensajeEstado {
  // The layout is the request library's (common/qvn_g/peticion.h).
  static constexpr std::size_t kLongitud = EST_LONGITUD;
  static constexpr std::size_t kOffPresentacion = EST_PRESENTACION;
  static constexpr std::size_t kAnchoPresentacion = PET_PRESENTACION_MAX + 1;
  static constexpr std::size_t kOffEstado = EST_ESTADO;
  static constexpr std::size_t kAnchoEstado = EST_ESTADO_MAX + 1;
  static constexpr std::size_t kOffTexto = EST_TEXTO;
  static constexpr std::size_t kAnchoTexto = EST_TEXTO_MAX + 1;
  static constexpr std::size_t kOffResultado = EST_RESULTADO;  // uint32, big-endian

  std::string presentacion;  // at most 26 characters written
  std::string estado;        // at most 23 characters written
  std::string texto;         // at most 31 characters written
  uint32_t resultado = 0;
};

std::string CodificaEstado(const MensajeEstado& m);
// False when `len` is not exactly 120.
bool DecodificaEstado(const void* data, std::size_t len, MensajeEstado& out);

// ---------------------------------------------------------------------------
// RegistroNotificacion: record for the management menus, type 108, 153 bytes.
struct RegistroNotificacion {
  static constexpr std::size_t kLongitud = 153;
  static constexpr std::size_t kOffTipo = 0;
  static constexpr std::size_t kOffPresentacion = 1;
  static constexpr std::size_t kAnchoPresentacion = 27;
  static constexpr std::size_t kOffDireccion = 28;
  static constexpr std::size_t kOffEstado = 29;
  static constexpr std::size_t kAnchoEstado = 17;
  static constexpr std::size_t kAnchoNombreEstado = 16;  // blank-padded, then NUL
  static constexpr std::size_t kOffMensaje = 72;
  static constexpr std::size_t kAnchoMensaje = 81;

  static constexpr uint8_t kTipoLog = 0;     // numbered log message
  static constexpr uint8_t kTipoEstado = 1;  // state change
  // The next piece of the log message of the kind-0 notice before it (same
  // presentation and direction). A gmenu older than continuations takes
  // every notice that is not a state change for a log message: it shows
  // each piece as a message of its own, the last piece staying on screen.
  static constexpr uint8_t kTipoContinuacion = 2;
  // Characters of a log message one notice carries.
  static constexpr std::size_t kPieza = kAnchoMensaje - 1;
  // Notices of one log message at most (kind 0 and its continuations): the
  // operator log's whole message with its number, so a reason's end (the
  // directory of a load that finds no file) reaches the menus too.
  static constexpr std::size_t kMaxPiezas = 28;
  // The state a machine's last notice carries: the machine has ended.
  static constexpr const char* kEstadoFin = "...";

  uint8_t tipo = kTipoEstado;
  std::string presentacion;  // at most 26 characters written
  char direccion = 0;
  std::string estado;   // kind 1: written left-aligned, blank-padded to 16, cut to 16
  std::string mensaje;  // kinds 0 and 2: at most 80 characters written
};

std::string CodificaNotificacion(const RegistroNotificacion& m);
// False when `len` is not exactly 153. The state name is read without its
// padding blanks.
bool DecodificaNotificacion(const void* data, std::size_t len, RegistroNotificacion& out);

// The encoded notices of one log message: its first kPieza characters in a
// kind-0 notice (all an older menu shows), each next kPieza in a
// continuation, at most kMaxPiezas notices (a longer message is cut to
// them, ending with the mark of what was left out). Always one notice at
// least.
std::vector<std::string> CodificaNotificacionesLog(const std::string& presentacion, char direccion,
                                                   const std::string& mensaje);

// Joins a log message sent in pieces, on the menus' side: a kind-0 notice
// starts a message, a continuation for the same presentation and direction
// adds its piece to it (at most kMaxPiezas pieces in all). A continuation
// with no message of its presentation and direction open is dropped: its
// start was lost.
class UnionNotificaciones {
 public:
  // True when `n` changed the message (a kind-0 notice or its continuation).
  bool Anade(const RegistroNotificacion& n);
  // The message joined so far.
  const std::string& Texto() const { return texto_; }

 private:
  std::string presentacion_;
  char direccion_ = 0;
  std::string texto_;
  std::size_t piezas_ = 0;  // 0: no message open
};

// ---------------------------------------------------------------------------
// MensajeProtocolo: between the server and the protocol engine, 92 bytes
// (54 for types 19 and 20, which end after the presentation identifier).
struct MensajeProtocolo {
  static constexpr std::size_t kLongitud = 92;
  static constexpr std::size_t kLongitudCorta = 54;
  static constexpr std::size_t kOffSesion = 0;
  static constexpr std::size_t kAnchoSesion = 27;
  static constexpr std::size_t kOffPresentacion = 27;
  static constexpr std::size_t kAnchoPresentacion = 27;
  static constexpr std::size_t kOffIndicadores = 54;  // bit 0: emission side (type 28)
  static constexpr std::size_t kOffTexto = 55;
  static constexpr std::size_t kAnchoTexto = 32;
  static constexpr std::size_t kOffCodigo1 = 88;  // int16
  static constexpr std::size_t kOffCodigo2 = 90;  // int16

  static constexpr uint8_t kIndicadorEmision = 0x01;

  std::string sesion;        // at most 26 characters written
  std::string presentacion;  // at most 26 characters written
  uint8_t indicadores = 0;
  std::string texto;  // at most 31 characters written
  int16_t codigo1 = 0;
  int16_t codigo2 = 0;
};

// The length of a protocol message of the given type: 54 for 19 and 20,
// 92 otherwise.
std::size_t LongitudProtocolo(int tipo);

// Builds the message of `longitud` bytes (92, or 54 for types 19 and 20:
// the fields past 54 are then left out).
std::string CodificaProtocolo(const MensajeProtocolo& m, std::size_t longitud = MensajeProtocolo::kLongitud);
// Reads a protocol message; at least 54 bytes are needed, the fields past 54
// are read only when the message has all 92 (else they stay empty or 0).
bool DecodificaProtocolo(const void* data, std::size_t len, MensajeProtocolo& out);

// ---------------------------------------------------------------------------
// Field helpers shared by the codecs.

// Reads the text field at `off` of width `ancho` up to its first NUL.
std::string LeeTexto(const void* data, std::size_t off, std::size_t ancho);
// Writes `texto` into the field, at most `ancho`-1 characters, zero-padded.
void EscribeTexto(void* data, std::size_t off, std::size_t ancho, const std::string& texto);
uint32_t LeeU32Grande(const void* data, std::size_t off);
void EscribeU32Grande(void* data, std::size_t off, uint32_t valor);

}  // namespace qvn::srv
