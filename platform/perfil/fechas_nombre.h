// The door rules of NOMBRE FICHERO.
//
// The date items of NOMBRE FICHERO in the profile language: on import "%D",
// "%M", "%Y" and "%y" become the day, month and year of the import. A name
// stored holding such a pair, or a blank at its start or end, would come
// back from a dump and its import as another name, so every door that
// stores NOMBRE FICHERO outside the language refuses one
// (MotivoFechasNombre), and the dump names any it finds.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The item letter of the pair that starts at s[i] ('D', 'M', 'Y', 'y'), or 0
// when the language reads the byte there as itself.
char ItemDeFecha(std::string_view s, size_t i);
// The name as the language reads it on the date `cuando`.
std::string ConFechas(std::string_view nombre, const std::tm& cuando);
// Empty when the language reads `valor` back as it is; otherwise the
// reason, naming the field: the first date pair, with how a literal one is
// listed ("[%]D", a pattern of the one character '%') and where a date in
// a name comes from ("NOMBRE FICHERO: "%D" se leeria como fecha al importar
// (envio %D/rel.v01); para listar ..."), or a blank at its start or end,
// which a field line of the language loses.
// A name whose last component is empty, "." or ".." (it ends in "/", "/."
// or "/..") names a directory, never a file to load: refused too, naming
// the field (NombreDeDirectorio).
std::string MotivoFechasNombre(std::string_view campo, std::string_view valor);
// Empty unless `valor` has a blank at its start or end, which a field line
// of the language loses: the reason then names the field. Every door that
// stores a path as typed (NOMBRE FICHERO, DESTINO RECEPCION, the user
// programs) refuses such a value rather than store another one.
std::string MotivoBlancosExtremos(std::string_view campo, std::string_view valor);
// Whether a listed name ends in "/", "/." or "/.." (or is "." or ".."): it
// names a directory. The store refuses such a name, as every door does.
bool NombreDeDirectorio(std::string_view nombre);
// The reason a door gives for such a name, naming the field; "" for any
// other name.
std::string MotivoNombreDeDirectorio(std::string_view campo, std::string_view nombre);
