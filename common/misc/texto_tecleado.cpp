#include "common/misc/texto_tecleado.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/misc/hex.h"
#include "common/misc/salida_local.h"
#include "platform/perfil/limites.h"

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

bool JuegoUtf8(std::string_view juego) { return juego == "UTF-8" || juego == "utf8"; }

// The code point of the well-formed UTF-8 sequence p[0..largo).
uint32_t CodigoUtf8(const unsigned char* p, int largo) {
  if (largo == 1) return p[0];
  uint32_t c = p[0] & (0x7F >> largo);
  for (int k = 1; k < largo; ++k) c = (c << 6) | (p[k] & 0x3F);
  return c;
}

// The one reading of typed bytes under `loc` (see RecorreTecleado).
void Recorre(std::string_view bytes, const LocaleEntorno& loc,
             const std::function<void(uint32_t, std::string_view)>& caracter,
             const std::function<void(unsigned char)>& byte) {
  const std::string juego = loc.Juego();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (loc.get() == static_cast<locale_t>(0) || JuegoSoloAscii(juego) || JuegoUtf8(juego)) {
    const bool utf8 = JuegoUtf8(juego) && loc.get() != static_cast<locale_t>(0);
    for (size_t i = 0; i < bytes.size();) {
      const int largo = p[i] < 0x80 ? 1 : (utf8 ? LargoUtf8(p + i, bytes.size() - i) : 0);
      if (largo <= 0) {
        byte(p[i]);
        ++i;
        continue;
      }
      caracter(CodigoUtf8(p + i, largo), bytes.substr(i, static_cast<size_t>(largo)));
      i += static_cast<size_t>(largo);
    }
    return;
  }
  const UsaLocale uso(loc.get());
  std::mbstate_t estado{};
  for (size_t i = 0; i < bytes.size();) {
    wchar_t w = 0;
    size_t n = std::mbrtowc(&w, bytes.data() + i, bytes.size() - i, &estado);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      estado = std::mbstate_t{};
      byte(p[i]);
      ++i;
      continue;
    }
    if (n == 0) n = 1;  // a NUL byte
    caracter(static_cast<uint32_t>(w), bytes.substr(i, n));
    i += n;
  }
}

// `texto` read as UTF-8 into Latin-1; false when it is not UTF-8 or holds
// a character Latin-1 cannot store.
bool DeUtf8ALatin1(std::string_view texto, std::string* latin1) {
  const auto* p = reinterpret_cast<const unsigned char*>(texto.data());
  for (size_t i = 0; i < texto.size();) {
    const int largo = LargoUtf8(p + i, texto.size() - i);
    if (largo <= 0) return false;
    const int b = Latin1DeCaracter(CodigoUtf8(p + i, largo));
    if (b < 0) return false;
    latin1->push_back(static_cast<char>(b));
    i += static_cast<size_t>(largo);
  }
  return true;
}

std::string CodigoU(uint32_t c) {
  char u[16];
  std::snprintf(u, sizeof u, "U+%04X", static_cast<unsigned>(c));
  return u;
}

}  // namespace

void RecorreTecleado(std::string_view bytes, const std::function<void(uint32_t, std::string_view)>& caracter,
                     const std::function<void(unsigned char)>& byte) {
  const LocaleEntorno loc;
  Recorre(bytes, loc, caracter, byte);
}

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
  // The first character that cannot be stored, or the first bytes the
  // locale cannot read, ends the reading.
  size_t i = 0;
  bool parado = false;
  Recorre(
      texto, loc,
      [&](uint32_t c, std::string_view bytes) {
        if (parado) return;
        const int b = Latin1DeCaracter(c);
        if (b >= 0) {
          latin1->push_back(static_cast<char>(b));
          i += bytes.size();
          return;
        }
        parado = true;
        if (EsControl(c)) {
          *motivo = MotivoControl(campo, NombreControl(static_cast<unsigned char>(c)));
        } else {
          *motivo = std::string(campo) + ": caracter '" + std::string(bytes) + "' (" + CodigoU(c) +
                    ") no admitido, solo Latin-1";
        }
      },
      [&](unsigned char) {
        if (parado) return;
        parado = true;
        *motivo = std::string(campo) + ": bytes " + HexEspaciado(texto.substr(i, 4)) +
                  " no son texto en el juego de caracteres del entorno (" + juego + ")";
      });
  if (parado) latin1->clear();
  return !parado;
}

