// pmenu's operator screen on a real terminal against the queue tool serving
// the engine's queue 78: every request with its type and length (golden
// bodies for 15 and 21), the reports in the status window and in the live
// state list, the remote register screen, the remote operator's text and
// the session table across visits.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/tampon/tampon.h"
#include "common/testkit/proceso.h"
#include "common/testkit/testkit.h"
#include "menus/tests/operador_prueba.h"
#include "menus/tests/terminal.h"
#include "platform/perfil/perfil.h"
#include "protocol/entorno_quirvenp.h"

namespace {

using qvn::test::RunProgram;


// A type-10 report of `largo` bytes (InformeMenu::kLongitud for a whole one).
std::string Informe(int clase, const std::string& sesion, char dir, const std::string& estado,
                    const std::string& a, const std::string& b, const std::string& texto,
                    size_t largo = InformeMenu::kLongitud) {
  std::string m(InformeMenu::kLongitud, '\0');
  m[0] = static_cast<char>(clase);
  m.replace(1, sesion.size(), sesion);
  m[28] = dir;
  m.replace(29, estado.size(), estado);
  m.replace(46, a.size(), a);
  m.replace(59, b.size(), b);
  m.replace(72, texto.size(), texto);
  return m.substr(0, largo);
}

class OperadorP : public qvn::test::InstallationTest {
 protected:
  std::string Colas() const { return ColasDe(inst_); }
  void Motor(const std::string& reglas = "") {
    std::vector<std::string> argv{qvn::test::BinPath("qvnq"), "serve", "78"};
    if (!reglas.empty()) argv.insert(argv.end(), {"-e", reglas});
    motor_ = std::make_unique<qvn::test::Proceso>(argv, std::vector<std::string>{Colas()}, inst_.path("log/qvnq.out"));
    ASSERT_TRUE(motor_->Espera("READY 78.0")) << motor_->Salida();
  }
  void Envia(int tipo, const std::string& cuerpo) { EnviaAMenus(inst_, tipo, cuerpo); }
  void Entra(Terminal& t) {
    ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
    t.Linea("1");
    ASSERT_TRUE(t.Espera("R.- CONSULTA FICHERO RECEPCION REMOTO")) << t.Pantalla();
  }
  // The last MSG line of type `tipo` once it came.
  std::string Mensaje(int tipo, int veces = 1) {
    const std::string clave = "MSG type=" + std::to_string(tipo) + " ";
    EXPECT_TRUE(motor_->Espera(clave, qvn::test::kEsperaMs, veces)) << motor_->Salida();
    const std::string s = motor_->Salida();
    const size_t p = s.rfind(clave);
    return p == std::string::npos ? "" : s.substr(p, s.find('\n', p) - p);
  }
  void Sale(Terminal& t) {
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  std::unique_ptr<qvn::test::Proceso> motor_;
};

TEST_F(OperadorP, SinMotor) {
  Terminal t(inst_, "pmenu");
  ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
  t.Linea("1");
  EXPECT_TRUE(t.Espera("Sistema QUIRVEN/P no arrancado")) << t.Pantalla();
  Sale(t);
}

// Every option's type and length; golden bodies for 15 and 21; a filter on
// E, R and 8 is refused.
TEST_F(OperadorP, PeticionesYSusCuerpos) {
  Motor();
  Terminal t(inst_, "pmenu");
  Entra(t);
  struct Caso {
    const char* opcion;
    int tipo, largo;
  };
  const Caso casos[] = {{"1", 14, 33}, {"2", 15, 34}, {"3", 16, 33}, {"4", 17, 33}, {"5", 18, 33},
                        {"6", 19, 33}, {"7", 20, 33}, {"E", 22, 33}, {"R", 23, 33}};
  for (const Caso& c : casos) {
    t.Linea(c.opcion);
    t.Linea("S1");
    const std::string l = Mensaje(c.tipo);
    EXPECT_NE(l.find("from=75."), std::string::npos) << l;
    EXPECT_NE(l.find("len=" + std::to_string(c.largo) + " body=5331" + std::string(2 * (c.largo - 2), '0')),
              std::string::npos)
        << c.opcion << ": " << l;
    if (c.tipo >= 22) {
      ASSERT_TRUE(t.Espera("Pulse ESC para salir")) << t.Pantalla();
      EXPECT_NE(t.Pantalla().find(c.tipo == 22 ? "- EMISOR REMOTO -" : "- RECEPTOR REMOTO -"), std::string::npos)
          << t.Pantalla();
      t.Teclas({"Escape"});
      ASSERT_TRUE(t.EsperaSin("Pulse ESC para salir")) << t.Pantalla();
    }
  }
  // Option 8: 93 bytes, the text at 33.
  t.Linea("8");
  t.Linea("S1");
  ASSERT_TRUE(t.Espera("MENSAJE :")) << t.Pantalla();
  t.Linea("Hola remoto");
  std::string cuerpo(93, '\0');
  cuerpo.replace(0, 2, "S1");
  cuerpo.replace(33, 11, "Hola remoto");
  EXPECT_NE(Mensaje(21).find("len=93 body=" + Hex(cuerpo)), std::string::npos) << motor_->Salida();
  // The message carries 59 characters and the NUL: the field takes 59, a
  // 60th key is not taken, and every character it holds goes out, the
  // last one too.
  t.Linea("8");
  t.Linea("S1");
  ASSERT_TRUE(t.Espera("MENSAJE :")) << t.Pantalla();
  const std::string texto = std::string(58, 'x') + "yz";
  t.Texto(texto);
  ASSERT_TRUE(t.Espera(texto.substr(0, 59))) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find(texto), std::string::npos) << t.Pantalla();
  t.Teclas({"Enter"});
  cuerpo.replace(33, 60, texto.substr(0, 59) + '\0');
  EXPECT_NE(Mensaje(21, 2).find("len=93 body=" + Hex(cuerpo)), std::string::npos) << motor_->Salida();
  // Option 1 with 26 '0' asks for every session and opens the list.
  t.Linea("1");
  t.Linea(std::string(26, '0'));
  EXPECT_NE(Mensaje(14, 2).find("len=33 body=" + Hex(std::string(26, '0')) + std::string(14, '0')), std::string::npos);
  ASSERT_TRUE(t.Espera("ESTADO EMISION   ESTADO RECEPCION")) << t.Pantalla();
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("ESTADO EMISION   ESTADO RECEPCION")) << t.Pantalla();
  for (const char* o : {"E", "R", "8"}) {
    t.Linea(o);
    t.Linea("S*");
    EXPECT_TRUE(t.Espera("Esta opcion no admite filtro de sesion")) << o << t.Pantalla();
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.EsperaSin("Esta opcion no admite filtro de sesion")) << t.Pantalla();
  }
  Sale(t);
}

