// gmenu and pmenu on a real terminal (terminal.h): start, menus, exit,
// signals, options and the local environment screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "menus/tests/terminal.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::RunProgram;

class Menus : public qvn::test::InstallationTest {};

// The main menu, a refused hot key, a submenu and back, the exit question
// that ESC does not close, and "S".
TEST_F(Menus, GmenuMenuPrincipalYSalida) {
  Terminal t(inst_, "gmenu");
  ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("3.- ADMINISTRADOR"));
  t.Texto("9");
  t.Teclas({"Enter"});
  t.Texto("2");
  t.Teclas({"Enter"});
  // The refused 9 keeps the cursor in the one-position field; the 2
  // replaces it.
  ASSERT_TRUE(t.Espera("- GESTOR DE FICHEROS DE CONTROL -")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("3.- CONSULTA DE LOG"));
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("- GESTOR DE FICHEROS DE CONTROL -")) << t.Pantalla();
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("Salir de QUIrven/G (S/N)")) << t.Pantalla();
  t.Teclas({"Escape"});
  t.Texto("X");
  EXPECT_TRUE(t.Espera("Salir de QUIrven/G (S/N)")) << t.Pantalla();
  t.Teclas({"BSpace"});
  t.Texto("S");
  t.Teclas({"Enter"});
  EXPECT_EQ(t.Fin(), 0) << t.Pantalla();
}

// An unknown hot key is refused: the menu stays and the next ESC asks.
TEST_F(Menus, GmenuTeclaDesconocida) {
  Terminal t(inst_, "gmenu");
  ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
  t.Texto("7");
  t.Teclas({"Enter"});
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("Salir de QUIrven/G (S/N)")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("- GESTOR DE Quirven/G -"), std::string::npos);
  t.Texto("S");
  t.Teclas({"Enter"});
  EXPECT_EQ(t.Fin(), 0);
}

// SIGTERM ends the program with 1 and gives the terminal back: normal
// screen, cursor shown.
TEST_F(Menus, SenalDeFinRestauraElTerminal) {
  for (const char* programa : {"gmenu", "pmenu"}) {
    Terminal t(inst_, programa);
    ASSERT_TRUE(t.Espera("3.- ADMINISTRADOR")) << t.Pantalla();
    EXPECT_EQ(t.Formato("#{alternate_on}"), "1");
    int pid = t.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(t.Fin(), 1) << programa;
    EXPECT_EQ(t.Formato("#{alternate_on}"), "0") << programa;
    EXPECT_EQ(t.Formato("#{cursor_flag}"), "1") << programa;
  }
}

TEST_F(Menus, PmenuOpciones) {
  auto r = RunProgram({qvn::test::BinPath("pmenu"), "-x"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("Opcion ilegal -- x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Uso   :    pmenu [-mt]"), std::string::npos) << r.err;

  // With -m the top menu is the time-window menu and ESC leaves at once.
  Terminal t(inst_, "pmenu", "-m");
  ASSERT_TRUE(t.Espera("- PARAMETROS DE MARGEN HORARIO -")) << t.Pantalla();
  t.Teclas({"Escape"});
  EXPECT_EQ(t.Fin(), 0) << t.Pantalla();
}

// Local environment alta: F2 on LOCAL gives the numbers of a new
// installation; the record is written; a modification keeps what the screen
// does not carry.
TEST_F(Menus, PmenuEntornoLocal) {
  {
    Terminal t(inst_, "pmenu");
    ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
    t.Texto("3");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("1.- ENTORNO LOCAL")) << t.Pantalla();
    t.Texto("1");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("M.- MODIFICACION")) << t.Pantalla();
    t.Texto("A");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("NUMERO MAXIMO DE SESIONES")) << t.Pantalla();
    t.Teclas({"F2"});
    ASSERT_TRUE(t.Espera("7777")) << t.Pantalla();
    std::string p = t.Pantalla();
    EXPECT_NE(p.find("NUMERO MAXIMO DE SESIONES : 500"), std::string::npos) << p;
    EXPECT_NE(p.find("Tout conexion TCP: 015"), std::string::npos) << p;
    t.Texto("A12345678");
    t.Teclas({"Enter"});
    t.Texto("CENTRAL");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("M.- MODIFICACION")) << t.Pantalla();
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera("2.- SESIONES")) << t.Pantalla();
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera("1.- OPERADOR")) << t.Pantalla();
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera("Salir de QUIrven/P (S/N)")) << t.Pantalla();
    t.Texto("S");
    t.Teclas({"Enter"});
    EXPECT_EQ(t.Fin(), 0);
  }
  Perfil_local reg;
  ASSERT_EQ(LeerPerfilLocal(&reg), 0);
  EXPECT_STREQ(reg.codigo_local, "A12345678");
  EXPECT_STREQ(reg.nombre_local, "CENTRAL");
  EXPECT_EQ(reg.num_max_sesiones, 500);
  EXPECT_EQ(reg.tout_conexion_tcp, 15);
  EXPECT_STREQ(reg.escucha[0].puerto, "7777");

  // A modification keeps the bytes the screen does not show.
  std::memcpy(reg.reserva80, "OCULTO", 7);
  std::memcpy(reg.reserva552, "TAMBIEN", 8);
  ASSERT_EQ(ModificarPerfilLocal(&reg), 0);
  {
    Terminal t(inst_, "pmenu");
    ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
    t.Texto("3");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("1.- ENTORNO LOCAL")) << t.Pantalla();
    t.Texto("1");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("M.- MODIFICACION")) << t.Pantalla();
    t.Texto("M");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("A12345678")) << t.Pantalla();
    t.Teclas({"Enter"});
    t.Texto("NORTE  ");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("M.- MODIFICACION")) << t.Pantalla();
    ASSERT_GT(t.Pid(), 0);
    ::kill(t.Pid(), SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  ASSERT_EQ(LeerPerfilLocal(&reg), 0);
  EXPECT_STREQ(reg.nombre_local, "NORTE");
  EXPECT_STREQ(reg.reserva80, "OCULTO");
  EXPECT_STREQ(reg.reserva552, "TAMBIEN");
}

}  // namespace
