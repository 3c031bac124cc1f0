// One spelling per file for the paths a presentation lists (NOMBRE
// FICHERO, a pattern of the load).
//
// Every door stores an entry's name in this form, and the store compares
// entries in it, so that "/d/datos/t.txt", "/d/datos//t.txt" and
// "/d/datos/sub/../t.txt" are one entry. The form names the same file as
// the spelling it comes from:
// - repeated '/' are made one and "." components are dropped;
// - a ".." is resolved as the system resolves it: through the directory as
//   it stands. After a real directory the two cancel out; after a link to
//   a directory the link is followed (the directory the link names,
//   written whole, takes the place of what came before); where that
//   directory does not exist, the prefix holds a pattern character, the
//   path is relative, or a link on the way is one the load would not
//   follow (another account's, or one another account could replace:
//   common/misc/lugar.h), the ".." is kept as typed;
// - a trailing '/' (or a last "." or "..") stays as one '/': it asks for a
//   directory.
// Nothing else is touched: pattern characters and '%' stay as they are,
// and what the resolution writes is escaped as a pattern (backslash before
// '*', '?', '[' and '\') so that it names itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `ruta` in its normal form. `limite` bounds the result: where resolving a
// ".." through a link would make it longer, every ".." is kept as typed
// (the form still names the same file).
std::string RutaNormal(std::string_view ruta, size_t limite = static_cast<size_t>(-1));

// The form two listed names are compared in (a door's one-entry rule): an
// absolute name's RutaNormal; a relative name, which the load looks for
// from the server's directory (unknown to the door), with each ".." also
// taking away the component before it, as it does there after a real
// directory, so that "datos/sub/../t.txt" and "datos/t.txt" compare equal.
// Only compared, never stored: a relative name is stored as RutaNormal
// gives it.
std::string RutaComparada(std::string_view ruta, size_t limite = static_cast<size_t>(-1));
