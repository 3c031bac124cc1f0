// The closing journal of a transfer: what the server reads back of what it
// wrote, and what it refuses of a journal that is not whole or not one.
#include "server/lib/diario_cierre.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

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
    bool linea = false;  // an "L" mark read: 2049 131 4096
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
      // Where the end line went; a torn or overlong one ends the reading.
      {"C 94 3\nS\nP\nL 2049 131 4096\nF\n", true, 94, 3, true, true, true, true},
      {"C 94 3\nS\nP\nL 2049 131 4096\n", true, 94, 3, true, true, false, true},
      {"C 94 3\nS\nP\nL 2049 131 4096", true, 94, 3, true, true},
      {"C 94 3\nS\nP\nL 2049 131\nF\n", true, 94, 3, true, true},
      {"C 94 3\nS\nP\nL 2049 131 9223372036854775808\nF\n", true, 94, 3, true, true},
      {"C 94 3\nS\nP\nL 18446744073709551616 131 4096\nF\n", true, 94, 3, true, true},
      {"C 94 3\nS\nP\nL  2049 131 4096\nF\n", true, 94, 3, true, true},
      {"C 94 3\nS\nP\nL\nF\n", true, 94, 3, true, true},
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
    EXPECT_EQ(r.linea, c.linea);
    if (c.linea) {
      EXPECT_EQ(r.log_dispositivo, 2049u);
      EXPECT_EQ(r.log_inodo, 131u);
      EXPECT_EQ(r.log_posicion, 4096u);
    }
  }
}

// The end line is looked for where the "L" mark says: in that log file
// past the mark's position, or in its ".backup" once the log was moved
// there; never in another file at the log's path, never before the mark.
TEST(DiarioCierre, EndLineIsLookedForWhereTheMarkSaysItWent) {
  qvn::test::Installation inst;
  const std::string log = inst.path("log/PRES1R.log");
  const std::string cie = inst.path("tmp/PRES1R.cie");
  const std::string linea = "[FIN PRESENTACION][PRES1][RECEPCION]: RESULTADO [94][Anulada]\n";
  const std::string antes = "[x] [PR] " + linea;  // the same line of an earlier transfer
  struct Caso {
    const char* nombre;
    bool escrita;                   // the line written after the mark
    std::function<void()> despues;  // what happened to the log since
    bool encontrada;
  };
  const Caso casos[] = {
      {"written, another writer's lines around it", true, [] {}, true},
      {"not written: only an earlier transfer's before the mark", false, [] {}, false},
      {"written, then the log moved to its backup", true,
       [&] { ASSERT_EQ(rename(log.c_str(), (log + ".backup").c_str()), 0); }, true},
      {"written, then the log replaced by another file", true,
       [&] {
         const std::string otro = inst.path("log/otro");
         qvn::test::WriteFile(otro, antes + "[y] [PR] " + linea);
         ASSERT_EQ(rename(otro.c_str(), log.c_str()), 0);
       },
       false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    unlink((log + ".backup").c_str());
    qvn::test::WriteFile(log, antes);
    ASSERT_TRUE(qvn::srv::IniciaDiarioCierre(cie, 94, 3));
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    ASSERT_TRUE(qvn::srv::AnotaLineaCierre(cie, st));
    qvn::test::WriteFile(log, antes + "[z] hijo: otra linea\n" + (c.escrita ? "[y] [PR] " + linea : "") + "[z] mas\n");
    c.despues();
    CierreRegistrado r;
    ASSERT_TRUE(qvn::srv::LeerDiarioCierre(cie, &r));
    ASSERT_TRUE(r.linea);
    EXPECT_EQ(qvn::srv::LineaFinEscrita(r, log, linea), c.encontrada);
  }
  // A journal without the mark: the line is written again.
  ASSERT_TRUE(qvn::srv::IniciaDiarioCierre(cie, 94, 3));
  CierreRegistrado r;
  ASSERT_TRUE(qvn::srv::LeerDiarioCierre(cie, &r));
  EXPECT_FALSE(qvn::srv::LineaFinEscrita(r, log, linea));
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