namespace {

// What to do about a letter written in UTF-8 in a name stored in Latin-1.
std::string ConsejoUtf8(OrigenNombre origen) {
  if (origen == OrigenNombre::kFichero)
    return "guarde el fichero en Latin-1 (ISO-8859-1)";
  return "bajo C tecleelo con LC_ALL=C.UTF-8";
}

// The character rule of a stored name; `barra` also refuses '/'.
std::string MotivoLetras(std::string_view nombre, bool barra, OrigenNombre origen) {
  const auto* p = reinterpret_cast<const unsigned char*>(nombre.data());
  for (size_t i = 0; i < nombre.size();) {
    const int largo = p[i] >= 0xC2 ? LargoUtf8(p + i, nombre.size() - i) : 0;
    if (largo > 1) {
      const std::string_view bytes = nombre.substr(i, static_cast<size_t>(largo));
      const uint32_t c = CodigoUtf8(p + i, largo);
      if (EsControl(c)) return "caracter de control " + NombreControl(static_cast<unsigned char>(c)) + " no admitido";
      unsigned char control = 0;
      for (unsigned char b : bytes)
        if (control == 0 && EsControl(b)) control = b;
      if (control != 0) {
        // A letter in UTF-8 read byte by byte as Latin-1, the name's set,
        // where one of its bytes is a control character.
        const std::string letra =
            c <= 0xFF ? "'" + std::string(1, static_cast<char>(c)) + "' (" + CodigoU(c) + ")" : CodigoU(c);
        return "caracter " + letra + " escrito en UTF-8 (" + HexEspaciado(bytes) + "): " + NombreControl(control) +
               " es de control en Latin-1; " + ConsejoUtf8(origen);
      }
      i += static_cast<size_t>(largo);
      continue;
    }
    if (barra && p[i] == '/') return "caracter '/' no admitido";
    if (EsControl(p[i])) return "caracter de control " + NombreControl(p[i]) + " no admitido";
    ++i;
  }
  return "";
}

}  // namespace

std::string MotivoNombre(std::string_view nombre, OrigenNombre origen) {
  return MotivoLetras(nombre, false, origen);
}

std::string MotivoIdentificador(std::string_view id, OrigenNombre origen) {
  if (id.empty()) return "identificador vacio";
  if (const std::string m = MotivoLargo(id, kLimitePresentacion); !m.empty()) return m;
  if (id == "." || id == "..") return "'" + std::string(id) + "' no es un identificador";
  return MotivoLetras(id, true, origen);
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
  // Under "C" the bytes were taken as given: text in UTF-8 is also looked
  // up as the UTF-8 locale decodes it.
  const LocaleEntorno loc;
  if (loc.get() == static_cast<locale_t>(0) || JuegoSoloAscii(loc.Juego())) {
    std::string utf8;
    if (DeUtf8ALatin1(texto, &utf8) && utf8 != dado && busca(utf8)) {
      *hallado = utf8;
      return true;
    }
  }
  *hallado = legible ? decodificado : dado;
  return false;
}

bool BuscaCampoTecleado(std::string_view campo, const std::function<bool(const std::string&)>& busca,
                        std::string* hallado) {
  // The bytes that were typed: under UTF-8 each Latin-1 letter was typed
  // as its two bytes; under another set the field holds them as typed.
  const LocaleEntorno loc;
  std::string tecleado;
  if (loc.get() != static_cast<locale_t>(0) && JuegoUtf8(loc.Juego())) {
    for (const char ch : campo) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x80) {
        tecleado.push_back(ch);
      } else {
        tecleado.push_back(static_cast<char>(0xC0 | (b >> 6)));
        tecleado.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
    }
  } else {
    tecleado.assign(campo);
  }
  if (BuscaTecleado(tecleado, busca, hallado)) return true;
  // Last, the field as it stands: a stored name read into it (a record an
  // earlier build stored in UTF-8, being changed) holds bytes a UTF-8
  // terminal never types.
  const std::string dado(campo);
  if (dado == tecleado || !busca(dado)) return false;
  *hallado = dado;
  return true;
}

bool NombreAGuardar(std::string_view nombre, std::string_view motivo,
                    const std::function<bool(const std::string&)>& busca, std::string* guardado) {
  if (motivo.empty()) {
    guardado->assign(nombre);
    return true;
  }
  return BuscaCampoTecleado(nombre, busca, guardado);
}
