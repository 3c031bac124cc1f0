// Terminal output in the locale's encoding.
//
// The system's own texts (messages, usage and help texts, message tables)
// and what it stores (profiles, logs, key files) are Latin-1. Stored formats
// keep it; what a program writes for a person on a terminal follows the
// character encoding of the locale it runs in (LC_ALL, LC_CTYPE or LANG):
// with UTF-8 each Latin-1 byte is written as its UTF-8 form, so
// "confirmaci\xF3n" reads "confirmación" on a UTF-8 terminal. Bytes that
// already form UTF-8 (a path or a name typed on such a terminal and echoed)
// pass unchanged. In any other locale nothing is converted.
//
// Only a terminal is converted (but see MensajesEnLocale). Standard output
// or error sent to a file or a pipe (data, a dump, a translation, a log
// kept under log/) carries the program's bytes exactly, the same under
// every locale. Beside the reading
// of typed text (texto_tecleado.h), nothing else of the program follows the
// locale: it keeps the "C" ctype, on a terminal or off it, so a command
// stores the same bytes from a terminal as from a script.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence that starts at p[0], with `n`
// bytes available: 1 for ASCII, 2 to 4 for a whole sequence; 0 when the
// bytes there cannot be UTF-8; -1 when they begin one cut short by the end.
int LargoUtf8(const unsigned char* p, size_t n);

// True when the character encoding of the environment's locale (LC_ALL,
// LC_CTYPE or LANG) is UTF-8. Reads it through a locale object of its own
// and leaves the process's locale as it is ("C" unless the program set
// another): what a program checks and stores never follows the locale
// (common/misc/ascii.h).
bool LocaleEsUtf8();

// `texto` with every byte that is not part of a valid UTF-8 sequence taken
// as Latin-1 and written as UTF-8. `pendiente`, when given, receives the
// bytes at the end of `texto` that begin a UTF-8 sequence cut short (they
// are left out of the result, to be put in front of the next piece); when
// null they are taken as Latin-1.
std::string Latin1AUtf8(std::string_view texto, std::string* pendiente = nullptr);

// For a program whose standard error, and standard output unless
// `con_salida` is false (a program whose output is a dump even on a
// terminal), carry text for people: when LocaleEsUtf8(), replaces `stderr`
// if descriptor 2 is a terminal, and `stdout` if descriptor 1 is one, with
// streams that convert as Latin1AUtf8 and write to the same descriptor (the
// output line by line, the error unbuffered). Each is decided on its own: a
// stream whose descriptor is a file or a pipe is left as it is, its bytes
// unconverted under every locale. Call first in main, before any output.
// Writes straight to descriptors 1 and 2 are not converted. Once only;
// later calls do nothing.
void SalidaEnLocale(bool con_salida = true);

// For a program whose two streams carry only messages for people, never
// data (zopcmd: the request, its states and reason, its result): as
// SalidaEnLocale, but each stream is converted under a UTF-8 locale on a
// file or a pipe too, so a name stored in Latin-1 reads the same in a
// script's log as on its terminal. Once only, as SalidaEnLocale.
void MensajesEnLocale();
