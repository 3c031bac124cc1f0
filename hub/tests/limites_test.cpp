// Start-up, limits and faults of the real hub on 127.0.0.1: configuration
// files, listen address, signals, the caps on logged-in clients and on
// logins in progress, floods, time-outs, bad lengths, resets and random
// payloads.
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "common/testkit/testkit.h"
#include "hub/cfg_hub.h"
#include "hub/cliente/conexion_hub.h"
#include "hub/tests/banco_hub.h"
#include "network/tests/inundacion.h"
#include "network/tests/resumen_log.h"

namespace {

using qvn::hub::ConexionHub;
using qvn::hub::LEIDO;
using qvn::hub::Respuesta;
using qvn::hub::TextoComando;
using qvn::hub::prueba::Cuenta;
using qvn::hub::prueba::EjecutaHub;
using qvn::hub::prueba::HubEnMarcha;
using qvn::test::Hex;
using qvn::test::Unhex;

constexpr int kEspera = 60000;

class LimitesTest : public qvn::test::InstallationTest {
 protected:
  std::string Lista() const { return "H1 u1 127.0.0.1 " + inst_.home() + "\n"; }
  void Arranca(const std::vector<std::string>& env = {}, const std::string& lista = "") {
    hub_ = std::make_unique<HubEnMarcha>(inst_.home(), lista.empty() ? Lista() : lista, env);
    ASSERT_TRUE(hub_->Arranca()) << hub_->Log();
  }
  bool LoginFunciona() {
    ConexionHub c("127.0.0.1", hub_->puerto());
    return c.valida() && c.Login("H1", "u1", kEspera);
  }
  std::unique_ptr<HubEnMarcha> hub_;
};

TEST_F(LimitesTest, ArranqueSegunLaConfiguracion) {
  const std::string dir = inst_.home();
  std::string log;
  qvn::test::WriteFile(dir + "/quirvenhub.clientes", Lista());
  EXPECT_EQ(EjecutaHub(dir, {}, kEspera, &log), 255);
  EXPECT_NE(log.find("No existe fichero de configuracion"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("quirvenhub ", 0), 0u) << log;

  const CfgHub cfg = ArmaCfgHub("127.0.0.1", static_cast<uint16_t>(qvn::hub::prueba::PuertoLibre()));
  const std::string bytes(reinterpret_cast<const char*>(&cfg), sizeof cfg);
  qvn::test::WriteFile(dir + "/quirvenhub.cfg", bytes.substr(0, 65));
  EXPECT_EQ(EjecutaHub(dir, {}, kEspera, &log), 255);
  EXPECT_NE(log.find("Fichero de configuracion invalido"), std::string::npos) << log;

  // A malformed allow-list line stops the start, naming the line.
  qvn::test::WriteFile(dir + "/quirvenhub.cfg", bytes);
  qvn::test::WriteFile(dir + "/otra.lista", "# bien\nH1 u1 127.0.0.1 /\nH2 u2 127.0.0.999 /\n");
  EXPECT_EQ(EjecutaHub(dir, {"QVN_HUB_CLIENTES=otra.lista"}, kEspera, &log), 255);
  EXPECT_NE(log.find("linea 3"), std::string::npos) << log;
}

TEST_F(LimitesTest, CfgDe70BytesYSenales) {
  // Bytes after the 66th are ignored.
  hub_ = std::make_unique<HubEnMarcha>(inst_.home(), Lista());
  ASSERT_TRUE(hub_->Arranca("", "xyzw"));
  EXPECT_EQ(qvn::test::ReadFile(inst_.path("quirvenhub.cfg")).size(), 70u);
  EXPECT_TRUE(LoginFunciona());
  EXPECT_EQ(hub_->Para(SIGTERM), 15);
  EXPECT_NE(hub_->Log().find("Recibida senal (sig=15)"), std::string::npos);
  // SIGINT through the signal thread; SIGSEGV and SIGABRT through the handler.
  const std::pair<int, std::string> senales[] = {{SIGINT, "2"}, {SIGSEGV, "11"}, {SIGABRT, "6"}};
  for (const auto& [sig, texto] : senales) {
    ASSERT_TRUE(hub_->Arranca());
    EXPECT_EQ(hub_->Para(sig), sig);
    EXPECT_NE(hub_->Log().find("Recibida senal (sig=" + texto + ")"), std::string::npos) << hub_->Log();
  }
}

TEST_F(LimitesTest, HostVacioEscuchaSoloEnLaDireccionPorDefecto) {
  Arranca();
  EXPECT_TRUE(LoginFunciona());
  ConexionHub otra("127.0.0.2", hub_->puerto());
  EXPECT_FALSE(otra.valida());
}

TEST_F(LimitesTest, DireccionesYListaAusente) {
  // Only 127.0.0.2 is listed: a client from 127.0.0.1 is closed at accept.
  Arranca({}, "H1 u1 127.0.0.2 " + inst_.home() + "\n");
  {
    ConexionHub c("127.0.0.1", hub_->puerto());
    ASSERT_TRUE(c.EnviaPaquete(ConexionHub::RegistroLogin("H1", "u1")));
    std::string antes;
    EXPECT_TRUE(c.EsperaCierre(kEspera, &antes));
    EXPECT_EQ(antes, "");
  }
  EXPECT_TRUE(hub_->EsperaLog("direccion no admitida", kEspera));
  hub_->Para();
  // No list at all: nobody.
  unlink(inst_.path("quirvenhub.clientes").c_str());
  hub_ = std::make_unique<HubEnMarcha>(inst_.home(), "", std::vector<std::string>{}, true);
  ASSERT_TRUE(hub_->Arranca());
  ConexionHub c("127.0.0.1", hub_->puerto());
  ASSERT_TRUE(c.EnviaPaquete(ConexionHub::RegistroLogin("H1", "u1")));
  std::string antes;
  EXPECT_TRUE(c.EsperaCierre(kEspera, &antes));
  EXPECT_EQ(antes, "");
}

TEST_F(LimitesTest, CientoUnClientesYLiberacion) {
  Arranca();
  std::vector<std::unique_ptr<ConexionHub>> dentro;
  for (int i = 0; i < 101; ++i) {
    dentro.push_back(std::make_unique<ConexionHub>("127.0.0.1", hub_->puerto()));
    ASSERT_TRUE(dentro.back()->Login("H1", "u1", kEspera)) << i;
  }
  ASSERT_TRUE(hub_->EsperaLog("T:101\n", kEspera));
  ConexionHub otra("127.0.0.1", hub_->puerto());
  std::string antes;
  EXPECT_TRUE(otra.EsperaCierre(kEspera, &antes));
  EXPECT_EQ(Hex(antes), "0b13fd0b000003e800000019");
  EXPECT_TRUE(hub_->EsperaLog("Demasiadas conexiones:MAX_SOCKETS_CONNECT", kEspera));
  dentro.pop_back();
  ASSERT_TRUE(hub_->EsperaLog("T:100\n", kEspera, 2));
  EXPECT_TRUE(LoginFunciona());
}

TEST_F(LimitesTest, CuarentaLoginsEnCursoComoMucho) {
  // Ten from each of four addresses (the most one address may hold), then
  // one from a fifth: the 41st unfinished login.
  Arranca({}, "H1 u1 127.0.0.0/24 " + inst_.home() + "\n");
  std::vector<std::unique_ptr<ConexionHub>> callados;
  for (int i = 0; i < 41; ++i) {
    const std::string origen = "127.0.0." + std::to_string(1 + i / 10);
    callados.push_back(std::make_unique<ConexionHub>("127.0.0.1", hub_->puerto(), origen));
    ASSERT_TRUE(callados.back()->valida()) << origen;
  }
  ASSERT_TRUE(hub_->EsperaLog("Bombing en Acept(", kEspera));
  // Exactly one of the 41 is closed, at once; the 40 others still wait.
  std::vector<pollfd> p;
  for (auto& c : callados) p.push_back({c->fd(), POLLIN, 0});
  ASSERT_EQ(poll(p.data(), p.size(), kEspera), 1);
  size_t cerrada = 0;
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i].revents != 0) cerrada = i;
  EXPECT_TRUE(callados[cerrada]->EsperaCierre(kEspera));
  callados.erase(callados.begin() + static_cast<long>(cerrada));
  // Once the 40 leave, logins work again.
  callados.clear();
  EXPECT_TRUE(qvn::test::EsperaHasta([&] { return LoginFunciona(); }));
}

