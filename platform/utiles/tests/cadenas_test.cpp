#include "platform/utiles/cadenas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(Cadenas, TrimBothEndsAndTrailingOnly) {
  struct Case {
    const char* in;
    size_t length;
    const char* both;
    const char* trailing;
  };
  const Case cases[] = {
      {"  abc  ", 0, "abc", "  abc"},
      {"abc", 0, "abc", "abc"},
      {"   ", 0, "", ""},
      {"", 0, "", ""},
      {" a b ", 0, "a b", " a b"},
      {"  ab   xyz", 5, "ab", "  ab"},  // only the first 5 bytes count
  };
  for (const auto& c : cases) {
    char a[32], b[32];
    strcpy(a, c.in);
    strcpy(b, c.in);
    EXPECT_STREQ(StrTrimBlanks(a, c.length), c.both) << '"' << c.in << '"';
    EXPECT_STREQ(StrTrimTrailingBlanks(b, c.length), c.trailing) << '"' << c.in << '"';
  }
  // A full fixed-width field without a NUL is left without writing past it.
  char field[5] = {'a', 'b', 'c', 'd', 'e'};
  StrTrimBlanks(field, sizeof field);
  EXPECT_EQ(std::string(field, 5), "abcde");
  char padded[6] = {' ', 'a', 'b', ' ', ' ', 'Z'};
  StrTrimBlanks(padded, 5);
  EXPECT_STREQ(padded, "ab");
}

TEST(Cadenas, PatternLists) {
  struct Case {
    const char* name;
    const char* patterns;
    int match;
  };
  const Case cases[] = {
      {"SESION01", "SESION01", 1},
      {"SESION01", "SES*", 1},
      {"SESION01", "*01", 1},
      {"SESION01", "S?SION0?", 1},
      {"SESION01", "S?SION0", 0},
      {"SESION01", "sesion01", 0},  // letters as they are
      {"SESION01", "ABC;X*;*ON0*", 1},
      {"SESION01", " ABC ; SES* ", 1},  // blanks around patterns ignored
      {"SESION01", ";;", 0},
      {"SESION01", "", 0},
      {"", "*", 1},
      {"abcabcabd", "*abd", 1},
      {"abcabcabe", "*ab?d", 0},
      {"a*b", "a*b", 1},
      {"file.dat", "*.dat;*.txt", 1},
      {"file.bin", "*.dat;*.txt", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrMatchesPattern(c.name, c.patterns), c.match) << c.name << " ~ " << c.patterns;
  }
}

TEST(Cadenas, CaseBlindCompareAndSmallHelpers) {
  EXPECT_NE(StrCaseCompare("host.Example", "HOST.example.com", 12), 0);
  EXPECT_EQ(StrCaseCompare("host.Example", "HOST.exampla", 12), 0);
  EXPECT_NE(StrCaseCompare("abc", "ABC", 10), 0);
  EXPECT_EQ(StrCaseCompare("abc", "ABCD", 10), 0);
  EXPECT_EQ(StrCaseCompare(nullptr, "a", 1), 0);
  EXPECT_NE(IsBlankString("   "), 0);
  EXPECT_NE(IsBlankString(""), 0);
  EXPECT_EQ(IsBlankString(" x "), 0);
  char* copy = xstrdup("texto");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "texto");
  free(copy);
  EXPECT_EQ(xstrdup(nullptr), nullptr);
}

TEST(Cadenas, TextoSeguroEscapesWhatWouldBreakALogLine) {
  const char b[] = {'0', '1', '\n', '\r', 0x7F, static_cast<char>(0xA4), '\0', 'z'};
  EXPECT_EQ(TextoSeguro(b, sizeof b), "01\\x0A\\x0D\\x7F\xA4");
  EXPECT_EQ(TextoSeguro(b, sizeof b, false, false), "01\\x0A\\x0D\\x7F\\xA4\\x00z");
  EXPECT_EQ(TextoSeguro(b, 2), "01");
  EXPECT_EQ(TextoSeguro(b, 0), "");
}

}  // namespace
