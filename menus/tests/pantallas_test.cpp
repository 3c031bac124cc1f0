// The profile and control-record screens of gmenu and pmenu on a real
// terminal; records are checked through the profile store.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "menus/tests/terminal.h"
#include "platform/perfil/perfil.h"

namespace {

class Pantallas : public qvn::test::InstallationTest {
 protected:
  // gmenu from the main menu into the administrator's menu `item`.
  void Administrador(Terminal& t, const std::string& item, const std::string& espera) {
    ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
    t.Linea("3");
    ASSERT_TRUE(t.Espera("4.- CONSULTA GENERICA DE PERFILES")) << t.Pantalla();
    t.Linea(item);
    ASSERT_TRUE(t.Espera(espera)) << t.Pantalla();
  }
  void Sale(Terminal& t) {
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
};

// Remote alta: the key lines are offered only with CRIPTOGRAFIA 'S' and
// version 30 or more; GESTION CLAVES is skipped under "DES".
TEST_F(Pantallas, AltaDeRemotoYLineasDeClave) {
  {
    Terminal t(inst_, "gmenu");
    Administrador(t, "1", "- ENTIDAD REMOTA -");
    t.Linea("A");
    t.Linea("R00000001");
    ASSERT_TRUE(t.Espera("- ALTA ENTIDAD REMOTA -")) << t.Pantalla();
    for (const char* v : {"BANCO UNO", "52", "A", "S", "30", "DES", "DES"}) t.Linea(v);
    // AUTENTICACION "DES": GESTION CLAVES skipped, the cursor on CLAVE LOCAL.
    t.Linea("LOCALKEY000001");
    t.Linea("REMOTEKEY00001");
    ASSERT_TRUE(t.Espera("M.- MODIFICACION")) << t.Pantalla();
    EXPECT_TRUE(t.EsperaSin("- ALTA ENTIDAD REMOTA -"));
    Sale(t);
  }
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('R', "R00000001", &r), 0);
  EXPECT_STREQ(r.descripcion_remoto, "BANCO UNO");
  EXPECT_STREQ(r.ver_zop_remota, "52");
  EXPECT_STREQ(r.criptografia, "S");
  EXPECT_STREQ(r.version_criptografia, "30");
  EXPECT_STREQ(r.autenticacion, "DES");
  EXPECT_STREQ(r.gestion_claves, "N");
  EXPECT_STREQ(r.label_local, "LOCALKEY000001");
  EXPECT_STREQ(r.label_remota, "REMOTEKEY00001");
  EXPECT_STREQ(r.aplic, "000000");

