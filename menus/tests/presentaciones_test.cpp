// gmenu's presentation profile screens on a real terminal; records and
// file entries are checked through the profile store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/testkit/locale_latin1.h"
#include "common/testkit/proceso.h"
#include "menus/tests/operador_prueba.h"
#include "menus/tests/terminal.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/ficheros.h"
#include "profiles/lib/tests/medias_entradas.h"
#include "profiles/lib/valida_presentacion.h"
#include "server/quirveng/tests/servidor_prueba.h"

namespace {

class Presentaciones : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(AnadeLocalDePrueba(), 0);
    RegistroPerfilG r;
    std::memset(&r, 0, sizeof r);
    r.tipo = 'R';
    std::strcpy(r.presentacion, "R00000001");
    std::strcpy(r.codigo_remoto, "R00000001");
    std::strcpy(r.aplic, "000000");
    std::strcpy(r.descripcion_remoto, "BANCO UNO");
    std::strcpy(r.ver_zop_remota, "52");
    std::strcpy(r.ascii_ebcdic, "A");
    std::strcpy(r.criptografia, "N");
    ASSERT_EQ(AnadirPerfilSesionZOP('R', "R00000001", &r), 0);
    std::memset(&r, 0, sizeof r);
    r.tipo = 'A';
    std::strcpy(r.presentacion, "000001");
    std::strcpy(r.codigo_remoto, "000000000");
    std::strcpy(r.aplic, "000001");
    std::strcpy(r.descripcion_aplic, "NOMINAS");
    std::strcpy(r.prv_emision, "./utils/previo");
    ASSERT_EQ(AnadirPerfilSesionZOP('A', "000001", &r), 0);
    // The protocol sessions the presentations' application slots name.
    for (const char* aplic : {"000011", "000012"}) {
      Perfil_sesion s;
      std::memset(&s, 0, sizeof s);
      std::snprintf(s.sesion, sizeof s.sesion, "S%s", aplic);
      std::strcpy(s.codigo_local, "L00000001");
      std::strcpy(s.codigo_remoto, "R00000001");
      std::strcpy(s.aplic, aplic);
      ASSERT_EQ(AnadirPerfilSesion(s.sesion, &s), 0);
    }
  }
  // From the first window of a presentation, F3 through the remote's and
  // the application's data to the presentation's.
  void HastaPresentacion(Terminal& t) {
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DEL REMOTO -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA APLICACION -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA PRESENTACION -")) << t.Pantalla();
  }
  void Menu(Terminal& t) {
    ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
    t.Linea("3");
    ASSERT_TRUE(t.Espera("3.- PERFIL PRESENTACION")) << t.Pantalla();
    t.Linea("3");
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
  }
  // A presentation record as the profile library keeps it, with its file
  // entries.
  void PresentacionGuardada(const char* nombre, const char* aplic, const char* firmas,
                            const std::vector<std::string>& ficheros) {
    RegistroPerfilG r;
    std::memset(&r, 0, sizeof r);
    r.tipo = 'P';
    std::strcpy(r.presentacion, nombre);
    std::strcpy(r.codigo_local, "L00000001");
    std::strcpy(r.nombre_local, "CENTRAL");
    std::strcpy(r.codigo_remoto, "R00000001");
    std::strcpy(r.aplic, aplic);
    std::strcpy(r.descripcion_remoto, "BANCO UNO");
    std::strcpy(r.ver_zop_remota, "52");
    std::strcpy(r.ascii_ebcdic, "A");
    std::strcpy(r.criptografia, "N");
    std::strcpy(r.descripcion_aplic, "NOMINAS");
    std::strcpy(r.comprobar_firmas, firmas);
    std::strcpy(r.inc_sesion_pres, "N");
    std::strcpy(r.tipo_carga, "A");
    std::strcpy(r.confirmar_descargas, "N");
    std::strcpy(r.criterio_division, "N");
    std::strcpy(r.num_sesiones_qvn, "01");
    std::strcpy(r.aplic_qvn[0], "000011");
    std::strcpy(r.destino_recepcion, "/recibidos/pagos");
    std::strcpy(r.delimitador_recepcion, "N");
    std::strcpy(r.traducir_recepcion, "N");
    ASSERT_EQ(AnadirPerfilSesionZOP('P', nombre, &r), 0);
    for (const std::string& n : ficheros) {
      RegistroFicheroG f;
      std::memset(&f, 0, sizeof f);
      f.tipo = 'F';
      std::strcpy(f.presentacion, nombre);
      std::strcpy(f.nombre_fichero, n.c_str());
      std::strcpy(f.formato, "F");
      std::strcpy(f.longitud_registro, "00100");
      std::strcpy(f.alfabeto, "A");
      std::strcpy(f.compresion, "N");
      ASSERT_EQ(AnadirFicheroZOP(nombre, &f), 0);
    }
  }

  // The stored rows of `p` up to `hasta` complete, as the grid's checks
  // want its cells.
  void FilasCompletas(const char* p, unsigned long hasta = 3) {
    for (unsigned long numero = 1; numero <= hasta; ++numero) {
      unsigned long n = numero;
      RegistroFicheroG f;
      if (LeerFicheroZOP(p, &n, &f) != 0 || n != numero + 1) continue;
      std::strcpy(f.delimitador, "N");
      std::strcpy(f.traducir, "N");
      ASSERT_EQ(ModificarFicheroZOP(p, numero, &f), 0);
    }
  }

  // Starts the FF stand-in with these applications; its journal lists
  // every request it got.
  void ArrancaFF(const std::string& aplicaciones) {
    qvn::test::WriteFile(inst_.path("ff.cfg"), aplicaciones);
    ff_ = std::make_unique<qvn::test::Proceso>(
        std::vector<std::string>{qvn::test::BinPath("ffstub"), inst_.path("ff.cfg"), inst_.path("log/ff.diario")},
        std::vector<std::string>{ColasDe(inst_)}, inst_.path("log/ff.out"));
    ASSERT_TRUE(ff_->Espera("LISTO")) << ff_->Salida();
  }
  int PeticionesFF() {
    std::string d = qvn::test::ReadFile(inst_.path("log/ff.diario"));
    int n = 0;
    for (size_t p = 0; (p = d.find("250", p)) != std::string::npos; p += 3)
      if (p == 0 || d[p - 1] == '\n') ++n;
    return n;
  }
  // From the menu through screens 21 to 24 of a modification to the file
  // grid, COMPROBAR LAS FIRMAS set to `firmas` on the way (empty: kept).
  void HastaLaRejilla(Terminal& t, const char* nombre, const char* firmas) {
    t.Linea("M");
    t.Texto(nombre);
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("- MODIFICACION PRESENTACION -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DEL REMOTO -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA APLICACION -")) << t.Pantalla();
    if (*firmas) {
      for (int i = 0; i < 8; ++i) t.Teclas({"Enter"});
      t.Texto(firmas);
    }
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA PRESENTACION -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- FICHEROS DE EMISION -")) << t.Pantalla();
  }
  // From the menu, an ALTA CON COPIA of `nueva` from `origen` for the
  // application `aplic` (its session's application typed 12) to the file
  // grid.
  void CopiaHastaLaRejilla(Terminal& t, const char* nueva, const char* origen, const char* aplic) {
    t.Linea("R");
    t.Texto(nueva);
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("PRESENTACION ORIGEN :")) << t.Pantalla();
    t.Linea(origen);
    ASSERT_TRUE(t.Espera("- ALTA PRESENTACION -")) << t.Pantalla();
    t.Teclas({"Enter"});
    t.Texto(aplic);
    ASSERT_NO_FATAL_FAILURE(HastaPresentacion(t));
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("Falta la aplicacion Quirven/P 1")) << t.Pantalla();
    t.Texto("12");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- FICHEROS DE EMISION -")) << t.Pantalla();
  }
  // A new grid row from F2 up to its name cell.
  void NuevaFila(Terminal& t) {
    t.Teclas({"F2"});
    for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});
  }
  std::unique_ptr<qvn::test::Proceso> ff_;
  // A name typed without a directory, as gmenu stores it: from the
  // directory it was started in (the test's own).
  static std::string DelArranque(const std::string& nombre) {
    char cwd[4096];
    return std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + nombre;
  }
  std::vector<std::string> Ficheros(const char* p) {
    std::vector<std::string> v;
    unsigned long n = 0;
    RegistroFicheroG f;
    while (LeerFicheroZOP(p, &n, &f) == 0) v.push_back(f.nombre_fichero);
    return v;
  }
};

