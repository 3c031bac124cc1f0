// Signals per second through six chained processes, each passing a 10 KB data
// unit on to the next, against the same units moved through six plain
// queues in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>

#include "platform/nucleo/kit.h"

namespace {

constexpr int kEtapas = 6;

// A 10 KB unit like the protocol system's data unit.
struct Unidad {
  int32_t longitud;
  uint8_t datos[10508];
  int32_t flag;
  int32_t pdu;
};

struct Dato { static constexpr int id = 1; using Param = Unidad; };

int64_t g_recibidas = 0;

// Stage n passes each unit to stage n + 1 (the last one counts it).
class Etapa : public Proceso {
 public:
  SDL_PId siguiente = SDL_NULL;

 protected:
  void Transicion(int t, Senal& s) override {
    if (t == 0) {
      SDL_NextState(1);
      return;
    }
    if (siguiente == SDL_NULL) {
      ++g_recibidas;
    } else {
      auto d = xGetSignal<Dato>();
      d->param = Param<Dato>(s);
      d->param.flag++;
      SDL_Output(std::move(d), siguiente);
    }
    SDL_NextState(1);
  }
};

Sistema Cadena() {
  Sistema s;
  s.Senal("Dato");
  TipoProceso t("etapa", {"Espera"}, [] { return std::make_unique<Etapa>(); });
  t.Entrada(1, Dato::id, 1);
  s.Proceso(std::move(t));
  return s;
}

void BM_SeisProcesosEnCadena(benchmark::State& state) {
  Sistema sistema = Cadena();
  KitNucleo kit(sistema);
  kit.log = RegistroMemoria(0);
  SDL_PId pids[kEtapas];
  for (int i = kEtapas - 1; i >= 0; --i) {
    pids[i] = kit.nucleo.Crear(0);
    kit.Correr();
    if (i < kEtapas - 1) kit.nucleo.Instancia<Etapa>(pids[i])->siguiente = pids[i + 1];
  }
  const int lote = static_cast<int>(state.range(0));
  g_recibidas = 0;
  for (auto _ : state) {
    for (int i = 0; i < lote; ++i) {
      auto d = xGetSignal<Dato>();
      d->param.longitud = 10240;
      kit.Entrada(std::move(d), pids[0]);
    }
    kit.Correr();
  }
  if (g_recibidas != static_cast<int64_t>(state.iterations()) * lote) state.SkipWithError("units lost");
  state.SetItemsProcessed(state.iterations() * lote * kEtapas);
  state.SetBytesProcessed(state.iterations() * lote * kEtapas * static_cast<int64_t>(sizeof(Unidad)));
}
BENCHMARK(BM_SeisProcesosEnCadena)->Arg(1)->Arg(64);

// The baseline: the same units through six plain queues, each hop a copy.
void BM_SeisColasSimples(benchmark::State& state) {
  std::deque<std::unique_ptr<Unidad>> colas[kEtapas];
  const int lote = static_cast<int>(state.range(0));
  int64_t recibidas = 0;
  for (auto _ : state) {
    for (int i = 0; i < lote; ++i) {
      auto u = std::make_unique<Unidad>();
      u->longitud = 10240;
      colas[0].push_back(std::move(u));
    }
    for (int e = 0; e < kEtapas; ++e) {
      while (!colas[e].empty()) {
        std::unique_ptr<Unidad> u = std::move(colas[e].front());
        colas[e].pop_front();
        if (e + 1 == kEtapas) {
          ++recibidas;
          continue;
        }
        auto copia = std::make_unique<Unidad>(*u);
        copia->flag++;
        colas[e + 1].push_back(std::move(copia));
      }
    }
  }
  benchmark::DoNotOptimize(recibidas);
  state.SetItemsProcessed(state.iterations() * lote * kEtapas);
  state.SetBytesProcessed(state.iterations() * lote * kEtapas * static_cast<int64_t>(sizeof(Unidad)));
}
BENCHMARK(BM_SeisColasSimples)->Arg(1)->Arg(64);

// A deep port, as a transport controller's while pieces arrive faster than it
// turns them into units: one process whose state consumes `Pieza` and takes
// `Cond` only under its enabling condition, re-arming a timer at every
// transition. The kernel runs as the engine does (Ejecutar: a poll, the
// conditions and continuous signals looked at every few transitions), so
// each look at the conditions meets the whole port.
struct Pieza { static constexpr int id = 2; using Param = Unidad; };
struct Cond { static constexpr int id = 3; using Param = SinParametros; };
struct Vigilancia { static constexpr int id = 4; using Param = SinParametros; };

int64_t g_piezas = 0;
int64_t g_esperadas = 0;

class Lector : public Proceso {
 protected:
  void Transicion(int t, Senal&) override {
    if (t == 1 && ++g_piezas == g_esperadas) SDL_Halt();
    SDL_Set(xPlus_SDL_Duration(SDL_Now(), SDL_Duration_Lit(60, 0)), Vigilancia::id);
    SDL_NextState(1);
  }
  int Condicion(int, int) override { return MANEJO_GUARDAR; }
};

Sistema ConLector() {
  Sistema s;
  s.Senal("Dato");
  s.Senal("Pieza");
  s.Senal("Cond");
  s.Senal("Vigilancia");
  TipoProceso t("lector", {"Abierto"}, [] { return std::make_unique<Lector>(); });
  t.Entrada(1, Pieza::id, 1);
  t.Condicionada(1, Cond::id, 2);
  t.Entrada(1, Vigilancia::id, 3);
  s.Proceso(std::move(t));
  return s;
}

void BM_PuertoProfundo(benchmark::State& state) {
  Sistema sistema = ConLector();
  const int lote = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto kit = std::make_unique<KitNucleo>(sistema);
    kit->log = RegistroMemoria(0);
    SDL_PId pid = kit->nucleo.Crear(0);
    kit->Correr();
    kit->Entrada(xGetSignal<Cond>(), pid);
    for (int i = 0; i < lote; ++i) kit->Entrada(xGetSignal<Pieza>(), pid);
    g_piezas = 0;
    g_esperadas = lote;
    state.ResumeTiming();
    kit->nucleo.Ejecutar(0);
    state.PauseTiming();
    if (g_piezas != lote) state.SkipWithError("pieces lost");
    kit.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * lote);
}
BENCHMARK(BM_PuertoProfundo)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
