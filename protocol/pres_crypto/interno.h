// What the key contexts and the crypto variables share: log and alarm lines
// with the module's scope (PC_LOG, Alarma), and the check of names that become file paths.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"

namespace pres_crypto {

inline constexpr const char* kAmbito = "pres_crypto";

void Alarma(const char* formato, ...) __attribute__((format(printf, 1, 2)));
inline void Alarma(const char* formato, ...) {
  char texto[1024];
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  ambito = kAmbito;
  _Alarma(1, "%s", texto);
}

// Dumps at level 2 show random, enciphered or public values only.
inline void Volcado(const char* titulo, const unsigned char* datos, int ln) {
  ambito = kAmbito;
  LogDump(2, titulo, datos, ln);
}

// A key label names a key file: refused when empty, ".", ".." or holding '/'.
inline bool LabelFicheroValido(const char* label) {
  return label[0] != '\0' && std::strcmp(label, ".") != 0 && std::strcmp(label, "..") != 0 &&
         std::strchr(label, '/') == nullptr;
}

}  // namespace pres_crypto

// A log line of the module (the format is checked at the call).
#define PC_LOG(nivel, ...)                 \
  do {                                     \
    ambito = ::pres_crypto::kAmbito;       \
    LogInfo((nivel), __VA_ARGS__);         \
  } while (0)