// A typed session name goes to the engine as the session stored under it,
// found as the commands find it: "PE\xD1A" stored in Latin-1, typed on a
// UTF-8 terminal and typed in UTF-8 and lower case under C (the bytes
// taken as given); "PAGOS" typed in lower case. A request for no stored
// session carries the name as typed.
TEST_F(OperadorP, UnNombreTecleadoPideLaSesionGuardada) {
  for (const char* n : {"PE\xD1" "A", "PAGOS"}) {
    Perfil_sesion s{};
    std::strcpy(s.sesion, n);
    std::strcpy(s.codigo_local, "L00000001");
    std::strcpy(s.codigo_remoto, "R00000001");
    std::strcpy(s.aplic, n[1] == 'E' ? "000001" : "000002");
    ASSERT_EQ(AnadirPerfilSesion(n, &s), 0);
  }
  Motor();
  const struct {
    const char* lc_all;
    const char* tecleado;
    const char* pedido;
  } casos[] = {{"C.UTF-8", "PE\xC3\x91" "A", "PE\xD1" "A"},
               {"C", "pe\xC3\x91" "a", "PE\xD1" "A"},
               {"C.UTF-8", "pagos", "PAGOS"},
               {"C.UTF-8", "otra", "otra"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.lc_all) + " " + c.tecleado);
    const qvn::test::ConLocale terminal(c.lc_all);
    Terminal t(inst_, "pmenu", "", std::string("LC_ALL=") + c.lc_all);
    Entra(t);
    const int antes = motor_->Cuenta("MSG type=16 ");
    t.Linea("3");
    t.Bytes(c.tecleado);
    t.Teclas({"Enter"});
    const std::string pedido(c.pedido);
    const std::string cuerpo = pedido + std::string(33 - pedido.size(), '\0');
    EXPECT_NE(Mensaje(16, antes + 1).find("len=33 body=" + Hex(cuerpo)), std::string::npos) << motor_->Salida();
    Sale(t);
  }
}

