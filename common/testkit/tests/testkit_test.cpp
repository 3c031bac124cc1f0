/*
 * Checks the test support itself: an installation tree that lasts only as long as its object, a
 * child program run with input and captured output, and hex conversion both ways.
 */
#include "common/testkit/testkit.h"

#include <cstdlib>

namespace qvn::test {
namespace {

TEST(Testkit, InstallationTreeAndEnvironment) {
  std::string home;
  {
    Installation inst;
    home = inst.home();
    EXPECT_EQ(std::getenv("QVN_HOME"), home);
    EXPECT_EQ(std::getenv("QVN_DATA"), home);
    for (const char* d : {"cfg", "log", "bin", "tmp"}) EXPECT_TRUE(FileExists(inst.path(d))) << d;
  }
  EXPECT_FALSE(FileExists(home));
}

TEST(Testkit, RunCollectsOutputExitCodeAndInput) {
  auto r = RunProgram({"sh", "-c", "cat; echo err >&2; exit 7"}, "hello", {"X=1"});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
  auto k = RunProgram({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(k.exit_code, -1);
  EXPECT_EQ(k.signal, 9);
}

TEST(Testkit, HexRoundTrip) {
  // The explicit length 3 keeps the leading NUL, at which a C string would end.
  EXPECT_EQ(Hex(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(Unhex("00 ff 10"), std::string("\x00\xff\x10", 3));
}

}  // namespace
}  // namespace qvn::test
