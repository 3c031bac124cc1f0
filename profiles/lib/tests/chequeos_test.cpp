// Field checks, held default texts and the debug trace.
#include "profiles/lib/chequeos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "common/testkit/testkit.h"
#include "profiles/lib/traza.h"

namespace {

using qvn::test::InstallationTest;
using qvn::test::ReadFile;

// One row of the check table: `texto` is put in a field, `check` runs on it, and `esperado` is the
// return value. The checks may rewrite the field in place, so a refused text is also compared
// afterwards to show that it was left alone.
struct Caso {
  int (*check)(char*, int);
  const char* que;
  const char* texto;
  int esperado;
  const char* despues;  // the field after the check (null: unchanged)
};

TEST(ChequeosTest, FieldChecks) {
  // Dates read as DDMMYYYY: 29022000 passes but 29021900 fails, since a century year is leap only
  // when 400 divides it. A short entity code is rebuilt to nine characters: "A123" keeps its
  // letter, pads 123 to seven digits and gains a final 0, giving "A00001230". In a number field
  // blanks turn into zeros, so " 12" becomes "012", while an empty text is refused.
  const Caso casos[] = {
      {ValidaFecha, "fecha", "29022024", 1, nullptr},
      {ValidaFecha, "fecha", "29022023", 0, nullptr},
      {ValidaFecha, "fecha", "28022023", 1, nullptr},
      {ValidaFecha, "fecha", "29021900", 0, nullptr},
      {ValidaFecha, "fecha", "29022000", 1, nullptr},
      {ValidaFecha, "fecha", "29022100", 0, nullptr},
      {ValidaFecha, "fecha", "31042024", 0, nullptr},
      {ValidaFecha, "fecha", "30042024", 1, nullptr},
      {ValidaFecha, "fecha", "31122024", 1, nullptr},
      {ValidaFecha, "fecha", "00012024", 0, nullptr},
      {ValidaFecha, "fecha", "01132024", 0, nullptr},
      {ValidaFecha, "fecha", "0101202", 0, nullptr},
      {ValidaFecha, "fecha", "        ", 0, nullptr},
      {ValidaFecha, "fecha", "01A12024", 0, nullptr},
      {ValidaHora, "hora", "235959", 1, nullptr},
      {ValidaHora, "hora", "000000", 1, nullptr},
      {ValidaHora, "hora", "240000", 0, nullptr},
      {ValidaHora, "hora", "236000", 0, nullptr},
      {ValidaHora, "hora", "235960", 0, nullptr},
      {ValidaHora, "hora", "2359", 0, nullptr},
      {ValidaHora, "hora", "", 0, nullptr},
      {ValidaCodigoEntidad, "codigo", "A12345678", 1, nullptr},
      {ValidaCodigoEntidad, "codigo", "123456789", 1, nullptr},
      {ValidaCodigoEntidad, "codigo", "A123", 1, "A00001230"},
      {ValidaCodigoEntidad, "codigo", "123", 1, "000001230"},
      {ValidaCodigoEntidad, "codigo", "A1234X678", 0, nullptr},
      {ValidaCodigoEntidad, "codigo", "A12 45678", 0, nullptr},
      {ValidaCodigoEntidad, "codigo", "-12345678", 0, nullptr},
      {ValidaCodigoEntidad, "codigo", "   ", 0, nullptr},
      {ValidaTexto, "texto", "hola", 1, nullptr},
      {ValidaTexto, "texto", "  ", 0, nullptr},
      {ValidaAlfabeto, "alfabeto", "A", 1, nullptr},
      {ValidaAlfabeto, "alfabeto", "E", 1, nullptr},
      {ValidaAlfabeto, "alfabeto", "N", 0, nullptr},
      {ValidaSiNo, "sino", "S", 1, nullptr},
      {ValidaSiNo, "sino", "N", 1, nullptr},
      {ValidaSiNo, "sino", "s", 0, nullptr},
      {ValidaSiNo, "sino", "", 0, nullptr},
      {ValidaNumero, "numero", " 12", 1, "012"},
      {ValidaNumero, "numero", "   ", 1, "000"},
      {ValidaNumero, "numero", "", 0, nullptr},
      {ValidaNumero, "numero", "1a", 0, nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.que) + " '" + c.texto + "'");
    // Larger than the texts in the table because a check can lengthen its field: "123" grows to
    // nine characters plus the NUL.
    char campo[64] = {};
    strcpy(campo, c.texto);
    EXPECT_EQ(c.check(campo, 1), c.esperado);
    EXPECT_STREQ(campo, c.despues ? c.despues : c.texto);
  }
  // The same "N" is refused in the table, where the flag is 1, so only the flag explains this
  // result.
  char n[] = "N";
  EXPECT_EQ(ValidaAlfabeto(n, 0), 1);  // flag 0 accepts
}

