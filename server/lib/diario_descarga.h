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
//                            that is replaced once the unload is whole;
//   "X <len> <name>"         an output the unload cannot undo (written
//                            through an input-output plug-in <name>, or a
//                            device or pipe <name>), before its first byte;
// then, once every file of the reception is written and checked (its ".rel"
// record closed and synced), the delivery:
//   "R <inode> <len> <path>" a temporary file, whole, to be renamed to its
//                            final name <path>; <inode> is the temporary's,
//                            so the file that name holds once the rename is
//                            done; one line per file, in order;
//   "P"                      every "R" line is written: the renames follow;
// and after the renames (each final name's directory synced) the line "F".
// Once a converter has ended with a failure status, the server undoes what
// it left and records that status:
//   "E <code>"               the unload ended with that code (not 0).
// Every length is checked when read; a line that does not parse ends the
// reading (a torn last line is what a crash leaves).
//
// No file of a reception is under its final name before "P": an application
// never sees a file that a later undo would take back. From "P" on the
// unload is never undone: whoever takes the journal next completes the
// renames still to do (a temporary that still holds the inode an "R" names
// is renamed; one whose temporary is gone was renamed already, and what its
// final name holds now is left alone) and writes "F". Kills at any instant,
// between two renames included, deliver every file once.
//
// A journal without "F" or "P" whose lock is free belongs to an unload that
// failed or was killed: the next unload undoes it first (appends cut back to
// their size, created appends and temporaries removed) and starts from
// empty. With "E" it failed, and waits for the operator's "UnloadR";
// without it, it was killed (no process recorded its end), and the server
// runs it again, unless it holds an "X" line: what went out through that
// output cannot be taken back, so the server does not run it again by
// itself (it records a failure and the reception waits for "UnloadR" or
// "InitR"). A journal with "F" means the reception was unloaded whole: it is
// never unloaded again; the server completes the reception.
//
// Every path of an "A", "T" or "R" line is judged before anything is done
// with the journal, by the reception's destination (AdmiteRuta: its DESTINO
// RECEPCION, Tmp_RutaDeDestino, convert/lib/plantilla.h): only a path that
// destination gives is ever cut back, removed or renamed, so that a journal
// restored from a backup or copied from elsewhere touches nothing outside
// it. Each is reached as the unload reaches it: below the destination's
// fixed directory no link is followed, and an append is cut back, and a
// temporary or a file the unload made removed, only where the name holds a
// regular file of the installation's account with one link (AbrirLugar,
// AnadiblePropio, common/misc/lugar.h); anything else is left as it is and
// the cause logged. Another account's entry at the name of a file to remove
// is not the unload's: left, it counts as undone, so that the rest of the
// journal is undone. A journal with a path it does not give, or that is not
// a regular file (a FIFO, a link: never read nor followed), is refused:
// nothing it names is touched, and the server sets it aside
// ("<journal>.rechazado") and records the failure of the unload in a new
// journal, so that the reception waits for the operator as after a failed
// unload.
//
// A journal an earlier version wrote, with "R" lines written file by file
// and no "P", is undone as it was: a final name that holds the inode an "R"
// names is removed (its directory synced), and the unload run again
// delivers that file once more.
#pragma once

#include <cstdint>
#include <functional>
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
  kEntregando,  // the unload was whole and delivering ("P"), none runs: its
                // renames are completed, never undone
  kIrreversible,  // as kInacabada, but it wrote to an output it cannot
                  // undo ("X"): not run again by itself
  kRechazado,     // not a journal to act on (not a regular file, or a path
                  // the destination does not give): nothing of it is
                  // undone, completed or run again
};

// Whether a path of an 'A', 'T' or 'R' line (`tipo`, `ruta`) is one the
// reception's destination gives; false with the reason in *motivo. When
// true, *fijo (when it sets it) is the length of the destination's fixed
// directory in `ruta`: what lies below it is opened without following
// links (AbrirLugar, common/misc/lugar.h), as the unload opens it; left
// as it is, the whole directory counts as fixed. Built over
// Tmp_RutaDeDestino and the presentation's DESTINO RECEPCION.
using AdmiteRuta = std::function<bool(char tipo, const std::string& ruta, std::string* motivo, size_t* fijo)>;

// The code recorded for an unload whose journal was refused: the one the
// unload converter ends with when it cannot keep its journal (SAVE_REL).
inline constexpr int kResultadoDiarioRechazado = 71;

// One entry of a journal.
struct EntradaDiario {
  char tipo = 0;         // 'A', 'T', 'X', 'R', 'P', 'F' or 'E'
  int64_t tamano = -1;   // 'A': size before the unload, -1 when absent;
                         // 'E': the exit code
  uint64_t inodo = 0;    // 'R': inode of the temporary file renamed
  std::string ruta;      // 'A', 'T'; 'X': the output; 'R': the final name
};

// Path of the journal of reception `id` under data directory `datos`.
std::string RutaDiarioDescarga(const std::string& datos, const std::string& id);

