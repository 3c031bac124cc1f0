// A file the installation replaces is kept: before a door writes over an
// entry (a key file, the DES key store), the entry is linked under the
// first free name "<nombre>.anterior", "<nombre>.anterior.2", ... beside
// it, and the door names it.
#pragma once

#include <string>

// Links the entry `nombre` of the directory open as `dir` under the first
// free "<nombre>.anterior[.N]" (N up to 999). A link is never made over an
// existing name, so an earlier kept entry stays, and no link is followed
// (a link under `nombre` is kept as a link). True with the name in
// *guardada; false with the reason in *error.
bool EnlazaAnterior(int dir, const std::string& nombre, std::string* guardada, std::string* error);