TEST_F(LimitesTest, LoginsAGoteoNoRetienenLasPlazas) {
  // Forty clients from one listed address send a login record of an unknown
  // user one byte every half time-out, so no single wait runs out. The
  // login has one deadline, counted from the accept, and one address holds
  // at most a quarter of the 40 login places: thirty are closed at once,
  // with nothing sent, the ten others get the time-out release at their
  // deadline, and a client from another address logs in meanwhile.
  const int tout_ms = 2000 * qvn::test::FactorCarga();
  Arranca({"QVN_HUB_TOUT=" + std::to_string(tout_ms / 1000)}, "H1 u1 127.0.0.1,127.0.0.2 " + inst_.home() + "\n");
  const std::string registro = Unhex("00000051") + ConexionHub::RegistroLogin("H9", "nadie");
  constexpr int kGoteo = 40;
  std::vector<std::unique_ptr<ConexionHub>> goteo;
  for (int i = 0; i < kGoteo; ++i) {
    goteo.push_back(std::make_unique<ConexionHub>("127.0.0.1", hub_->puerto()));
    ASSERT_TRUE(goteo.back()->valida());
  }
  std::vector<std::string> recibido(kGoteo);
  std::vector<bool> cerrada(kGoteo, false);
  size_t enviados = 0;
  int cerradas = 0;
  bool otro_dentro = false;
  using Reloj = std::chrono::steady_clock;
  const auto limite = Reloj::now() + std::chrono::milliseconds(int64_t{kEspera} * qvn::test::FactorCarga());
  auto gota = Reloj::now();
  while (cerradas < kGoteo && Reloj::now() < limite) {
    if (Reloj::now() >= gota && enviados + 1 < registro.size()) {
      // The record is never completed: its last byte is kept back.
      for (int i = 0; i < kGoteo; ++i)
        if (!cerrada[i]) send(goteo[i]->fd(), &registro[enviados], 1, MSG_NOSIGNAL);
      ++enviados;
      gota = Reloj::now() + std::chrono::milliseconds(tout_ms / 2);
    }
    std::vector<pollfd> p;
    std::vector<int> cual;
    for (int i = 0; i < kGoteo; ++i)
      if (!cerrada[i]) {
        p.push_back({goteo[i]->fd(), POLLIN, 0});
        cual.push_back(i);
      }
    const int64_t falta = std::chrono::duration_cast<std::chrono::milliseconds>(gota - Reloj::now()).count();
    const int64_t espera = enviados + 1 < registro.size() ? std::clamp<int64_t>(falta, 1, 100) : 100;
    if (poll(p.data(), p.size(), static_cast<int>(espera)) <= 0) continue;
    for (size_t k = 0; k < p.size(); ++k) {
      if (p[k].revents == 0) continue;
      char buf[64];
      const ssize_t r = recv(p[k].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        recibido[cual[k]].append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        cerrada[cual[k]] = true;
        ++cerradas;
      }
    }
    if (!otro_dentro && cerradas >= kGoteo * 3 / 4) {
      ConexionHub otro("127.0.0.1", hub_->puerto(), "127.0.0.2");
      otro_dentro = otro.Login("H1", "u1", kEspera);
      EXPECT_TRUE(otro_dentro) << hub_->Log();
    }
  }
  ASSERT_EQ(cerradas, kGoteo) << hub_->Log();
  EXPECT_TRUE(otro_dentro);
  const std::string liberacion = Unhex("0b13fd01000003e800000019");
  EXPECT_EQ(std::count(recibido.begin(), recibido.end(), ""), kGoteo * 3 / 4);
  EXPECT_EQ(std::count(recibido.begin(), recibido.end(), liberacion), kGoteo / 4);
  EXPECT_TRUE(hub_->EsperaLog("Logins en curso desde 127.0.0.1: 10, el maximo por direccion", kEspera));
  EXPECT_TRUE(hub_->EsperaLog("por TimeOut", kEspera, kGoteo / 4));
}

