// Floods against the called side's channel, started under a small
// descriptor limit, while a partner that its session names calls over two
// real installations (engine, channel and server each):
//   - silent connections from a few other addresses: the partner's Send
//     ends 0 at its first call, and the channel's log names the flood;
//   - silent connections, or ones dripping a byte of a call now and then,
//     from the partner's own address, kept up while it sends: every Send
//     ends 0.
// The suite runs the short form (300 connections; 2 Sends a case);
// network/tests/hostil.sh the full one (QVN_HOSTIL=completo: 1,000; 15
// Sends, a drop every 10 s).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "network/red/llamada.h"
#include "network/tests/canal.h"
#include "network/tests/inundacion.h"
#include "common/estado/envvars.h"
#include "common/testkit/resolutor.h"
#include "platform/perfil/perfil.h"
#include "protocol/soporte/ayudas.h"
#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::canal::Par;
using namespace std::chrono_literals;

bool Completo() {
  const char* v = std::getenv("QVN_HOSTIL");
  return v != nullptr && std::string(v) == "completo";
}

struct Caso {
  int direcciones;  // flooding from 127.0.0.5 on
  int limite;       // descriptor limit of B's channel
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.direcciones << " addresses, limit " << c.limite; }

// B's channel is started by the test, under its descriptor limit.
class CanalPropio : public qvn::pareja::Instalaciones {
 protected:
  void TearDown() override {
    if (canal_b_ && canal_b_->Vivo()) {
      canal_b_->Senal(SIGTERM);
      canal_b_->Fin();
    }
    Instalaciones::TearDown();
  }
  // A whole, and B with its channel started under the descriptor limit
  // `limite` (ulimit -n), once it listens; `env`: its further settings.
  void ArrancarConCanalBLimitado(int limite, const std::vector<std::string>& env = {}) {
    ASSERT_NO_FATAL_FAILURE(Arrancar('A'));
    ASSERT_NO_FATAL_FAILURE(ArrancarMotor('B'));
    canal_b_ = Fondo('B', {"/bin/sh", "-c", "ulimit -n " + std::to_string(limite) + " && exec qvntcpth"},
                     "canalB.log", env);
    ASSERT_TRUE(canal_b_->Espera("LISTEN (127.0.0.1:" + std::to_string(Puerto('B')) + "-ipv4) - OK"))
        << canal_b_->Salida();
    ASSERT_NO_FATAL_FAILURE(ArrancarServidor('B'));
  }
  // Session S000001 on both sides, each calling the other's channel directly
  // on loopback (with `desconexion`, the association ends after each Send,
  // so that each Send is a new call), and the presentation PAGOS over it.
  // With `validar_b`, B's session checks its callers' address (VALIDAR IP
  // REMOTA).
  // `remotas_b`: B's further remote addresses, after A's.
  void PagosDirectos(bool desconexion, bool validar_b = false, const std::string& remotas_b = "") {
    for (char lado : {'A', 'B'}) {
      const char otro = lado == 'A' ? 'B' : 'A';
      std::vector<std::string> alta = {"sesion", "S000001", Codigo(lado), Otro(lado), "000001"};
      if (desconexion) alta.push_back("-d");
      if (validar_b && lado == 'B') alta.push_back("-i");
      alta.insert(alta.end(), {"-r", "127.0.0.1:" + std::to_string(Puerto(otro)) + (lado == 'B' ? remotas_b : "")});
      Alta(lado, alta);
    }
    PresentacionDe("PAGOS", "000001", {"-v", "52"}, {"-v", "52"});
  }
  // Send number `i` of PAGOS (100 payments of its own), `antes` checked
  // before the load: LoadE and Send end 0 and B holds the file as sent.
  void EnviaPagos(int i, const std::function<void()>& antes = {}) {
    std::string contenido;
    for (int k = 0; k < 100; ++k) contenido += "Pago " + std::to_string(i) + "." + std::to_string(k) + "\n";
    Fichero("PAGOS", "pagos.txt", contenido);
    if (antes) antes();
    if (HasFatalFailure()) return;
    const auto carga = Zop('A', "LoadE", "PAGOS");
    ASSERT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
    const auto envio = Zop('A', "Send", "PAGOS");
    EXPECT_EQ(envio.exit_code, 0) << envio.out << Diagnostico() << canal_b_->Salida();
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', "PAGOS").empty(); })) << Diagnostico();
    EXPECT_EQ(qvn::test::ReadFile(Recibidos() + "/pagos.txt"), contenido);
  }
  // The call user data of A's calls (its codes, with application `aplic`):
  // the 20 bytes A's own calls send.
  std::string LlamadaDeA(const char* aplic) const {
    Perfil_sesion p{};
    std::snprintf(p.codigo_local, sizeof p.codigo_local, "%s", Codigo('A').c_str());
    std::snprintf(p.codigo_remoto, sizeof p.codigo_remoto, "%s", Codigo('B').c_str());
    std::snprintf(p.aplic, sizeof p.aplic, "%s", aplic);
    p.prefijo = 'A';
    p.num_version = 52;
    T_CUD cud{};
    CUD_Format(&p, PS_RED_TCP, &cud);
    EXPECT_EQ(cud.longitud, 20);
    return std::string(reinterpret_cast<const char*>(cud.datos), cud.longitud);
  }
  std::unique_ptr<qvn::test::Proceso> canal_b_;
};

