// Kill -9 over the installation pair. A's server, B's server, the load and
// unload converters and the engine stand-in are killed at a state of either
// machine or at a random moment of a transfer; what was killed is started
// again and the requests an operator would make are repeated until both
// sides are idle. Then every file is at B exactly once and identical (also
// when B appends to one destination), and every requester has ended, that
// is, had its final notice or learnt that its server died.
//
// The fixed cases run always; QVN_MATAR_RONDAS adds that many random rounds
// (target, kill point, destination), drawn from QVN_MATAR_SEMILLA or a new
// seed. The seed is printed first, so a failing run can be repeated
// (bench/matar.sh runs the whole matrix).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "tools/e2e/tests/camino.h"

namespace {

using qvn::e2e::HijoDe;
using qvn::pareja::Proceso;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

enum class Objetivo { kServidorA, kServidorB, kCargador, kDescargador, kMotor };

const char* Nombre(Objetivo o) {
  switch (o) {
    case Objetivo::kServidorA: return "servidorA";
    case Objetivo::kServidorB: return "servidorB";
    case Objetivo::kCargador: return "cargador";
    case Objetivo::kDescargador: return "descargador";
    case Objetivo::kMotor: return "motor";
  }
  return "?";
}

// Where the kill happens: when side `lado`'s machine shows `estado`, or,
// with no state, `ms` milliseconds after the load was asked for.
struct Punto {
  char lado = 'A';
  std::string estado;
  int ms = 0;
};

struct Caso {
  Objetivo objetivo;
  Punto punto;
  bool anadir;  // B appends every file to one destination
};

std::string Texto(const Caso& c) {
  std::string t = std::string(Nombre(c.objetivo)) + "@";
  t += c.punto.estado.empty() ? std::to_string(c.punto.ms) + "ms" : std::string(1, c.punto.lado) + ":" + c.punto.estado;
  return t + (c.anadir ? "+anade" : "");
}

class Matar : public qvn::e2e::Camino {
 public:
  void SetUp() override {
    Camino::SetUp();
    ::mkdir((Recibidos() + "/anade").c_str(), 0775);
    Presenta("PLANO", "000001", "plano.bin", {"-z"}, {}, {});
    Presentacion("ANADE", "000002", {}, {"-d", Recibidos() + "/anade/+todo.dat"});
    Alta('A', {"fichero", "ANADE", inst_.path("entrada/anade.bin")});
    Arranca();
  }

