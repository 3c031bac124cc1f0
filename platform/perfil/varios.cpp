// Small services: reading the end of a file, error texts, the validators'
// error callback and the state-database option.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/misc/es_fd.h"
#include "platform/perfil/perfil.h"

namespace {
// Atomic, so one thread may install the callback while another reports an error; null means there
// is no destination.
std::atomic<FuncionErrorPerfil> g_ferror{nullptr};
std::atomic<int> g_quirven_bd{0};
}  // namespace

long LeerFinalFichero(const char* ruta, unsigned long tam, char* buffer) {
  // A null buffer is accepted only when tam is 0, since nothing is then stored.
  if (ruta == nullptr || (tam > 0 && buffer == nullptr)) return -1;
  // A link or a FIFO in place of the file is neither followed nor waited
  // on: only a regular file is read.
  const int fd = FdAbrirRegular(ruta, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  unsigned long total = static_cast<unsigned long>(st.st_size);
  // Capping at the file size keeps the offset from going below zero: for 10 bytes, tam 4 reads 4
  // from offset 6, and tam 100 reads all 10 from offset 0.
  unsigned long quiero = tam < total ? tam : total;
  off_t pos = static_cast<off_t>(total - quiero);
  const ssize_t hecho = FdLeerTodo(fd, buffer, quiero, pos);
  close(fd);
  // No terminator is added here, so the caller must rely on the returned count.
  return hecho;
}

const char* GetFileErrorText(int codigo) {
  switch (codigo) {
    case PERFIL_OK: return "";
    case PERFIL_ABRIR: return "abrir fichero de perfiles";
    case PERFIL_CERRAR: return "cerrar fichero de perfiles";
    case PERFIL_LEER: return "leer fichero de perfiles";
    case PERFIL_ESCRIBIR: return "escribir fichero de perfiles";
    case PERFIL_NO_EXISTE: return "no esta dada de alta";
    case PERFIL_EXISTE: return "esta dada de alta";
    case PERFIL_CLAVE: return "clave";
    case PERFIL_VERIFICAR: return "verificar";
    case PERFIL_SERVIDOR: return "servidor de ficheros no arrancado";
    case PERFIL_REPETIDO: return "fichero ya en la presentacion";
    case PERFIL_CAMBIADO: return "modificada desde que se leyo";
    default: return "error desconocido";
  }
}

void set_ferror(FuncionErrorPerfil funcion) { g_ferror = funcion; }

int error_cb(const char* formato, ...) {
  // Loaded once, so the null check and the call use the same pointer even if set_ferror runs in
  // between.
  FuncionErrorPerfil f = g_ferror.load();
  if (f == nullptr || formato == nullptr) return 0;
  char texto[1024];
  va_list ap;
  va_start(ap, formato);
  vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  // The text is already formatted, so it travels as an argument of "%s": a % left in it is not
  // expanded again. Beyond 1023 characters it is cut.
  return f("%s", texto);
}

void SetQuirvenBD(int opcion) { g_quirven_bd = opcion; }
int GetQuirvenBD() { return g_quirven_bd.load(); }