TEST_F(LimitesTest, UnaRedAdmitidaQueGoteaLoginsNoDejaFueraAOtroCliente) {
  // Ten logins from each of four addresses of an admitted network hold all
  // 40 login places, sending their record a byte at a time and never its
  // last; one the hub closes is opened again. A client from another address
  // logs in every time while the flood is held: its login takes the place
  // of the oldest of the address holding most.
  Arranca({}, Lista() + "H5 u5 127.0.0.8/29 " + inst_.home() + "\n");
  const std::string registro = Unhex("00000051") + ConexionHub::RegistroLogin("H5", "u5");
  constexpr int kGoteo = 40;
  struct Goteo {
    std::string origen;
    std::unique_ptr<ConexionHub> c;
    size_t enviados = 0;
  };
  std::vector<Goteo> goteo(kGoteo);
  for (int i = 0; i < kGoteo; ++i) {
    goteo[i].origen = "127.0.0." + std::to_string(9 + i / 10);
    goteo[i].c = std::make_unique<ConexionHub>("127.0.0.1", hub_->puerto(), goteo[i].origen);
    ASSERT_TRUE(goteo[i].c->valida()) << goteo[i].origen;
  }
  auto cerrada = [](const ConexionHub& c) {
    char b;
    const ssize_t r = recv(c.fd(), &b, 1, MSG_DONTWAIT);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };
  constexpr int kLogins = 5;
  for (int i = 0; i < kLogins; ++i) {
    for (Goteo& g : goteo)
      if (g.enviados + 1 < registro.size()) send(g.c->fd(), &registro[g.enviados++], 1, MSG_NOSIGNAL);
    // The flood's connections were accepted before this one: the places
    // are full when it comes.
    ConexionHub c("127.0.0.1", hub_->puerto(), "127.0.0.1");
    EXPECT_TRUE(c.Login("H1", "u1", kEspera)) << i << hub_->Log();
    ASSERT_TRUE(hub_->EsperaLog("Bombing en Acept(127.0.0.1). Se cierra el login en curso mas antiguo de 127.0.0.",
                                kEspera, i + 1))
        << hub_->Log();
    // The flooding login closed for it is opened again.
    int reabiertas = 0;
    ASSERT_TRUE(qvn::test::EsperaHasta([&] {
      for (Goteo& g : goteo) {
        if (!cerrada(*g.c)) continue;
        g.c = std::make_unique<ConexionHub>("127.0.0.1", hub_->puerto(), g.origen);
        g.enviados = 0;
        ++reabiertas;
      }
      return reabiertas > 0;
    }));
  }
  EXPECT_EQ(Cuenta(hub_->Salida(), "Login: HostID:H1 Usuario:u1. OK"), kLogins);
  EXPECT_EQ(Cuenta(hub_->Log(), "No se acepta"), 0) << hub_->Log();
  EXPECT_NE(hub_->Log().find("Logins en curso: demasiadas conexiones en establecimiento: 40 de 40: 127.0.0."),
            std::string::npos)
      << hub_->Log();
}

