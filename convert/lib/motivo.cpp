#include "convert/lib/motivo.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qvn::conv {

namespace {
std::mutex g_mutex;
std::string g_motivo;
bool g_cerrado = false;
}  // namespace

void MotivoFallo(const char* formato, ...) {
  char texto[1024];
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_motivo.empty() && !g_cerrado) g_motivo = texto;
}

void MotivoCerrar() {
  std::lock_guard<std::mutex> l(g_mutex);
  g_cerrado = true;
}

std::string MotivoDelFallo() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_motivo;
}

}  // namespace qvn::conv
