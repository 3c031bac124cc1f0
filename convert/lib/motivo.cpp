#include "convert/lib/motivo.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qvn::conv {

namespace {
std::mutex g_mutex;
std::string g_motivo;
}  // namespace

void MotivoFallo(const char* formato, ...) {
  char texto[1024];
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_motivo.empty()) g_motivo = texto;
}

std::string MotivoDelFallo() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_motivo;
}

}  // namespace qvn::conv