TEST_F(LimitesTest, UnaInundacionCreceElLogPorSusPrimerasLineasYUnResumenPorMinutoNoPorSuNumero) {
  // Connections from an address outside the list, and from a listed one
  // with a first packet of a length no login has, one after another as fast
  // as the hub ends them: each used to write its line. The log grows by the
  // first lines of each kind and a summary a minute, however many come, and
  // the summary of the minute in course is written when the hub ends.
  const int n = 5000;
  Arranca();
  const size_t antes = hub_->Log().size();
  const auto inicio = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    ConexionHub c("127.0.0.1", hub_->puerto(), i % 2 == 0 ? "127.0.0.2" : "127.0.0.1");
    ASSERT_TRUE(c.valida()) << i;
    if (i % 2 == 1) c.Envia(Unhex("FFFFFFFF"));
    // The hub has ended it: this one is counted before the next comes.
    ASSERT_TRUE(c.EsperaCierre(kEspera)) << i;
  }
  EXPECT_EQ(hub_->Para(), 15);
  const std::string log = hub_->Log();
  const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - inicio);
  const long intervalos = minutos.count() + 2;
  EXPECT_LT(log.size() - antes, static_cast<size_t>(intervalos * 16 * 1024))
      << n << " connections, " << intervalos << " intervals; the end of the log:\n"
      << log.substr(std::max(antes, log.size() - std::min<size_t>(log.size(), 4096)));
  // Every connection is counted, but those of a minute whose lines were all
  // written (at most the first of each kind).
  const qvn::resumen::Suma fuera = qvn::resumen::Sumar(log, "127.0.0.2");
  const qvn::resumen::Suma lista = qvn::resumen::Sumar(log, "127.0.0.1");
  EXPECT_GE(fuera.lineas, 1) << log.substr(std::max(antes, log.size() - std::min<size_t>(log.size(), 4096)));
  for (const auto& [suma, cuantas, rechazadas] : {std::tuple{fuera, n / 2, n / 2}, std::tuple{lista, n / 2, 0}}) {
    EXPECT_LE(suma.abiertas, cuantas);
    EXPECT_GE(suma.abiertas, cuantas - 10 * intervalos);
    EXPECT_EQ(suma.rechazadas, rechazadas == 0 ? 0 : suma.abiertas);
    EXPECT_EQ(suma.cerradas, rechazadas == 0 ? suma.abiertas : 0);
  }
}

