// The channel against hostile and broken peers: floods of silent
// connections (from one address and from many), of callers that stop after
// one byte, and of junk from a partner's own address while its calls go on,
// too few descriptors to start, descriptors running out, a listener that
// fails, a dead connection, and many sessions coming and going. The suite runs the short form; network/tests/hostil.sh runs the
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
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/red/llamada.h"
#include "network/red/trama.h"
#include "network/tests/canal.h"
#include "network/tests/inundacion.h"
#include "network/tests/resumen_log.h"
#include "protocol/soporte/ayudas.h"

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
    int tabla = 0, total = 0, reservadas = 0, por_direccion = 0, caida_s = 0;
  };
  Limites LeerLimites() {
    EXPECT_TRUE(canal_->Espera("Tabla de conexiones: "));
    std::smatch m;
    const std::string log = canal_->Salida();
    Limites l;
    if (std::regex_search(log, m,
                          std::regex(R"(Tabla de conexiones: (\d+) \(en establecimiento (\d+), (\d+) reservadas a las )"
                                     R"(sesiones, por direccion (\d+)\); caida tras (\d+) s)"))) {
      l = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
    }
    return l;
  }
  // The channel at 256 descriptors, its session naming the partner
  // 127.0.0.2 with TOUT CONEXION TCP `tout`: its sizes, places reserved for
  // the sessions among them.
  void ArrancarConSocio(int tout, Limites* lim) {
    ASSERT_NO_FATAL_FAILURE(NombrarSocio("127.0.0.2"));
    SubirLimitePropio(200);
    ASSERT_NO_FATAL_FAILURE(Perfil(tout));
    ASSERT_NO_FATAL_FAILURE(Arrancar({}, true, "", 256));
    *lim = LeerLimites();
    ASSERT_GT(lim->reservadas, 0);
    ASSERT_TRUE(canal_->Espera("Direcciones de las sesiones y proxies admitidos: 1"));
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
  // A session naming `ip` as its partner's address (the session `n`, and
  // its application).
  void NombrarSocio(const char* ip, int n = 1) {
    Perfil_sesion ps{};
    const std::string seis = std::to_string(1000000 + n).substr(1);
    std::strcpy(ps.sesion, ("S" + seis).c_str());
    std::strcpy(ps.codigo_local, "000000001");
    std::strcpy(ps.codigo_remoto, "000000002");
    std::strcpy(ps.aplic, seis.c_str());
    std::strcpy(ps.red.remotas[0].ip, ip);
    ASSERT_EQ(AnadirPerfilSesion(ps.sesion, &ps), 0);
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
  const std::string informe = "demasiadas conexiones en establecimiento: " + std::to_string(lim.por_direccion) +
                              " de " + std::to_string(lim.total) + " (0 reservadas a las direcciones de las sesiones): "
                              "127.0.0.1 " + std::to_string(lim.por_direccion) + " en curso, ";
  ASSERT_TRUE(canal_->Espera(informe)) << canal_->Salida();
  // The partner from another address gets in at once and exchanges data.
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 1, true));
  EXPECT_EQ(Ocupacion().second, lim.por_direccion);
  EXPECT_LT(canal_->Cuenta("demasiadas conexiones en establecimiento"), 5) << "not a line per refusal";
  EXPECT_LT(Descriptores(canal_->Pid()), max_fd);

  // The flood gone, the channel still listens and its places are back.
  silenciosos.clear();
  ASSERT_TRUE(EsperaHasta([&] { return Ocupacion().first == 0; }));
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.3", 2, false));
  canal_->Senal(SIGTERM);
  EXPECT_EQ(canal_->Fin(kEspera), 255);
  EXPECT_EQ(canal_->Salida().find("Bad file descriptor"), std::string::npos) << canal_->Salida();
}

// Silent connections from many addresses, each below its own cap, holding
// every place of the calls being set up.
std::vector<Par> Avalancha(int puerto, int direcciones, int por_direccion) {
  std::vector<Par> v;
  for (int d = 0; d < direcciones; ++d) {
    const std::string ip = "127.0.1." + std::to_string(d + 1);
    for (int k = 0; k < por_direccion; ++k) v.push_back(Par::Conectar(puerto, "127.0.0.1", ip.c_str()));
  }
  return v;
}

