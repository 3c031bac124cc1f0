/*
 * Turns client paths into kernel operations beneath one directory, which Fija stores both as
 * canonical text and as an open descriptor. Relativa compares a path with that text and yields the
 * part below it; Abre hands this part to openat2, while the operations on a name go through Padre,
 * which opens the parent and leaves the last part for an *at call. Fija has to succeed first:
 * until then the stored text is empty, which counts as confining, and the descriptor is -1.
 */
#include "hub/raiz.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/utiles/ficheros.h"

namespace {

int Openat2(int dirfd, const char* ruta, uint64_t flags, mode_t modo) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  // openat2 fails with EINVAL on a non-zero mode when nothing is to be created, where open would
  // ignore it.
  how.mode = (flags & O_CREAT) ? modo : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long r;
  do {
    r = syscall(SYS_openat2, dirfd, ruta, &how, sizeof how);
  } while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}

// Joins repeated slashes and drops a trailing one (except for "/").
std::string Limpia(const std::string& ruta) {
  // Works on the text alone: "/a//b/" becomes "/a/b", but "." and ".." stay for the kernel to
  // resolve.
  std::string r;
  for (char c : ruta) {
    if (c == '/' && !r.empty() && r.back() == '/') continue;
    r += c;
  }
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// Relativa gives "." for the root itself, so this also keeps the root from being deleted or moved.
bool NombreValido(const std::string& n) { return !n.empty() && n != "." && n != ".."; }

}  // namespace

LugarHub::~LugarHub() {
  if (dirfd >= 0) close(dirfd);
}

RaizHub::~RaizHub() {
  if (fd_ >= 0) close(fd_);
}

bool RaizHub::Fija(const std::string& ruta, const std::string& cwd, std::string* error) {
  const std::string completa = (!ruta.empty() && ruta[0] == '/') ? ruta : cwd + "/" + ruta;
  char real[PATH_MAX];
  // Links are resolved here because Relativa compares text: an absolute client path that reaches
  // the root through a link is refused.
  if (realpath(completa.c_str(), real) == nullptr) {
    *error = "raiz " + ruta + ": " + std::strerror(errno);
    return false;
  }
  const int fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "raiz " + ruta + ": " + std::strerror(errno);
    return false;
  }
  // The old root is dropped only once the new one is open, so a failed call leaves the previous
  // one in force.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  raiz_ = real;
  cwd_ = cwd;
  return true;
}

bool RaizHub::Relativa(const char* ruta, std::string* rel) const {
  const std::string completa = Limpia(ruta[0] == '/' ? std::string(ruta) : cwd_ + "/" + ruta);
  if (completa == raiz_) {
    rel->assign(1, '.');
    return true;
  }
  // The slash test keeps "/srv/hubs/x" out of a root "/srv/hub". "/srv/hub/../x" passes as "../x",
  // and openat2 then refuses it.
  if (completa.size() > raiz_.size() && completa.compare(0, raiz_.size(), raiz_) == 0 &&
      completa[raiz_.size()] == '/') {
    *rel = completa.substr(raiz_.size() + 1);
    return true;
  }
  errno = EACCES;
  return false;
}

int RaizHub::Abre(const char* ruta, int flags, mode_t modo) const {
  if (!Confina()) return open(ruta, flags | O_CLOEXEC, modo);
  std::string rel;
  if (!Relativa(ruta, &rel)) return -1;
  return Openat2(fd_, rel.c_str(), static_cast<uint64_t>(flags), modo);
}

bool RaizHub::Padre(const char* ruta, LugarHub* lugar) const {
  if (lugar->dirfd >= 0) close(lugar->dirfd);
  // Reset before anything can fail, or the destructor would close the old descriptor number a
  // second time.
  lugar->dirfd = AT_FDCWD;
  if (!Confina()) {
    lugar->nombre = ruta;
    if (lugar->nombre.empty()) {
      errno = ENOENT;
      return false;
    }
    return true;
  }
  std::string rel;
  if (!Relativa(ruta, &rel)) return false;
  // "a/b/c" splits into "a/b" and "c"; a bare "c" has "." as its parent.
  const size_t barra = rel.rfind('/');
  const std::string padre = barra == std::string::npos ? "." : rel.substr(0, barra);
  lugar->nombre = barra == std::string::npos ? rel : rel.substr(barra + 1);
  if (!NombreValido(lugar->nombre)) {
    errno = EACCES;
    return false;
  }
  const int fd = Openat2(fd_, padre.c_str(), O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return false;
  lugar->dirfd = fd;
  return true;
}

int RaizHub::Crea(const char* ruta, LugarHub* lugar) const {
  if (!Padre(ruta, lugar)) return -1;
  const int nofollow = Confina() ? O_NOFOLLOW : 0;
  const char* nombre = lugar->nombre.c_str();
  // A new file is made exclusively, so that its mode is set only on a file
  // this call created; an existing one is truncated and keeps its mode.
  for (int intento = 0; intento < 100; ++intento) {
    int fd = openat(lugar->dirfd, nombre, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | nofollow, MODO_FICHERO_DATOS);
    if (fd >= 0) {
      if (fchmod(fd, MODO_FICHERO_DATOS) == 0) return fd;
      // Saved because close and unlinkat may overwrite errno.
      const int e = errno;
      close(fd);
      unlinkat(lugar->dirfd, nombre, 0);
      errno = e;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return -1;
    fd = openat(lugar->dirfd, nombre, O_WRONLY | O_TRUNC | O_CLOEXEC | nofollow);
    // Only a vanished file or an interrupted call leads to another try; a link refused by
    // O_NOFOLLOW returns -1 here.
    if (fd >= 0 || (errno != ENOENT && errno != EINTR)) return fd;
    // Removed in between: create it after all.
  }
  errno = EEXIST;
  return -1;
}

int RaizHub::CreaDir(const char* ruta) const {
  if (!Confina()) return CreateDirDatos(ruta);
  LugarHub l;
  if (!Padre(ruta, &l)) return 0;
  if (mkdirat(l.dirfd, l.nombre.c_str(), MODO_DIRECTORIO_DATOS) == 0) {
    // The mode whatever the umask; opened without following a link, in case
    // the name was replaced meanwhile.
    const int fd = openat(l.dirfd, l.nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool hecho = fd >= 0 && fchmod(fd, MODO_DIRECTORIO_DATOS) == 0;
    if (fd >= 0) close(fd);
    return hecho ? 1 : 0;
  }
  struct stat st;
  // errno is still mkdirat's. An existing directory counts as success with its mode untouched, a
  // link to one does not.
  return errno == EEXIST && fstatat(l.dirfd, l.nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

int RaizHub::Borra(const char* ruta) const {
  if (!Confina()) return FileDelete(ruta);
  LugarHub l;
  if (!Padre(ruta, &l)) return -1;
  return unlinkat(l.dirfd, l.nombre.c_str(), 0);
}

int RaizHub::Mueve(const char* desde, const char* hasta) const {
  if (!Confina()) return FileMove(desde, hasta);
  LugarHub a, b;
  // Both parents stay open until the rename is done, and the destructors close them on every
  // return.
  if (!Padre(desde, &a) || !Padre(hasta, &b)) return -1;
  return renameat(a.dirfd, a.nombre.c_str(), b.dirfd, b.nombre.c_str());
}