// Alta through screens 21 to 25 with two grid rows from F2: the record and
// its two entries are written, with the remote's and application's data
// copied; a refused CRITERIO DE DIVISION and FORMATO say what they take;
// the save is confirmed. The same codes under another name are refused. "B" asks, then
// deletes the profile and its entries.
TEST_F(Presentaciones, AltaCodigosRepetidosYBaja) {
  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    t.Linea("A");
    t.Linea("PRESA");
    ASSERT_TRUE(t.Espera("- ALTA PRESENTACION -")) << t.Pantalla();
    ASSERT_TRUE(t.Espera("L00000001")) << t.Pantalla();
    t.Linea("R00000001");
    t.Linea("000001");
    t.Linea("");
    t.Linea("");
    ASSERT_TRUE(t.Espera("- DATOS DEL REMOTO -")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("BANCO UNO")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA APLICACION -")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("NOMINAS")) << t.Pantalla();
    // COMPROBAR LAS FIRMAS, never visited, is checked on F3.
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("Valor no valido. Comprobar las firmas (Quirven FF): S o N.")) << t.Pantalla();
    t.Texto("N");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA PRESENTACION -")) << t.Pantalla();
    EXPECT_NE(t.Pantalla().find("CRITERIO DE DIVISION (V/F/N)      :"), std::string::npos) << t.Pantalla();
    t.Teclas({"F2"});
    // CRITERIO DE DIVISION (row 8 of the window) refuses 'S' and says what
    // it takes.
    ASSERT_TRUE(t.EnterHastaFila(3 + 8)) << t.Pantalla();
    t.Linea("S");
    EXPECT_TRUE(t.Espera("Valor no valido. Criterio de division: V (volumen), F (fichero) o N (ninguno).")) << t.Pantalla();
    t.Texto("V");
    t.Teclas({"F3"});
    // The presentation's one session (NUMERO DE SESIONES 01) needs its
    // application.
    ASSERT_TRUE(t.Espera("Falta la aplicacion Quirven/P 1: NUMERO DE SESIONES 1")) << t.Pantalla();
    t.Texto("11");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- FICHEROS DE EMISION -")) << t.Pantalla();
    // FORMATO 'Q' is refused with the formats it takes.
    t.Teclas({"F2", "Enter"});
    t.Linea("Q");
    EXPECT_TRUE(t.Espera("Valor no valido. Formato: B (binario), F (fijo), V (variable) o H (texto).")) << t.Pantalla();
    t.Texto("B");
    t.Teclas({"Home"});
    for (int i = 0; i < 5; ++i) t.Teclas({"Enter"});
    t.Linea("fich1.dat");
    t.Teclas({"F2"});
    for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});
    t.Linea("fich2.dat");
    t.Teclas({"Enter"});  // a blank row: past the grid
    t.Teclas({"F3"});
    ASSERT_TRUE(t.EsperaSin("- FICHEROS DE EMISION -")) << t.Pantalla();
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("Perfil de la presentacion PRESA dado de alta")) << t.Pantalla();

    t.Linea("A");
    t.Texto("PRESB");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("- ALTA PRESENTACION -")) << t.Pantalla();
    t.Linea("R00000001");
    t.Linea("000001");
    // The application check of the profile library finds the codes taken
    // before the screen's own check can.
    EXPECT_TRUE(t.Espera("La presentacion ya existe PRESA")) << t.Pantalla();
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESA", &r), 0);
  EXPECT_STREQ(r.codigo_local, "L00000001");
  EXPECT_STREQ(r.codigo_remoto, "R00000001");
  EXPECT_STREQ(r.aplic, "000001");
  EXPECT_STREQ(r.descripcion_remoto, "BANCO UNO");
  EXPECT_STREQ(r.descripcion_aplic, "NOMINAS");
  EXPECT_STREQ(r.prv_emision, "./utils/previo");
  EXPECT_STREQ(r.aplic_qvn[0], "000011");
  EXPECT_EQ(Ficheros("PRESA"), (std::vector<std::string>{DelArranque("fich1.dat"), DelArranque("fich2.dat")}));
  EXPECT_LT(LeerPerfilSesionZOP('P', "PRESB", &r), 0);

  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    t.Linea("B");
    t.Texto("PRESA");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("Esta seguro de querer borrar -PRESA- (S/N) ?")) << t.Pantalla();
    t.Linea("S");
    ASSERT_TRUE(t.EsperaSin("Esta seguro")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  EXPECT_LT(LeerPerfilSesionZOP('P', "PRESA", &r), 0);
  EXPECT_TRUE(Ficheros("PRESA").empty());
}

// "40" typed on the remote screen of an alta offers GESTION CLAVES (set to
// 'S' by the rules), CLAVE LOCAL and CLAVE REMOTA at once: F3 stops on the
// blank CLAVE LOCAL with the rule's reason. Half entries are refused on F3
// with their reasons: all application slots blank, a grid row's TRADUCIR
// that is neither S nor N. The record saved carries both letters and passes
// the presentation check the file server and the importer apply.
TEST_F(Presentaciones, Alta40YMediasEntradas) {
  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    t.Linea("A");
    t.Linea("PRES40");
    ASSERT_TRUE(t.Espera("- ALTA PRESENTACION -")) << t.Pantalla();
    t.Linea("R00000001");
    t.Texto("000002");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DEL REMOTO -")) << t.Pantalla();
    // CRIPTOGRAFIA is row 8 of the window (screen row 11).
    ASSERT_TRUE(t.EnterHastaFila(3 + 8)) << t.Pantalla();
    t.Linea("S");
    t.Linea("40");
    t.Texto("AES");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("longitud de label incorrecta")) << t.Pantalla();
    EXPECT_EQ(t.Formato("#{cursor_y}"), std::to_string(3 + 13)) << t.Pantalla();  // CLAVE LOCAL
    EXPECT_TRUE(t.Espera("ALGORITMO AUTENTICACION    : RSA")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("GESTION CLAVES V3.0 (S/N)  : S")) << t.Pantalla();
    t.Linea("A");
    t.Texto("B");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA APLICACION -")) << t.Pantalla();
    t.Teclas({"F2", "F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA PRESENTACION -")) << t.Pantalla();
    t.Teclas({"F2", "F3"});
    ASSERT_TRUE(t.Espera("Falta la aplicacion Quirven/P 1: NUMERO DE SESIONES 1")) << t.Pantalla();
    EXPECT_EQ(t.Formato("#{cursor_y}"), std::to_string(3 + 11)) << t.Pantalla();  // slot 1
    t.Texto("12");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- FICHEROS DE EMISION -")) << t.Pantalla();
    t.Teclas({"F2"});
    for (int i = 0; i < 5; ++i) t.Teclas({"Enter"});  // to TRADUCIR
    t.Linea("X");
    ASSERT_TRUE(t.Espera("Valor no valido. Traducir el fichero: S o N; S solo con alfabeto A o E.")) << t.Pantalla();
    t.Linea("N");
    t.Linea("pagos.dat");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("Perfil de la presentacion PRES40 dado de alta")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES40", &r), 0);
  EXPECT_STREQ(r.criptografia, "S");
  EXPECT_STREQ(r.version_criptografia, "40");
  EXPECT_STREQ(r.confidencialidad, "AES");
  EXPECT_STREQ(r.autenticacion, "RSA");
  EXPECT_STREQ(r.gestion_claves, "S");
  EXPECT_STREQ(r.label_local, "A");
  EXPECT_STREQ(r.label_remota, "B");
  EXPECT_STREQ(r.aplic_qvn[0], "000012");
  EXPECT_EQ(VPres_ValidaPresentacion(&r), 1);
  EXPECT_EQ(Ficheros("PRES40"), (std::vector<std::string>{DelArranque("pagos.dat")}));
}

