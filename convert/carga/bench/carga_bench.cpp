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

#include "crypto/crypto.h"
#include "crypto/pkey.h"
#include "keystore/env_passwd.h"
#include "platform/perfil/perfil.h"

namespace {

namespace fs = std::filesystem;

constexpr char kLocal[] = "A00000001";
constexpr char kRemoto[] = "B00000002";

struct Entorno {
  std::string home;
  std::string fichero;
  std::string bin;
  size_t bytes = 0;
};

template <size_t N>
void Poner(char (&campo)[N], const std::string& v) {
  std::memset(campo, 0, N);
  std::memcpy(campo, v.data(), std::min(v.size(), N - 1));
}

// Text-like payment records, so compression has something to find.
void CrearFichero(const std::string& ruta, size_t mb) {
  FILE* f = std::fopen(ruta.c_str(), "wb");
  std::string bloque;
  for (int i = 0; i < 20000; ++i) {
    char linea[128];
    std::snprintf(linea, sizeof linea, "%08d;ES%020d;%012d;EUR;TRANSFERENCIA %06d;%s\n", i, i * 7919 % 100000000,
                  i * 131 % 1000000, i % 997, i % 3 ? "PENDIENTE" : "ABONADA");
    bloque += linea;
  }
  size_t escritos = 0;
  while (escritos < mb * 1000000) {
    const size_t n = std::min(bloque.size(), mb * 1000000 - escritos);
    std::fwrite(bloque.data(), 1, n, f);
    escritos += n;
  }
  std::fclose(f);
}

void Presentacion(const std::string& id, bool comprimir, bool cifrar, const std::string& fichero) {
  Perfil_sesion ps;
  std::memset(&ps, 0, sizeof ps);
  Poner(ps.sesion, "S_" + id);
  Poner(ps.codigo_local, kLocal);
  Poner(ps.codigo_remoto, kRemoto);
  Poner(ps.aplic, id);
  ps.longitud_tampon = 4096;
  AnadirPerfilSesion(ps.sesion, &ps);
  RegistroPerfilG r;
  std::memset(&r, 0, sizeof r);
  r.tipo = 'P';
  Poner(r.presentacion, id);
  Poner(r.codigo_local, kLocal);
  Poner(r.codigo_remoto, kRemoto);
  Poner(r.aplic, id);
  Poner(r.ver_zop_remota, "52");
  r.criptografia[0] = cifrar ? 'S' : 'N';
  Poner(r.version_criptografia, "40");
  Poner(r.confidencialidad, "AES");
  Poner(r.autenticacion, "RSA");
  Poner(r.label_local, "PROPIA");
  Poner(r.label_remota, "SOCIO");
  Poner(r.num_sesiones_qvn, "1");
  Poner(r.aplic_qvn[0], id);
  AnadirPerfilSesionZOP('P', id.c_str(), &r);
  RegistroFicheroG e;
  std::memset(&e, 0, sizeof e);
  e.tipo = 'F';
  Poner(e.presentacion, id);
  Poner(e.nombre_fichero, fichero);
  e.formato[0] = 'B';
  Poner(e.longitud_registro, "4020");
  e.alfabeto[0] = 'A';
  e.traducir[0] = 'N';
  e.compresion[0] = comprimir ? 'F' : 'N';
  AnadirFicheroZOP(id.c_str(), &e);
}

Entorno& Preparar() {
  static Entorno* e = nullptr;
  if (e != nullptr) return *e;
  e = new Entorno;
  const char* tmp = std::getenv("TMPDIR");
  std::string plantilla = std::string(tmp != nullptr ? tmp : "/tmp") + "/qvn-bench-XXXXXX";
  e->home = mkdtemp(plantilla.data());
  for (const char* d : {"cfg", "tmp", "tmp/BD", "log", "app"}) fs::create_directories(e->home + "/" + d);
  setenv("QVN_HOME", e->home.c_str(), 1);
  setenv("QVN_DATA", e->home.c_str(), 1);
  setenv("QVN_DBGL", "1", 1);
  e->bin = fs::canonical("/proc/self/exe").parent_path().string();
  const char* mb = std::getenv("QVN_BENCH_MB");
  const size_t n = mb != nullptr ? std::strtoul(mb, nullptr, 10) : 200;
  e->fichero = e->home + "/app/datos.txt";
  CrearFichero(e->fichero, n);
  e->bytes = fs::file_size(e->fichero);

  QVNCR_Init();
  PKEY_SetStore(e->home.c_str());
  char err[QVNCR_ERR_SIZE];
  EVP_PKEY* k = QVNCR_PKEY_new_rsa(2048, err);
  QVNCR_PKEY_write(k, nullptr, "PROPIA", 0, env_passwd(kLocal), err);
  QVNCR_PKEY_write(k, nullptr, "SOCIO", 1, nullptr, err);
  QVNCR_PKEY_free(k);
  Presentacion("PLANO", false, false, e->fichero);
  Presentacion("COMPRI", true, false, e->fichero);
  Presentacion("CIFRA", false, true, e->fichero);
  std::atexit([] { fs::remove_all(e->home); });
  return *e;
}

int Ejecutar(const std::string& orden) {
  const int rc = std::system(orden.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void Carga(benchmark::State& state, const char* id) {
  Entorno& e = Preparar();
  const std::string orden = e.bin + "/cargador52 " + id + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (Ejecutar(orden) != 0) state.SkipWithError("cargador52 failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.bytes));
}

void Orden(benchmark::State& state, const char* plantilla) {
  Entorno& e = Preparar();
  char orden[1024];
  std::snprintf(orden, sizeof orden, plantilla, e.fichero.c_str());
  for (auto _ : state) {
    if (Ejecutar(orden) != 0) state.SkipWithError(orden);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.bytes));
}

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