// Reports in the status window: counters and state per direction, both for
// another direction letter, a text that changes only the text, a short
// report with none of an earlier one's bytes, the remote operator's text
// with its control bytes blanked; the table kept across visits.
TEST_F(OperadorP, InformesEnLaVentanaDeEstado) {
  Motor();
  Terminal t(inst_, "pmenu");
  Entra(t);
  Envia(10, Informe(1, "S1", 'E', "ACTIVA", "00000012", "00000034", ""));
  ASSERT_TRUE(t.Espera("ACTIVA")) << t.Pantalla();
  std::string p = t.Pantalla();
  EXPECT_NE(p.find("SESION: S1" + std::string(25, ' ') + "EMISION  : 00000012/00000034 ACTIVA"), std::string::npos) << p;
  Envia(10, Informe(1, "S1", 'R', "RECIBIENDO", "", "00000007", ""));
  ASSERT_TRUE(t.Espera("RECIBIENDO")) << t.Pantalla();
  p = t.Pantalla();
  EXPECT_NE(p.find("RECEPCION:         /00000007 RECIBIENDO"), std::string::npos) << p;
  EXPECT_NE(p.find("00000012/00000034 ACTIVA"), std::string::npos) << p;
  Envia(10, Informe(1, "S1", '*', "LIBRE", "", "", ""));
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    std::string s = t.Pantalla();
    return s.find("00000034 LIBRE") != std::string::npos && s.find("00000007 LIBRE") != std::string::npos;
  })) << t.Pantalla();
  Envia(10, Informe(0, "S1", 'E', "NOVALE", "99999999", "", "Un texto"));
  ASSERT_TRUE(t.Espera("Un texto")) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find("NOVALE"), std::string::npos);
  EXPECT_EQ(t.Pantalla().find("99999999"), std::string::npos);
  // A long state, then a report cut after two bytes of its state.
  Envia(10, Informe(1, "S2", 'E', "ABCDEFGHIJKL", "11111111", "22222222", ""));
  ASSERT_TRUE(t.Espera("ABCDEFGHIJKL")) << t.Pantalla();
  Envia(10, Informe(1, "S3", 'E', "XY", "", "", "", 31));
  ASSERT_TRUE(t.Espera("SESION: S3")) << t.Pantalla();
  p = t.Pantalla();
  EXPECT_NE(p.find("EMISION  :         /         XY\n"), std::string::npos) << p;
  EXPECT_EQ(p.find("CDEFGHIJKL"), std::string::npos) << p;
  // The remote operator's text.
  std::string eop(107, '\0');
  eop.replace(0, 2, "S1");
  eop.replace(33, 13, "Hola\x1b[2J\x07" "fin");
  Envia(11, eop);
  ASSERT_TRUE(t.Espera("EOP[Hola [2J fin")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("R.- CONSULTA FICHERO RECEPCION REMOTO"), std::string::npos);
  // A register with no register window open is dropped.
  Envia(12, std::string(27 + 261, '\0'));
  // Out and in again: S1's entry keeps its states.
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("3.- ADMINISTRADOR")) << t.Pantalla();
  Entra(t);
  Envia(10, Informe(0, "S1", 'E', "", "", "", "Otra vez"));
  ASSERT_TRUE(t.Espera("Otra vez")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("00000034 LIBRE"), std::string::npos) << t.Pantalla();
  // Reasons longer than a row wrap onto the next one, whole: the end that
  // says what to fix (the address) stays.
  struct Caso {
    const char* texto;
    const char* fila1;
    const char* fila2;
  };
  const Caso casos[] = {
      {"173 La direccion remota llamada no tiene puerto: solo admite llamadas del remoto (127.0.0.5)",
       "173 La direccion remota llamada no tiene puerto: solo admite llamadas", "del remoto (127.0.0.5)"},
      {"109 Conexion abortada (causa 13) C=0D: el remoto no admite la direccion del llamante o la sesion",
       "109 Conexion abortada (causa 13) C=0D: el remoto no admite la", "direccion del llamante o la sesion"},
  };
  for (const Caso& c : casos) {
    Envia(10, Informe(0, "S1", 'E', "", "", "", c.texto));
    ASSERT_TRUE(t.Espera(std::string("  ") + c.fila2)) << c.texto << "\n" << t.Pantalla();
    p = t.Pantalla();
    EXPECT_NE(p.find(std::string("  ") + c.fila1 + "\n"), std::string::npos) << p;
  }
  Sale(t);
}