// "M" that turns COMPROBAR LAS FIRMAS on: the old entries (file names) are
// not offered and go once the profile is written; the names typed now are
// FF applications, checked against the FF server: a name it does not know
// is refused and blanked, the list is asked for once.
TEST_F(Presentaciones, ModificacionQueCambiaLasFirmas) {
  PresentacionGuardada("PRESA", "000001", "N", {"fich1.dat", "fich2.dat"});
  ArrancaFF("aplicacion FFAPP1\naplicacion FFAPP2\n");
  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    HastaLaRejilla(t, "PRESA", "S");
    EXPECT_EQ(t.Pantalla().find("fich1.dat"), std::string::npos) << t.Pantalla();
    NuevaFila(t);
    t.Linea("NOFF");
    ASSERT_TRUE(t.Espera("La aplicacion de FF NOFF no existe")) << t.Pantalla();
    std::string p = t.Pantalla();
    EXPECT_EQ(p.find("NOFF"), p.rfind("NOFF")) << p;  // only in the message: the cell is blank
    t.Teclas({"Home"});
    t.Linea("FFAPP2");
    t.Teclas({"Enter"});  // a blank row: past the grid
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("Perfil de la presentacion PRESA modificado")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESA", &r), 0);
  EXPECT_STREQ(r.comprobar_firmas, "S");
  EXPECT_EQ(Ficheros("PRESA"), (std::vector<std::string>{"FFAPP2"}));
  EXPECT_EQ(PeticionesFF(), 1);

  // The same value again keeps the entries, shown in the grid.
  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    HastaLaRejilla(t, "PRESA", "");
    EXPECT_TRUE(t.Espera(" 1  ")) << t.Pantalla();
    EXPECT_NE(t.Pantalla().find("FFAPP2"), std::string::npos) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  EXPECT_EQ(Ficheros("PRESA"), (std::vector<std::string>{"FFAPP2"}));
}

// With the FF server down every check of a name gives "ServidorFF:" and
// refuses it; the failure is kept: a server that comes up later is not asked
// in this run. ESC on the grid writes nothing.
TEST_F(Presentaciones, ServidorFFCaido) {
  PresentacionGuardada("PRESB", "000001", "S", {});
  Terminal t(inst_, "gmenu");
  Menu(t);
  HastaLaRejilla(t, "PRESB", "");
  NuevaFila(t);
  t.Linea("FFAPP1");
  ASSERT_TRUE(t.Espera("ServidorFF:[API Quirven-FF][No hay conexion con servidor Quirven-FF]")) << t.Pantalla();
  ArrancaFF("aplicacion FFAPP1\n");
  t.Teclas({"Home"});
  t.Texto("FFAPP1");
  ASSERT_TRUE(t.EsperaSin("ServidorFF:")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("ServidorFF:")) << t.Pantalla();
  EXPECT_EQ(PeticionesFF(), 0);
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
  EXPECT_TRUE(Ficheros("PRESB").empty());
}

// "R": the new presentation is the origin's record under the new name with
// its application and protocol-edition applications cleared (their number
// kept, so the first one is asked for); the origin's
// file entries are neither offered nor copied, and the origin is unchanged.
// A presentation an earlier build stored without its first application:
// its modification stops on the presentation screen with the reason every
// program gives, and nothing is written.
TEST_F(Presentaciones, SinAplicacionGuardadaSeRechaza) {
  PresentacionGuardada("PRESM", "000001", "N", {});
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESM", &r), 0);
  perfiles::prueba::PresentacionSinAplicaciones(r);
  ASSERT_EQ(ModificarPerfilSesionZOP('P', "PRESM", &r), 0);
  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    t.Linea("M");
    t.Texto("PRESM");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("- MODIFICACION PRESENTACION -")) << t.Pantalla();
    ASSERT_NO_FATAL_FAILURE(HastaPresentacion(t));
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera(perfiles::prueba::kMotivoSinAplicaciones)) << t.Pantalla();
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  RegistroPerfilG leido;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESM", &leido), 0);
  EXPECT_EQ(std::memcmp(&leido, &r, sizeof r), 0);
}

