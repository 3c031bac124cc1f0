// The read-only screens over what the system recorded, on a real terminal:
// gmenu's presentation state with its buffer files, pmenu's buffer-file
// control record of a session and its generic session list. State and
// buffer files are written by the real libraries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/estado/estado.h"
#include "common/tampon/tampon.h"
#include "menus/tests/terminal.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil.h"

namespace {

struct Control {
  const char* aplic;
  char sentido;
  int total, confirmados;
  int fecha_creacion, hora_creacion;  // DDMMYY, HHMMSS (century 20)
};

class Consultas : public qvn::test::InstallationTest {
 protected:
  // A buffer file of L00000001 / R00000001 / `c.aplic` with its control
  // record.
  void Tampon(const Control& c, void (*ajusta)(Control_tampon&) = nullptr) {
    char ruta[fichero_tampon::RUTA_MAX];
    ASSERT_EQ(TMP_RutaEn(inst_.data().c_str(), "L00000001", "R00000001", c.aplic, c.sentido, ruta, sizeof ruta), 1);
    ::mkdir(inst_.path("tmp").c_str(), 0775);
    ::mkdir(inst_.path("tmp/L00000001").c_str(), 0775);
    ::mkdir(inst_.path("tmp/L00000001/R00000001").c_str(), 0775);
    FILE* f = TMP_Crea(ruta, nullptr);
    ASSERT_NE(f, nullptr) << ruta;
    Control_tampon ctl;
    TMP_NuevoRegistroControl(&ctl);
    ctl.longitud = 100;
    ctl.total = c.total;
    ctl.confirmados = c.confirmados;
    ctl.fecha_creacion = c.fecha_creacion;
    ctl.hora_creacion = c.hora_creacion;
    ctl.siglo_creacion = 20;
    if (ajusta) ajusta(ctl);
    ASSERT_EQ(EscribirRegistroControl(f, &ctl), 0);
    std::fclose(f);
  }
  void Sesion(const char* nombre, const char* remoto, const char* nombre_remoto, const char* aplic) {
    Perfil_sesion s;
    std::memset(&s, 0, sizeof s);
    std::strcpy(s.sesion, nombre);
    std::strcpy(s.codigo_local, "L00000001");
    std::strcpy(s.codigo_remoto, remoto);
    std::strcpy(s.nombre_remoto, nombre_remoto);
    std::strcpy(s.aplic, aplic);
    s.tipo_red = PS_RED_TCP;
    ASSERT_EQ(AnadirPerfilSesion(nombre, &s), 0);
  }
  void Sale(Terminal& t) {
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  // The presentation PAGOS of L00000001 / R00000001 with these
  // protocol-edition applications.
  void Pagos(std::vector<const char*> aplic_qvn) {
    RegistroPerfilG r;
    std::memset(&r, 0, sizeof r);
    r.tipo = 'P';
    std::strcpy(r.presentacion, "PAGOS");
    std::strcpy(r.codigo_local, "L00000001");
    std::strcpy(r.codigo_remoto, "R00000001");
    std::strcpy(r.aplic, "000001");
    std::snprintf(r.num_sesiones_qvn, sizeof r.num_sesiones_qvn, "%02zu", aplic_qvn.size());
    for (size_t i = 0; i < aplic_qvn.size(); ++i) std::strcpy(r.aplic_qvn[i], aplic_qvn[i]);
    ASSERT_EQ(AnadirPerfilSesionZOP('P', "PAGOS", &r), 0);
  }
};

// The state query of a presentation: its state and stamp, then one row per
// protocol-edition application from that application's buffer file of the
// chosen direction; an application without a buffer file leaves its row
// blank, and the other direction's files are not read.
TEST_F(Consultas, EstadoYTamponesDePresentacion) {
  ASSERT_NO_FATAL_FAILURE(Pagos({"000011", "000012", "000013"}));
  std::string dir = inst_.path("tmp");
  ::mkdir(dir.c_str(), 0775);
  RegistroEstado estado("PAGOS", 'E', "EMITIENDO");
  ASSERT_TRUE(estado.EscribirRegistro(&dir));
  Tampon({"000011", 'E', 25, 10, 141226, 101112});
  Tampon({"000013", 'E', 7, 7, 10225, 80000});
  Tampon({"000012", 'R', 99, 98, 311225, 235959});

  Terminal t(inst_, "gmenu");
  ASSERT_NO_FATAL_FAILURE(AbreEstadoDePresentacion(t));
  t.Linea("E");
  t.Texto("PAGOS");
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("- EMISORA -")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("000013")) << t.Pantalla();
  std::string p = t.Pantalla();
  EXPECT_NE(p.find("PRESENTACION : E PAGOS"), std::string::npos) << p;
  EXPECT_NE(p.find("ESTADO PRESENTACION : EMITIENDO"), std::string::npos) << p;
  EXPECT_NE(p.find("ULTIMO CAMBIO : " + estado.GetTimestamp()), std::string::npos) << p;
  EXPECT_NE(p.find("APLICACION   FECHA TAMPON        NREGS. TOTAL / CONFIRMADOS"), std::string::npos) << p;
  const std::string fila1 = "000011     2026/12/14 10:11:12   000000000025 / 000000000010";
  const std::string fila3 = "000013     2025/02/01 08:00:00   000000000007 / 000000000007";
  size_t a = p.find(fila1), c = p.find(fila3);
  ASSERT_NE(a, std::string::npos) << p;
  ASSERT_NE(c, std::string::npos) << p;
  // Between them the blank row of 000012 (its only file is a reception one).
  std::string entre = p.substr(a + fila1.size(), c - a - fila1.size());
  EXPECT_EQ(std::count(entre.begin(), entre.end(), '\n'), 2) << p;
  EXPECT_EQ(p.find("000012"), std::string::npos) << p;
  EXPECT_EQ(p.find("000000000099"), std::string::npos) << p;
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("- EMISORA -")) << t.Pantalla();
  Sale(t);
}

