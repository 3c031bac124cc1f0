#include "common/misc/salida_local.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "common/misc/es_fd.h"

int LargoUtf8(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int largo;
  unsigned char min2 = 0x80, max2 = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    largo = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    largo = 3;
    if (c == 0xE0) min2 = 0xA0;  // no overlong form
    if (c == 0xED) max2 = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    largo = 4;
    if (c == 0xF0) min2 = 0x90;
    if (c == 0xF4) max2 = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (int i = 1; i < largo; ++i) {
    if (static_cast<size_t>(i) >= n) return -1;
    const unsigned char b = p[i];
    if (i == 1 ? (b < min2 || b > max2) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return largo;
}

namespace {

void AnadeLatin1(unsigned char c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One converted standard stream: its descriptor and the start of a UTF-8
// sequence that the last piece cut. A buffered stream hands over pieces
// cut wherever its buffer filled, so such a start waits for the next piece;
// an unbuffered one hands over each call whole, and nothing waits.
struct Destino {
  int fd;
  bool retiene;
  std::string pendiente;
};

Destino g_salida{1, true, {}};
Destino g_error{2, false, {}};
bool g_hecho = false;

ssize_t Escribe(void* cookie, const char* buf, size_t n) {
  Destino* d = static_cast<Destino*>(cookie);
  std::string pieza = std::move(d->pendiente);
  d->pendiente.clear();
  pieza.append(buf, n);
  const std::string out = Latin1AUtf8(pieza, d->retiene ? &d->pendiente : nullptr);
  if (FdEscribirTodo(d->fd, out.data(), out.size()) != 0) return -1;
  return static_cast<ssize_t>(n);
}

// What is left when the program ends: a cut sequence never completed is
// Latin-1.
void VaciaPendiente(Destino* d) {
  if (d->pendiente.empty()) return;
  const std::string out = Latin1AUtf8(d->pendiente);
  d->pendiente.clear();
  FdEscribirTodo(d->fd, out.data(), out.size());
}

void AlSalir() {
  std::fflush(stdout);
  std::fflush(stderr);
  VaciaPendiente(&g_salida);
  VaciaPendiente(&g_error);
}

FILE* Convertido(Destino* d, int modo) {
  cookie_io_functions_t f{};
  f.write = Escribe;
  FILE* s = fopencookie(d, "w", f);
  if (s != nullptr) std::setvbuf(s, nullptr, modo, modo == _IONBF ? 0 : BUFSIZ);
  return s;
}

}  // namespace

bool LocaleEsUtf8() {
  // A locale object of its own: the process's LC_CTYPE stays "C", so that
  // what the program classifies, upper-cases and stores does not depend on
  // the locale nor on whether a terminal is attached.
  const locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  const char* cs = nl_langinfo_l(CODESET, loc);
  const bool utf8 = cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
  freelocale(loc);
  return utf8;
}

std::string Latin1AUtf8(std::string_view texto, std::string* pendiente) {
  std::string out;
  out.reserve(texto.size() + texto.size() / 8);
  const auto* p = reinterpret_cast<const unsigned char*>(texto.data());
  const size_t n = texto.size();
  for (size_t i = 0; i < n;) {
    const int largo = LargoUtf8(p + i, n - i);
    if (largo > 0) {
      out.append(texto.substr(i, static_cast<size_t>(largo)));
      i += static_cast<size_t>(largo);
    } else if (largo < 0 && pendiente != nullptr) {
      pendiente->assign(texto.substr(i));
      break;
    } else {
      AnadeLatin1(p[i], &out);
      ++i;
    }
  }
  return out;
}

namespace {

// Converts standard output and error, each when its flag says so.
void Convierte(bool con_salida, bool con_error) {
  if (g_hecho) return;
  g_hecho = true;
  if (!con_salida && !con_error) return;
  if (!LocaleEsUtf8()) return;
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* salida = con_salida ? Convertido(&g_salida, _IOLBF) : nullptr;
  FILE* error = con_error ? Convertido(&g_error, _IONBF) : nullptr;
  if ((con_salida && salida == nullptr) || (con_error && error == nullptr)) {
    if (salida != nullptr) std::fclose(salida);
    if (error != nullptr) std::fclose(error);
    return;
  }
  if (salida != nullptr) stdout = salida;
  if (error != nullptr) stderr = error;
  std::atexit(AlSalir);
}

}  // namespace

void SalidaEnLocale(bool con_salida) {
  // Only a terminal is read by a person: a file or a pipe gets the bytes
  // as the program wrote them, whatever the locale.
  Convierte(con_salida && ::isatty(1) != 0, ::isatty(2) != 0);
}

void MensajesEnLocale() { Convierte(true, true); }