TEST_F(LimitesTest, UnaInundacionDesdeLaDireccionDelClienteNoCortaNingunoDeSusLogins) {
  // The listed client's own address floods the hub: forty holders, opened
  // again as soon as the hub closes them, that send 64 bytes of 0xFF at
  // once, or nothing, or the client's own login packet a byte at a time and
  // never its last; and four churners. Its genuine logins, one after
  // another, send their record at once: none may be closed. A login whose
  // whole record has come keeps its place; junk goes first.
  const int logins = 60;
  Arranca();
  const std::string goteo = Unhex("00000051") + ConexionHub::RegistroLogin("H1", "u1");
  qvn::inundacion::Inundacion flood(hub_->puerto(), "127.0.0.1", {14, 13, 13, 4}, goteo,
                                    std::chrono::milliseconds(500));
  ASSERT_TRUE(hub_->EsperaLog("Bombing en Acept(127.0.0.1)", kEspera)) << hub_->Log();
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return flood.Reabiertas() >= 40; })) << hub_->Log();
  int perdidos = 0;
  for (int i = 0; i < logins; ++i) {
    ConexionHub c("127.0.0.1", hub_->puerto());
    ASSERT_TRUE(c.valida()) << i;
    if (!c.Login("H1", "u1", kEspera)) ++perdidos;
  }
  std::printf("%d of %d logins lost; flood holders opened again %ld times\n", perdidos, logins, flood.Reabiertas());
  EXPECT_EQ(perdidos, 0) << hub_->Log();
  EXPECT_EQ(Cuenta(hub_->Salida(), "Login: HostID:H1 Usuario:u1. OK"), logins - perdidos);
}

// The hub's highest open descriptor number.
int DescriptorMasAlto(pid_t pid) {
  int alto = -1;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') alto = std::max(alto, std::atoi(e->d_name));
    closedir(d);
  }
  return alto;
}

// A time-zone file of one zone `segundos` east of UTC, with no changes,
// named QVN: what a hub started with TZ naming it tells in its lines.
std::string ZonaFija(int32_t segundos) {
  std::string z = "TZif" + std::string(16, '\0');
  // The counts (UT flags, standard flags, leap seconds, changes, types,
  // bytes of names), then the one type and its name.
  for (const uint32_t n : {0u, 0u, 0u, 0u, 1u, 4u})
    z += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  const auto u = static_cast<uint32_t>(segundos);
  z += {char(u >> 24), char(u >> 16), char(u >> 8), char(u), '\0', '\0'};
  return z + std::string("QVN", 4);
}

// The time of the first line of `log` that holds `texto`, read as written
// ("dd/mm/aaaa hh:mm:ss") as if it were UTC; -1 when there is none.
time_t HoraDeLinea(const std::string& log, const std::string& texto) {
  const size_t p = log.find(texto);
  if (p == std::string::npos) return -1;
  const size_t inicio = log.rfind('\n', p);
  tm t{};
  if (strptime(log.c_str() + (inicio == std::string::npos ? 0 : inicio + 1), "%d/%m/%Y %H:%M:%S", &t) == nullptr)
    return -1;
  return timegm(&t);
}

