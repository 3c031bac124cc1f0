// Free loopback ports for listeners that tests start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace qvn::test {

// A free loopback port for a listener a test is about to start. It is drawn
// at random below the kernel's ephemeral range (32768 and up), so that the
// outgoing connections of tests running beside this one cannot take it
// between this check and the listener's bind, and checked free by binding it.
inline int PuertoLibre() {
  static std::mt19937 azar(std::random_device{}());
  static std::mutex m;
  std::lock_guard<std::mutex> l(m);
  for (;;) {
    const int puerto = std::uniform_int_distribution<int>(20000, 32000)(azar);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) continue;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(puerto));
    const bool libre = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (libre) return puerto;
  }
}

}  // namespace qvn::test
