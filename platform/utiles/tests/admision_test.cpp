/*
 * Checks an admission counter that caps places in total and per address. One scenario fills it, is
 * refused under both caps, gives places back and drains to zero, so each step rests on the counts
 * left before it. A second test covers limits out of range.
 */
#include "platform/utiles/admision.h"

#include <gtest/gtest.h>

namespace {

using R = Admision::Resultado;

TEST(Admision, CapsPerAddressAndInTotalWithOneFirstRefusalPerSpell) {
  Admision a(5, 2);
  bool primera = false;
  long n = 0;
  EXPECT_EQ(a.Entrar("10.0.0.1"), R::Admitida);
  EXPECT_EQ(a.Entrar("10.0.0.1"), R::Admitida);
  // The address is full; another one still gets in.
  EXPECT_EQ(a.Entrar("10.0.0.1", &primera, &n), R::DireccionLlena);
  EXPECT_TRUE(primera);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(a.Entrar("10.0.0.1", &primera, &n), R::DireccionLlena);
  EXPECT_FALSE(primera);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(a.Entrar("10.0.0.2"), R::Admitida);
  EXPECT_EQ(a.Entrar("10.0.0.3"), R::Admitida);
  EXPECT_EQ(a.Entrar("10.0.0.4"), R::Admitida);
  EXPECT_EQ(a.Entrar("10.0.0.5", &primera, &n), R::Llena);
  EXPECT_TRUE(primera);
  EXPECT_EQ(a.EnCurso(), 5);
  EXPECT_EQ(a.EnCurso("10.0.0.1"), 2);
  EXPECT_EQ(a.EnCurso("10.0.0.5"), 0);
  int k = 0;
  EXPECT_EQ(a.Mayor(&k), "10.0.0.1");
  EXPECT_EQ(k, 2);

  // A place given back ends both spells: the next refusals are first again.
  a.Salir("10.0.0.1");
  EXPECT_EQ(a.EnCurso(), 4);
  // Taking the freed place again brings the total back to 5, so the next new address meets the
  // total cap.
  EXPECT_EQ(a.Entrar("10.0.0.1"), R::Admitida);
  EXPECT_EQ(a.Entrar("10.0.0.6", &primera, &n), R::Llena);
  EXPECT_TRUE(primera);
  EXPECT_EQ(n, 1);
  // Both caps are reached here, 2 for the address and 5 in total; the address one is reported.
  EXPECT_EQ(a.Entrar("10.0.0.1", &primera), R::DireccionLlena);
  EXPECT_TRUE(primera);

  // Giving back what was never admitted changes nothing.
  a.Salir("10.9.9.9");
  EXPECT_EQ(a.EnCurso(), 5);
  for (const char* d : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) a.Salir(d);
  EXPECT_EQ(a.EnCurso(), 0);
  EXPECT_EQ(a.EnCurso("10.0.0.1"), 0);
  EXPECT_EQ(a.Mayor(&k), "");
  EXPECT_EQ(k, 0);
}

TEST(Admision, CapsAreKeptInRange) {
  // The total is raised from 0 to 1, then the per-address cap of 9 comes down to that total.
  Admision a(0, 9);
  EXPECT_EQ(a.MaxTotal(), 1);
  EXPECT_EQ(a.MaxPorDireccion(), 1);
  Admision b(10, 20);
  EXPECT_EQ(b.MaxPorDireccion(), 10);
}

}  // namespace
