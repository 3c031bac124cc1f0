/*
 * Moves whole buffers through descriptors, replaces a file by writing a temporary one and renaming
 * it, opens regular files and raises the descriptor limit. Failures are told through errno, so the
 * code saves it before a close, an unlink or a string assignment that could change it.
 */
#include "common/misc/es_fd.h"

#include <sys/resource.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

int FdEscribirTodo(int fd, const void* data, size_t n, off_t pos) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = pos >= 0 ? pwrite(fd, p, n, pos) : write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // Repeating a write that makes no progress could loop for ever, so zero bytes count as a
    // failure.
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return -1;
    }
    p += w;
    n -= static_cast<size_t>(w);
    // A write of 3 bytes out of 10 at offset 100 goes on at 103 with 7 left. A negative `pos` must
    // stay as it is, or the next round would change from write to pwrite.
    if (pos >= 0) pos += w;
  }
  return 0;
}

ssize_t FdLeerTodo(int fd, void* buf, size_t n, off_t pos) {
  char* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        pos >= 0 ? pread(fd, p + got, n - got, pos + static_cast<off_t>(got)) : read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

namespace {

std::string DirectorioDe(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int FdReemplazarFichero(const char* path, const char* temp_path, const void* data, size_t n, unsigned mode,
                        bool modo_exacto, void (*before_rename)(), bool duradero) {
  const int fd = open(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // The order matters: mode, data, then the flush that covers both. The first step that fails
  // stops the rest and leaves its errno.
  bool ok = (!modo_exacto || fchmod(fd, mode) == 0) && FdEscribirTodo(fd, data, n) == 0 &&
            (!duradero || fsync(fd) == 0);
  int err = errno;
  // Some file systems report a failed write only at close, so its result decides whether the
  // rename may happen.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    if (before_rename != nullptr) before_rename();
    ok = rename(temp_path, path) == 0;
    err = errno;
  }
  // Reached with `path` untouched, whether the writing or the rename failed.
  if (!ok) {
    unlink(temp_path);
    errno = err;
    return -1;
  }
  if (!duradero) return 0;
  // Make the rename itself durable.
  const int dfd = open(DirectorioDe(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

namespace {

const char* TipoDeFichero(mode_t modo) {
  if (S_ISFIFO(modo)) return "FIFO";
  if (S_ISLNK(modo)) return "enlace simbolico";
  if (S_ISDIR(modo)) return "directorio";
  if (S_ISSOCK(modo)) return "socket";
  return "dispositivo";
}

}  // namespace

int FdAbrirRegular(const char* path, int flags, unsigned mode, std::string* que) {
  const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    const int e = errno;
    if (que != nullptr && e == ELOOP) *que = TipoDeFichero(S_IFLNK);
    if (que != nullptr && e == EISDIR) *que = TipoDeFichero(S_IFDIR);
    // Assigning to *que may allocate memory and change errno.
    errno = e;
    return -1;
  }
  struct stat st;
  int e = 0;
  if (fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    if (que != nullptr) *que = TipoDeFichero(st.st_mode);
    e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    // The flags are read back and only O_NONBLOCK is taken out, so that others, such as O_APPEND,
    // survive.
    const int f = fcntl(fd, F_GETFL);
    if (f != -1 && fcntl(fd, F_SETFL, f & ~O_NONBLOCK) == 0) return fd;
    e = errno;
  }
  close(fd);
  errno = e;
  return -1;
}

std::string FdNoRegular(const std::string& que) {
  return que.empty() ? std::string() : "no es un fichero regular: " + que;
}

long SubirLimiteDescriptores(long sin_limite) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return sin_limite;
  if (rl.rlim_cur < rl.rlim_max) {
    const rlim_t antes = rl.rlim_cur;
    rl.rlim_cur = rl.rlim_max;
    // When the raise is refused the old soft limit still rules, and that is the one reported.
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) rl.rlim_cur = antes;
  }
  return rl.rlim_cur == RLIM_INFINITY ? 1L << 30 : static_cast<long>(std::min<rlim_t>(rl.rlim_cur, 1L << 30));
}
