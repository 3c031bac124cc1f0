// The cryptographic library is loaded by programs of every kind: it must
// depend on OpenSSL's libcrypto and the C and C++ run-time only, and call
// none of OpenSSL's deprecated RSA, DES or prime-test routines.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::BinPath;
using qvn::test::RunProgram;

std::string Biblioteca() { return BinPath("../lib/libqvn_cr.so"); }

TEST(Enlace, OnlyLibcryptoAndTheRunTime) {
  const auto r = RunProgram({"readelf", "-d", Biblioteca()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::set<std::string> permitidas = {"libcrypto.so.3", "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1",
                                            "libc.so.6",
                                            // the dynamic loader, which optimised builds name
                                            // (thread-local storage of the run-time)
                                            "ld-linux-x86-64.so.2",
                                            // the test build's sanitizers
                                            "libasan.so.8", "libubsan.so.1"};
  const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  bool libcrypto = false;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), needed), fin; it != fin; ++it) {
    const std::string lib = (*it)[1];
    EXPECT_TRUE(permitidas.count(lib)) << lib;
    libcrypto = libcrypto || lib == "libcrypto.so.3";
  }
  EXPECT_TRUE(libcrypto);
}

TEST(Enlace, NoDeprecatedOpensslRoutines) {
  const auto r = RunProgram({"nm", "-D", "--undefined-only", Biblioteca()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::regex obsoleta(R"(^\s*U (RSA_|DES_|BN_is_prime|EVP_PKEY_get1_RSA))");
  std::istringstream lineas(r.out);
  std::string linea;
  while (std::getline(lineas, linea)) EXPECT_FALSE(std::regex_search(linea, obsoleta)) << linea;
}

}  // namespace
