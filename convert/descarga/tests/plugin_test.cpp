// Input-output plug-ins: a presentation that names one writes every
// received file through it; a plug-in that cannot be used ends the unload
// before any file is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "convert/descarga/tests/pareja.h"

namespace fs = std::filesystem;

namespace {

using namespace descarga_test;
using qvn::test::ReadFile;

class PluginTest : public Pareja {
 protected:
  std::vector<std::string> EnvPlugin() const {
    const std::string lib = fs::path(qvn::test::BinPath("x")).parent_path().parent_path() / "lib";
    return {"LD_LIBRARY_PATH=" + lib, "QVN_IO_DIARIO=" + B("diario.txt")};
  }
  std::vector<std::string> Diario() const {
    std::vector<std::string> lineas;
    std::istringstream in(ReadFile(B("diario.txt")));
    for (std::string l; std::getline(in, l);) lineas.push_back(l);
    return lineas;
  }
};

TEST_F(PluginTest, PluginReceivesEveryRecord) {
  Perfil p;
  p.plugin = "prueba";  // longer than its 4-byte field: it runs into the bytes behind it
  p.delimitador = 'D';
  PerfilA(p);
  PerfilB(p);
  const std::string fijos = Fijos(100, 30, "\r\n");
  const std::string variables = Variables(40, 60);
  const std::string binario = Texto(30000);
  Fichero(p.id, {"fijo.dat", 'F', 30, 'A', false, false, 'D'}, fijos);
  Fichero(p.id, {"var.txt", 'V', 60, 'A', false, false, 'N'}, variables);
  // Through the task chain: compressed.
  Fichero(p.id, {"binz.dat", 'B', 4020, 'N', false, true, 'N'}, binario);
  ASSERT_EQ(Cargar("52").exit_code, 0);
  Trasladar();
  const auto r = Descargar("52", "PRES1", EnvPlugin());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  EXPECT_EQ(ReadFile(B("recv/fijo.dat.io")), fijos);
  EXPECT_EQ(ReadFile(B("recv/var.txt.io")), variables);
  EXPECT_EQ(ReadFile(B("recv/binz.dat.io")), binario);
  EXPECT_FALSE(fs::exists(B("recv/fijo.dat")));
  EXPECT_EQ(RelB().size(), 3u);

  // One open and one close per file; the fixed file's records and their
  // delimiters come as separate writes.
  const std::vector<std::string> d = Diario();
  ASSERT_GE(d.size(), 2u + 200u);
  EXPECT_EQ(d[0], "open " + B("recv//fijo.dat") + " 0");
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(d[1 + 2 * i], "write 30") << i;
    ASSERT_EQ(d[2 + 2 * i], "write 2") << i;
  }
  EXPECT_EQ(d[201], "close");
  int aperturas = 0, cierres = 0;
  for (const std::string& l : d) {
    aperturas += l.rfind("open ", 0) == 0;
    cierres += l == "close";
  }
  EXPECT_EQ(aperturas, 3);
  EXPECT_EQ(cierres, 3);
}

TEST_F(PluginTest, UnusablePluginEndsBeforeAnyFile) {
  const struct {
    const char* nombre;
    const char* linea;
  } casos[] = {
      {"sinescritura", "[APL_IO][DL_Sym libiosinescritura.so][IO_Write]"},
      {"noexiste", "[APL_IO][DL_Load noexiste]"},
      {"../x", "[APL_IO][DL_Load ../x]"},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Perfil p;
    p.id = "PLUG" + std::to_string(++n);
    p.plugin = c.nombre;
    PerfilA(p);
    PerfilB(p);
    Fichero(p.id, {"datos.bin", 'B', 100, 'N', false, false, 'N'}, "datos");
    ASSERT_EQ(Cargar("52", p.id).exit_code, 0);
    Trasladar();
    const auto r = Descargar("52", p.id, EnvPlugin());
    EXPECT_EQ(r.exit_code, 93) << r.out << r.err;
    EXPECT_NE(r.err.find(c.linea), std::string::npos) << r.err;
    // Nothing of the reception was read: no header line, no file, no record.
    EXPECT_EQ(r.out.find("VERSION:"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(B("recv")));
    EXPECT_FALSE(fs::exists(B("diario.txt")));
    EXPECT_TRUE(RelB(p.id).empty());
  }
}

}  // namespace
