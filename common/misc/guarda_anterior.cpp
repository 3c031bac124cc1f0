// The entry a door replaces, kept beside it under another link.
#include "common/misc/guarda_anterior.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool EnlazaAnterior(int dir, const std::string& nombre, std::string* guardada, std::string* error) {
  guardada->clear();
  for (int n = 1; n <= 999; ++n) {
    const std::string candidato = nombre + ".anterior" + (n == 1 ? "" : "." + std::to_string(n));
    // linkat tests and takes the name in one step, so two processes cannot both get the same one.
    if (::linkat(dir, nombre.c_str(), dir, candidato.c_str(), 0) == 0) {
      *guardada = candidato;
      return true;
    }
    // Only a taken name leads to the next number; another error would most likely repeat for all
    // of them.
    if (errno != EEXIST) {
      *error = candidato + ": " + std::strerror(errno);
      return false;
    }
  }
  *error = nombre + ": sin nombre libre para guardar el anterior";
  return false;
}
