// The log rule for outside text.
#include "common/estado/texto_log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/misc/ascii.h"

// Replaces byte for byte, so the length and the position of the other bytes do not change. Bytes
// listed in `conserva` survive: with "\n", the text "a\n\x1b" becomes "a\n ".
void BlanqueaControles(char* p, size_t n, std::string_view conserva) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (EsControlLog(c) && conserva.find(static_cast<char>(c)) == std::string_view::npos) p[i] = ' ';
  }
}

std::string SinControles(std::string_view texto) {
  std::string r(texto);
  BlanqueaControles(r.data(), r.size());
  return r;
}

// Looks at no more than `max` bytes, so a fixed-width field without a terminator can be passed;
// null gives an empty text.
std::string SinControles(const char* texto, size_t max) {
  return texto == nullptr ? std::string() : SinControles(std::string_view(texto, strnlen(texto, max)));
}

namespace {

// One conversion of the format (`trozo`, from its '%' to its letter)
// formatted with its value, after the '*' width and precision it takes.
template <class T>
std::string Uno(const std::string& trozo, const int* ancho, const int* precision, T v) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // Passes the '*' values ahead of the value, width first, as printf expects them. The type of `v`
  // must match the letter and length modifier in `trozo`, since the compiler's format check is off
  // here.
  auto con = [&](char* buf, size_t n) {
    if (ancho != nullptr && precision != nullptr) return std::snprintf(buf, n, trozo.c_str(), *ancho, *precision, v);
    if (ancho != nullptr) return std::snprintf(buf, n, trozo.c_str(), *ancho, v);
    if (precision != nullptr) return std::snprintf(buf, n, trozo.c_str(), *precision, v);
    return std::snprintf(buf, n, trozo.c_str(), v);
  };
#pragma GCC diagnostic pop
  // Most conversions fit a small buffer: one call; a longer one, two.
  char corto[128];
  // snprintf returns the length the full text needs, even when it was cut. So 127 characters fit
  // here with their terminator, while the 300 of "%300d" take the second call with a buffer of
  // 301.
  const int n = con(corto, sizeof corto);
  if (n <= 0) return std::string();
  // Built from the length and not as a C string, so a zero byte printed by "%c" is kept for the
  // blanking step.
  if (static_cast<size_t>(n) < sizeof corto) return std::string(corto, static_cast<size_t>(n));
  std::string r(static_cast<size_t>(n) + 1, '\0');
  con(r.data(), r.size());
  r.resize(static_cast<size_t>(n));
  return r;
}

enum class Largo { kNinguno, kHH, kH, kL, kLL, kJ, kZ, kT, kLD };

}  // namespace

