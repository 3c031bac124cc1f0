// Key files written over others: the former key kept, a private key never
// replaced by a public one.
#include "platform/claves/fichero_clave.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/estado/envvars.h"
#include "common/estado/fichero_propio.h"
#include "common/misc/guarda_anterior.h"
#include "platform/perfil/limites.h"

namespace {

// The directory of the key files, open without following a link. Bloquea
// takes it for this door alone until the object ends (the descriptor is
// closed).
class Directorio {
 public:
  explicit Directorio(const char* ruta) : ruta_(ruta != nullptr ? ruta : PKEY_GetStore()) {
    if (!ruta_.empty()) fd_ = ::open(ruta_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  ~Directorio() {
    if (fd_ >= 0) ::close(fd_);
  }
  Directorio(const Directorio&) = delete;
  Directorio& operator=(const Directorio&) = delete;
  int fd() const { return fd_; }
  const std::string& ruta() const { return ruta_; }
  // Waits until no other door holds the directory and holds it; false with
  // errno when it cannot.
  bool Bloquea() const {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

 private:
  std::string ruta_;
  int fd_ = -1;
};

// Whether the directory open as `fd` is the key directory: the one
// PKEY_SetStore set, or the installation's "<data>/cfg/.rsa".
bool EsDirectorioDeClaves(int fd) {
  struct stat a;
  if (::fstat(fd, &a) != 0) return false;
  const char* fijado = PKEY_GetStore();
  for (const std::string& claves : {std::string(fijado != nullptr ? fijado : ""), EnvDirDatos() + "/cfg/.rsa"}) {
    struct stat b;
    if (!claves.empty() && ::stat(claves.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return true;
  }
  return false;
}

// The bytes of the regular file `nombre` of `dir` (at most 64 KiB, a key
// file's size many times over); false with the reason in `*motivo` when it
// is no such file or cannot be read.
bool Contenido(int dir, const std::string& nombre, std::string* datos, std::string* motivo) {
  datos->clear();
  const int fd = ::openat(dir, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *motivo = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) *motivo = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) *motivo = "no es un fichero";
  else if (st.st_size > 65536) *motivo = "mas de 64 KiB";
  char buf[4096];
  while (motivo->empty()) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *motivo = std::strerror(errno);
    if (n <= 0) break;
    datos->append(buf, static_cast<size_t>(n));
    if (datos->size() > 65536) *motivo = "mas de 64 KiB";
  }
  ::close(fd);
  return motivo->empty();
}

// Whether PEM text holds a private key: a line with a "-----BEGIN ...PRIVATE
// KEY-----" block (PKCS#8, encrypted or not, or a type's own form such as
// RSA or EC), wherever it stands in the file, as a PEM reader finds it after
// comments or other blocks.
bool EsPrivada(const std::string& pem) {
  for (size_t inicio = 0; inicio < pem.size();) {
    size_t fin = pem.find('\n', inicio);
    if (fin == std::string::npos) fin = pem.size();
    const std::string_view linea(pem.data() + inicio, fin - inicio);
    const size_t begin = linea.find("-----BEGIN ");
    if (begin != std::string_view::npos && linea.find("PRIVATE KEY-----", begin) != std::string_view::npos)
      return true;
    inicio = fin + 1;
  }
  return false;
}

}  // namespace

std::string MotivoNombreClave(std::string_view nombre) {
  const std::string n(nombre);
  if (const std::string m = MotivoLimite("nombre de clave " + n, n, kLimiteLabelClave); !m.empty()) return m;
  if (!n.empty() && (n.front() == ' ' || n.back() == ' '))
    return "nombre de clave '" + n + "': con blancos al principio o al final no lo nombra ningun perfil";
  bool valido = !n.empty() && n[0] != '.' && n.find('/') == std::string::npos;
  for (const char c : n) valido = valido && static_cast<unsigned char>(c) > ' ' && c != 0x7F;
  return valido ? std::string() : "nombre de clave invalido: '" + n + "'";
}

bool EscribeClave(EVP_PKEY* key, const char* directorio, const std::string& nombre, bool publica,
                  const char* password, std::string* guardada, std::string* error) {
  guardada->clear();
  error->clear();
  Directorio dir(directorio);
  // One door at a time replaces a key of the directory: two writers would
  // each keep the same former file and one replaced key would be lost.
  if (dir.fd() < 0 || !dir.Bloquea()) {
    *error = (dir.ruta().empty() ? std::string("directorio de claves no definido")
                                 : dir.ruta() + ": " + std::strerror(errno));
    return false;
  }
  if (nombre.empty() || nombre.find('/') != std::string::npos || nombre == "." || nombre == "..") {
    *error = "nombre de clave invalido: " + nombre;
    return false;
  }
  const std::string ruta = dir.ruta() + "/" + nombre;
  // Outside the key directory a key door writes only where no file the
  // installation keeps lies (the profile store, the DES store's key, ...).
  if (!EsDirectorioDeClaves(dir.fd())) {
    if (std::string m = MotivoFicheroPropio(dir.fd(), nombre, ruta); !m.empty()) {
      *error = m;
      return false;
    }
  }
  struct stat st;
  const bool existe = ::fstatat(dir.fd(), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existe && errno != ENOENT) {
    *error = ruta + ": " + std::strerror(errno);
    return false;
  }
  if (existe && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    *error = ruta + ": no es un fichero de clave";
    return false;
  }
  // What the name holds, or why it cannot be read (a link is not followed).
  std::string antes, ilegible;
  if (existe && S_ISLNK(st.st_mode)) ilegible = "es un enlace";
  else if (existe) Contenido(dir.fd(), nombre, &antes, &ilegible);
  const bool leida = existe && ilegible.empty();
  // A public key never takes the place of a private one, nor of a file
  // that cannot be told apart from one.
  if (publica && leida && EsPrivada(antes)) {
    *error = ruta + " es una clave privada: no se sustituye por una clave publica";
    return false;
  }
  if (publica && existe && !leida) {
    *error = ruta + " no se puede leer (" + ilegible +
             "): puede ser una clave privada, no se sustituye por una clave publica";
    return false;
  }
  // The new key under a name no door lists (a leading '.'), then renamed
  // over `nombre`.
  const std::string temporal = "." + nombre + ".nueva";
  ::unlinkat(dir.fd(), temporal.c_str(), 0);
  char err[QVNCR_ERR_SIZE] = {};
  if (QVNCR_PKEY_write(key, dir.ruta().c_str(), temporal.c_str(), publica ? 1 : 0, publica ? nullptr : password,
                       err) != 1) {
    ::unlinkat(dir.fd(), temporal.c_str(), 0);
    *error = err;
    return false;
  }
  std::string nuevo, motivo;
  if (leida && Contenido(dir.fd(), temporal, &nuevo, &motivo) && nuevo == antes) {
    ::unlinkat(dir.fd(), temporal.c_str(), 0);  // the same key: nothing replaced
    return true;
  }
  if (existe && !EnlazaAnterior(dir.fd(), nombre, guardada, error)) {
    *error = "no se guarda la clave existente, no se escribe otra: " + dir.ruta() + "/" + *error;
    ::unlinkat(dir.fd(), temporal.c_str(), 0);
    return false;
  }
  if (::renameat(dir.fd(), temporal.c_str(), dir.fd(), nombre.c_str()) != 0) {
    *error = ruta + ": " + std::strerror(errno);
    ::unlinkat(dir.fd(), temporal.c_str(), 0);
    if (!guardada->empty()) ::unlinkat(dir.fd(), guardada->c_str(), 0);  // `nombre` still holds it
    guardada->clear();
    return false;
  }
  return true;
}

bool RestauraClave(const char* directorio, const std::string& nombre, const std::string& guardada) {
  Directorio dir(directorio);
  if (dir.fd() < 0 || guardada.empty() || !dir.Bloquea()) return false;
  return ::renameat(dir.fd(), guardada.c_str(), dir.fd(), nombre.c_str()) == 0;
}

std::string AvisoClaveGuardada(const char* directorio, const std::string& guardada) {
  const std::string dir = directorio != nullptr ? directorio : PKEY_GetStore();
  return "la clave anterior queda en " + dir + "/" + guardada;
}
