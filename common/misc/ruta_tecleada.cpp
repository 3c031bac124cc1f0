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

bool EsControl(uint32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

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

// Walks `bytes` as the current thread's locale reads them: `caracter` for
// each character it reads (its code point and its bytes), `byte` for each
// byte it cannot read.
void Recorre(std::string_view bytes, bool simple, const std::function<void(uint32_t, std::string_view)>& caracter,
             const std::function<void(unsigned char)>& byte) {
  std::mbstate_t estado{};
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (simple) {
      if (b < 0x80) {
        caracter(b, bytes.substr(i, 1));
      } else {
        byte(b);
      }
      ++i;
      continue;
    }
    wchar_t w = 0;
    size_t n = std::mbrtowc(&w, bytes.data() + i, bytes.size() - i, &estado);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      estado = std::mbstate_t{};
      byte(b);
      ++i;
      continue;
    }
    if (n == 0) n = 1;  // a NUL byte
    caracter(static_cast<uint32_t>(w), bytes.substr(i, n));
    i += n;
  }
}

std::string Hex(unsigned char b) {
  char t[8];
  std::snprintf(t, sizeof t, "\\x%02X", b);
  return t;
}

}  // namespace

bool RutaTecleada(std::string_view texto, std::string_view campo, std::string* ruta, std::string* motivo) {
  const EnLocale loc;
  int control = -1;
  Recorre(
      texto, loc.Simple(),
      [&control](uint32_t c, std::string_view) {
        if (control < 0 && EsControl(c)) control = static_cast<int>(c);
      },
      [&control](unsigned char b) {
        if (control < 0 && EsControl(b)) control = b;
      });
  if (control >= 0) {
    *motivo = std::string(campo) + ": caracter de control " + NombreControl(static_cast<unsigned char>(control)) +
              " no admitido";
    return false;
  }
  ruta->assign(texto);
  return true;
}

std::string RutaLegible(std::string_view ruta) {
  const EnLocale loc;
  std::string r;
  Recorre(
      ruta, loc.Simple(),
      [&r](uint32_t c, std::string_view bytes) {
        if (EsControl(c)) {
          for (unsigned char b : bytes) r += Hex(b);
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
  const EnLocale loc;
  latin1->clear();
  if (loc.Simple()) {
    latin1->assign(ruta);
    return true;
  }
  bool entero = true;
  Recorre(
      ruta, false,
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