TEST_F(Hostil, AFloodFromManyAddressesGivesWayToANewCaller) {
  const int direcciones = Completo() ? 250 : 40;
  const int por_direccion = Completo() ? 4 : 2;
  SubirLimitePropio(direcciones * por_direccion + 64);
  ASSERT_NO_FATAL_FAILURE(Perfil(30));
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, true, "", 256));
  const Limites lim = LeerLimites();
  std::vector<Par> silenciosos = Avalancha(puerto_, direcciones, por_direccion);
  ASSERT_TRUE(canal_->Espera("demasiadas conexiones en establecimiento: " + std::to_string(lim.total) + " de " +
                             std::to_string(lim.total) + " (0 reservadas"))
      << canal_->Salida();
  EXPECT_EQ(Ocupacion().second, lim.total);
  // A caller from an address of its own takes the place of the oldest
  // silent one at once; those closed for others are not taken for callers
  // that sent bad data.
  Par p = Par::Conectar(puerto_, "127.0.0.1", "127.0.0.2");
  p.Enviar(Cud20());
  EXPECT_EQ(Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>().direccion, std::string("127.0.0.2"));
  EXPECT_TRUE(canal_->Espera("llamada sin datos cerrada para dar sitio a otra"));
  EXPECT_EQ(canal_->Salida().find("dato invalido"), std::string::npos) << canal_->Salida();
  EXPECT_LE(Ocupacion().second, lim.total);
}

TEST_F(Hostil, CallersThatStopAfterAByteGiveWayToANewCallerAndNeverTakeTheSessionsPlaces) {
  Limites lim;
  ASSERT_NO_FATAL_FAILURE(ArrancarConSocio(30, &lim));
  // The flood fills the places others may take, then every caller that is
  // left sends the first byte of a call and no more.
  std::vector<Par> flood = Avalancha(puerto_, 40, 2);
  const int otras = lim.total - lim.reservadas;
  ASSERT_TRUE(EsperaHasta([&] { return Ocupacion().second == otras; }));
  const int leidas = canal_->Cuenta("STS_WFUSERDATA(");
  for (const Par& f : flood) ::send(f.fd(), "\x13", 1, MSG_NOSIGNAL);
  ASSERT_TRUE(canal_->Espera("STS_WFUSERDATA(", kEspera, leidas + otras));
  // A byte holds no place: a caller from another address takes that of the
  // oldest of them, and the flood is left with one place fewer.
  Par otro = Par::Conectar(puerto_, "127.0.0.1", "127.0.0.3");
  otro.Enviar(Cud20());
  EXPECT_EQ(Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>().direccion, std::string("127.0.0.3"));
  EXPECT_TRUE(canal_->Espera("llamada incompleta (1 bytes) cerrada para dar sitio a otra")) << canal_->Salida();
  EXPECT_EQ(Ocupacion().second, otras - 1);
  // The session's partner still finds its places.
  Par socio = Par::Conectar(puerto_, "127.0.0.1", "127.0.0.2");
  socio.Enviar(Cud20());
  EXPECT_EQ(Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>().direccion, std::string("127.0.0.2"));
  EXPECT_TRUE(canal_->Espera("(" + std::to_string(lim.reservadas) +
                             " reservadas a las direcciones de las sesiones): "))
      << canal_->Salida();
}

// The threads of a process.
std::vector<pid_t> Hilos(pid_t pid) {
  std::vector<pid_t> v;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') v.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(d);
  }
  return v;
}

