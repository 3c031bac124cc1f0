// gmenu's operator screen on a real terminal against the queue tool serving
// the management server's queue 79: the requests with their bodies, the
// picker, the notices in the status window, the state table and a server
// that goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/estado/estado.h"
#include "common/testkit/proceso.h"
#include "menus/tests/operador_prueba.h"
#include "menus/tests/terminal.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::RunProgram;


// A notice of `largo` bytes (153 for a whole one).
std::string Notificacion(int tipo, const std::string& pres, char dir, const std::string& estado,
                         const std::string& texto, size_t largo = 153) {
  std::string b(153, '\0');
  b[0] = static_cast<char>(tipo);
  b.replace(1, pres.size(), pres);
  b[28] = dir;
  b.replace(29, estado.size(), estado);
  b.replace(72, texto.size(), texto);
  return b.substr(0, largo);
}

class OperadorG : public qvn::test::InstallationTest {
 protected:
  std::string Colas() const { return ColasDe(inst_); }
  void Servidor() {
    servidor_ = std::make_unique<qvn::test::Proceso>(
        std::vector<std::string>{qvn::test::BinPath("qvnq"), "serve", "79"}, std::vector<std::string>{Colas()},
        inst_.path("log/qvnq.out"));
    ASSERT_TRUE(servidor_->Espera("READY 79.0")) << servidor_->Salida();
  }
  void Notifica(const std::string& cuerpo) { EnviaAMenus(inst_, 108, cuerpo); }
  void Presentacion(char tipo, const std::string& nombre) {
    RegistroPerfilG r;
    std::memset(&r, 0, sizeof r);
    r.tipo = tipo;
    std::snprintf(r.presentacion, sizeof r.presentacion, "%s", nombre.c_str());
    ASSERT_EQ(AnadirPerfilSesionZOP(tipo, nombre.c_str(), &r), 0) << nombre;
  }
  // From the main menu into the operator screen.
  void Entra(Terminal& t) {
    ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
    t.Linea("1");
    ASSERT_TRUE(t.Espera("C.- CONSULTA DE ESTADOS DE PRESENTACION")) << t.Pantalla();
  }
  void Sale(Terminal& t) {
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  std::unique_ptr<qvn::test::Proceso> servidor_;
};

TEST_F(OperadorG, SinServidor) {
  Terminal t(inst_, "gmenu");
  ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
  t.Linea("1");
  EXPECT_TRUE(t.Espera("Sistema QUIRVEN/G no arrancado")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("3.- ADMINISTRADOR"), std::string::npos);
  Sale(t);
}

// Options 1 to 8 for P1 send types 100 to 107 with the 64-byte body: the
// name at 0, every other byte zero (instance 0: no replies).
TEST_F(OperadorG, PeticionesYSusCuerpos) {
  Servidor();
  Terminal t(inst_, "gmenu");
  Entra(t);
  const std::string cuerpo = "5031" + std::string(124, '0');
  for (int i = 0; i < 8; ++i) {
    t.Linea(std::to_string(i + 1));
    t.Linea("P1");
    const std::string linea = "MSG type=" + std::to_string(100 + i);
    ASSERT_TRUE(servidor_->Espera(linea)) << servidor_->Salida();
    const std::string s = servidor_->Salida();
    const std::string l = s.substr(s.find(linea), s.find('\n', s.find(linea)) - s.find(linea));
    EXPECT_NE(l.find("from=75."), std::string::npos) << l;
    EXPECT_NE(l.find("len=64 body=" + cuerpo), std::string::npos) << l;
  }
  const char* nombres[] = {"LoadE", "InitE", "Send", "EndE", "InitR", "UnloadR", "Recv", "EndR"};
  for (const char* n : nombres) EXPECT_NE(servidor_->Salida().find(std::string("name=") + n + " "), std::string::npos) << n;
  Sale(t);
}

// '*' opens the picker over the 'P' profiles; Enter sends for the row,
// marks it and keeps the list; a filter matching only 'R' and 'A' profiles
// finds nothing.
TEST_F(OperadorG, Selector) {
  Presentacion('P', "PRES1");
  Presentacion('P', "PRES2");
  Presentacion('R', "REM1");
  Presentacion('A', "APL1");
  Servidor();
  Terminal t(inst_, "gmenu");
  Entra(t);
  t.Linea("3");
  t.Linea("*");
  ASSERT_TRUE(t.Espera("PRES2")) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find("REM1"), std::string::npos);
  // The title's marks highlight it; they are not shown.
  EXPECT_NE(t.Pantalla().find("PRESENTACION"), std::string::npos) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find("~PRESENTACION~"), std::string::npos) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(servidor_->Espera("MSG type=102")) << servidor_->Salida();
  // The server's notices redraw the screen: the list stays on top.
  Notifica(Notificacion(1, "PRES1", 'E', "EMITIENDO       ", ""));
  Notifica(Notificacion(0, "PRES1", 'E', "", "Emision en curso"));
  ASSERT_TRUE(t.Espera("ENVIADO")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("PRES2"), std::string::npos) << t.Pantalla();
  t.Teclas({"Down"});
  t.Teclas({"Enter"});
  ASSERT_TRUE(servidor_->Espera("MSG type=102", qvn::test::kEsperaMs, 2)) << servidor_->Salida();
  std::string s = servidor_->Salida();
  EXPECT_NE(s.find("body=" + Hex("PRES1")), std::string::npos) << s;
  EXPECT_NE(s.find("body=" + Hex("PRES2")), std::string::npos) << s;
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    std::string p = t.Pantalla();
    size_t a = p.find("PRES1"), b = p.find("PRES2");
    return a != std::string::npos && b != std::string::npos && p.find("ENVIADO", a) != std::string::npos &&
           p.find("ENVIADO", b) != std::string::npos;
  })) << t.Pantalla();
  // The marks sit at column 60 of each row.
  {
    std::string p = t.Pantalla();
    size_t fila = p.rfind('\n', p.find("PRES1")) + 1;
    EXPECT_EQ(p.substr(fila, 80).find("ENVIADO"), p.substr(fila, 80).find("PRES1") - 4 + 60) << p;
  }
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("C.- CONSULTA DE ESTADOS")) << t.Pantalla();
  t.Linea("3");
  t.Linea("A*");
  EXPECT_TRUE(t.Espera("No hay presentaciones con ese filtro")) << t.Pantalla();
  Sale(t);
}

