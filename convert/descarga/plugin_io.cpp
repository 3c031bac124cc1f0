#include "convert/descarga/plugin_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/estado/alarma.h"
#include "convert/descarga/qvn_io_plugin.h"
#include "platform/utiles/ficheros.h"

namespace {

constexpr const char* kAmbito = "throut";
constexpr int kProfiles = 93;
constexpr size_t kMaxNombreIo = 23;  // "io" + name

void* AbrirFichero(const char* ruta, int anadir, void*) {
  return FileOpen(ruta, anadir ? FILE_ANADE : FILE_CREA);
}

// Bytes written between two starts of writeback.
constexpr size_t kVolcado = 32 << 20;

size_t EscribirFichero(const void* datos, size_t ln, size_t cuenta, void* handle) {
  FILE* f = static_cast<FILE*>(handle);
  const size_t n = std::fwrite(datos, ln, cuenta, f);
  // Writeback of what is written so far starts now, so that the sync at the
  // file's end finds little left to do. The unload writes one file at a time.
  static FILE* actual = nullptr;
  static size_t desde_volcado = 0;
  if (f != actual) {
    actual = f;
    desde_volcado = 0;
  }
  desde_volcado += n * ln;
  if (desde_volcado >= kVolcado) {
    desde_volcado = 0;
    sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return n;
}

// The data reach the disk before the file counts as written.
int CerrarFichero(void* handle) {
  FILE* f = static_cast<FILE*>(handle);
  int rc = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) rc = -1;
  if (rc == 0 && fsync(fileno(f)) != 0 && errno != EINVAL && errno != EROFS) rc = -1;
  if (std::fclose(f) != 0) rc = -1;
  return rc;
}

}  // namespace

OperacionesIO IO_Defecto() {
  OperacionesIO ops;
  ops.abrir = AbrirFichero;
  ops.escribir = EscribirFichero;
  ops.cerrar = CerrarFichero;
  ops.plugin = false;
  return ops;
}

void IO_NombreLibreria(const char* nombre, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (nombre == nullptr || nombre[0] == '\0' || std::strchr(nombre, '/') != nullptr) return;
  char io[kMaxNombreIo + 1];
  std::snprintf(io, sizeof io, "io%s", nombre);
  std::snprintf(out, size, "lib%s.so", io);
}

int IO_CargarPlugin(const char* nombre, OperacionesIO* ops) {
  char libreria[64];
  IO_NombreLibreria(nombre, libreria, sizeof libreria);
  if (libreria[0] == '\0') {
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][DL_Load %s]:nombre de modulo invalido\n", nombre != nullptr ? nombre : "");
    return kProfiles;
  }
  void* lib = dlopen(libreria, RTLD_LAZY | RTLD_GLOBAL);
  if (lib == nullptr) {
    const char* e = dlerror();
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][DL_Load %s]:%s\n", nombre, e != nullptr ? e : "");
    return kProfiles;
  }
  struct Simbolo {
    const char* nombre;
    bool requerido;
    void* valor;
  } simbolos[] = {{"IO_Open", true, nullptr},
                  {"IO_Write", true, nullptr},
                  {"IO_Close", true, nullptr},
                  {"IO_GetErrno", false, nullptr},
                  {"IO_StrError", false, nullptr}};
  for (auto& s : simbolos) {
    dlerror();
    s.valor = dlsym(lib, s.nombre);
    if (s.valor == nullptr && s.requerido) {
      ambito = kAmbito;
      LogInfo(1, "[APL_IO][DL_Sym %s][%s]:no encontrado\n", libreria, s.nombre);
      return kProfiles;
    }
  }
  ops->abrir = reinterpret_cast<IO_Open_t>(simbolos[0].valor);
  ops->escribir = reinterpret_cast<IO_Write_t>(simbolos[1].valor);
  ops->cerrar = reinterpret_cast<IO_Close_t>(simbolos[2].valor);
  ops->plugin = true;
  ambito = kAmbito;
  LogInfo(2, "[APL_IO][DL_Load %s]:%s cargada\n", nombre, libreria);
  return 0;
}
