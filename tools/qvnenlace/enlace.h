// The engine stand-in for two installations on one host (qvnenlace).
//
// Until the protocol engine exists, qvnenlace plays it for two installations
// A and B: it owns queue 78 of each installation, and where two engines would
// carry a buffer file over the network it copies the emission buffer of one
// installation to the reception buffer path of the other. Towards each
// management server it sends and answers exactly the engine's messages:
//
//   emitter's server          qvnenlace                 receiver's server
//   A1R (code 0) ------------> offer -----------------> A2P
//                                     <---------------- A2R (code 0, TID)
//                              copy buffer E -> R
//                                     ----------------> A4P
//                                     <---------------- A4R
//   A3P <--------------------- (buffer marked sent)
//   A3R -------------------->
//   TACK --------------------> ---------------------->  TACK
//   ACK <--------------------- <----------------------  ACK
//
// An A2R that comes before any offer ("Recv" on the receiving side) is kept,
// and the next offer for that session is received without an A2P. Incidents
// are reported with A7I: a refused offer, a buffer that is not loaded, a
// missing profile, an unreachable server, an operator interruption (EDP,
// EDR). The two sides run as two processes (each library keeps one queue
// directory and one profile store per process) joined by a socket pair that
// carries `MensajeEnlace` records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn::enlace {

// Incident codes sent in A7I; the server adds 100 and reports the result
// code of that number.
inline constexpr int16_t kIncAborto = 4;          // 104: the other side aborted
inline constexpr int16_t kIncOperador = 10;       // 110: EDP or EDR
inline constexpr int16_t kIncRechazo = 20;        // 120: the remote refused the reception
inline constexpr int16_t kIncLiberacion = 30;     // 130: the association was lost
inline constexpr int16_t kIncReintentos = 40;     // 140: the remote server cannot be reached
inline constexpr int16_t kIncPerfiles = 140;      // 240: no profile for the session on the remote
inline constexpr int16_t kIncTampon = 150;        // 250: the emission buffer is not ready

// Kinds of record between the two sides.
enum class TipoEnlace : uint8_t {
  kListo = 1,      // the sending side owns its queue 78
  kOferta = 2,     // a buffer waits to be received (after A1R)
  kRecibido = 3,   // the buffer was received whole (receiver's A4P sent)
  kRechazo = 4,    // the offer was refused or failed: A7I with `codigo`
  kRetirada = 5,   // the emitter withdrew its offer (EDP)
  kTack = 6,       // the emitter's server asks for the unload confirmation
  kAck = 7,        // the receiver's server answered with `codigo`
};

// One record between the sides; both ends are the same program on the same
// host, so it travels as its own bytes. Texts are NUL-terminated within
// their width; the reader terminates them again before use.
struct MensajeEnlace {
  TipoEnlace tipo;
  char sesion[27];        // the sending side's session
  char presentacion[27];  // the sending side's presentation
  char local[10];         // session codes as the sending side sees them
  char remoto[10];
  char aplic[7];
  int16_t codigo;         // incident (kRechazo) or confirmation (kAck) code
  int32_t longitud;       // kOferta: buffer record length
  int32_t total;          // kOferta: data records
  char ruta[4096];        // kOferta: the emission buffer file
};

// Reads a record received as `len` bytes into `out`, terminating its texts.
// False when the length or the kind is not one of a record.
bool DecodificaEnlace(const void* datos, std::size_t len, MensajeEnlace& out);

// Copies `texto` into a field of `ancho` bytes, cut to ancho-1, NUL-padded.
void CopiaCampo(char* campo, std::size_t ancho, const std::string& texto);

}  // namespace qvn::enlace
