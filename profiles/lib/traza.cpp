// Debug trace driven by QVN_DEBUG.
#include "profiles/lib/traza.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/misc/ascii.h"
#include "common/misc/modos.h"

namespace {

// Held from the null test to the last write, so DebugClose cannot close the stream while another
// thread is still writing to it.
std::mutex g_mutex;
FILE* g_traza = nullptr;

}  // namespace

void DebugOpen() {
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_traza != nullptr) return;
  const char* ruta = getenv("QVN_DEBUG");
  // strnlen stops one past the limit: a path of 1024 characters passes, 1025 or more is refused
  // without scanning the rest.
  if (ruta == nullptr || *ruta == '\0' || strnlen(ruta, 1025) > 1024) return;
  // A file of the installation whatever the umask (modos.h): it shows profiles.
  const int fd = AbrirFicheroDatos(ruta, O_WRONLY | O_CREAT | O_TRUNC);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  // When fdopen fails the descriptor still belongs to this function and must be closed here; on
  // success the stream owns it and fclose in DebugClose releases it.
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    return;
  }
  setvbuf(f, nullptr, _IONBF, 0);
  g_traza = f;
}

void DebugPrintf(const char* formato, ...) {
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_traza == nullptr) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  localtime_r(&tv.tv_sec, &t);
  char fecha[64];
  strftime(fecha, sizeof fecha, "%d/%m/%Y %H:%M:%S", &t);
  // Integer division drops the microseconds and the precision pads to three digits: 7999 gives
  // ".007".
  fprintf(g_traza, "%s.%.3u PId (%d) ", fecha, static_cast<unsigned>(tv.tv_usec / 1000), static_cast<int>(getpid()));
  va_list ap;
  va_start(ap, formato);
  vfprintf(g_traza, formato, ap);
  va_end(ap);
  fflush(g_traza);
}

void DebugPrintfRaw(const char* formato, ...) {
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_traza == nullptr) return;
  va_list ap;
  va_start(ap, formato);
  vfprintf(g_traza, formato, ap);
  va_end(ap);
  fflush(g_traza);
}

void DebugDump(const void* datos, size_t longitud) {
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_traza == nullptr) return;
  const unsigned char* p = static_cast<const unsigned char*>(datos);
  // Null data counts as zero bytes, so only the indent and the line end are written.
  const size_t n = datos == nullptr ? 0 : (longitud < 512 ? longitud : 512);
  fputs("    ", g_traza);
  for (size_t i = 0; i < n; ++i) {
    if (AsciiEsAlfanumerico(p[i]))
      fprintf(g_traza, " %c", p[i]);
    else
      fprintf(g_traza, "%2.2X", p[i]);
    // A new row starts only if bytes remain: 40 bytes give rows of 32 and 8, while exactly 32 give
    // one row and no empty second one.
    if ((i + 1) % 32 == 0 && i + 1 < n)
      fputs("\n    ", g_traza);
    else if ((i + 1) % 8 == 0 && (i + 1) % 32 != 0)
      fputs("    ", g_traza);
  }
  fputc('\n', g_traza);
  fflush(g_traza);
}

void DebugClose() {
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_traza == nullptr) return;
  fclose(g_traza);
  g_traza = nullptr;
}