// NOMBRE FICHERO typed as a relative name in gmenu started in the
// directory that holds the file is stored whole, so the server's load,
// which runs elsewhere, finds it: LoadE ends CARGADA. The start directory's
// name holds wildcard characters: it is stored escaped, and the load takes
// the file in it, not the one its unescaped pattern would match beside it.
// A relative name that matches nothing: the load ends 90 and names the
// pattern and the directory it searched, in the server's log and in the
// requester's reason; on the operator screen the load's result, not the
// exception program's failed start, is the last notice, the deep directory
// at its end shown.
TEST_F(Presentaciones, NombreRelativoDesdeElDirectorioDeArranque) {
  // A deep directory: the reason naming it is longer than one notice.
  const std::string envios = " envios de la delegacion provincial de administracion y nominas del ejercicio";
  const std::string dir = inst_.path("[2024]" + envios);
  ASSERT_GT(dir.size(), 80u);
  const std::string patron = PatronLiteral(dir);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  qvn::test::WriteFile(dir + "/rel.v01", std::string(300, 'x'));
  // What "[2024] envios.../rel.v01" read as a pattern matches.
  ASSERT_EQ(mkdir(inst_.path("2" + envios).c_str(), 0755), 0);
  qvn::test::WriteFile(inst_.path("2" + envios + "/rel.v01"), std::string(200, 'y'));
  // The sessions the loads spread over.
  for (const char* s : {"S000011", "S000012"}) {
    Perfil_sesion ps;
    ASSERT_EQ(LeerPerfilSesion(s, nullptr, &ps), 0);
    ps.longitud_tampon = 252;
    ps.num_version = 52;
    ASSERT_EQ(ModificarPerfilSesion(s, &ps), 0);
  }
  PresentacionGuardada("PRESR", "000001", "N", {});
  PresentacionGuardada("PRESF", "000002", "N", {});
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESF", &r), 0);
  std::strcpy(r.aplic_qvn[0], "000012");
  std::strcpy(r.excepcion, "./utils/U_EXCEPCION");
  ASSERT_EQ(ModificarPerfilSesionZOP('P', "PRESF", &r), 0);
  {
    Terminal t(inst_.home(), ColasDir(inst_), "gmenu", "", "", false, dir);
    Menu(t);
    for (const auto& [presentacion, nombre] : {std::pair<const char*, const char*>{"PRESR", "rel.v01"},
                                               std::pair<const char*, const char*>{"PRESF", "falta.v01"}}) {
      HastaLaRejilla(t, presentacion, "");
      NuevaFila(t);
      t.Linea(nombre);
      ASSERT_TRUE(t.Espera(std::string(patron + "/" + nombre).substr(0, 57))) << t.Pantalla();
      t.Teclas({"F3"});
      ASSERT_TRUE(t.Espera(std::string("Perfil de la presentacion ") + presentacion + " modificado")) << t.Pantalla();
    }
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  EXPECT_EQ(Ficheros("PRESR"), (std::vector<std::string>{patron + "/rel.v01"}));
  EXPECT_EQ(Ficheros("PRESF"), (std::vector<std::string>{patron + "/falta.v01"}));

  qvn::test::Servidor srv(inst_);
  qvn::test::RutaDePrueba cargador(inst_, "cargador52", {"cargador52"});  // the real one
  srv.ArrancaMotor();
  srv.ArrancaServidor();
  auto [rc, avisos] = srv.Peticion("LoadE", "PRESR");
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.back().rfind("CARGADA(", 0), 0u) << avisos.back();
  // The record of the files loaded names the file of the start directory.
  const std::string rel = qvn::test::ReadFile(inst_.path("tmp/PRESRE.rel"));
  EXPECT_NE(rel.find(dir + "/rel.v01" + '\0'), std::string::npos) << rel;
  EXPECT_EQ(rel.find(inst_.path("2" + envios)), std::string::npos) << rel;

  // A path in a reason writes its backslash as \x5C: the text "\xF3" and
  // the byte F3 read apart.
  std::string legible;
  for (char c : patron) legible += c == '\\' ? std::string("\\x5C") : std::string(1, c);
  const std::string motivo = "ningun fichero responde a " + legible + "/falta.v01 en " + legible;
  {
    Terminal t(inst_, "gmenu");
    ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
    t.Linea("1");
    ASSERT_TRUE(t.Espera("C.- CONSULTA DE ESTADOS DE PRESENTACION")) << t.Pantalla();
    t.Linea("1");
    t.Linea("PRESF");
    ASSERT_TRUE(t.Espera("EMISION   : FINALIZADA")) << t.Pantalla();
    ASSERT_TRUE(t.Espera("021 Error en la carga: CFG_NO_FILES: ningun fichero responde a")) << t.Pantalla();
    // The file name looked for, whole, and the directory searched, at the
    // reason's end, on the status rows too.
    ASSERT_TRUE(t.Espera("...del ejercicio/falta.v01 en ..." + motivo.substr(motivo.size() - 37) + "\n"))
        << t.Pantalla();
    EXPECT_EQ(t.Pantalla().find("045 "), std::string::npos) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  auto peticion = srv.Pide("LoadE", "PRESF");
  EXPECT_EQ(peticion->Termina(), 90);
  EXPECT_NE(peticion->Salida().find("Motivo = " + motivo + "\n"), std::string::npos) << peticion->Salida();
  EXPECT_NE(qvn::test::ReadFile(inst_.path("log/log_g.txt")).find("Motivo: " + motivo), std::string::npos);
  EXPECT_EQ(srv.Para(), 0);
}

// NOMBRE FICHERO typed in gmenu started in a deep directory: the whole
// path of 255 characters is stored, one of 256 is refused naming the field
// and its limit, as at every other door.
TEST_F(Presentaciones, NombreDeFicheroHastaSuLimiteDesdeUnDirectorioHondo) {
  std::string dir = inst_.path("hondo");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  while (dir.size() < 249) {
    dir += "/" + std::string(std::min<size_t>(100, 249 - dir.size() - 1), 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  }
  ASSERT_EQ(dir.size(), 249u);
  PresentacionGuardada("PRESR", "000001", "N", {});
  {
    Terminal t(inst_.home(), ColasDir(inst_), "gmenu", "", "", false, dir);
    Menu(t);
    HastaLaRejilla(t, "PRESR", "");
    NuevaFila(t);
    t.Linea("f.v012");  // 256 with the directory
    ASSERT_TRUE(t.Espera("NOMBRE FICHERO: hasta 255 bytes (256 dados)")) << t.Pantalla();
    t.Teclas({"Home"});
    t.Linea("f.v01 ");
    ASSERT_TRUE(t.Espera(std::string(dir + "/f.v01").substr(0, 57))) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("Perfil de la presentacion PRESR modificado")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  EXPECT_EQ(Ficheros("PRESR"), (std::vector<std::string>{dir + "/f.v01"}));
}

// A file whose name holds an accented letter, named as the operator sees
// it under a UTF-8 locale, a Latin-1 one and C: typed in gmenu (started in
// its directory), at qvnpareja and at perfcfg, the entry keeps the bytes
// the name has on disk (the characters typed encoded in the locale's set;
// at a command the bytes as given), and LoadE loads it. Under C the menus
// take no byte from 0x80 up, so gmenu has no row there. An entry naming the
// other spelling is not loaded, and the reason tells the spellings apart.
TEST_F(Presentaciones, UnFicheroNombradoComoSeTecleaSeCarga) {
  const qvn::test::LocaleLatin1 latin1(inst_.path("locale"));
  if (!latin1.motivo().empty()) GTEST_SKIP() << latin1.motivo();
  std::string entorno_latin1;
  for (const std::string& e : latin1.Entorno()) entorno_latin1 += e + " ";
  const std::string utf8 = "n\xC3\xB3mina.txt", iso = "n\xF3mina.txt";
  const struct {
    const char* locale;
    std::vector<std::string> entorno;
    std::string nombre;  // on disk and as the terminal sends it
  } locales[] = {
      {"utf8", {"LC_ALL=C.UTF-8"}, utf8},
      {"latin1", latin1.Entorno(), iso},
      {"c", {"LC_ALL=C"}, utf8},  // the bytes typed, as given
  };
  std::optional<qvn::test::ConLocale> terminal(std::in_place, "C.UTF-8");  // the terminal's own locale (tmux)
  std::vector<std::string> presentaciones;
  int n = 0;
  for (const auto& l : locales) {
    for (const std::string puerta : {"gmenu", "qvnpareja", "perfcfg"}) {
      SCOPED_TRACE(puerta + " under " + l.locale);
      const std::string dir = inst_.path(std::string(l.locale) + "-" + puerta);
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      qvn::test::WriteFile(dir + "/" + l.nombre, std::string(300, 'x'));
      // A presentation on a session of its own.
      const std::string pres = "PRESU" + std::to_string(++n), aplic = "000" + std::to_string(200 + n);
      Perfil_sesion ps;
      std::memset(&ps, 0, sizeof ps);
      std::snprintf(ps.sesion, sizeof ps.sesion, "S%s", aplic.c_str());
      std::strcpy(ps.codigo_local, "L00000001");
      std::strcpy(ps.codigo_remoto, "R00000001");
      std::strcpy(ps.aplic, aplic.c_str());
      ps.longitud_tampon = 252;
      ps.num_version = 52;
      ASSERT_EQ(AnadirPerfilSesion(ps.sesion, &ps), 0);
      PresentacionGuardada(pres.c_str(), ("000" + std::to_string(100 + n)).c_str(), "N", {});
      RegistroPerfilG r;
      ASSERT_EQ(LeerPerfilSesionZOP('P', pres.c_str(), &r), 0);
      std::strcpy(r.aplic_qvn[0], aplic.c_str());
      ASSERT_EQ(ModificarPerfilSesionZOP('P', pres.c_str(), &r), 0);
      if (puerta == "gmenu") {
        std::string entorno;
        for (const std::string& e : l.entorno) entorno += e + " ";
        Terminal t(inst_.home(), ColasDir(inst_), "gmenu", "", entorno, false, dir);
        Menu(t);
        HastaLaRejilla(t, pres.c_str(), "");
        NuevaFila(t);
        // The bytes the terminal sends for the name, one by one.
        for (const unsigned char c : l.nombre) {
          char h[4];
          std::snprintf(h, sizeof h, "%02x", c);
          t.Tmux({"send-keys", "-H", h});
        }
        t.Teclas({"Enter"});
        // On the UTF-8 terminal the field shows the whole path as typed.
        if (l.nombre == utf8) {
          EXPECT_TRUE(t.Espera(dir + "/" + utf8)) << t.Pantalla();
        }
        t.Teclas({"F3"});
        ASSERT_TRUE(t.Espera("Perfil de la presentacion " + pres + " modificado")) << t.Pantalla();
        if (l.nombre == utf8) {
          // Read back, the stored bytes are shown decoded and kept by a
          // save that does not touch them.
          HastaLaRejilla(t, pres.c_str(), "");
          EXPECT_TRUE(t.Espera(dir + "/" + utf8)) << t.Pantalla();
          t.Teclas({"F3"});
          ASSERT_TRUE(t.Espera("Perfil de la presentacion " + pres + " modificado")) << t.Pantalla();
        }
        t.Senal(SIGTERM);
        EXPECT_EQ(t.Fin(), 1);
      } else {
        const std::string ruta = dir + "/" + l.nombre;
        const std::vector<std::string> orden =
            puerta == "qvnpareja"
                ? std::vector<std::string>{qvn::test::BinPath("qvnpareja"), "fichero", pres, ruta}
                : std::vector<std::string>{qvn::test::BinPath("perfcfg"), "-Iop=A", "-Iperfil=FILE",
                                           "-Ipresent=" + pres, "-Inomfich=" + ruta, "-Iformato=B",
                                           "-Ilongreg=4020", "-Ialffich=N"};
        std::vector<std::string> entorno = l.entorno;  // perfcfg starts zopperfi from PATH
        const char* path = std::getenv("PATH");
        entorno.push_back("PATH=" + qvn::test::BinPath("") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        const qvn::test::RunResult r = qvn::test::RunProgram(orden, "", entorno);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      }
      EXPECT_EQ(Ficheros(pres.c_str()), (std::vector<std::string>{dir + "/" + l.nombre}));
      presentaciones.push_back(pres);
    }
  }
  terminal.reset();
  // The other spelling of a name on disk in UTF-8: the load's reason
  // writes the byte no locale of the test reads as \xF3.
  const std::string otra = inst_.path("utf8-qvnpareja");
  PresentacionGuardada("PRESOTRA", "000199", "N", {otra + "/" + iso});
  qvn::test::Servidor srv(inst_);
  qvn::test::RutaDePrueba cargador(inst_, "cargador52", {"cargador52"});  // the real one
  srv.ArrancaMotor();
  srv.ArrancaServidor();
  for (const std::string& pres : presentaciones) {
    auto [rc, avisos] = srv.Peticion("LoadE", pres);
    EXPECT_EQ(rc, 0) << pres;
    ASSERT_FALSE(avisos.empty()) << pres;
    EXPECT_EQ(avisos.back().rfind("CARGADA(", 0), 0u) << pres << ": " << avisos.back();
  }
  auto peticion = srv.Pide("LoadE", "PRESOTRA");
  EXPECT_EQ(peticion->Termina(), 90);
  EXPECT_NE(peticion->Salida().find("Motivo = ningun fichero responde a " + otra + "/n\\xF3mina.txt en " + otra + "\n"),
            std::string::npos)
      << peticion->Salida();
  EXPECT_EQ(srv.Para(), 0);
}

// A modification keeps a file name stored relative (by the importer or an
// earlier build) as it stands: only what the operator types is taken from
// his directory, DESTINO RECEPCION included.
TEST_F(Presentaciones, RelativoGuardadoSeConservaYDestinoTecleadoSeCompleta) {
  PresentacionGuardada("PRESK", "000001", "N", {"fich1.dat"});
  FilasCompletas("PRESK");
  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    HastaLaRejilla(t, "PRESK", "");
    ASSERT_TRUE(t.EnterHastaFila(3 + 14, 12)) << t.Pantalla();  // DESTINO RECEPCION
    t.Texto("recibidos/pagos");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("Perfil de la presentacion PRESK modificado")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESK", &r), 0);
  EXPECT_EQ(std::string(r.destino_recepcion), DelArranque("recibidos/pagos"));
  EXPECT_EQ(Ficheros("PRESK"), (std::vector<std::string>{"fich1.dat"}));
}

// Refusals that say what is missing. gmenu started in a directory whose
// name holds '%': a DESTINO RECEPCION in it, relative or whole, is refused
// (the unload's template would read the '%' as an item) naming the rule
// and the directory on the status rows, and nothing of it is stored; one
// elsewhere with an item is taken, and a relative NOMBRE FICHERO there (a
// pattern, where '%' is plain) is joined. A blank VERSION CRIPTOGRAFIA
// and a DEL that is none of D, U, N name the values they take; a new file
// row without NOMBRE is refused naming the row, its values kept. Started
// where the escaped start directory makes the name longer than the field,
// the name is refused naming the field and its limit, and not stored.
TEST_F(Presentaciones, RechazosQueDicenQueFalta) {
  PresentacionGuardada("PRESK", "000001", "N", {});
  PresentacionGuardada("PRESL", "000002", "N", {});
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESL", &r), 0);
  std::strcpy(r.aplic_qvn[0], "000012");
  ASSERT_EQ(ModificarPerfilSesionZOP('P', "PRESL", &r), 0);
  const std::string dir = inst_.path("cuota 50%s");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  {
    Terminal t(inst_.home(), ColasDir(inst_), "gmenu", "", "", false, dir);
    Menu(t);
    t.Linea("M");
    t.Texto("PRESK");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("- MODIFICACION PRESENTACION -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DEL REMOTO -")) << t.Pantalla();
    ASSERT_TRUE(t.EnterHastaFila(3 + 8)) << t.Pantalla();  // CRIPTOGRAFIA
    t.Linea("S");
    t.Teclas({"Enter"});  // VERSION CRIPTOGRAFIA left blank
    EXPECT_TRUE(t.Espera("Valor no valido. Version de criptografia: 2.2, 3.0 o 4.0 (4.0 con remoto 5.2)."))
        << t.Pantalla();
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();

    ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, "PRESK", ""));
    t.Teclas({"F2", "Enter", "Enter", "Enter"});  // a new row, to DEL
    t.Linea("X");
    ASSERT_TRUE(t.Espera("Valor no valido. Delimitador: D (CR LF) o U (LF), solo formato F; o N.")) << t.Pantalla();
    t.Teclas({"Home"});
    t.Linea("N");
    t.Teclas({"Enter", "Enter", "Enter"});  // through ALF and TRAD, NOMBRE left blank
    ASSERT_TRUE(t.Espera("Fichero 1: falta el NOMBRE")) << t.Pantalla();
    EXPECT_TRUE(t.Espera(" 1  N B 04020 N N N")) << t.Pantalla();
    t.Linea("nuevo.dat");
    ASSERT_TRUE(t.Espera((dir + "/nuevo.dat").substr(0, 57))) << t.Pantalla();
    // Enter by Enter (the first on a blank row leaves the grid), none left
    // pending to pass the field.
    ASSERT_TRUE(t.EnterHastaFila(3 + 14, 12)) << t.Pantalla();  // DESTINO RECEPCION
    // The refusal on the two status rows: the rule, then the directory
    // (its end kept); no advice to type the whole path, which would be
    // refused the same.
    const std::string regla = "DESTINO RECEPCION: el destino lee '%' como variable de plantilla y no admite un";
    const std::string fila2 = "directorio con '%' en su nombre: ";
    for (const std::string& destino : {std::string("recibidos"), dir + "/", dir + "/%D.dat"}) {
      SCOPED_TRACE(destino);
      t.Teclas({"Home"});
      t.Linea(destino + std::string(60, ' '));
      EXPECT_TRUE(t.Espera(regla + "\n")) << t.Pantalla();
      const std::string pantalla = t.Pantalla();
      const size_t f2 = pantalla.find(fila2);
      ASSERT_NE(f2, std::string::npos) << pantalla;
      EXPECT_EQ(pantalla.substr(f2, pantalla.find('\n', f2) - f2).substr(fila2.size()),
                dir.size() + fila2.size() <= 79 ? dir : "..." + dir.substr(dir.size() - (79 - fila2.size() - 3)))
          << pantalla;
      EXPECT_EQ(pantalla.find("teclee"), std::string::npos) << pantalla;
    }
    t.Teclas({"F3"});
    EXPECT_TRUE(t.Espera(regla)) << t.Pantalla();
    t.Teclas({"Home"});
    t.Texto("/recibidos/%D/" + std::string(60, ' '));
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("Perfil de la presentacion PRESK modificado")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESK", &r), 0);
  EXPECT_STREQ(r.destino_recepcion, "/recibidos/%D/");
  EXPECT_EQ(Ficheros("PRESK"), (std::vector<std::string>{dir + "/nuevo.dat"}));

  // Ten '[' in the start directory: the name fits the field as typed and
  // not escaped.
  const std::string hondo = inst_.path(std::string(10, '['));
  ASSERT_EQ(mkdir(hondo.c_str(), 0755), 0);
  const std::string nombre(255 - hondo.size() - 1, 'n');
  {
    Terminal t(inst_.home(), ColasDir(inst_), "gmenu", "", "", false, hondo);
    Menu(t);
    ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, "PRESL", ""));
    NuevaFila(t);
    t.Linea(nombre);
    EXPECT_TRUE(t.Espera("NOMBRE FICHERO: hasta 255 bytes")) << t.Pantalla();
    t.Teclas({"F3"});
    EXPECT_TRUE(t.Espera("NOMBRE FICHERO: hasta 255 bytes")) << t.Pantalla();
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  EXPECT_TRUE(Ficheros("PRESL").empty());
}

// gmenu started in a directory whose name holds a date pair: a relative
// NOMBRE FICHERO joined there, or a pair typed whole, is refused (the dump's
// import would read it as the day's date) and the field keeps what was
// typed, as is a name that ends in "/" or "/."; a file another row of the
// grid lists is refused at the save, naming both rows. Nothing of either is
// stored.
TEST_F(Presentaciones, NombreConFechaOYaListadoSeRechaza) {
  PresentacionGuardada("PRESD", "000001", "N", {"/datos/uno.dat", "/datos/dos.dat"});
  FilasCompletas("PRESD");
  const std::string dir = inst_.path("envio %D");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  {
    Terminal t(inst_.home(), ColasDir(inst_), "gmenu", "", "", false, dir);
    Menu(t);
    ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, "PRESD", ""));
    for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});  // to the first row's NOMBRE
    t.Linea("rel.v01");
    ASSERT_TRUE(t.Espera("NOMBRE FICHERO: \"%D\" se leeria como fecha")) << t.Pantalla();
    EXPECT_TRUE(t.Espera(" 1  N F 00100 N A N rel.v01\n")) << t.Pantalla();
    t.Teclas({"Home"});
    t.Linea("/datos/%M.v1");
    ASSERT_TRUE(t.Espera("NOMBRE FICHERO: \"%M\" se leeria como fecha")) << t.Pantalla();
    // A name that ends as a directory's lists no file.
    t.Teclas({"Home"});
    t.Linea("/datos/t.txt/.");
    ASSERT_TRUE(t.Espera("/datos/t.txt/\" nombra un directorio")) << t.Pantalla();
    t.Teclas({"Home"});
    t.Linea("/datos/dos.dat");
    ASSERT_TRUE(t.Espera(" 1  N F 00100 N A N /datos/dos.dat\n")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("/datos/dos.dat de la fila 2 ya en su fila 1")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("PRESENTACION PRESD: NOMBRE")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  EXPECT_EQ(Ficheros("PRESD"), (std::vector<std::string>{"/datos/uno.dat", "/datos/dos.dat"}));
}

