// Fuzz target of the readers of the ".sts" state records: the input is the
// state file of a presentation, read through the record class and through
// the query service. The file lives in a directory of its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/estado/estado.h"

namespace {

// The directory of the state file, made on first use and removed at exit.
char g_dir[] = "/tmp/qvn_fuzz_estado.XXXXXX";

const char* Directorio() {
  static const bool hecho = [] {
    if (mkdtemp(g_dir) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    return true;
  }();
  (void)hecho;
  return g_dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n > 4096) return 0;
  std::string dir = Directorio();
  const std::string ruta = dir + "/P1E.sts";
  FILE* f = std::fopen(ruta.c_str(), "wb");
  if (f == nullptr) return 0;
  if (n > 0) std::fwrite(datos, 1, n, f);
  std::fclose(f);
  try {
    RegistroEstado r("P1");
    r.SetSentido('E');
    if (r.LeerRegistro(&dir)) {
      if (r.GetEstado().size() > fichero_estado::LEN_ESTADO ||
          r.GetTimestamp().size() > fichero_estado::LEN_TIMESTAMP) {
        __builtin_trap();
      }
    }
  } catch (const std::exception&) {
  }
  BD_SetServidor(dir.c_str());
  DatosEstado e, r;
  if (BD_ConsultaEstado("P1", &e, &r) == 1) {
    if (strnlen(e.estado, sizeof e.estado) == sizeof e.estado ||
        strnlen(e.timestamp, sizeof e.timestamp) == sizeof e.timestamp) {
      __builtin_trap();
    }
  }
  return 0;
}