  void Matalo(Objetivo o) {
    switch (o) {
      case Objetivo::kServidorA:
      case Objetivo::kServidorB: {
        const char lado = o == Objetivo::kServidorA ? 'A' : 'B';
        auto& s = lado == 'A' ? srv_a_ : srv_b_;
        s->Senal(SIGKILL);
        s->Fin(30000);
        ArrancaServidor(lado);
        break;
      }
      case Objetivo::kCargador:
      case Objetivo::kDescargador: {
        const auto& s = o == Objetivo::kCargador ? srv_a_ : srv_b_;
        const std::string nombre = o == Objetivo::kCargador ? "cargador52" : "descargador52";
        for (int i = 0; i < 200; ++i) {
          const pid_t p = HijoDe(s->Pid(), nombre);
          if (p > 0) {
            ::kill(p, SIGKILL);
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        break;
      }
      case Objetivo::kMotor:
        motor_->Senal(SIGKILL);
        motor_->Fin(30000);
        motor_ = Fondo('A', {"qvnenlace", Dir('A'), Dir('B')}, "enlace.log");
        ASSERT_TRUE(motor_->Espera("LISTO", 30000)) << motor_->Salida();
        break;
    }
  }

  // One transfer of a new file with one kill; then the operator's requests
  // until both sides are idle; then the checks.
  void Ronda(const Caso& c, std::mt19937& g) {
    SCOPED_TRACE(Texto(c));
    const std::string id = c.anadir ? "ANADE" : "PLANO";
    const std::string entrada = inst_.path(c.anadir ? "entrada/anade.bin" : "entrada/plano.bin");
    const std::string destino = c.anadir ? Recibidos() + "/anade/todo.dat" : Recibidos() + "/plano.bin";
    std::uniform_int_distribution<size_t> tam(50000, 1500000);
    std::string contenido = Aleatorio(tam(g), g());
    WriteFile(entrada, contenido);
    const std::string antes = c.anadir && FileExists(destino) ? ReadFile(destino) : "";
    const std::string esperado = c.anadir ? antes + contenido : contenido;
    if (!c.anadir) ::unlink(destino.c_str());

    // Every request made, and whether it is a short one (a request that
    // waits for a transfer, "Recv" or "Send", does not hold the operator).
    std::vector<std::unique_ptr<Proceso>> peticiones;
    std::vector<bool> corta;
    auto pide = [&](char lado, const std::string& op, const std::string& salida) -> Proceso& {
      peticiones.push_back(ZopFondo(lado, op, id, salida));
      corta.push_back(op != "Recv" && op != "Send");
      return *peticiones.back();
    };
    std::atomic<bool> hecho{false};
    std::thread asesino([&] {
      const auto inicio = std::chrono::steady_clock::now();
      const auto limite = inicio + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < limite) {
        bool ya;
        if (c.punto.estado.empty()) {
          ya = std::chrono::steady_clock::now() - inicio >= std::chrono::milliseconds(c.punto.ms);
        } else {
          ya = EstadoMaquina(c.punto.lado, id) == c.punto.estado;
        }
        if (ya) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::printf("[matar] %s: muerte a los %lld ms\n", Texto(c).c_str(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - inicio).count()));
      std::fflush(stdout);
      Matalo(c.objetivo);
      hecho = true;
    });
    pide('B', "Recv", "recv.log").Espera("TRANSMITIENDO", 20000);
    if (pide('A', "LoadE", "carga.log").Fin(120000) == 0) pide('A', "Send", "envio.log");
    asesino.join();
    ASSERT_TRUE(hecho.load());

    // The operator: every second, a look at both sides; a side whose state
    // has not moved for a while, with no request of ours running, gets the
    // request that state calls for.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    std::map<char, std::pair<std::string, std::chrono::steady_clock::time_point>> visto;
    int reenvios = 0;
    while (std::chrono::steady_clock::now() < limite) {
      bool ocupado = false, esperando = false;
      for (size_t k = 0; k < peticiones.size(); ++k) {
        const bool vivo = peticiones[k]->Fin(0) == -2;
        ocupado = ocupado || (vivo && corta[k]);
        esperando = esperando || vivo;
      }
      const std::string ea = EstadoMaquina('A', id), eb = EstadoMaquina('B', id);
      const auto ahora = std::chrono::steady_clock::now();
      for (const auto& [lado, e] : {std::pair<char, std::string>{'A', ea}, {'B', eb}}) {
        if (visto[lado].first != e) visto[lado] = {e, ahora};
      }
      const bool entregado = FileExists(destino) && ReadFile(destino) == esperado;
      if (ea.empty() && eb.empty() && !ocupado) {
        if (entregado && !esperando) break;
        if (entregado || esperando) {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          continue;
        }
        // Both idle and the file not there: the transfer was lost; the
        // operator sends it again (a second copy would show below).
        if (++reenvios > 3) break;
        pide('B', "Recv", "recv.log").Espera("TRANSMITIENDO", 20000);
        if (pide('A', "LoadE", "carga.log").Fin(120000) == 0) pide('A', "Send", "envio.log");
        continue;
      }
      auto quieto = [&](char lado, int s) { return !ocupado && ahora - visto[lado].second >= std::chrono::seconds(s); };
      if (!ea.empty() && quieto('A', 3)) {
        if (ea == "CARGADA" || ea == "INTERRUMPIDA") {
          pide('A', "Send", "envio.log");
        } else if (ea == "TRANSMITIENDO" && quieto('A', 10)) {
          pide('A', "EndE", "fin.log");
        } else if (ea == "CARGANDO" || ea == "?") {
          pide('A', "InitE", "cancela.log");
        } else if (quieto('A', 20)) {
          pide('A', "EndE", "fin.log");
        }
      }
      if (!eb.empty() && quieto('B', 3)) {
        if (eb == "TRANSMITIDA" || eb == "DESCARGANDO") {
          pide('B', "UnloadR", "descarga.log");
        } else if (eb == "TRANSMITIENDO" && quieto('B', 10)) {
          pide('B', "EndR", "fin.log");
        } else if (eb == "INTERRUMPIDA" && ea.empty() && quieto('A', 3)) {
          pide('B', "InitR", "cancela.log");
        } else if (eb == "?" || quieto('B', 20)) {
          pide('B', "EndR", "fin.log");
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (auto& p : peticiones) EXPECT_GE(p->Fin(60000), 0) << "un peticionario sin aviso final: " << p->Salida();
    EXPECT_EQ(EstadoMaquina('A', id), "");
    EXPECT_EQ(EstadoMaquina('B', id), "");
    ASSERT_TRUE(FileExists(destino)) << Diagnostico();
    const std::string llegado = ReadFile(destino);
    EXPECT_TRUE(llegado == esperado) << "recibidos " << llegado.size() << " bytes, esperados " << esperado.size()
                                     << (llegado.size() == antes.size() + 2 * contenido.size() ? " (dos veces)" : "")
                                     << Diagnostico();
    EXPECT_EQ(reenvios, 0) << "el operador tuvo que reenviar";
  }

  static std::string Aleatorio(size_t n, unsigned semilla) {
    std::mt19937 g(semilla);
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = (i / 8192) % 2 ? static_cast<char>(g()) : static_cast<char>('a' + i % 26);
    return b;
  }
};

unsigned Semilla() {
  static const unsigned s = [] {
    const char* v = std::getenv("QVN_MATAR_SEMILLA");
    const unsigned r = v != nullptr && *v != '\0' ? static_cast<unsigned>(std::strtoul(v, nullptr, 10))
                                                  : std::random_device{}();
    std::printf("QVN_MATAR_SEMILLA=%u\n", r);
    std::fflush(stdout);
    return r;
  }();
  return s;
}

// The kills the users met first: B's server while its unload runs (the
// converter outlives it), the unload converter itself, the engine idle and
// during a transfer.
TEST_F(Matar, CasosFijos) {
  std::mt19937 g(Semilla());
  RecordProperty("semilla", std::to_string(Semilla()));
  std::vector<Caso> casos = {
      {Objetivo::kServidorB, {'B', "DESCARGANDO", 0}, true},
      {Objetivo::kServidorB, {'B', "DESCARGANDO", 0}, false},
      {Objetivo::kDescargador, {'B', "DESCARGANDO", 0}, true},
      {Objetivo::kMotor, {'A', "CARGADA", 0}, false},
      {Objetivo::kMotor, {'B', "TRANSMITIENDO", 0}, true},
  };
  if (const char* solo = std::getenv("QVN_MATAR_CASO")) casos = {casos.at(static_cast<size_t>(std::atoi(solo)))};
  for (const Caso& c : casos) {
    Ronda(c, g);
    if (HasFatalFailure()) return;
  }
}

TEST_F(Matar, RondasAleatorias) {
  const char* v = std::getenv("QVN_MATAR_RONDAS");
  const int rondas = v != nullptr ? std::atoi(v) : 0;
  if (rondas <= 0) GTEST_SKIP() << "QVN_MATAR_RONDAS=0";
  std::mt19937 g(Semilla());
  RecordProperty("semilla", std::to_string(Semilla()));
  const std::vector<Punto> puntos = {
      {'A', "CARGANDO", 0},   {'A', "CARGADA", 0}, {'A', "TRANSMITIENDO", 0}, {'A', "TRANSMITIDA", 0},
      {'A', "FINALIZADA", 0}, {'B', "TRANSMITIENDO", 0}, {'B', "DESCARGANDO", 0}, {'B', "FINALIZADA", 0},
  };
  std::uniform_int_distribution<int> objetivo(0, 4), punto(0, static_cast<int>(puntos.size())), ms(0, 1500), bit(0, 1);
  for (int i = 0; i < rondas; ++i) {
    Caso c;
    c.objetivo = static_cast<Objetivo>(objetivo(g));
    const int k = punto(g);
    c.punto = k < static_cast<int>(puntos.size()) ? puntos[static_cast<size_t>(k)] : Punto{'A', "", ms(g)};
    c.anadir = bit(g) == 1;
    std::printf("ronda %d: %s\n", i, Texto(c).c_str());
    std::fflush(stdout);
    Ronda(c, g);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
