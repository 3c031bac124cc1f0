// LZW compression and expansion throughput on text-like and random data,
// next to the system's gzip -1 and compress (LZW, ncompress) run on the
// same input files. The commands are timed as whole processes (start-up
// included) with real time; a missing command skips its benchmarks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "convert/lib/lzw.h"
#include "convert/lib/tests/lzw_datos.h"

namespace {

// The shift gives 8 x 1048576 = 8388608 bytes, which kPieza divides exactly into 8192 pieces.
constexpr size_t kTamano = 8 << 20;  // 8 MiB per input
constexpr size_t kPieza = 1024;      // the converters' piece size

// Both inputs are built on the first call, whichever one is asked for, and then live until exit.
// The benchmarks call this before their timed loop, so generating the data is not measured. Type 0
// gives the text and any other value the random data.
const std::string& Datos(int tipo) {
  static const std::string texto = qvn::test::DatosTexto(kTamano);
  static const std::string azar = qvn::test::DatosAzar(kTamano);
  return tipo == 0 ? texto : azar;
}

// Feeds the input through one compressor in pieces of kPieza bytes and joins what each call leaves
// in `s`. The same `s` serves the whole run, so its buffer is released once, after the last piece.
std::string Comprimir(const std::string& in) {
  CompresorLzw c;
  SalidaLzw s;
  std::string out;
  for (size_t i = 0; i < in.size(); i += kPieza) {
    size_t n = std::min(kPieza, in.size() - i);
    // The first piece carries LZW_INICIO and the one that reaches the end also LZW_FIN. An input
    // of 1024 bytes or fewer gets both in a single call.
    int flags = (i == 0 ? LZW_INICIO : LZW_SIGUE) | (i + n == in.size() ? LZW_FIN : 0);
    c.Comprimir(reinterpret_cast<const unsigned char*>(in.data()) + i, n, &s, flags, 0);
    out.append(reinterpret_cast<char*>(s.datos), s.longitud);
  }
  free(s.datos);
  return out;
}

void BM_LzwComprimir(benchmark::State& st) {
  const std::string& in = Datos(static_cast<int>(st.range(0)));
  size_t salida = 0;
  for (auto _ : st) {
    std::string z = Comprimir(in);
    salida = z.size();
    // Makes the optimiser treat the result as used, so it cannot drop the compression.
    benchmark::DoNotOptimize(z.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
  // Compressed size over original size: 0.25 means four times smaller, and above 1 the data grew.
  st.counters["ratio"] = static_cast<double>(salida) / static_cast<double>(in.size());
  st.SetLabel(st.range(0) == 0 ? "texto" : "azar");
}

void BM_LzwExpandir(benchmark::State& st) {
  const std::string& in = Datos(static_cast<int>(st.range(0)));
  // Compressed once outside the timed loop, so only the expansion is measured.
  const std::string z = Comprimir(in);
  for (auto _ : st) {
    ExpansorLzw e;
    size_t total = 0;
    for (size_t i = 0; i < z.size(); i += kPieza) {
      size_t n = std::min(kPieza, z.size() - i);
      const unsigned char* d;
      size_t ld;
      e.Expandir(reinterpret_cast<const unsigned char*>(z.data()) + i, n, &d, &ld,
                 i == 0 ? LZW_INICIO : LZW_SIGUE, 0);
      // Only the lengths are added up; the expanded bytes are not copied, so no copying is charged
      // to the expander.
      total += ld;
    }
    if (total != in.size()) st.SkipWithError("expansion incompleta");
  }
  // Throughput counted on the expanded bytes, as for the commands.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
  st.SetLabel(st.range(0) == 0 ? "texto" : "azar");
}

// Input files for the commands, written once into a temporary directory.
struct Ficheros {
  std::string dir, plano[2], gz[2], z[2];
  Ficheros() {
    // mkdtemp rewrites the six X in place, so the template has to be a writable array.
    char plantilla[] = "/tmp/lzwbenchXXXXXX";
    dir = mkdtemp(plantilla);
    for (int t = 0; t < 2; t++) {
      plano[t] = dir + (t == 0 ? "/texto" : "/azar");
      FILE* f = fopen(plano[t].c_str(), "wb");
      fwrite(Datos(t).data(), 1, Datos(t).size(), f);
      fclose(f);
      gz[t] = plano[t] + ".gz";
      z[t] = plano[t] + ".Z";
      std::string c1 = "gzip -1 -c " + plano[t] + " > " + gz[t] + " 2>/dev/null";
      std::string c2 = "compress -c " + plano[t] + " > " + z[t] + " 2>/dev/null";
      // The shell creates the output file even when the command is missing or fails. Removing it
      // makes Comando find no input and skip, instead of timing an empty file.
      if (system(c1.c_str()) != 0) unlink(gz[t].c_str());
      // compress exits with 2 when the output is larger than the input.
      int rc = system(c2.c_str());
      if (!WIFEXITED(rc) || (WEXITSTATUS(rc) != 0 && WEXITSTATUS(rc) != 2)) unlink(z[t].c_str());
    }
  }
  ~Ficheros() {
    std::string c = "rm -rf " + dir;
    if (system(c.c_str()) != 0) fprintf(stderr, "no se pudo borrar %s\n", dir.c_str());
  }
};

// Built on the first call, so the files are made only when a command benchmark needs one, and the
// directory is removed when the static is destroyed at exit.
Ficheros& F() {
  static Ficheros f;
  return f;
}

bool Existe(const char* programa) {
  std::string c = std::string("command -v ") + programa + " > /dev/null 2>&1";
  return system(c.c_str()) == 0;
}

// Runs `prog args < entrada > /dev/null` and fails on a bad exit status.
bool Ejecutar(const std::vector<const char*>& argv, const std::string& entrada) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* in = freopen(entrada.c_str(), "rb", stdin);
    FILE* out = freopen("/dev/null", "wb", stdout);
    // _exit does not run the exit handlers inherited from the parent. With exit the child would
    // destroy the statics too, and ~Ficheros would delete the input files still in use. Status 127
    // is neither 0 nor 2, so the parent reports a failure.
    if (in == nullptr || out == nullptr) _exit(127);
    std::vector<char*> a;
    for (const char* s : argv) a.push_back(const_cast<char*>(s));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int st;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 2);
}

// Checks the program and its input, then times one whole process per iteration. `gz` matters only
// when expanding, where it picks the .gz or the .Z file; compression reads the plain file.
void Comando(benchmark::State& st, const char* programa, std::vector<const char*> argv,
             bool expandir, bool gz) {
  int t = static_cast<int>(st.range(0));
  if (!Existe(programa)) {
    st.SkipWithError("comando no instalado");
    return;
  }
  const std::string& entrada = expandir ? (gz ? F().gz[t] : F().z[t]) : F().plano[t];
  if (access(entrada.c_str(), R_OK) != 0) {
    st.SkipWithError("sin fichero de entrada");
    return;
  }
  for (auto _ : st)
    if (!Ejecutar(argv, entrada)) st.SkipWithError("el comando fallo");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Datos(t).size()));
  st.SetLabel(t == 0 ? "texto" : "azar");
}

void BM_Gzip1Comprimir(benchmark::State& st) { Comando(st, "gzip", {"gzip", "-1", "-c"}, false, true); }
void BM_Gzip1Expandir(benchmark::State& st) { Comando(st, "gzip", {"gzip", "-d", "-c"}, true, true); }
void BM_CompressComprimir(benchmark::State& st) {
  Comando(st, "compress", {"compress", "-c"}, false, false);
}
void BM_CompressExpandir(benchmark::State& st) {
  Comando(st, "compress", {"compress", "-d", "-c"}, true, false);
}

}  // namespace

BENCHMARK(BM_LzwComprimir)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwExpandir)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The work is done in a child process, which the CPU time of this one would not show, so these are
// measured by the wall clock.
BENCHMARK(BM_Gzip1Comprimir)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gzip1Expandir)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompressComprimir)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompressExpandir)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
