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
//   "R <inode> <len> <path>" a temporary file, whole, about to be renamed
//                            to its final name <path>; <inode> is the
//                            temporary's, so the file that name holds once
//                            the rename is done;
// and after the whole unload ended well (its ".rel" record closed and synced)
// the line "F". Once a converter has ended with a failure status, the server
// undoes what it left and records that status:
//   "E <code>"               the unload ended with that code (not 0).
// Every length is checked when read; a line that does not parse ends the
// reading (a torn last line is what a crash leaves). A journal written
// before "R" existed reads as it did.
//
// A journal without "F" whose lock is free belongs to an unload that failed
// or was killed: the next unload undoes it first (appends cut back to their
// size, created appends and temporaries removed, and a final name that holds
// the inode an "R" names removed, its directory synced: that file's rename
// was done, and the unload run again delivers it once, under whatever name
// it then gets; a final name that holds another file, because the unload
// died or failed before the rename, is left alone) and starts from empty.
// A file the final name held before the unload is not brought back: the
// rename replaced it, as the unload run again does. With "E" it failed, and
// waits for the operator's "UnloadR"; without it, it was killed (no process
// recorded its end), and the server runs it again. A journal with "F" means
// the reception was unloaded whole: it is never unloaded again; the server
// completes the reception.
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
  kFallida,     // the unload ended with a failure status ("E"), none runs
  kInacabada,   // an unload started and recorded no end, and none runs
};

// One entry of a journal.
struct EntradaDiario {
  char tipo = 0;         // 'A', 'T', 'R', 'F' or 'E'
  int64_t tamano = -1;   // 'A': size before the unload, -1 when absent;
                         // 'E': the exit code
  uint64_t inodo = 0;    // 'R': inode of the temporary file renamed
  std::string ruta;      // 'A', 'T'; 'R': the final name
};

// Path of the journal of reception `id` under data directory `datos`.
std::string RutaDiarioDescarga(const std::string& datos, const std::string& id);

// The entries of a journal's bytes, up to the first one that does not parse.
std::vector<EntradaDiario> AnalizarDiarioDescarga(const std::string& texto);
// The line of an entry as the journal holds it (what AnalizarDiarioDescarga
// reads back); empty for an entry that has no line (an 'A', 'T' or 'R' path
// that is empty or holds a NUL, an 'E' code of 0, another type).
std::string LineaDiarioDescarga(const EntradaDiario& e);

// Reads the entries of the journal file `ruta` (empty when none).
std::vector<EntradaDiario> LeerDiarioDescarga(const std::string& ruta);

// State of the journal `ruta` (looks at its lock without waiting); with
// kFallida, *codigo (when given) is the code recorded.
EstadoDescarga EstadoDiarioDescarga(const std::string& ruta, int* codigo = nullptr);

// The server's end of a converter that ended without "F": takes the
// journal's lock, undoes what the unload left as Abrir does, then, with
// `codigo` not 0, records "E <codigo>" (the journal is created when
// missing). The lock is waited for a few seconds at most: besides an unload,
// only a process the server is just starting holds it (a copy of the
// server's descriptor from a look at the journal, until its exec). False
// when the journal cannot be opened, undone or written, when it stays
// locked, or when it shows the unload ended whole (nothing is touched then).
bool CerrarDescargaInacabada(const std::string& ruta, int codigo);

// The journal as the unload converter keeps it: one per process.
class DiarioDescarga {
 public:
  DiarioDescarga() = default;
  ~DiarioDescarga();
  DiarioDescarga(const DiarioDescarga&) = delete;
  DiarioDescarga& operator=(const DiarioDescarga&) = delete;

  // Opens (creates, mode 0640) the journal and takes its lock, waiting while
  // another unload of the same reception holds it (for ever, or at most
  // `espera_ms` when not negative). Then: with "F" already there,
  // `*terminada` is true and nothing else happens; otherwise an earlier
  // unfinished unload is undone and the journal emptied. False (errno kept)
  // when the file cannot be opened, locked, undone or emptied.
  bool Abrir(const std::string& ruta, bool* terminada, int espera_ms = -1);
  // Records the append destination `destino` with its present size (once per
  // path). False when the record cannot be synced: do not append then.
  bool Anade(const std::string& destino);
  // Records a temporary file about to be created. False when not synced.
  bool Temporal(const std::string& ruta);
  // Records that the temporary file `temporal`, whole, is about to be
  // renamed to `final` (with its inode). False (errno kept) when it cannot
  // be examined or the record not synced: do not rename it then.
  bool Publica(const std::string& temporal, const std::string& final);
  // Writes "F" and syncs it (the journal's name is on disk since Abrir).
  bool Fin();
  // Writes "E <codigo>" and syncs it.
  bool Fallo(int codigo);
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
