// hubcarga: load on a running hub. Each of C clients logs in and does R
// rounds of PUT of S bytes of random data, GET, SHA-256 compare, DEL and DIR
// of the directory. Prints the counts and the rates; exit 1 on any wrong
// reply or differing byte.
//   hubcarga -p <port> -d <directory> [-c 64] [-r 20] [-s 262144] [-H host id] [-U user] [-a 127.0.0.1]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/mdigest.h"
#include "hub/cliente/conexion_hub.h"

namespace {

constexpr int kEspera = 60000;

struct Opciones {
  std::string direccion = "127.0.0.1";
  int puerto = 0;
  std::string dir;
  int clientes = 64;
  int rondas = 20;
  size_t tamano = 256 * 1024;
  std::string host_id = "CARGA";
  std::string usuario = "carga";
};

std::string Sha256(const std::string& d) {
  unsigned char h[32];
  size_t n = sizeof h;
  char err[QVNCR_ERR_SIZE];
  if (!QVNCR_MD_hash(2, d.data(), d.size(), h, &n, err)) return "";
  return std::string(reinterpret_cast<char*>(h), n);
}

std::atomic<int> g_fallos{0};
std::atomic<long> g_transferencias{0};
std::atomic<long long> g_bytes{0};

void Fallo(int cliente, int ronda, const char* que) {
  std::fprintf(stderr, "cliente %d ronda %d: %s\n", cliente, ronda, que);
  ++g_fallos;
}

// A logged-in connection, or null. The hub closes a login beyond the places
// one address may hold at once; the client then calls again (at most 100
// times).
std::unique_ptr<qvn::hub::ConexionHub> Entra(const Opciones& o) {
  for (int intento = 0; intento < 100; ++intento) {
    auto c = std::make_unique<qvn::hub::ConexionHub>(o.direccion, o.puerto);
    if (c->valida() && c->Login(o.host_id, o.usuario, kEspera)) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

void Cliente(const Opciones& o, int k) {
  const std::unique_ptr<qvn::hub::ConexionHub> conexion = Entra(o);
  if (conexion == nullptr) return Fallo(k, 0, "login");
  qvn::hub::ConexionHub& c = *conexion;
  std::mt19937_64 azar(static_cast<uint64_t>(k) * 7919 + 1);
  std::string datos(o.tamano, '\0');
  for (int r = 1; r <= o.rondas; ++r) {
    for (size_t i = 0; i < datos.size(); i += 8) {
      const uint64_t v = azar();
      for (size_t b = 0; b < 8 && i + b < datos.size(); ++b) datos[i + b] = static_cast<char>(v >> (8 * b));
    }
    const std::string nombre = o.dir + "/c" + std::to_string(k) + "_" + std::to_string(r) + ".dat";
    if (!c.Put(nombre, datos, 160000, kEspera)) return Fallo(k, r, "PUT");
    std::string vuelta;
    if (c.Get(nombre, &vuelta, kEspera) != 0) return Fallo(k, r, "GET");
    if (vuelta.size() != datos.size() || Sha256(vuelta) != Sha256(datos)) return Fallo(k, r, "datos distintos");
    qvn::hub::Respuesta resp;
    if (c.Comando(qvn::hub::TextoComando("DEL", nombre), &resp, kEspera) != qvn::hub::LEIDO || resp.resultado != 0)
      return Fallo(k, r, "DEL");
    if (c.Comando(qvn::hub::TextoComando("DIR", o.dir), &resp, kEspera) != qvn::hub::LEIDO || resp.resultado != 0)
      return Fallo(k, r, "DIR");
    g_transferencias += 2;
    g_bytes += 2 * static_cast<long long>(datos.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Opciones o;
  for (int c; (c = getopt(argc, argv, "a:p:d:c:r:s:H:U:")) != -1;) {
    switch (c) {
      case 'a': o.direccion = optarg; break;
      case 'p': o.puerto = std::atoi(optarg); break;
      case 'd': o.dir = optarg; break;
      case 'c': o.clientes = std::atoi(optarg); break;
      case 'r': o.rondas = std::atoi(optarg); break;
      case 's': o.tamano = std::strtoul(optarg, nullptr, 10); break;
      case 'H': o.host_id = optarg; break;
      case 'U': o.usuario = optarg; break;
      default: o.puerto = 0;
    }
  }
  if (o.puerto <= 0 || o.dir.empty() || o.clientes <= 0 || o.rondas <= 0 || o.tamano == 0) {
    std::fprintf(stderr,
                 "uso: hubcarga -p <puerto> -d <directorio> [-c clientes] [-r rondas] [-s bytes] "
                 "[-H host id] [-U usuario] [-a direccion]\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> hilos;
  for (int k = 0; k < o.clientes; ++k) hilos.emplace_back(Cliente, std::cref(o), k);
  for (std::thread& h : hilos) h.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("clientes %d rondas %d bytes %zu: %ld transferencias en %.2f s, %.1f transferencias/s, %.1f MB/s, "
              "%d fallos\n",
              o.clientes, o.rondas, o.tamano, g_transferencias.load(), s, g_transferencias.load() / s,
              static_cast<double>(g_bytes.load()) / 1e6 / s, g_fallos.load());
  return g_fallos.load() == 0 ? 0 : 1;
}