// Notices: a state per direction, a log message (kind 0) that shows its
// text (the whole of it, on two rows) and leaves its direction's last state, the machine's end mark that
// leaves it too, control bytes blanked, a short notice that shows none
// of an earlier one's bytes, other message types ignored. A long message
// in pieces (kind 0, then continuations) shows joined: its start and the
// directory at its end, the cut between them marked.
TEST_F(OperadorG, Notificaciones) {
  Servidor();
  Terminal t(inst_, "gmenu");
  Entra(t);
  Notifica(Notificacion(1, "PRESA", 'E', "CARGANDO        ", ""));
  Notifica(Notificacion(1, "PRESB", 'R', "RECIBIENDO      ", ""));
  ASSERT_TRUE(t.Espera("RECIBIENDO")) << t.Pantalla();
  {
    std::string p = t.Pantalla();
    EXPECT_NE(p.find("PRESENTACION : PRESA                       EMISION   : CARGANDO"), std::string::npos) << p;
    EXPECT_NE(p.find("PRESENTACION : PRESB                       RECEPCION : RECIBIENDO"), std::string::npos) << p;
  }
  Notifica(Notificacion(0, "PRESA", 'E', "", "Fichero cargado\x1b[2J"));
  ASSERT_TRUE(t.Espera("Fichero cargado")) << t.Pantalla();
  {
    std::string p = t.Pantalla();
    // The last state stays: a log message carries none.
    EXPECT_NE(p.find("PRESENTACION : PRESA                       EMISION   : CARGANDO"), std::string::npos) << p;
    EXPECT_NE(p.find("Fichero cargado [2J"), std::string::npos) << p;
    EXPECT_NE(p.find("C.- CONSULTA DE ESTADOS"), std::string::npos) << p;
  }
  // The machine's end mark ("...") leaves the state it ended in.
  Notifica(Notificacion(1, "PRESA", 'E', "FINALIZADA      ", ""));
  ASSERT_TRUE(t.Espera("EMISION   : FINALIZADA")) << t.Pantalla();
  Notifica(Notificacion(1, "PRESA", 'E', "...", ""));
  Notifica(Notificacion(0, "PRESA", 'E', "", "Tras el fin"));
  ASSERT_TRUE(t.Espera("Tras el fin")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("PRESENTACION : PRESA                       EMISION   : FINALIZADA"), std::string::npos)
      << t.Pantalla();
  // A notice of the whole 80 characters (a load's missing file): the text
  // rows show all of it, wrapped at a blank, the directory at its end too.
  const std::string motivo = "021 Error en la carga: CFG_NO_FILES: ningun fichero responde a /ent/f.v1 en /ent";
  ASSERT_EQ(motivo.size(), 80u);
  Notifica(Notificacion(0, "PRESA", 'E', "", motivo));
  ASSERT_TRUE(t.Espera("/ent/f.v1 en /ent")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("021 Error en la carga: CFG_NO_FILES: ningun fichero responde a"), std::string::npos)
      << t.Pantalla();
  // A shorter one leaves nothing of it on either row.
  Notifica(Notificacion(0, "PRESA", 'E', "", "Corto"));
  ASSERT_TRUE(t.EsperaSin("/ent/f.v1 en /ent")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("Corto"), std::string::npos) << t.Pantalla();
  // A reason longer than the two rows, in pieces; a state change and
  // another presentation's stray continuation come between them.
  const std::string largo =
      "021 Error en la carga: CFG_NO_FILES: ningun fichero responde a *.v01 en "
      "/srv/quirven/A/datos/entrada/nominas/2026/diciembre/delegacion/provincial/sede_central/ultimo";
  ASSERT_GT(largo.size(), 2u * 70);
  Notifica(Notificacion(0, "PRESA", 'E', "", largo.substr(0, 80)));
  Notifica(Notificacion(1, "PRESB", 'R', "ESPERANDO       ", ""));
  Notifica(Notificacion(2, "PRESB", 'E', "", "AJENA"));
  for (size_t i = 80; i < largo.size(); i += 80) Notifica(Notificacion(2, "PRESA", 'E', "", largo.substr(i, 80)));
  ASSERT_TRUE(t.Espera("provincial/sede_central/ultimo\n")) << t.Pantalla();
  {
    const std::string p = t.Pantalla();
    EXPECT_NE(p.find("021 Error en la carga: CFG_NO_FILES: ningun fichero responde a *.v01\n"), std::string::npos)
        << p;
    EXPECT_NE(p.find("en ..." + largo.substr(largo.size() - 64) + "\n"), std::string::npos) << p;
    EXPECT_EQ(p.find("AJENA"), std::string::npos) << p;
    EXPECT_NE(p.find("RECEPCION : ESPERANDO"), std::string::npos) << p;
  }
  // The file name looked for stays whole before the directory's end, each
  // cut marked.
  const std::string dir = "/srv/quirven/A/datos/entrada/nominas/2026/diciembre";
  const std::string con_nombre =
      "021 Error en la carga: CFG_NO_FILES: ningun fichero responde a " + dir + "/falta_de_nominas.v01 en " + dir;
  for (size_t i = 0; i < con_nombre.size(); i += 80)
    Notifica(Notificacion(i == 0 ? 0 : 2, "PRESA", 'E', "", con_nombre.substr(i, 80)));
  ASSERT_TRUE(t.Espera("...falta_de_nominas.v01 en ..." + dir.substr(dir.size() - 40) + "\n")) << t.Pantalla();
  // A whole notice with a long state, then one cut after two bytes of it.
  Notifica(Notificacion(1, "PRESB", 'R', "ABCDEFGHIJKLMNOP", ""));
  ASSERT_TRUE(t.Espera("ABCDEFGHIJKLMNOP")) << t.Pantalla();
  Notifica(Notificacion(1, "PRESB", 'R', "XY", "", 31));
  ASSERT_TRUE(t.EsperaSin("ABCDEFGHIJKLMNOP")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("RECEPCION : XY\n"), std::string::npos) << t.Pantalla();
  Sale(t);
}

