// Test support for the TCP channel: the test process plays the engine (it
// owns queue 78 of a private installation), runs the real qvntcpth in the
// background and talks to it through raw TCP peers on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/testkit/espera.h"
#include "common/testkit/puerto.h"
#include "common/testkit/proceso.h"
#include "common/testkit/resolutor.h"
#include "common/testkit/testkit.h"
#include "network/red/primitivas.h"
#include "platform/colas/colas.h"
#include "platform/perfil/perfil.h"

namespace qvn::canal {

using Bytes = std::string;
inline constexpr int kEspera = qvn::test::kEsperaMs;  // safety-net deadline of every event

// One message received on queue 78.
struct Msg {
  int tipo = -1;  // -1: none in time
  Bytes body;
  ClaveCola de{0, 0};
  template <typename T>
  T Como() const {
    T t{};
    std::memcpy(&t, body.data(), std::min(sizeof t, body.size()));
    return t;
  }
};

using qvn::test::PuertoLibre;

// A raw TCP peer.
class Par {
 public:
  explicit Par(int fd = -1) : fd_(fd) {}
  ~Par() {
    if (fd_ >= 0) ::close(fd_);
  }
  Par(Par&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Par(const Par&) = delete;
  Par& operator=(const Par&) = delete;

  // `desde`: the IPv4 source address (another caller on loopback).
  static Par Conectar(int puerto, const char* ip = "127.0.0.1", const char* desde = nullptr) {
    const bool v6 = std::strchr(ip, ':') != nullptr;
    const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (desde != nullptr) {
      sockaddr_in o{};
      o.sin_family = AF_INET;
      inet_pton(AF_INET, desde, &o.sin_addr);
      EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&o), sizeof o), 0) << "bind " << desde << " errno " << errno;
    }
    int r;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(puerto));
      inet_pton(AF_INET6, ip, &a.sin6_addr);
      r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(puerto));
      inet_pton(AF_INET, ip, &a.sin_addr);
      r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    EXPECT_EQ(r, 0) << "connect " << ip << ":" << puerto << " errno " << errno;
    const int uno = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    return Par(s);
  }
  int fd() const { return fd_; }
  void Enviar(const Bytes& b) const {
    size_t hecho = 0;
    while (hecho < b.size()) {
      const ssize_t r = ::send(fd_, b.data() + hecho, b.size() - hecho, MSG_NOSIGNAL);
      ASSERT_GT(r, 0) << "send errno " << errno;
      hecho += static_cast<size_t>(r);
    }
  }
  // Exactly n bytes, or fewer when the deadline passes or the peer closes.
  Bytes Leer(size_t n, int ms = kEspera) const {
    Bytes b;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (b.size() < n) {
      const int resto = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()).count());
      if (resto <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, resto) <= 0) break;
      char tmp[65536];
      const ssize_t r = ::recv(fd_, tmp, std::min(sizeof tmp, n - b.size()), 0);
      if (r <= 0) break;
      b.append(tmp, static_cast<size_t>(r));
    }
    return b;
  }
  // Whether the channel closes the connection (end of stream or reset)
  // before the deadline; bytes read meanwhile go to `*antes`.
  bool Cerrado(int ms = kEspera, Bytes* antes = nullptr) const {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int resto = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()).count());
      if (resto <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, resto) <= 0) return false;
      char tmp[4096];
      const ssize_t r = ::recv(fd_, tmp, sizeof tmp, 0);
      if (r <= 0) return true;
      if (antes) antes->append(tmp, static_cast<size_t>(r));
    }
  }
  void CerrarEscritura() const { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
};

// A listening raw peer for outgoing calls.
class Escucha {
 public:
  explicit Escucha(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
  }
  ~Escucha() { ::close(fd_); }
  int puerto() const { return puerto_; }
  Par Aceptar(int ms = kEspera) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return Par(-1);
    return Par(::accept(fd_, nullptr, nullptr));
  }

 private:
  int fd_ = -1;
  int puerto_ = 0;
};

inline Bytes Cud20(char marca = 'a') {
  Bytes c = qvn::test::Unhex("13a4");
  c += "l000000001000000002";
  c.resize(20, marca);
  return c;
}
inline Bytes Cud15() { return qvn::test::Unhex("c0a36c30303030303030303030300a"); }

inline red::PId Pid(int n) {
  red::PId p{};
  for (int i = 0; i < 16; ++i) p.b[i] = static_cast<uint8_t>(n + i);
  return p;
}

