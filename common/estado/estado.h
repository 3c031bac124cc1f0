// Presentation state records (".sts" files) and the state query service.
//
// The management server rewrites a presentation's state file at every change
// of state; menus, the profile file server and the planner read it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/estado/alarma.h"

// State file "<dir>/<presentation><direction>.sts", exactly 84 bytes. Texts
// are NUL-terminated and NUL-padded; longer texts are cut to field size - 1.
namespace fichero_estado {
constexpr size_t OFF_SENTIDO = 0;        // 'E' or 'R'
constexpr size_t OFF_PRESENTACION = 1;   // 27 bytes
constexpr size_t LEN_PRESENTACION = 27;
constexpr size_t OFF_ESTADO = 28;        // 32 bytes
constexpr size_t LEN_ESTADO = 32;
constexpr size_t OFF_TIMESTAMP = 60;     // 24 bytes
constexpr size_t LEN_TIMESTAMP = 24;
constexpr size_t TAMANO = 84;
constexpr size_t RUTA_MAX = 511;         // longest path of a state file
}  // namespace fichero_estado

// Records stored in files of the state database.
class IBDSerializacion {
 public:
  virtual ~IBDSerializacion() = default;
  virtual bool LeerRegistro(std::string* directory) = 0;
  virtual bool EscribirRegistro(std::string* directory) = 0;
};

// The state a presentation's machine last entered in one direction.
class RegistroEstado : public IBDSerializacion {
 public:
  // Identifier set; state and time stamp empty; direction 0 (readers).
  explicit RegistroEstado(std::string presentation);
  // All three set and the time stamp set to now (writers).
  RegistroEstado(std::string presentation, char direction, std::string state);

  // Sets the direction ('E' or 'R') and empties the state name.
  void SetSentido(char direction);
  // Current time in UTC as "%Y-%m-%dT%H:%M:%SZ".
  void SetTimestamp();
  std::string GetEstado() const { return estado_; }
  std::string GetTimestamp() const { return timestamp_; }
  std::string GetPresentacion() const { return presentacion_; }
  char GetSentido() const { return sentido_; }
  // A record that is removed again at once (the idle state "INICIO") need
  // not survive a crash: EscribirRegistro then writes it the same way but
  // without flushing it or its directory to disk.
  void PonPasajero() { duradero_ = false; }

  // Writes the 84-byte file through a temporary file in the same directory
  // renamed over the old one (readers never see a torn file); true.
  // Throws std::logic_error: "Servidor nulo" for a null directory;
  // "Presentacion invalida" for an empty identifier, one holding '/', "." or
  // "..", or a direction other than 'E'/'R'; the file's path when it cannot
  // be written.
  bool EscribirRegistro(std::string* directory) override;

  // Reads the file of this identifier and direction: direction, state name
  // and time stamp come from the file; true. False, changing nothing, when
  // there is no file or it is shorter than 84 bytes. Throws like
  // EscribirRegistro (the path when the file exists but cannot be opened;
  // the path and what is there when it is not a regular file: a FIFO is
  // never waited on, a link never followed).
  bool LeerRegistro(std::string* directory) override;

 private:
  std::string presentacion_;
  std::string estado_;
  char sentido_ = 0;
  std::string timestamp_;
  bool duradero_ = true;
};

// Whether `nombre` is a temporary file RegistroEstado::EscribirRegistro
// makes beside a state file, "<id><E|R>.sts.tmp.<pid>.<n>", and which
// process made it (*pid).
bool TemporalDeRegistro(const std::string& nombre, pid_t* pid);

// Removes from the directory open as `dir` the temporaries of
// EscribirRegistro (TemporalDeRegistro) that a killed writer left: those of
// a process no longer running, and those of this process, which must not
// have written a record yet (the server calls it at start). Only a regular
// file of this process's account is removed, a link never followed. The
// names removed.
std::vector<std::string> BorraTemporalesDeRegistro(int dir);

// Answer of BD_ConsultaEstado for one direction: 48 bytes, all zero when the
// direction has no state file.
struct DatosEstado {
  char estado[24];     // state name, NUL-terminated, at most 23 characters
  char timestamp[24];  // UTC time stamp, NUL-terminated, at most 23
};
static_assert(sizeof(DatosEstado) == 48);

// Sets the process-wide state directory; null sets the default
// "<data directory>/tmp". A second call replaces it. The query service may
// be called from several threads.
void BD_SetServidor(const char* directory);

// States of both directions of one presentation (either pointer may be
// null). 1 when the query ran (also with no state file; a missing file gives
// a zeroed answer and a level-2 line "[BDConsultaEstado][E%s]:no existe\n"
// or "[BDConsultaEstado][R%s]:no existe\n"); 0 when an error stopped it
// (level-1 line "[BDConsultaEstado][%s]:%s\n").
int BD_ConsultaEstado(const char* presentation, DatosEstado* emision, DatosEstado* recepcion);

// Forgets the state directory; the next query sets the default again.
void BD_EndServidor();

// Hands a program's log descriptor to the library (same as ELogSet).
int BD_SetLog(const LogDesc* desc);

// Stub of another edition: logs "[BDConsultaEstado]: no Quirven-CL\n" at
// level 1 and returns 0.
int BD_ConsultaEstado_CL(const char* presentation, DatosEstado* emision, DatosEstado* recepcion);
