// Processor time of the active wait's waits: an idle waiter (every wait
// runs out its time-out) against one whose events come densely (an event
// is there at each look). The CPU column is the waiting thread's own time
// per wait; for the idle waiter it is what an idle process costs its host
// per wake.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include "platform/utiles/espera_activa.h"

namespace {

struct Tubo {
  int fd[2] = {-1, -1};
  Tubo() {
    if (::pipe(fd) != 0) fd[0] = fd[1] = -1;
  }
  ~Tubo() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
};

void BM_EsperaOciosa(benchmark::State& state) {
  Tubo t;
  pollfd p{t.fd[0], POLLIN, 0};
  PollActivo(&p, 1, 5);  // the thread is idle from here on
  const CuentaEsperas antes = CuentaEsperasHilo();
  for (auto _ : state) benchmark::DoNotOptimize(PollActivo(&p, 1, 1));
  state.counters["giros"] = static_cast<double>(CuentaEsperasHilo().con_giro - antes.con_giro);
}
BENCHMARK(BM_EsperaOciosa)->Iterations(2000);

void BM_EsperaDensa(benchmark::State& state) {
  Tubo t;
  if (::write(t.fd[1], "x", 1) != 1) state.SkipWithError("pipe");
  pollfd p{t.fd[0], POLLIN, 0};
  for (auto _ : state) benchmark::DoNotOptimize(PollActivo(&p, 1, 1000));
}
BENCHMARK(BM_EsperaDensa);

}  // namespace

BENCHMARK_MAIN();
