/*
 * Trims, tests, matches and copies C strings, and renders raw bytes for log lines. The trimmers
 * work inside the caller's buffer and share Extent, so a length of 0 trusts the text's NUL while
 * any other length bounds the read. The pattern list is cut at each semicolon and every trimmed
 * piece goes to Match with its length, since a piece has no NUL of its own.
 */
#include "platform/utiles/cadenas.h"

#include "common/estado/texto_log.h"
#include "common/misc/ascii.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

size_t Extent(const char* text, size_t length) {
  return length == 0 ? strlen(text) : strnlen(text, length);
}

// '*' any run, '?' one character; iterative with one backtrack point.
bool Match(const char* name, const char* pat, size_t plen) {
  // Example: name "aab" with pattern "*ab". The star first takes nothing, 'a' matches, then the
  // second 'a' fails against 'b'; the star takes one character more and "ab" matches to the end.
  const char* n = name;
  size_t p = 0;
  const char* star_n = nullptr;
  size_t star_p = 0;
  bool have_star = false;
  while (*n != '\0') {
    // The last test keeps a '*' in the name from pairing with the pattern's '*' as an ordinary
    // character.
    if (p < plen && (pat[p] == '?' || pat[p] == *n) && pat[p] != '*') {
      ++n;
      ++p;
    } else if (p < plen && pat[p] == '*') {
      have_star = true;
      star_p = ++p;
      star_n = n;
    } else if (have_star) {
      p = star_p;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < plen && pat[p] == '*') ++p;
  return p == plen;
}

}  // namespace

char* StrTrimBlanks(char* text, size_t length) {
  if (text == nullptr) return text;
  size_t len = Extent(text, length);
  size_t start = 0;
  while (start < len && text[start] == ' ') ++start;
  size_t end = len;
  while (end > start && text[end - 1] == ' ') --end;
  size_t n = end - start;
  if (start > 0) memmove(text, text + start, n);
  // With no byte left inside `length`, the text stays without a NUL.
  if (length == 0 || n < length) text[n] = '\0';
  return text;
}

char* StrTrimTrailingBlanks(char* text, size_t length) {
  if (text == nullptr) return text;
  size_t end = Extent(text, length);
  while (end > 0 && text[end - 1] == ' ') --end;
  if (length == 0 || end < length) text[end] = '\0';
  return text;
}

int IsBlankString(const char* text) {
  if (text == nullptr) return 1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != ' ') return 0;
  }
  return 1;
}

char* xstrdup(const char* text) {
  if (text == nullptr) return nullptr;
  return strdup(text);
}

int StrMatchesPattern(const char* name, const char* patterns) {
  if (name == nullptr || patterns == nullptr) return 0;
  const char* p = patterns;
  while (true) {
    const char* end = strchr(p, ';');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    const char* s = p;
    while (len > 0 && *s == ' ') {
      ++s;
      --len;
    }
    while (len > 0 && s[len - 1] == ' ') --len;
    if (len > 0 && Match(name, s, len)) return 1;
    if (end == nullptr) return 0;
    p = end + 1;
  }
}

int StrCaseCompare(const char* a, const char* b, size_t length) {
  if (a == nullptr || b == nullptr) return 0;
  // Equality becomes 1 here, the reverse of strcmp; a null argument gives 0, even when both are
  // null.
  return AsciiComparaSinCaso(a, b, length) == 0 ? 1 : 0;
}

std::string TextoSeguro(const void* p, size_t n, bool hasta_nul, bool latin1) {
  std::string r;
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n && !(hasta_nul && b[i] == '\0'); ++i) {
    const unsigned char c = b[i];
    if (EsControlLog(c) || (!latin1 && c > 0x7F)) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      r += esc;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}
