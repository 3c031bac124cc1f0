// Test support for runs over an installation pair: background processes
// with their own environment, and the two installations A and B of one
// test (under the test's own installation directory).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/proceso.h"
#include "common/testkit/testkit.h"

namespace qvn::pareja {

// Background programs of the tests (moved to the test kit).
using Proceso = qvn::test::Proceso;

// Entity codes of the two installations.
inline const std::string kCodigoA = "000000001";
inline const std::string kCodigoB = "000000002";

// The installations A and B below the test's installation directory.
class Pareja : public qvn::test::InstallationTest {
 public:
  std::string Dir(char lado) const { return inst_.path(std::string(1, lado)); }
  std::string Codigo(char lado) const { return lado == 'A' ? kCodigoA : kCodigoB; }
  std::string Otro(char lado) const { return lado == 'A' ? kCodigoB : kCodigoA; }
  std::vector<std::string> Env(char lado) const {
    const std::string d = Dir(lado);
    return {"QVN_HOME=" + d, "QVN_DATA=" + d, "QVN_COLAS_DIR=" + d + "/tmp/colas", "PATH=" + BinDir() + ":" + Path()};
  }
  static std::string BinDir() {
    const std::string b = qvn::test::BinPath("x");
    return b.substr(0, b.size() - 2);
  }
  static std::string Path() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
  }
  // Runs a program of the build in the installation's environment.
  qvn::test::RunResult En(char lado, std::vector<std::string> argv, int timeout_ms = 60000) const {
    argv[0] = qvn::test::BinPath(argv[0]);
    return qvn::test::RunProgram(argv, "", Env(lado), timeout_ms);
  }
  // qvnpareja in the installation; fails the test when it fails.
  void Alta(char lado, std::vector<std::string> args) const {
    args.insert(args.begin(), "qvnpareja");
    const auto r = En(lado, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Both trees with their local profiles.
  void Instalaciones() const {
    Alta('A', {"local", kCodigoA, "ENTIDADA"});
    Alta('B', {"local", kCodigoB, "ENTIDADB"});
  }
  // The session `aplic` on both sides (named S<aplic>) and a presentation
  // `id` carrying it on both sides, with the extra presentation options.
  void Presentacion(const std::string& id, const std::string& aplic, std::vector<std::string> opc_a = {},
                    std::vector<std::string> opc_b = {}, const std::string& longitud = "4096") const {
    for (char lado : {'A', 'B'}) {
      Alta(lado, {"sesion", "S" + aplic, Codigo(lado), Otro(lado), aplic, "-l", longitud});
      std::vector<std::string> args = {"presentacion", id, Codigo(lado), Otro(lado), aplic};
      const auto& extra = lado == 'A' ? opc_a : opc_b;
      args.insert(args.end(), extra.begin(), extra.end());
      Alta(lado, args);
    }
  }
  std::unique_ptr<Proceso> Fondo(char lado, std::vector<std::string> argv, const std::string& salida) const {
    if (argv[0].find('/') == std::string::npos) argv[0] = qvn::test::BinPath(argv[0]);
    return std::make_unique<Proceso>(argv, Env(lado), inst_.path(salida));
  }
};

}  // namespace qvn::pareja
