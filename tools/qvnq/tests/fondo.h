// Runs a program in the background with its standard output in a file, for
// tests that need a queue party alive while another program runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testkit/testkit.h"

namespace qvnq_test {

class Fondo {
 public:
  Fondo(const std::vector<std::string>& argv, const std::string& salida) : salida_(salida) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Fondo() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the output holds `texto` (true) or `ms` pass (false). The
  // deadlines are safety nets for a loaded machine, far above the usual time.
  bool EsperarTexto(const std::string& texto, int ms = qvn::test::kEsperaMs) {
    return qvn::test::EsperaHasta([&] { return Salida().find(texto) != std::string::npos; }, ms);
  }
  // Waits for the exit status (-1 after `ms` without exit).
  int Esperar(int ms = qvn::test::kEsperaMs) {
    int st = 0;
    if (!qvn::test::EsperaHasta([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, ms)) return -1;
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string Salida() const {
    return qvn::test::FileExists(salida_) ? qvn::test::ReadFile(salida_) : "";
  }

 private:
  std::string salida_;
  pid_t pid_ = -1;
};

}  // namespace qvnq_test