// Formats one conversion at a time instead of handing the whole format to vsnprintf, because only
// then can bytes brought by an argument be told from those of the format. Literal text is copied
// untouched; each conversion is cut out, given its argument and, for texts and characters, blanked
// before it is appended.
std::string FormatoLog(const char* format, va_list ap) {
  std::string out;
  if (format == nullptr) return out;
  va_list a;
  // Works on a copy, so the caller's list is not advanced and can be used again.
  va_copy(a, ap);
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char* inicio = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    int ancho = 0, precision = 0;
    bool con_ancho = false, con_precision = false;
    // Only a '*' takes an argument. Digits written in the format stay inside `trozo` and snprintf
    // reads them there.
    if (*p == '*') {
      ancho = va_arg(a, int);
      con_ancho = true;
      ++p;
    } else {
      while (AsciiEsDigito(*p)) ++p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        precision = va_arg(a, int);
        con_precision = true;
        ++p;
      } else {
        while (AsciiEsDigito(*p)) ++p;
      }
    }
    Largo largo = Largo::kNinguno;
    // The doubled letters are tried first; otherwise "%hhd" would be read as 'h' followed by a
    // conversion 'h'.
    if (p[0] == 'h' && p[1] == 'h') {
      largo = Largo::kHH;
      p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
      largo = Largo::kLL;
      p += 2;
    } else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L' || *p == 'q') {
      const char c = *p++;
      largo = c == 'h' ? Largo::kH : c == 'l' ? Largo::kL : c == 'j' ? Largo::kJ : c == 'z' ? Largo::kZ
            : c == 't' ? Largo::kT : c == 'L' ? Largo::kLD : Largo::kLL;
    }
    const char conv = *p;
    // The format ended inside a conversion: the fragment is written as it stands, as in "sin
    // cierre %".
    if (conv == '\0') {
      out.append(inicio);
      break;
    }
    ++p;
    const std::string trozo(inicio, p);
    const int* w = con_ancho ? &ancho : nullptr;
    const int* pr = con_precision ? &precision : nullptr;
    std::string pieza;
    switch (conv) {
      case 'd':
      case 'i':
        switch (largo) {
          case Largo::kL: pieza = Uno(trozo, w, pr, va_arg(a, long)); break;
          case Largo::kLL: pieza = Uno(trozo, w, pr, va_arg(a, long long)); break;
          case Largo::kJ: pieza = Uno(trozo, w, pr, va_arg(a, intmax_t)); break;
          case Largo::kZ: pieza = Uno(trozo, w, pr, va_arg(a, ssize_t)); break;
          case Largo::kT: pieza = Uno(trozo, w, pr, va_arg(a, ptrdiff_t)); break;
          // Also serves 'h' and 'hh', whose arguments arrive promoted to int. The modifier is
          // still in `trozo`, so snprintf narrows the value: 300 with "%hhd" prints 44.
          default: pieza = Uno(trozo, w, pr, va_arg(a, int)); break;
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        switch (largo) {
          case Largo::kL: pieza = Uno(trozo, w, pr, va_arg(a, unsigned long)); break;
          case Largo::kLL: pieza = Uno(trozo, w, pr, va_arg(a, unsigned long long)); break;
          case Largo::kJ: pieza = Uno(trozo, w, pr, va_arg(a, uintmax_t)); break;
          case Largo::kZ: pieza = Uno(trozo, w, pr, va_arg(a, size_t)); break;
          case Largo::kT: pieza = Uno(trozo, w, pr, va_arg(a, ptrdiff_t)); break;
          default: pieza = Uno(trozo, w, pr, va_arg(a, unsigned)); break;
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (largo == Largo::kLD) {
          pieza = Uno(trozo, w, pr, va_arg(a, long double));
        } else {
          pieza = Uno(trozo, w, pr, va_arg(a, double));
        }
        break;
      case 'c':
        if (largo == Largo::kL) {
          pieza = Uno(trozo, w, pr, va_arg(a, wint_t));
        } else {
          pieza = Uno(trozo, w, pr, va_arg(a, int));
        }
        break;
      case 's':
        if (largo == Largo::kL) {
          pieza = Uno(trozo, w, pr, va_arg(a, const wchar_t*));
        } else {
          const char* t = va_arg(a, const char*);
          // The C standard does not define "%s" with a null pointer, so a visible text takes its
          // place.
          pieza = Uno(trozo, w, pr, t != nullptr ? t : "(null)");
        }
        break;
      case 'p': pieza = Uno(trozo, w, pr, va_arg(a, void*)); break;
      // Takes the pointer to keep the later arguments in step, but writes nothing through it.
      case 'n': (void)va_arg(a, void*); break;
      case 'm': pieza = std::strerror(errno); break;
      // No argument is taken here, since its type could not be known.
      default: pieza = trozo; break;  // not a conversion: left as written
    }
    if (conv == 's' || conv == 'c') {
      // An argument's line feed stays only where it ends the whole text.
      const bool ultimo = *p == '\0';
      const size_t n = ultimo && !pieza.empty() && pieza.back() == '\n' ? pieza.size() - 1 : pieza.size();
      BlanqueaControles(pieza.data(), n);
    }
    out += pieza;
  }
  va_end(a);
  return out;
}
