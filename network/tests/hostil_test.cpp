// The channel against hostile and broken peers: floods of silent
// connections (from one address and from many), descriptors running out,
// a listener that fails, a dead connection, and many sessions coming and
// going. The suite runs the short form; network/tests/hostil.sh runs the
// full one (QVN_HOSTIL=completo: 1,000 connections against a limit of
// 1,024 descriptors, 300 sessions).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "network/red/trama.h"
#include "network/tests/canal.h"

namespace qvn::canal {
namespace {

using qvn::test::EsperaHasta;

bool Completo() {
  const char* v = std::getenv("QVN_HOSTIL");
  return v != nullptr && std::string(v) == "completo";
}

// Room for the test's own peers.
void SubirLimitePropio(long necesarios) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (static_cast<long>(rl.rlim_cur) < necesarios) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur;
}

// The descriptors a process has open.
std::vector<int> Abiertos(pid_t pid) {
  std::vector<int> v;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') v.push_back(std::atoi(e->d_name));
    }
    ::closedir(d);
  }
  return v;
}
int Descriptores(pid_t pid) { return static_cast<int>(Abiertos(pid).size()); }
// The lowest descriptor number the process has free.
int PrimeroLibre(pid_t pid) {
  const std::vector<int> v = Abiertos(pid);
  int n = 0;
  while (std::find(v.begin(), v.end(), n) != v.end()) ++n;
  return n;
}

Bytes Enmarcado(const Bytes& u) {
  Bytes f(red::LargoEnmarcado(u.size()), '\0');
  red::Enmarcar(reinterpret_cast<const uint8_t*>(u.data()), u.size(), reinterpret_cast<uint8_t*>(f.data()));
  return f;
}

class Hostil : public Motor {
 protected:
  // The channel's sizes from its start line.
  struct Limites {
    int tabla = 0, total = 0, por_direccion = 0, caida_s = 0;
  };
  Limites LeerLimites() {
    EXPECT_TRUE(canal_->Espera("Tabla de conexiones: "));
    std::smatch m;
    const std::string log = canal_->Salida();
    Limites l;
    if (std::regex_search(log, m,
                          std::regex(R"(Tabla de conexiones: (\d+) \(en establecimiento (\d+), por direccion (\d+)\); )"
                                     R"(caida tras (\d+) s)"))) {
      l = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    }
    return l;
  }
  // The dump's occupancy line: {in use, in set-up}.
  std::pair<int, int> Ocupacion() {
    const int antes = canal_->Cuenta("Conexiones en uso = ");
    canal_->Senal(SIGUSR1);
    EXPECT_TRUE(canal_->Espera("Conexiones en uso = ", kEspera, antes + 1));
    const std::string log = canal_->Salida();
    std::smatch m;
    std::string ultimo = log.substr(log.rfind("Conexiones en uso = "));
    if (!std::regex_search(ultimo, m, std::regex(R"(Conexiones en uso = (\d+) de \d+, en establecimiento = (\d+))")))
      return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
  }
  // A caller from `desde` that is answered and confirmed, then one unit each
  // way and the end asked by the engine (`motor_cierra`) or the peer.
  void Sesion(const char* desde, int marca, bool motor_cierra) {
    Entrante c{Par::Conectar(puerto_, "127.0.0.1", desde)};
    const Bytes cud = Cud20(static_cast<char>('a' + marca % 26));
    c.par.Enviar(cud);
    const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
    red::NConnectRes res;
    const int n = red::HacerConnectRes(Pid(7), ind.uid, nullptr, 0, &res);
    AlCanal(red::N_CONNECT_RES, &res, n);
    ASSERT_EQ(c.par.Leer(cud.size()), cud);
    const auto con = Esperar(red::N_CONNECT_CON).Como<red::NConnectCon>();
    const Bytes u(300, static_cast<char>(marca));
    c.par.Enviar(Enmarcado(u));
    EXPECT_EQ(Esperar(red::N_DATA_IND).Como<red::NDataInd>().len, 300);
    Piezas(con.instancia, ind.uid, {{u, 0}});
    ASSERT_EQ(c.par.Leer(Enmarcado(u).size()), Enmarcado(u));
    if (motor_cierra) {
      red::NDisconnectReq d;
      const int k = red::HacerDisconnectReq(Pid(7), ind.uid, 0, 0, &d);
      AlCanal(red::N_DISCONNECT_REQ, &d, k);
      EXPECT_TRUE(c.par.Cerrado());
    } else {
      { Par fin = std::move(c.par); }
      Esperar(red::N_DISCONNECT_IND);
    }
  }
};

