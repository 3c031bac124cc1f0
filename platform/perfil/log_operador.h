// Operator logs: "quirvenp.log" (protocol edition, written by the engine) and
// "quirveng.log" (management edition, written by the server) under <home>/log, where home is $QVN_HOME (".." when
// unset).
//
// Each file is a ring of fixed-size entries (GetLogEntrySize bytes); `logdim`
// creates it with N blank entries (all blanks, a line feed as the last byte).
// A writer locks the file, finds the entry with the highest sequence number,
// and overwrites the slot after it with one pwrite; a file that does not exist
// is first created with kEntradasLogDefecto blank entries (mode 0640 whatever the umask).
//
// Entry layout (EntradaLog), printable text so the file can be read as is:
//   "DD/MM/YYYY HH:MM:SS <name, 26> <dir> <num, 3> <message, 80> <seq, 12>  ...\n"
// A message longer than 80 characters is kept whole: its first 80 go in the
// entry, the rest, 80 at a time, in continuation entries written with it
// under the same lock, in the slots and sequence numbers that follow. A
// continuation entry repeats the date, time, name, direction and number and
// carries kMarcaContinuacion at byte 146 (a blank in every other entry, and
// in files written before continuations existed), so a reader that does not
// know the mark still shows each piece as an entry of its own.
// LeerLogBuffer renders each matching entry as a 78-byte line (no NUL, no
// line feed): date DD/MM/YYYY at 0, time HH:MM:SS at 11, the name padded to
// 26 at 20, a blank, then the direction letter, a blank and the message text,
// cut to fit.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

inline constexpr int kEntradasLogDefecto = 200;
inline constexpr int kLineaLog = 78;           // bytes of one rendered line
inline constexpr int kMensajeLog = 81;         // room for a formatted message, NUL included
inline constexpr char kEdicionLogProtocolo = 'P';
inline constexpr char kEdicionLogGestion = 'G';
inline constexpr const char* kFicheroLogProtocolo = "quirvenp.log";
inline constexpr const char* kFicheroLogGestion = "quirveng.log";

// One stored entry (160 bytes of text).
struct EntradaLog {
  char fecha[10];        // 0    DD/MM/YYYY
  char sep10;            // 10
  char hora[8];          // 11   HH:MM:SS
  char sep19;            // 19
  char nombre[26];       // 20   session or presentation, blank padded
  char sep46;            // 46
  char sentido;          // 47   'E', 'R' or blank
  char sep48;            // 48
  char numero[3];        // 49   message number, "%03u"
  char sep52;            // 52
  char mensaje[80];      // 53   formatted message, blank padded
  char sep133;           // 133
  char secuencia[12];    // 134  write sequence, "%012lu"; blank in a blank entry
  char continua;         // 146  kMarcaContinuacion: the message of the entry before goes on here
  char relleno[12];      // 147  blanks
  char fin;              // 159  '\n'
};
static_assert(sizeof(EntradaLog) == 160);
static_assert(offsetof(EntradaLog, nombre) == 20);
static_assert(offsetof(EntradaLog, mensaje) == 53);
static_assert(offsetof(EntradaLog, secuencia) == 134);
static_assert(offsetof(EntradaLog, continua) == 146);

inline constexpr char kMarcaContinuacion = '+';
// Most characters of a message kept in the log, a converter's longest
// reason with the message's own text (the pieces of one message never take
// more than the ring's entries either); a longer message is cut to it and
// ends with the mark of what was left out (common/misc/texto_cortado.h).
inline constexpr int kMaxMensajeLog = 2160;
// Fewest entries of a ring: those of one message of kMaxMensajeLog
// characters, which is then kept whole. logdim lays out no smaller ring.
inline constexpr int kMinEntradasLog =
    static_cast<int>((kMaxMensajeLog + sizeof(EntradaLog::mensaje) - 1) / sizeof(EntradaLog::mensaje));

