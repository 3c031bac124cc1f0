// Collects the texts that the validators pass to error_cb.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/perfil/perfil.h"

namespace perfiles::prueba {

inline std::vector<std::string>& Errores() {
  static std::vector<std::string> v;
  return v;
}

inline int RecogeError(const char* formato, ...) {
  char t[2048];
  va_list ap;
  va_start(ap, formato);
  vsnprintf(t, sizeof t, formato, ap);
  va_end(ap);
  Errores().emplace_back(t);
  return 0;
}

// Installs the collector for the life of the object.
struct CapturaErrores {
  CapturaErrores() {
    Errores().clear();
    set_ferror(RecogeError);
  }
  ~CapturaErrores() { set_ferror(nullptr); }
};

}  // namespace perfiles::prueba
