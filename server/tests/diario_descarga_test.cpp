// The unload journal as the server reads and closes it: what each journal
// shows (a failure status is told from a killed unload), and the server's
// end of a converter that recorded no end.
#include "server/lib/diario_descarga.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/tests/apoyo.h"

namespace {

using qvn::srv::CerrarDescargaInacabada;
using qvn::srv::EstadoDescarga;
using qvn::srv::EstadoDiarioDescarga;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

class DiarioDescargaTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { mkdir(inst_.path("recibidos").c_str(), 0750); }
  std::string Diario() const { return inst_.path("tmp/PRES1R.dsc"); }
  std::string Ruta(const std::string& n) const { return inst_.path("recibidos/" + n); }
  static std::string Linea(char tipo, const std::string& ruta, long tamano = 0) {
    return std::string(1, tipo) + " " + (tipo == 'A' ? std::to_string(tamano) + " " : "") +
           std::to_string(ruta.size()) + " " + ruta + "\n";
  }
};

TEST_F(DiarioDescargaTest, WhatAJournalShows) {
  struct Caso {
    const char* texto;
    EstadoDescarga estado;
    int codigo;
  };
  const Caso casos[] = {
      {"", EstadoDescarga::kInacabada, 0},                      // opened, killed before an entry
      {"T 6 /r/.qv\n", EstadoDescarga::kInacabada, 0},          // killed while it wrote
      {"E 73\n", EstadoDescarga::kFallida, 73},                 // a failure status
      {"T 6 /r/.qv\nE -1\n", EstadoDescarga::kFallida, -1},     // killed twice under a live server
      {"E 73\nF\n", EstadoDescarga::kTerminada, 0},             // an end wins
      {"E 7", EstadoDescarga::kInacabada, 0},                   // a torn status line
      {"E 0\n", EstadoDescarga::kInacabada, 0},                 // 0 is no failure
      {"E 99999999999\n", EstadoDescarga::kInacabada, 0},       // beyond a code
  };
  EXPECT_EQ(EstadoDiarioDescarga(Diario()), EstadoDescarga::kNinguna);
  for (const Caso& c : casos) {
    WriteFile(Diario(), c.texto);
    int codigo = 0;
    EXPECT_EQ(EstadoDiarioDescarga(Diario(), &codigo), c.estado) << c.texto;
    EXPECT_EQ(codigo, c.codigo) << c.texto;
  }
}

// The server undoes what the unload left and records its code; it touches
// nothing of an unload that ended whole or that a converter still holds
// (whose end it does not wait for).
TEST_F(DiarioDescargaTest, TheServersEndOfAnUnloadWithoutEnd) {
  WriteFile(Ruta("todo.dat"), "previo\nparcial");
  WriteFile(Ruta(".qvn1_1.tmp"), "parcial");
  WriteFile(Diario(), Linea('A', Ruta("todo.dat"), 7) + Linea('T', Ruta(".qvn1_1.tmp")));
  ASSERT_TRUE(CerrarDescargaInacabada(Diario(), 73));
  EXPECT_EQ(ReadFile(Ruta("todo.dat")), "previo\n");
  EXPECT_FALSE(FileExists(Ruta(".qvn1_1.tmp")));
  EXPECT_EQ(ReadFile(Diario()), "E 73\n");
  // Undone without a code: an empty journal, the unload to be run again.
  ASSERT_TRUE(CerrarDescargaInacabada(Diario(), 0));
  EXPECT_EQ(ReadFile(Diario()), "");

  WriteFile(Ruta("todo.dat"), "previo\nentero");
  WriteFile(Diario(), Linea('A', Ruta("todo.dat"), 7) + "F\n");
  EXPECT_FALSE(CerrarDescargaInacabada(Diario(), 73));
  EXPECT_EQ(ReadFile(Ruta("todo.dat")), "previo\nentero");

  WriteFile(Diario(), Linea('A', Ruta("todo.dat"), 7));
  const int fd = open(Diario().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(CerrarDescargaInacabada(Diario(), 73));
  close(fd);
  EXPECT_EQ(ReadFile(Ruta("todo.dat")), "previo\nentero");

  // No journal (the converter could not make one): made with the code.
  unlink(Diario().c_str());
  ASSERT_TRUE(CerrarDescargaInacabada(Diario(), 1));
  EXPECT_EQ(ReadFile(Diario()), "E 1\n");
}

}  // namespace