TEST_F(Hostil, ACallWaitingWholeWhenItsPlaceIsWantedIsHandedOnAndNeverCutAfter) {
  // A caller's whole message is in the channel's socket, not yet read, when
  // a newcomer from its address finds the address's places full and the
  // caller's set-up the oldest. Both arrive while the channel is stopped;
  // it goes on with all its threads on one processor, the caller's reader
  // at the idle priority, so that its listener mostly takes the newcomer up
  // first: the call must still be handed on and go on, and the next oldest
  // set-up, a silent one, give way. When the reader comes first, the call
  // has left its place to the newcomer. Rounds until the listener has come
  // first a few times.
  // Where the listener seldom comes first (the priorities below not
  // honoured) the rounds go on longer; most runs stop after ten or so.
  const int rondas = Completo() ? 1000 : 300;
  const int objetivo = Completo() ? 20 : 5;
  SubirLimitePropio(200);
  ASSERT_NO_FATAL_FAILURE(Perfil(30));
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, true, "", 256));
  const Limites lim = LeerLimites();
  ASSERT_GT(lim.por_direccion, 1);
  const char* const cedida = "llamada sin datos cerrada para dar sitio a otra";
  const int base = canal_->Cuenta(cedida);
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(canal_->Pid(), sizeof cpus, &cpus), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &cpus)) ++cpu;
  CPU_ZERO(&cpus);
  CPU_SET(cpu, &cpus);
  int antes_el_listener = 0;
  int ronda = 0;
  for (; ronda < rondas && antes_el_listener < objetivo; ++ronda) {
    SCOPED_TRACE("round " + std::to_string(ronda + 1));
    // The caller first, then silent ones up to its address's share.
    const std::vector<pid_t> hilos = Hilos(canal_->Pid());
    Par llamador = Par::Conectar(puerto_);
    ASSERT_TRUE(EsperaHasta([&] { return Ocupacion().second == 1; }));
    for (pid_t t : Hilos(canal_->Pid())) {
      if (std::find(hilos.begin(), hilos.end(), t) != hilos.end()) continue;
      const sched_param idle{0};
      sched_setscheduler(t, SCHED_IDLE, &idle);  // the caller's reader
    }
    std::vector<Par> silenciosos;
    for (int k = 1; k < lim.por_direccion; ++k) silenciosos.push_back(Par::Conectar(puerto_));
    ASSERT_TRUE(EsperaHasta([&] { return Ocupacion().second == lim.por_direccion; }));
    for (pid_t t : Hilos(canal_->Pid())) sched_setaffinity(t, sizeof cpus, &cpus);

    canal_->Senal(SIGSTOP);
    const Bytes cud = Cud20(static_cast<char>('a' + ronda % 26));
    llamador.Enviar(cud);
    Par nuevo = Par::Conectar(puerto_);
    canal_->Senal(SIGCONT);

    // The call reaches the engine and is answered; nothing ends it.
    const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
    red::NConnectRes res;
    const int n = red::HacerConnectRes(Pid(7), ind.uid, nullptr, 0, &res);
    AlCanal(red::N_CONNECT_RES, &res, n);
    EXPECT_EQ(Esperar(red::N_CONNECT_CON).Como<red::NConnectCon>().uid, ind.uid) << canal_->Salida();
    EXPECT_EQ(llamador.Leer(cud.size()), cud);
    red::NDisconnectReq d;
    const int k = red::HacerDisconnectReq(Pid(7), ind.uid, 0, 0, &d);
    AlCanal(red::N_DISCONNECT_REQ, &d, k);
    EXPECT_TRUE(llamador.Cerrado());
    Nada();
    if (HasFailure()) break;
    silenciosos.clear();
    { Par fin = std::move(nuevo); }
    ASSERT_TRUE(EsperaHasta([&] { return Ocupacion() == std::make_pair(0, 0); }));
    // Every set-up has ended and logged its end: the newcomer took the
    // place of a silent one (the listener came first) or of the call, which
    // had left it.
    antes_el_listener = canal_->Cuenta(cedida) - base;
    EXPECT_LE(antes_el_listener, ronda + 1);
  }
  // The race was run: the listener chose while the call was still unread.
  EXPECT_GE(antes_el_listener, objetivo) << ronda << " rounds";
}