// Raises this process's descriptor limit to its hard limit (the flooders'
// sockets are the test's own): the limit now.
long LimiteFicherosMaximo() {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  return static_cast<long>(rl.rlim_cur);
}

class Avalancha : public CanalPropio, public ::testing::WithParamInterface<Caso> {};

TEST_P(Avalancha, APartnerNamedBySessionGetsInAtItsFirstCall) {
  const Caso c = GetParam();
  const int conexiones = Completo() ? 1000 : 300;
  const long limite = LimiteFicherosMaximo();
  if (limite < conexiones + 256) GTEST_SKIP() << "descriptor limit " << limite;

  // A calls B's channel directly; B's session names A's calls' address
  // (127.0.0.1 on loopback).
  PagosDirectos(false);
  std::string contenido;
  for (int i = 0; i < 2000; ++i) contenido += "Pago " + std::to_string(i) + " importe " + std::to_string(i * 37) + "\n";
  Fichero("PAGOS", "pagos.txt", contenido);

  ASSERT_NO_FATAL_FAILURE(ArrancarConCanalBLimitado(c.limite));

  // The flood, round robin over its addresses, left silent.
  std::vector<Par> silenciosas;
  for (int i = 0; i < conexiones; ++i) {
    const std::string ip = "127.0.0." + std::to_string(5 + i % c.direcciones);
    silenciosas.push_back(Par::Conectar(Puerto('B'), "127.0.0.1", ip.c_str()));
  }
  // The flood is named by its addresses, not the partner's.
  ASSERT_TRUE(canal_b_->Espera("demasiadas conexiones en establecimiento: ")) << canal_b_->Salida();
  EXPECT_TRUE(std::regex_search(canal_b_->Salida(), std::regex(R"(reservadas a las direcciones de las sesiones\): )"
                                                               R"(127\.0\.0\.([5-9]|1[0-5]) \d+ en curso, )")))
      << canal_b_->Salida();

  const auto carga = Zop('A', "LoadE", "PAGOS");
  ASSERT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
  const auto envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 0) << envio.out << Diagnostico() << canal_b_->Salida();
  // At its first call: one connection asked of A's channel, none refused.
  EXPECT_EQ(Canal('A').Cuenta("N_Connect_Req ("), 1) << Canal('A').Salida();
  EXPECT_EQ(Eoi('A').find("Conexion rechazada"), std::string::npos) << Eoi('A');
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', "PAGOS").empty(); })) << Diagnostico();
  EXPECT_EQ(qvn::test::ReadFile(Recibidos() + "/pagos.txt"), contenido);
  // The flood's places were never more than the channel has.
  EXPECT_EQ(canal_b_->Salida().find("Too many open files"), std::string::npos) << canal_b_->Salida();
}

