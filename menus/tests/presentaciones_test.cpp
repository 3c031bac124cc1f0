// gmenu's presentation profile screens on a real terminal; records and
// file entries are checked through the profile store.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "menus/tests/terminal.h"
#include "platform/perfil/perfil.h"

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
  }
  void Menu(Terminal& t) {
    ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
    t.Linea("3");
    ASSERT_TRUE(t.Espera("3.- PERFIL PRESENTACION")) << t.Pantalla();
    t.Linea("3");
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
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
// copied. The same codes under another name are refused. "B" asks, then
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
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- DATOS DE LA PRESENTACION -")) << t.Pantalla();
    t.Teclas({"F2", "F3"});
    ASSERT_TRUE(t.Espera("- FICHEROS DE EMISION -")) << t.Pantalla();
    for (const char* nombre : {"fich1.dat", "fich2.dat"}) {
      t.Teclas({"F2"});
      for (int i = 0; i < 6; ++i) t.Teclas({"Enter"});
      t.Linea(nombre);
    }
    t.Teclas({"Enter"});  // a blank row: past the grid
    t.Teclas({"F3"});
    ASSERT_TRUE(t.EsperaSin("- FICHEROS DE EMISION -")) << t.Pantalla();
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();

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
    ::kill(t.Pid(), SIGTERM);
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
  EXPECT_EQ(Ficheros("PRESA"), (std::vector<std::string>{"fich1.dat", "fich2.dat"}));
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
    ::kill(t.Pid(), SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  EXPECT_LT(LeerPerfilSesionZOP('P', "PRESA", &r), 0);
  EXPECT_TRUE(Ficheros("PRESA").empty());
}

}  // namespace