// A row naming, in another spelling, a file another row lists ("./",
// "../" through the start directory, "//") is refused at the save, naming
// both rows; nothing is stored.
TEST_F(Presentaciones, OtraFormaDeUnFicheroListadoSeRechaza) {
  const std::string dir = inst_.path("abc");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  PresentacionGuardada("PRESF", "000001", "N", {"/datos/uno.dat", dir + "/a.v01"});
  FilasCompletas("PRESF");
  for (const std::string& tecleado : {std::string("./a.v01"), std::string("../abc/a.v01"), dir + "//a.v01"}) {
    SCOPED_TRACE(tecleado);
    Terminal t(inst_.home(), ColasDir(inst_), "gmenu", "", "", false, dir);
    Menu(t);
    ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, "PRESF", ""));
    for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});  // to the first row's NOMBRE
    t.Linea(tecleado);
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera(dir + "/a.v01 de la fila 2 ya en su fila 1")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  EXPECT_EQ(Ficheros("PRESF"), (std::vector<std::string>{"/datos/uno.dat", dir + "/a.v01"}));
}

TEST_F(Presentaciones, AltaConCopia) {
  PresentacionGuardada("PRESA", "000001", "N", {"fich1.dat", "fich2.dat"});
  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    t.Linea("R");
    t.Texto("PRESC");
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("PRESENTACION ORIGEN :")) << t.Pantalla();
    t.Linea("PRESA");
    ASSERT_TRUE(t.Espera("- ALTA PRESENTACION -")) << t.Pantalla();
    ASSERT_TRUE(t.Espera("R00000001")) << t.Pantalla();
    t.Teclas({"Enter"});
    t.Texto("000002");
    ASSERT_NO_FATAL_FAILURE(HastaPresentacion(t));
    EXPECT_EQ(t.Pantalla().find("000011"), std::string::npos) << t.Pantalla();
    // The copy keeps the number of sessions, not their applications.
    EXPECT_TRUE(t.Espera("NUMERO DE SESIONES DE TRANSMISION : 01")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("Falta la aplicacion Quirven/P 1: NUMERO DE SESIONES 1")) << t.Pantalla();
    t.Texto("12");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- FICHEROS DE EMISION -")) << t.Pantalla();
    EXPECT_EQ(t.Pantalla().find("fich1.dat"), std::string::npos) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESC", &r), 0);
  EXPECT_STREQ(r.presentacion, "PRESC");
  EXPECT_STREQ(r.codigo_remoto, "R00000001");
  EXPECT_STREQ(r.aplic, "000002");
  EXPECT_STREQ(r.num_sesiones_qvn, "01");
  EXPECT_STREQ(r.aplic_qvn[0], "000012");
  EXPECT_STREQ(r.tipo_carga, "A");
  EXPECT_STREQ(r.destino_recepcion, "/recibidos/pagos");
  EXPECT_STREQ(r.descripcion_remoto, "BANCO UNO");
  EXPECT_TRUE(Ficheros("PRESC").empty());
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESA", &r), 0);
  EXPECT_STREQ(r.aplic, "000001");
  EXPECT_STREQ(r.aplic_qvn[0], "000011");
  EXPECT_EQ(Ficheros("PRESA"), (std::vector<std::string>{"fich1.dat", "fich2.dat"}));
}

}  // namespace

