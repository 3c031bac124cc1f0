// Throughput of the key store's buffer ciphering (the converters' buffer
// records and the DES key provider's 8 KB pieces).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"

namespace {

// A throw-away store under a temporary data directory.
struct Almacen {
  std::string dir;
  DesKeySet set{};
  // The order matters: QVN_DATA has to name the new directory before CkdsInstalaHMK runs, since
  // the store's location comes from that variable.
  Almacen() {
    char tmpl[] = "/tmp/qvn-ckds-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("QVN_DATA", dir.c_str(), 1);
    DesBlock hmk[2];
    HexToBlock("0123456789ABCDEF", &hmk[0]);
    HexToBlock("FEDCBA9876543210", &hmk[1]);
    CkdsInstalaHMK(hmk);
    // Random blocks serve directly as keys in master-key form, because the cipher routines
    // decipher whatever block they are handed. No labelled entry has to be written first.
    set.n = 3;
    for (DesBlock& k : set.k) MakeOddParityKey(&k);
  }
  ~Almacen() { std::filesystem::remove_all(dir); }
};

// Built on first use and destroyed at process exit, which removes the directory.
Almacen& A() {
  static Almacen a;
  return a;
}

void BM_CifrarDES(benchmark::State& state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5A);
  // Taking the key here also builds the store outside the timed loop.
  const DesBlock key = A().set.k[0];
  for (auto _ : state) {
    DesBlock cv{};
    benchmark::DoNotOptimize(CifrarDES(&key, buf.data(), static_cast<long>(buf.size()), &cv, CKDS_MODO_CBC));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Both sizes are multiples of 8 (32 and 1024 blocks), so the partial-block path is not measured.
// The smaller one shows the per-call cost of preparing keys.
BENCHMARK(BM_CifrarDES)->Arg(256)->Arg(8192);

void BM_CifrarTDES(benchmark::State& state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    DesBlock cv{};
    benchmark::DoNotOptimize(CifrarTDES(&A().set, buf.data(), static_cast<long>(buf.size()), &cv, CKDS_MODO_CBC));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CifrarTDES)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