// A reason the server cut ends with how many characters were left out: the
// last text row keeps that mark whole after what it shows of the path.
TEST_F(OperadorG, CutReasonKeepsItsMarkWhole) {
  Servidor();
  Terminal t(inst_, "gmenu");
  Entra(t);
  const std::string dir = "/srv/quirven/A/datos/entrada/nominas/2026/diciembre/delegacion/provincial";
  std::string mensaje = "021 Error en la carga: CFG_NO_FILES: ningun fichero responde a ";
  for (int i = 1; mensaje.size() < 2000; ++i)
    mensaje += dir + "/falta" + std::to_string(i) + ".v01 en " + dir + "; ";
  const std::string marca = " ... (1234 caracteres mas no mostrados)";
  mensaje = mensaje.substr(0, 1950) + marca;
  for (size_t i = 0; i < mensaje.size(); i += 80)
    Notifica(Notificacion(i == 0 ? 0 : 2, "PRESA", 'E', "", mensaje.substr(i, 80)));
  ASSERT_TRUE(t.Espera(marca + "\n")) << t.Pantalla();
  const std::string p = t.Pantalla();
  EXPECT_NE(p.find("021 Error en la carga: CFG_NO_FILES: ningun fichero responde a\n"), std::string::npos) << p;
  const size_t fin = p.find(marca + "\n");
  const size_t inicio = p.find_first_not_of(' ', p.rfind('\n', fin) + 1);
  EXPECT_LE(fin + marca.size() - inicio, 70u) << p;  // one text row
  EXPECT_NE(p.substr(inicio, fin - inicio).find("..."), std::string::npos) << p;
  Sale(t);
}

