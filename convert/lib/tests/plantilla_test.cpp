#include "convert/lib/plantilla.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/testkit/testkit.h"

namespace {

class Plantillas : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    Tmp_Reset();
    recv_ = inst_.path("recv");
    mkdir(recv_.c_str(), 0755);
  }
  void TearDown() override { Tmp_Reset(); }
  std::string recv_;
};

std::string Fecha(const char* fmt) {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char b[32];
  strftime(b, sizeof b, fmt, &tm);
  return b;
}

TEST_F(Plantillas, ExpandsTheTableOfCases) {
  struct Caso {
    std::string destino;
    std::vector<std::string> origenes;
    std::vector<std::string> nombres;  // expected, in order; empty string = refused
    int atributo;
  } casos[] = {
      {recv_ + "/", {"a.txt"}, {recv_ + "//a.txt"}, TMP_DIRECTORIO},
      {recv_, {"a.txt", "b.txt"}, {recv_ + "/a.txt", recv_ + "/b.txt"}, TMP_DIRECTORIO},
      {"", {"a.txt"}, {"./a.txt"}, TMP_DIRECTORIO},
      {recv_ + "/nuevo/", {"a.txt"}, {recv_ + "/nuevo//a.txt"}, TMP_DIRECTORIO},
      {recv_ + "/+log_%Y%M%D.dat", {"x"}, {recv_ + "/log_" + Fecha("%Y%m%d") + ".dat"}, TMP_ANADIR},
      // A repeated template appends every file to the same one.
      {recv_ + "/+todo.log", {"a", "b", "c"}, {recv_ + "/todo.log", recv_ + "/todo.log", recv_ + "/todo.log"}, TMP_ANADIR},
      {recv_ + "/-fijo.dat", {"a"}, {recv_ + "/fijo.dat"}, TMP_CREAR},
      {recv_ + "/%3o_%c", {"abcdef", "xyz"}, {recv_ + "/abc_0", recv_ + "/xyz_1"}, TMP_CREAR},
      {recv_ + "/f%4c", {"a", "b"}, {recv_ + "/f0000", recv_ + "/f0001"}, TMP_CREAR},
      {recv_ + "/%2Y", {"a"}, {recv_ + "/" + Fecha("%y")}, TMP_CREAR},
      {recv_ + "/%1Y-%6Y", {"a"}, {recv_ + "/" + Fecha("%Y").substr(3) + "-00" + Fecha("%Y")}, TMP_CREAR},
      {recv_ + "/%i_%3i_%o", {"f"}, {recv_ + "/SRV01_SRV_f"}, TMP_CREAR},
      {recv_ + "/%q", {"a"}, {""}, TMP_CREAR},
      {recv_ + "/fin%", {"a"}, {""}, TMP_CREAR},
      {recv_ + "/%o", {"dir/sub/file", "..", ".", "", "a\nb", "a\x7f", "ok"},
       {"", "", "", "", "", "", recv_ + "/ok"}, TMP_CREAR},
  };
  setenv("QVN_SRV_NAME", "SRV01", 1);
  for (const Caso& c : casos) {
    Tmp_Reset();
    for (size_t i = 0; i < c.origenes.size(); i++) {
      char nombre[TMP_MAX_NOMBRE + 1];
      int atributo = -1;
      char* r = Tmp_DoName(c.destino.c_str(), c.origenes[i].c_str(), nombre, &atributo);
      if (c.nombres[i].empty()) {
        EXPECT_EQ(r, nullptr) << c.destino << " / " << c.origenes[i];
        continue;
      }
      ASSERT_NE(r, nullptr) << c.destino << " / " << c.origenes[i];
      EXPECT_EQ(std::string(r), c.nombres[i]) << c.destino;
      EXPECT_EQ(atributo, c.atributo) << c.destino;
      // What the destination writes, the file and the temporary file beside
      // it, is what its unload journal may name.
      std::string motivo;
      EXPECT_TRUE(Tmp_RutaDeDestino(c.destino, atributo == TMP_ANADIR ? 'A' : 'R', r, &motivo)) << motivo;
      const std::string n = r;
      EXPECT_TRUE(Tmp_RutaDeDestino(c.destino, 'T', Tmp_NombreTemporal(n.substr(0, n.rfind('/')), 77, 2), &motivo))
          << motivo;
    }
  }
  unsetenv("QVN_SRV_NAME");
}

