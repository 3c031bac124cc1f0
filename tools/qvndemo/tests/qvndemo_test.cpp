/*
 * Runs the built demonstration program twice, with and without "-k", and checks its printed
 * output, the files left in the kept tree and the removal of the tree in the plain run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::BinPath;
using qvn::test::RunProgram;

TEST(QvnDemo, ShowsEnvironmentBufferAndState) {
  auto r = RunProgram({BinPath("qvndemo"), "-k"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // `m` holds positions inside the searched text, so the directory is copied to `home` before `m`
  // is used again for the second run.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Instalacion de demostracion en (\\S+)"))) << r.out;
  const std::string home = m[1];
  EXPECT_NE(r.out.find("QVN_HOME          " + home), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("total 3, cargado 'C'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("registro 3: ES12 0049"), std::string::npos) << r.out;
  // The total of 3 appears padded with zeros to twelve digits, and the closing C is the load mark.
  EXPECT_NE(r.out.find("000000000003 000000000000 NO SE HA EMITIDO COMPLETO  SATISFACTORIO        C"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("NOMINAS_DIARIASE.sts: 84 bytes"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("estado \"CARGADA\" desde \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")))
      << r.out;
  // The tree it built holds the buffer and the state file.
  EXPECT_TRUE(qvn::test::FileExists(home + "/tmp/000000001/000000002/NOMINAE"));
  EXPECT_EQ(qvn::test::ReadFile(home + "/tmp/NOMINAS_DIARIASE.sts").size(), 84u);
  std::filesystem::remove_all(home);

  auto plain = RunProgram({BinPath("qvndemo")});
  ASSERT_EQ(plain.exit_code, 0);
  ASSERT_TRUE(std::regex_search(plain.out, m, std::regex("Instalacion de demostracion en (\\S+)")));
  EXPECT_FALSE(qvn::test::FileExists(m[1]));
}

}  // namespace