INSTANTIATE_TEST_SUITE_P(Casos, Avalancha,
                         ::testing::Values(Caso{4, 1024}, Caso{11, 1024}, Caso{4, 256}, Caso{11, 256}),
                         [](const ::testing::TestParamInfo<Caso>& i) {
                           return std::to_string(i.param.direcciones) + "Direcciones" +
                                  std::to_string(i.param.limite) + "Descriptores";
                         });

// Connections from the partner's own address held against B's channel:
// those the channel closes are opened again, one a round (every 20 ms);
// when `goteo`, each sends the bytes of a call's message one at a time, a
// drop every `cada`, and never the last.
class Inundacion {
 public:
  Inundacion(int puerto, int conexiones, bool goteo, std::chrono::seconds cada)
      : puerto_(puerto), goteo_(goteo), cada_(cada), c_(static_cast<size_t>(conexiones)) {
    for (Conexion& c : c_) Abrir(c);
    hilo_ = std::thread([this] { Mantener(); });
  }
  ~Inundacion() {
    fin_ = true;
    hilo_.join();
  }
  long Reabiertas() const { return reabiertas_; }

 private:
  struct Conexion {
    std::optional<Par> par;
    size_t enviados = 0;
    std::chrono::steady_clock::time_point gota{};
  };
  void Abrir(Conexion& c) {
    c.par.emplace(Par::Conectar(puerto_, "127.0.0.1", "127.0.0.1"));
    c.enviados = 0;
    c.gota = std::chrono::steady_clock::now();
  }
  void Mantener() {
    const std::string cud = qvn::canal::Cud20();
    while (!fin_) {
      const auto ahora = std::chrono::steady_clock::now();
      bool reabierta = false;
      for (Conexion& c : c_) {
        char b;
        const ssize_t r = ::recv(c.par->fd(), &b, 1, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          if (reabierta) continue;
          Abrir(c);
          reabierta = true;
          ++reabiertas_;
        }
        if (goteo_ && ahora >= c.gota && c.enviados + 1 < cud.size()) {
          ::send(c.par->fd(), &cud[c.enviados++], 1, MSG_NOSIGNAL);
          c.gota = ahora + cada_;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  const int puerto_;
  const bool goteo_;
  const std::chrono::seconds cada_;
  std::vector<Conexion> c_;
  std::atomic<bool> fin_{false};
  std::atomic<long> reabiertas_{0};
  std::thread hilo_;
};

struct CasoPropia {
  int conexiones;
  bool goteo;
  int limite;  // descriptor limit of B's channel
};

void PrintTo(const CasoPropia& c, std::ostream* os) {
  *os << c.conexiones << (c.goteo ? " dripping" : " silent") << ", limit " << c.limite;
}

class PropiaDireccion : public CanalPropio, public ::testing::WithParamInterface<CasoPropia> {};

// Set-ups of calls being set up in B's channel, from its table dump.
int EnEstablecimiento(qvn::test::Proceso& canal) {
  const int antes = canal.Cuenta("Conexiones en uso = ");
  canal.Senal(SIGUSR1);
  if (!canal.Espera("Conexiones en uso = ", qvn::test::kEsperaMs, antes + 1)) return -1;
  const std::string log = canal.Salida();
  std::smatch m;
  const std::string ultimo = log.substr(log.rfind("Conexiones en uso = "));
  if (!std::regex_search(ultimo, m, std::regex(R"(en establecimiento = (\d+))"))) return -1;
  return std::stoi(m[1]);
}

TEST_P(PropiaDireccion, EveryPartnersSendEndsWellWhileItsOwnAddressFloods) {
  const CasoPropia c = GetParam();
  const int envios = Completo() ? 15 : 2;
  const long limite = LimiteFicherosMaximo();
  if (limite < c.conexiones + 256) GTEST_SKIP() << "descriptor limit " << limite;

  // A calls B's channel directly from 127.0.0.1, the address B's session
  // names, and ends its association after each Send, so that each one is a
  // new call.
  PagosDirectos(true);
  ASSERT_NO_FATAL_FAILURE(ArrancarConCanalBLimitado(c.limite));
  std::smatch m;
  const std::string inicio = canal_b_->Salida();
  ASSERT_TRUE(std::regex_search(inicio, m, std::regex(R"(por direccion (\d+)\))"))) << inicio;
  const int cupo = std::stoi(m[1]);
  // The set-ups the flood holds when it is up: its address's share, or all
  // of it when fewer.
  const int lleno = std::min(c.conexiones, cupo);

  Inundacion flood(Puerto('B'), c.conexiones, c.goteo, Completo() ? 10s : 1s);
  for (int i = 0; i < envios; ++i) {
    SCOPED_TRACE("Send " + std::to_string(i + 1));
    ASSERT_NO_FATAL_FAILURE(EnviaPagos(i, [&] {
      // The flood holds its places when the partner calls.
      ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EnEstablecimiento(*canal_b_) >= lleno; }))
          << canal_b_->Salida();
    }));
  }
  // One call per Send, none refused; a flood that filled its address's
  // share lost a set-up to each.
  EXPECT_EQ(Canal('A').Cuenta("N_Connect_Req ("), envios) << Canal('A').Salida();
  if (c.conexiones >= cupo) {
    EXPECT_GE(flood.Reabiertas(), envios);
  }
  EXPECT_EQ(Eoi('A').find("Conexion rechazada"), std::string::npos) << Eoi('A');
  EXPECT_EQ(canal_b_->Salida().find("Too many open files"), std::string::npos) << canal_b_->Salida();
}

INSTANTIATE_TEST_SUITE_P(Casos, PropiaDireccion,
                         ::testing::Values(CasoPropia{8, false, 256}, CasoPropia{8, true, 256},
                                           CasoPropia{40, false, 256}, CasoPropia{40, true, 256},
                                           CasoPropia{8, false, 1024}, CasoPropia{8, true, 1024},
                                           CasoPropia{40, false, 1024}, CasoPropia{40, true, 1024}),
                         [](const ::testing::TestParamInfo<CasoPropia>& i) {
                           return std::to_string(i.param.conexiones) + (i.param.goteo ? "Goteo" : "Silenciosas") +
                                  std::to_string(i.param.limite) + "Descriptores";
                         });

// Floods from an address no session names (127.0.0.9) against B's channel,
// started under a small descriptor limit at the level the guide gives
// (QVN_DBGL=1), while A sends: connections each sending the network
// monitor's probe, a whole call of a session B does not have (handed to
// B's engine and refused there at once), or the call of B's own session
// with its codes, kept up: those closed are opened again and send it
// again. Each probe is answered and closed; B's engine refuses the calls of
// no session, and those of its session when the session checks its
// callers' address, before they reach the session: every Send ends 0 at its
// first call. Without the check the stranger's call replaces the
// partner's connection, as the operator chose, and no Send is made. While
// the flood makes its connections by the thousand, B's channel's log and
// B's motorp.log grow by their first lines of each kind and a summary a
// minute, not by their number.
enum class Mensaje { kSonda, kSinSesion, kSesionValidada, kSesionSinValidar };

struct CasoAjena {
  Mensaje mensaje;
  int conexiones;   // kept up at once
  int limite;       // descriptor limit of B's channel
};

const char* NombreMensaje(Mensaje m) {
  switch (m) {
    case Mensaje::kSonda: return "Sondas";
    case Mensaje::kSinSesion: return "Llamadas";
    case Mensaje::kSesionValidada: return "LlamadasDeLaSesionValidada";
    case Mensaje::kSesionSinValidar: return "LlamadasDeLaSesionSinValidar";
  }
  return "";
}

void PrintTo(const CasoAjena& c, std::ostream* os) {
  *os << c.conexiones << " " << NombreMensaje(c.mensaje) << ", limit " << c.limite;
}

class DireccionAjena : public CanalPropio, public ::testing::WithParamInterface<CasoAjena> {};

size_t Tamano(const std::string& fichero) { return qvn::test::FileExists(fichero) ? qvn::test::ReadFile(fichero).size() : 0; }

TEST_P(DireccionAjena, EveryPartnersSendEndsWellAndTheLogsStayBounded) {
  const CasoAjena c = GetParam();
  const bool de_la_sesion = c.mensaje == Mensaje::kSesionValidada || c.mensaje == Mensaje::kSesionSinValidar;
  const int envios = c.mensaje == Mensaje::kSesionSinValidar ? 0 : Completo() ? 40 : 3;
  // Connections the flood makes, at least, while the logs are measured.
  const long volumen = Completo() ? 20000 : 2000;
  const long limite = LimiteFicherosMaximo();
  if (limite < c.conexiones + 256) GTEST_SKIP() << "descriptor limit " << limite;

  PagosDirectos(true, c.mensaje == Mensaje::kSesionValidada);
  ASSERT_NO_FATAL_FAILURE(ArrancarConCanalBLimitado(c.limite, {"QVN_DBGL=1"}));
  ASSERT_TRUE(canal_b_->Espera("Direcciones de las sesiones y proxies admitidos: 1")) << canal_b_->Salida();

  std::string mensaje;
  if (c.mensaje == Mensaje::kSonda) {
    mensaje.assign(reinterpret_cast<const char*>(red::kSondaMonitor), red::kLargoSonda);
  } else {
    mensaje = LlamadaDeA(de_la_sesion ? "000001" : "999999");
  }
  // The operator's menu on B: the minute's summaries reach it as they reach
  // the log.
  auto menu_b = de_la_sesion ? Menu('B') : nullptr;
  const std::string motor_log = Dir('B') + "/log/motorp.log";
  const size_t canal_antes = canal_b_->Salida().size();
  const size_t motor_antes = Tamano(motor_log);
  const size_t salida_motor_antes = Motor('B').Salida().size();
  const auto inicio = std::chrono::steady_clock::now();
  long hechas = 0;
  {
    qvn::inundacion::Reparto r;
    r.enteras = c.conexiones;
    qvn::inundacion::Inundacion flood(Puerto('B'), "127.0.0.9", r, mensaje, 1s);
    // Each of the flood's connections is ended by the channel, and opened
    // again.
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return flood.Reabiertas() >= c.conexiones; }))
        << flood.Reabiertas() << "\n" << canal_b_->Salida();
    for (int i = 0; i < envios; ++i) {
      SCOPED_TRACE("Send " + std::to_string(i + 1));
      ASSERT_NO_FATAL_FAILURE(EnviaPagos(i));
    }
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return flood.Reabiertas() >= volumen; }, 10 * qvn::test::kEsperaMs))
        << flood.Reabiertas();
    hechas = flood.Reabiertas();
  }
  // One call per Send, none refused.
  EXPECT_EQ(Canal('A').Cuenta("N_Connect_Req ("), envios) << Canal('A').Salida();
  EXPECT_EQ(Eoi('A').find("Conexion rechazada"), std::string::npos) << Eoi('A');
  EXPECT_EQ(canal_b_->Salida().find("Too many open files"), std::string::npos);

  // The logs: the partner's calls, the first lines of each kind and a
  // summary a minute begun (the channel's at most 32 KB, the engine's
  // 4 KB), however many connections the flood made.
  const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - inicio);
  const long intervalos = minutos.count() + 2;
  const size_t canal_crece = canal_b_->Salida().size() - canal_antes;
  const size_t motor_crece = Tamano(motor_log) - motor_antes;
  const size_t salida_motor_crece = Motor('B').Salida().size() - salida_motor_antes;
  EXPECT_LT(canal_crece, static_cast<size_t>(intervalos * 32 * 1024 + envios * 8 * 1024))
      << hechas << " connections, " << intervalos << " intervals";
  EXPECT_LT(motor_crece, static_cast<size_t>(intervalos * 4 * 1024 + envios * 4 * 1024))
      << hechas << " connections, " << intervalos << " intervals\n" << Eoi('B').substr(motor_antes, 8192);
  EXPECT_LT(salida_motor_crece, static_cast<size_t>(intervalos * 32 * 1024 + envios * 8 * 1024))
      << hechas << " connections, " << intervalos << " intervals\n"
      << Motor('B').Salida().substr(salida_motor_antes, 8192);
  // B's engine's own line for the first of each kind in a minute, and the
  // count of the others in one line when the minute ends.
  const char* linea = nullptr;
  if (c.mensaje == Mensaje::kSinSesion) linea = "188 Llamada entrante de sesion desconocida ";
  if (c.mensaje == Mensaje::kSesionValidada) linea = "65 Llamada rechazada: red o direccion no admitida 127.0.0.9";
  if (c.mensaje == Mensaje::kSesionSinValidar) linea = "66 Llamada entrante aceptada 127.0.0.9";
  if (linea != nullptr) {
    const std::string eoi = Eoi('B');
    EXPECT_GE(Cuenta(eoi, linea), 1) << eoi;
    EXPECT_LE(Cuenta(eoi, linea), 11 * intervalos) << eoi;
    if (de_la_sesion) {
      EXPECT_TRUE(EsperaEoi('B', std::string(linea) + " (y ", 1, 3 * qvn::test::kEsperaMs)) << Eoi('B');
      // The strangers' calls counted under their own address, and the
      // summary in the menu too.
      EXPECT_EQ(Cuenta(Eoi('B'), " 127.0.0.1 (y "), 0) << Eoi('B');
      const std::string resumen = linea + std::string(" (y ");
      EXPECT_TRUE(menu_b->Espera(qvn::test::Hex(resumen.substr(resumen.find(' ') + 1)))) << menu_b->Salida();
    }
  }
  if (de_la_sesion) {
    // No call left the session waiting: the partner still gets in.
    ASSERT_NO_FATAL_FAILURE(EnviaPagos(envios));
  }
}

