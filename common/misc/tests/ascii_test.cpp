// The ASCII rules are the C library's under the "C" locale, byte for byte,
// whatever the process's own locale is.
#include "common/misc/ascii.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <clocale>
#include <string>

namespace {

int Signo(int v) { return (v > 0) - (v < 0); }

TEST(Ascii, EveryByteAsTheCLocaleTakesIt) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  for (int b = 0; b < 256; ++b) {
    // A byte from 0x80 up reaches the functions as a negative char too.
    for (const int c : {b, static_cast<int>(static_cast<char>(b))}) {
      EXPECT_EQ(AsciiEsLetra(c), std::isalpha(b) != 0) << c;
      EXPECT_EQ(AsciiEsDigito(c), std::isdigit(b) != 0) << c;
      EXPECT_EQ(AsciiEsAlfanumerico(c), std::isalnum(b) != 0) << c;
      EXPECT_EQ(AsciiEsHex(c), std::isxdigit(b) != 0) << c;
      EXPECT_EQ(AsciiEsBlanco(c), std::isspace(b) != 0) << c;
      EXPECT_EQ(AsciiEsImprimible(c), std::isprint(b) != 0) << c;
      EXPECT_EQ(AsciiEsControl(c), std::iscntrl(b) != 0) << c;
    }
    const char c = static_cast<char>(b);
    EXPECT_EQ(static_cast<unsigned char>(AsciiMayuscula(c)), std::toupper(b)) << b;
    EXPECT_EQ(static_cast<unsigned char>(AsciiMinuscula(c)), std::tolower(b)) << b;
  }
}

// Compared whole and, as strncasecmp does, up to a length.
TEST(Ascii, CaseBlindComparisons) {
  const struct {
    std::string a, b;
    int signo;
  } casos[] = {
      {"Host.Example", "HOST.example", 0}, {"abc", "abd", -1},    {"abc", "ab", 1},  {"ab", "ABC", -1},
      {"a\xE9", "A\xE9", 0},               {"a\xE9", "A\xC9", 1}, {"Z", "a", 1},     {"", "", 0},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Signo(AsciiComparaSinCaso(c.a.c_str(), c.b.c_str(), 100)), c.signo) << c.a << " " << c.b;
    EXPECT_EQ(Signo(strncasecmp(c.a.c_str(), c.b.c_str(), 100)), c.signo) << c.a << " " << c.b;
    EXPECT_EQ(AsciiIgualSinCaso(c.a, c.b), c.signo == 0) << c.a << " " << c.b;
  }
  EXPECT_EQ(AsciiComparaSinCaso("abcX", "ABCy", 3), 0);
  EXPECT_NE(AsciiComparaSinCaso("abcX", "ABCy", 4), 0);
}

}  // namespace
