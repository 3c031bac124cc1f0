/*
 * Excludes other processes through record locks at the start of small files. A mutex is created,
 * taken with begin or test, released and destroyed; its handle is the descriptor itself, and
 * g_abiertos counts those between creation and destruction. The pair that takes a full path shares
 * the same region code but is not counted.
 */
#include "common/misc/locks_u.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/misc/modos.h"

namespace {

// Lock files opened by Lck_CreateMutex and not yet destroyed. The programs
// that take these locks are single-threaded.
int g_abiertos = 0;

// Creation and destruction cut a long name alike, to 99 characters, so both reach the same file.
void NombreFichero(char (&buf)[LCK_NOMBRE_MAX], const char* name) {
  snprintf(buf, sizeof buf, "LCK.%s", name ? name : "");
}

// Positions at offset 0 and applies a lockf command to the lock region.
int Region(int handle, int cmd) {
  if (handle <= 0) {
    errno = EBADF;
    return -1;
  }
  // lockf counts from the file position, which the write in Lck_MutexBegin leaves at 4; without
  // this the unlock would miss bytes 0 to 3.
  if (lseek(handle, 0, SEEK_SET) < 0) return -1;
  return lockf(handle, cmd, LCK_REGION);
}

}  // namespace

int Lck_CreateMutex(const char* name) {
  if (g_abiertos >= LCK_MAX_ABIERTOS) return -1;
  char path[LCK_NOMBRE_MAX];
  NombreFichero(path, name);
  int fd = AbrirFicheroDatos(path, O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fd == 0) {
    // Descriptor 0 cannot be told apart from an invalid handle: take another.
    int other = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    if (other < 0) return -1;
    fd = other;
  }
  lseek(fd, 0, SEEK_SET);
  ++g_abiertos;
  return fd;
}

int Lck_MutexBegin(int handle, const void* data) {
  if (Region(handle, F_LOCK) != 0) return -1;
  if (data == nullptr) return 0;
  if (lseek(handle, 0, SEEK_SET) < 0) return -1;
  // `data` must point to at least 4 readable bytes.
  ssize_t n = write(handle, data, 4);
  return n < 0 ? -1 : static_cast<int>(n);
}

int Lck_MutexEnd(int handle) { return Region(handle, F_ULOCK) == 0 ? 0 : -1; }

int Lck_MutexTest(int handle) {
  if (handle <= 0) return 0;
  return Region(handle, F_TLOCK) == 0 ? 1 : 0;
}

int Lck_DestroyMutex(int handle, const char* name) {
  if (handle <= 0) return -1;
  int rc = close(handle);
  if (g_abiertos > 0) --g_abiertos;
  if (name == nullptr) return rc;
  char path[LCK_NOMBRE_MAX];
  NombreFichero(path, name);
  return unlink(path) == 0 ? 0 : -1;
}

int Lck_BloquearRuta(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const int fd = AbrirFicheroDatos(path, O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc;
  // A signal may interrupt the wait; here it is resumed, while Lck_MutexBegin returns -1.
  do {
    rc = Region(fd, F_LOCK);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void Lck_LiberarRuta(int fd) {
  if (fd < 0) return;
  Region(fd, F_ULOCK);
  close(fd);
}
