/*
 * Splits paths at their last '/' to find the program's name and directory, and keeps relative
 * paths meaningful when the process moves. The working directory and the environment are shared by
 * the whole process, and CambiaADirectorioPrograma changes both: the variables first, because
 * getcwd names the starting directory only until the chdir.
 */
#include "common/misc/dir_programa.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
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
  // The installation's directories given relative to where the program was
  // started stay there after the move.
  EntornoAbsoluto(nullptr);
  if (::chdir(dir.c_str()) == 0) return true;
  if (directorio != nullptr) *directorio = dir;
  return false;
}

std::string DirectorioDelPrograma(const char* argv0) {
  char ruta[PATH_MAX];
  // readlink adds no terminator, so the string below is built from the count `n`.
  const ssize_t n = ::readlink("/proc/self/exe", ruta, sizeof ruta - 1);
  std::string programa = n > 0 ? std::string(ruta, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  const size_t barra = programa.rfind('/');
  if (barra == std::string::npos) return "";
  return barra == 0 ? "/" : programa.substr(0, barra);
}

bool EntornoAbsoluto(std::string* variable) {
  for (const char* nombre : {"QVN_HOME", "QVN_DATA", "QVN_COLAS_DIR"}) {
    const char* v = std::getenv(nombre);
    // Unset, empty and already absolute values are left alone, so a second call changes nothing.
    if (v == nullptr || *v == '\0' || *v == '/') continue;
    char actual[PATH_MAX];
    if (::getcwd(actual, sizeof actual) == nullptr) {
      if (variable != nullptr) *variable = nombre;
      return false;
    }
    // The text is joined, not normalised: in /srv the value ../datos becomes /srv/../datos.
    const std::string absoluto = std::string(actual) + "/" + v;
    ::setenv(nombre, absoluto.c_str(), 1);
  }
  return true;
}

std::string DirectorioActual() {
  char actual[PATH_MAX];
  return ::getcwd(actual, sizeof actual) != nullptr ? std::string(actual) : std::string();
}

std::string RutaAbsoluta(const std::string& dir, const std::string& ruta) {
  if (ruta.empty() || ruta[0] == '/' || dir.empty()) return ruta;
  // The root has its own case so that "/" and "a" give "/a", not "//a".
  return dir == "/" ? "/" + ruta : dir + "/" + ruta;
}