namespace {

class GuardaPresentacion : public Presentaciones {
 protected:
  // The stored bytes of a presentation's path fields and rows.
  std::vector<std::string> Rutas(const char* p) {
    RegistroPerfilG r;
    EXPECT_EQ(LeerPerfilSesionZOP('P', p, &r), 0) << p;
    std::vector<std::string> v = {r.prv_emision, r.prv_recepcion, r.pst_emision, r.pst_recepcion, r.excepcion,
                                  r.destino_recepcion};
    for (const std::string& f : Ficheros(p)) v.push_back(f);
    return v;
  }
};

// The grid is saved whole or not at all: the one-entry rule is checked on
// the rows as they end, so rows whose names are swapped, or a row that
// takes the name another row gives up, are saved; rows that still list a
// file twice change nothing and the refusal names both rows.
TEST_F(GuardaPresentacion, SeGuardaEnteraONada) {
  const char *a = "/datos/a.v01", *b = "/datos/b.v01", *c = "/datos/c.v01";
  const struct {
    const char* caso;
    std::vector<const char*> filas;  // typed per row: null untouched, "" blanked
    std::vector<std::string> quedan;
    std::string mensaje;
  } casos[] = {
      {"swap", {b, a}, {b, a}, "modificado"},
      {"row 1 takes b, row 2 blanked", {b, ""}, {b}, "modificado"},
      {"row 1 takes b, row 2 takes c", {b, c}, {b, c}, "modificado"},
      {"row 1 takes b, row 2 kept", {b, nullptr}, {a, b},
       "/datos/b.v01 de la fila 2 ya en su fila 1"},
  };
  Terminal t(inst_, "gmenu");
  Menu(t);
  int n = 0;
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    const std::string pres = "PRESG" + std::to_string(++n);
    PresentacionGuardada(pres.c_str(), ("00002" + std::to_string(n)).c_str(), "N", {a, b});
    FilasCompletas(pres.c_str());
    ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, pres.c_str(), ""));
    for (const char* v : k.filas) {
      for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});  // to the row's NOMBRE
      if (v != nullptr) t.Texto(*v ? v : " ");
      t.Teclas({"Enter"});
    }
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera(k.mensaje)) << t.Pantalla();
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    EXPECT_EQ(Ficheros(pres.c_str()), k.quedan);
    // Its protocol session goes free for the next case.
    ASSERT_EQ(BorrarPerfilSesionZOP('P', pres.c_str()), 0);
  }
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