  {
    Terminal t(inst_, "gmenu");
    Administrador(t, "1", "- ENTIDAD REMOTA -");
    t.Linea("A");
    t.Linea("R00000002");
    ASSERT_TRUE(t.Espera("- ALTA ENTIDAD REMOTA -")) << t.Pantalla();
    // CRIPTOGRAFIA 'N': past the algorithms, the key lines are not entered
    // and the Enter after AUTENTICACION ends the screen.
    for (const char* v : {"BANCO DOS", "52", "A", "N", "", "", ""}) t.Linea(v);
    ASSERT_TRUE(t.EsperaSin("- ALTA ENTIDAD REMOTA -")) << t.Pantalla();
    Sale(t);
  }
  ASSERT_EQ(LeerPerfilSesionZOP('R', "R00000002", &r), 0);
  EXPECT_STREQ(r.criptografia, "N");
  EXPECT_STREQ(r.label_local, "");
}

// A presentation whose state for the direction is empty is "initialised".
TEST_F(Pantallas, EstadoVacioDePresentacion) {
  RegistroPerfilG r;
  std::memset(&r, 0, sizeof r);
  r.tipo = 'P';
  std::strcpy(r.presentacion, "PRESTRES");
  std::strcpy(r.codigo_local, "L00000001");
  std::strcpy(r.codigo_remoto, "R00000001");
  std::strcpy(r.aplic, "000001");
  ASSERT_EQ(AnadirPerfilSesionZOP('P', "PRESTRES", &r), 0);
  Terminal t(inst_, "gmenu");
  ASSERT_NO_FATAL_FAILURE(AbreEstadoDePresentacion(t));
  t.Linea("E");
  t.Linea("PRESTRES");
  EXPECT_TRUE(t.Espera("La Presentacion esta inicializada")) << t.Pantalla();
  t.Linea("E");
  t.Texto("NOEXISTE");
  t.Teclas({"Enter"});
  EXPECT_TRUE(t.Espera("No existe la Presentacion")) << t.Pantalla();
  Sale(t);
}

// The application profile: alta with F2's defaults (no user program,
// COMPROBAR LAS FIRMAS 'N') under the key of an application; a second alta is refused;
// "M" rewrites what was typed and keeps the rest; "C" shows it; "B"
// deletes at once, without a question.
TEST_F(Pantallas, PerfilDeAplicacion) {
  Terminal t(inst_, "gmenu");
  Administrador(t, "2", "- APLICACION -");
  t.Linea("A");
  t.Linea("000005");
  ASSERT_TRUE(t.Espera("- ALTA APLICACION -")) << t.Pantalla();
  t.Teclas({"F2"});
  t.Linea("NOMINAS DOS");
  t.Linea("");
  t.Linea("");
  t.Texto("./utils/previo");
  t.Teclas({"F3"});
  ASSERT_TRUE(t.EsperaSin("- ALTA APLICACION -")) << t.Pantalla();
  RegistroPerfilG r;
  ASSERT_EQ(LeerPerfilSesionZOP('A', "000005", &r), 0);
  EXPECT_EQ(r.tipo, 'A');
  EXPECT_STREQ(r.presentacion, "000005");
  EXPECT_STREQ(r.codigo_remoto, "000000000");
  EXPECT_STREQ(r.aplic, "000005");
  EXPECT_STREQ(r.ver_zop_remota, "52");
  EXPECT_STREQ(r.descripcion_aplic, "NOMINAS DOS");
  EXPECT_STREQ(r.prv_emision, "./utils/previo");
  EXPECT_STREQ(r.excepcion, "");
  EXPECT_STREQ(r.comprobar_firmas, "N");

  t.Linea("A");
  t.Teclas({"Enter"});  // the code typed last stays in the field
  EXPECT_TRUE(t.Espera("El perfil de la aplicacion ya esta dado de alta")) << t.Pantalla();

  t.Linea("M");
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("- MODIFICACION APLICACION -")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("NOMINAS DOS")) << t.Pantalla();
  t.Linea("");
  t.Texto("TABLAE");
  t.Teclas({"F3"});
  ASSERT_TRUE(t.EsperaSin("- MODIFICACION APLICACION -")) << t.Pantalla();
  ASSERT_EQ(LeerPerfilSesionZOP('A', "000005", &r), 0);
  EXPECT_STREQ(r.tabla_conversion_emision, "TABLAE");
  EXPECT_STREQ(r.descripcion_aplic, "NOMINAS DOS");
  EXPECT_STREQ(r.excepcion, "");

  t.Linea("C");
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("- CONSULTA APLICACION -")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("TABLAE")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.EsperaSin("- CONSULTA APLICACION -")) << t.Pantalla();

  t.Linea("B");
  t.Teclas({"Enter"});
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return LeerPerfilSesionZOP('A', "000005", &r) < 0; }));
  EXPECT_EQ(t.Pantalla().find("Esta seguro"), std::string::npos) << t.Pantalla();
  Sale(t);
}

// "M" of an application profile saves only while the stored record is,
// every byte, the one the screen read: a change another door made while
// the screen was open stays, and the refusal names the profile.
TEST_F(Pantallas, AplicacionCambiadaPorOtraPuertaNoSeEscribe) {
  RegistroPerfilG r;
  std::memset(&r, 0, sizeof r);
  r.tipo = 'A';
  std::strcpy(r.presentacion, "000006");
  std::strcpy(r.codigo_remoto, "000000000");
  std::strcpy(r.aplic, "000006");
  std::strcpy(r.ver_zop_remota, "52");
  std::strcpy(r.descripcion_aplic, "NOMINAS");
  std::strcpy(r.comprobar_firmas, "N");
  ASSERT_EQ(AnadirPerfilSesionZOP('A', "000006", &r), 0);
  Terminal t(inst_, "gmenu");
  Administrador(t, "2", "- APLICACION -");
  t.Linea("M");
  t.Linea("000006");
  ASSERT_TRUE(t.Espera("- MODIFICACION APLICACION -")) << t.Pantalla();
  t.Linea("");
  t.Texto("TABLAE");
  std::strcpy(r.excepcion, "/otra/puerta");
  ASSERT_EQ(ModificarPerfilSesionZOP('A', "000006", &r), 0);
  t.Teclas({"F3"});
  EXPECT_TRUE(t.Espera("APLICACION 000006 modificada")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("no se guarda nada")) << t.Pantalla();
  RegistroPerfilG queda;
  ASSERT_EQ(LeerPerfilSesionZOP('A', "000006", &queda), 0);
  EXPECT_EQ(std::memcmp(&queda, &r, sizeof r), 0);
  Sale(t);
}

}  // namespace
