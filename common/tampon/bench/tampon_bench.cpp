// Throughput of buffer records: every write is flushed at once, so a reader
// in another process sees each record as soon as it is written. Records read
// in order through a 1 MB stream buffer, positioned once per pass, as the
// sending engine reads them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/tampon/tampon.h"
#include "platform/utiles/ficheros.h"

namespace {

std::string TempFile() {
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvn-tampon-bench-XXXXXX";
  // mkstemp writes the chosen name over the X's in place, so it needs the string's own writable
  // storage. The file stays on disk until the caller unlinks it.
  int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}

enum class Modo { kEscribir, kLeer, kLeerSeguido };

// The argument of the benchmark is the whole record length, its 12-digit number included: 256
// means 244 data bytes.
void Registros(benchmark::State& state, Modo modo) {
  const bool read = modo != Modo::kEscribir;
  const int32_t length = static_cast<int32_t>(state.range(0));
  const int records = 1000;
  const std::string path = TempFile();
  FILE* f = TMP_Crea(path.c_str(), nullptr);
  std::unique_ptr<char[]> buffer;
  // setvbuf has to come before the first read or write on the stream, and the buffer must outlive
  // the stream, which FileClose ends before the function returns.
  if (modo == Modo::kLeerSeguido) {
    buffer.reset(new char[1 << 20]);
    setvbuf(f, buffer.get(), _IOFBF, 1 << 20);
  }
  Control_tampon ctl;
  TMP_NuevoRegistroControl(&ctl);
  ctl.longitud = length;
  EscribirRegistroControl(f, &ctl);
  Resto_tampon rec;
  memset(&rec, 'x', sizeof rec);
  // Set after the memset, which overwrites the length along with the data.
  rec.longitud = length;
  if (read) {
    // Each successful write clears rec.datos, so from the second record on the data are zero
    // bytes.
    for (int n = 1; n <= records; ++n) EscribirRegistroTampon(f, n, &rec);
  }
  for (auto _ : state) {
    for (int n = 1; n <= records; ++n) {
      rec.longitud = length;
      // Only record 1 of a pass positions the stream; the others follow on from it.
      int rc = modo == Modo::kLeerSeguido ? LeerRegistroTamponSeguido(f, static_cast<unsigned>(n), &rec, n == 1)
               : read                     ? LeerRegistroTampon(f, static_cast<unsigned>(n), &rec)
                                          : EscribirRegistroTampon(f, n, &rec);
      if (rc != TMP_OK) {
        state.SkipWithError("record operation failed");
        break;
      }
    }
  }
  // The 12 digits of each number are left out: length 4020 counts as 4008 bytes per record.
  state.SetBytesProcessed(state.iterations() * records * (length - 12));
  state.SetItemsProcessed(state.iterations() * records);
  FileClose(f);
  unlink(path.c_str());
}

void BM_EscribirRegistroTampon(benchmark::State& state) { Registros(state, Modo::kEscribir); }
void BM_LeerRegistroTampon(benchmark::State& state) { Registros(state, Modo::kLeer); }
void BM_LeerRegistroTamponSeguido(benchmark::State& state) { Registros(state, Modo::kLeerSeguido); }

// 10011 is the largest length accepted: 12 digits and 9999 data bytes.
BENCHMARK(BM_EscribirRegistroTampon)->Arg(256)->Arg(4020)->Arg(10011);
BENCHMARK(BM_LeerRegistroTampon)->Arg(256)->Arg(4020)->Arg(10011);
BENCHMARK(BM_LeerRegistroTamponSeguido)->Arg(256)->Arg(4020)->Arg(10011);

}  // namespace

BENCHMARK_MAIN();
