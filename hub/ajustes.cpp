/*
 * Lays accepted environment values over the struct's defaults; a number out of range is ignored,
 * not clamped, so QVN_HUB_TOUT=90000 (above 86400) leaves 60000 ms.
 */
#include "hub/ajustes.h"

#include <cerrno>
#include <cstdlib>

#include "common/misc/wrappers.h"

namespace {

// Positive decimal value of the variable, or 0 when absent or not one.
uint64_t Numero(const char* nombre) {
  const char* v = w_getenv(nombre, W_GETENV_NUMERO, 0);
  // strtoull would take leading blanks and a sign, turning -1 into a huge number, so the first
  // character must be a digit.
  if (v == nullptr || *v < '0' || *v > '9') return 0;
  char* fin = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(v, &fin, 10);
  if (errno != 0 || *fin != '\0') return 0;
  return n;
}

}  // namespace

AjustesHub LeeAjustesHub() {
  AjustesHub a;
  if (const char* v = w_getenv("QVN_HUB_CLIENTES", W_GETENV_TEXTO, 0); v != nullptr && *v) a.clientes = v;
  if (const char* v = w_getenv("QVN_HUB_ESCUCHA", W_GETENV_TEXTO, 0); v != nullptr && *v) a.escucha = v;
  constexpr uint64_t kMaxSegundos = 365ULL * 24 * 3600;
  if (uint64_t s = Numero("QVN_HUB_TOUT"); s > 0 && s <= 24 * 3600) a.tout_ms = static_cast<int>(s * 1000);
  if (uint64_t n = Numero("QVN_HUB_PAQUETE_MAX"); n > 0 && n <= (1ULL << 31)) a.paquete_max = n;
  if (uint64_t n = Numero("QVN_HUB_EXE_MAX"); n > 0 && n <= 0xFFFFFFFEULL) a.exe_max = n;
  // Widened before multiplying: 365 days are 31536000000 ms, too many for an int.
  if (uint64_t s = Numero("QVN_HUB_EXE_TOUT"); s > 0 && s <= kMaxSegundos) a.exe_tout_ms = static_cast<int64_t>(s) * 1000;
  return a;
}

const AjustesHub& Ajustes() {
  static const AjustesHub a = LeeAjustesHub();
  return a;
}
