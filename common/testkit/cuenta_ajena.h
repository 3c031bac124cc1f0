// Test support: a queue file of another local account. A child process
// drops its ids to those of `nobody` and binds a datagram socket of mode
// 0777 in a queue directory, as another user could while the directory was
// open to others; it stays alive (a live owner behind the file) and counts
// what it receives. Changing ids needs root: without it the tests that use
// this skip, saying so.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace qvn::test {

// The account the child becomes.
inline constexpr uid_t kUidAjeno = 65534;
inline constexpr gid_t kGidAjeno = 65534;

// A datagram socket of this process bound at `ruta` (a live queue file of
// the account, wherever the test puts it); -1 when it cannot be made. The
// caller closes it.
inline int SocketVivo(const std::string& ruta) {
  const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, ruta.c_str(), sizeof sa.sun_path - 1);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Runs `accion` (plain system calls on names relative to `dir`) in a child
// that enters `dir` and drops to the other account's ids, as that account
// would act in a directory shared with it. True when it returned true.
template <typename Accion>
bool ComoCuentaAjena(const std::string& dir, Accion accion) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = ::chdir(dir.c_str()) == 0 && ::setgroups(0, nullptr) == 0 && ::setgid(kGidAjeno) == 0 &&
                    ::setuid(kUidAjeno) == 0 && accion();
    ::_exit(ok ? 0 : 1);
  }
  int st = 0;
  return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

class ColaDeOtraCuenta {
 public:
  // Why the test cannot make such a file here; empty when it can.
  static std::string SinPermiso() {
    return ::geteuid() == 0 ? std::string() : std::string("the suite cannot change ids (not root): no file of another account can be made");
  }

  // Binds `dir`/`nombre` as the other account. The directory is opened to
  // everyone for the bind (as the fault's directory was); the programs
  // under test narrow it again.
  ColaDeOtraCuenta(const std::string& dir, const std::string& nombre) : ruta_(dir + "/" + nombre) {
    if (::pipe(listo_) != 0 || ::pipe(orden_) != 0) return;
    ::chmod(dir.c_str(), 0777);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(listo_[0]);
      ::close(orden_[1]);
      ::_exit(Hijo(dir, nombre));
    }
    ::close(listo_[1]);
    ::close(orden_[0]);
    char c = 0;
    lista_ = pid_ > 0 && ::read(listo_[0], &c, 1) == 1 && c == 'L';
  }
  ~ColaDeOtraCuenta() { Terminar(); }
  ColaDeOtraCuenta(const ColaDeOtraCuenta&) = delete;
  ColaDeOtraCuenta& operator=(const ColaDeOtraCuenta&) = delete;

  // Whether the child holds the socket file now.
  bool Lista() const { return lista_; }
  const std::string& Ruta() const { return ruta_; }
  // Ends the child and returns how many datagrams it received (-1 when it
  // did not run).
  int Terminar() {
    if (pid_ <= 0) return recibidos_;
    ::close(orden_[1]);
    int n = -1;
    if (::read(listo_[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) n = -1;
    ::close(listo_[0]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    recibidos_ = n;
    return n;
  }

 private:
  // The child: the ids of the other account, then its socket; it counts
  // datagrams until the parent closes its end of the order pipe.
  int Hijo(const std::string& dir, const std::string& nombre) {
    if (::chdir(dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kGidAjeno) != 0 ||
        ::setuid(kUidAjeno) != 0) {
      return 1;
    }
    const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, nombre.c_str(), nombre.size());
    if (s < 0 || ::fchmod(s, 0777) != 0) return 2;
    ::umask(0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 3;
    const char l = 'L';
    if (::write(listo_[1], &l, 1) != 1) return 4;
    int n = 0;
    for (;;) {
      pollfd p[2] = {{s, POLLIN, 0}, {orden_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[0].revents & POLLIN) {
        char buf[65536];
        if (::recv(s, buf, sizeof buf, 0) >= 0) ++n;
        continue;
      }
      if (p[1].revents != 0) break;
    }
    return ::write(listo_[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n) ? 0 : 5;
  }

  std::string ruta_;
  int listo_[2] = {-1, -1};
  int orden_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool lista_ = false;
  int recibidos_ = -1;
};

}  // namespace qvn::test
