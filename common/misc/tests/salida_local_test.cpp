// Latin-1 texts written for a UTF-8 locale: each Latin-1 byte becomes its
// UTF-8 form, valid UTF-8 passes unchanged, a sequence cut at the end of a
// piece waits for the next one.
#include "common/misc/salida_local.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SalidaLocal, Latin1BecomesUtf8AndUtf8StaysAsItIs) {
  const struct {
    std::string entrada, salida;
  } casos[] = {
      {"", ""},
      {"Resultado correcto\n", "Resultado correcto\n"},
      {"confirmaci\xF3n", "confirmaci\xC3\xB3n"},
      {"Tama\xF1o m\xE1x.", "Tama\xC3\xB1o m\xC3\xA1x."},
      {"n\xBA y \xFF", "n\xC2\xBA y \xC3\xBF"},
      // Already UTF-8 (a path typed on a UTF-8 terminal, echoed): unchanged.
      {"/srv/a\xC3\xB1o/x", "/srv/a\xC3\xB1o/x"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Both in one line.
      {"a\xC3\xB1o y a\xF1o", "a\xC3\xB1o y a\xC3\xB1o"},
      // Not UTF-8: overlong forms, surrogates, past U+10FFFF, a lone
      // continuation byte, a lead byte followed by ASCII.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
      {"\x80", "\xC2\x80"},
      {"\xC3x", "\xC3\x83x"},
      // Cut at the end, with nothing to follow: Latin-1.
      {"fin \xE2\x82", "fin \xC3\xA2\xC2\x82"},
  };
  for (const auto& c : casos) EXPECT_EQ(Latin1AUtf8(c.entrada), c.salida) << c.entrada;
}

TEST(SalidaLocal, ASequenceCutBetweenPiecesIsJoined) {
  std::string pendiente;
  EXPECT_EQ(Latin1AUtf8("precio: \xE2\x82", &pendiente), "precio: ");
  EXPECT_EQ(pendiente, "\xE2\x82");
  std::string siguiente = pendiente + "\xAC y m\xE1s";
  pendiente.clear();
  EXPECT_EQ(Latin1AUtf8(siguiente, &pendiente), "\xE2\x82\xAC y m\xC3\xA1s");
  EXPECT_EQ(pendiente, "");
  // A Latin-1 byte that could begin a sequence is held only while the
  // piece ends there; what follows decides.
  EXPECT_EQ(Latin1AUtf8("a\xF3", &pendiente), "a");
  siguiente = pendiente + "n";
  pendiente.clear();
  EXPECT_EQ(Latin1AUtf8(siguiente, &pendiente), "\xC3\xB3n");
}

}  // namespace