// The entries of a journal's bytes, up to the first one that does not parse.
std::vector<EntradaDiario> AnalizarDiarioDescarga(const std::string& texto);
// The line of an entry as the journal holds it (what AnalizarDiarioDescarga
// reads back); empty for an entry that has no line (an 'A', 'T', 'X' or 'R'
// path that is empty or holds a NUL, an 'E' code of 0, another type).
std::string LineaDiarioDescarga(const EntradaDiario& e);

// Reads the entries of the journal file `ruta` (empty when none).
std::vector<EntradaDiario> LeerDiarioDescarga(const std::string& ruta);

// State of the journal `ruta` (looks at its lock without waiting); with
// kFallida, *codigo (when given) is the code recorded; with kIrreversible,
// *salida (when given) is the output the unload could not undo (the first
// "X" line); with kRechazado, *motivo (when given) says why.
EstadoDescarga EstadoDiarioDescarga(const std::string& ruta, const AdmiteRuta& admite, int* codigo = nullptr,
                                    std::string* salida = nullptr, std::string* motivo = nullptr);

// Sets a refused journal aside, renamed "<ruta>.rechazado" (over an earlier
// one), nothing it names touched, and records "E <codigo>" in a new journal
// `ruta`: the reception waits for the operator's "UnloadR" (which starts
// from that empty journal) or "InitR". False (errno kept) when it cannot be
// renamed or the new journal not written.
bool ApartarDiarioRechazado(const std::string& ruta, int codigo);

// The server's end of a converter that ended without "F": takes the
// journal's lock, undoes what the unload left as Abrir does (a journal in
// its delivery, "P", is not undone: it stays to be completed), then, with
// `codigo` not 0, records "E <codigo>" (the journal is created when
// missing). The lock is waited for a few seconds at most: besides an unload,
// only a process the server is just starting holds it (a copy of the
// server's descriptor from a look at the journal, until its exec). False
// when the journal cannot be opened, undone or written, when it stays
// locked, is refused (the cause logged), or when it shows the unload ended
// whole (nothing is touched then).
bool CerrarDescargaInacabada(const std::string& ruta, const AdmiteRuta& admite, int codigo);

// Completes the delivery of an unload that was whole ("P" without "F"):
// takes the lock (waiting as CerrarDescargaInacabada), renames what is
// still to rename and records "F". True when the journal then shows the
// unload ended whole; false (errno kept, the cause logged) when it is not
// in its delivery, stays locked, is refused, or a rename fails.
bool CompletarEntrega(const std::string& ruta, const AdmiteRuta& admite);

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
  // `*terminada` is true and nothing else happens; with "P", its delivery is
  // completed, "F" written and `*terminada` is true; otherwise an earlier
  // unfinished unload is undone and the journal emptied. False (errno kept)
  // when the file cannot be opened, locked, completed, undone or emptied; a
  // journal refused is not touched (Motivo says why).
  bool Abrir(const std::string& ruta, const AdmiteRuta& admite, bool* terminada, int espera_ms = -1);
  // Why the journal was refused ("" when it was not).
  const std::string& Motivo() const { return motivo_; }
  // Records the append destination `destino` with its present size (once per
  // path). False when the record cannot be synced: do not append then.
  bool Anade(const std::string& destino);
  // The same with the size the caller found (-1: the file is not there),
  // for a destination it examined through its own open directory.
  bool Anade(const std::string& destino, int64_t tamano);
  // Records a temporary file about to be created. False when not synced.
  bool Temporal(const std::string& ruta);
  // Records, once per name, that the unload writes to `salida`, an output
  // it cannot undo (a plug-in, a device, a pipe). False when not synced: do
  // not write to it then.
  bool Irreversible(const std::string& salida);
  // Records that the temporary file `temporal`, whole, is to be renamed to
  // `final` (with its inode). False (errno kept) when it cannot be examined
  // or the record not synced.
  bool Publica(const std::string& temporal, const std::string& final);
  // The same with the temporary's inode given (from its open descriptor).
  bool Publica(uint64_t inodo, const std::string& final);
  // Records "P" (every "R" line written; from here the unload is completed,
  // never undone). False when not synced: rename nothing then.
  bool Entrega();
  // Writes "F" and syncs it (the journal's name is on disk since Abrir).
  bool Fin();
  // Writes "E <codigo>" and syncs it.
  bool Fallo(int codigo);
  // Undoes what this unload recorded (the failure path); the journal stays
  // open and locked, emptied. A journal in its delivery ("P") is left for
  // its completion: true, nothing touched.
  bool Deshacer();
  bool Abierto() const { return fd_ >= 0; }

 private:
  friend bool CerrarDescargaInacabada(const std::string& ruta, const AdmiteRuta& admite, int codigo);
  friend bool CompletarEntrega(const std::string& ruta, const AdmiteRuta& admite);
  friend bool ApartarDiarioRechazado(const std::string& ruta, int codigo);

  bool Tomar(const std::string& ruta, int espera_ms, const AdmiteRuta& admite);
  bool Escribir(const std::string& linea);
  bool DeshacerEntradas();
  bool Completar();

  int fd_ = -1;
  AdmiteRuta admite_;
  std::string ruta_;
  std::vector<EntradaDiario> entradas_;
  std::string motivo_;
};

}  // namespace qvn::srv
