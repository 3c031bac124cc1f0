#include "convert/lib/plantilla.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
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
    }
  }
  unsetenv("QVN_SRV_NAME");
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
