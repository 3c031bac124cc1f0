#include "convert/descarga/plugin_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/estado/alarma.h"
#include "convert/descarga/qvn_io_plugin.h"
#include "platform/utiles/bloques_hilo.h"
#include "platform/utiles/ficheros.h"

namespace {

constexpr const char* kAmbito = "throut";
constexpr int kProfiles = 93;
constexpr size_t kMaxNombreIo = 23;  // "io" + name

void* AbrirFichero(const char* ruta, int anadir, void*) {
  return FileOpenDatos(ruta, anadir ? FILE_ANADE : FILE_CREA);
}

// Bytes written between two starts of writeback.
constexpr size_t kVolcado = 32 << 20;

// The file being written (the unload writes one file at a time) and the
// thread that writes it: the unload hands the bytes over and goes on.
struct Salida {
  FILE* f = nullptr;
  BloquesEnHilo hilo;
  VolcadoPeriodico volcado{kVolcado};
  std::atomic<int> error{0};  // errno of the write that failed
};
Salida salida;

// Writes one block to the file; writeback of what is written so far starts
// every 32 MB, so that the sync at the file's end finds little left to do.
bool EscribirBloque(int fd, const unsigned char* datos, size_t n) {
  if (FileWriteAll(fd, datos, n) != 0) {
    salida.error = errno;
    return false;
  }
  salida.volcado.Escritos(fd, static_cast<int64_t>(n));
  return true;
}

// Ends the thread of the file being written: true when every byte handed
// over was written.
bool TerminaSalida() {
  salida.f = nullptr;
  return !salida.hilo.Activo() || salida.hilo.Termina();
}

size_t EscribirFichero(const void* datos, size_t ln, size_t cuenta, void* handle) {
  FILE* f = static_cast<FILE*>(handle);
  if (f != salida.f) {
    TerminaSalida();
    salida.f = f;
    salida.volcado.Reinicia();
    salida.error = 0;
    const int fd = fileno(f);
    if (std::fflush(f) != 0 ||
        !salida.hilo.Inicia([fd](const unsigned char* d, size_t n) { return EscribirBloque(fd, d, n); })) {
      salida.f = nullptr;  // written here, in this thread
    }
  }
  if (salida.f == f) {
    if (salida.hilo.Anade(datos, ln * cuenta)) return cuenta;
    errno = salida.error != 0 ? salida.error.load() : EIO;
    return 0;
  }
  return std::fwrite(datos, ln, cuenta, f);
}

// The data reach the disk before the file counts as written.
int CerrarFichero(void* handle) {
  FILE* f = static_cast<FILE*>(handle);
  int rc = 0;
  if (f == salida.f && !TerminaSalida()) {
    errno = salida.error != 0 ? salida.error.load() : EIO;
    rc = -1;
  }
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
