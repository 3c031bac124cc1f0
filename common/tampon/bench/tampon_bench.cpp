// Throughput of buffer records: every write is flushed at once, so a reader
// in another process sees each record as soon as it is written.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/tampon/tampon.h"
#include "platform/utiles/ficheros.h"

namespace {

std::string TempFile() {
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvn-tampon-bench-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}

void Registros(benchmark::State& state, bool read) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  const int records = 1000;
  const std::string path = TempFile();
  FILE* f = TMP_Crea(path.c_str(), nullptr);
  Control_tampon ctl;
  TMP_NuevoRegistroControl(&ctl);
  ctl.longitud = length;
  EscribirRegistroControl(f, &ctl);
  Resto_tampon rec;
  memset(&rec, 'x', sizeof rec);
  rec.longitud = length;
  if (read) {
    for (int n = 1; n <= records; ++n) EscribirRegistroTampon(f, n, &rec);
  }
  for (auto _ : state) {
    for (int n = 1; n <= records; ++n) {
      rec.longitud = length;
      int rc = read ? LeerRegistroTampon(f, static_cast<unsigned>(n), &rec) : EscribirRegistroTampon(f, n, &rec);
      if (rc != TMP_OK) {
        state.SkipWithError("record operation failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * records * (length - 12));
  state.SetItemsProcessed(state.iterations() * records);
  FileClose(f);
  unlink(path.c_str());
}

void BM_EscribirRegistroTampon(benchmark::State& state) { Registros(state, false); }
void BM_LeerRegistroTampon(benchmark::State& state) { Registros(state, true); }

BENCHMARK(BM_EscribirRegistroTampon)->Arg(256)->Arg(4020)->Arg(10011);
BENCHMARK(BM_LeerRegistroTampon)->Arg(256)->Arg(4020)->Arg(10011);

}  // namespace

BENCHMARK_MAIN();