// The whole store as the profile library reads it: every management
// record and every emission entry, all their bytes.
std::string Almacen() {
  std::string t;
  RegistroPerfilG r;
  uint64_t cursor = 0;
  while (BuscarSecPerfilSesionZOP(&r, &cursor) == 0) t.append(reinterpret_cast<const char*>(&r), sizeof r);
  RegistroFicheroG f;
  unsigned long n = 0;
  while (LeerFicheroZOP("", &n, &f) == 0) t.append(reinterpret_cast<const char*>(&f), sizeof f);
  return t;
}

// The grid's save replaces the stored record and list only when they are,
// every entry and every byte, what the grid read: while the grid of REL1
// (a, b, c, d) is open with row 1 typed, other doors change the list, and
// F3 names the presentation, stores nothing, and their changes stay.
TEST_F(GuardaPresentacion, LoQueOtraPuertaCambioSeConserva) {
  const std::string dir = inst_.path("rel");
  ::mkdir(dir.c_str(), 0755);
  for (const char* n : {"a", "b", "c", "d", "e", "f", "x"}) qvn::test::WriteFile(dir + "/" + n + ".v01", "datos\n");
  auto fichero = [&](const char* n) { return dir + "/" + n + ".v01"; };
  const std::string perfcfg = qvn::test::BinPath("perfcfg"), qvnpareja = qvn::test::BinPath("qvnpareja");
  // perfcfg runs the importer from PATH.
  const char* path = std::getenv("PATH");
  const std::string camino = "PATH=" + qvn::test::BinPath("") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  const struct {
    const char* caso;
    std::vector<std::vector<std::string>> ordenes;  // the other doors, each ending 0
    std::vector<std::string> quedan;
  } casos[] = {
      // A new entry takes the highest number plus one: the numbers stored
      // are again 1 to 4, entry 4 another.
      {"entry 4 removed, f added",
       {{perfcfg, "-Iop=B", "-Iperfil=FILE", "-Ipresent=REL1", "-Iorden=4"},
        {qvnpareja, "fichero", "REL1", fichero("f"), "-l", "60"}},
       {fichero("a"), fichero("b"), fichero("c"), fichero("f")}},
      {"entry 2 changed in place",
       {{perfcfg, "-Iop=M", "-Iperfil=FILE", "-Ipresent=REL1", "-Iorden=2", "-Inomfich=" + fichero("x")}},
       {fichero("a"), fichero("x"), fichero("c"), fichero("d")}},
      {"f added", {{qvnpareja, "fichero", "REL1", fichero("f"), "-l", "60"}},
       {fichero("a"), fichero("b"), fichero("c"), fichero("d"), fichero("f")}},
  };
  Terminal t(inst_, "gmenu");
  Menu(t);
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    PresentacionGuardada("REL1", "000031", "N", {fichero("a"), fichero("b"), fichero("c"), fichero("d")});
    FilasCompletas("REL1", 4);
    ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, "REL1", ""));
    for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});
    t.Texto(fichero("e"));
    t.Teclas({"Enter"});
    for (const auto& orden : k.ordenes) {
      const qvn::test::RunResult r = qvn::test::RunProgram(orden, "", {camino});
      ASSERT_EQ(r.exit_code, 0) << orden[1] << ": " << r.out << r.err;
    }
    ASSERT_EQ(Ficheros("REL1"), k.quedan);
    const std::string antes = Almacen();
    t.Teclas({"F3"});
    EXPECT_TRUE(t.Espera("PRESENTACION REL1 modificada")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("desde que se leyo; no se guarda nada")) << t.Pantalla();
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    EXPECT_EQ(Ficheros("REL1"), k.quedan);
    EXPECT_TRUE(Almacen() == antes);
    ASSERT_EQ(BorrarPerfilSesionZOP('P', "REL1"), 0);
  }
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

// A presentation with more entries than the grid's rows is refused at the
// first screen (its save would drop what the grid never showed), naming
// the command that handles them.
TEST_F(GuardaPresentacion, MasFicherosQueLaRejillaSeRechazaAlPrincipio) {
  Terminal t(inst_, "gmenu");
  Menu(t);
  std::vector<std::string> cien;
  for (unsigned long i = 1; i <= kMaxFicherosPresentacion; ++i) cien.push_back("/datos/f" + std::to_string(i) + ".v01");
  PresentacionGuardada("PRESM", "000032", "N", cien);
  t.Linea("M");
  t.Texto("PRESM");
  t.Teclas({"Enter"});
  EXPECT_TRUE(t.Espera("qvnpareja fichero")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("tiene 100 ficheros")) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find("- DATOS DEL REMOTO -"), std::string::npos) << t.Pantalla();
  ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
  EXPECT_EQ(Ficheros("PRESM"), cien);
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

