#include "common/misc/texto_tecleado.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/misc/hex.h"
#include "common/misc/salida_local.h"

namespace {

bool EsControl(uint32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

std::string MotivoControl(std::string_view campo, const std::string& nombre) {
  return std::string(campo) + ": caracter de control " + nombre + " no admitido";
}

// The locale of the environment, for LC_CTYPE only; the process's own
// locale is not touched.
class LocaleEntorno {
 public:
  LocaleEntorno() : loc_(newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {}
  ~LocaleEntorno() {
    if (loc_ != static_cast<locale_t>(0)) freelocale(loc_);
  }
  LocaleEntorno(const LocaleEntorno&) = delete;
  LocaleEntorno& operator=(const LocaleEntorno&) = delete;
  locale_t get() const { return loc_; }
  std::string Juego() const {
    if (loc_ == static_cast<locale_t>(0)) return "";
    const char* cs = nl_langinfo_l(CODESET, loc_);
    return cs == nullptr ? "" : cs;
  }

 private:
  locale_t loc_;
};

// Makes `loc` the calling thread's locale until the object goes.
class UsaLocale {
 public:
  explicit UsaLocale(locale_t loc) : antes_(uselocale(loc)) {}
  ~UsaLocale() { uselocale(antes_); }
  UsaLocale(const UsaLocale&) = delete;
  UsaLocale& operator=(const UsaLocale&) = delete;

 private:
  locale_t antes_;
};

}  // namespace

int Latin1DeCaracter(uint32_t c) {
  if (c > 0xFF || EsControl(c)) return -1;
  return static_cast<int>(c);
}

size_t PrimerControl(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (p[i] >= 0xC2) {
      const int largo = LargoUtf8(p + i, s.size() - i);
      if (largo > 1) {
        // The sequence's own bytes: a C1 code point (C2 80 to C2 9F) is
        // still a control character.
        if (p[i] == 0xC2 && p[i + 1] < 0xA0) return i;
        i += static_cast<size_t>(largo);
        continue;
      }
    }
    if (EsControl(p[i])) return i;
    ++i;
  }
  return std::string_view::npos;
}

std::string NombreControl(unsigned char c) {
  static const struct {
    unsigned char c;
    const char* nombre;
  } kNombres[] = {{0x00, "NUL"}, {0x07, "BEL"}, {0x08, "BS"},  {0x09, "TAB"},
                  {0x0A, "LF"},  {0x0D, "CR"},  {0x1B, "ESC"}, {0x7F, "DEL"}};
  char t[24];
  std::snprintf(t, sizeof t, "0x%02X", c);
  std::string r = t;
  for (const auto& n : kNombres)
    if (n.c == c) r += std::string(" (") + n.nombre + ")";
  return r;
}

std::string NombreControlEn(std::string_view s, size_t i) {
  if (i >= s.size()) return "";
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == 0xC2 && i + 1 < s.size()) return NombreControl(static_cast<unsigned char>(s[i + 1]));
  return NombreControl(c);
}

bool JuegoSoloAscii(std::string_view juego) { return juego.empty() || juego == "ANSI_X3.4-1968"; }

bool TextoTecleado(std::string_view texto, std::string_view campo, std::string* latin1, std::string* motivo) {
  latin1->clear();
  const LocaleEntorno loc;
  const std::string juego = loc.Juego();
  if (loc.get() == static_cast<locale_t>(0) || JuegoSoloAscii(juego)) {
    const size_t i = PrimerControl(texto);
    if (i != std::string_view::npos) {
      *motivo = MotivoControl(campo, NombreControlEn(texto, i));
      return false;
    }
    latin1->assign(texto);
    return true;
  }
  const UsaLocale uso(loc.get());
  std::mbstate_t estado{};
  for (size_t i = 0; i < texto.size();) {
    wchar_t w = 0;
    size_t n = std::mbrtowc(&w, texto.data() + i, texto.size() - i, &estado);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      *motivo = std::string(campo) + ": bytes " + HexEspaciado(texto.substr(i, 4)) +
                " no son texto en el juego de caracteres del entorno (" + juego + ")";
      return false;
    }
    if (n == 0) n = 1;  // a NUL byte
    const uint32_t c = static_cast<uint32_t>(w);
    const int b = Latin1DeCaracter(c);
    if (b < 0) {
      if (EsControl(c)) {
        *motivo = MotivoControl(campo, NombreControl(static_cast<unsigned char>(c)));
      } else {
        char u[16];
        std::snprintf(u, sizeof u, "U+%04X", static_cast<unsigned>(c));
        *motivo = std::string(campo) + ": caracter '" + std::string(texto.substr(i, n)) + "' (" + u +
                  ") no admitido, solo Latin-1";
      }
      return false;
    }
    latin1->push_back(static_cast<char>(b));
    i += n;
  }
  return true;
}

bool BuscaTecleado(std::string_view texto, const std::function<bool(const std::string&)>& busca,
                   std::string* hallado) {
  std::string decodificado, motivo;
  const bool legible = TextoTecleado(texto, "", &decodificado, &motivo);
  if (legible && busca(decodificado)) {
    *hallado = decodificado;
    return true;
  }
  const std::string dado(texto);
  if ((!legible || dado != decodificado) && busca(dado)) {
    *hallado = dado;
    return true;
  }
  *hallado = legible ? decodificado : dado;
  return false;
}
