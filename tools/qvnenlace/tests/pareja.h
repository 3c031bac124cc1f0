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

#include "common/testkit/testkit.h"

namespace qvn::pareja {

// A program running in the background; its standard output and error go to
// the file `salida`. Killed when the object goes unless it has ended.
class Proceso {
 public:
  Proceso(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& salida)
      : salida_(salida) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int fd = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Proceso() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Proceso(const Proceso&) = delete;
  Proceso& operator=(const Proceso&) = delete;

  // Waits until the output holds `texto` `veces` times (true) or `ms` pass.
  bool Espera(const std::string& texto, int ms = qvn::test::kEsperaMs, int veces = 1) const {
    return qvn::test::EsperaHasta([&] { return Cuenta(texto) >= veces; }, ms);
  }
  int Cuenta(const std::string& texto) const {
    const std::string s = Salida();
    int n = 0;
    for (size_t p = s.find(texto); p != std::string::npos; p = s.find(texto, p + 1)) ++n;
    return n;
  }
  // Exit status (-1 when killed by a signal), or -2 after `ms` (it then runs on).
  int Fin(int ms = qvn::test::kEsperaMs) {
    if (pid_ <= 0) return estado_;
    int st = 0;
    if (!qvn::test::EsperaHasta([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, ms)) return -2;
    pid_ = -1;
    estado_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return estado_;
  }
  void Senal(int s) const {
    if (pid_ > 0) ::kill(pid_, s);
  }
  bool Vivo() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string Salida() const { return qvn::test::FileExists(salida_) ? qvn::test::ReadFile(salida_) : ""; }

 private:
  std::string salida_;
  pid_t pid_ = -1;
  int estado_ = -1;
};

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
