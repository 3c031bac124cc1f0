// The one rule for text that reaches a log from outside (presentation and
// session identifiers, names and texts of requests, of the engine and of
// partners): every control byte (EsControlLog: below 32, 127, and the C1
// set 128 to 159, where 0x9B starts a terminal sequence as ESC [ does)
// becomes a blank, so that no log line carries a terminal escape, a
// carriage return or a line break of someone else's making. The Latin-1
// letters and signs (160 up) stay.
//
// Applied by every log writer that can carry such text: the operator logs
// (quirvenp.log, quirveng.log), the server's logs (log_g.txt and the
// presentation logs), the engine's report (motorp.log) and the levelled log
// of every process (alarma.h, through FormatoLog below), which keeps the
// line feeds and tabs of its formats: they lay its lines out. Where the exact bytes of a peer matter (the
// channel's call data and addresses, the hub's logins) the text goes through
// TextoSeguro (platform/utiles/cadenas.h) first, which writes each such byte
// as \xHH instead.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/misc/ascii.h"

// Whether `c` is a control byte for the logs: an ASCII one (AsciiEsControl:
// C0, below 32, and DEL, 127) or C1 (128 to 159). Every log writer, blanking
// or escaping, asks this.
constexpr bool EsControlLog(unsigned char c) { return AsciiEsControl(c) || (c >= 0x80 && c < 0xA0); }

// Blanks the control bytes of p[0..n), except those listed in `conserva`.
void BlanqueaControles(char* p, size_t n, std::string_view conserva = {});

// The text with its control bytes blanked.
std::string SinControles(std::string_view texto);
// The same for a fixed-width field: its text up to the first NUL, at most
// `max` bytes.
std::string SinControles(const char* texto, size_t max);

// Formats like vsnprintf for a levelled log line: the format's own bytes are
// kept as they are (its line feeds and tabs lay the line out), while every
// control byte that a %s or %c argument brings is blanked, line feeds and
// tabs included, save a line feed that ends the whole text (a caller that
// hands over a finished line as "%s"). Outside text in an argument can thus
// never start a line of its own. Positional arguments ("%1$s") are not
// supported; "%n" writes nothing.
std::string FormatoLog(const char* format, va_list ap);
