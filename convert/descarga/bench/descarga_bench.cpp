// Unload throughput: descargador52 unloading one large application file
// (200 MB by default, QVN_BENCH_MB to change it; the same text-like payment
// records as the load benchmark) received plain, compressed and ciphered
// (scheme "40", AES-128 with RSA), against `gunzip` and
// `openssl enc -d -aes-128-cbc` on the same data in the same run. Each
// figure is MB/s of application data. Every run writes its output to a file
// and has it on disk before it ends (the unload synchronises each file it
// writes; the commands are followed by `sync` of their output).
//
// The bench makes a sending and a receiving installation under $TMPDIR
// (removed at the end), loads each presentation once with the cargador52
// built beside it, copies the buffers to the receiving side, and times the
// descargador52 built beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/lib/bench/banco_conv.h"
#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "keystore/env_passwd.h"
#include "platform/perfil/perfil.h"
#include "server/lib/diario_descarga.h"

namespace {

namespace fs = std::filesystem;

constexpr char kA[] = "A00000001";  // sender
constexpr char kB[] = "B00000002";  // receiver
constexpr char kAplic[] = "BENCH1";

struct Entorno {
  std::string raiz, a, b, bin;
  std::string fichero;  // the application file on the sending side
  size_t bytes = 0;
};

void Lado(const std::string& home) {
  setenv("QVN_HOME", home.c_str(), 1);
  setenv("QVN_DATA", home.c_str(), 1);
}

// The presentation `id` on one side; the sending side also gets the
// emission-file entry.
void Presentacion(const Entorno& e, bool emisor, const std::string& id, bool comprimir, bool cifrar) {
  Lado(emisor ? e.a : e.b);
  banco_conv::Presentacion p;
  p.id = id;
  p.aplic = kAplic;
  p.sesion = std::string(emisor ? "S_" : "R_") + id;
  p.local = emisor ? kA : kB;
  p.remoto = emisor ? kB : kA;
  p.label_local = emisor ? "CLAVEA" : "CLAVEB";
  p.label_remota = emisor ? "CLAVEB" : "CLAVEA";
  p.destino = e.b + "/recv/" + id + ".dat";
  if (emisor) p.fichero = e.fichero;
  p.comprimir = comprimir;
  p.cifrar = cifrar;
  banco_conv::CrearPresentacion(p);
}

// Loads `id` on the sending side and copies its buffer to the receiving side.
bool Recibir(const Entorno& e, const std::string& id) {
  const std::string env_a = "QVN_HOME='" + e.a + "' QVN_DATA='" + e.a + "' QVN_DBGL=1 ";
  if (banco_conv::Ejecutar(env_a + e.bin + "/cargador52 " + id + " > /dev/null 2>&1") != 0) return false;
  const std::string de = e.a + "/tmp/" + kA + "/" + kB + "/" + id + "E";
  const std::string a = e.b + "/tmp/" + kB + "/" + kA + "/" + id + "R";
  fs::create_directories(fs::path(a).parent_path());
  fs::copy_file(de, a, fs::copy_options::overwrite_existing);
  return true;
}

Entorno& Preparar() {
  static Entorno* e = nullptr;
  if (e != nullptr) return *e;
  e = new Entorno;
  const char* tmp = std::getenv("TMPDIR");
  std::string plantilla = std::string(tmp != nullptr ? tmp : "/tmp") + "/qvn-bench-XXXXXX";
  e->raiz = mkdtemp(plantilla.data());
  e->a = e->raiz + "/a";
  e->b = e->raiz + "/b";
  for (const std::string& home : {e->a, e->b}) {
    for (const char* d : {"cfg", "cfg/.rsa", "tmp", "tmp/BD", "log", "app", "recv", "cmd"}) {
      fs::create_directories(home + "/" + d);
    }
  }
  e->bin = fs::canonical("/proc/self/exe").parent_path().string();
  const char* mb = std::getenv("QVN_BENCH_MB");
  const size_t n = mb != nullptr ? std::strtoul(mb, nullptr, 10) : 200;
  e->fichero = e->a + "/app/datos.txt";
  banco_conv::CrearFichero(e->fichero, n);
  e->bytes = fs::file_size(e->fichero);

  // Key pairs: A signs and B unwraps the session keys.
  QVNCR_Init();
  char err[QVNCR_ERR_SIZE];
  EVP_PKEY* ka = QVNCR_PKEY_new_rsa(2048, err);
  EVP_PKEY* kb = QVNCR_PKEY_new_rsa(2048, err);
  QVNCR_PKEY_write(ka, (e->a + "/cfg/.rsa").c_str(), "CLAVEA", 0, env_passwd(kA), err);
  QVNCR_PKEY_write(kb, (e->a + "/cfg/.rsa").c_str(), "CLAVEB", 1, nullptr, err);
  QVNCR_PKEY_write(kb, (e->b + "/cfg/.rsa").c_str(), "CLAVEB", 0, env_passwd(kB), err);
  QVNCR_PKEY_write(ka, (e->b + "/cfg/.rsa").c_str(), "CLAVEA", 1, nullptr, err);
  QVNCR_PKEY_free(ka);
  QVNCR_PKEY_free(kb);

  const struct {
    const char* id;
    bool comprimir, cifrar;
  } presentaciones[] = {{"PLANO", false, false}, {"COMPRI", true, false}, {"CIFRA", false, true}};
  for (const auto& p : presentaciones) {
    Presentacion(*e, true, p.id, p.comprimir, p.cifrar);
    Presentacion(*e, false, p.id, p.comprimir, p.cifrar);
    if (!Recibir(*e, p.id)) std::fprintf(stderr, "load of %s failed\n", p.id);
  }
  // Inputs of the commands: the same data compressed and enciphered.
  banco_conv::Ejecutar("gzip -1 -c '" + e->fichero + "' > '" + e->raiz + "/datos.gz'");
  banco_conv::Ejecutar("openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv 0f0e0d0c0b0a09080706050403020100 -in '" +
           e->fichero + "' -out '" + e->raiz + "/datos.aes'");
  std::atexit([] { fs::remove_all(e->raiz); });
  return *e;
}

void Descarga(benchmark::State& state, const char* id) {
  Entorno& e = Preparar();
  const std::string orden = "QVN_HOME='" + e.b + "' QVN_DATA='" + e.b + "' QVN_DBGL=1 " + e.bin + "/descargador52 " +
                            id + " > /dev/null 2>&1";
  // Each run unloads again: the journal of the last one (which the server
  // removes when a reception ends) and its output go first, untimed.
  const std::string diario = qvn::srv::RutaDiarioDescarga(e.b, id);
  const std::string salida = e.b + "/recv/" + id + ".dat";
  bool primera = true;
  for (auto _ : state) {
    if (!primera) {
      state.PauseTiming();
      fs::remove(diario);
      fs::remove(salida);
      state.ResumeTiming();
    }
    primera = false;
    if (banco_conv::Ejecutar(orden) != 0) state.SkipWithError("descargador52 failed");
  }
  if (fs::file_size(e.b + "/recv/" + id + ".dat") != e.bytes) state.SkipWithError("unloaded file size");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.bytes));
}

void Orden(benchmark::State& state, const char* plantilla) {
  Entorno& e = Preparar();
  char orden[1024];
  std::snprintf(orden, sizeof orden, plantilla, e.raiz.c_str(), e.raiz.c_str(), e.raiz.c_str());
  for (auto _ : state) {
    if (banco_conv::Ejecutar(orden) != 0) state.SkipWithError(orden);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.bytes));
}

BENCHMARK_CAPTURE(Descarga, plano, "PLANO")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Descarga, comprimido, "COMPRI")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Descarga, cifrado_aes128, "CIFRA")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Orden, gunzip, "gunzip -c '%s/datos.gz' > '%s/salida' && sync '%s/salida'")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(Orden, openssl_d_aes128cbc,
                  "openssl enc -d -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f "
                  "-iv 0f0e0d0c0b0a09080706050403020100 -in '%s/datos.aes' -out '%s/salida' && sync '%s/salida'")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
