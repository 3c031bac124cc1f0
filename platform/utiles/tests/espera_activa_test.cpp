#include "platform/utiles/espera_activa.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Tubo {
  int fd[2] = {-1, -1};
  Tubo() { EXPECT_EQ(pipe(fd), 0); }
  ~Tubo() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void Escribir() { ASSERT_EQ(write(fd[1], "x", 1), 1); }
  void CerrarEscritura() {
    close(fd[1]);
    fd[1] = -1;
  }
};

// What poll() would give, whether the event is there before the call, comes
// while it looks or comes while it sleeps, and whichever state the thread's
// previous waits left.
TEST(EsperaActiva, DaLoQueDaPoll) {
  enum Evento { kNinguno, kYaEsta, kDuranteElGiro, kDurmiendo, kCierre };
  struct Caso {
    const char* nombre;
    Evento evento;
    int timeout_ms;
    int esperado;
    short revents;
  } casos[] = {
      {"dato ya presente", kYaEsta, 1000, 1, POLLIN},
      {"dato ya presente, solo mirar", kYaEsta, 0, 1, POLLIN},
      {"nada, solo mirar", kNinguno, 0, 0, 0},
      {"nada hasta el limite", kNinguno, 30, 0, 0},
      {"dato mientras mira", kDuranteElGiro, 10000, 1, POLLIN},
      {"dato mientras duerme", kDurmiendo, 10000, 1, POLLIN},
      {"escritor cerrado", kCierre, 10000, 1, POLLHUP},
  };
  // Each case twice: once after a long wait (the thread sleeps at once) and
  // once right after an event (it first looks without sleeping).
  for (bool tras_espera_larga : {true, false}) {
    for (const Caso& c : casos) {
      SCOPED_TRACE(std::string(c.nombre) + (tras_espera_larga ? " (tras espera larga)" : " (trafico denso)"));
      if (tras_espera_larga) {
        Tubo vacio;
        pollfd q{vacio.fd[0], POLLIN, 0};
        ASSERT_EQ(PollActivo(&q, 1, 5), 0);
      } else {
        Tubo lleno;
        lleno.Escribir();
        pollfd q{lleno.fd[0], POLLIN, 0};
        ASSERT_EQ(PollActivo(&q, 1, 1000), 1);
      }
      Tubo t;
      std::thread otro;
      if (c.evento == kYaEsta) t.Escribir();
      if (c.evento == kCierre) t.CerrarEscritura();
      if (c.evento == kDuranteElGiro || c.evento == kDurmiendo) {
        const auto tras = c.evento == kDuranteElGiro ? std::chrono::microseconds(20) : std::chrono::milliseconds(20);
        otro = std::thread([&t, tras] {
          std::this_thread::sleep_for(tras);
          t.Escribir();
        });
      }
      pollfd p{t.fd[0], POLLIN, 0};
      const auto desde = std::chrono::steady_clock::now();
      EXPECT_EQ(PollActivo(&p, 1, c.timeout_ms), c.esperado);
      EXPECT_EQ(p.revents & (POLLIN | POLLHUP), c.revents);
      if (c.esperado == 0) {
        EXPECT_GE(std::chrono::steady_clock::now() - desde, std::chrono::milliseconds(c.timeout_ms));
      }
      if (otro.joinable()) otro.join();
    }
  }
}

// A thread that waits long between events (an idle process polling with a
// time-out, or one whose last event came after a long sleep) sleeps at once
// on every later wait until events come densely again: an idle waiter never
// spins, whatever the machine's load.
TEST(EsperaActiva, UnaEsperaOciosaNoGira) {
  struct Caso {
    const char* nombre;
    bool evento_tras_sueno;  // the first wait ends on an event after a long sleep
  } casos[] = {{"se acaba el tiempo", false}, {"dato tras un sueno largo", true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Tubo t;
    pollfd p{t.fd[0], POLLIN, 0};
    if (c.evento_tras_sueno) {
      std::thread otro([&t] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        t.Escribir();
      });
      ASSERT_EQ(PollActivo(&p, 1, 60000), 1);
      otro.join();
      char x;
      ASSERT_EQ(read(t.fd[0], &x, 1), 1);
    } else {
      ASSERT_EQ(PollActivo(&p, 1, 5), 0);
    }
    constexpr int kEsperas = 20;
    const CuentaEsperas antes = CuentaEsperasHilo();
    for (int i = 0; i < kEsperas; ++i) ASSERT_EQ(PollActivo(&p, 1, 3), 0);
    EXPECT_EQ(CuentaEsperasHilo().con_giro, antes.con_giro);
    EXPECT_EQ(CuentaEsperasHilo().sin_giro, antes.sin_giro + kEsperas);
  }
}

// A thread that shares its processor with a busy one learns so within a few
// windows, and from then on sleeps without spinning.
TEST(EsperaActiva, ConElProcesadorOcupadoNoGira) {
  cpu_set_t antes;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof antes, &antes), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &antes)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  cpu_set_t uno;
  CPU_ZERO(&uno);
  CPU_SET(cpu, &uno);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof uno, &uno), 0);
  std::atomic<bool> fin{false};
  std::thread ocupado([&] {
    pthread_setaffinity_np(pthread_self(), sizeof uno, &uno);
    while (!fin) {
    }
  });
  ContencionHilo contencion;
  bool libre = true;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (libre && std::chrono::steady_clock::now() < limite) libre = contencion.Libre(RelojMonotonoNs());
  fin = true;
  ocupado.join();
  pthread_setaffinity_np(pthread_self(), sizeof antes, &antes);
  EXPECT_FALSE(libre);
}

}  // namespace