TEST_F(Hostil, AFloodFromOneAddressIsCappedAndAPartnerFromAnotherIsAnsweredAtOnce) {
  const int flood = Completo() ? 1000 : 200;
  const int max_fd = Completo() ? 1024 : 256;
  SubirLimitePropio(flood + 64);
  ASSERT_NO_FATAL_FAILURE(Perfil(30));
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, true, "", max_fd));
  const Limites lim = LeerLimites();
  ASSERT_GT(lim.tabla, 0);
  EXPECT_LT(lim.por_direccion, lim.total);
  EXPECT_LT(lim.total, lim.tabla);

  std::vector<Par> silenciosos;
  for (int i = 0; i < flood; ++i) silenciosos.push_back(Par::Conectar(puerto_));
  ASSERT_TRUE(canal_->Espera("demasiadas conexiones en establecimiento desde 127.0.0.1"));
  // The partner from another address gets in at once and exchanges data.
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 1, true));
  EXPECT_EQ(Ocupacion().second, lim.por_direccion);
  EXPECT_EQ(canal_->Cuenta("demasiadas conexiones en establecimiento desde 127.0.0.1"), 1) << "logged once a spell";
  EXPECT_LT(Descriptores(canal_->Pid()), max_fd);

  // The flood gone, the channel still listens and its places are back.
  silenciosos.clear();
  ASSERT_TRUE(EsperaHasta([&] { return Ocupacion().first == 0; }));
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.3", 2, false));
  canal_->Senal(SIGTERM);
  EXPECT_EQ(canal_->Fin(kEspera), 255);
  EXPECT_EQ(canal_->Salida().find("Bad file descriptor"), std::string::npos) << canal_->Salida();
}

TEST_F(Hostil, AFloodFromManyAddressesFillsTheSetUpPlacesUntilTheirTimeOut) {
  const int direcciones = Completo() ? 250 : 40;
  const int por_direccion = Completo() ? 4 : 2;
  SubirLimitePropio(direcciones * por_direccion + 64);
  ASSERT_NO_FATAL_FAILURE(Perfil(2));
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, true, "", 256));
  const Limites lim = LeerLimites();
  std::vector<Par> silenciosos;
  for (int d = 0; d < direcciones; ++d) {
    const std::string ip = "127.0.1." + std::to_string(d + 1);
    for (int k = 0; k < por_direccion; ++k) silenciosos.push_back(Par::Conectar(puerto_, "127.0.0.1", ip.c_str()));
  }
  ASSERT_TRUE(canal_->Espera("tabla llena (" + std::to_string(lim.total) + " conexiones en establecimiento, "));
  // The partner is turned away while the places are held, and taken once
  // the silent ones have had their time-out (as the engine calls again).
  bool atendida = false;
  for (int intento = 0; intento < 100 && !atendida; ++intento) {
    Par p = Par::Conectar(puerto_, "127.0.0.1", "127.0.0.2");
    p.Enviar(Cud20());
    const Msg m = Recibir(500);
    if (m.tipo == red::N_CONNECT_IND) atendida = true;
  }
  EXPECT_TRUE(atendida) << canal_->Salida();
  EXPECT_TRUE(EsperaHasta([&] { return Ocupacion().second == 0; }));
}

TEST_F(Hostil, WithoutDescriptorsTheListenerStaysAndTakesTheCallerWhenTheyAreBack) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 1, true));  // every thread and queue of a call has been made once
  ASSERT_TRUE(EsperaHasta([&] { return Ocupacion().first == 0; }));
  const pid_t pid = canal_->Pid();
  rlimit antes{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &antes), 0);
  // No descriptor left: the limit is the lowest free number.
  rlimit justo{static_cast<rlim_t>(PrimeroLibre(pid)), antes.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &justo, nullptr), 0);
  Par p = Par::Conectar(puerto_);
  p.Enviar(Cud20());
  ASSERT_TRUE(canal_->Espera("accept - sin recursos, se reintenta")) << canal_->Salida();
  Nada();
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &antes, nullptr), 0);
  Esperar(red::N_CONNECT_IND);
  EXPECT_TRUE(canal_->Espera("accept de nuevo tras "));
  EXPECT_EQ(canal_->Cuenta("accept - sin recursos"), 1) << "logged once a spell";
  EXPECT_EQ(canal_->Fin(100), -2) << "the channel ended";
}

