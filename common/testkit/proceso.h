// Test support: a program of the build running in the background while a
// test talks to it, with its output collected in a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/espera.h"
#include "common/testkit/testkit.h"

namespace qvn::test {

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
  bool Espera(const std::string& texto, int ms = kEsperaMs, int veces = 1) const {
    return EsperaHasta([&] { return Cuenta(texto) >= veces; }, ms);
  }
  int Cuenta(const std::string& texto) const {
    const std::string s = Salida();
    int n = 0;
    for (size_t p = s.find(texto); p != std::string::npos; p = s.find(texto, p + 1)) ++n;
    return n;
  }
  // Exit status (-1 when killed by a signal), or -2 after `ms` (it then runs on).
  int Fin(int ms = kEsperaMs) {
    if (pid_ <= 0) return estado_;
    int st = 0;
    if (!EsperaHasta([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, ms)) return -2;
    pid_ = -1;
    estado_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return estado_;
  }
  void Senal(int s) const {
    if (pid_ > 0) ::kill(pid_, s);
  }
  // Whether it still runs (an end found here keeps its status for Fin).
  bool Vivo() { return Fin(0) == -2; }
  // Its process id (-1 once it has been waited for).
  pid_t Pid() const { return pid_; }
  std::string Salida() const { return FileExists(salida_) ? ReadFile(salida_) : ""; }

 private:
  std::string salida_;
  pid_t pid_ = -1;
  int estado_ = -1;
};

}  // namespace qvn::test
