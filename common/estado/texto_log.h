// The one rule for text that reaches a log from outside (presentation and
// session identifiers, names and texts of requests, of the engine and of
// partners): every control byte (below 32, and 127) becomes a blank, so that
// no log line carries a terminal escape, a carriage return or a line break
// of someone else's making. Bytes from 128 up (ISO-8859-1 texts) stay.
//
// Applied by every log writer that can carry such text: the operator logs
// (quirvenp.log, quirveng.log), the server's logs (log_g.txt and the
// presentation logs), the engine's report (motorp.log) and the levelled log
// of every process (alarma.h), which keeps line feeds and tabs: its formats
// lay their lines out with them. Where the exact bytes of a peer matter (the
// channel's call data and addresses, the hub's logins) the text goes through
// TextoSeguro (platform/utiles/cadenas.h) first, which writes each such byte
// as \xHH instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Blanks the control bytes of p[0..n), except those listed in `conserva`.
void BlanqueaControles(char* p, size_t n, std::string_view conserva = {});

// The text with its control bytes blanked.
std::string SinControles(std::string_view texto);
// The same for a fixed-width field: its text up to the first NUL, at most
// `max` bytes.
std::string SinControles(const char* texto, size_t max);