TEST_F(LimitesTest, SinDescriptoresEsperaYLoDiceUnaVezPorRacha) {
  // The hub is left no descriptor above those it holds: the two callers
  // find it out of descriptors. Its listener is readable all along; the hub
  // used to try again at once and write its two lines per try. It writes
  // them once for the spell, waits between tries, and takes the queued
  // callers once descriptors are free. The spell's lines are the first the
  // hub writes with a time: it read its time zone when it started (it used
  // to read it for its first such line, which here had no descriptor to
  // read it with and told UTC from then on; with one, it held one a moment
  // in a client's thread, a caller then found none and a spell began).
  constexpr int32_t kDesfase = 5 * 3600 + 30 * 60;
  qvn::test::WriteFile(inst_.path("zona"), ZonaFija(kDesfase));
  Arranca({"TZ=:" + inst_.path("zona")});
  const int alto = DescriptorMasAlto(hub_->pid());
  ASSERT_GE(alto, 0);
  // The hard limit leaves room for the two descriptors given below.
  const rlimit limite{static_cast<rlim_t>(alto + 1), static_cast<rlim_t>(alto + 3)};
  ASSERT_EQ(prlimit(hub_->pid(), RLIMIT_NOFILE, &limite, nullptr), 0) << std::strerror(errno);
  const time_t antes = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::vector<std::unique_ptr<ConexionHub>> fuera;
  for (int i = 0; i < 2; ++i) {
    fuera.push_back(std::make_unique<ConexionHub>("127.0.0.1", hub_->puerto()));
    ASSERT_TRUE(fuera.back()->valida()) << i;
  }
  ASSERT_TRUE(hub_->EsperaLog("No hay mas sockets", kEspera)) << hub_->Log();
  const time_t despues = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // A spell long enough for many tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Two descriptors at once (given one by one, a try between the two would
  // start a spell of its own).
  const rlimit mas{static_cast<rlim_t>(alto + 3), static_cast<rlim_t>(alto + 3)};
  ASSERT_EQ(prlimit(hub_->pid(), RLIMIT_NOFILE, &mas, nullptr), 0) << std::strerror(errno);
  ASSERT_TRUE(hub_->EsperaLog("accept de nuevo tras ", kEspera)) << hub_->Log().substr(0, 4096);
  const std::string log = hub_->Log();
  EXPECT_EQ(Cuenta(log, "No hay mas sockets"), 1) << log.substr(0, 4096);
  EXPECT_EQ(Cuenta(log, "quirvenhub: accept error"), 1);
  const time_t hora = HoraDeLinea(log, "No hay mas sockets");
  EXPECT_GE(hora, antes + kDesfase) << log.substr(0, 4096);
  EXPECT_LE(hora, despues + kDesfase) << log.substr(0, 4096);
  // The callers that waited are taken: both log in.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(fuera[i]->Login("H1", "u1", kEspera)) << i << hub_->Log();
}

TEST_F(LimitesTest, SilencioAntesDelLogin) {
  Arranca({"QVN_HUB_TOUT=" + std::to_string(qvn::test::FactorCarga())});
  ConexionHub c("127.0.0.1", hub_->puerto());
  std::string antes;
  EXPECT_TRUE(c.EsperaCierre(kEspera, &antes));
  EXPECT_EQ(Hex(antes), "0b13fd01000003e800000019");
  EXPECT_TRUE(hub_->EsperaLog("por TimeOut", kEspera));
}