TEST_F(Hostil, AJunkFloodFromAPartnersOwnAddressCutsNoneOfItsCalls) {
  // The partner's own address, named by a session, floods the channel
  // (under a small descriptor limit): holders sending 64 bytes of 0xFF at
  // once, opened again as soon as the channel closes them, silent and
  // dripping ones, and churners. Its genuine calls, one after another, each
  // send their message at once: every one must reach the engine. Junk holds
  // no place against them: it is the junk that gives way.
  const int llamadas = Completo() ? 250 : 60;
  ASSERT_NO_FATAL_FAILURE(NombrarSocio("127.0.0.1"));
  SubirLimitePropio(256);
  ASSERT_NO_FATAL_FAILURE(Perfil(30));
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, true, "", 256));
  const Limites lim = LeerLimites();
  ASSERT_TRUE(canal_->Espera("Direcciones de las sesiones y proxies admitidos: 1"));
  qvn::inundacion::Inundacion flood(puerto_, "127.0.0.1", {40, 4, 4, 4}, Cud20(), std::chrono::seconds(1));
  ASSERT_TRUE(EsperaHasta([&] { return flood.Reabiertas() >= 40 && Ocupacion().second >= lim.por_direccion; }))
      << canal_->Salida();
  int perdidas = 0;
  for (int i = 0; i < llamadas; ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    Bytes cud = Cud20();
    const std::string n = std::to_string(1000 + i);
    cud.replace(cud.size() - 4, 4, n);
    Par p = Par::Conectar(puerto_, "127.0.0.1", "127.0.0.1");
    p.Enviar(cud);
    // Read by the channel: its indication comes. Cut: the connection ends
    // without one.
    std::optional<red::NConnectInd> ind;
    bool cortada = false;
    ASSERT_TRUE(EsperaHasta([&] {
      const Msg m = Recibir(20);
      if (m.tipo == red::N_CONNECT_IND) {
        ind = m.Como<red::NConnectInd>();
        return true;
      }
      pollfd f{p.fd(), POLLIN, 0};
      char b;
      cortada = ::poll(&f, 1, 0) > 0 && ::recv(p.fd(), &b, 1, MSG_DONTWAIT) <= 0;
      return cortada;
    })) << canal_->Salida();
    if (cortada && !ind) {
      const Msg m = Recibir(200);  // one queued just before the end
      if (m.tipo == red::N_CONNECT_IND) ind = m.Como<red::NConnectInd>();
    }
    if (!ind) {
      ++perdidas;
      continue;
    }
    ASSERT_EQ(Bytes(reinterpret_cast<const char*>(ind->cud), ind->cud_len), cud);
    // Answered, confirmed and ended by the engine.
    red::NConnectRes res;
    const int k = red::HacerConnectRes(Pid(7), ind->uid, nullptr, 0, &res);
    AlCanal(red::N_CONNECT_RES, &res, k);
    EXPECT_EQ(p.Leer(cud.size()), cud);
    EXPECT_EQ(Esperar(red::N_CONNECT_CON).Como<red::NConnectCon>().uid, ind->uid);
    red::NDisconnectReq d;
    const int kd = red::HacerDisconnectReq(Pid(7), ind->uid, 0, 0, &d);
    AlCanal(red::N_DISCONNECT_REQ, &d, kd);
    EXPECT_TRUE(p.Cerrado());
  }
  std::printf("%d of %d calls lost; flood holders opened again %ld times\n", perdidas, llamadas, flood.Reabiertas());
  const std::string log = canal_->Salida();
  EXPECT_EQ(perdidas, 0) << log.substr(log.size() - std::min<size_t>(log.size(), 8192));
  EXPECT_NE(log.find("llamada invalida cerrada para dar sitio a otra"), std::string::npos);
  EXPECT_EQ(log.find("Too many open files"), std::string::npos);
}

TEST_F(Hostil, AFloodOfSetUpsGrowsTheLogByTheFirstLinesAndASummaryAMinuteNotByItsNumber) {
  // At the level the guide starts the channel with, connections from four
  // addresses, one after another as fast as the channel ends them, a third
  // of them after bytes that are no call: each used to write two or three
  // lines. The log grows by the first lines of each kind and a summary a
  // minute, however many come, and the summary of the minute in course is
  // written when the channel ends.
  const int n = Completo() ? 20000 : 3000;
  ASSERT_NO_FATAL_FAILURE(Perfil(30));
  ASSERT_NO_FATAL_FAILURE(Arrancar({"QVN_DBGL=1"}));
  ASSERT_TRUE(canal_->Espera("Tabla de conexiones: "));
  const size_t antes = canal_->Salida().size();
  const auto inicio = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string desde = "127.0.0." + std::to_string(5 + i % 4);
    Par p = Par::Conectar(puerto_, "127.0.0.1", desde.c_str());
    if (i % 3 == 0) {
      ::send(p.fd(), "\x01\x02", 2, MSG_NOSIGNAL);
    } else {
      ::shutdown(p.fd(), SHUT_WR);
    }
    // The channel has ended it: this one is counted before the next comes.
    ASSERT_TRUE(p.Cerrado()) << i;
  }
  canal_->Senal(SIGTERM);
  EXPECT_EQ(canal_->Fin(kEspera), 255);
  const std::string log = canal_->Salida();
  // At most a summary and the first lines of each kind per minute begun,
  // and the close down.
  const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - inicio);
  const long intervalos = minutos.count() + 2;
  EXPECT_LT(log.size() - antes, static_cast<size_t>(intervalos * 32 * 1024 + 8 * 1024))
      << n << " connections, " << intervalos << " intervals; the end of the log:\n"
      << log.substr(std::max(antes, log.size() - std::min<size_t>(log.size(), 4096)));
  // Every connection is counted, but those of a minute whose lines were all
  // written (at most the first of each kind).
  const qvn::resumen::Suma suma = qvn::resumen::Sumar(log, "127.0.0.");
  EXPECT_GE(suma.lineas, 1) << log.substr(std::max(antes, log.size() - std::min<size_t>(log.size(), 4096)));
  EXPECT_LE(suma.abiertas, n);
  EXPECT_GE(suma.abiertas, n - 10 * intervalos);
  EXPECT_EQ(suma.rechazadas, 0);
  EXPECT_LE(suma.cerradas, n);
  EXPECT_GE(suma.cerradas, n - 20 * intervalos);
}

