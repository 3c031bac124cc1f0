#include "common/misc/dir_programa.h"

#include <unistd.h>

#include <cstring>

const char* NombrePrograma(const char* argv0) {
  if (argv0 == nullptr) return "";
  const char* barra = std::strrchr(argv0, '/');
  return barra == nullptr ? argv0 : barra + 1;
}

bool CambiaADirectorioPrograma(const char* argv0, std::string* directorio) {
  if (argv0 == nullptr) return true;
  const char* barra = std::strrchr(argv0, '/');
  if (barra == nullptr) return true;
  // "/prog" lives in the root directory.
  std::string dir(argv0, barra == argv0 ? 1 : static_cast<size_t>(barra - argv0));
  if (::chdir(dir.c_str()) == 0) return true;
  if (directorio != nullptr) *directorio = dir;
  return false;
}