// An unload journal's paths are acted on only where the destination
// writes: its directory as the file system resolves it ("..", links), a
// name its template gives, a temporary name for a temporary file, an
// append only where it appends and a rename only where it does not.
TEST_F(Plantillas, JournalPathsOnlyWhereTheDestinationWrites) {
  const std::string fuera = inst_.path("fuera");
  mkdir(fuera.c_str(), 0755);
  ASSERT_EQ(symlink(fuera.c_str(), (recv_ + "/enlace").c_str()), 0);
  ASSERT_EQ(symlink(fuera.c_str(), (recv_ + "/2099").c_str()), 0);
  mkdir((recv_ + "/sub").c_str(), 0755);
  const std::string largo = recv_ + "/" + std::string(TMP_MAX_NOMBRE - recv_.size() - 1, 'n');
  struct Caso {
    std::string destino;
    char tipo;
    std::string ruta;
    bool admitida;
  };
  const Caso casos[] = {
      {recv_, 'R', recv_ + "/a.txt", true},
      {recv_ + "/", 'R', recv_ + "//a.txt", true},
      {recv_, 'T', recv_ + "/.qvn12_3.tmp", true},
      {recv_, 'R', recv_ + "/sub/../a.txt", true},  // resolves into the destination
      {"  " + recv_ + " ", 'R', recv_ + "/a.txt", true},  // blanks trimmed as the unload trims them
      {recv_, 'R', fuera + "/a.txt", false},        // another directory
      {recv_, 'R', "/etc/passwd", false},
      {recv_, 'R', recv_ + "/../a.txt", false},     // ".." out of it
      {recv_, 'R', recv_ + "/enlace/a.txt", false}, // a link out of it
      {recv_, 'T', recv_ + "/enlace/.qvn1_1.tmp", false},
      {recv_, 'T', recv_ + "/a.txt", false},        // not a temporary name
      {recv_, 'T', recv_ + "/.qvnX_1.tmp", false},
      {recv_, 'T', fuera + "/.qvn1_1.tmp", false},
      {recv_, 'A', recv_ + "/a.txt", false},        // the destination does not append
      {recv_, 'R', recv_ + "/..", false},
      {recv_ + "/+todo.dat", 'A', recv_ + "/todo.dat", true},
      {recv_ + "/+todo.dat", 'T', recv_ + "/.qvn1_1.tmp", true},
      {recv_ + "/+todo.dat", 'A', recv_ + "/otro.dat", false},  // another file beside it
      {recv_ + "/+todo.dat", 'R', recv_ + "/todo.dat", false},  // appended to, never replaced
      {recv_ + "/+todo.dat", 'A', fuera + "/todo.dat", false},
      {recv_ + "/%3o_%c", 'R', recv_ + "/abc_12", true},
      {recv_ + "/%3o_%c", 'R', recv_ + "/abcd_0", false},
      {recv_ + "/%3o_%c", 'R', recv_ + "/abc_x", false},
      {recv_ + "/%Y/%o", 'R', recv_ + "/2024/a.txt", true},
      {recv_ + "/%Y/%o", 'T', recv_ + "/2024/.qvn1_1.tmp", true},
      {recv_ + "/%Y/%o", 'R', recv_ + "/20x4/a.txt", false},
      {recv_ + "/%Y/%o", 'R', recv_ + "/../a.txt", false},
      {recv_ + "/%Y/%o", 'R', recv_ + "/2099/a.txt", false},  // a link below the fixed part
      {recv_ + "/%q", 'R', recv_ + "/a", false},               // no template
      {recv_ + "/%o", 'R', largo, true},                       // a name cut at the limit
      {recv_ + "/%o.dat", 'R', largo, true},
      {recv_ + "/x%o.dat", 'R', largo, false},
  };
  for (const Caso& c : casos) {
    std::string motivo;
    EXPECT_EQ(Tmp_RutaDeDestino(c.destino, c.tipo, c.ruta, &motivo), c.admitida)
        << c.destino << " " << c.tipo << " " << c.ruta << ": " << motivo;
    EXPECT_EQ(motivo.empty(), c.admitida) << c.ruta;
  }
}

TEST_F(Plantillas, LifecycleAndLimits) {
  char nombre[TMP_MAX_NOMBRE + 1];
  int atributo;
  EXPECT_FALSE(Tmp_Initialize(""));
  EXPECT_TRUE(Tmp_Initialize("/r/%c"));
  EXPECT_FALSE(Tmp_Initialize("/r/%c")) << "already parsed";
  ASSERT_NE(Tmp_DoName("ignored", "a", nombre, &atributo), nullptr);
  EXPECT_STREQ(nombre, "/r/0");
  ASSERT_NE(Tmp_DoName("ignored", "a", nombre, &atributo), nullptr);
  EXPECT_STREQ(nombre, "/r/1");
  Tmp_Reset();
  EXPECT_TRUE(Tmp_Initialize("/r/%c"));
  ASSERT_NE(Tmp_DoName("ignored", "a", nombre, &atributo), nullptr);
  EXPECT_STREQ(nombre, "/r/0") << "the counter restarts";

  // %i without QVN_SRV_NAME is empty; long names are cut at 255 characters.
  Tmp_Reset();
  unsetenv("QVN_SRV_NAME");
  std::string largo(250, 'n');
  ASSERT_NE(Tmp_DoName((recv_ + "/%i%o").c_str(), largo.c_str(), nombre, &atributo), nullptr);
  EXPECT_EQ(std::string(nombre).size(), 255u);
  EXPECT_EQ(std::string(nombre), (recv_ + "/" + largo).substr(0, 255));

  EXPECT_TRUE(Tmp_NombreOrigenValido("fichero.dat"));
  EXPECT_TRUE(Tmp_NombreOrigenValido("..x"));
  EXPECT_FALSE(Tmp_NombreOrigenValido(nullptr));
  EXPECT_FALSE(Tmp_NombreOrigenValido("a\tb"));
}

}  // namespace