// Calls handed on from addresses no session names, that the engine holds
// unanswered, keep their places past their set-ups: those addresses never
// hold more of the table than their share, nor more than their cap each,
// and the partner a session names still gets in.
TEST_F(Hostil, CallsHandedOnFromAddressesNoSessionNamesNeverTakeTheEntriesOfThePartners) {
  Limites lim;
  ASSERT_NO_FATAL_FAILURE(ArrancarConSocio(60, &lim));
  // 40 whole calls from four such addresses, more than the table holds.
  std::vector<Par> llamadas;
  for (int i = 0; i < 40; ++i) {
    const std::string ip = "127.0.0." + std::to_string(9 + i % 4);
    llamadas.push_back(Par::Conectar(puerto_, "127.0.0.1", ip.c_str()));
    llamadas.back().Enviar(Cud20());
  }
  // Those handed on, until no more come: at most the others' share, and
  // each address its cap; the rest are closed.
  std::map<std::string, int> por_direccion;
  int entregadas = 0;
  for (Msg m = Recibir(3000); m.tipo != -1; m = Recibir(3000)) {
    ASSERT_EQ(m.tipo, red::N_CONNECT_IND);
    ++por_direccion[m.Como<red::NConnectInd>().direccion];
    ++entregadas;
  }
  EXPECT_GT(entregadas, 0);
  EXPECT_LE(entregadas, lim.total - lim.reservadas);
  for (const auto& [ip, n] : por_direccion) EXPECT_LE(n, lim.por_direccion) << ip;
  EXPECT_LE(Ocupacion().first, lim.total - lim.reservadas);
  // The partner calls, answered and exchanging data, twice.
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 1, true));
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 2, false));
}

