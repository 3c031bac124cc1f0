// gmenu's generic lists and the presentation picker on a real terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "menus/tests/terminal.h"
#include "platform/perfil/perfil.h"

namespace {

class Listas : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    struct Perfil {
      char tipo;
      const char *nombre, *remoto, *aplic;
    } perfiles[] = {{'R', "R00000002", "R00000002", "000000"},
                    {'P', "PRESX", "R00000001", "000001"},
                    {'R', "R00000001", "R00000001", "000000"},
                    {'A', "000001", "000000000", "000001"}};
    for (const Perfil& p : perfiles) {
      RegistroPerfilG r;
      std::memset(&r, 0, sizeof r);
      r.tipo = p.tipo;
      std::strcpy(r.presentacion, p.nombre);
      std::strcpy(r.codigo_local, "L00000001");
      std::strcpy(r.codigo_remoto, p.remoto);
      std::strcpy(r.aplic, p.aplic);
      ASSERT_EQ(AnadirPerfilSesionZOP(p.tipo, p.nombre, &r), 0);
    }
  }
  void Administrador(Terminal& t, const std::string& item, const std::string& espera) {
    ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
    t.Linea("3");
    ASSERT_TRUE(t.Espera("4.- CONSULTA GENERICA DE PERFILES")) << t.Pantalla();
    t.Linea(item);
    ASSERT_TRUE(t.Espera(espera)) << t.Pantalla();
  }
};

// The remote list holds the remotes and the presentations under their
// remote code, sorted.
TEST_F(Listas, ListaDeRemotosOrdenada) {
  Terminal t(inst_, "gmenu");
  Administrador(t, "4", "1.- ENTIDADES REMOTAS");
  t.Linea("1");
  ASSERT_TRUE(t.Espera("R00000002")) << t.Pantalla();
  std::string p = t.Pantalla();
  size_t a = p.find(" R00000001 PRESX"), b = p.find(" R00000001 R00000001"), c = p.find(" R00000002 R00000002");
  ASSERT_NE(a, std::string::npos) << p;
  ASSERT_NE(b, std::string::npos) << p;
  ASSERT_NE(c, std::string::npos) << p;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(p.find("000000000"), std::string::npos) << p;  // the application is not a remote
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("R00000002")) << t.Pantalla();
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

// A '*' in PRESENTACION: alta refuses it; deletion, consultation and
// modification first pick from the list of presentations, then go on with
// the one picked.
TEST_F(Listas, FiltroDePresentacion) {
  Terminal t(inst_, "gmenu");
  Administrador(t, "3", "R.- ALTA CON COPIA");
  t.Linea("A");
  t.Linea("PRES*");
  EXPECT_TRUE(t.Espera("En ALTA no esta permitido filtro")) << t.Pantalla();
  const struct {
    const char* opcion;
    const char* espera;  // once PRESX was picked
  } casos[] = {
      {"C", "- CONSULTA PRESENTACION -"},
      {"M", "- MODIFICACION PRESENTACION -"},
      {"B", "Esta seguro de querer borrar -PRESX- (S/N) ?"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.opcion);
    t.Linea(c.opcion);
    t.Linea("PRES*");
    ASSERT_TRUE(t.Espera("    PRESX")) << t.Pantalla();
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera(c.espera)) << t.Pantalla();
    EXPECT_TRUE(t.Espera("PRESX")) << t.Pantalla();
    if (*c.opcion == 'B') {
      t.Linea("N");
    } else {
      t.Teclas({"Escape"});
    }
    ASSERT_TRUE(t.EsperaSin(c.espera)) << t.Pantalla();
    // Back on the menu, the picked name replaced the filter.
    ASSERT_TRUE(t.Espera("PRESENTACION : PRESX")) << t.Pantalla();
  }
  RegistroPerfilG r;
  EXPECT_EQ(LeerPerfilSesionZOP('P', "PRESX", &r), 0);  // "N" kept it
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

}  // namespace
