/*
 * Serves one constant as both version text and banner prefix, so the two always agree.
 */
#include "platform/utiles/version.h"

#include <cstdio>

namespace {
constexpr const char* kVersion = "QUIRVEN 5.2.0";
}

const char* Version() { return kVersion; }

void Banner(int /*modo*/) {
  fprintf(stderr, "%s - Intercambio seguro de ficheros entre entidades\n", kVersion);
  fflush(stderr);
}
