// Typed text decoded by the locale into Latin-1, and the rule of the bytes
// stored text may hold.
#include "common/misc/texto_tecleado.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/misc/ruta_tecleada.h"
#include "common/testkit/locale_latin1.h"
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
      // A script under "C" finds the name a UTF-8 terminal stored.
      {"C", "N\xC3\x93MINA", true, "N\xD3MINA"},
      {"C", "OTRA\xC3\x93", false, "OTRA\xC3\x93"},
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

// One reading of typed bytes for names and paths. A path keeps its bytes
// under every locale, and a byte inside a well-formed UTF-8 sequence ("Ó"
// is C3 93) is never a control of its own; a name is decoded by the
// locale, strictly as UTF-8 under a UTF-8 one.
struct CasoLectura {
  const char* locale;  // nullptr: the Latin-1 locale
  bool ruta;
  std::string tecleado;
  std::string guardado;  // when taken
  std::string motivo;    // when refused
};

// The mismatches of the cases of `locale` under the current environment.
std::string Discrepancias(const std::vector<CasoLectura>& casos, const char* locale) {
  std::string fallos;
  for (const auto& c : casos) {
    if ((c.locale == nullptr) != (locale == nullptr) || (locale != nullptr && std::string(c.locale) != locale))
      continue;
    std::string guardado, motivo;
    const bool ok = c.ruta ? RutaTecleada(c.tecleado, "NOMBRE FICHERO", &guardado, &motivo)
                           : TextoTecleado(c.tecleado, "PRESENTACION", &guardado, &motivo);
    if (ok != c.motivo.empty() || (ok && guardado != c.guardado) || (!ok && motivo != c.motivo))
      fallos += std::string(locale != nullptr ? locale : "Latin-1") + " " + testing::PrintToString(c.tecleado) +
                ": " + (ok ? "taken " + testing::PrintToString(guardado) : "refused: " + motivo) + "\n";
  }
  return fallos;
}

TEST(TextoTecleado, OneReadingForNamesAndPathsUnderEveryLocale) {
  const std::string nomina = "/d/N\xC3\x93MINA.txt";
  const std::string control = "NOMBRE FICHERO: caracter de control ";
  std::vector<CasoLectura> casos;
  for (const char* l : {"C", "C.UTF-8", static_cast<const char*>(nullptr)}) {
    casos.push_back({l, true, nomina, nomina, ""});
    casos.push_back({l, true, "/d/n\xF3mina", "/d/n\xF3mina", ""});
    casos.push_back({l, true, "/d/a\x93", "", control + "0x93 no admitido"});
    casos.push_back({l, true, "/d/a\xC2\x85", "", control + "0x85 no admitido"});
    casos.push_back({l, true, "/d/\x1B", "", control + "0x1B (ESC) no admitido"});
  }
  const std::vector<CasoLectura> nombres = {
      {"C", false, "CAMI\xC3\x93N", "CAMI\xC3\x93N", ""},  // the bytes as given
      {"C", false, "CAMI\xD3N", "CAMI\xD3N", ""},
      {"C", false, "a\x93", "", "PRESENTACION: caracter de control 0x93 no admitido"},
      {"C.UTF-8", false, "CAMI\xC3\x93N", "CAMI\xD3N", ""},
      // No 5- or 6-byte form, nothing past U+10FFFF, no surrogate.
      {"C.UTF-8", false, "a\xF8\x88\x80\x80\x80", "",
       "PRESENTACION: bytes F8 88 80 80 no son texto en el juego de caracteres del entorno (UTF-8)"},
      {"C.UTF-8", false, "\xF4\x90\x80\x80", "",
       "PRESENTACION: bytes F4 90 80 80 no son texto en el juego de caracteres del entorno (UTF-8)"},
      {"C.UTF-8", false, "\xED\xA0\x80", "",
       "PRESENTACION: bytes ED A0 80 no son texto en el juego de caracteres del entorno (UTF-8)"},
      {nullptr, false, "CAMI\xD3N", "CAMI\xD3N", ""},
      // Latin-1 reads 0x93 as a character of its own, a control.
      {nullptr, false, "CAMI\xC3\x93N", "", "PRESENTACION: caracter de control 0x93 no admitido"},
  };
  casos.insert(casos.end(), nombres.begin(), nombres.end());
  for (const char* l : {"C", "C.UTF-8"}) {
    const ConLocale con(l);
    EXPECT_EQ(Discrepancias(casos, l), "");
  }
  const qvn::test::Installation inst;
  const qvn::test::LocaleLatin1 latin1(inst.path("locale"));
  if (!latin1.motivo().empty()) GTEST_SKIP() << latin1.motivo();
  // In a child: the C library keeps what it reads of LOCPATH for good.
  EXPECT_EXIT(
      {
        ::setenv("LOCPATH", inst.path("locale").c_str(), 1);
        ::setenv("LC_ALL", qvn::test::LocaleLatin1::kNombre, 1);
        const std::string fallos = Discrepancias(casos, nullptr);
        std::fputs(fallos.c_str(), stderr);
        std::_Exit(fallos.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The server's identifier check, which every door that stores a
// presentation makes: a letter in UTF-8 whose bytes Latin-1 reads as a
// control is named, with how to type it.
TEST(TextoTecleado, IdentifierCheckNamesTheCharacter) {
  const std::string utf8 = "caracter '\xD3' (U+00D3) escrito en UTF-8 (C3 93): 0x93 es de control en Latin-1; "
                           "bajo C tecleelo con LC_ALL=C.UTF-8";
  const struct {
    std::string id;
    std::string motivo;
  } casos[] = {
      {"CAMI\xD3N", ""},
      {"CAMI\xC3\x93N", utf8},
      {"cami\xC3\xB3n", ""},  // no control byte: Latin-1 "\xC3\xB3"
      {"P\xE2\x82\xAC", "caracter U+20AC escrito en UTF-8 (E2 82 AC): 0x82 es de control en Latin-1; bajo C "
                         "tecleelo con LC_ALL=C.UTF-8"},
      {"a\xC2\x85", "caracter de control 0x85 no admitido"},
      {"a\x93", "caracter de control 0x93 no admitido"},
      {"a\x1B", "caracter de control 0x1B (ESC) no admitido"},
      {"a/b", "caracter '/' no admitido"},
      {"..", "'..' no es un identificador"},
      {"", "identificador vacio"},
      // The stored field's limit (kLimitePresentacion).
      {std::string(26, 'P'), ""},
      {std::string(27, 'P'), "hasta 26 bytes (27 dados)"},
  };
  for (const auto& c : casos) EXPECT_EQ(MotivoIdentificador(c.id), c.motivo) << testing::PrintToString(c.id);
  // From a command file the bytes are the file's: the advice is about it.
  EXPECT_EQ(MotivoIdentificador("CAMI\xC3\x93N", OrigenNombre::kFichero),
            "caracter '\xD3' (U+00D3) escrito en UTF-8 (C3 93): 0x93 es de control en Latin-1; guarde el "
            "fichero en Latin-1 (ISO-8859-1)");
  // A session name is judged by the same character rule.
  EXPECT_EQ(MotivoNombre("CAMI\xC3\x93N"), utf8);
  EXPECT_EQ(MotivoNombre("a\x1B"), "caracter de control 0x1B (ESC) no admitido");
  EXPECT_EQ(MotivoNombre("CAMI\xD3N"), "");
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
