// Letters, digits and case by the rules of the "C" locale, whatever locale
// the process runs in.
//
// What a program checks, upper-cases and stores (labels, codes, profile
// fields, key texts, option letters, names compared without regard to case)
// goes through these functions and never through the C library's ctype
// (toupper, isalnum, strcasecmp...), which follows the process's LC_CTYPE: a
// curses menu sets its locale from the environment to read and draw the
// terminal's characters, and a text typed there must be checked and stored
// as the same command run from a script stores it. Only the ASCII letters
// have a case; every byte from 0x80 up is neither a letter, a digit, a
// blank, printable nor a control, and no function changes it.
//
// Classifying functions take an int, as a `char` (of either sign) or an
// `unsigned char` promotes to it: a negative value or one above 0x7F is
// none of the classes.
#pragma once

#include <cstddef>
#include <string_view>

constexpr bool AsciiEsMayuscula(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool AsciiEsMinuscula(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool AsciiEsLetra(int c) { return AsciiEsMayuscula(c) || AsciiEsMinuscula(c); }
constexpr bool AsciiEsDigito(int c) { return c >= '0' && c <= '9'; }
constexpr bool AsciiEsAlfanumerico(int c) { return AsciiEsLetra(c) || AsciiEsDigito(c); }
constexpr bool AsciiEsHex(int c) { return AsciiEsDigito(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool AsciiEsBlanco(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// From the blank (0x20) to '~' (0x7E).
constexpr bool AsciiEsImprimible(int c) { return c >= 0x20 && c <= 0x7E; }
// The controls: below the blank (C0, 0x00 to 0x1F) and DEL (0x7F).
constexpr bool AsciiEsControl(int c) { return (c >= 0 && c < 0x20) || c == 0x7F; }
// True when the text holds one of them (C0 or DEL): the rule of a file name,
// whose other bytes are the file system's (a name in UTF-8 holds bytes 128
// to 159), and of a value of the profile language, whose line they break.
constexpr bool TieneControlAscii(std::string_view s) {
  for (const char c : s)
    if (AsciiEsControl(static_cast<unsigned char>(c))) return true;
  return false;
}

// The upper or lower case of an ASCII letter; any other byte as it is.
constexpr char AsciiMayuscula(char c) { return AsciiEsMinuscula(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiMinuscula(char c) { return AsciiEsMayuscula(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// True when both texts have the same length and the same letters, case
// aside.
constexpr bool AsciiIgualSinCaso(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiMinuscula(a[i]) != AsciiMinuscula(b[i])) return false;
  return true;
}

// As strncasecmp under the "C" locale: compares at most `n` bytes, stopping
// after a NUL, with the letters taken in lower case; negative, 0 or positive
// as the first text sorts before, equal to or after the second (bytes
// compared unsigned).
inline int AsciiComparaSinCaso(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int x = static_cast<unsigned char>(AsciiMinuscula(a[i]));
    const int y = static_cast<unsigned char>(AsciiMinuscula(b[i]));
    if (x != y) return x - y;
    if (x == 0) break;
  }
  return 0;
}
