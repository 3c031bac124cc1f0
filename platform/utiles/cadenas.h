// Text helpers: blank trimming, pattern matching, case-blind comparison.
#pragma once

#include <cstddef>
#include <string>

// Removes leading and trailing blanks of the text in place. The text is read
// up to its NUL or `length` bytes (length 0: up to its NUL); the result is
// moved to the start and NUL-terminated when room is left. Returns `text`.
char* StrTrimBlanks(char* text, size_t length);

// Removes only the trailing blanks, in place, under the same rules.
char* StrTrimTrailingBlanks(char* text, size_t length);

// Non-zero when the text holds only blanks (also the empty text).
int IsBlankString(const char* text);

// A copy of the text (malloc; the caller frees it); null for a null text or
// when out of memory.
char* xstrdup(const char* text);

// Non-zero when `name` matches one of the patterns of the ';'-separated
// list (blanks around each pattern ignored; empty patterns skipped). '*'
// matches any run of characters, '?' one character; letters are compared as
// they are.
int StrMatchesPattern(const char* name, const char* patterns);

// Non-zero when the first `length` characters of `a` and `b` are equal
// without regard to the case of ASCII letters, whatever the locale
// (shorter texts must end at the same place).
int StrCaseCompare(const char* a, const char* b, size_t length);

// At most `n` bytes of `p` (fewer at a NUL when `hasta_nul`) as a text safe
// for a log line: the logs' control bytes (EsControlLog, texto_log.h: C0,
// DEL and C1) and, unless `latin1`, every byte above 0x7F are written as
// \xHH.
std::string TextoSeguro(const void* p, size_t n, bool hasta_nul = true, bool latin1 = true);
