#include "protocol/soporte/nombres.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/estado/alarma.h"
#include "platform/utiles/hilos.h"

namespace nombres {
namespace {

using Reloj = std::chrono::steady_clock;

struct Entrada {
  bool en_curso = false;
  Reloj::time_point inicio{};     // of the lookup running or last run
  bool hay_respuesta = false;
  Reloj::time_point respuesta{};  // when the last answer came
  std::vector<std::string> direcciones;
  std::string error;              // of the last answer; empty when it resolved
};

struct Tabla {
  std::mutex m;
  std::map<std::pair<std::string, bool>, Entrada> entradas;
};

// Never destroyed: a lookup's thread may still write into it at exit.
Tabla& LaTabla() {
  static Tabla* t = new Tabla;
  return *t;
}

void Buscar(const std::string& nombre, bool ipv6) {
  addrinfo pista{};
  pista.ai_family = ipv6 ? AF_INET6 : AF_INET;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(nombre.c_str(), nullptr, &pista, &res);
  std::vector<std::string> direcciones;
  std::string error;
  if (rc != 0) {
    error = gai_strerror(rc);
  } else {
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
      char numerica[NI_MAXHOST];
      if (getnameinfo(a->ai_addr, a->ai_addrlen, numerica, sizeof numerica, nullptr, 0, NI_NUMERICHOST) == 0)
        direcciones.emplace_back(numerica);
    }
    freeaddrinfo(res);
  }
  // A failure is written when it is new: a name asked again every minute
  // that keeps failing the same way is not written again. Written outside
  // the table's lock, which the callers that serve calls take.
  bool nuevo = false;
  {
    Tabla& t = LaTabla();
    std::lock_guard<std::mutex> lk(t.m);
    Entrada& e = t.entradas[{nombre, ipv6}];
    nuevo = !error.empty() && !(e.hay_respuesta && e.error == error);
    e.en_curso = false;
    e.hay_respuesta = true;
    e.respuesta = Reloj::now();
    e.direcciones = std::move(direcciones);
    e.error = error;
  }
  if (nuevo) {
    std::fprintf(stderr, "ADDR(%s): [%s]\n", nombre.c_str(), error.c_str());
    std::fflush(stderr);
  }
}

// Starts the entry's lookup unless one runs or its answer is still good.
// Under the table's lock.
void Lanzar(Entrada& e, const std::string& nombre, bool ipv6, Reloj::time_point ahora) {
  if (e.en_curso) return;
  if (e.hay_respuesta) {
    const auto vigencia = std::chrono::seconds(e.error.empty() ? kVigenciaSegundos : kLimiteSegundos);
    if (ahora - e.respuesta < vigencia) return;
  }
  // The lookup's thread holds the process's signals back, as every thread
  // of the engine does: a stop request must reach the engine's own thread,
  // not a thread waiting on the name server.
  std::thread hilo;
  if (!HiloSinSenales(&hilo, [nombre, ipv6] { Buscar(nombre, ipv6); })) {
    e.hay_respuesta = true;
    e.respuesta = ahora;
    e.error = "sin hilo para resolverlo";
    return;
  }
  hilo.detach();
  e.en_curso = true;
  e.inicio = ahora;
}

}  // namespace

Respuesta Consultar(const std::string& nombre, bool ipv6) {
  Tabla& t = LaTabla();
  std::lock_guard<std::mutex> lk(t.m);
  const Reloj::time_point ahora = Reloj::now();
  Entrada& e = t.entradas[{nombre, ipv6}];
  Lanzar(e, nombre, ipv6, ahora);
  Respuesta r;
  if (e.hay_respuesta && e.error.empty()) {
    r.estado = Estado::kResuelto;
    r.direcciones = e.direcciones;
  } else if (e.en_curso && ahora - e.inicio >= std::chrono::seconds(kLimiteSegundos)) {
    r.estado = Estado::kFallido;
    r.motivo = "sin respuesta en " + std::to_string(kLimiteSegundos) + " s";
  } else if (e.en_curso) {
    r.estado = Estado::kPendiente;
    r.motivo = "resolviendose";
  } else {
    r.estado = Estado::kFallido;
    r.motivo = e.error;
  }
  return r;
}

void Anticipar(const std::string& nombre, bool ipv6) {
  Tabla& t = LaTabla();
  std::lock_guard<std::mutex> lk(t.m);
  Lanzar(t.entradas[{nombre, ipv6}], nombre, ipv6, Reloj::now());
}

}  // namespace nombres