TEST(ChequeosTest, DefaultTextsFillOnlyBlankFields) {
  // Longer than the field on purpose: the ten-byte buffer takes nine characters and the NUL, so
  // the text is cut to "A12345678".
  FijaTextoDefecto(DEFECTO_CODIGO_LOCAL, "A12345678-DEMASIADO-LARGO");
  char vacio[10] = "  ";
  char lleno[10] = "B00000001";
  EXPECT_STREQ(AplicaTextoDefecto(DEFECTO_CODIGO_LOCAL, vacio, sizeof vacio), "A12345678");
  EXPECT_STREQ(AplicaTextoDefecto(DEFECTO_CODIGO_LOCAL, lleno, sizeof lleno), "B00000001");
  char otro[7] = "";
  // No text was set for this identifier, so the field stays empty; the text held for the local
  // code must not leak into it.
  EXPECT_STREQ(AplicaTextoDefecto(DEFECTO_APLICACION, otro, sizeof otro), "");
  // The texts outlive a single call, so this both tests the clearing and leaves nothing held for
  // later tests in the process.
  LimpiaTextosDefecto();
  char blanco[10] = "";
  EXPECT_STREQ(AplicaTextoDefecto(DEFECTO_CODIGO_LOCAL, blanco, sizeof blanco), "");
}

class TrazaTest : public InstallationTest {};

TEST_F(TrazaTest, WritesOnlyWithQvnDebug) {
  const std::string ruta = inst_.path("log/traza.txt");
  // The variable may be inherited from the environment of the test run, which would make the first
  // half write a trace.
  unsetenv("QVN_DEBUG");
  DebugOpen();
  DebugPrintf("nada %d\n", 1);
  DebugClose();
  EXPECT_FALSE(qvn::test::FileExists(ruta));

  setenv("QVN_DEBUG", ruta.c_str(), 1);
  DebugOpen();
  DebugPrintf("linea %d\n", 7);
  DebugPrintfRaw("crudo\n");
  unsigned char datos[40];
  // Bytes 0 to 9 are the letters a to j and the rest equal their index, 0x0A to 0x27, so the dump
  // has to show both of its forms.
  for (int i = 0; i < 40; ++i) datos[i] = static_cast<unsigned char>(i < 10 ? 'a' + i : i);
  DebugDump(datos, sizeof datos);
  DebugClose();
  DebugPrintf("tras cerrar\n");
  unsetenv("QVN_DEBUG");

  const std::string t = ReadFile(ruta);
  // DebugPrintf puts the date, time and process id before its text; DebugPrintfRaw adds nothing,
  // so "crudo" follows directly on the next line.
  EXPECT_TRUE(std::regex_search(
      t, std::regex("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} PId \\(" + std::to_string(getpid()) +
                    "\\) linea 7\ncrudo\n")))
      << t;
  // A dump line holds 32 bytes in four groups of eight, so 40 bytes give one full line and a group
  // of eight. Letters appear as themselves, but 0x20 to 0x27 appear in hex even though they are
  // printable.
  EXPECT_NE(t.find("     a b c d e f g h     i j0A0B0C0D0E0F    1011121314151617    18191A1B1C1D1E1F\n"
                   "    2021222324252627    \n"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("tras cerrar"), std::string::npos);
}

}  // namespace
