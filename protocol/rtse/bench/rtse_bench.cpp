// One RTSE activity between two systems back to back (the test pair of
// tests/pareja.h) on the real file system under $TMPDIR: records per second
// for a block size, and the share of the time the receiver's syncs take, so
// that a block size can be chosen.
//
// The sync share is an estimate: the syncs of one activity (counted through
// the libtampon hook) times the cost of one sync measured beside it on the
// same file system with one block of records written before it, over the
// activity's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/tampon/tampon.h"
#include "platform/utiles/ficheros.h"
#include "protocol/rtse/tests/pareja.h"

namespace {

std::string DirectorioTemporal() {
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvn-rtse-bench-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return "/tmp";
  return path;
}

int Contar(FILE*, void* dato) {
  ++*static_cast<int*>(dato);
  return 0;
}

// Nanoseconds of one sync after `bloque` records of `longitud` bytes.
double CosteSincronizacion(const std::string& dir, int32_t bloque, int32_t longitud) {
  const std::string ruta = dir + "/coste";
  FILE* f = TMP_Crea(ruta.c_str(), nullptr);
  Resto_tampon r{};
  const int vueltas = 20;
  double total = 0;
  for (int v = 0; v < vueltas; ++v) {
    for (int32_t n = 1; n <= bloque; ++n) {
      r.longitud = longitud;
      EscribirRegistroTampon(f, v * bloque + n, &r);
    }
    auto t0 = std::chrono::steady_clock::now();
    TMP_Sincroniza(f);
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  FileClose(f);
  unlink(ruta.c_str());
  return total / vueltas;
}

void Actividad(benchmark::State& state) {
  const int32_t bloque = static_cast<int32_t>(state.range(0));
  const int32_t registros = 4000;
  const int32_t longitud = static_cast<int32_t>(state.range(1));
  const std::string base = DirectorioTemporal();
  double segundos = 0;
  int sincronizaciones = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = base + "/" + std::to_string(n++);
    rtse_prueba::Pareja p(dir + "/a", dir + "/b", bloque, longitud);
    p.CrearEmision(registros);
    p.Asociar();
    int cuenta = 0;
    TMP_PonerGanchoSincroniza(&Contar, &cuenta);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    p.Emitir();
    p.Correr();
    segundos += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    TMP_PonerGanchoSincroniza(nullptr, nullptr);
    sincronizaciones += cuenta;
    if (!p.Identicos().empty()) state.SkipWithError("the buffers differ");
    state.ResumeTiming();
  }
  const double coste = CosteSincronizacion(base, bloque, longitud);
  const double iteraciones = static_cast<double>(state.iterations());
  state.counters["registros/s"] = benchmark::Counter(registros * iteraciones / segundos);
  state.counters["syncs"] = sincronizaciones / iteraciones;
  state.counters["ns/sync"] = coste;
  state.counters["parte_sync"] = (sincronizaciones * coste * 1e-9) / segundos;
  if (std::system(("rm -rf '" + base + "'").c_str()) != 0) state.SkipWithError("cleanup failed");
}
// (block, record length): small records in small and large blocks, and the
// sessions' usual 10 KB records in blocks of 500.
BENCHMARK(Actividad)
    ->Args({50, 1000})
    ->Args({1000, 1000})
    ->Args({500, 10011})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
