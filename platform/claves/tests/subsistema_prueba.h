// A key-management subsystem record for tests (no versions yet).
#pragma once

#include <cstdio>

#include "platform/claves/claves.h"

// Fills a record from its arguments plus a fixed application name; text too long for its field is
// silently cut, and the pointers must not be null.
inline SubsistemaGC SubsistemaPrueba(char tipo, const char* local, const char* remoto, char letra,
                                     const char* label) {
  // The braces keep members not assigned below from holding indeterminate values.
  SubsistemaGC r{};
  r.tipo = tipo;
  std::snprintf(r.local, sizeof r.local, "%s", local);
  std::snprintf(r.remoto, sizeof r.remoto, "%s", remoto);
  r.letra = letra;
  std::snprintf(r.label, sizeof r.label, "%s", label);
  std::snprintf(r.aplicacion, sizeof r.aplicacion, "DIREZE");
  return r;
}
