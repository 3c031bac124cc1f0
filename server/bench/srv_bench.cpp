// Throughput of the server's hot small paths: transfer identifiers, log
// lines through the registry, and the codecs of the notices and records.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "server/core/logger.h"
#include "server/lib/codigos.h"
#include "server/lib/mensajes.h"

namespace {

void BM_TidGen(benchmark::State& state) {
  // Each thread has its own buffer, so the four-thread run shares only what tid_gen itself shares.
  char tid[qvn::srv::kTidCapacidad];
  for (auto _ : state) {
    benchmark::DoNotOptimize(tid_gen(tid, 1));
  }
}
BENCHMARK(BM_TidGen)->Threads(1)->Threads(4);

void BM_LogLine(benchmark::State& state) {
  // One thread sets up the logger for all; the others cannot log too early, because the benchmark
  // loop starts only when every thread has reached it.
  if (state.thread_index() == 0) {
    // A writable array, since mkstemp replaces the X characters in place; the descriptor is closed
    // because only the name is handed on.
    char plantilla[] = "/tmp/srv_bench_logXXXXXX";
    const int fd = mkstemp(plantilla);
    if (fd >= 0) close(fd);
    qvn::srv::Logger::IniciaLogger(plantilla, true, false, true, 2000);
  }
  for (auto _ : state) {
    qvn::srv::Logger::Log("[PR %s] linea de prueba %d\n", "PRESENTACION1", 42);
  }
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(4);

void BM_CodecEstado(benchmark::State& state) {
  qvn::srv::MensajeEstado m;
  m.presentacion = "PRESENTACION1";
  m.estado = "TRANSMITIENDO";
  m.texto = "5FEE66000050042";
  qvn::srv::MensajeEstado r;
  // One iteration measures a full round trip, including building the encoded string.
  for (auto _ : state) {
    const std::string b = qvn::srv::CodificaEstado(m);
    benchmark::DoNotOptimize(qvn::srv::DecodificaEstado(b.data(), b.size(), r));
  }
}
BENCHMARK(BM_CodecEstado);

}  // namespace

BENCHMARK_MAIN();
