// Load throughput: cargador52 loading one large application file (200 MB by
// default, QVN_BENCH_MB to change it) plain, compressed and ciphered (scheme
// "40", AES-128 with RSA), against `gzip -1` and `openssl enc -aes-128-cbc`
// on the same file in the same run. Each figure is MB/s of application data.
//
// The bench makes its own installation under $TMPDIR (removed at the end)
// and runs the cargador52 built beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/lib/bench/banco_conv.h"
#include "crypto/crypto.h"
#include "crypto/pkey.h"
#include "keystore/env_passwd.h"
#include "platform/perfil/perfil.h"

namespace {

namespace fs = std::filesystem;

// Used in the presentations and for the private key's password, so both must keep the same code.
constexpr char kLocal[] = "A00000001";
constexpr char kRemoto[] = "B00000002";

struct Entorno {
  std::string home;
  std::string fichero;
  std::string bin;
  // The file's real size, from which throughput is computed.
  size_t bytes = 0;
};

// One name serves as presentation and application, and gives the session: "PLANO" makes "S_PLANO".
// The two labels must match the keys written in Preparar.
void Presentacion(const std::string& id, bool comprimir, bool cifrar, const std::string& fichero) {
  banco_conv::Presentacion p;
  p.id = p.aplic = id;
  p.sesion = "S_" + id;
  p.local = kLocal;
  p.remoto = kRemoto;
  p.label_local = "PROPIA";
  p.label_remota = "SOCIO";
  p.fichero = fichero;
  p.comprimir = comprimir;
  p.cifrar = cifrar;
  banco_conv::CrearPresentacion(p);
}

// Builds the installation on the first call and returns the same one afterwards, so the benchmarks
// load the same file. The object is never deleted, which lets the exit handler still read its
// path.
Entorno& Preparar() {
  static Entorno* e = nullptr;
  if (e != nullptr) return *e;
  e = new Entorno;
  const char* tmp = std::getenv("TMPDIR");
  std::string plantilla = std::string(tmp != nullptr ? tmp : "/tmp") + "/qvn-bench-XXXXXX";
  // mkdtemp replaces the X characters in the string itself, so it needs a writable buffer.
  e->home = mkdtemp(plantilla.data());
  for (const char* d : {"cfg", "tmp", "tmp/BD", "log", "app"}) fs::create_directories(e->home + "/" + d);
  // Set in this process so that the cargador52 runs inherit it.
  setenv("QVN_HOME", e->home.c_str(), 1);
  setenv("QVN_DATA", e->home.c_str(), 1);
  setenv("QVN_DBGL", "1", 1);
  e->bin = fs::canonical("/proc/self/exe").parent_path().string();
  const char* mb = std::getenv("QVN_BENCH_MB");
  const size_t n = mb != nullptr ? std::strtoul(mb, nullptr, 10) : 200;
  e->fichero = e->home + "/app/datos.txt";
  banco_conv::CrearFichero(e->fichero, n);
  e->bytes = fs::file_size(e->fichero);

  QVNCR_Init();
  PKEY_SetStore(e->home.c_str());
  char err[QVNCR_ERR_SIZE];
  // One key pair is written under both labels, so a single installation plays both partners.
  EVP_PKEY* k = QVNCR_PKEY_new_rsa(2048, err);
  QVNCR_PKEY_write(k, nullptr, "PROPIA", 0, env_passwd(kLocal), err);
  QVNCR_PKEY_write(k, nullptr, "SOCIO", 1, nullptr, err);
  QVNCR_PKEY_free(k);
  Presentacion("PLANO", false, false, e->fichero);
  Presentacion("COMPRI", true, false, e->fichero);
  Presentacion("CIFRA", false, true, e->fichero);
  // atexit takes a plain function pointer, so the lambda captures nothing and reaches the static
  // `e` directly.
  std::atexit([] { fs::remove_all(e->home); });
  return *e;
}

// Preparation stays outside the timed loop, but each iteration includes starting the process.
void Carga(benchmark::State& state, const char* id) {
  Entorno& e = Preparar();
  const std::string orden = e.bin + "/cargador52 " + id + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (banco_conv::Ejecutar(orden) != 0) state.SkipWithError("cargador52 failed");
  }
  // Counts the application file's bytes even when the output is compressed, which keeps the
  // figures comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.bytes));
}

// `plantilla` is a printf format with one %s, which receives the file's path.
void Orden(benchmark::State& state, const char* plantilla) {
  Entorno& e = Preparar();
  char orden[1024];
  std::snprintf(orden, sizeof orden, plantilla, e.fichero.c_str());
  for (auto _ : state) {
    if (banco_conv::Ejecutar(orden) != 0) state.SkipWithError(orden);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.bytes));
}

// The work happens in a child process, so wall-clock time is used; this process's CPU time would
// miss it.
BENCHMARK_CAPTURE(Carga, plano, "PLANO")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Carga, comprimido, "COMPRI")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Carga, cifrado_aes128, "CIFRA")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Orden, gzip_1, "gzip -1 -c '%s' > /dev/null")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(Orden, openssl_aes128cbc,
                  "openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv 0f0e0d0c0b0a09080706050403020100 "
                  "-in '%s' -out /dev/null")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
