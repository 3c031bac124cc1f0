// Presentation files and the daily report of transferred files (the GSTS_
// module). Per presentation and direction ('E' or 'R'), under the data
// directory:
//   tmp/<id><d>.lck       pending marker, empty
//   tmp/<id><d>.rel       conversion list, RegistroRel entries (converters)
//   tmp/<id><d>.sts       state record (the machine)
//   tmp/<id><d>.nsec      sequence number, decimal text without newline
//   tmp/<id>R.dsc         unload journal (server/lib/diario_descarga.h)
//   tmp/<id><d>.ficheros  one line per transferred file
//   tmp/<id><d>.mot       the reason of a converter's failure, one line
//   tmp/BD/<id>.req       one line: the file to load (no direction)
// and in the report directory "FicherosQuirven.<date8>.txt", one line per
// transferred file, appended. Files are created with the data-file mode
// (0640, whatever the umask).
//
// Every operation first checks the presentation identifier
// (`IdentificadorValido`) and refuses it with a log line; paths are built in
// unbounded strings and a path longer than the system limit is refused with
// a log line, never cut. Names written into the list and the report have CR
// and LF replaced by '?'. All operations are best effort and never throw.
// The settings are written at start, before any thread uses the module.
#pragma once

#include <cstddef>
#include <string>

// Sets the data directory; the report directory only when one is given
// (non-null, non-empty) and the report level only when it is above 0.
void GSTS_Init(const char* datos, const char* informe, int nivel);
// Sets the data directory ("." until set).
void GSTS_SetPath(const char* datos);
// Does nothing.
void GSTS_End();

// Removes the ".rel", ".sts", ".dsc" (unload journal) and ".lck" files that
// exist, in that order (GSTS_BorraEstado, then GSTS_QuitaPendiente); true.
// The pending mark goes last: a server killed before it is gone finds the
// transfer again at its start.
bool GSTS_Resetea(const char* presentacion, char direccion);
// Removes the ".rel", ".sts" and ".dsc" files that exist, in that order, and
// leaves the ".lck"; true.
bool GSTS_BorraEstado(const char* presentacion, char direccion);
// Removes the ".lck" file when it exists; true.
bool GSTS_QuitaPendiente(const char* presentacion, char direccion);
// True when the ".lck" file exists.
bool GSTS_EstaPendiente(const char* presentacion, char direccion);
// Creates (or empties) the ".lck" file; false when it cannot be created.
bool GSTS_PonPendiente(const char* presentacion, char direccion);

// Writes the ".ficheros" path into `salida` (at most size-1 characters) and
// returns its length; -1 (with an empty text when size > 0) for a refused
// identifier or a path that does not fit.
int GSTS_ListaFicheros(char direccion, const char* presentacion, char* salida, std::size_t size);

// Writes the ".ficheros" list and the day's report lines from the entries of
// a ".rel" file that were transferred (file result 0); returns how many.
int GSTS_CreaListaFicheros(char direccion, const char* ruta_rel, const char* presentacion, const char* local,
                           const char* remoto, const char* aplicacion);

// Writes "tmp/BD/<id>.req" with the one path `fichero` (prefixed by
// QVN_ROOTBD and '/' when that is set and the path is relative). False, with
// nothing written, when the path is empty or holds CR, LF or NUL, or the
// file cannot be created.
bool GSTS_CreaListaFicherosBD(const char* presentacion, const std::string& fichero);

// The reason a converter gives for its failure, in the operator's words
// (which file, where it was looked for): written by the converter as it
// ends with a failure whose cause it knows; taken by the server once the
// converter has ended (its first line read, control bytes as blanks, and
// removed), so that its log, the menus and the requester can tell it. A
// reason longer than kMaxMotivoConversor bytes is cut to it, written and
// read, ending with the mark of what was left out (TextoCortado).
// GSTS_TomaMotivo gives "" when there is none; before a converter starts
// the server takes, and so drops, any left by an earlier one. The limit holds a reason that names two long paths (a
// destination and the directory it was looked for in); every place the
// reason reaches (the requester's notices, the menus' notices, the operator
// log, the server's log line) carries at least this much.
inline constexpr std::size_t kMaxMotivoConversor = 2048;
bool GSTS_EscribeMotivo(const char* presentacion, char direccion, const std::string& motivo);
std::string GSTS_TomaMotivo(const char* presentacion, char direccion);

// The sequence number kept in ".nsec", 0 when there is none.
unsigned GSTS_RecuperaNSecuencia(char direccion, const char* presentacion);
// Stores a non-zero sequence number ("%u", no newline), replacing the file
// whole and synced to disk before it returns; 0 removes the file.
void GSTS_GuardaNSecuencia(char direccion, const char* presentacion, unsigned numero);

// The file-removal half of resetting a session of the session table: removes
// the buffer file `tampon` when it exists (a symbolic link through the
// utilities' link removal, else by unlinking; a failure is written to the
// error stream). The names are gone on return; the space of a large buffer
// (16 MB and more) is released by a thread of its own afterwards. The
// session table clears its own flags afterwards.
void PSTS_BorraTampon(const std::string& tampon);

namespace qvn::srv {

// Path of a presentation file "<datos>/tmp/<id><d><extension>", or an empty
// text when the identifier is refused or the path is too long (each refusal
// writes a log line).
std::string RutaFicheroPresentacion(const std::string& id, char direccion, const std::string& extension);

}  // namespace qvn::srv
