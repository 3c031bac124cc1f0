// Error reports of the server.
#include "server/core/error_quirven.h"

#include <gtest/gtest.h>

#include <regex>

namespace qvn::srv {
namespace {

TEST(ErrorQuirven, ReportBlockOfTheGatewayError) {
  ErrorQuirven e("Servidor QUIRVEN/P no arrancado", 0, kNoDefinido);
  EXPECT_STREQ(e.what(), "Servidor QUIRVEN/P no arrancado");
  EXPECT_EQ(e.TextoInforme("Mon Dec 14 18:00:00 2026"),
            "++++ ERROR +++++++++++++++++++++++++++++++\n"
            "Hora        : Mon Dec 14 18:00:00 2026\n"
            "Descripcion : Servidor QUIRVEN/P no arrancado\n"
            "++++++++++++++++++++++++++++++++++++++++++\n");
  testing::internal::CaptureStderr();
  e.Informe();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex("\\+\\+\\+\\+ ERROR \\++\nHora        : \\w{3} \\w{3} [ \\d]\\d "
                                               "\\d\\d:\\d\\d:\\d\\d \\d{4}\nDescripcion : Servidor QUIRVEN/P no "
                                               "arrancado\n\\+{42}\n")))
      << err;
}

// An identifier a requester sent reaches the block through the log rule:
// its control bytes, the C1 ones included, become blanks; the block's own
// line feeds stay.
TEST(ErrorQuirven, ReportBlockCarriesNoControlByteOfItsFields) {
  ErrorQuirven e("Cl\x9b" "1m", "f\r", "[\x9d" "0;T\x9c" "Q\n\xd1]:error lectura perfil", 15, kError);
  EXPECT_EQ(e.TextoInforme("H"),
            "++++ ERROR +++++++++++++++++++++++++++++++\n"
            "Hora        : H\n"
            "Categoria   : ERROR\n"
            "Clase       : Cl 1m\n"
            "Funcion     : f \n"
            "Descripcion : [ 0;T Q \xd1]:error lectura perfil\n"
            "++++++++++++++++++++++++++++++++++++++++++\n");
}

TEST(ErrorQuirven, DescriptionsByPresentFields) {
  ErrorQuirven perfil("[P1]:error lectura perfil", 15, kError);
  EXPECT_EQ(perfil.DescribirCompleto(), "Categoria   : ERROR\nDescripcion : [P1]:error lectura perfil");
  EXPECT_EQ(perfil.NumeroLog(), 15u);
  EXPECT_EQ(perfil.Clase(), "<desconocida>");
  EXPECT_EQ(perfil.Funcion(), "<desconocida>");

  ErrorQuirven completo("A", "f", "d", 0, kInfo);
  EXPECT_EQ(completo.Describir(), "Categoria : INFO\nA::f->d");
  EXPECT_EQ(completo.DescribirCompleto(),
            "Categoria   : INFO\nClase       : A\nFuncion     : f\nDescripcion : d");
  EXPECT_EQ(ErrorQuirven("solo", 0, kNoDefinido).Describir(), "solo");

  ErrorQuirven vacio;
  EXPECT_TRUE(vacio.EsVacio());
  EXPECT_STREQ(vacio.what(), " ");
  EXPECT_EQ(vacio.Descripcion(), "");
  EXPECT_EQ(vacio.DescribirCompleto(), "");
}

TEST(ErrorQuirven, NewOriginKeepsTheOldOne) {
  ErrorQuirven e("A", "f", "d", 0, kError);
  e.NuevoOrigen("B", "g");
  EXPECT_EQ(e.Clase(), "B");
  EXPECT_EQ(e.Funcion(), "g[A::f]");
  e.NuevoOrigen("B", "g");  // same place: nothing changes
  EXPECT_EQ(e.Funcion(), "g[A::f]");
  e.NuevoOrigen("C", "h");
  EXPECT_EQ(e.Funcion(), "h[B::g[A::f]]");
  ErrorQuirven sin_origen("d", 0, kError);
  sin_origen.NuevoOrigen("C", "h");
  EXPECT_EQ(sin_origen.Funcion(), "h");
}

TEST(ErrorQuirven, LevelNames) {
  EXPECT_EQ(NombreDeNivel(4), "CRITICO");
  EXPECT_EQ(NombreDeNivel(5), "");
  EXPECT_EQ(NivelDeNombre("CRITICO"), kCritico);
  EXPECT_EQ(NivelDeNombre("Warning"), kNoDefinido);
  EXPECT_EQ(NivelDeNombre("WARNING"), kWarning);
}

}  // namespace
}  // namespace qvn::srv
