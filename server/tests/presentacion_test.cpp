// The presentation profile object over the real profile store.
#include "server/core/presentacion.h"

#include <gtest/gtest.h>

#include "server/core/error_quirven.h"
#include "server/tests/apoyo.h"

namespace qvn::srv {
namespace {

using qvn::test::GuardaSesion;
using qvn::test::PerfilPresentacion;
using qvn::test::Pon;

class PresentacionTest : public qvn::test::InstallationTest {};

TEST_F(PresentacionTest, FieldsProgramsAndSessionsInSlotOrder) {
  // Saved in the opposite order to their names, and the profile repeats APB, so the checks below
  // can tell slot order from sorted or stored order and show that repeated slots are not merged.
  GuardaSesion("SES_B", "L00000001", "R00000002", "APB");
  GuardaSesion("SES_A", "L00000001", "R00000002", "APA");
  PerfilPresentacion p("PRES1", "L00000001", "R00000002", {"APB", "APA", "APB"});
  // The four program fields hold different texts, so that picking the wrong direction or the wrong
  // moment shows. The blank in "pre_e x" must be kept: the command is split only when it is
  // launched.
  Pon(p.r.prv_emision, "pre_e x");
  Pon(p.r.pst_emision, "post_e");
  Pon(p.r.prv_recepcion, "pre_r");
  Pon(p.r.pst_recepcion, "post_r");
  Pon(p.r.excepcion, "exc");
  Pon(p.r.confirmar_descargas, "S");
  Pon(p.r.inc_sesion_pres, "S");
  Pon(p.r.comprobar_firmas, "s");
  p.Guarda();

  Presentacion e("PRES1", 'E');
  EXPECT_EQ(e.Identificador(), "PRES1");
  EXPECT_EQ(e.CodigoLocal(), "L00000001");
  EXPECT_EQ(e.CodigoRemoto(), "R00000002");
  // Not set in this test: this value and the version below come with the profile
  // PerfilPresentacion builds.
  EXPECT_EQ(e.Aplicacion(), "APLIC1");
  EXPECT_EQ(e.VersionRemota(), "52");
  EXPECT_EQ(e.ProgramaPrevio(), "pre_e x");
  EXPECT_EQ(e.ProgramaPosterior(), "post_e");
  EXPECT_EQ(e.ProgramaExcepcion(), "exc");
  EXPECT_TRUE(e.ConfirmarDescargas());
  EXPECT_TRUE(e.IncrementaSecuencia());
  EXPECT_FALSE(e.ComprobarFirmas());  // lower case does not count
  EXPECT_FALSE(e.TackRecibido());
  e.PonTackRecibido(5);
  EXPECT_TRUE(e.TackRecibido());
  ASSERT_EQ(e.NumSesiones(), 3u);
  EXPECT_EQ(e.Sesion(0), SesionAplicacion("SES_B", "APB"));
  EXPECT_EQ(e.Sesion(1), SesionAplicacion("SES_A", "APA"));
  // Found by exact name, first in slot order; a name that does not match gives an empty optional,
  // not an error.
  EXPECT_EQ(e.BuscaAplicacion("APB"), SesionAplicacion("SES_B", "APB"));
  EXPECT_FALSE(e.BuscaAplicacion("apb").has_value());

  Presentacion r("PRES1", 'R');
  EXPECT_EQ(r.ProgramaPrevio(), "pre_r");
  EXPECT_EQ(r.ProgramaPosterior(), "post_r");
  // A direction other than 'E' and 'R' is accepted, with no program before or after. The exception
  // program has one field for both directions, so it is still there.
  Presentacion otra("PRES1", 'X');
  EXPECT_EQ(otra.ProgramaPrevio(), "");
  EXPECT_EQ(otra.ProgramaPosterior(), "");
  EXPECT_EQ(otra.ProgramaExcepcion(), "exc");
}

// Only the capitals 'A' and 'B' set a flag. Each case gets its own profile, P0 to P4, so none
// reads the kind another one saved.
TEST_F(PresentacionTest, LoadKindFlags) {
  struct Caso {
    const char* tipo;
    bool acumulada, bd;
  } casos[] = {{"N", false, false}, {"A", true, false}, {"B", false, true}, {"a", false, false}, {"", false, false}};
  int i = 0;
  for (const Caso& c : casos) {
    const std::string id = std::string("P").append(std::to_string(i++));
    PerfilPresentacion p(id, "L", "R", {});
    Pon(p.r.tipo_carga, c.tipo);
    p.Guarda();
    Presentacion e(id, 'E');
    EXPECT_EQ(e.CargaAcumulada(), c.acumulada) << c.tipo;
    EXPECT_EQ(e.CargaBD(), c.bd) << c.tipo;
  }
}

TEST_F(PresentacionTest, SessionCountWithoutANumberOrAboveTwenty) {
  for (const char* n : {"0", "  ", "ab", "-3"}) {
    // No session is saved for application X, so reading even one slot would make the constructor
    // throw. The identifier uses "b" in place of the blanks.
    PerfilPresentacion p(std::string("N") + (n[0] == ' ' ? "b" : n), "L", "R", {"X"});
    Pon(p.r.num_sesiones_qvn, n);
    p.Guarda();
    Presentacion e(std::string("N") + (n[0] == ' ' ? "b" : n), 'E');
    EXPECT_EQ(e.NumSesiones(), 0u) << n;
  }
  GuardaSesion("SES", "L", "R", "AP");
  // All twenty slots name an application whose session exists, so the count of 99 is the only
  // thing out of range.
  std::vector<std::string> veinte(20, "AP");
  PerfilPresentacion p("GRANDE", "L", "R", veinte);
  Pon(p.r.num_sesiones_qvn, "99");
  p.Guarda();
  Presentacion e("GRANDE", 'E');
  EXPECT_EQ(e.NumSesiones(), 20u);  // no slot read past the record
}

// Number 15 stands for a profile that cannot be read, with a bad identifier or a missing profile
// told apart only by the reason; 16 stands for a profile that was read but whose sessions do not
// resolve.
TEST_F(PresentacionTest, ProfileErrors) {
  struct Caso {
    std::string id;
    uint32_t numero;
    std::string descripcion;
    std::string motivo;  // the reason the requester is given
  } casos[] = {
      {"NOEXISTE", 15, "[NOEXISTE]:error lectura perfil", "no existe la presentacion NOEXISTE"},
      {"", 15, "[]:error lectura perfil", "identificador de presentacion no valido: identificador vacio"},
      {"../x", 15, "[../x]:error lectura perfil", "identificador de presentacion no valido: caracter '/' no admitido"},
      {std::string(28, 'A'), 15, "[" + std::string(28, 'A') + "]:error lectura perfil",
       "identificador de presentacion no valido: hasta 26 bytes (28 dados)"},
      {"SINSESION", 16, "Error en perfil (aplicacion QUIRVEN/P)", "La sesion L-R-NADIE no existe"},
      {"HUECO", 16, "Error en perfil (aplicacion QUIRVEN/P)", "Falta la aplicacion Quirven/P 2: NUMERO DE SESIONES 2"},
  };
  PerfilPresentacion p("SINSESION", "L", "R", {"NADIE"});
  p.Guarda();
  // Gives slot 1 of HUECO a session, so that its error comes from slot 2, which the count
  // announces but nothing fills. The slot number in the reason counts from 1.
  GuardaSesion("SES", "L", "R", "AP");
  PerfilPresentacion hueco("HUECO", "L", "R", {"AP"});
  Pon(hueco.r.num_sesiones_qvn, "2");
  hueco.Guarda();
  for (const Caso& c : casos) {
    try {
      Presentacion e(c.id, 'E');
      ADD_FAILURE() << "no error for " << c.id;
    } catch (const ErrorQuirven& err) {
      EXPECT_EQ(err.NumeroLog(), c.numero) << c.id;
      EXPECT_EQ(err.Nivel(), kError);
      EXPECT_EQ(err.Descripcion(), c.descripcion);
      EXPECT_EQ(err.Motivo(), c.motivo) << c.id;
    }
  }
}

}  // namespace
}  // namespace qvn::srv
