// Typed text decoded by the locale into Latin-1, and the rule of the bytes
// stored text may hold.
#include "common/misc/texto_tecleado.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::ConLocale;

TEST(TextoTecleado, DecodedByTheLocaleIntoLatin1OrRefusedNamingFieldAndCharacter) {
  const struct {
    const char* locale;
    std::string tecleado;
    std::string latin1;  // stored, when taken
    std::string motivo;  // the refusal's reason, when refused
  } casos[] = {
      // UTF-8: every Latin-1 letter to its byte, capitals included (their
      // second byte lies in 0x80-0x9F).
      {"C.UTF-8", "Remoto \xC3\xA9", "Remoto \xE9", ""},
      {"C.UTF-8", "\xC3\xB1\xC3\x91\xC3\x81\xC3\x89\xC3\x93\xC3\x9A", "\xF1\xD1\xC1\xC9\xD3\xDA", ""},
      {"C.UTF-8", "plain", "plain", ""},
      {"C.UTF-8", "L\xC5\x81", "", "NOMBRE: caracter '\xC5\x81' (U+0141) no admitido, solo Latin-1"},
      {"C.UTF-8", "\xE2\x82\xAC", "", "NOMBRE: caracter '\xE2\x82\xAC' (U+20AC) no admitido, solo Latin-1"},
      {"C.UTF-8", "a\x1B" "b", "", "NOMBRE: caracter de control 0x1B (ESC) no admitido"},
      {"C.UTF-8", "a\xC2\x85", "", "NOMBRE: caracter de control 0x85 no admitido"},
      {"C.UTF-8", "a\xE9" "b", "", "NOMBRE: bytes E9 62 no son texto en el juego de caracteres del entorno (UTF-8)"},
      // C and POSIX: the bytes as given, under the stored-text rule.
      {"C", "Remoto \xE9", "Remoto \xE9", ""},
      {"POSIX", "\xC3\x91", "\xC3\x91", ""},
      {"C", "a\rb", "", "NOMBRE: caracter de control 0x0D (CR) no admitido"},
      {"C", "a\x85", "", "NOMBRE: caracter de control 0x85 no admitido"},
      // A C1 control given in UTF-8 is named by itself, not by its lead byte.
      {"C", "a\xC2\x85", "", "NOMBRE: caracter de control 0x85 no admitido"},
      {"POSIX", "\xC2\x9B" "x", "", "NOMBRE: caracter de control 0x9B no admitido"},
  };
  for (const auto& c : casos) {
    const ConLocale l(c.locale);
    std::string latin1 = "?", motivo;
    const bool ok = TextoTecleado(c.tecleado, "NOMBRE", &latin1, &motivo);
    EXPECT_EQ(ok, c.motivo.empty()) << c.locale << " " << c.tecleado << ": " << motivo;
    if (ok) {
      EXPECT_EQ(latin1, c.latin1) << c.locale << " " << c.tecleado;
    } else {
      EXPECT_EQ(motivo, c.motivo) << c.locale;
    }
  }
}

TEST(TextoTecleado, StoredTextRefusesControlsButKeepsUtf8Letters) {
  const struct {
    std::string texto;
    size_t control;
  } casos[] = {
      {"Remoto \xE9", std::string::npos},
      {"Remoto \xC3\x91 \xC3\x81\xC3\x89\xC3\x93\xC3\x9A", std::string::npos},  // UTF-8 of an earlier build
      {"\xE2\x82\xAC", std::string::npos},
      {"a\x91", 1},           // a lone C1 byte
      {"ab\xC2\x85", 2},      // a C1 code point in UTF-8
      {"\xC3", std::string::npos},       // a lone lead byte: a Latin-1 letter
      {"a\xC3\x28", std::string::npos},  // not UTF-8: Latin-1 bytes
      {"\xE2\x82", 1},                   // a sequence cut short: its C1 byte is alone
      {"\xE2\x82\x9F" "A", std::string::npos},
      {"x\x7F", 1},
      {"\ty", 0},
  };
  for (const auto& c : casos) EXPECT_EQ(PrimerControl(c.texto), c.control) << c.texto;
}

TEST(TextoTecleado, TypedNameLookedUpDecodedFirstThenAsGiven) {
  // Names stored: Latin-1, and UTF-8 bytes an earlier build stored.
  const std::set<std::string> guardados = {"N\xD3MINA", "DEP\xC3\x89", "\xC3\x91" "A"};
  const struct {
    const char* locale;
    std::string tecleado;
    bool hallado;
    std::string nombre;  // found, or what the door goes on with
  } casos[] = {
      {"C.UTF-8", "N\xC3\x93MINA", true, "N\xD3MINA"},  // decoded
      {"C.UTF-8", "DEP\xC3\x89", true, "DEP\xC3\x89"},  // the earlier build's bytes
      {"C.UTF-8", "N\xD3MINA", true, "N\xD3MINA"},        // not UTF-8: as given
      {"C.UTF-8", "OTRA\xC3\x89", false, "OTRA\xC9"},
      {"C.UTF-8", "OTRA\xC9", false, "OTRA\xC9"},
      {"C", "N\xD3MINA", true, "N\xD3MINA"},
      {"C", "\xC3\x91" "A", true, "\xC3\x91" "A"},
  };
  for (const auto& c : casos) {
    const ConLocale l(c.locale);
    std::vector<std::string> pedidos;
    std::string nombre;
    const bool hallado = BuscaTecleado(
        c.tecleado,
        [&](const std::string& n) {
          pedidos.push_back(n);
          return guardados.count(n) != 0;
        },
        &nombre);
    EXPECT_EQ(hallado, c.hallado) << c.locale << " " << c.tecleado;
    EXPECT_EQ(nombre, c.nombre) << c.locale << " " << c.tecleado;
    EXPECT_LE(pedidos.size(), 2u);
  }
}

TEST(TextoTecleado, Latin1MappingAndControlNames) {
  EXPECT_EQ(Latin1DeCaracter(0xF1), 0xF1);
  EXPECT_EQ(Latin1DeCaracter(0x41), 0x41);
  EXPECT_EQ(Latin1DeCaracter(0x20AC), -1);
  EXPECT_EQ(Latin1DeCaracter(0x85), -1);
  EXPECT_EQ(Latin1DeCaracter(0x7F), -1);
  EXPECT_EQ(NombreControl(0x07), "0x07 (BEL)");
  EXPECT_EQ(NombreControl(0x0A), "0x0A (LF)");
  EXPECT_EQ(NombreControl(0x9B), "0x9B");
}

}  // namespace
