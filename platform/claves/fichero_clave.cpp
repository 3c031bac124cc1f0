// Key files written over others: the former key kept, a private key never
// replaced by a public one.
#include "platform/claves/fichero_clave.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/estado/envvars.h"
#include "common/estado/fichero_propio.h"
#include "common/misc/guarda_anterior.h"
#include "common/misc/lugar.h"
#include "platform/perfil/limites.h"

namespace {

// Whether the directory of status `st` is the key directory: the one
// PKEY_SetStore set, or the data directory's cfg/.rsa (the path the key
// management writes versions under), whatever the path it was named by.
bool EsDirectorioDeClaves(const struct stat& st) {
  const char* fijado = PKEY_GetStore();
  for (const std::string& ruta : {std::string(fijado != nullptr ? fijado : ""), EnvDirDatos() + "/cfg/.rsa"}) {
    struct stat otro;
    if (!ruta.empty() && ::stat(ruta.c_str(), &otro) == 0 && otro.st_dev == st.st_dev && otro.st_ino == st.st_ino)
      return true;
  }
  return false;
}

// Opens the directory `ruta` of key files (lugar.h's rule for the links on
// the way) and holds it (flock) for this door alone until the descriptor
// is closed, so writers and RestauraClave in one directory go one at a
// time. The key directory is refused when another account can write it.
// The descriptor, or -1 with the reason in *error.
int TomaDirectorio(const std::string& ruta, bool por_defecto, std::string* error) {
  if (ruta.empty()) {
    *error = "directorio de claves no definido";
    return -1;
  }
  Recorrido r;
  if (!RecorrerDirectorio(ruta, &r)) {
    const int e = errno;
    const std::string enlace = MotivoEnlace(r);
    *error = !enlace.empty() ? enlace : (r.donde.empty() ? ruta : r.donde) + ": " + std::strerror(e);
    return -1;
  }
  struct stat st;
  if (::fstat(r.fd, &st) != 0) {
    *error = ruta + ": " + std::strerror(errno);
    ::close(r.fd);
    return -1;
  }
  // Another account that can write the key directory could put a key of
  // its own in place of one (a partner's public key, a private key the
  // engine signs with), or steer a write of root's.
  if ((!CuentaFiable(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) &&
      (por_defecto || EsDirectorioDeClaves(st))) {
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = ruta + ": directorio de claves de " + CuentaDe(st.st_uid) + " con modo " + modo +
             ": otra cuenta puede escribir en el, no se escribe ninguna clave";
    ::close(r.fd);
    return -1;
  }
  while (::flock(r.fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = ruta + ": " + std::strerror(errno);
      ::close(r.fd);
      return -1;
    }
  }
  return r.fd;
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

LoteClaves::LoteClaves(const char* directorio) : ruta_(directorio != nullptr ? directorio : PKEY_GetStore()) {
  fd_ = TomaDirectorio(ruta_, directorio == nullptr, &error_);
}

LoteClaves::~LoteClaves() {
  if (fd_ < 0) return;
  for (const Entrada& e : entradas_) {
    if (!e.aplicada && !e.igual) ::unlinkat(fd_, e.temporal.c_str(), 0);
  }
  ::close(fd_);
}

bool LoteClaves::Listo(std::string* error) const {
  if (fd_ < 0) *error = error_;
  return fd_ >= 0;
}

int LoteClaves::fd() const { return fd_; }

const std::string& LoteClaves::ruta() const { return ruta_; }

bool LoteClaves::Prepara(EVP_PKEY* key, const std::string& nombre, bool publica, const char* password,
                         std::string* error) {
  error->clear();
  if (!Listo(error)) return false;
  if (nombre.empty() || nombre.find('/') != std::string::npos || nombre == "." || nombre == "..") {
    *error = "nombre de clave invalido: " + nombre;
    return false;
  }
  const std::string ruta = ruta_ + "/" + nombre;
  for (const Entrada& e : entradas_) {
    if (e.nombre == nombre) {
      *error = ruta + ": ya preparada";
      return false;
    }
  }
  // Outside the key directory a key door writes only where no file the
  // installation keeps lies (the profile store, the DES store's key, ...).
  if (struct stat d; ::fstat(fd_, &d) != 0 || !EsDirectorioDeClaves(d)) {
    if (std::string m = MotivoFicheroPropio(fd_, nombre, ruta); !m.empty()) {
      *error = m;
      return false;
    }
  }
  Entrada e;
  e.nombre = nombre;
  struct stat st;
  e.existe = ::fstatat(fd_, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!e.existe && errno != ENOENT) {
    *error = ruta + ": " + std::strerror(errno);
    return false;
  }
  if (e.existe && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    *error = ruta + ": no es un fichero de clave";
    return false;
  }
  // What the name holds, or why it cannot be read (a link is not followed).
  std::string antes, ilegible;
  if (e.existe && S_ISLNK(st.st_mode)) ilegible = "es un enlace";
  else if (e.existe) Contenido(fd_, nombre, &antes, &ilegible);
  const bool leida = e.existe && ilegible.empty();
  // A public key never takes the place of a private one, nor of a file
  // that cannot be told apart from one.
  if (publica && leida && EsPrivada(antes)) {
    *error = ruta + " es una clave privada: no se sustituye por una clave publica";
    return false;
  }
  if (publica && e.existe && !leida) {
    *error = ruta + " no se puede leer (" + ilegible +
             "): puede ser una clave privada, no se sustituye por una clave publica";
    return false;
  }
  // The new key under a name no door lists (a leading '.'), made anew at
  // the directory's descriptor (a link planted under it is not followed),
  // later renamed over `nombre`.
  e.temporal = "." + nombre + ".nueva";
  ::unlinkat(fd_, e.temporal.c_str(), 0);
  char err[QVNCR_ERR_SIZE] = {};
  if (QVNCR_PKEY_write_at(key, fd_, ruta_.c_str(), e.temporal.c_str(), publica ? 1 : 0,
                          publica ? nullptr : password, err) != 1) {
    ::unlinkat(fd_, e.temporal.c_str(), 0);
    *error = err;
    return false;
  }
  std::string nuevo, motivo;
  if (leida && Contenido(fd_, e.temporal, &nuevo, &motivo) && nuevo == antes) {
    ::unlinkat(fd_, e.temporal.c_str(), 0);  // the same key: nothing replaced
    e.igual = true;
  }
  entradas_.push_back(e);
  return true;
}

bool LoteClaves::Aplica(std::vector<std::string>* guardadas, std::string* error) {
  guardadas->clear();
  error->clear();
  if (!Listo(error)) return false;
  for (Entrada& e : entradas_) {
    if (e.igual || e.aplicada) continue;
    const std::string ruta = ruta_ + "/" + e.nombre;
    if (e.existe && !EnlazaAnterior(fd_, e.nombre, &e.guardada, error)) {
      *error = "no se guarda la clave existente, no se escribe otra: " + ruta_ + "/" + *error;
    } else if (::renameat(fd_, e.temporal.c_str(), fd_, e.nombre.c_str()) != 0) {
      *error = ruta + ": " + std::strerror(errno);
      if (!e.guardada.empty()) ::unlinkat(fd_, e.guardada.c_str(), 0);  // `nombre` still holds it
      e.guardada.clear();
    } else {
      e.aplicada = true;
      continue;
    }
    // This one failed: the keys already applied are put back as they were.
    Devuelve(error);
    return false;
  }
  for (const Entrada& e : entradas_) guardadas->push_back(e.guardada);
  return true;
}

bool LoteClaves::Deshace(std::string* error) {
  error->clear();
  return Devuelve(error);
}

bool LoteClaves::Intacto() const {
  for (const Entrada& e : entradas_) {
    if (e.aplicada) return false;
  }
  return true;
}

bool LoteClaves::Devuelve(std::string* error) {
  bool ok = true;
  for (Entrada& e : entradas_) {
    if (!e.aplicada) continue;
    // A name that held nothing holds nothing again; else the former file
    // goes back under it (its kept link then names it no more).
    const bool vuelta = e.guardada.empty() ? ::unlinkat(fd_, e.nombre.c_str(), 0) == 0
                                           : ::renameat(fd_, e.guardada.c_str(), fd_, e.nombre.c_str()) == 0;
    if (vuelta) {
      e.aplicada = false;
      e.guardada.clear();
      continue;
    }
    ok = false;
    *error += (error->empty() ? "" : "; ") + std::string("no vuelve a su sitio ") + ruta_ + "/" + e.nombre + " (" +
              (e.guardada.empty() ? "" : "queda en " + ruta_ + "/" + e.guardada + ": ") + std::strerror(errno) + ")";
  }
  return ok;
}

bool EscribeClave(EVP_PKEY* key, const char* directorio, const std::string& nombre, bool publica,
                  const char* password, std::string* guardada, std::string* error) {
  guardada->clear();
  error->clear();
  LoteClaves lote(directorio);
  std::vector<std::string> guardadas;
  if (!lote.Prepara(key, nombre, publica, password, error) || !lote.Aplica(&guardadas, error)) return false;
  *guardada = guardadas.front();
  return true;
}

bool RestauraClave(const char* directorio, const std::string& nombre, const std::string& guardada) {
  std::string error;
  const std::string ruta = directorio != nullptr ? directorio : PKEY_GetStore();
  if (guardada.empty()) return false;
  const int fd = TomaDirectorio(ruta, directorio == nullptr, &error);
  if (fd < 0) return false;
  const bool ok = ::renameat(fd, guardada.c_str(), fd, nombre.c_str()) == 0;
  ::close(fd);
  return ok;
}

std::string AvisoClaveGuardada(const char* directorio, const std::string& guardada) {
  const std::string dir = directorio != nullptr ? directorio : PKEY_GetStore();
  return "la clave anterior queda en " + dir + "/" + guardada;
}