// The modification screen sets the number an idle presentation's next
// transfer carries (the ".nsec" file keeps the one before it); ESC or a
// blank number changes nothing, and a presentation with a state in that
// direction is refused until it is ended.
TEST_F(Consultas, ModificacionDelNumeroDePresentacion) {
  ASSERT_NO_FATAL_FAILURE(Pagos({}));
  std::string dir = inst_.path("tmp");
  ::mkdir(dir.c_str(), 0775);
  RegistroEstado estado("PAGOS", 'R', "RECIBIENDO");
  ASSERT_TRUE(estado.EscribirRegistro(&dir));
  const std::string nsec_e = dir + "/PAGOSE.nsec", nsec_r = dir + "/PAGOSR.nsec";
  qvn::test::WriteFile(nsec_e, "7");
  qvn::test::WriteFile(nsec_r, "7");
  auto nsec = [](const std::string& f) { return ::access(f.c_str(), F_OK) == 0 ? qvn::test::ReadFile(f) : "-"; };

  const struct {
    const char* sentido;
    const char* numero;  // typed; null: ESC instead
    const char* mensaje;
    const char* nsec_e;  // the files afterwards ("-": none)
    const char* nsec_r;
  } casos[] = {
      {"E", "0003", "Presentacion modificada", "2", "7"},
      {"E", nullptr, nullptr, "2", "7"},
      {"E", "", nullptr, "2", "7"},
      {"E", "12", "Presentacion modificada", "11", "7"},
      {"E", "1", "Presentacion modificada", "-", "7"},  // stored 0: no file
      {"E", "0", "Presentacion modificada", "65535", "7"},
      {"R", "0009", "La Presentacion no esta inicializada (InitE/InitR)", "65535", "7"},
      {"E", "0005", "La Presentacion no esta inicializada (InitE/InitR)", "65535", "7"},  // pending
  };
  Terminal t(inst_, "gmenu");
  ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
  t.Linea("2");
  ASSERT_TRUE(t.Espera("2.- MODIFICACION DE ESTADOS DE PRESENTACION")) << t.Pantalla();
  t.Linea("2");
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.sentido) + " " + (c.numero ? c.numero : "ESC"));
    // The last emission case finds the presentation pending without a state
    // record (a machine stopped between its files' removals).
    if (&c == &casos[std::size(casos) - 1]) qvn::test::WriteFile(dir + "/PAGOSE.lck", "");
    ASSERT_TRUE(t.Espera("PRESENTACION (E/R)")) << t.Pantalla();
    t.Linea(c.sentido);
    t.Texto("PAGOS" + std::string(21, ' '));
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("No DE PRESENTACION")) << t.Pantalla();
    if (c.numero == nullptr) {
      t.Teclas({"Escape"});
    } else {
      t.Linea(c.numero);
    }
    ASSERT_TRUE(t.EsperaSin("No DE PRESENTACION")) << t.Pantalla();
    if (c.mensaje != nullptr) {
      EXPECT_TRUE(t.Espera(c.mensaje)) << t.Pantalla();
    }
    EXPECT_EQ(nsec(nsec_e), c.nsec_e);
    EXPECT_EQ(nsec(nsec_r), c.nsec_r);
  }
  Sale(t);
}

