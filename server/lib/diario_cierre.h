// The closing journal of a transfer: "<data>/tmp/<id>E.cie" for an
// emission, "<data>/tmp/<id>R.cie" for a reception, written by the closing
// state of a pending transfer (its ".lck" file exists) so that a server
// killed while it closes leaves what the next one needs to complete that
// closing once: the result and the sequence number of the transfer, and
// which of the closing's outside effects were already done.
//
// Lines, each ended by '\n':
//   "C <resultado> <secuencia>"  first line, written whole (the file is
//                                replaced at once and synced) before the
//                                state record says "FINALIZADA": the result
//                                as an unsigned 32-bit number, the sequence
//                                as an unsigned 16-bit number (a
//                                reception's: the number its data carry,
//                                which a restarted server compares with the
//                                reception's before it takes the journal);
//   "S"                          the file list, the daily report, the FF
//                                notification and the transfer record are
//                                done (appended and synced);
//   "P"                          the post-program is about to be started
//                                (or there is none); written before it
//                                starts, so that one that outlives a killed
//                                server is not started again;
//   "L <disp> <inodo> <pos>"     the closing's "RESULTADO" log line is
//                                about to be written into the log file of
//                                that device and inode, at or past byte
//                                <pos> (other writers share the file): a
//                                server killed before "F" looks there for
//                                the line and writes it only when missing;
//   "F"                          the closing's "RESULTADO" log line is
//                                written; the ".lck" goes after it.
// The journal goes with the presentation's other files, after its ".lck":
// one found without the ".lck" is not looked at. Every field is checked when
// read; a journal whose first line does not parse is not a journal; a mark
// that does not parse ends the reading (a torn last line).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace qvn::srv {

// What a closing journal shows.
struct CierreRegistrado {
  uint32_t resultado = 0;
  uint16_t secuencia = 0;
  bool salidas = false;    // "S": the end-of-transfer outputs are done
  bool posterior = false;  // "P": the post-program was started (or none)
  bool fin = false;        // "F": the closing's end line is written
  // "L": where the end line went, when it was about to be written.
  bool linea = false;
  uint64_t log_dispositivo = 0;
  uint64_t log_inodo = 0;
  uint64_t log_posicion = 0;
};

inline constexpr char kMarcaSalidas = 'S';
inline constexpr char kMarcaPosterior = 'P';
inline constexpr char kMarcaFin = 'F';
inline constexpr char kMarcaLinea = 'L';

// The journal of the transfer of `id` in `direccion` ('E' emission, 'R'
// reception) in the data directory's "tmp" (empty when the identifier may
// not name files).
std::string RutaDiarioCierre(const std::string& id, char direccion = 'E');

// The first line of a journal.
std::string LineaInicioCierre(uint32_t resultado, uint16_t secuencia);
// The bytes of a journal: true with what they show; false when the first
// line is not a journal's.
bool AnalizarDiarioCierre(const std::string& texto, CierreRegistrado* cierre);

// Reads the journal file `ruta`: false when there is none or it is not one.
// Only a regular file is read (a FIFO in its place never blocks the reader,
// a link is not followed): anything else there is refused, false with
// `*rechazo` (when given) saying what it is; otherwise *rechazo is emptied.
bool LeerDiarioCierre(const std::string& ruta, CierreRegistrado* cierre, std::string* rechazo = nullptr);
// Replaces `ruta` with a journal holding only its first line, synced with
// its directory. False (errno kept) when it cannot be written.
bool IniciaDiarioCierre(const std::string& ruta, uint32_t resultado, uint16_t secuencia);
// Appends the mark `marca` (kMarcaSalidas, kMarcaPosterior, kMarcaFin) and
// syncs it.
// False when the journal cannot be opened or the mark not synced.
bool AnotaDiarioCierre(const std::string& ruta, char marca);
// Appends the "L" mark: the end line goes next into the log file of status
// `log` (its device and inode), whose size is now `log.st_size`; synced.
bool AnotaLineaCierre(const std::string& ruta, const struct stat& log);
// Whether the end line `linea` (whole, its line feed included) stands in
// the log file of the "L" mark of `cierre` past its position: the file
// `ruta_log`, or its ".backup" when the log was moved there since. Neither
// is followed through a link. False when `cierre` has no "L" mark, the file
// is gone or the line is not there (then it is written again).
bool LineaFinEscrita(const CierreRegistrado& cierre, const std::string& ruta_log, const std::string& linea);

}  // namespace qvn::srv
