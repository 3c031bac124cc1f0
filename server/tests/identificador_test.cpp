// The identifier rule: what may name a presentation's files and reach its
// log lines.
#include "server/lib/identificador.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Identificador, RefusesWhatTheLogsTakeForControlBytes) {
  struct Caso {
    std::string id;
    bool valido;
  };
  const Caso casos[] = {
      {"PRES1", true},
      {"a.b c-d_e", true},
      {std::string(26, 'P'), true},  // a stored name's limit
      {std::string(27, 'P'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"A/B", false},
      {"A\x01", false},
      {"\x1b[2J", false},
      {"A\nB", false},
      {"A\x7f", false},
      {"A\x80", false},                // C1, first
      {"A\x9b" "1m", false},           // CSI, a terminal obeys it as ESC [
      {"\x9d" "0;T\x9c" "Q", false},   // OSC ... ST
      {"A\x9f", false},                // C1, last
      {"A\xa0", true},                 // Latin-1 from here on
      {"ESPA\xd1" "A", true},
      {"A\xff", true},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(qvn::srv::IdentificadorValido(c.id), c.valido) << testing::PrintToString(c.id);
  }
}

}  // namespace
