// Levelled log of a process ("alarma").
//
// One process-wide log stream with a level, time-stamped lines, a
// hexadecimal dump, an alarm channel that always reaches the error stream,
// and a signal hook that switches the level of a running process.
//
// Line format (LogInfo and _Alarma), byte for byte:
//   "%d/%m/%Y %H:%M:%S" local time, ".%.3u" milliseconds of the same instant,
//   " [<ambito>]" when a scope is set, one blank, then the caller's message.
// LogInfo adds no line end (callers end their formats with "\n"); _Alarma
// adds one. The message is formatted by FormatoLog (texto_log.h): every
// control byte an argument (%s, %c) brings is blanked, its line feeds and
// tabs too, save a line feed that ends the whole message; of the format's
// own bytes only its line feeds and tabs, which lay the line out, stay. So
// outside text in an argument never starts a line of its own.
//
// Levels: 1 normal operation and errors, 2 detail, 3 fine detail; a line of
// level 0 is written whenever logging is on. Level 0 of the log means off.
//
// Threads: every line (head, message, flush) is written under one lock, so
// concurrent threads get whole lines. `ambito` is per thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <csignal>

// Log descriptor: level (0 = off) and output stream. Whenever the level is
// not 0 the stream is set.
struct LogDesc {
  uint32_t level;
  FILE* fp;
};

// Scope label for the next line of this thread. A caller sets it to its
// source-module name right before one LogInfo or _Alarma; the line that is
// written prints it in brackets and clears it. A LogInfo that writes nothing
// (level too high, log off) leaves it set.
extern thread_local const char* ambito;

// Writes one line when the log is on and `level` is not above the log's
// level (unsigned comparison), then flushes.
void LogInfo(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether a LogInfo of `level` would write its line now. Like LogInfo, it
// first writes a level switch the signal handler left pending, so a caller
// that skips formatting a line it would not write loses nothing.
bool LogActivo(unsigned level);

// Writes one line and a line end to the standard error stream, whatever the
// level. With `flag` 0 and errno (as on entry) not 0, a second line
// "\terrno = %d. %s\n" follows. Flushes the error stream and returns the
// flush result. Callers pass 1 where no system error is involved and 0
// after a failed system call.
int _Alarma(int flag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Also appends every later _Alarma line, head and errno line included, to
// the existing file `path`, with "[<label>] " after the time; one write per
// line, so the other writers of that file keep their lines whole. For
// programs whose error stream nobody keeps (the converters the management
// server starts copy their alarms into its log). Null stops the copy.
void AlarmaCopia(const char* path, const char* label);

// Appends `text` as one line (its line end added) to the file AlarmaCopia
// set, with the time and "[<label>] " as the alarm copies have, in one
// write; nothing while no copy is set. For other lines such programs keep
// where their operator looks (the converters' listings).
void CopiaLinea(const char* text);

// Dump of `length` bytes under the same level rule as LogInfo: the head line
// "DUMP[<title>-<n>]:\n" with n the low 16 bits of `length` as a signed
// number; when n > 0 each byte as " %c" when it is a letter or digit of the
// C locale, else "%.2X"; a line end after the items at positions 40, 80, 120
// ... (the first line holds 41 items, then 40 each); a final line end.
void LogDump(unsigned level, const char* title, const unsigned char* data, int length);

// Opens the log. Level 0 changes nothing. Otherwise sets the level and, with
// a path, opens that file for appending as the stream (the previous stream
// is not closed; a file it creates gets MODO_FICHERO_DATOS, modos.h). When
// no stream results (no path and none before, or the open failed) the
// stream is the standard error stream. Returns the module's own descriptor.
LogDesc* ELogOpen(unsigned level, const char* path);

// Closes the stream unless it is the standard error stream; the log is off.
void ELogClose();

// Takes over another module's descriptor: {level != 0, no stream} is
// refused with 0 and nothing changes; otherwise level and stream are copied
// and the result is 1 ({0, none} turns logging off).
int ELogSet(const LogDesc* desc);

// Installs the level switch on `signal` and returns the previous handler.
// Each delivery turns level 2 into 1 ("Off"), 1 into 2 ("On") and leaves any
// other level ("Off"); the line "[LOG][SIG%d]:Traza %s\n" is logged at
// level 1 by the next log call of the process (the handler itself only
// flips the level). The handler stays installed.
typedef void (*ELogHandler)(int);
ELogHandler ELogInstallHook(int signal);

// Descriptor number of the current stream, 0 when there is none.
int ELogFileno();