// A cut mark that fills the row is shown whole and gmenu goes on.
TEST_F(OperadorG, MarcaDeCorteQueLlenaLaFila) {
  Servidor();
  Terminal t(inst_, "gmenu");
  Entra(t);
  const std::string dir = "/srv/quirven/A/datos/entrada/nominas/2026/diciembre/delegacion/provincial/sede_central/"
                          "ultimo_di_mes";
  const std::string inicio = "021 Error en la carga: CFG_NO_FILES: ningun fichero responde a ";
  auto envia = [&](const std::string& m) {
    for (size_t i = 0; i < m.size(); i += 80) Notifica(Notificacion(i == 0 ? 0 : 2, "PRESA", 'E', "", m.substr(i, 80)));
  };
  // A mark of 68 bytes (its count that long) leaves the row no room for
  // the text.
  const std::string marca = " ... (" + std::string(33, '9') + " caracteres mas no mostrados)";
  ASSERT_EQ(marca.size(), 68u);
  envia(inicio + dir + "/falta.v01 en " + dir + marca);
  ASSERT_TRUE(t.Espera(marca + "\n")) << t.Pantalla();
  envia("Sigue vivo");
  ASSERT_TRUE(t.Espera("Sigue vivo")) << t.Pantalla();
  Sale(t);
}

// "C": one row per direction with a state, 'X' and "?????" for a failed
// query, at most 50 rows; notices while the table is shown are dropped.
TEST_F(OperadorG, TablaDeEstados) {
  // Rows come in the profiles' scan order (the order they were added).
  const std::string dir = inst_.path("tmp");
  Presentacion('P', "A0");
  ASSERT_EQ(::mkdir((dir + "/A0E.sts").c_str(), 0700), 0);  // cannot be read
  Presentacion('P', "B0");
  {
    std::string d = dir;
    RegistroEstado("B0", 'R', "RECIBIDA").EscribirRegistro(&d);
  }
  for (int i = 0; i < 51; ++i) {
    char n[8];
    std::snprintf(n, sizeof n, "Q%02d", i);
    Presentacion('P', n);
    std::string d = dir;
    RegistroEstado(n, 'E', i == 0 ? "CARGADA" : "EMITIDA").EscribirRegistro(&d);
  }
  Servidor();
  Terminal t(inst_, "gmenu");
  Entra(t);
  t.Linea("C");
  t.Linea("*");
  ASSERT_TRUE(t.Espera("FECHA-HORA CAMBIO")) << t.Pantalla();
  // The heading is drawn before the viewer's rows.
  ASSERT_TRUE(t.Espera("E Q00                        CARGADA        20")) << t.Pantalla();
  std::string p = t.Pantalla();
  EXPECT_NE(p.find("X A0                         ?????"), std::string::npos) << p;
  EXPECT_NE(p.find("R B0                         RECIBIDA       "), std::string::npos) << p;
  EXPECT_NE(p.find("E Q00                        CARGADA        20"), std::string::npos) << p;
  Notifica(Notificacion(1, "PRESZ", 'E', "CONGELADO       ", "no se ve"));
  for (int i = 0; i < 5; ++i) t.Teclas({"PageDown"});
  ASSERT_TRUE(t.Espera("E Q47 ")) << t.Pantalla();
  p = t.Pantalla();
  EXPECT_EQ(p.find("Q48"), std::string::npos) << p;  // A0, B0 and Q00 to Q47
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("FECHA-HORA CAMBIO")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("C.- CONSULTA DE ESTADOS")) << t.Pantalla();
  // A later notice still shows: the earlier one was dropped, not queued.
  Notifica(Notificacion(1, "PRESY", 'R', "DESPUES         ", ""));
  ASSERT_TRUE(t.Espera("DESPUES")) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find("CONGELADO"), std::string::npos) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find("PRESZ"), std::string::npos) << t.Pantalla();
  Sale(t);
}

