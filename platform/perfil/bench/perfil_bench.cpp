// Reads and scans over a store of 1,000 sessions and 1,000 presentations
// (each with 3 emission-file entries): the menus and the engine read profiles
// on every connection. Run: perfil_bench [--benchmark_filter=...].
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/perfil/perfil.h"

namespace {

// The fill, the key cycling and the completeness checks share these two counts, so a change here
// carries through to them together.
constexpr int kSesiones = 1000;
constexpr int kPresentaciones = 1000;

std::string NombreSesion(int k) { return "SESION" + std::to_string(k); }
std::string NombrePresentacion(int k) { return "PRESENTACION" + std::to_string(k); }

// A temporary installation filled once for all benchmarks.
class Almacen {
 public:
  // QVN_HOME is set before the first profile call, because the connection opens on first use under
  // the home read from the environment. A write that fails aborts the program, so no benchmark
  // measures a half-filled store.
  Almacen() {
    char plantilla[] = "/tmp/perfil-bench-XXXXXX";
    home_ = mkdtemp(plantilla);
    mkdir((home_ + "/cfg").c_str(), 0770);
    mkdir((home_ + "/log").c_str(), 0770);
    setenv("QVN_HOME", home_.c_str(), 1);
    for (int k = 0; k < kSesiones; ++k) {
      Perfil_sesion s;
      // Zeroing leaves the fields not set below empty, and the profile is written whole.
      memset(&s, 0, sizeof s);
      snprintf(s.sesion, sizeof s.sesion, "%s", NombreSesion(k).c_str());
      // Ten local codes are shared out, 100 sessions to each, so the remote and application codes
      // single out the session: k = 237 gives A00000007, B00000237 and 000237. The two lookups by
      // code must rebuild these formats exactly.
      snprintf(s.codigo_local, sizeof s.codigo_local, "A%08d", k % 10);
      snprintf(s.codigo_remoto, sizeof s.codigo_remoto, "B%08d", k);
      snprintf(s.aplic, sizeof s.aplic, "%06d", k);
      s.num_version = 52;
      if (AnadirPerfilSesion(s.sesion, &s) != 0) abort();
    }
    for (int k = 0; k < kPresentaciones; ++k) {
      RegistroPerfilG p;
      memset(&p, 0, sizeof p);
      p.tipo = 'P';
      snprintf(p.presentacion, sizeof p.presentacion, "%s", NombrePresentacion(k).c_str());
      if (AnadirPerfilSesionZOP('P', p.presentacion, &p) != 0) abort();
      // BM_FicherosDePresentacion expects exactly this number of entries for each presentation.
      for (int f = 0; f < 3; ++f) {
        RegistroFicheroG e;
        memset(&e, 0, sizeof e);
        e.tipo = 'F';
        snprintf(e.nombre_fichero, sizeof e.nombre_fichero, "/datos/%d/%d", k, f);
        if (AnadirFicheroZOP(p.presentacion, &e) != 0) abort();
      }
    }
  }
  ~Almacen() {
    // With an error_code, a failed removal is ignored instead of throwing out of a destructor that
    // runs at program exit.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::string home_;
};

// The static is built on the first call. Each benchmark calls this before its loop, so filling the
// store stays outside the measured time, and later benchmarks, or repeated runs of one, reuse the
// same data.
Almacen& Datos() {
  static Almacen a;
  return a;
}

void BM_LeerPerfilSesionPorNombre(benchmark::State& st) {
  Datos();
  Perfil_sesion s;
  int k = 0;
  for (auto _ : st) {
    // The index wraps after the last session, so any number of iterations asks for names that
    // exist. Building the name is part of the measured time.
    std::string n = NombreSesion(k++ % kSesiones);
    if (LeerPerfilSesion(n.c_str(), nullptr, &s) != 0) st.SkipWithError("no encontrada");
  }
}
BENCHMARK(BM_LeerPerfilSesionPorNombre);

void BM_CodesToSesion(benchmark::State& st) {
  Datos();
  Perfil_sesion s;
  char local[16], remoto[16], aplic[8];
  int k = 0;
  for (auto _ : st) {
    int i = k++ % kSesiones;
    snprintf(local, sizeof local, "A%08d", i % 10);
    snprintf(remoto, sizeof remoto, "B%08d", i);
    snprintf(aplic, sizeof aplic, "%06d", i);
    if (CodesToSesion(nullptr, local, remoto, aplic, &s) != 0) st.SkipWithError("no encontrada");
  }
}
BENCHMARK(BM_CodesToSesion);

// Here the name is null and the identifier block selects the session, the other way to call
// LeerPerfilSesion.
void BM_LeerPerfilSesionPorIdentificador(benchmark::State& st) {
  Datos();
  Perfil_sesion s;
  T_Id_Transporte id;
  int k = 0;
  for (auto _ : st) {
    int i = k++ % kSesiones;
    // The record must be zeroed before it is filled, so the clearing belongs to the cost of each
    // lookup.
    memset(&id, 0, sizeof id);
    id.tipo = kIdTransporteLargo;
    id.red = kIdTransporteRedTcp;
    snprintf(id.codigo_a, sizeof id.codigo_a, "A%08d", i % 10);
    snprintf(id.codigo_b, sizeof id.codigo_b, "B%08d", i);
    snprintf(id.aplic, sizeof id.aplic, "%06d", i);
    if (LeerPerfilSesion(nullptr, &id, &s) != 0) st.SkipWithError("no encontrada");
  }
}
BENCHMARK(BM_LeerPerfilSesionPorIdentificador);

void BM_LeerPerfilPresentacion(benchmark::State& st) {
  Datos();
  RegistroPerfilG p;
  int k = 0;
  for (auto _ : st) {
    std::string n = NombrePresentacion(k++ % kPresentaciones);
    if (LeerPerfilPresentacion(n.c_str(), &p) != 0) st.SkipWithError("no encontrada");
  }
}
BENCHMARK(BM_LeerPerfilPresentacion);

void BM_RecorrerSesiones(benchmark::State& st) {
  Datos();
  Perfil_sesion s;
  for (auto _ : st) {
    // A scan starts at cursor 0 and each call moves it on. The loop ends on any nonzero code, so
    // an error looks like the end of the rows; the count check below tells them apart.
    uint64_t cursor = 0;
    int n = 0;
    while (BuscarSecPerfilSesion(&s, &cursor) == 0) ++n;
    if (n != kSesiones) st.SkipWithError("recorrido incompleto");
  }
  // Counting records rather than passes makes the reported rate one of sessions per second.
  st.SetItemsProcessed(st.iterations() * kSesiones);
}
BENCHMARK(BM_RecorrerSesiones)->Unit(benchmark::kMillisecond);

void BM_RecorrerPresentaciones(benchmark::State& st) {
  Datos();
  RegistroPerfilG p;
  for (auto _ : st) {
    uint64_t cursor = 0;
    int n = 0;
    while (BuscarSecPerfilSesionZOP(&p, &cursor) == 0) ++n;
    if (n != kPresentaciones) st.SkipWithError("recorrido incompleto");
  }
  st.SetItemsProcessed(st.iterations() * kPresentaciones);
}
BENCHMARK(BM_RecorrerPresentaciones)->Unit(benchmark::kMillisecond);

void BM_ListaPresentaciones(benchmark::State& st) {
  Datos();
  for (auto _ : st) {
    ItemListaPerfilG* items = nullptr;
    int n = LeerListaPresentacionesFiltradas(&items, nullptr, nullptr, nullptr);
    if (n != kPresentaciones) st.SkipWithError("lista incompleta");
    // The caller owns the list, so each iteration frees its own.
    free(items);
  }
}
BENCHMARK(BM_ListaPresentaciones)->Unit(benchmark::kMillisecond);

void BM_FicherosDePresentacion(benchmark::State& st) {
  Datos();
  RegistroFicheroG e;
  int k = 0;
  for (auto _ : st) {
    std::string n = NombrePresentacion(k++ % kPresentaciones);
    // The position restarts at 0 for each presentation; carried over, it would continue from the
    // previous one's last entry.
    unsigned long num = 0;
    int leidos = 0;
    while (LeerFicheroZOP(n.c_str(), &num, &e) == 0) ++leidos;
    if (leidos != 3) st.SkipWithError("entradas");
  }
}
BENCHMARK(BM_FicherosDePresentacion);

void BM_ModificarPerfilSesion(benchmark::State& st) {
  Datos();
  Perfil_sesion s;
  int k = 0;
  for (auto _ : st) {
    std::string n = NombreSesion(k++ % kSesiones);
    // Each iteration is a read and a write of the same record, so the time covers both.
    if (LeerPerfilSesion(n.c_str(), nullptr, &s) != 0 || ModificarPerfilSesion(n.c_str(), &s) != 0)
      st.SkipWithError("modificar");
  }
}
BENCHMARK(BM_ModificarPerfilSesion);

}  // namespace

BENCHMARK_MAIN();
