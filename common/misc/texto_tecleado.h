// Text a person types, as the installation stores it.
//
// What is stored (profiles, departments, key labels) is Latin-1, the
// installation's 8-bit set. Text typed at a door (a menu field, a text
// option or argument of a command) arrives in the character encoding of the
// program's locale (LC_ALL, LC_CTYPE or LANG) and is decoded by it: "é"
// typed on a UTF-8 terminal (C3 A9) and on a Latin-1 one (E9) are both
// stored as E9. Under "C" and "POSIX" the bytes are taken as given. A
// character Latin-1 has no byte for, a control character, or bytes the
// locale cannot read are refused with a reason naming the field and the
// character. Files a program reads (dumps, command files) are not typed
// text: they keep their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The Latin-1 byte of a character (a Unicode code point), or -1 when it is
// a control character (below 0x20, 0x7F, 0x80 to 0x9F) or beyond 0xFF.
int Latin1DeCaracter(uint32_t c);

// Position of the first byte of `s` that stored text may not hold: C0, DEL,
// and a byte 0x80 to 0x9F that is not part of a well-formed UTF-8 sequence
// (text stored in UTF-8 by an earlier build holds such bytes inside its
// letters, "Ñ" is C3 91, and is kept). npos when there is none.
size_t PrimerControl(std::string_view s);

// A control byte's name for a reason: "0x1B (ESC)", "0x85".
std::string NombreControl(unsigned char c);

// The name of the control character at `i`, a position PrimerControl gave:
// a C1 code point written in UTF-8 (C2 85) is named by the code point
// ("0x85"), not by its lead byte.
std::string NombreControlEn(std::string_view s, size_t i);

// True for the character set (nl_langinfo CODESET) of "C" and "POSIX",
// which names no character beyond ASCII: typed bytes are then taken as
// given, under the rule of what is stored (PrimerControl; a control is
// named by NombreControlEn). TextoTecleado and the menus' key reader judge
// typed text under them alike.
bool JuegoSoloAscii(std::string_view juego);

// `texto`, typed for the field `campo`, decoded by the locale's character
// encoding into Latin-1 (`*latin1`). False when a character cannot be
// stored: `*motivo` then says why, naming the field and the character
// ("NOMBRE REMOTO: caracter 'Ł' (U+0141) no admitido, solo Latin-1").
bool TextoTecleado(std::string_view texto, std::string_view campo, std::string* latin1, std::string* motivo);

// The one reading of typed bytes, which names (TextoTecleado) and paths
// (common/misc/ruta_tecleada.h) share. Walks `bytes` as the environment's
// locale (LC_ALL, LC_CTYPE or LANG) reads them: `caracter` for each
// character it reads (its code point and its bytes), `byte` for each byte
// it cannot read. A UTF-8 locale reads only well-formed UTF-8 (LargoUtf8,
// common/misc/salida_local.h: no 5- or 6-byte form, nothing past U+10FFFF,
// no surrogate); "C" and "POSIX" read ASCII alone; any other character set
// reads as the C library decodes it.
void RecorreTecleado(std::string_view bytes, const std::function<void(uint32_t, std::string_view)>& caracter,
                     const std::function<void(unsigned char)>& byte);

// Where a name came from, for the advice of a refusal: typed (a menu
// field, a command's argument) or read from a command file, whose bytes
// are kept as they are.
enum class OrigenNombre { kTecleado, kFichero };

// Why `nombre` cannot be a stored name (a session, a presentation); empty
// when it can. The character rule every door that stores one applies: no
// control byte (C0, DEL, 0x80 to 0x9F: Latin-1 reads each as a control,
// the logs blank it, the server refuses it). A letter written in UTF-8
// where the bytes are taken as given (typed under "C", or in a command
// file) holds such a byte, "Ó" is C3 93: the reason then names the letter
// and says, for `origen`, how to give it.
std::string MotivoNombre(std::string_view nombre, OrigenNombre origen = OrigenNombre::kTecleado);

// Why `id` cannot be a presentation identifier; empty when it can. The one
// check of the doors that store one and of the server that serves it: not
// blank, at most kLimitePresentacion bytes (platform/perfil/limites.h),
// not "." or "..", no '/', and the character rule of MotivoNombre.
std::string MotivoIdentificador(std::string_view id, OrigenNombre origen = OrigenNombre::kTecleado);

// A name typed to look something up (a presentation, a session, a user, a
// key label, a log filter). Asks `busca` for the name as TextoTecleado
// decodes it (as the doors that store names store it) and, when that finds
// nothing or the text cannot be decoded, for the bytes as given (a record
// an earlier build stored in UTF-8, or one stored under "C"); under "C" and
// "POSIX", last, for the text read as UTF-8 into Latin-1 (a name stored
// under a UTF-8 locale, typed by a script that runs under "C"). True when one
// was found: `*hallado` is then the name `busca` found. When neither was,
// `*hallado` is the decoded name (the bytes as given when they cannot be
// decoded), for a door that goes on with it; the reason then names the
// text as typed.
bool BuscaTecleado(std::string_view texto, const std::function<bool(const std::string&)>& busca,
                   std::string* hallado);

// As BuscaTecleado, for a name typed in a menu field, which the menus' key
// reader has already decoded into Latin-1 (under "C" it holds the bytes as
// given): the name is looked up as BuscaTecleado looks up the bytes that
// were typed, so a menu and a command find the same stored name; last, as
// the field holds it (a stored name read into it).
bool BuscaCampoTecleado(std::string_view campo, const std::function<bool(const std::string&)>& busca,
                        std::string* hallado);

// The one rule of every door that stores a name (a session, a presentation,
// a department's user): `nombre`, as the door holds it (typed text decoded,
// a menu field, a line of a command file), is stored as it is when the
// character rule takes it (`motivo`, its MotivoNombre or
// MotivoIdentificador, is empty). A name the rule refuses is taken as the
// stored name it spells, looked up as a menu field is (BuscaCampoTecleado),
// so the door finds that record and never
// stores one beside it: under "C" "Ó" typed in UTF-8 (C3 93) finds the name
// stored with its Latin-1 byte (D3). True and `*guardado` the name `busca`
// found, or `nombre` itself when the rule takes it; false when the rule
// refuses it and nothing is stored under it: the door then refuses it with
// `motivo`.
bool NombreAGuardar(std::string_view nombre, std::string_view motivo,
                    const std::function<bool(const std::string&)>& busca, std::string* guardado);