// Six sessions name their partners by host name and one by its numeric
// address, and the name server never answers (the channel asks only the
// test's own, which holds every question: the resolver would wait 150 s a
// lookup). The guide's start, `qvnq wait 122`, finds the channel's queue at
// once; the numeric partner is served through the places kept for the
// sessions while addresses no session names hold all of theirs, and a caller
// from an address only a name could admit is refused as one of those, the
// line naming the names as not resolved. The engine stops: the channel ends
// with it and frees its port, and started again as the guide says, it
// listens there and serves at once.
TEST_F(Hostil, WithANameServerThatNeverAnswersTheChannelServesAtOnceAndRestartsAsTheGuideSays) {
  if (!qvn::test::HayEspacioDeMontaje()) GTEST_SKIP() << "no mount namespace for the channel's own resolver settings";
  qvn::test::Resolutor dns(qvn::test::Resolutor::kCalla, inst_.path("resolv.conf"));
  ASSERT_TRUE(dns.listo());
  resolutor_ = &dns;
  const int nombres = 6;
  for (int i = 1; i <= nombres; ++i)
    ASSERT_NO_FATAL_FAILURE(NombrarSocio(("socio" + std::to_string(i) + ".quirven.prueba").c_str(), i));
  ASSERT_NO_FATAL_FAILURE(NombrarSocio("127.0.0.2", nombres + 1));
  SubirLimitePropio(200);
  ASSERT_NO_FATAL_FAILURE(Perfil(600));
  const std::string escucha = "LISTEN (127.0.0.1:" + std::to_string(puerto_) + "-ipv4) - OK";
  // The guide's start of the channel: started, then its queue waited for.
  auto arrancar = [&] {
    std::remove(inst_.path("canal.log").c_str());
    ASSERT_NO_FATAL_FAILURE(Arrancar({}, false, "", 256));
    const auto w = qvn::test::RunProgram({qvn::test::BinPath("qvnq"), "wait", "122"});
    ASSERT_EQ(w.exit_code, 0) << w.err << canal_->Salida();
    EXPECT_NE(canal_->Salida().find(escucha), std::string::npos) << canal_->Salida();
  };
  ASSERT_NO_FATAL_FAILURE(arrancar());
  const Limites lim = LeerLimites();
  ASSERT_GT(lim.reservadas, 0);
  ASSERT_TRUE(canal_->Espera("Direcciones de las sesiones y proxies admitidos: 1")) << canal_->Salida();
  ASSERT_TRUE(canal_->Espera("Nombres de las sesiones sin resolver: 6 (")) << canal_->Salida();
  // Every name's lookup reached the server, which holds it unanswered.
  ASSERT_TRUE(EsperaHasta([&] { return dns.consultas() >= nombres; })) << dns.consultas();

  // Calls from addresses no session names, handed on and held unanswered,
  // take every place left to such addresses.
  const int otras = lim.total - lim.reservadas;
  std::vector<Par> ajenas;
  for (int i = 0; i < otras; ++i) {
    const std::string ip = "127.0.0." + std::to_string(9 + i / lim.por_direccion);
    ajenas.push_back(Par::Conectar(puerto_, "127.0.0.1", ip.c_str()));
    ajenas.back().Enviar(Cud20());
    ASSERT_EQ(Esperar(red::N_CONNECT_IND).tipo, red::N_CONNECT_IND);
  }
  // The numeric partner gets in and exchanges data.
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 1, true));
  // A caller whose address only a name could admit is one of the others:
  // refused, the line naming every name as not resolved, its lookup still
  // unanswered.
  Par por_nombre = Par::Conectar(puerto_, "127.0.0.1", "127.0.0.3");
  EXPECT_TRUE(por_nombre.Cerrado());
  ASSERT_TRUE(canal_->Espera("127.0.0.3 0 en curso, 1 rechazadas")) << canal_->Salida();
  const std::string log = canal_->Salida();
  const std::string linea = log.substr(log.find("demasiadas conexiones en establecimiento"));
  for (int i = 1; i <= nombres; ++i) {
    EXPECT_TRUE(std::regex_search(linea, std::regex("sin resolver: .*socio" + std::to_string(i) +
                                                    R"(\.quirven\.prueba: (resolviendose|sin respuesta en 10 s))")))
        << linea;
  }

  // The engine stops (its queue removed): the channel ends with it, its
  // listener closed, and starts again on the same port.
  RemoveMsgQueue(78);
  EXPECT_EQ(canal_->Fin(kEspera), 0) << canal_->Salida();
  EXPECT_NE(canal_->Salida().find("[TCP][NetOut]: Sistema QUIRVEN detenido"), std::string::npos);
  ajenas.clear();
  ASSERT_EQ(CreateMsgQueue(78), 0);
  ASSERT_NO_FATAL_FAILURE(arrancar());
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 2, false));
}