// Log filter handed to LeerLogBuffer (132 bytes; the first bytes of the
// menus' option record). Unused bytes are zero.
struct FiltroLog {
  char reserva0[2];      // 0
  char nombre[27];       // 2    name; 26 '0' (or empty/blank) = any
  char reserva29[44];    // 29
  char fecha[9];         // 73   DDMMYYYY: entries from this day on; "11111111"/empty = any
  char hora[7];          // 82   HHMMSS: with the date, entries from this moment on
  char edicion;          // 89   'P' protocol log, 'G' management log
  char reserva90[39];    // 90
  char sentido;          // 129  'E' or 'R' keeps only that direction; other = any
  char reserva130;       // 130
  char reserva131;       // 131  zero
};
static_assert(sizeof(FiltroLog) == 132);
static_assert(offsetof(FiltroLog, nombre) == 2);
static_assert(offsetof(FiltroLog, fecha) == 73);
static_assert(offsetof(FiltroLog, hora) == 82);
static_assert(offsetof(FiltroLog, edicion) == 89);
static_assert(offsetof(FiltroLog, sentido) == 129);

// Chooses the log that WriteLogEntry writes in this process: 'P' or 'G'
// (the default is 'G', the management server's log). Checks that the file
// can be opened (creating it when missing). 0 or -1.
int OpenLog(char edicion);

// Forgets the choice made by OpenLog (back to 'G'). Always 0.
int CloseLog();

// Formats message `numero` of the catalogue with `texto` into `salida`
// (at most `tam` bytes, NUL included; at most kMensajeLog is meaningful).
// With `con_numero` non-zero the text starts with the number as "%03u ".
// A catalogue text with "%s" takes `texto` there; otherwise a non-empty
// `texto` follows the catalogue text after a blank. Unknown numbers give
// "Mensaje %u". Returns the length written, -1 for a null or empty buffer.
int FormatLogMsg(int con_numero, char* salida, int tam, unsigned short numero, const char* texto);

// Writes one entry into the log chosen by OpenLog: the local date and time,
// `nombre` (blanks trimmed, cut to 26), the direction letter (0 = blank), the
// number and the formatted message (without number), whole (continuation
// entries past 80 characters). Control characters in the name or text are
// stored as blanks. 0 or -1 (file not usable).
int WriteLogEntry(const char* nombre, char sentido, unsigned short numero, const char* texto);

// The writer behind WriteLogEntry, for a log named by its path (the protocol
// engine writes "<home>/log/quirvenp.log" this way): one entry stamped with
// `momento` (local time), `mensaje` stored as it is (control characters as
// blanks, trailing blanks dropped; past 80 characters in continuation
// entries, at most kMaxMensajeLog in all and never more entries than the
// ring holds, a longer one cut with its mark), the number as "%03u" of
// numero % 1000. 0 or -1.
int EscribirEntradaLog(const std::string& ruta, time_t momento, const char* nombre, char sentido,
                       unsigned short numero, const char* mensaje);

// Reads the entries of the log named by filtro->edicion that match the
// filter, oldest first, and returns them as one malloc'd array of count x 78
// bytes in *lineas (the caller frees it with free()): one line per message,
// its continuation entries left out (a 78-column line holds only its start).
// Returns the count; 0 with *lineas null when none match; -1 when the log
// cannot be opened.
int LeerLogBuffer(const FiltroLog* filtro, char** lineas);

// The same entries whole, for a reader not bound to 78 columns (logview):
// each line as LeerLogBuffer lays it out (date, time, name, direction) with
// the whole message after it, its continuation entries joined, trailing
// blanks dropped. A continuation whose first entry the ring has overwritten
// is a line of its own. Returns the count (0 when none match); -1 when the
// log cannot be opened.
int LeerLogCompleto(const FiltroLog* filtro, std::vector<std::string>* lineas);

// Bytes of one stored entry (sizeof(EntradaLog)).
int GetLogEntrySize();

// Writes one blank entry (GetLogEntrySize bytes: blanks, a line feed last).
void EntradaLogEnBlanco(char* entrada);

// Takes the writers' exclusive lock on an open log file (waits for it); it
// is released when the descriptor is closed. 0, or -1 on failure.
int BloqueaLogOperador(int fd);
