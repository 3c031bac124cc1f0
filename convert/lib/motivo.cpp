/*
 * Holds one failure text for the whole process, with a flag that stops further ones, both behind
 * one mutex. The text is formatted before the lock is taken; readers get a copy.
 */
#include "convert/lib/motivo.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace qvn::conv {

namespace {
std::mutex g_mutex;
std::string g_motivo;
bool g_cerrado = false;
}  // namespace

void MotivoFallo(const char* formato, ...) {
  // Formatted whole: the server keeps the first kMaxMotivoConversor
  // characters of it (server/lib/gsts.h).
  va_list ap;
  va_start(ap, formato);
  va_list copia;
  // The measuring pass uses up its argument list, so the second pass needs a list of its own.
  va_copy(copia, ap);
  const int n = std::vsnprintf(nullptr, 0, formato, copia);
  va_end(copia);
  std::string texto(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(texto.data(), texto.size() + 1, formato, ap);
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