// At the level the guide starts the channel with, an address no session
// names sends the network monitor's probe, or a whole call the engine
// refuses at once, one connection after another: each probe is answered and
// closed by the channel, each refused call is counted. The log grows by
// the first lines of each kind and a summary a minute, not by their number.
TEST_F(Hostil, ProbesAndCallsRefusedAtOnceFromAnAddressNoSessionNamesGrowTheLogByASummary) {
  const int n = Completo() ? 20000 : 2000;
  ASSERT_NO_FATAL_FAILURE(NombrarSocio("127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(Perfil(30));
  ASSERT_NO_FATAL_FAILURE(Arrancar({"QVN_DBGL=1"}));
  ASSERT_TRUE(canal_->Espera("Direcciones de las sesiones y proxies admitidos: 1"));
  const size_t antes = canal_->Salida().size();
  const auto inicio = std::chrono::steady_clock::now();
  const Bytes sonda(reinterpret_cast<const char*>(red::kSondaMonitor), red::kLargoSonda);
  for (int i = 0; i < n; ++i) {
    Par p = Par::Conectar(puerto_, "127.0.0.1", "127.0.0.9");
    if (i % 2 == 0) {
      p.Enviar(sonda);
      Bytes eco;
      ASSERT_TRUE(p.Cerrado(kEspera, &eco)) << i;
      ASSERT_EQ(eco, sonda) << i;
    } else {
      p.Enviar(Cud20());
      const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
      red::NDisconnectReq d;
      const int k = red::HacerDisconnectReq(Pid(7), ind.uid, 0, 13, &d);
      AlCanal(red::N_DISCONNECT_REQ, &d, k);
      ASSERT_TRUE(p.Cerrado()) << i;
    }
  }
  canal_->Senal(SIGTERM);
  EXPECT_EQ(canal_->Fin(kEspera), 255);
  const std::string log = canal_->Salida();
  const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - inicio);
  const long intervalos = minutos.count() + 2;
  const auto fin_del_log = [&] { return log.substr(std::max(antes, log.size() - std::min<size_t>(log.size(), 4096))); };
  EXPECT_LT(log.size() - antes, static_cast<size_t>(intervalos * 32 * 1024 + 8 * 1024))
      << n << " connections, " << intervalos << " intervals; the end of the log:\n"
      << fin_del_log();
  // The probes are counted as closed, the calls as refused.
  const qvn::resumen::Suma suma = qvn::resumen::Sumar(log, "127.0.0.9");
  EXPECT_GE(suma.lineas, 1) << fin_del_log();
  EXPECT_LE(suma.abiertas, n);
  EXPECT_GE(suma.abiertas, n - 10 * intervalos);
  EXPECT_LE(suma.rechazadas, n / 2);
  EXPECT_GE(suma.rechazadas, n / 2 - 10 * intervalos);
  EXPECT_LE(suma.cerradas, n / 2);
  EXPECT_GE(suma.cerradas, n / 2 - 10 * intervalos);
}

// At the level the guide starts the channel with, an address no session
// names calls again and again with the call message of a session the
// channel's installation has (its codes travel in the clear): the engine
// refuses a third of the calls at once, answers a third and gives them up
// after, and the last third hang up before its answer, which comes late.
// Each call used to write its hand-on, answer and end lines, and a late
// answer an alarm. The log grows by the lines of the first calls of a
// minute and a summary that names the address and the session, with every
// call and end counted.
TEST_F(Hostil, CallsWithAKnownSessionsCodesFromAnAddressNoSessionNamesGrowTheLogByASummary) {
  const int n = Completo() ? 4200 : 420;
  ASSERT_NO_FATAL_FAILURE(NombrarSocio("127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(Perfil(30));
  ASSERT_NO_FATAL_FAILURE(Arrancar({"QVN_DBGL=1"}));
  ASSERT_TRUE(canal_->Espera("Direcciones de las sesiones y proxies admitidos: 1"));
  // The call of session S000001 as its partner sends it.
  Perfil_sesion socio{};
  std::strcpy(socio.codigo_local, "000000002");
  std::strcpy(socio.codigo_remoto, "000000001");
  std::strcpy(socio.aplic, "000001");
  socio.num_version = 52;
  T_CUD cud{};
  CUD_Format(&socio, 4, &cud);
  ASSERT_EQ(cud.longitud, 20);
  const Bytes llamada(reinterpret_cast<const char*>(cud.datos), cud.longitud);
  auto desconectar = [&](int32_t uid) {
    red::NDisconnectReq d;
    const int k = red::HacerDisconnectReq(Pid(7), uid, 0, 13, &d);
    AlCanal(red::N_DISCONNECT_REQ, &d, k);
  };
  const size_t antes = canal_->Salida().size();
  const auto inicio = std::chrono::steady_clock::now();
  int32_t tardia = -1;  // a call whose caller hung up: the engine's refusal comes a call later
  for (int i = 0; i < n; ++i) {
    Par p = Par::Conectar(puerto_, "127.0.0.1", "127.0.0.8");
    p.Enviar(llamada);
    const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
    if (tardia != -1) desconectar(tardia);
    tardia = -1;
    switch (i % 3) {
      case 0:  // refused at once
        desconectar(ind.uid);
        ASSERT_TRUE(p.Cerrado()) << i;
        break;
      case 1: {  // answered, then given up
        red::NConnectRes res;
        const int k = red::HacerConnectRes(Pid(7), ind.uid, nullptr, 0, &res);
        AlCanal(red::N_CONNECT_RES, &res, k);
        ASSERT_EQ(p.Leer(llamada.size()), llamada) << i;
        Esperar(red::N_CONNECT_CON);
        desconectar(ind.uid);
        ASSERT_TRUE(p.Cerrado()) << i;
        break;
      }
      default: {  // the caller hangs up first
        Par colgada = std::move(p);
      }
        EXPECT_EQ(Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>().uid, ind.uid) << i;
        tardia = ind.uid;
        break;
    }
  }
  if (tardia != -1) desconectar(tardia);
  Nada();
  canal_->Senal(SIGTERM);
  EXPECT_EQ(canal_->Fin(kEspera), 255);
  const std::string log = canal_->Salida();
  const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - inicio);
  const long intervalos = minutos.count() + 2;
  const std::string nuevo = log.substr(antes);
  const auto fin_del_log = [&] { return log.substr(std::max(antes, log.size() - std::min<size_t>(log.size(), 4096))); };
  const auto veces = [&](const std::string& t) {
    long k = 0;
    for (size_t i = nuevo.find(t); i != std::string::npos; i = nuevo.find(t, i + 1)) ++k;
    return k;
  };
  EXPECT_LT(nuevo.size(), static_cast<size_t>(intervalos * 32 * 1024 + 8 * 1024))
      << n << " calls, " << intervalos << " intervals; the end of the log:\n"
      << fin_del_log();
  // The lines of each call, from its hand-on to its end, for the first
  // calls of a minute only; a late answer to a call of the others, none.
  for (const char* linea : {"N_Connect_Ind(s=", "N_Connect_ind (Uid", "N_Connect_res (", "N_Connect_con (",
                            "N_Disconnect_Req (", "][disconnect](", "][N_Disconnect_ind", "Unknown sender"}) {
    SCOPED_TRACE(linea);
    EXPECT_LE(veces(linea), 10 * intervalos) << fin_del_log();
  }
  EXPECT_GE(veces("N_Connect_res ("), 1);
  // Every call and its end counted, by the address and the session.
  const qvn::resumen::Suma suma = qvn::resumen::Sumar(log, "127.0.0.8");
  EXPECT_GE(suma.lineas, 1) << fin_del_log();
  EXPECT_EQ(suma.sesiones, std::set<std::string>{"127.0.0.8 sesion 000000001-000000002-000001"}) << fin_del_log();
  EXPECT_LE(suma.llamadas, n);
  EXPECT_GE(suma.llamadas, n - 10 * intervalos);
  EXPECT_GE(suma.rechazadas, n / 3 - 10 * intervalos);
  EXPECT_GE(suma.cerradas, 2 * n / 3 - 10 * intervalos);
  EXPECT_LE(suma.rechazadas + suma.cerradas, n);
}

TEST_F(Hostil, ADescriptorLimitWithoutRoomForOneConnectionStopsTheStart) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  for (int limite : {18, 53}) {
    SCOPED_TRACE(limite);
    std::remove(inst_.path("canal.log").c_str());
    ASSERT_NO_FATAL_FAILURE(Arrancar({}, false, "", limite));
    EXPECT_EQ(canal_->Fin(kEspera), 1) << canal_->Salida();
    EXPECT_NE(canal_->Salida().find("limite de descriptores (ulimit -n) " + std::to_string(limite) +
                                    ": el canal necesita al menos 54 (48 propios y 6 por conexion); no arranca"),
              std::string::npos)
        << canal_->Salida();
    EXPECT_EQ(canal_->Salida().find("LISTEN"), std::string::npos) << canal_->Salida();
  }
  // At the least it needs, it starts and serves a call.
  std::remove(inst_.path("canal.log").c_str());
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, true, "", 54));
  EXPECT_EQ(LeerLimites().tabla, 1);
  ASSERT_NO_FATAL_FAILURE(Sesion("127.0.0.2", 1, true));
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
