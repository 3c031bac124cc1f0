#include "common/misc/modos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Gives the regular file open on `fd` the data-file mode. False with errno.
bool ModoDatos(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return !S_ISREG(st.st_mode) || (st.st_mode & 07777) == MODO_FICHERO_DATOS || fchmod(fd, MODO_FICHERO_DATOS) == 0;
}

}  // namespace

int AbrirFicheroDatos(const char* path, int flags) { return AbrirFicheroDatosEn(AT_FDCWD, path, flags); }

int AbrirFicheroDatosEn(int dir, const char* path, int flags) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if ((flags & O_CREAT) == 0) return openat(dir, path, flags);
  int fd = -1;
  bool nuevo = true;
  if ((flags & (O_EXCL | O_TRUNC)) != 0) {
    // Made anew or emptied: its mode is the data mode in either case.
    fd = openat(dir, path, flags, MODO_FICHERO_DATOS);
  } else {
    // Tells a file it creates from one that was there: the latter keeps its
    // mode. A file removed in between is created on the next round.
    for (int i = 0; i < 3 && fd < 0; ++i) {
      fd = openat(dir, path, flags | O_EXCL, MODO_FICHERO_DATOS);
      nuevo = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = openat(dir, path, flags & ~O_CREAT);
      if (fd < 0 && errno != ENOENT) break;
    }
  }
  if (fd < 0) return -1;
  if (nuevo && !ModoDatos(fd)) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int CreateDirDatos(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return 0;
  }
  if (mkdir(path, MODO_DIRECTORIO_DATOS) == 0) return chmod(path, MODO_DIRECTORIO_DATOS) == 0 ? 1 : 0;
  const int e = errno;
  struct stat st;
  if (e == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 1;
  errno = e == EEXIST ? ENOTDIR : e;
  return 0;
}
