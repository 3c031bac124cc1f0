// Destination file names of received files ("DESTINO RECEPCION" templates).
//
// The destination field is a directory, or a file path that may hold
// variable items and may ask for appending ('+' in front of the last path
// component; '-' is removed and means create). Items: "%" followed by
// optional decimal width digits and a letter, expanded with the local time:
//   D day, M month, h hour, m minute, s second (default width 2, zero-padded)
//   Y year (default width 4; width 1..3 keeps the last digits)
//   c counter, zero-padded to the width or plain; grows by 1 per expansion
//   i value of QVN_SRV_NAME (at most 64 characters), cut to the width
//   o the source file name, cut to the width
// Any other letter, or a '%' at the end, makes the template invalid.
//
// The template is parsed once per unload (the first Tmp_DoName) and kept
// process-wide until Tmp_Reset.
//
// Received source names are checked before they are used: an empty name,
// ".", "..", or a name holding '/' or a control character is refused
// (Tmp_DoName returns null; the unload ends with 65).
#pragma once

#include <cstddef>
#include <string>

constexpr int TMP_MAX_NOMBRE = 255;
// Name attribute.
constexpr int TMP_CREAR = 0;       // create the file (replacing it)
constexpr int TMP_ANADIR = 1;      // append to it
constexpr int TMP_DIRECTORIO = 2;  // directory form: directory, '/', source name

// Expands the destination field for one source name into nombre (at most
// 255 characters, cut beyond) and *atributo. Returns nombre, or null when
// the field cannot be examined, the template is invalid, or the source
// name is refused.
char* Tmp_DoName(const char* destino, const char* origen, char nombre[TMP_MAX_NOMBRE + 1],
                 int* atributo);

// Parses a template text. False for an empty text, an invalid item (the
// template is discarded) or when a template is already parsed.
bool Tmp_Initialize(const char* plantilla);

// Forgets the parsed template; the next Tmp_DoName parses again and the
// counter restarts at 0.
void Tmp_Reset();

// True when a received source name may be used (see above).
bool Tmp_NombreOrigenValido(const char* origen);

// The temporary file an unload writes a file into before it gives it its
// final name: "<directorio>/.qvn<pid>_<n>.tmp", beside the final name.
std::string Tmp_NombreTemporal(const std::string& directorio, long pid, unsigned n);

// Whether `ruta`, a path an unload journal names, is one an unload to the
// destination field `destino` (DESTINO RECEPCION, blanks around it trimmed
// here as the unload trims them) writes: `tipo` 'A' a file it appends to
// (the destination asks for appending), 'R' a file it creates (it does not)
// and 'T' a temporary file beside them. The name must be one the template
// gives (a temporary name for 'T'); the directory, resolved as the file
// system resolves it ("..", symbolic links), must be the destination's,
// resolved alike: below a variable item of the template's directory part,
// its components are taken as written, with no link nor "." or "..". False
// with the reason in *motivo (Spanish, for the operator's logs) otherwise.
//
// *fijo (when given; also set for a path refused only by where it leads) is
// the length of the part of `ruta` that is
// the destination's fixed directory (its constant text up to the '/' before
// the first item of its directory part; the whole directory when it has
// none): the unload and its journal open what lies below it without
// following links (AbrirLugar, common/misc/lugar.h).
bool Tmp_RutaDeDestino(const std::string& destino, char tipo, const std::string& ruta, std::string* motivo,
                       size_t* fijo = nullptr);