// The engine's side of one test: queue 78, the local profile, the channel.
class Motor : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { ASSERT_EQ(CreateMsgQueue(78), 0); }
  void TearDown() override {
    canal_.reset();
    RemoveMsgQueue(78);
  }

  // The local profile with one listening slot on 127.0.0.1 (or the given
  // slots) and TOUT CONEXION TCP.
  void Perfil(int tout = 0, std::vector<std::pair<std::string, std::string>> slots = {}) {
    if (puerto_ == 0) puerto_ = PuertoLibre();
    if (slots.empty()) slots = {{"127.0.0.1", std::to_string(puerto_)}};
    Perfil_local pl{};
    std::strcpy(pl.codigo_local, "000000001");
    pl.num_max_sesiones = 10;
    for (size_t i = 0; i < slots.size() && i < 6; ++i) {
      std::strncpy(pl.escucha[i].ip, slots[i].first.c_str(), sizeof pl.escucha[i].ip - 1);
      std::strncpy(pl.escucha[i].puerto, slots[i].second.c_str(), sizeof pl.escucha[i].puerto - 1);
    }
    pl.tout_conexion_tcp = tout;
    Perfil_local previo;
    const int rc = LeerPerfilLocal(&previo) == 0 ? ModificarPerfilLocal(&pl) : AnadirPerfilLocal(&pl);
    ASSERT_EQ(rc, 0);
  }

  // Starts the channel and waits for its listener line (by default the one
  // of 127.0.0.1).
  // `max_fd`: the descriptor limit it starts with (ulimit -n), when not 0.
  // The log level is 2 unless `env` gives QVN_DBGL.
  void Arrancar(std::vector<std::string> env = {}, bool esperar = true, std::string escucha = "", int max_fd = 0) {
    env.insert(env.begin(), "QVN_DBGL=2");
    std::vector<std::string> argv{qvn::test::BinPath("qvntcpth")};
    if (max_fd > 0) argv = {"/bin/sh", "-c", "ulimit -n " + std::to_string(max_fd) + " && exec \"$0\"", argv[0]};
    if (resolutor_ != nullptr) argv = resolutor_->Aislado(argv);
    canal_ = std::make_unique<qvn::test::Proceso>(argv, env, inst_.path("canal.log"));
    if (escucha.empty()) escucha = "(127.0.0.1:" + std::to_string(puerto_) + "-ipv4)";
    if (esperar) {
      ASSERT_TRUE(canal_->Espera("LISTEN " + escucha + " - OK", kEspera)) << inst_.home() << "\n" << canal_->Salida();
      // The channel makes its queue once its listeners are bound, just after
      // that line: it takes the engine's messages only from then on.
      ASSERT_EQ(WaitMsgQueue(ClaveCola{122, 0}, kEspera), 0) << canal_->Salida();
    }
  }

  Msg Recibir(int ms = kEspera) {
    Msg m;
    std::vector<char> buf(COLAS_MAX_MENSAJE);
    uint16_t tipo = 0;
    ClaveCola c{78, 0};
    const int n = ReceiveMsgQueue(&tipo, buf.data(), static_cast<int>(buf.size()), &c, ms);
    if (n < 0) return m;
    m.tipo = tipo;
    m.body.assign(buf.data(), static_cast<size_t>(n));
    m.de = c;
    return m;
  }
  // The next message, which must be of type `tipo`.
  Msg Esperar(int tipo, int ms = kEspera) {
    Msg m = Recibir(ms);
    EXPECT_EQ(m.tipo, tipo) << (canal_ ? canal_->Salida() : "");
    return m;
  }
  // Nothing arrives: used only after an event that follows any message the
  // channel could have sent (a message is queued before the socket closes).
  void Nada() {
    const Msg m = Recibir(200);
    EXPECT_EQ(m.tipo, -1) << "unexpected message " << m.tipo;
  }

  void Enviar(ClaveCola a, int tipo, const void* body, int len) {
    ASSERT_EQ(SendMsgQueue(static_cast<uint16_t>(tipo), body, len, a), 0);
  }
  void AlCanal(int tipo, const void* body, int len) { Enviar(ClaveCola{122, 0}, tipo, body, len); }

  // An incoming call from a raw peer: the call user data sent, the
  // N_Connect_Ind checked, N_Connect_Res (echo) and N_Connect_Con.
  struct Entrante {
    Par par;
    int32_t uid = 0;
    int instancia = 0;
  };
  Entrante Llamada(const Bytes& cud = Cud20()) {
    Entrante c{Par::Conectar(puerto_)};
    c.par.Enviar(cud);
    const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
    c.uid = ind.uid;
    red::NConnectRes res;
    const int n = red::HacerConnectRes(Pid(7), c.uid, nullptr, 0, &res);
    AlCanal(red::N_CONNECT_RES, &res, n);
    EXPECT_EQ(c.par.Leer(cud.size()), cud);
    const auto con = Esperar(red::N_CONNECT_CON).Como<red::NConnectCon>();
    c.instancia = con.instancia;
    return c;
  }

  // Sends one unit as pieces of the engine to the connection's identity.
  void Piezas(int instancia, int32_t uid, const std::vector<std::pair<Bytes, int>>& piezas) {
    for (const auto& [datos, flags] : piezas) {
      red::NDataReq m;
      const int n = red::HacerDataReq(Pid(7), uid, reinterpret_cast<const uint8_t*>(datos.data()), datos.size(),
                                      flags, &m);
      Enviar(ClaveCola{122, instancia}, red::N_DATA_REQ, &m, n);
    }
  }

  int puerto_ = 0;
  // When set, the channel runs in a mount namespace of its own whose name
  // lookups go only to this server.
  const qvn::test::Resolutor* resolutor_ = nullptr;
  std::unique_ptr<qvn::test::Proceso> canal_;
};

}  // namespace qvn::canal
