// The closing journal of a transfer: what the server reads back of what it
// wrote, and what it refuses of a journal that is not whole or not one.
#include "server/lib/diario_cierre.h"

#include <gtest/gtest.h>

#include "server/tests/apoyo.h"

namespace {

using qvn::srv::AnalizarDiarioCierre;
using qvn::srv::CierreRegistrado;
using qvn::srv::LineaInicioCierre;

TEST(DiarioCierre, WhatEachJournalShows) {
  struct Caso {
    std::string texto;
    bool valido;
    uint32_t resultado;
    uint16_t secuencia;
    bool salidas;
    bool posterior;
    bool fin = false;
  };
  const Caso casos[] = {
      {"C 0 7\n", true, 0, 7, false, false},
      {"C 0 7\nS\n", true, 0, 7, true, false},
      {"C 0 7\nS\nP\n", true, 0, 7, true, true},
      {"C 4294967295 65535\nS\n", true, 4294967295u, 65535, true, false},  // a result of -1
      {"C 94 0\n", true, 94, 0, false, false},
      {"C 94 3\nS\nP\nF\n", true, 94, 3, true, true, true},
      // A torn or foreign mark ends the reading; what came before stands.
      {"C 0 7\nS\nP", true, 0, 7, true, false},
      {"C 0 7\nS", true, 0, 7, false, false},
      {"C 0 7\nX\nP\n", true, 0, 7, false, false},
      // Not a journal: a torn first line, a field out of range or missing.
      {"", false, 0, 0, false, false},
      {"C 0 7", false, 0, 0, false, false},
      {"C 0\n", false, 0, 0, false, false},
      {"C 4294967296 7\n", false, 0, 0, false, false},
      {"C 99999999999 7\n", false, 0, 0, false, false},
      {"C 0 65536\n", false, 0, 0, false, false},
      {"C -1 7\n", false, 0, 0, false, false},
      {"C  0 7\n", false, 0, 0, false, false},
      {"S\nC 0 7\n", false, 0, 0, false, false},
      {std::string("C 0\0 7\n", 7), false, 0, 0, false, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    CierreRegistrado r;
    r.resultado = 1234;
    ASSERT_EQ(AnalizarDiarioCierre(c.texto, &r), c.valido);
    if (!c.valido) {
      EXPECT_EQ(r.resultado, 1234u);  // left as it was
      continue;
    }
    EXPECT_EQ(r.resultado, c.resultado);
    EXPECT_EQ(r.secuencia, c.secuencia);
    EXPECT_EQ(r.salidas, c.salidas);
    EXPECT_EQ(r.posterior, c.posterior);
    EXPECT_EQ(r.fin, c.fin);
  }
}

// The file as the closing keeps it: started whole over a journal a killed
// server left, marked step by step, read back.
TEST(DiarioCierre, FileStartedOverAnOldOneAndMarked) {
  qvn::test::Installation inst;
  const std::string ruta = inst.path("tmp/PRES1E.cie");
  CierreRegistrado r;
  EXPECT_FALSE(qvn::srv::LeerDiarioCierre(ruta, &r));
  EXPECT_FALSE(qvn::srv::AnotaDiarioCierre(ruta, qvn::srv::kMarcaSalidas));  // never creates one
  qvn::test::WriteFile(ruta, "C 1 2\nS\nP\n");
  ASSERT_TRUE(qvn::srv::IniciaDiarioCierre(ruta, 0, 7));
  EXPECT_EQ(qvn::test::ReadFile(ruta), LineaInicioCierre(0, 7));
  ASSERT_TRUE(qvn::srv::AnotaDiarioCierre(ruta, qvn::srv::kMarcaSalidas));
  ASSERT_TRUE(qvn::srv::LeerDiarioCierre(ruta, &r));
  EXPECT_EQ(r.resultado, 0u);
  EXPECT_EQ(r.secuencia, 7);
  EXPECT_TRUE(r.salidas);
  EXPECT_FALSE(r.posterior);
  ASSERT_TRUE(qvn::srv::AnotaDiarioCierre(ruta, qvn::srv::kMarcaPosterior));
  EXPECT_EQ(qvn::test::ReadFile(ruta), "C 0 7\nS\nP\n");
}

}  // namespace
