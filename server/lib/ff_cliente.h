// Client of the FF server (the outside process that keeps signed files per FF
// application), over the message queues: module 300 is the server, the
// client attaches as {301, -1} (instance filled in by the queue library).
//
// Requests (the message type is the request code; the answer has the same
// type):
//   250 no body                 -> count n of FF applications, then n list
//                                  elements and an empty message
//   251 PeticionFF(application) -> number of files pending
//   252 PeticionFF(application) -> count n of files, then n list elements and
//                                  an empty message
//   253 PeticionFF(application) -> result of the emission notice, with a text
// 32-bit fields travel big-endian.
//
// Result codes: -1 no connection, -2 request not sent, -3 no (valid) answer,
// -4 not all data recovered, -5 no more data (end of list), -6 invalid data.
// No operation throws; several threads may use the client at once (each
// operation attaches its own queue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn::srv {

inline constexpr int kModuloFF = 300;
inline constexpr int kModuloClienteFF = 301;

enum CodigoFF : int {
  kFFAplicaciones = 250,
  kFFPendientes = 251,
  kFFFicheros = 252,
  kFFNotificaEmision = 253,
};

enum ErrorFF : int {
  kFFSinConexion = -1,
  kFFErrorPeticion = -2,
  kFFSinRespuesta = -3,
  kFFDatosIncompletos = -4,
  kFFNoHayMasDatos = -5,
  kFFDatoInvalido = -6,
};

// Request body, 260 bytes.
struct PeticionFF {
  static constexpr std::size_t kLongitud = 260;
  static constexpr std::size_t kOffLongitud = 0;  // uint32 big-endian: text length + 4
  static constexpr std::size_t kOffTexto = 4;
  static constexpr std::size_t kAnchoTexto = 256;  // NUL-terminated, cut to 255
};

// Answer and list-element body, 264 bytes.
struct RespuestaFF {
  static constexpr std::size_t kLongitud = 264;
  static constexpr std::size_t kOffValor = 0;     // int32 big-endian: count, result or negative error
  static constexpr std::size_t kOffLongitud = 4;  // uint32 big-endian: text length
  static constexpr std::size_t kOffTexto = 8;
  static constexpr std::size_t kAnchoTexto = 256;

  int32_t valor = 0;
  uint32_t longitud = 0;
  std::string texto;  // the text field up to its first NUL (at most 256 bytes)
};

// Builds a request body for `texto`, whose length field says `longitud` + 4
// (the caller's count; the text itself is cut to 255 characters).
std::string CodificaPeticionFF(const std::string& texto, uint32_t longitud);
// Builds an answer body (for FF server doubles and tests).
std::string CodificaRespuestaFF(int32_t valor, const std::string& texto);
// Reads an answer of `len` bytes: at least the 8 bytes of value and length
// are needed; the text is read within what arrived and within its field.
bool DecodificaRespuestaFF(const void* data, std::size_t len, RespuestaFF& out);

}  // namespace qvn::srv

// Records the host byte order and starts the queue library for a client
// (its three arguments go unchanged to IPC_Init). Returns 0.
int FF_Init(const char* directorio, int arg2, int arg3);

// One request on an attached queue and its answer: returns the answer value
// (>= 0), -2 when the request could not be sent, -3 when the answer is
// missing, foreign or negative. `texto` with `longitud` above 0 travels as a
// PeticionFF, else the body is empty.
int FF_Consulta(int qid, int codigo, const char* texto, int longitud);

// Reads one list element into `texto` (emptied first): 0 with the text (an
// element too long for `size` gives an empty text), -5 at the end of the list
// (empty message), -3 on a receive error.
int FF_GetElementoLista(int qid, char* texto, int size);

// Names of the FF applications into slots of 64 characters (at most 63 used):
// the number stored, or a negative code (-1 no connection).
int FF_ConsultaAplicaciones(char (*aplicaciones)[64], int capacidad);

// Number of files pending for an application: 0 and `*n`, or a negative code.
int FF_HayFicherosPendientes(const char* aplicacion, int* n);

// Starts a file-list query (request 252); with `abrir` set it attaches and
// stores the queue id in `*qid`. Returns 0 when one or more files are
// announced (count in `*n`); otherwise the server's answer (0: no file,
// negative: failure; -1 when the queue cannot be opened), also in `*n`.
// The caller reads the names with FF_ConsultaFicheros_Next until -5, then
// closes with FF_ConsultaFicheros_End.
int FF_ConsultaFicheros(const char* aplicacion, int* qid, int* n, int abrir);
int FF_ConsultaFicheros_Next(int qid, char* texto, int size);
int FF_ConsultaFicheros_End(int qid);

// Notifies the FF server of each FF application named by the transferred
// entries of a ".rel" file (consecutive repeats sent once, at most 100
// names); best effort: 0, or -6 when the file cannot be read or names none.
int FF_NotificaEmision(const char* ruta_rel, int no_usado);

// "[API Quirven-FF][<text of the code>]" into `texto` (at most size-1
// characters); returns the length written.
int FF_TextoError(int codigo, char* texto, int size);