// pmenu's buffer-file query: the session's codes name the buffer file,
// whose control record fills the "- LOCAL -" screen; a direction without a
// file at the moment is said so (a name typed in lower case is told as
// stored), a file that cannot be read is reported with the end of its
// path, and so is an unknown session.
TEST_F(Consultas, RegistroDeTamponDeSesion) {
  Sesion("SESUNO", "R00000001", "BANCO UNO", "000011");
  Tampon({"000011", 'E', 25, 10, 141226, 101112}, [](Control_tampon& c) {
    c.fecha_inicio = 151226;
    c.hora_inicio = 93000;
    c.siglo_inicio = 20;
    c.fecha_fin = 151226;
    c.hora_fin = 94559;
    c.siglo_fin = 20;
    c.completo = 'S';
    c.resultado = 91;
    c.cargado = 'C';
    c.numero = 42;
    c.ultimo = 17;
  });
  Terminal t(inst_, "pmenu");
  ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
  t.Linea("2");
  ASSERT_TRUE(t.Espera("3.- CONSULTA GENERICA DE SESIONES")) << t.Pantalla();
  t.Linea("1");
  ASSERT_TRUE(t.Espera("FICHERO (E/R)")) << t.Pantalla();
  t.Linea("E");
  t.Texto("SESUNO");
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("- LOCAL -")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("N. REG. ENVIADOS")) << t.Pantalla();
  std::string p = t.Pantalla();
  for (const char* texto : {"FICHERO : E", "SESION : SESUNO", "FECHA INIC TRANSMISION : 2026/12/15",
                            "HORA INIC TRANSMISION: 09:30:00", "FECHA ULT CONFIRMACION : 2026/12/15",
                            "HORA ULT CONFIRMACION: 09:45:59", "NUMERO TOTAL REGISTROS : 000000000025",
                            "N. REG. CONFIRMADOS    : 000000000010", "ESTADO TRANSMISION     : EMITIDO COMPLETO",
                            "CODIGO RESULTADO       : ERROR DE SINCRO", "ESTADO FICHERO         : C",
                            "FECHA CREACION         : 2026/12/14", "HORA CREACION        : 10:11:12",
                            "NUM SESION INTERCAMB : 000000000042", "N. REG. ENVIADOS     : 000000000017"})
    EXPECT_NE(p.find(texto), std::string::npos) << texto << "\n" << p;
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.EsperaSin("- LOCAL -")) << t.Pantalla();

  // SESDOS's reception buffer cannot be read: a directory in its place.
  Sesion("SESDOS", "R00000001", "BANCO UNO", "000012");
  ASSERT_EQ(::mkdir(inst_.path("tmp/L00000001/R00000001/000012R").c_str(), 0775), 0);
  const struct {
    const char* sentido;
    const char* sesion;
    const char* mensaje;
  } errores[] = {
      {"R", "SESUNO", "La sesion SESUNO no tiene fichero tampon de recepcion en este momento"},
      {"R", "sesuno", "La sesion SESUNO no tiene fichero tampon de recepcion en este momento"},
      {"R", "SESDOS", "Error al leer fichero tampon :"},
      {"E", "NOEXISTE", "Error al leer el perfil de la sesion : "},
  };
  for (const auto& e : errores) {
    ASSERT_TRUE(t.Espera("FICHERO (E/R)")) << t.Pantalla();
    t.Linea(e.sentido);
    t.Texto(std::string(e.sesion) + std::string(26 - std::strlen(e.sesion), ' '));
    t.Teclas({"Enter"});
    EXPECT_TRUE(t.Espera(e.mensaje)) << e.sesion << "\n" << t.Pantalla();
    EXPECT_EQ(t.Pantalla().find("- LOCAL -"), std::string::npos);
    // The path's end, the buffer file's name, is on the line.
    if (std::string(e.sesion) == "SESDOS") {
      EXPECT_NE(t.Pantalla().find("/R00000001/000012R"), std::string::npos) << t.Pantalla();
    }
  }
  Sale(t);
}

