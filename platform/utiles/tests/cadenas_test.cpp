#include "platform/utiles/cadenas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testkit/locale_latin1.h"
#include "common/testkit/testkit.h"
#include "common/testkit/textos_hostiles.h"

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

// Host names compared by the engine: only ASCII letters have a case, under
// the "C" locale and under an 8-bit one where 0xE9 and 0xC9 are the two
// cases of one letter. (A sanitizer build puts an ASCII-only strncasecmp of
// its own in the C library's place, so only other builds would show a
// comparison that follows the locale.)
TEST(Cadenas, CaseBlindCompareIgnoresTheLocale) {
  qvn::test::Installation inst;
  qvn::test::LocaleLatin1 latin1(inst.path("locale"));
  if (!latin1.FijaCtype()) GTEST_SKIP() << latin1.motivo();
  EXPECT_EQ(StrCaseCompare("host\xE9.example", "HOST\xC9.EXAMPLE", 20), 0);
  EXPECT_NE(StrCaseCompare("host\xE9.example", "HOST\xE9.EXAMPLE", 20), 0);
}

// The C1 controls (0x80 to 0x9F) are escaped like the C0 ones even where
// Latin-1 letters pass: 0x9B and 0x9D drive a terminal as ESC [ and ESC ].
TEST(Cadenas, TextoSeguroEscapesEveryControlOfTheHostileTexts) {
  const struct {
    const char* que;
    std::string esperado;
  } casos[] = {
      {"ESC", "ini\\x1B[31mrojo\\x1B[0mfin"},
      {"CSI", "ini\\x9B31mrojo\\x9B0mfin"},
      {"OSC", "ini\\x9D0;titulo\\x9Cfin"},
      {"CR", "ini\\x0Dfalsa fin"},
      {"LF", "ini\\x0A01/01/2000 00:00:00 linea falsa fin"},
      {"NUL", "ini\\x00oculto fin"},
      {"BEL", "ini\\x07\\x07fin"},
  };
  for (const auto& c : casos) {
    const auto& h = *std::find_if(qvn::test::TextosHostiles().begin(), qvn::test::TextosHostiles().end(),
                                  [&](const auto& x) { return std::string(x.que) == c.que; });
    EXPECT_EQ(TextoSeguro(h.texto.data(), h.texto.size(), false), c.esperado) << c.que;
  }
  // Latin-1 letters and signs stay; the C1 set and DEL do not.
  EXPECT_EQ(TextoSeguro("a\xF1o \xA0\xBF\x80\x9F\x7F", 11), "a\xF1o \xA0\xBF\\x80\\x9F\\x7F");
}

TEST(Cadenas, TextoSeguroEscapesWhatWouldBreakALogLine) {
  const char b[] = {'0', '1', '\n', '\r', 0x7F, static_cast<char>(0xA4), '\0', 'z'};
  EXPECT_EQ(TextoSeguro(b, sizeof b), "01\\x0A\\x0D\\x7F\xA4");
  EXPECT_EQ(TextoSeguro(b, sizeof b, false, false), "01\\x0A\\x0D\\x7F\\xA4\\x00z");
  EXPECT_EQ(TextoSeguro(b, 2), "01");
  EXPECT_EQ(TextoSeguro(b, 0), "");
}

}  // namespace