INSTANTIATE_TEST_SUITE_P(Casos, DireccionAjena,
                         ::testing::Values(CasoAjena{Mensaje::kSonda, 40, 256}, CasoAjena{Mensaje::kSinSesion, 40, 256},
                                           CasoAjena{Mensaje::kSonda, 180, 1024},
                                           CasoAjena{Mensaje::kSesionValidada, 40, 256},
                                           CasoAjena{Mensaje::kSesionSinValidar, 40, 256}),
                         [](const ::testing::TestParamInfo<CasoAjena>& i) {
                           return std::to_string(i.param.conexiones) + NombreMensaje(i.param.mensaje) +
                                  std::to_string(i.param.limite) + "Descriptores";
                         });

// A stranger (127.0.0.9) sends the call of B's own session, with its codes,
// again and again, while B's session checks its callers' address:
//   - stored by an earlier build with no address to check against: it
//     admits no caller, and each refusal says why;
//   - listing A's address and a host name whose name server never answers
//     (B's engine runs with the test's name server): the name is looked up
//     apart, the stranger is refused at once as the name is not resolved,
//     and A's Send ends 0 while the lookup still waits for its answer.
enum class Guardada { kSinDirecciones, kConNombreLento };

struct CasoExtrano {
  Guardada guardada;
  const char* linea;  // B's refusal of the stranger, from its start
};

