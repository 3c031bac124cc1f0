// A flood held against a listener on loopback from one source address, for
// the tests of the channel and of the hub: holders that send junk (64 bytes
// of 0xFF) at once, silent ones, ones dripping the bytes of a first message
// one at a time and never its last, and ones sending the whole message at
// once, each opened again (and its junk or message sent again) when the
// listener closes it; and churners, each opening
// a connection and closing it at once every 100 ms. Rounds every 10 ms in a
// thread of its own until the flood is destroyed: at most one connection
// per holder a round, and one per churner every ten rounds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qvn::inundacion {

struct Reparto {
  int basura = 0;       // junk at once
  int silenciosas = 0;  // nothing sent
  int goteo = 0;        // a byte of the first message every `cada`, never the last
  int agitadas = 0;     // opened and closed at once, every 100 ms
  int enteras = 0;      // the whole message at once, then nothing
};

class Inundacion {
 public:
  Inundacion(int puerto, const char* desde, Reparto r, std::string mensaje, std::chrono::milliseconds cada)
      : puerto_(puerto), desde_(desde), agitadas_(r.agitadas), mensaje_(std::move(mensaje)), cada_(cada) {
    auto anade = [&](int n, Clase c) {
      for (int i = 0; i < n; ++i) c_.push_back(Conexion{c});
    };
    anade(r.basura, Clase::Basura);
    anade(r.silenciosas, Clase::Silenciosa);
    anade(r.goteo, Clase::Goteo);
    anade(r.enteras, Clase::Entera);
    for (Conexion& c : c_) Abrir(c);
    hilo_ = std::thread([this] { Mantener(); });
  }
  ~Inundacion() {
    fin_ = true;
    hilo_.join();
    for (Conexion& c : c_) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }
  Inundacion(const Inundacion&) = delete;
  Inundacion& operator=(const Inundacion&) = delete;

  // Holders opened again after the listener closed them.
  long Reabiertas() const { return reabiertas_; }

 private:
  enum class Clase { Basura, Silenciosa, Goteo, Entera };
  struct Conexion {
    Clase clase;
    int fd = -1;
    size_t enviados = 0;
    std::chrono::steady_clock::time_point gota{};
  };

  int Conectar() const {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in o{};
    o.sin_family = AF_INET;
    inet_pton(AF_INET, desde_.c_str(), &o.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(puerto_));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&o), sizeof o) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  void Abrir(Conexion& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = Conectar();
    c.enviados = 0;
    c.gota = std::chrono::steady_clock::now() + cada_;
    if (c.fd >= 0 && c.clase == Clase::Basura) {
      const std::string basura(64, '\xff');
      ::send(c.fd, basura.data(), basura.size(), MSG_NOSIGNAL);
    }
    if (c.fd >= 0 && c.clase == Clase::Entera) ::send(c.fd, mensaje_.data(), mensaje_.size(), MSG_NOSIGNAL);
  }
  void Mantener() {
    for (long ronda = 0; !fin_; ++ronda) {
      const auto ahora = std::chrono::steady_clock::now();
      for (Conexion& c : c_) {
        char b[512];
        const ssize_t r = c.fd < 0 ? 0 : ::recv(c.fd, b, sizeof b, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          Abrir(c);
          ++reabiertas_;
          continue;
        }
        if (c.clase == Clase::Goteo && ahora >= c.gota && c.enviados + 1 < mensaje_.size()) {
          ::send(c.fd, &mensaje_[c.enviados++], 1, MSG_NOSIGNAL);
          c.gota = ahora + cada_;
        }
      }
      for (int i = 0; ronda % 10 == 0 && i < agitadas_; ++i) {
        const int s = Conectar();
        if (s >= 0) ::close(s);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const int puerto_;
  const std::string desde_;
  const int agitadas_;
  const std::string mensaje_;
  const std::chrono::milliseconds cada_;
  std::vector<Conexion> c_;
  std::atomic<bool> fin_{false};
  std::atomic<long> reabiertas_{0};
  std::thread hilo_;
};

}  // namespace qvn::inundacion
