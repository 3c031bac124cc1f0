// Paths a person types, as the installation stores them.
//
// A path names a file: it is bytes of the file system, not text. Every
// field that names a file or a directory (NOMBRE FICHERO, DESTINO
// RECEPCION, the programs, key files) keeps the bytes the operator typed: at
// a command as given, in a menu the typed characters encoded in the
// character set of the locale (LC_ALL, LC_CTYPE or LANG), so "nómina.txt"
// typed on a UTF-8 terminal names the file "n\xC3\xB3mina.txt" on disk and
// on a Latin-1 one "n\xF3mina.txt". Names and labels are text and follow
// texto_tecleado.h instead. A control character is refused in both.
#pragma once

#include <string>
#include <string_view>

// `texto`, typed for the path field `campo`, as it is stored (`*ruta`, its
// bytes unchanged). False when it holds a control character, under every
// locale by the rule of stored text (PrimerControl, texto_tecleado.h: C0,
// DEL, a C1 code point in UTF-8, a byte 0x80 to 0x9F outside a well-formed
// UTF-8 sequence; "Ó" in UTF-8, C3 93, is a letter): `*motivo` then names
// the field and the character.
bool RutaTecleada(std::string_view texto, std::string_view campo, std::string* ruta, std::string* motivo);

// A path for a person to read in a message: what the locale reads as
// printable characters (RecorreTecleado, texto_tecleado.h: under UTF-8
// well-formed sequences alone) is kept, every other byte and every '\' is
// written "\xNN", so two spellings of a name (0xF3 and C3 B3 for "ó" under
// UTF-8), and a name holding the text "\xF3" and one holding the byte F3,
// can be told apart. Under "C" every byte from 0x80 up is written so.
std::string RutaLegible(std::string_view ruta);

// The menus hold what is typed as Latin-1 characters (platform/pantalla).
// A path field's characters encoded in the locale's character set, the
// bytes a command typed on the same terminal would give (under "C" and
// "POSIX" the bytes as they are). False when a character has no encoding
// there, with the reason, naming the field, in `*motivo`.
bool RutaDeLatin1(std::string_view latin1, std::string_view campo, std::string* ruta, std::string* motivo);

// The other way: a stored path shown in a menu field, decoded by the
// locale into Latin-1 characters. A character Latin-1 lacks, a control
// character, and a byte the locale cannot read are shown as '?'; false
// then (the text shown does not give the bytes back).
bool RutaALatin1(std::string_view ruta, std::string* latin1);

// Why the destination field `destino` (DESTINO RECEPCION, blanks around it
// ignored) cannot be one: the unload reads every '%' of it as a template
// item, and the field has no escape for '%', so a directory that exists
// with '%' in its name cannot be named. Empty when the directory the
// destination writes into, read literally, has no existing directory with
// '%' in its name on its way; else the reason naming that directory (with
// RutaLegible), without the field's name, for each door to put in front.
std::string MotivoDestinoConPorcentaje(std::string_view destino);
