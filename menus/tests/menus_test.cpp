// gmenu and pmenu on a real terminal (terminal.h): start, menus, exit,
// signals, options and the local environment screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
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

// A terminating signal, and a crash signal (SEGV, BUS: the reset strings
// saved at start written straight to the terminal), end the program with 1
// and give the terminal back: normal screen, cursor shown. At log level 2
// the log tells which signal ended it.
TEST_F(Menus, SenalDeFinRestauraElTerminal) {
  const struct {
    const char* programa;
    int senal;
  } casos[] = {{"gmenu", SIGTERM}, {"pmenu", SIGTERM}, {"gmenu", SIGSEGV}, {"pmenu", SIGBUS}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.programa) + " " + strsignal(c.senal));
    const std::string log = inst_.path("log/" + std::string(c.programa) + ".log");
    ::unlink(log.c_str());
    Terminal t(inst_, c.programa, "", "QVN_DBGL=2");
    ASSERT_TRUE(t.Espera("3.- ADMINISTRADOR")) << t.Pantalla();
    EXPECT_EQ(t.Formato("#{alternate_on}"), "1");
    int pid = t.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, c.senal), 0);
    EXPECT_EQ(t.Fin(), 1);
    EXPECT_EQ(t.Formato("#{alternate_on}"), "0");
    EXPECT_EQ(t.Formato("#{cursor_flag}"), "1");
    const std::string linea = " SigHaltHandler(" + std::to_string(c.senal) + ")\n";
    EXPECT_NE(qvn::test::ReadFile(log).find(linea), std::string::npos) << qvn::test::ReadFile(log);
  }
}

// The terminals die under running menus (their tmux servers killed at
// once): every program ends instead of staying behind, whatever it was
// waiting on. The dying session's SIGHUP and SIGCONT race each program's
// own exit, so every case runs on several terminals.
TEST_F(Menus, TerminalPerdidoTerminaElPrograma) {
  const struct {
    const char* programa;
    std::vector<std::string> teclas;
    const char* espera;
  } casos[] = {
      {"gmenu", {}, "3.- ADMINISTRADOR"},
      {"gmenu", {"Escape"}, "Salir de QUIrven/G (S/N)"},
      {"pmenu", {}, "3.- ADMINISTRADOR"},
      {"pmenu", {"1", "Enter"}, "Sistema QUIRVEN/P no arrancado"},
      {"gcmenu", {}, "GESTION DE CLAVES"},
  };
  struct Abierto {
    std::unique_ptr<Terminal> t;
    std::string nombre, socket;
    int pid, servidor;
  };
  std::vector<Abierto> abiertos;
  for (int vez = 0; vez < 3; ++vez) {
    for (const auto& c : casos) {
      Abierto a{std::make_unique<Terminal>(inst_, c.programa), std::string(c.programa) + " " + c.espera, "", 0, 0};
      if (!c.teclas.empty()) {
        ASSERT_TRUE(a.t->Espera("1.- ")) << a.t->Pantalla();
        a.t->Teclas(c.teclas);
      }
      ASSERT_TRUE(a.t->Espera(c.espera)) << a.nombre << "\n" << a.t->Pantalla();
      a.pid = a.t->Pid();
      a.servidor = a.t->Servidor();
      a.socket = a.t->Formato("#{socket_path}");
      ASSERT_GT(a.pid, 0);
      ASSERT_GT(a.servidor, 0);
      abiertos.push_back(std::move(a));
    }
  }
  for (const Abierto& a : abiertos) ASSERT_EQ(::kill(a.servidor, SIGKILL), 0);
  for (const Abierto& a : abiertos) {
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return ProcesoTerminado(a.pid); })) << a.nombre;
    if (!ProcesoTerminado(a.pid)) ::kill(a.pid, SIGKILL);
    ::unlink(a.socket.c_str());
  }
}

// F1 on a field shows its topic's text from the program's help file.
TEST_F(Menus, AyudaDeCampos) {
  const struct {
    const char* programa;
    std::vector<std::string> lineas;  // typed, each followed by Enter, to reach the field
    const char* campo;                // on the screen once there
    const char* texto;                // of the help
  } casos[] = {
      {"gmenu", {"2", "3", "", ""}, "HORA  (HH/MM/SS)", "Hora HH:MM:SS. En blanco no filtra."},
      {"gmenu", {"2", "1"}, "PRESENTACION (E/R)", "Sentido: E (emision) o R (recepcion)."},
      {"pmenu", {"2", "1"}, "FICHERO (E/R)", "Sentido: E (emision) o R (recepcion)."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.programa) + " " + c.campo);
    Terminal t(inst_, c.programa);
    ASSERT_TRUE(t.Espera("3.- ADMINISTRADOR")) << t.Pantalla();
    for (size_t i = 0; i < c.lineas.size(); ++i) {
      t.Linea(c.lineas[i]);
      if (i == 1) {
        ASSERT_TRUE(t.Espera(c.campo)) << t.Pantalla();
      }
    }
    t.Teclas({"F1"});
    EXPECT_TRUE(t.Espera(c.texto)) << t.Pantalla();
    EXPECT_EQ(t.Pantalla().find("No hay ayuda"), std::string::npos) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
}

// A terminal whose input has ended (here the program reads from /dev/null)
// ends the program with 1 instead of a busy wait for keys.
TEST_F(Menus, EntradaTerminadaTerminaElPrograma) {
  for (const char* programa : {"gmenu", "pmenu"}) {
    SCOPED_TRACE(programa);
    Terminal t(inst_, programa, "</dev/null");
    int fin = t.Fin();
    EXPECT_EQ(fin, 1) << t.Pantalla();
    if (fin == -1) t.Senal(SIGKILL);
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
// installation, whose default port asks for its address; the record is
// written; a modification keeps what the screen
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
    // The default port alone listens on every address of the host.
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
  EXPECT_STREQ(reg.escucha[0].ip, "");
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
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  ASSERT_EQ(LeerPerfilLocal(&reg), 0);
  EXPECT_STREQ(reg.nombre_local, "NORTE");
  EXPECT_STREQ(reg.reserva80, "OCULTO");
  EXPECT_STREQ(reg.reserva552, "TAMBIEN");
}

}  // namespace
