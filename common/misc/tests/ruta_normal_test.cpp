// One spelling per file: "//" and "." dropped, ".." resolved through the
// directory as it stands, or kept where that cannot be done.
#include "common/misc/ruta_normal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/testkit/cuenta_ajena.h"
#include "common/testkit/testkit.h"

namespace {

TEST(RutaNormal, NamesTheSameFileInOneSpelling) {
  const qvn::test::Installation inst;
  const std::string r = inst.path("r");
  ASSERT_EQ(::mkdir(r.c_str(), 0755), 0);
  for (const char* d : {"/datos", "/datos/sub", "/otro", "/otro/dentro", "/x*y", "/x*y/dentro"})
    ASSERT_EQ(::mkdir((r + d).c_str(), 0755), 0) << d;
  // A link to a directory: ".." after it is the parent of what it names.
  ASSERT_EQ(::symlink((r + "/otro/dentro").c_str(), (r + "/enlace").c_str()), 0);
  ASSERT_EQ(::symlink((r + "/x*y/dentro").c_str(), (r + "/raro").c_str()), 0);
  ASSERT_EQ(::symlink((r + "/datos/t.txt").c_str(), (r + "/fichero").c_str()), 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(r.c_str(), real), nullptr);
  const std::string rr = real;

  const struct {
    std::string ruta, normal;
  } casos[] = {
      {r + "/datos/t.txt", r + "/datos/t.txt"},
      {r + "/datos//t.txt", r + "/datos/t.txt"},
      {r + "//./datos/././t.txt", r + "/datos/t.txt"},
      {r + "/datos/sub/../t.txt", r + "/datos/t.txt"},
      {r + "/datos/sub/./../../datos/t.txt", r + "/datos/t.txt"},
      {r + "/enlace/../t.txt", rr + "/otro/t.txt"},
      {r + "/enlace/dentro2/../t.txt", r + "/enlace/dentro2/../t.txt"},
      // What the link leads to is written as a pattern that names itself.
      {r + "/raro/../t.txt", rr + "/x\\*y/t.txt"},
      // Where the directory does not exist, or is a file, ".." stays.
      {r + "/falta/../t.txt", r + "/falta/../t.txt"},
      {r + "/falta/../../t.txt", r + "/falta/../../t.txt"},
      {r + "/datos/t.txt/../t.txt", r + "/datos/t.txt/../t.txt"},
      {r + "/fichero/../t.txt", r + "/fichero/../t.txt"},
      // A pattern before ".." is not a directory to go through.
      {r + "/d*/../t.txt", r + "/d*/../t.txt"},
      {r + "/datos//[ab]*.txt", r + "/datos/[ab]*.txt"},
      {r + "//%D.txt", r + "/%D.txt"},
      // A trailing '/' asks for a directory and stays.
      {r + "/datos/", r + "/datos/"},
      {r + "/datos/.", r + "/datos/"},
      {r + "/datos/sub/..", r + "/datos/"},
      {"//a", "/a"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/", "/"},
      // A relative path: only "//" and "." go, ".." has no directory yet.
      {"rel//a/./b", "rel/a/b"},
      {"./a", "a"},
      {"../a", "../a"},
      {"a/../b", "a/../b"},
      {"", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(RutaNormal(c.ruta), c.normal);
    EXPECT_EQ(RutaNormal(RutaNormal(c.ruta)), c.normal) << "not stable";
  }
  // A resolution that would not fit the field keeps every ".." as typed.
  EXPECT_EQ(RutaNormal(r + "//enlace/../t.txt", rr.size() + 10), r + "/enlace/../t.txt");
}

// A ".." is not resolved through a link the load would not follow: one
// another account owns, or one in a directory others may change (1777,
// another's link there); the name stays as typed and the load judges it.
// A relative name is compared with ".." taking the component before it.
TEST(RutaNormal, KeepsADotDotThroughALinkTheLoadWouldNotFollow) {
  if (!qvn::test::ColaDeOtraCuenta::SinPermiso().empty()) GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso();
  const qvn::test::Installation inst;
  const std::string comun = inst.path("comun"), privado = inst.path("privado");
  ASSERT_EQ(::mkdir(comun.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(comun.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(privado.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((privado + "/sub").c_str(), 0700), 0);
  ASSERT_TRUE(qvn::test::ComoCuentaAjena(comun, [&] { return ::symlink((privado + "/sub").c_str(), "tmp") == 0; }));
  EXPECT_EQ(RutaNormal(comun + "/tmp/../informe.txt"), comun + "/tmp/../informe.txt");
  EXPECT_EQ(RutaNormal(comun + "/tmp/x/../../informe.txt"), comun + "/tmp/x/../../informe.txt");
  // The installation's own link in a directory only it may change is
  // followed as before.
  ASSERT_EQ(::symlink((privado + "/sub").c_str(), inst.path("propio").c_str()), 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(privado.c_str(), real), nullptr);
  EXPECT_EQ(RutaNormal(inst.path("propio") + "/../informe.txt"), std::string(real) + "/informe.txt");

  EXPECT_EQ(RutaComparada("datos/sub/../t.txt"), "datos/t.txt");
  EXPECT_EQ(RutaComparada("../a/../b"), "../b");
  EXPECT_EQ(RutaComparada("d*/../t.txt"), "d*/../t.txt");
  EXPECT_EQ(RutaComparada(comun + "/tmp/../informe.txt"), comun + "/tmp/../informe.txt");
}

}  // namespace
