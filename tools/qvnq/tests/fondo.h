// Runs a program in the background with its standard output in a file, for
// tests that need a queue party alive while another program runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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
  // Waits until the output holds `texto` (true) or `ms` pass (false).
  bool EsperarTexto(const std::string& texto, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (Salida().find(texto) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for the exit status (-1 after `ms` without exit: then it is killed).
  int Esperar(int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Salida() const {
    return qvn::test::FileExists(salida_) ? qvn::test::ReadFile(salida_) : "";
  }

 private:
  std::string salida_;
  pid_t pid_ = -1;
};

}  // namespace qvnq_test