// The state list: opened with no report, filled from line 2 in arrival
// order; sessions past the last usable line are kept but not drawn.
TEST_F(OperadorP, ListaDeEstados) {
  Motor();
  Terminal t(inst_, "pmenu");
  Entra(t);
  Envia(10, Informe(1, "ANTES", 'E', "ACTIVA", "", "", ""));
  ASSERT_TRUE(t.Espera("SESION: ANTES")) << t.Pantalla();
  t.Linea("1");
  t.Linea(std::string(26, '0'));
  ASSERT_TRUE(t.Espera("Pulse ESC para salir")) << t.Pantalla();
  // Known before the list opened, but no report since: not listed.
  {
    std::string p = t.Pantalla();
    EXPECT_EQ(p.find("ANTES"), p.rfind("ANTES")) << p;
  }
  // 14 sessions: the window (rows 3 to 19) has usable lines 2 to 14.
  for (int i = 0; i < 14; ++i) {
    char s[8];
    std::snprintf(s, sizeof s, "L%02d", i);
    Envia(10, Informe(1, s, i % 2 ? 'R' : 'E', i % 2 ? "RECIBE" : "EMITE", "", "", ""));
    ASSERT_TRUE(t.Espera(std::string(s) + " ")) << t.Pantalla();
  }
  std::string p = t.Pantalla();
  size_t fila0 = p.find("L00 ");
  char esperada[100];
  std::snprintf(esperada, sizeof esperada, "%-26.26s %-16s %s", "L01", "", "RECIBE");
  EXPECT_NE(p.find(esperada), std::string::npos) << p;
  std::snprintf(esperada, sizeof esperada, "%-26.26s %s", "L00", "EMITE");
  EXPECT_NE(p.find(esperada), std::string::npos) << p;
  // L12 is on line 14 (screen row 17); L13 would be on line 15: not drawn.
  EXPECT_NE(p.find("L12 "), std::string::npos) << p;
  EXPECT_LT(fila0, p.find("L12 "));
  ASSERT_TRUE(t.Espera("SESION: L13")) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find("\n L13 "), std::string::npos) << t.Pantalla();
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("Pulse ESC para salir")) << t.Pantalla();
  Sale(t);
}

// "E" answered with a type-12 register: the register screen shows the
// line's fields with direction 'E' and the session.
TEST_F(OperadorP, RegistroRemoto) {
  std::string linea(261, '\0');
  linea.replace(linea_control::COL_TOTAL, 12, "000000000123");
  linea.replace(linea_control::COL_CONFIRMADOS, 12, "000000000100");
  linea.replace(linea_control::COL_COMPLETO, 10, "EN CURSO\x1b[");
  linea.replace(linea_control::COL_FECHA_INICIO, 10, "2026/12/14");
  linea[0] = 'X';
  Motor("on 22 reply 12 {req:0:27}" + Hex(linea));
  Terminal t(inst_, "pmenu");
  Entra(t);
  t.Linea("E");
  t.Linea("SESUNO");
  ASSERT_TRUE(t.Espera("NUMERO TOTAL REGISTROS : 000000000123")) << t.Pantalla();
  std::string p = t.Pantalla();
  EXPECT_NE(p.find("FICHERO : E"), std::string::npos) << p;
  EXPECT_NE(p.find("SESION : SESUNO"), std::string::npos) << p;
  EXPECT_NE(p.find("N. REG. CONFIRMADOS    : 000000000100"), std::string::npos) << p;
  EXPECT_NE(p.find("ESTADO TRANSMISION     : EN CURSO ["), std::string::npos) << p;
  EXPECT_NE(p.find("FECHA INIC TRANSMISION : 2026/12/14"), std::string::npos) << p;
  EXPECT_NE(p.find("- EMISOR REMOTO -"), std::string::npos) << p;
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("R.- CONSULTA FICHERO RECEPCION REMOTO")) << t.Pantalla();
  Sale(t);
}

}  // namespace