TEST_F(Hostil, AChannelWhoseLastListenerFailsEndsWithStatus1) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  // Takes the channel's listening socket and shuts it down under it.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, canal_->Pid(), 0));
  if (pidfd < 0) GTEST_SKIP() << "pidfd_open: " << errno;
  int escucha = -1;
  for (int fd = 3; fd < 256 && escucha < 0; ++fd) {
    const int mio = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    if (mio < 0) continue;
    int acepta = 0;
    socklen_t l = sizeof acepta;
    if (::getsockopt(mio, SOL_SOCKET, SO_ACCEPTCONN, &acepta, &l) == 0 && acepta) {
      escucha = mio;
    } else {
      ::close(mio);
    }
  }
  ::close(pidfd);
  if (escucha < 0) GTEST_SKIP() << "the channel's listener cannot be taken here";
  ::shutdown(escucha, SHUT_RDWR);
  ::close(escucha);
  EXPECT_EQ(canal_->Fin(kEspera), 1) << canal_->Salida();
  EXPECT_NE(canal_->Salida().find("sin escucha, el canal termina"), std::string::npos);
  EXPECT_NE(canal_->Salida().find("Main return(1)"), std::string::npos);
}

TEST_F(Hostil, ADeadConnectionIsFoundByKeepAliveAndReportedAsADisconnect) {
  // A network of the test's own, whose loopback is taken down under an
  // established call: nothing more reaches either end.
  const int propia = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(propia, 0);
  if (::unshare(CLONE_NEWNET) != 0) {
    ::close(propia);
    GTEST_SKIP() << "no network namespace here: " << errno;
  }
  struct Volver {
    int fd;
    ~Volver() {
      ::setns(fd, CLONE_NEWNET);
      ::close(fd);
    }
  } volver{propia};
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  ASSERT_NO_FATAL_FAILURE(Perfil(2));
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  const Limites lim = LeerLimites();
  EXPECT_EQ(lim.caida_s, 5);
  auto c = Llamada();
  ASSERT_EQ(std::system("ip link set lo down"), 0);
  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(d.uid, c.uid);
  EXPECT_EQ(d.diag, 15);
  EXPECT_TRUE(EsperaHasta([&] { return Ocupacion().first == 0; }));
}

TEST_F(Hostil, SessionsComeAndGoWithoutLeavingEntriesOrDescriptors) {
  const int seguidas = Completo() ? 300 : 30;
  const int a_la_vez = Completo() ? 50 : 10;
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 0, true));
  ASSERT_TRUE(EsperaHasta([&] { return Ocupacion().first == 0; }));
  const int base = Descriptores(canal_->Pid());
  for (int i = 0; i < seguidas; ++i) ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", i, i % 2 == 0));
  // Many at once: all called, then all confirmed, then all ended.
  std::vector<Entrante> v;
  for (int i = 0; i < a_la_vez; ++i) v.push_back(Llamada(Cud20(static_cast<char>('a' + i % 26))));
  EXPECT_EQ(Ocupacion().first, a_la_vez);
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 2 == 0) {
      red::NDisconnectReq d;
      const int k = red::HacerDisconnectReq(Pid(7), v[i].uid, 0, 0, &d);
      AlCanal(red::N_DISCONNECT_REQ, &d, k);
      EXPECT_TRUE(v[i].par.Cerrado());
    } else {
      { Par fin = std::move(v[i].par); }
      Esperar(red::N_DISCONNECT_IND);
    }
  }
  EXPECT_TRUE(EsperaHasta([&] { return Ocupacion() == std::make_pair(0, 0); }));
  EXPECT_TRUE(EsperaHasta([&] { return Descriptores(canal_->Pid()) <= base; }))
      << Descriptores(canal_->Pid()) << " descriptors, " << base << " before";
}

}  // namespace
}  // namespace qvn::canal
