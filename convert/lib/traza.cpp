// The library's lines go through the process log (LogInfo, _Alarma,
// LogDump) with the module scope set for one line.
#include "convert/lib/traza.h"

#include <cstdarg>
#include <cerrno>
#include <cstdio>

#include "common/estado/alarma.h"

namespace qvn::conv {

namespace {
constexpr size_t kMaxLinea = 4096;
}

void Traza(const char* ambito_linea, unsigned nivel, const char* formato, ...) {
  char texto[kMaxLinea];
  va_list ap;
  va_start(ap, formato);
  vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  ambito = ambito_linea;
  LogInfo(nivel, "%s", texto);
  ambito = nullptr;
}

void Alarma(const char* ambito_linea, bool con_errno, const char* formato, ...) {
  int err = errno;
  char texto[kMaxLinea];
  va_list ap;
  va_start(ap, formato);
  vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  errno = err;
  ambito = ambito_linea;
  _Alarma(con_errno ? 0 : 1, "%s", texto);
  ambito = nullptr;
}

void Volcado(unsigned nivel, const char* titulo, const unsigned char* datos, int ln) {
  LogDump(nivel, titulo, datos, ln);
}

}  // namespace qvn::conv
