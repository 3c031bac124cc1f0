// The name rules of sessions and presentations over a name their character
// rule refuses: it is taken only as the name of a stored profile, found as
// every door finds a typed name, and the stored name then replaces it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/testkit/testkit.h"
#include "profiles/lib/tests/errores.h"
#include "profiles/lib/tests/fixtures.h"
#include "profiles/lib/valida_presentacion.h"
#include "profiles/lib/valida_sesion.h"

namespace {

using namespace perfiles::prueba;

struct Regla {
  const char* que;
  int (*valida)(char*, int);
  void (*guarda)(const std::string& nombre, const char* aplic);
};

void GuardaSesion(const std::string& nombre, const char* aplic) {
  Alta(Sesion(nombre, "A00000001", "B00000002", aplic));
}
void GuardaPresentacion(const std::string& nombre, const char* aplic) {
  Alta(Presentacion(nombre, "A00000001", "B00000002", aplic));
}

class NombreGuardadoTest : public qvn::test::InstallationTest {};

// "NÓMINA" stored in Latin-1 is found typed in UTF-8 under C, and in lower
// case; a record an earlier build stored in UTF-8 (a byte of it a C1
// control in Latin-1) is taken as it stands, under any locale; a name
// stored nowhere is refused and left as typed.
TEST_F(NombreGuardadoTest, UnNombreRechazadoSoloValeComoElNombreGuardado) {
  const std::string latin1 = "N\xD3MINA", antiguo = "N\xC3\x93MINA2";
  const Regla reglas[] = {{"sesion", VSes_NombreSesion, GuardaSesion},
                          {"presentacion", VPres_NombrePresentacion, GuardaPresentacion}};
  struct Caso {
    const char* lc_all;
    std::string tecleado;
    int resultado;
    std::string despues;
  } casos[] = {
      {"C", "N\xC3\x93MINA", 1, latin1},
      {"C", "n\xC3\x93mina", 1, latin1},
      {"C", antiguo, 1, antiguo},
      {"C.UTF-8", antiguo, 1, antiguo},
      {"C", "CAMI\xC3\x93N", 0, "CAMI\xC3\x93N"},
      {"C.UTF-8", "CAMI\xC3\x93N", 0, "CAMI\xC3\x93N"},
  };
  for (const Regla& r : reglas) {
    SCOPED_TRACE(r.que);
    r.guarda(latin1, "100001");
    r.guarda(antiguo, "100002");
    for (const Caso& c : casos) {
      SCOPED_TRACE(std::string(c.lc_all) + " " + c.tecleado);
      const qvn::test::ConLocale lc(c.lc_all);
      CapturaErrores captura;
      char campo[27] = {};
      std::strncpy(campo, c.tecleado.c_str(), 26);
      EXPECT_EQ(r.valida(campo, 1), c.resultado);
      EXPECT_EQ(std::string(campo), c.despues);
      EXPECT_EQ(Errores().size(), c.resultado == 1 ? 0u : 1u);
    }
  }
}

// The whole-record checks the file server and the importers run: the
// record they store carries the stored name, not the text they were given.
TEST_F(NombreGuardadoTest, ElRegistroComprobadoLlevaElNombreGuardado) {
  const qvn::test::ConLocale lc("C");
  CapturaErrores captura;
  Alta(Sesion("S1", "A00000001", "B00000002", "123456"));
  Alta(Sesion("N\xD3MINA", "A00000001", "B00000002", "100001"));
  Alta(Presentacion("N\xD3MINA", "A00000001", "B00000002", "100000", {"123456"}));

  ImagenPerfilSesion s = ImagenSesionValida("n\xC3\x93mina", "100001");
  ASSERT_EQ(VSes_ValidaSesion(&s), 1) << VSes_Mensaje();
  EXPECT_STREQ(VSes_ImagenTrabajo()->sesion, "N\xD3MINA");

  RegistroPerfilG p = Presentacion("n\xC3\x93mina", "A00000001", "B00000002", "100000", {"123456"});
  VPres_DefectosRemoto(&p);
  VPres_DefectosAplicacion(&p);
  ASSERT_EQ(VPres_ValidaPresentacion(&p), 1) << ::testing::PrintToString(Errores());
  EXPECT_STREQ(VPres_RegistroTrabajo()->presentacion, "N\xD3MINA");
}

}  // namespace
