#include "server/lib/cerrojo_carga.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/misc/es_fd.h"
#include "server/lib/gsts.h"

namespace qvn::srv {

namespace {

// The lock file, a regular file of this account, opened with `flags`; -1
// with errno when it cannot be.
int AbreCerrojo(const std::string& id, int flags) {
  const std::string ruta = RutaFicheroPresentacion(id, 'E', ".cnv");
  if (ruta.empty()) {
    errno = EINVAL;
    return -1;
  }
  const int fd = FdAbrirRegular(ruta.c_str(), flags, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

struct flock Todo(short tipo) {
  struct flock l {};
  l.l_type = tipo;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  return l;
}

}  // namespace

pid_t TomaCerrojoCarga(const std::string& id) {
  const int fd = AbreCerrojo(id, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  int e = 0;
  // A holder that ends between the try and the look lets it be taken.
  for (int intento = 0; intento < 3; ++intento) {
    struct flock l = Todo(F_WRLCK);
    if (fcntl(fd, F_SETLK, &l) == 0) return 0;  // fd kept: the lock lives with it
    e = errno;
    struct flock quien = Todo(F_WRLCK);
    if ((e != EAGAIN && e != EACCES) || fcntl(fd, F_GETLK, &quien) != 0) break;
    if (quien.l_type != F_UNLCK && quien.l_pid > 0) {
      close(fd);
      return quien.l_pid;
    }
  }
  close(fd);
  errno = e;
  return -1;
}

pid_t TitularCerrojoCarga(const std::string& id) {
  const int fd = AbreCerrojo(id, O_RDONLY);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  struct flock quien = Todo(F_WRLCK);
  const int rc = fcntl(fd, F_GETLK, &quien);
  const int e = errno;
  close(fd);
  if (rc != 0) {
    errno = e;
    return -1;
  }
  return quien.l_type == F_UNLCK ? 0 : quien.l_pid;
}

}  // namespace qvn::srv
