// Latin-1 and modified UTF-8 at the Java boundary.
#include <gtest/gtest.h>

#include "planner/textos_jni.h"

namespace {

TEST(TextosJni, Latin1ToModifiedUtf8IsBoundedByTheField) {
  const struct {
    std::string latin1;
    std::size_t ancho;
    std::string utf;
  } casos[] = {
      {"P1", 33, "P1"},
      {"n\xf3mina\xf1", 33, "n\xc3\xb3mina\xc3\xb1"},
      {"\x80\xff", 33, "\xc2\x80\xc3\xbf"},
      {"1234567890XYZ", 10, "1234567890"},  // a full field without a zero byte
      {std::string("AB\0CD", 5), 5, "AB"},
      {"", 7, ""},
  };
  for (const auto& c : casos) EXPECT_EQ(Latin1AUtf8Modificado(c.latin1.data(), c.ancho), c.utf) << c.latin1;
  EXPECT_EQ(Latin1AUtf8Modificado(nullptr, 5), "");
}

TEST(TextosJni, ModifiedUtf8ToLatin1MarksWhatDoesNotFit) {
  const struct {
    std::string utf;
    std::string latin1;
  } casos[] = {
      {"P1", "P1"},
      {"\xc3\xb1", "\xf1"},
      {"\xc2\x80\xc3\xbf", "\x80\xff"},
      {"a\xe2\x82\xac" "b", "a?b"},                      // U+20AC
      {"\xed\xa0\xbd\xed\xb8\x80x", "?x"},               // U+1F600 as two surrogates: one character
      {"\xed\xb8\x80", "?"},                             // a lone low surrogate
      {"a\xc0\x80" "b", "a"},                            // U+0000 ends the text
      {"a\x80" "b", "a?b"},                              // stray continuation byte
      {"a\xc3", "a?"},                                   // cut sequence
      {"\xe2\x82" "c", "?c"},
  };
  for (const auto& c : casos) EXPECT_EQ(Utf8ModificadoALatin1(c.utf.c_str()), c.latin1) << c.utf;
  EXPECT_EQ(Utf8ModificadoALatin1(nullptr), "");
}

}  // namespace