// The generic session list: none gives its message; sessions are listed
// sorted under the heading, whatever order they were added in.
TEST_F(Consultas, ListaGenericaDeSesiones) {
  {
    Terminal t(inst_, "pmenu");
    ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
    t.Linea("2");
    ASSERT_TRUE(t.Espera("3.- CONSULTA GENERICA DE SESIONES")) << t.Pantalla();
    t.Linea("3");
    EXPECT_TRUE(t.Espera("No existen entradas en el fichero de perfiles")) << t.Pantalla();
    Sale(t);
  }
  Sesion("SESTRES", "R00000003", "BANCO TRES", "000013");
  Sesion("SESUNO", "R00000001", "BANCO UNO", "000011");
  Sesion("SESDOS", "R00000002", "BANCO DOS", "000012");
  Terminal t(inst_, "pmenu");
  ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
  t.Linea("2");
  ASSERT_TRUE(t.Espera("3.- CONSULTA GENERICA DE SESIONES")) << t.Pantalla();
  t.Linea("3");
  ASSERT_TRUE(t.Espera("BANCO TRES")) << t.Pantalla();
  std::string p = t.Pantalla();
  EXPECT_NE(p.find("SESION           NOMBRE REMOTO   NOMB APLICACION       RED"), std::string::npos) << p;
  size_t dos = p.find("SESDOS "), tres = p.find("SESTRES "), uno = p.find("SESUNO ");
  ASSERT_NE(dos, std::string::npos) << p;
  ASSERT_NE(tres, std::string::npos) << p;
  ASSERT_NE(uno, std::string::npos) << p;
  EXPECT_LT(dos, tres);
  EXPECT_LT(tres, uno);
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("BANCO TRES")) << t.Pantalla();
  Sale(t);
}

// The log query of either edition with every field blank: all entries of
// that edition's log (none of the other's) under the heading of all names;
// the result and, back on the form, the filter fields show the first
// entry's name, date and time instead of the defaults.
TEST_F(Consultas, ConsultaDeLogSinFiltro) {
  ASSERT_EQ(OpenLog('G'), 0);
  ASSERT_EQ(WriteLogEntry("PRESUNO", 'E', 1, "PRIMER MENSAJE"), 0);
  ASSERT_EQ(WriteLogEntry("PRESDOS", 'R', 2, "SEGUNDO MENSAJE"), 0);
  ASSERT_EQ(OpenLog('P'), 0);
  ASSERT_EQ(WriteLogEntry("SESUNO", 'E', 1, "PRIMER MENSAJE"), 0);
  ASSERT_EQ(WriteLogEntry("SESDOS", 'R', 2, "SEGUNDO MENSAJE"), 0);
  CloseLog();
  const struct {
    const char* programa;
    const char* item;  // of the second menu
    const char* uno;
    const char* dos;
    const char* otro;  // a name of the other edition's log
    const char* cabecera;
    const char* resultado;  // name on the result
    const char* fecha;      // the default date on the result
    const char* formulario; // name back on the form
  } casos[] = {
      {"gmenu", "3", "PRESUNO", "PRESDOS", "SESUNO", "PRESENTACION  FECHA      HORA     MENSAJE",
       "PRESENTACION : PRESUNO", "FECHA 01/01/1970", "PRESENTACION       : PRESUNO"},
      {"pmenu", "2", "SESUNO", "SESDOS", "PRESUNO", "SESION        FECHA      HORA     MENSAJE", "SESION : SESUNO",
       "FECHA : 01/01/1970", "SESION             : SESUNO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.programa);
    Terminal t(inst_, c.programa);
    ASSERT_TRUE(t.Espera("3.- ADMINISTRADOR")) << t.Pantalla();
    t.Linea("2");
    ASSERT_TRUE(t.Espera(std::string(c.item) + ".- CONSULTA DE LOG")) << t.Pantalla();
    t.Linea(c.item);
    ASSERT_TRUE(t.Espera("FECHA (DD/MM/AAAA)")) << t.Pantalla();
    t.Linea("");
    t.Linea("");
    t.Linea("");
    ASSERT_TRUE(t.Espera(std::string(" ") + c.dos + " ")) << t.Pantalla();
    std::string p = t.Pantalla();
    EXPECT_NE(p.find(std::string(" ") + c.uno + " "), std::string::npos) << p;
    EXPECT_EQ(p.find(c.otro), std::string::npos) << p;
    EXPECT_NE(p.find(c.cabecera), std::string::npos) << p;
    EXPECT_NE(p.find(c.resultado), std::string::npos) << p;
    EXPECT_EQ(p.find(c.fecha), std::string::npos) << p;
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera(c.formulario)) << t.Pantalla();
    Sale(t);
  }
}

}  // namespace