// An alta whose rows list a file twice stores nothing: neither the rows
// nor the presentation.
TEST_F(GuardaPresentacion, AltaConUnFicheroRepetidoNoGuardaNada) {
  PresentacionGuardada("PRESA", "000001", "N", {});
  {
    Terminal t(inst_, "gmenu");
    Menu(t);
    ASSERT_NO_FATAL_FAILURE(CopiaHastaLaRejilla(t, "PRESX", "PRESA", "000002"));
    for (const char* f : {"/datos/x.v01", "/datos/x.v01", "/datos/y.v01"}) {
      NuevaFila(t);
      t.Linea(f);
    }
    t.Teclas({"F3"});
    EXPECT_TRUE(t.Espera("/datos/x.v01 de la fila 2 ya en su fila 1")) << t.Pantalla();
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  RegistroPerfilG r;
  EXPECT_EQ(LeerPerfilSesionZOP('P', "PRESX", &r), PERFIL_NO_EXISTE);
  EXPECT_TRUE(Ficheros("PRESX").empty());
}

// Paths a UTF-8 terminal shows alike ('?' for a byte it cannot read)
// passed through untouched with F3: each field saves back its own bytes,
// at every screen that saves paths: a presentation's programs and rows, an
// application's programs, an alta copied from a presentation.
TEST_F(GuardaPresentacion, CamposQueSeVenIgualGuardanSusBytes) {
  const qvn::test::ConLocale utf8("C.UTF-8");
  const std::string e = "/opt/app/env\xE9o.sh", o = "/opt/app/env\xF3o.sh", ee = "/opt/app/env\xE8o.sh";
  PresentacionGuardada("PRESF", "000001", "N", {"/datos/x\xE9.v01", "/datos/x\xF3.v01"});
  FilasCompletas("PRESF");
  {
    RegistroPerfilG r;
    ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESF", &r), 0);
    std::strcpy(r.prv_emision, e.c_str());
    std::strcpy(r.pst_emision, o.c_str());
    std::strcpy(r.excepcion, ee.c_str());
    ASSERT_EQ(ModificarPerfilSesionZOP('P', "PRESF", &r), 0);
    // An application whose three programs show alike.
    ASSERT_EQ(LeerPerfilSesionZOP('A', "000001", &r), 0);
    std::strcpy(r.presentacion, "000003");
    std::strcpy(r.aplic, "000003");
    std::strcpy(r.criterio_division, "N");
    std::strcpy(r.prv_emision, e.c_str());
    std::strcpy(r.prv_recepcion, o.c_str());
    std::strcpy(r.pst_emision, ee.c_str());
    ASSERT_EQ(AnadirPerfilSesionZOP('A', "000003", &r), 0);
  }
  const std::vector<std::string> presentacion = Rutas("PRESF");

  Terminal t(inst_, "gmenu", "", "LC_ALL=C.UTF-8");
  Menu(t);
  // The presentation: its programs and its two rows.
  ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, "PRESF", ""));
  EXPECT_TRUE(t.Espera("/datos/x?.v01")) << t.Pantalla();
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("Perfil de la presentacion PRESF modificado")) << t.Pantalla();
  EXPECT_EQ(Rutas("PRESF"), presentacion);

  // A copy of it: the programs come from the application's profile.
  ASSERT_NO_FATAL_FAILURE(CopiaHastaLaRejilla(t, "PRESC", "PRESF", "000003"));
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("Perfil de la presentacion PRESC dado de alta")) << t.Pantalla();
  RegistroPerfilG copia;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRESC", &copia), 0);
  EXPECT_EQ(std::string(copia.prv_emision), e);
  EXPECT_EQ(std::string(copia.prv_recepcion), o);
  EXPECT_EQ(std::string(copia.pst_emision), ee);
  EXPECT_EQ(std::string(copia.destino_recepcion), "/recibidos/pagos");

  // The application's three programs.
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("4.- CONSULTA GENERICA DE PERFILES")) << t.Pantalla();
  t.Linea("2");
  ASSERT_TRUE(t.Espera("- APLICACION -")) << t.Pantalla();
  t.Linea("M");
  t.Linea("000003");
  ASSERT_TRUE(t.Espera("- MODIFICACION APLICACION -")) << t.Pantalla();
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("Perfil de la aplicacion 000003 modificado")) << t.Pantalla();
  RegistroPerfilG leida;
  ASSERT_EQ(LeerPerfilSesionZOP('A', "000003", &leida), 0);
  EXPECT_EQ(std::string(leida.prv_emision), e);
  EXPECT_EQ(std::string(leida.prv_recepcion), o);
  EXPECT_EQ(std::string(leida.pst_emision), ee);
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

// A row stored in Latin-1 shows "n?mina.txt" on a UTF-8 terminal: an edit
// of its extension alone is refused, naming why and the command that
// stores the bytes, and the '?' is never stored; nor is it when the row is
// edited to another path and then its text as read is typed back: the
// stored bytes stay.
TEST_F(GuardaPresentacion, EdicionDeUnaRutaQueNoSeVeEnteraNoGuardaElSigno) {
  const qvn::test::ConLocale utf8("C.UTF-8");
  const std::string nomina = "/datos/n\xF3mina.txt";
  PresentacionGuardada("PRESL", "000001", "N", {nomina});
  FilasCompletas("PRESL");
  Terminal t(inst_, "gmenu", "", "LC_ALL=C.UTF-8");
  Menu(t);
  ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, "PRESL", ""));
  ASSERT_TRUE(t.Espera("/datos/n?mina.txt")) << t.Pantalla();
  for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});
  t.Teclas({"End", "BSpace", "BSpace", "BSpace"});
  t.Texto("dat");
  t.Teclas({"Enter"});
  EXPECT_TRUE(t.Espera("qvnpareja fichero")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("NOMBRE FICHERO: /datos/n\\xF3mina.txt")) << t.Pantalla();
  t.Teclas({"F3"});
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
  EXPECT_EQ(Ficheros("PRESL"), (std::vector<std::string>{nomina}));

  ASSERT_NO_FATAL_FAILURE(HastaLaRejilla(t, "PRESL", ""));
  ASSERT_TRUE(t.Espera("/datos/n?mina.txt")) << t.Pantalla();
  for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});
  t.Texto("/datos/x.txt");
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("/datos/x.txt")) << t.Pantalla();
  t.Teclas({"BTab"});  // back to the row's first cell
  for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});
  t.Texto("/datos/n?mina.txt");
  t.Teclas({"Enter"});
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("Perfil de la presentacion PRESL modificado")) << t.Pantalla();
  EXPECT_EQ(Ficheros("PRESL"), (std::vector<std::string>{nomina}));
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

// The PRESENTACION field reads typed text as the other name fields: a
// name with a Latin-1 letter is found; a C1 control typed is refused by
// its name, not dropped unseen.
TEST_F(GuardaPresentacion, NombreConAcentoYControlC1) {
  const qvn::test::ConLocale utf8("C.UTF-8");
  PresentacionGuardada("N\xD3MINA", "000001", "N", {});
  Terminal t(inst_, "gmenu", "", "LC_ALL=C.UTF-8");
  Menu(t);
  t.Linea("C");
  t.Bytes("X\xC2\x85");
  EXPECT_TRUE(t.Espera("Caracter no admitido: caracter de control 0x85")) << t.Pantalla();
  t.Teclas({"Home"});
  t.Bytes("N\xC3\x93MINA");
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("- CONSULTA PRESENTACION -")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("PRESENTACION : N\xC3\x93MINA")) << t.Pantalla();
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

// Under C a name typed in UTF-8 is taken as given: the presentation it
// names, stored in Latin-1 under a UTF-8 locale, is found as the commands
// find it (zopcmd -p, qvnpareja fichero), and shown with a '?' for the
// letter C cannot show. A new identifier typed so holds
// a byte Latin-1 reads as a control: it is refused naming the letter, and
// the words that say how to type it are shown.
TEST_F(GuardaPresentacion, BajoCUnNombreEnUtf8SeEncuentraYUnoNuevoSeRechazaConSuConsejo) {
  const qvn::test::ConLocale c("C");
  PresentacionGuardada("N\xD3MINA", "000001", "N", {});
  {
    Terminal t(inst_, "gmenu", "", "LC_ALL=C");
    Menu(t);
    t.Linea("C");
    t.Bytes("N\xC3\x93MINA");
    t.Teclas({"Enter"});
    EXPECT_TRUE(t.Espera("- CONSULTA PRESENTACION -")) << t.Pantalla();
    // The stored letter, which C cannot show, keeps its cell as a mark.
    EXPECT_TRUE(t.Espera("N?MINA")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  Terminal t(inst_, "gmenu", "", "LC_ALL=C");
  Menu(t);
  t.Linea("A");
  t.Bytes("CAMI\xC3\x93N");
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("escrito en UTF-8 (C3 93)")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("bajo C tecleelo con LC_ALL=C.UTF-8"), std::string::npos) << t.Pantalla();
  RegistroPerfilG r;
  EXPECT_NE(LeerPerfilSesionZOP('P', "CAMI\xC3\x93N", &r), 0);
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

}  // namespace