// "C" lists a presentation that has no state record (never run, or idle:
// the server removes the idle state's record) with the idle state "INICIO";
// with no presentation at all it says so.
TEST_F(OperadorG, TablaDeEstadosSinEstados) {
  Servidor();
  Terminal t(inst_, "gmenu");
  Entra(t);
  t.Linea("C");
  t.Linea("*");
  ASSERT_TRUE(t.Espera("No hay presentaciones para ese filtro")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.EsperaSin("No hay presentaciones para ese filtro")) << t.Pantalla();
  Presentacion('P', "PRES1");
  Presentacion('R', "R00000001");
  t.Linea("C");
  t.Linea("*");
  ASSERT_TRUE(t.Espera("FECHA-HORA CAMBIO")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("  PRES1                      INICIO")) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find("R00000001"), std::string::npos) << t.Pantalla();  // not a presentation
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("FECHA-HORA CAMBIO")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("C.- CONSULTA DE ESTADOS")) << t.Pantalla();
  Sale(t);
}

// A terminal made smaller and then given its size back: the operator
// screen and the status window, with its last state, are drawn again
// without a key.
TEST_F(OperadorG, RedimensionRedibuja) {
  Servidor();
  Terminal t(inst_, "gmenu");
  Entra(t);
  Notifica(Notificacion(1, "PRESA", 'E', "CARGANDO        ", ""));
  ASSERT_TRUE(t.Espera("EMISION   : CARGANDO")) << t.Pantalla();
  t.Tmux({"resize-window", "-x", "60", "-y", "15"});
  ASSERT_TRUE(t.EsperaSin("EMISION   : CARGANDO")) << t.Pantalla();
  t.Tmux({"resize-window", "-x", "80", "-y", "24"});
  ASSERT_TRUE(t.Espera("EMISION   : CARGANDO")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("C.- CONSULTA DE ESTADOS DE PRESENTACION")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("- OPERADOR DE Quirven/G -")) << t.Pantalla();
  Sale(t);
}

// The server goes away while the screen is open: the receive thread ends
// (its level-2 log line says so); the next request gives "caido 1" and
// "caido 4" is shown before each further entry.
TEST_F(OperadorG, ServidorCaido) {
  Servidor();
  ::setenv("QVN_DBGL", "2", 1);
  Terminal t(inst_, "gmenu");
  ::unsetenv("QVN_DBGL");
  Entra(t);
  servidor_->Senal(SIGKILL);
  servidor_->Fin();
  RunProgram({qvn::test::BinPath("qvnq"), "remove", "79"}, "", {Colas()});
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    return qvn::test::FileExists(inst_.path("log/gmenu.log")) &&
           qvn::test::ReadFile(inst_.path("log/gmenu.log")).find("[ReceiveIGT]:End") != std::string::npos;
  }));
  t.Linea("1");
  t.Linea("P1");
  ASSERT_TRUE(t.Espera("Sistema QUIRVEN/G caido 1")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("Sistema QUIRVEN/G caido 4")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.EsperaSin("Sistema QUIRVEN/G caido")) << t.Pantalla();
  t.Linea("3");
  t.Linea("*");
  EXPECT_TRUE(t.Espera("Sistema QUIRVEN/G caido 1")) << t.Pantalla();
  t.Teclas({"Enter"});
  EXPECT_TRUE(t.Espera("Sistema QUIRVEN/G caido 4")) << t.Pantalla();
  Sale(t);
}

}  // namespace