void PrintTo(const CasoExtrano& c, std::ostream* os) { *os << c.linea; }

class Extrano : public CanalPropio, public ::testing::WithParamInterface<CasoExtrano> {};

TEST_P(Extrano, IsRefusedWithWhyAndThePartnerStillSends) {
  const CasoExtrano c = GetParam();
  // B's engine's name server never answers; B's channel's (which reads the
  // sessions' names at its start) says at once that the name does not
  // exist.
  std::unique_ptr<qvn::test::Resolutor> dns, dns_canal;
  if (c.guardada == Guardada::kConNombreLento) {
    if (!qvn::test::HayEspacioDeMontaje()) GTEST_SKIP() << "needs root and mount namespaces";
    dns = std::make_unique<qvn::test::Resolutor>(qvn::test::Resolutor::kCalla, inst_.path("resolv.conf"));
    dns_canal = std::make_unique<qvn::test::Resolutor>(qvn::test::Resolutor::kNoExiste, inst_.path("resolv.canal"));
    ASSERT_TRUE(dns->listo() && dns_canal->listo());
  }
  PagosDirectos(true, true, c.guardada == Guardada::kConNombreLento ? ",lento.prueba.invalid" : "");
  if (c.guardada == Guardada::kSinDirecciones) {
    // What an earlier build let the doors store: VALIDAR IP REMOTA S and
    // no remote address, written into B's profiles by a process of B's
    // own environment.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("QVN_HOME", Dir('B').c_str(), 1);
      ::setenv("QVN_DATA", Dir('B').c_str(), 1);
      Perfil_sesion ps{};
      if (EnvDirHome() != Dir('B') || LeerPerfilSesion("S000001", nullptr, &ps) != 0) ::_exit(2);
      std::memset(ps.red.remotas, 0, sizeof ps.red.remotas);
      ps.red.validar_ip_remota = 'S';
      ps.extremo_llamante = 'R';
      ::_exit(ModificarPerfilSesion("S000001", &ps) == 0 ? 0 : 3);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  }
  ASSERT_NO_FATAL_FAILURE(Arrancar('A'));
  ASSERT_NO_FATAL_FAILURE(ArrancarMotor('B', {}, "motorp", dns.get()));
  std::vector<std::string> canal{qvn::test::BinPath("qvntcpth")};
  if (dns_canal) canal = dns_canal->Aislado(canal);
  canal_b_ = std::make_unique<qvn::test::Proceso>(canal, Env('B'), inst_.path("canalB.log"));
  ASSERT_TRUE(canal_b_->Espera("LISTEN (127.0.0.1:" + std::to_string(Puerto('B')) + "-ipv4) - OK"))
      << canal_b_->Salida();
  ASSERT_NO_FATAL_FAILURE(ArrancarServidor('B'));
  {
    qvn::inundacion::Reparto r;
    r.enteras = 1;
    qvn::inundacion::Inundacion flood(Puerto('B'), "127.0.0.9", r, LlamadaDeA("000001"), 1s);
    ASSERT_TRUE(EsperaEoi('B', c.linea, 3)) << Eoi('B') << Motor('B').Salida();
    if (c.guardada == Guardada::kConNombreLento) {
      ASSERT_NO_FATAL_FAILURE(EnviaPagos(0));
      // B's engine asked for the name, whose server still holds its
      // answer, and the stranger is still refused at once.
      EXPECT_GE(dns->consultas(), 1);
      const int refusals = Cuenta(Eoi('B'), c.linea);
      ASSERT_TRUE(EsperaEoi('B', c.linea, refusals + 2)) << Eoi('B');
    }
  }
  const std::string eoi = Eoi('B');
  EXPECT_EQ(eoi.find("Llamada entrante aceptada 127.0.0.9"), std::string::npos) << eoi;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Extrano,
    ::testing::Values(
        CasoExtrano{Guardada::kSinDirecciones,
                    "65 Llamada rechazada: red o direccion no admitida 127.0.0.9 (VALIDAR IP REMOTA S: falta la "
                    "DIRECCION IP REMOTA)"},
        CasoExtrano{Guardada::kConNombreLento,
                    "65 Llamada rechazada: red o direccion no admitida 127.0.0.9 (sin resolver: lento.prueba.invalid: "}),
    [](const ::testing::TestParamInfo<CasoExtrano>& i) {
      return i.param.guardada == Guardada::kSinDirecciones ? std::string("GuardadaSinDirecciones")
                                                           : std::string("NombreQueNoSeResuelve");
    });

}  // namespace
