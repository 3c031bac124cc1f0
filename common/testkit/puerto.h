// Free loopback ports for listeners that tests start.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>

namespace qvn::test {

// A free loopback port for a listener a test is about to start. It is drawn
// at random below the kernel's ephemeral range (32768 and up), so that the
// outgoing connections of tests running beside this one cannot take it
// between this check and the listener's bind, and checked free by binding it.
// Tests running at once draw from the same range: each port drawn is also
// reserved by a lock on a file named after it (under $TMPDIR/qvn-puertos,
// TMPDIR defaulting to /tmp, as the shell kit's),
// held until this process ends, so no other test process (nor this one)
// is given it before the listener binds it.
inline int PuertoLibre() {
  static std::mt19937 azar(std::random_device{}());
  static std::mutex m;
  static std::set<int> dados;
  std::lock_guard<std::mutex> l(m);
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/qvn-puertos";
  ::mkdir(dir.c_str(), 01777);
  for (;;) {
    const int puerto = std::uniform_int_distribution<int>(20000, 32000)(azar);
    if (dados.count(puerto) != 0) continue;
    // Without the directory the bind check alone decides.
    const int reserva = ::open((dir + "/" + std::to_string(puerto)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (reserva >= 0 && ::flock(reserva, LOCK_EX | LOCK_NB) != 0) {
      ::close(reserva);
      continue;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool libre = false;
    if (s >= 0) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(puerto));
      libre = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(s);
    }
    if (!libre) {
      if (reserva >= 0) ::close(reserva);
      continue;
    }
    dados.insert(puerto);  // the reservation stays open
    return puerto;
  }
}

}  // namespace qvn::test
