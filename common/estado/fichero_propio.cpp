// The files the installation keeps, judged by identity (see fichero_propio.h).
#include "common/estado/fichero_propio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/estado/envvars.h"
#include "common/misc/guarda_anterior.h"

namespace {

struct Propio {
  std::string ruta;
  dev_t dev;
  ino_t ino;
};

bool Mismo(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

const char* Variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// The directories whose every entry the installation keeps, as they stand
// now (a link of the installation's to one is followed); one missing is
// left out.
std::vector<Propio> DirectoriosPropios() {
  const std::string home = EnvDirHome(), datos = EnvDirDatos();
  std::vector<std::string> rutas = {home + "/cfg", home + "/log", home + "/bin", datos + "/cfg", datos + "/tmp"};
  if (const char* colas = Variable("QVN_COLAS_DIR")) rutas.push_back(colas);
  std::vector<Propio> v;
  for (const std::string& r : rutas) {
    struct stat st;
    if (::stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) v.push_back({r, st.st_dev, st.st_ino});
  }
  return v;
}

// The home and data directories, where only some names are the
// installation's (EsNombrePropioDeRaiz).
std::vector<Propio> Raices() {
  std::vector<Propio> v;
  for (const std::string& r : {EnvDirHome(), EnvDirDatos()}) {
    struct stat st;
    if (::stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) v.push_back({r, st.st_dev, st.st_ino});
  }
  return v;
}

// The DES store, its temporary, its former copies and the older RSA store
// ("ckds.*"), and the lock files ("LCK.*").
bool EsNombrePropioDeRaiz(const std::string& nombre) {
  return nombre.rfind("ckds.", 0) == 0 || nombre.rfind("LCK.", 0) == 0;
}

// The own directory that holds the directory open as `dir`, at any depth
// (its ancestors are walked by "..", so however the path was spelled);
// null when none does.
const Propio* DirectorioQueLoTiene(int dir, const std::vector<Propio>& propios) {
  int actual = ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const Propio* hallado = nullptr;
  for (int paso = 0; actual >= 0 && hallado == nullptr && paso < 4096; ++paso) {
    struct stat st;
    if (::fstat(actual, &st) != 0) break;
    for (const Propio& p : propios) {
      if (p.dev == st.st_dev && p.ino == st.st_ino) hallado = &p;
    }
    const int arriba = ::openat(actual, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat sa;
    const bool raiz = arriba < 0 || ::fstat(arriba, &sa) != 0 || Mismo(sa, st);
    ::close(actual);
    actual = arriba;
    if (raiz) break;
  }
  if (actual >= 0) ::close(actual);
  return hallado;
}

// Looks for the file of identity `buscado` below the directory `ruta`
// (links not followed, at most `hondo` levels down); `solo_raiz`: only the
// names EsNombrePropioDeRaiz takes, no subdirectory. True with its path.
bool Busca(const std::string& ruta, const struct stat& buscado, int hondo, bool solo_raiz, std::string* hallado) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  bool encontrado = false;
  std::vector<std::string> debajo;
  while (!encontrado) {
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string nombre = e->d_name;
    if (nombre == "." || nombre == "..") continue;
    if (solo_raiz && !EsNombrePropioDeRaiz(nombre)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (Mismo(st, buscado)) {
      *hallado = ruta + "/" + nombre;
      encontrado = true;
    } else if (S_ISDIR(st.st_mode) && !solo_raiz && hondo > 0) {
      debajo.push_back(nombre);
    }
  }
  ::closedir(d);
  for (const std::string& n : debajo) {
    if (!encontrado) encontrado = Busca(ruta + "/" + n, buscado, hondo - 1, false, hallado);
  }
  return encontrado;
}

// The path of the kept file whose identity `st` has; empty when it is none.
// A file of one link has its one name: only the files the settings place
// outside the installation's directories need looking at then (its name in
// them was judged by where it lies).
std::string FicheroGuardado(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "";
  for (const char* var : {"QVN_CKDS_KEK", "QVN_PASSWD_SECRET"}) {
    struct stat sv;
    const char* r = Variable(var);
    if (r != nullptr && ::stat(r, &sv) == 0 && Mismo(sv, st)) return r;
  }
  if (st.st_nlink <= 1) return "";
  std::string hallado;
  for (const Propio& p : DirectoriosPropios()) {
    if (Busca(p.ruta, st, 8, false, &hallado)) return hallado;
  }
  for (const Propio& p : Raices()) {
    if (Busca(p.ruta, st, 0, true, &hallado)) return hallado;
  }
  return "";
}

std::string MotivoGuardado(const std::string& ruta, const std::string& guardado) {
  return ruta + ": es " + guardado + ", un fichero que la instalacion guarda: no se escribe sobre el";
}

std::string MotivoIdentidad(const struct stat& st, const std::string& ruta) {
  const std::string guardado = FicheroGuardado(st);
  return guardado.empty() ? std::string() : MotivoGuardado(ruta, guardado);
}

// The directory part of a path and its last name ("." for none).
std::pair<std::string, std::string> Partes(const std::string& ruta) {
  const size_t barra = ruta.find_last_of('/');
  if (barra == std::string::npos) return {".", ruta};
  return {barra == 0 ? "/" : ruta.substr(0, barra), ruta.substr(barra + 1)};
}

}  // namespace

std::string MotivoFicheroPropio(int dir, const std::string& nombre, const std::string& ruta) {
  const std::vector<Propio> propios = DirectoriosPropios();
  if (const Propio* p = DirectorioQueLoTiene(dir, propios))
    return ruta + ": esta en " + p->ruta +
           ", donde la instalacion guarda sus ficheros (perfiles, claves, logs): no se escribe ahi";
  struct stat sd;
  if (EsNombrePropioDeRaiz(nombre) && ::fstat(dir, &sd) == 0) {
    for (const Propio& r : Raices()) {
      if (r.dev == sd.st_dev && r.ino == sd.st_ino) return MotivoGuardado(ruta, r.ruta + "/" + nombre);
    }
  }
  struct stat st;
  if (::fstatat(dir, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
  return MotivoIdentidad(st, ruta);
}

std::string MotivoDescriptorPropio(int fd, const std::string& ruta) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? MotivoIdentidad(st, ruta) : std::string();
}

std::string MotivoRutaPropia(const std::string& ruta) {
  const auto [dir, nombre] = Partes(ruta);
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "";  // the write fails and says why
  std::string m = MotivoFicheroPropio(fd, nombre, ruta);
  ::close(fd);
  return m;
}

int AbreSalidaOperador(const std::string& ruta, int flags, mode_t modo, std::string* motivo) {
  motivo->clear();
  const auto [dir, nombre] = Partes(ruta);
  const int d = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return -1;
  *motivo = nombre.empty() ? ruta + ": no es un fichero" : MotivoFicheroPropio(d, nombre, ruta);
  int fd = -1;
  if (motivo->empty()) {
    // Truncated only once judged: O_TRUNC would empty it at the open.
    fd = ::openat(d, nombre.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, modo);
    struct stat st;
    const int error = errno;
    if (fd < 0 && error == ELOOP && ::fstatat(d, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      *motivo = ruta + ": es un enlace simbolico: no se sigue, no se escribe";
    errno = error;
  }
  const int error = errno;
  ::close(d);
  errno = error;
  // What was opened, judged again: the name may have been changed since.
  if (fd >= 0) *motivo = MotivoDescriptorPropio(fd, ruta);
  if (fd >= 0 && motivo->empty() && (flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (fd >= 0 && !motivo->empty()) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool GuardaAntesDeSustituir(const std::string& ruta, std::string* guardada, std::string* error) {
  guardada->clear();
  const auto [dir, nombre] = Partes(ruta);
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  *error = nombre.empty() ? ruta + ": no es un fichero" : MotivoFicheroPropio(d, nombre, ruta);
  struct stat st;
  if (error->empty() && ::fstatat(d, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    std::string kept;
    if (EnlazaAnterior(d, nombre, &kept, error)) *guardada = dir + "/" + kept;
    else *error = "no se guarda " + ruta + ", no se escribe otro: " + dir + "/" + *error;
  }
  ::close(d);
  return error->empty();
}
