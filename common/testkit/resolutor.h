// A name server of the test on loopback, for code under test run in a mount
// namespace of its own whose /etc/resolv.conf names only this server: no
// name lookup of a test leaves the machine. It takes every query and either
// never answers it (a lookup that hangs) or answers that the name does not
// exist.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/testkit/testkit.h"

namespace qvn::test {

// Whether this process may run programs in mount namespaces of their own.
inline bool HayEspacioDeMontaje() {
  return ::geteuid() == 0 && std::system("unshare -m --propagation private true >/dev/null 2>&1") == 0;
}

class Resolutor {
 public:
  enum Modo { kCalla, kNoExiste };

  // Binds port 53 of an address 127.53.x.1 and writes at `conf` the
  // resolver settings that name it (the resolver would wait 150 s for an
  // answer). listo() tells whether it is bound.
  Resolutor(Modo modo, std::string conf) : modo_(modo), conf_(std::move(conf)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int i = 0; fd_ >= 0 && i < 250 && ip_.empty(); ++i) {
      const std::string ip = "127.53." + std::to_string((::getpid() + i) % 250 + 1) + ".1";
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(53);
      inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ip_ = ip;
      } else if (errno != EADDRINUSE) {
        break;
      }
    }
    if (ip_.empty()) return;
    WriteFile(conf_, "nameserver " + ip_ + "\noptions timeout:30 attempts:5\n");
    fin_ = ::eventfd(0, EFD_CLOEXEC);
    hilo_ = std::thread([this] { Atender(); });
  }
  ~Resolutor() {
    if (hilo_.joinable()) {
      const uint64_t uno = 1;
      [[maybe_unused]] ssize_t k = ::write(fin_, &uno, sizeof uno);
      hilo_.join();
    }
    if (fin_ >= 0) ::close(fin_);
    if (fd_ >= 0) ::close(fd_);
  }
  Resolutor(const Resolutor&) = delete;
  Resolutor& operator=(const Resolutor&) = delete;

  bool listo() const { return !ip_.empty(); }
  const std::string& ip() const { return ip_; }
  // Queries received so far.
  int consultas() const { return consultas_.load(); }

  // `argv` run through unshare(1) in a mount namespace of its own whose
  // /etc/resolv.conf is this server's.
  std::vector<std::string> Aislado(const std::vector<std::string>& argv) const {
    std::vector<std::string> v{"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                               "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", conf_};
    v.insert(v.end(), argv.begin(), argv.end());
    return v;
  }
  // Moves the calling process (a test process of its own) to a mount
  // namespace whose /etc/resolv.conf is this server's.
  bool AislarEsteProceso() const {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(conf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  }

  // The answer "no such name" to one query: its header with QR, RA and
  // rcode 3 and its one question, or "" when the query is not one of those.
  static std::string NoExiste(const std::string& q) {
    if (q.size() < 12 || q[4] != 0 || q[5] != 1) return "";
    size_t i = 12;
    for (;;) {
      if (i >= q.size()) return "";
      const auto l = static_cast<uint8_t>(q[i]);
      ++i;
      if (l == 0) break;
      if ((l & 0xC0) != 0) return "";
      i += l;
    }
    if (q.size() - i < 4) return "";
    std::string r = q.substr(0, i + 4);
    r[2] = static_cast<char>((static_cast<uint8_t>(q[2]) & 0x79) | 0x80);  // opcode and RD kept
    r[3] = static_cast<char>(0x83);
    for (size_t k = 6; k < 12; ++k) r[k] = 0;
    return r;
  }

 private:
  void Atender() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {fin_, POLLIN, 0}};
      const int k = ::poll(p, 2, 1000);
      if (k < 0 && errno != EINTR) return;
      if (k <= 0) continue;
      if (p[1].revents != 0) return;
      char b[1500];
      sockaddr_in de{};
      socklen_t l = sizeof de;
      const ssize_t n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&de), &l);
      if (n <= 0) continue;
      ++consultas_;
      if (modo_ != kNoExiste) continue;
      const std::string r = NoExiste(std::string(b, static_cast<size_t>(n)));
      if (!r.empty()) ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&de), l);
    }
  }

  Modo modo_;
  std::string conf_;
  std::string ip_;
  int fd_ = -1;
  int fin_ = -1;
  std::atomic<int> consultas_{0};
  std::thread hilo_;
};

}  // namespace qvn::test
