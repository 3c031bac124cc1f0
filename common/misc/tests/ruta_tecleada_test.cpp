// Typed paths keep their bytes; a destination with an existing '%'
// directory is refused naming it.
#include "common/misc/ruta_tecleada.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::ConLocale;

// Typed at a command: the bytes as given under every locale, control
// characters refused; shown back with what the locale cannot read as \xNN;
// typed in a menu (Latin-1 characters): encoded in the locale's set.
TEST(RutaTecleada, KeepsTheBytesTypedAndShowsWhatTheLocaleCannotRead) {
  const struct {
    const char* locale;
    std::string tecleado;
    std::string motivo;   // refusal, when refused
    std::string legible;  // RutaLegible
    std::string latin1;   // RutaALatin1 (the menu's field)
  } casos[] = {
      {"C.UTF-8", "/d/n\xC3\xB3mina.txt", "", "/d/n\xC3\xB3mina.txt", "/d/n\xF3mina.txt"},
      {"C.UTF-8", "/d/n\xF3mina.txt", "", "/d/n\\xF3mina.txt", "/d/n?mina.txt"},
      {"C.UTF-8", "/d/\xE2\x82\xAC", "", "/d/\xE2\x82\xAC", "/d/?"},
      {"C.UTF-8", "/d/a\xC2\x85", "NOMBRE FICHERO: caracter de control 0x85 no admitido", "", ""},
      {"C.UTF-8", "/d/a\x85", "NOMBRE FICHERO: caracter de control 0x85 no admitido", "", ""},
      {"C", "/d/n\xF3mina.txt", "", "/d/n\\xF3mina.txt", "/d/n\xF3mina.txt"},
      {"C", "/d/n\xC3\xB3mina.txt", "", "/d/n\\xC3\\xB3mina.txt", "/d/n\xC3\xB3mina.txt"},
      {"C", "/d/a\nb", "NOMBRE FICHERO: caracter de control 0x0A (LF) no admitido", "", ""},
      {"C", "/d/a\x1B", "NOMBRE FICHERO: caracter de control 0x1B (ESC) no admitido", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.locale) + " " + testing::PrintToString(c.tecleado));
    const ConLocale l(c.locale);
    std::string ruta, motivo;
    const bool ok = RutaTecleada(c.tecleado, "NOMBRE FICHERO", &ruta, &motivo);
    EXPECT_EQ(ok, c.motivo.empty());
    EXPECT_EQ(motivo, c.motivo);
    if (!ok) continue;
    EXPECT_EQ(ruta, c.tecleado);
    EXPECT_EQ(RutaLegible(c.tecleado), c.legible);
    std::string latin1;
    const bool entero = RutaALatin1(c.tecleado, &latin1);
    EXPECT_EQ(entero, latin1.find('?') == std::string::npos);
    EXPECT_EQ(latin1, c.latin1);
  }
  {
    const ConLocale l("C.UTF-8");
    std::string ruta, motivo;
    ASSERT_TRUE(RutaDeLatin1("/d/n\xF3mina.txt", "NOMBRE FICHERO", &ruta, &motivo)) << motivo;
    EXPECT_EQ(ruta, "/d/n\xC3\xB3mina.txt");
  }
  {
    const ConLocale l("C");
    std::string ruta, motivo;
    ASSERT_TRUE(RutaDeLatin1("/d/n\xF3mina.txt", "NOMBRE FICHERO", &ruta, &motivo)) << motivo;
    EXPECT_EQ(ruta, "/d/n\xF3mina.txt");
  }
}

// A path shown in a message tells apart every two paths: what the locale
// cannot read, a form UTF-8 does not have, and the escape's own sign are
// written "\xNN".
TEST(RutaTecleada, ShownPathEscapesWhatCouldReadAlike) {
  const struct {
    const char* locale;
    std::string ruta;
    std::string legible;
  } casos[] = {
      {"C.UTF-8", "/d/a\\xF3", "/d/a\\x5CxF3"},  // the text, not the byte
      {"C.UTF-8", "/d/a\xF3", "/d/a\\xF3"},
      {"C.UTF-8", "/d/\xF8\x88\x80\x80\x80", "/d/\\xF8\\x88\\x80\\x80\\x80"},          // 5-byte form
      {"C.UTF-8", "/d/\xFC\x84\x80\x80\x80\x80", "/d/\\xFC\\x84\\x80\\x80\\x80\\x80"},  // 6-byte form
      {"C.UTF-8", "/d/\xF4\x90\x80\x80", "/d/\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"C.UTF-8", "/d/\xED\xA0\x80", "/d/\\xED\\xA0\\x80"},          // a surrogate
      {"C.UTF-8", "/d/\xF0\x9F\x93\x84", "/d/\xF0\x9F\x93\x84"},
      {"C", "/d/a\\b", "/d/a\\x5Cb"},
      {"C", "/d/\xC3\x93", "/d/\\xC3\\x93"},
  };
  for (const auto& c : casos) {
    const ConLocale l(c.locale);
    EXPECT_EQ(RutaLegible(c.ruta), c.legible) << c.locale << " " << testing::PrintToString(c.ruta);
  }
}

// A destination whose directory, read literally, exists with '%' in its
// name is refused naming that directory; a '%' the directory does not hold
// on disk is a template item and is taken.
TEST(RutaTecleada, DestinationThroughAnExistingPercentDirectoryIsRefused) {
  const qvn::test::Installation inst;
  const std::string cuota = inst.path("cuota 50%s");
  ASSERT_EQ(::mkdir(cuota.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((cuota + "/sub").c_str(), 0755), 0);
  const std::string motivo =
      "el destino lee '%' como variable de plantilla y no admite un directorio con '%' en su nombre: " + cuota;
  const struct {
    std::string destino;
    std::string motivo;
  } casos[] = {
      {cuota + "/", motivo},
      {"  " + cuota + "  ", motivo},  // a directory named without '/'
      {cuota + "/sub/", motivo},
      {cuota + "/f%D.dat", motivo},
      {inst.path("recibidos/%D/"), ""},
      {inst.path("%Y%M%D.dat"), ""},
      {inst.path("cuota 50%s.dat"), ""},  // a file name: its '%' is an item
      {inst.path(""), ""},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(MotivoDestinoConPorcentaje(c.destino), c.motivo) << c.destino;
}

}  // namespace
