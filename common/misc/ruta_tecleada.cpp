#include "common/misc/ruta_tecleada.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>

#include "common/misc/texto_tecleado.h"

namespace {

// The environment's locale for LC_CTYPE, made the calling thread's until
// the object goes; the process's own locale is not touched. `Simple()`:
// "C", "POSIX" or none, which read no byte from 0x80 up.
class EnLocale {
 public:
  EnLocale() : loc_(newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    if (loc_ == static_cast<locale_t>(0)) return;
    const char* cs = nl_langinfo_l(CODESET, loc_);
    juego_ = cs == nullptr ? "" : cs;
    antes_ = uselocale(loc_);
  }
  ~EnLocale() {
    if (loc_ == static_cast<locale_t>(0)) return;
    uselocale(antes_);
    freelocale(loc_);
  }
  EnLocale(const EnLocale&) = delete;
  EnLocale& operator=(const EnLocale&) = delete;
  bool Simple() const { return loc_ == static_cast<locale_t>(0) || juego_.empty() || juego_ == "ANSI_X3.4-1968"; }

 private:
  locale_t loc_;
  locale_t antes_ = static_cast<locale_t>(0);
  std::string juego_;
};

std::string Hex(unsigned char b) {
  char t[8];
  std::snprintf(t, sizeof t, "\\x%02X", b);
  return t;
}

}  // namespace

bool RutaTecleada(std::string_view texto, std::string_view campo, std::string* ruta, std::string* motivo) {
  // A path is bytes of the file system: the rule of stored text, under
  // every locale (a byte of a well-formed UTF-8 sequence is never a
  // control of its own).
  const size_t i = PrimerControl(texto);
  if (i != std::string_view::npos) {
    *motivo = std::string(campo) + ": caracter de control " + NombreControlEn(texto, i) + " no admitido";
    return false;
  }
  ruta->assign(texto);
  return true;
}

std::string RutaLegible(std::string_view ruta) {
  std::string r;
  RecorreTecleado(
      ruta,
      [&r](uint32_t c, std::string_view bytes) {
        // A control character is written byte by byte, and so is the
        // escape's own sign: the text "\xF3" and the byte F3 must not read
        // alike.
        if (c <= 0xFF && Latin1DeCaracter(c) < 0) {
          for (unsigned char b : bytes) r += Hex(b);
        } else if (c == '\\') {
          r += Hex('\\');
        } else {
          r.append(bytes);
        }
      },
      [&r](unsigned char b) { r += Hex(b); });
  return r;
}

bool RutaDeLatin1(std::string_view latin1, std::string_view campo, std::string* ruta, std::string* motivo) {
  const EnLocale loc;
  ruta->clear();
  if (loc.Simple()) {
    ruta->assign(latin1);
    return true;
  }
  std::mbstate_t estado{};
  for (unsigned char c : latin1) {
    char t[MB_LEN_MAX];
    const size_t n = std::wcrtomb(t, static_cast<wchar_t>(c), &estado);
    if (n == static_cast<size_t>(-1)) {
      char u[16];
      std::snprintf(u, sizeof u, "U+%04X", c);
      *motivo = std::string(campo) + ": caracter " + u + " sin codificacion en el juego de caracteres del entorno";
      return false;
    }
    ruta->append(t, n);
  }
  return true;
}

bool RutaALatin1(std::string_view ruta, std::string* latin1) {
  latin1->clear();
  {
    const EnLocale loc;
    if (loc.Simple()) {
      latin1->assign(ruta);
      return true;
    }
  }
  bool entero = true;
  RecorreTecleado(
      ruta,
      [&](uint32_t c, std::string_view) {
        const int b = Latin1DeCaracter(c);
        entero = entero && b >= 0;
        latin1->push_back(b >= 0 ? static_cast<char>(b) : '?');
      },
      [&](unsigned char) {
        entero = false;
        latin1->push_back('?');
      });
  return entero;
}

std::string MotivoDestinoConPorcentaje(std::string_view destino) {
  const size_t ini = destino.find_first_not_of(' ');
  if (ini == std::string_view::npos) return "";
  const size_t fin = destino.find_last_not_of(' ');
  std::string campo(destino.substr(ini, fin - ini + 1));
  if (campo.find('%') == std::string::npos) return "";
  // The directory written into, as the unload takes the field: the field
  // itself when it names a directory or ends in '/', else up to its last '/'.
  struct stat st {};
  std::string dir;
  if (campo.back() == '/' || (::stat(campo.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    dir = campo;
  } else {
    const size_t barra = campo.rfind('/');
    dir = barra == std::string::npos ? "" : campo.substr(0, barra + 1);
  }
  // Each component holding '%', read as written, from the top: the first
  // that exists as a directory is named.
  for (size_t desde = 0; desde < dir.size();) {
    size_t barra = dir.find('/', desde);
    if (barra == std::string::npos) barra = dir.size();
    if (dir.substr(desde, barra - desde).find('%') != std::string::npos) {
      const std::string prefijo = dir.substr(0, barra);
      if (::stat(prefijo.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return "el destino lee '%' como variable de plantilla y no admite un directorio con '%' en su nombre: " +
               RutaLegible(prefijo);
      }
    }
    desde = barra + 1;
  }
  return "";
}
