// The unload journal of a reception: "<data>/tmp/<id>R.dsc", kept by the
// unload converter and read by the management server, so that an unload is
// done once and only once whatever process dies when.
//
// The converter holds an exclusive lock on the journal (flock) from its start
// to its exit; a process that dies lets the lock go. Before it touches a
// destination it records, each line synchronised to disk:
//   "A <size> <len> <path>"  an append destination and its size before the
//                            unload (size -1: it did not exist);
//   "T <len> <path>"         a temporary file written beside a destination
//                            that is replaced at the end of its file;
// and after the whole unload ended well (its ".rel" record closed and synced)
// the line "F". Every length is checked when read; a line that does not parse
// ends the reading (a torn last line is what a crash leaves).
//
// A journal without "F" whose lock is free belongs to an unload that failed
// or was killed: the next unload undoes it first (appends cut back to their
// size, created appends and temporaries removed) and starts from empty. A
// journal with "F" means the reception was unloaded whole: it is never
// unloaded again; the server completes the reception.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvn::srv {

// What a journal shows.
enum class EstadoDescarga {
  kNinguna,     // no journal
  kEnCurso,     // an unload holds its lock now
  kTerminada,   // the unload ended whole ("F")
  kInacabada,   // an unload started and did not end well, and none runs
};

// One entry of a journal.
struct EntradaDiario {
  char tipo = 0;         // 'A', 'T' or 'F'
  int64_t tamano = -1;   // 'A': size before the unload, -1 when absent
  std::string ruta;      // 'A', 'T'
};

// Path of the journal of reception `id` under data directory `datos`.
std::string RutaDiarioDescarga(const std::string& datos, const std::string& id);

// Reads the entries of the journal file `ruta` (empty when none).
std::vector<EntradaDiario> LeerDiarioDescarga(const std::string& ruta);

// State of the journal `ruta` (looks at its lock without waiting).
EstadoDescarga EstadoDiarioDescarga(const std::string& ruta);

// The journal as the unload converter keeps it: one per process.
class DiarioDescarga {
 public:
  DiarioDescarga() = default;
  ~DiarioDescarga();
  DiarioDescarga(const DiarioDescarga&) = delete;
  DiarioDescarga& operator=(const DiarioDescarga&) = delete;

  // Opens (creates, mode 0640) the journal and takes its lock, waiting while
  // another unload of the same reception holds it. Then: with "F" already
  // there, `*terminada` is true and nothing else happens; otherwise an
  // earlier unfinished unload is undone and the journal emptied. False (errno
  // kept) when the file cannot be opened, locked, undone or emptied.
  bool Abrir(const std::string& ruta, bool* terminada);
  // Records the append destination `destino` with its present size (once per
  // path). False when the record cannot be synced: do not append then.
  bool Anade(const std::string& destino);
  // Records a temporary file about to be created. False when not synced.
  bool Temporal(const std::string& ruta);
  // Writes "F" and syncs it (the journal's name is on disk since Abrir).
  bool Fin();
  // Undoes what this unload recorded (the failure path); the journal stays
  // open and locked, emptied.
  bool Deshacer();
  bool Abierto() const { return fd_ >= 0; }

 private:
  bool Escribir(const std::string& linea);
  bool DeshacerEntradas();

  int fd_ = -1;
  std::string ruta_;
  std::vector<EntradaDiario> entradas_;
};

}  // namespace qvn::srv
