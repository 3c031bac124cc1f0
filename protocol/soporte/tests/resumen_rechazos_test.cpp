// The bounded report of repeated refusals: each code and session keeps a
// minute of its own, opened by its first line, so a flood of one kind never
// silences or delays another, and the calls counted are told per caller, so
// a stranger's are never told under a partner's address.
#include "protocol/soporte/resumen_rechazos.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSegundo = 1'000'000'000LL;

TEST(ResumenRechazos, EachKindCountsInAMinuteOfItsOwn) {
  ResumenRechazos r;
  int propias_65 = 0, propias_66 = 0;
  // 25 refusals of S1 from t=0, and from t=30 s 12 acceptances of S1 and 3
  // refusals of S2.
  for (int i = 0; i < 25; ++i) propias_65 += r.Anotar("S1", 65, "127.0.0.9", i * kSegundo);
  for (int i = 0; i < 12; ++i) propias_66 += r.Anotar("S1", 66, "10.0.0.11", 30 * kSegundo);
  int propias_s2 = 0;
  for (int i = 0; i < 3; ++i) propias_s2 += r.Anotar("S2", 65, "10.9.9.9", 30 * kSegundo);
  EXPECT_EQ(propias_65, 10);
  EXPECT_EQ(propias_66, 10);
  EXPECT_EQ(propias_s2, 3);

  EXPECT_TRUE(r.Vencidos(60 * kSegundo - 1).empty());
  // S1's 65 minute ends first; the other two half a minute later, S2's
  // without a line, as none of its refusals was counted.
  auto v = r.Vencidos(60 * kSegundo);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].sesion, "S1");
  EXPECT_EQ(v[0].codigo, 65);
  EXPECT_EQ(v[0].cuenta, 15);
  EXPECT_EQ(v[0].texto, "127.0.0.9 (y 15 llamadas mas en 60 s sin linea propia)");
  EXPECT_TRUE(r.Abierto());
  v = r.Vencidos(90 * kSegundo);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].codigo, 66);
  EXPECT_EQ(v[0].texto, "10.0.0.11 (y 2 llamadas mas en 60 s sin linea propia)");
  EXPECT_FALSE(r.Abierto());
  // A new minute starts with lines of its own again.
  EXPECT_TRUE(r.Anotar("S1", 65, "127.0.0.1", 200 * kSegundo));
}

// A minute of a session's code 66 where the partner (127.0.0.1) and a
// stranger (127.0.0.9) both call, and one where 70 callers each call twice:
// each counted caller's own line, the five with the most calls, and one
// line for the others.
TEST(ResumenRechazos, TheCallsCountedAreToldPerCaller) {
  ResumenRechazos r;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(r.Anotar("S1", 66, "127.0.0.9", 0));
  for (int i = 0; i < 172; ++i) EXPECT_FALSE(r.Anotar("S1", 66, "127.0.0.9", kSegundo));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.Anotar("S1", 66, "127.0.0.1", 2 * kSegundo));
  auto v = r.Vencidos(60 * kSegundo);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].texto, "127.0.0.9 (y 172 llamadas mas en 60 s sin linea propia)");
  EXPECT_EQ(v[0].cuenta, 172);
  EXPECT_EQ(v[1].texto, "127.0.0.1 (y 3 llamadas mas en 60 s sin linea propia)");

  for (int i = 0; i < ResumenRechazos::kEnteros; ++i) r.Anotar("S1", 65, "10.0.0.1", 100 * kSegundo);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 70; ++i) r.Anotar("S1", 65, "10.1.0." + std::to_string(100 + i), 100 * kSegundo);
  v = r.Vencidos(160 * kSegundo);
  ASSERT_EQ(v.size(), ResumenRechazos::kLlamantes + 1);
  long cuenta = 0;
  for (size_t i = 0; i < ResumenRechazos::kLlamantes; ++i) {
    EXPECT_EQ(v[i].cuenta, 2) << v[i].texto;
    EXPECT_NE(v[i].texto.find(" (y 2 llamadas mas en 60 s sin linea propia)"), std::string::npos) << v[i].texto;
    cuenta += v[i].cuenta;
  }
  EXPECT_NE(v.back().texto.find(" llamadas mas de otros llamantes en 60 s sin linea propia)"), std::string::npos)
      << v.back().texto;
  EXPECT_EQ(cuenta + v.back().cuenta, 140);
}

}  // namespace
