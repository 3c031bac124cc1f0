// Until the shared logging module is linked in, the library writes its own
// lines in the same form: "dd/mm/YYYY HH:MM:SS.mmm [scope] message" on the
// error stream, at the level of QVN_DBGL (1 when unset or 0).
#include "convert/lib/traza.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace qvn::conv {
namespace {

unsigned NivelActual() {
  const char* v = getenv("QVN_DBGL");
  unsigned n = v ? static_cast<unsigned>(strtoul(v, nullptr, 10)) : 0;
  return n == 0 ? 1 : n;
}

void Cabeza(const char* ambito) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  localtime_r(&tv.tv_sec, &t);
  char fecha[64];
  strftime(fecha, sizeof fecha, "%d/%m/%Y %H:%M:%S", &t);
  if (ambito)
    fprintf(stderr, "%s.%.3u [%s] ", fecha, static_cast<unsigned>(tv.tv_usec / 1000), ambito);
  else
    fprintf(stderr, "%s.%.3u ", fecha, static_cast<unsigned>(tv.tv_usec / 1000));
}

}  // namespace

void Traza(const char* ambito, unsigned nivel, const char* formato, ...) {
  if (nivel > NivelActual()) return;
  Cabeza(ambito);
  va_list ap;
  va_start(ap, formato);
  vfprintf(stderr, formato, ap);
  va_end(ap);
  fflush(stderr);
}

void Alarma(const char* ambito, bool con_errno, const char* formato, ...) {
  int err = errno;
  Cabeza(ambito);
  va_list ap;
  va_start(ap, formato);
  vfprintf(stderr, formato, ap);
  va_end(ap);
  fputc('\n', stderr);
  if (con_errno && err != 0) fprintf(stderr, "\terrno = %d. %s\n", err, strerror(err));
  fflush(stderr);
}

void Volcado(unsigned nivel, const char* titulo, const unsigned char* datos, int ln) {
  if (nivel > NivelActual()) return;
  short n = static_cast<short>(ln & 0xFFFF);
  fprintf(stderr, "DUMP[%s-%d]:\n", titulo, n);
  for (int i = 0; i < n; i++) {
    unsigned char c = datos[i];
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      fprintf(stderr, " %c", c);
    else
      fprintf(stderr, "%.2X", c);
    if (i % 40 == 0 && i > 0) fputc('\n', stderr);
  }
  fputc('\n', stderr);
  fflush(stderr);
}

}  // namespace qvn::conv
