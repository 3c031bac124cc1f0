// Driver of the load converters cargador41 and cargador52 (module "convcmd").
//
// The management server starts "cargador" followed by the presentation's
// "VER ZOP REMOTA" with the presentation identifier as the only argument.
// A load reads the presentation profile, makes the list of application
// files (the emission-file entries, the request file "<data>/tmp/BD/<id>.req"
// for load kind 'B', or the FF server for presentations that check
// signatures), builds the CSB (LoadCSB), spreads it over the buffers
// (LoadTampon) and writes the transferred-file records "<data>/tmp/<id>E.rel"
// (appended for the accumulating kind 'A'). Its exit status is the result
// code.
#pragma once

#include <string>
#include <vector>

#include "convert/carga/csb_load.h"

struct RegistroRel;

// Runs one load of the presentation `id`; returns its result code (0 when
// the load succeeded).
int convert_presentation(const char* id, FormatoCsb formato);

// The whole program: command line, console lines, exit status.
int ProgramaCargador(int argc, char** argv, FormatoCsb formato);

// The lines of a request file taken as paths: the line end removed, blanks
// trimmed, empty lines skipped; each line is one path as it stands (no
// pattern is expanded).
std::vector<std::string> LineasPeticion(const std::string& contenido);

// True when a file name given by the FF server may be used as the last
// component of a path: not empty, not "." or "..", no '/'.
bool NombreFFValido(const char* nombre);