TEST_F(LimitesTest, FallosDeLaRedYDatosAlAzar) {
  std::string grande(8 << 20, 'g');
  qvn::test::WriteFile(inst_.path("grande.bin"), grande);
  Arranca({"QVN_HUB_TOUT=" + std::to_string(qvn::test::FactorCarga()), "QVN_HUB_PAQUETE_MAX=1000"});
  ASSERT_TRUE(LoginFunciona());
  ASSERT_TRUE(hub_->EsperaLog("T:0\n", kEspera));
  const int base = hub_->Descriptores();
  ASSERT_GT(base, 0);

  // Before login: lengths other than 81, and a truncated length.
  for (const std::string& bytes : {Unhex("FFFFFFFF"), Unhex("7FFFFFFF"), Unhex("00000000"),
                                  Unhex("FFFFFFFF") + std::string(100, 'x'), Unhex("0000")}) {
    ConexionHub c("127.0.0.1", hub_->puerto());
    ASSERT_TRUE(c.Envia(bytes));
    std::string antes;
    EXPECT_TRUE(c.EsperaCierre(kEspera, &antes)) << Hex(bytes);
    // The truncated length gets the time-out release; the others nothing.
    EXPECT_EQ(Hex(antes), bytes.size() == 2 ? "0b13fd01000003e800000019" : "") << Hex(bytes);
  }
  // After login: a command over 64 KiB and a PUT packet over the cap end the connection.
  {
    ConexionHub c("127.0.0.1", hub_->puerto());
    ASSERT_TRUE(c.Login("H1", "u1", kEspera));
    ASSERT_TRUE(c.EnviaPaquete("GCD" + std::string(65534, ',')));
    std::string antes;
    EXPECT_TRUE(c.EsperaCierre(kEspera, &antes));
    EXPECT_EQ(antes, "");
  }
  {
    ConexionHub c("127.0.0.1", hub_->puerto());
    ASSERT_TRUE(c.Login("H1", "u1", kEspera));
    Respuesta r;
    ASSERT_EQ(c.Comando(TextoComando("PUT", "x", "tope.bin"), &r, kEspera), LEIDO);
    ASSERT_EQ(c.Comando(std::string(1000, 'a'), &r, kEspera), LEIDO);
    ASSERT_TRUE(c.EnviaPaquete(std::string(1001, 'b')));
    EXPECT_TRUE(c.EsperaCierre(kEspera));
    EXPECT_TRUE(hub_->EsperaLog("Longitud de paquete no admitida (1001)", kEspera));
    EXPECT_EQ(qvn::test::ReadFile(inst_.path("tope.bin")), std::string(1000, 'a'));
  }
  // A reset in the middle of a GET.
  for (int i = 0; i < 3; ++i) {
    ConexionHub c("127.0.0.1", hub_->puerto());
    ASSERT_TRUE(c.Login("H1", "u1", kEspera));
    ASSERT_TRUE(c.EnviaPaquete(TextoComando("GET", "grande.bin", "x")));
    std::string algo;
    ASSERT_EQ(c.LeeCrudo(1000, &algo, kEspera), LEIDO);
    c.Cierra(true);
  }
  // 500 connections with random payloads (fixed seed): half of them after a login.
  std::mt19937 azar(20261214);
  std::vector<std::string> cargas;
  for (int i = 0; i < 500; ++i) {
    std::string carga;
    const int paquetes = 1 + static_cast<int>(azar() % 4);
    for (int k = 0; k < paquetes; ++k) {
      std::string cuerpo(azar() % 200, '\0');
      for (char& ch : cuerpo) ch = static_cast<char>(azar());
      if (azar() % 2 == 0) {
        static const char* const nombres[] = {"GET", "PUT", "MKD", "DEL", "DIR", "GCD", "MOV", "DEM", "DRC", "HLP"};
        cuerpo = std::string(nombres[azar() % 10]) + "," + cuerpo;
      }
      const uint32_t n = azar() % 8 == 0 ? static_cast<uint32_t>(azar()) : static_cast<uint32_t>(cuerpo.size());
      const char cab[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
      carga += std::string(cab, 4) + cuerpo;
    }
    if (azar() % 3 == 0) carga.resize(azar() % (carga.size() + 1));
    cargas.push_back((i % 2 ? Unhex("00000051") + ConexionHub::RegistroLogin("H1", "u1") : "") + carga);
  }
  std::vector<std::thread> hilos;
  for (int h = 0; h < 10; ++h) {
    hilos.emplace_back([&, h] {
      for (int i = h; i < 500; i += 10) {
        ConexionHub c("127.0.0.1", hub_->puerto());
        if (!c.valida()) continue;
        c.Envia(cargas[i]);
        if (i % 5 == 0) {
          c.Cierra(true);
        } else {
          shutdown(c.fd(), SHUT_WR);
          c.EsperaCierre(kEspera);
        }
      }
    });
  }
  for (std::thread& t : hilos) t.join();

  // Afterwards: every client gone, descriptors back, no zombie, logins work
  // (once the hub has seen the last resets and freed their login places).
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return LoginFunciona(); }));
  const std::string log = hub_->Log();
  EXPECT_TRUE(hub_->EsperaDescriptores(base, kEspera)) << hub_->Descriptores() << " vs " << base;
  EXPECT_EQ(hub_->Zombis(), 0);
  EXPECT_EQ(Cuenta(hub_->Log(), "Con ip:"), Cuenta(hub_->Log(), "Des ip:"));
  EXPECT_TRUE(LoginFunciona());
  EXPECT_EQ(hub_->Para(), 15);
}

}  // namespace
