// Running a real quirvenhub for a test: its own working directory with
// "quirvenhub.cfg" on a free loopback port and an allow-list, its output in
// files, and the checks the tests make on the running process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/testkit/puerto.h"

namespace qvn::hub::prueba {

using qvn::test::PuertoLibre;

// Runs quirvenhub in `dir` until it exits or `ms` pass (then it is killed):
// its exit status (the signal number + 128 when killed by one).
int EjecutaHub(const std::string& dir, const std::vector<std::string>& env, int ms, std::string* log);

class HubEnMarcha {
 public:
  // `lista`: the allow-list text written to <dir>/quirvenhub.clientes (not
  // written when `sin_lista`). `env`: extra "NAME=value" entries.
  HubEnMarcha(const std::string& dir, const std::string& lista, const std::vector<std::string>& env = {},
              bool sin_lista = false);
  ~HubEnMarcha();
  HubEnMarcha(const HubEnMarcha&) = delete;
  HubEnMarcha& operator=(const HubEnMarcha&) = delete;

  // Writes the cfg (host `host`, a free port, then the bytes of `cola`),
  // starts the hub and waits until it listens. False when it could not be
  // started.
  bool Arranca(const std::string& host = "", const std::string& cola = "");
  int puerto() const { return puerto_; }
  pid_t pid() const { return pid_; }

  // Sends `sig` and waits for the end: the exit status, or 128 + the signal.
  int Para(int sig = 15);

  std::string Log() const;     // standard error
  std::string Salida() const;  // standard output
  // Waits until the log holds `texto` `veces` times; false after `ms`.
  bool EsperaLog(const std::string& texto, int ms, int veces = 1) const;
  // Open descriptors of the hub, and its children that are zombies.
  int Descriptores() const;
  int Zombis() const;
  // Waits until the hub has at most `n` open descriptors; false after `ms`.
  bool EsperaDescriptores(int n, int ms) const;

 private:
  std::string dir_;
  std::vector<std::string> env_;
  int puerto_ = 0;
  pid_t pid_ = -1;
};

// Counts the occurrences of `texto` in `en`.
int Cuenta(const std::string& en, const std::string& texto);

}  // namespace qvn::hub::prueba
