// Per-unit costs of the transport and presentation support routines on
// units of 10 KB: the CRC of the trailer, the run-length coder both ways on
// record-like data (runs of blanks and digits) and on random bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "protocol/soporte/compresion.h"
#include "protocol/soporte/unidad.h"

namespace {

constexpr int32_t kCuerpo = 10400;

void Cuerpo(T_SSDU* u, bool azar) {
  std::memset(u, 0, sizeof *u);
  std::mt19937 g(7);
  for (int32_t i = 0; i < kCuerpo; ++i) {
    unsigned char b = static_cast<unsigned char>(g());
    if (!azar) b = (i % 80) < 40 ? static_cast<unsigned char>('0' + (i / 80) % 10) : ' ';
    u->datos[3 + i] = b;
  }
  u->longitud = kCuerpo;
}

void BM_Crc(benchmark::State& st) {
  static T_SSDU u;
  Cuerpo(&u, true);
  for (auto _ : st) benchmark::DoNotOptimize(Crc16(u.datos, kCuerpo));
  st.SetBytesProcessed(st.iterations() * kCuerpo);
}
BENCHMARK(BM_Crc);

void BM_Compress(benchmark::State& st) {
  static T_SSDU original, u;
  Cuerpo(&original, st.range(0) != 0);
  for (auto _ : st) {
    std::memcpy(&u, &original, sizeof u);
    benchmark::DoNotOptimize(Compress(&u, 4));
  }
  st.SetBytesProcessed(st.iterations() * kCuerpo);
}
BENCHMARK(BM_Compress)->Arg(0)->Arg(1);

void BM_Expand(benchmark::State& st) {
  static T_SSDU codigo, u;
  Cuerpo(&codigo, false);
  Compress(&codigo, 1);
  for (auto _ : st) {
    std::memcpy(&u, &codigo, sizeof u);
    benchmark::DoNotOptimize(Expand(&u, 1));
  }
  st.SetBytesProcessed(st.iterations() * kCuerpo);
}
BENCHMARK(BM_Expand);

}  // namespace

BENCHMARK_MAIN();
