/*
 * Opens directories and files one component at a time, relative to the descriptor of the directory
 * already reached, and decides by owner and mode what may be used. RecorrerDirectorio walks a
 * whole path and follows the links SigueEnlace accepts; AbrirFicheroRecorrido adds a file at its
 * end. AbrirLugar opens its fixed part through that walk and then goes down the rest without
 * following links, making directories when asked. A refusal sets errno and leaves its reason as
 * text in *motivo or as a Recorrido::Rechazo, which MotivoEnlace can put into words.
 */
#include "common/misc/lugar.h"

#include "common/misc/modos.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Links followed in the fixed part before the walk gives up, as the
// kernel's own limit.
constexpr int kMaxEnlaces = 40;

// Leaves -1 behind, so an error path may call it again on the same variable without closing a
// descriptor reused elsewhere.
void Cierra(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Empty components vanish: "/a//b/" gives "a" and "b". The leading '/' is lost too, so callers
// test for it themselves. After a final '/' the index equals the size, and the last search ends
// the loop.
std::deque<std::string> Componentes(const std::string& ruta) {
  std::deque<std::string> r;
  size_t i = 0;
  while (i <= ruta.size()) {
    const size_t fin = ruta.find('/', i);
    const std::string c = ruta.substr(i, fin == std::string::npos ? std::string::npos : fin - i);
    if (!c.empty()) r.push_back(c);
    if (fin == std::string::npos) break;
    i = fin + 1;
  }
  return r;
}

// The current directory is left out of the text: "." and "a" give "a", while "/" and "a" give
// "/a".
std::string Une(const std::string& dir, const std::string& c) {
  if (dir.empty() || dir == ".") return c;
  return dir.back() == '/' ? dir + c : dir + "/" + c;
}

// The mask drops the file type bits, so a sticky directory open to everyone reads "1777".
std::string Modo(mode_t m) {
  char b[8];
  std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(m & 07777));
  return b;
}

// Returns false so that a caller can return the refusal directly. errno is set last because the
// assignment may change it.
bool Rechaza(std::string* motivo, const std::string& texto, int e) {
  if (motivo != nullptr) *motivo = texto;
  errno = e;
  return false;
}

// A link met on a walk, in the directory of status `dir` (`donde` its
// path): refused into *r (which rule, the link's and the directory's
// status) when another account owns it or could replace it (see the
// header); else its target in *objetivo. 0, or errno.
int SigueEnlace(int d, const std::string& nombre, const struct stat& dir, const struct stat& enlace,
                const std::string& donde, Recorrido* r, std::string* objetivo) {
  // The link's owner is judged first; a link of an accepted owner is still refused when its
  // directory lets others replace it.
  const Recorrido::Rechazo rechazo = !CuentaFiable(enlace.st_uid)          ? Recorrido::kEnlaceAjeno
                                     : OtrosPuedenSustituir(dir, enlace) ? Recorrido::kEnlaceSustituible
                                                                         : Recorrido::kNinguno;
  if (rechazo != Recorrido::kNinguno) {
    r->rechazo = rechazo;
    r->enlace = enlace;
    r->dir = dir;
    r->dir_enlace = donde;
    return ELOOP;
  }
  // readlinkat cuts a long target without saying so. With one byte beyond PATH_MAX, a full buffer
  // means the target may be cut, and it is refused. An empty target is refused too, as the callers
  // read its first character.
  std::vector<char> destino(PATH_MAX + 1);
  const ssize_t n = readlinkat(d, nombre.c_str(), destino.data(), destino.size());
  if (n < 0) return errno;
  if (n == 0 || static_cast<size_t>(n) >= destino.size()) return ENAMETOOLONG;
  objetivo->assign(destino.data(), static_cast<size_t>(n));
  return 0;
}

// Opens the fixed part `dir` as the operator typed it (see the header).
// The descriptor, or -1 with errno and, for a refused link, *motivo.
int AbrirFijo(const std::string& dir, std::string* motivo) {
  Recorrido r;
  if (RecorrerDirectorio(dir, &r)) return r.fd;
  // Saved before MotivoEnlace, whose account lookups may change errno.
  const int e = errno;
  const std::string texto = MotivoEnlace(r);
  if (!texto.empty()) Rechaza(motivo, texto, e);
  errno = e;
  return -1;
}

}  // namespace

// The Lugar owns the descriptor in `dir`; a negative value means none is open.
Lugar::~Lugar() {
  if (dir >= 0) close(dir);
}

// Keeps `d`, the directory reached, and `st_d`, its status, in step, while `resto` holds the
// components still to walk. A link's target goes to the front of `resto`, so it passes the same
// checks as the typed path. On success the caller owns r->fd; on failure r->fd is not written, and
// r->donde tells where the walk stopped.
bool RecorrerDirectorio(const std::string& ruta, Recorrido* r) {
  const bool absoluta = !ruta.empty() && ruta[0] == '/';
  std::vector<std::string> hechos;  // components of the path walked so far
  auto texto = [&] {
    std::string t = absoluta ? "/" : ".";
    for (const std::string& c : hechos) t = Une(t, c);
    return t;
  };
  int d = -1;
  struct stat st_d {};
  // errno is set after the close and the assignment, either of which may change it.
  auto fallo = [&](const std::string& donde, int e) {
    Cierra(d);
    r->donde = donde;
    errno = e;
    return false;
  };
  auto desde = [&](const char* inicio) {
    Cierra(d);
    hechos.clear();
    d = open(inicio, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return d >= 0 && fstat(d, &st_d) == 0;
  };
  // Cleared here because AbrirFicheroRecorrido walks several times with the same Recorrido.
  r->rechazo = Recorrido::kNinguno;
  r->por_enlace = r->creado = false;
  if (!desde(absoluta ? "/" : ".")) return fallo(absoluta ? "/" : ".", errno);
  std::deque<std::string> resto = Componentes(ruta);
  int enlaces = 0;
  while (!resto.empty()) {
    const std::string c = resto.front();
    resto.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      // The root's parent is the root.
      if (absoluta && hechos.empty()) continue;
      // The parent is asked of the open directory, so after a link it is the real parent of the
      // target, not the component before it in the text.
      const int padre = openat(d, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (padre < 0) return fallo(Une(texto(), ".."), errno);
      Cierra(d);
      d = padre;
      // After "a/b" a ".." leaves "a". With nothing left to cancel the ".." itself is recorded, so
      // "../.." keeps both.
      if (!hechos.empty() && hechos.back() != "..") {
        hechos.pop_back();
      } else {
        hechos.push_back("..");
      }
      if (fstat(d, &st_d) != 0) return fallo(texto(), errno);
      // `creado` speaks of the last directory reached, and a parent was not made by this step.
      r->creado = false;
      continue;
    }
    const std::string camino = Une(texto(), c);
    struct stat st;
    bool nuevo = false;
    if (fstatat(d, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || r->crear == nullptr) return fallo(camino, errno);
      // A negative result ends the walk as kCreacion, a positive one marks the component as new,
      // and zero goes on with what is there. The status is then read again, since the first look
      // found nothing.
      const int hecho = r->crear(r->ctx, d, c, camino);
      if (hecho < 0) {
        r->rechazo = Recorrido::kCreacion;
        return fallo(camino, errno);
      }
      nuevo = hecho > 0;
      if (fstatat(d, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fallo(camino, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      std::string objetivo;
      if (const int e = SigueEnlace(d, c, st_d, st, texto(), r, &objetivo); e != 0) return fallo(camino, e);
      // The 41st link ends the walk, so links that point at each other cannot keep it going for
      // ever.
      if (++enlaces > kMaxEnlaces) return fallo(camino, ELOOP);
      const std::deque<std::string> nuevos = Componentes(objetivo);
      // In "a/l/z", with l pointing to "b/c", what remains becomes b, c, z.
      resto.insert(resto.begin(), nuevos.begin(), nuevos.end());
      // An absolute target starts again at the root; a relative one goes on from `d`, the
      // directory holding the link.
      if (objetivo[0] == '/' && !desde("/")) return fallo("/", errno);
      r->por_enlace = true;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fallo(camino, ENOTDIR);
    const int nd = openat(d, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nd < 0) return fallo(camino, errno);
    struct stat abierto;
    // Device and inode tie the open descriptor to the entry examined above; without this the
    // checks could have been made on another one.
    if (fstat(nd, &abierto) != 0 || abierto.st_dev != st.st_dev || abierto.st_ino != st.st_ino) {
      // Replaced between the look and the open.
      close(nd);
      return fallo(camino, EAGAIN);
    }
    Cierra(d);
    d = nd;
    // Must change together with `d`: the next link is judged by the owner and mode of the
    // directory that holds it.
    st_d = abierto;
    hechos.push_back(c);
    r->creado = nuevo;
  }
  r->fd = d;
  r->real = texto();
  return true;
}

namespace {

// "<name> (<clase> <id>)" of an account or a group as the system's database
// gives it (`busca`: getpwuid_r or getgrgid_r, `campo` the name in its
// record), "sin nombre" when it has none. The buffer grows while the record
// does not fit (a group of many members).
template <typename Id, typename Registro>
std::string Nombrado(Id id, const char* clase, int (*busca)(Id, Registro*, char*, size_t, Registro**),
                     char* Registro::*campo) {
  std::string nombre;
  Registro reg{};
  Registro* r = nullptr;
  std::vector<char> buf(4096);
  int e;
  // The buffer doubles from 4096 up to 16777216 bytes. A record that still does not fit, or a
  // lookup that fails, gives "sin nombre" with the number.
  while ((e = busca(id, &reg, buf.data(), buf.size(), &r)) == ERANGE && buf.size() < (size_t{1} << 24)) {
    buf.resize(buf.size() * 2);
  }
  if (e == 0 && r != nullptr && r->*campo != nullptr) nombre = r->*campo;
  return (nombre.empty() ? std::string("sin nombre") : nombre) + " (" + clase + " " + std::to_string(id) + ")";
}

}  // namespace

std::string CuentaDe(uid_t uid) { return Nombrado(uid, "uid", getpwuid_r, &passwd::pw_name); }

std::string GrupoDe(gid_t gid) { return Nombrado(gid, "gid", getgrgid_r, &group::gr_name); }

bool TomaGrupoDe(int fd, const struct stat& arriba, const std::string& ruta, std::string* motivo) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (st.st_gid == arriba.st_gid) return true;
  // An owner of -1 leaves the owner as it is. An account without privileges can give only a group
  // it belongs to, so this may fail on a directory it made itself.
  if (fchown(fd, static_cast<uid_t>(-1), arriba.st_gid) == 0) return true;
  const int e = errno;
  return Rechaza(motivo,
                 ruta + ": su grupo " + GrupoDe(arriba.st_gid) + " no se puede dar a lo que " + CuentaDe(geteuid()) +
                     " crea en el (" + std::strerror(e) + "): no se entrega nada",
                 e);
}

// Removes the name only if it still stands for the entry in `hecho`; another entry found there
// stays, with ESTALE. A directory must be empty to be removed.
bool QuitaLoHecho(int dir, const std::string& nombre, const struct stat& hecho, bool directorio) {
  struct stat st;
  if (fstatat(dir, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (st.st_dev != hecho.st_dev || st.st_ino != hecho.st_ino) {
    errno = ESTALE;
    return false;
  }
  return unlinkat(dir, nombre.c_str(), directorio ? AT_REMOVEDIR : 0) == 0;
}

// Uses the effective account, so a process running as root accepts root alone.
bool CuentaFiable(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Owner bits come from MODO_DIRECTORIO_DATOS, group bits and set-group-ID from the directory
// above, and other accounts get nothing. If that constant were 0755, a 02775 directory above would
// give 02770.
mode_t ModoDirectorioBajo(mode_t arriba) {
  return (MODO_DIRECTORIO_DATOS & ~static_cast<mode_t>(S_IRWXG | S_IRWXO)) | (arriba & (S_IRWXG | S_ISGID));
}

// The owner of a directory can replace whatever it holds, so that is tested first. Without write
// permission for group or others nobody else can. With it, the sticky bit leaves the decision to
// the entry's owner: in root's 1777 directory an entry of this account cannot be replaced by
// others, in a 0777 one it can.
bool OtrosPuedenSustituir(const struct stat& dir, const struct stat& entrada) {
  if (!CuentaFiable(dir.st_uid)) return true;
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  if ((dir.st_mode & S_ISVTX) == 0) return true;
  return !CuentaFiable(entrada.st_uid);
}

// Splits `ruta` into the fixed part, the directories below it and the final name, which is stored
// but not looked up. With "/srv/in/a/b.txt" and `fijo` 8 these are "/srv/in/", "a" and "b.txt". On
// failure lugar->dir stays -1; *motivo is filled for refusals, while plain system errors give
// errno alone.
bool AbrirLugar(const std::string& ruta, size_t fijo, Lugar* lugar, std::string* motivo, bool crear) {
  if (motivo != nullptr) motivo->clear();
  if (lugar->dir >= 0) close(lugar->dir);
  lugar->dir = -1;
  const size_t barra = ruta.rfind('/');
  lugar->nombre = barra == std::string::npos ? ruta : ruta.substr(barra + 1);
  if (lugar->nombre.empty() || lugar->nombre == "." || lugar->nombre == "..") {
    errno = EISDIR;
    return false;
  }
  const size_t dir = barra == std::string::npos ? 0 : barra + 1;  // the directory, its '/' included
  // Keeps the final name out of the fixed part, however large `fijo` is.
  if (fijo > dir) fijo = dir;
  const std::string base = ruta.substr(0, fijo);
  int d = AbrirFijo(base, motivo);
  if (d < 0) return false;
  // This status is the reference for what lies below: its group goes to new directories, and its
  // owner is accepted there too.
  if (fstat(d, &lugar->base) != 0) {
    Cierra(d);
    return false;
  }
  lugar->ruta_base = base.empty() ? std::string(".") : base;
  // The final '/' goes, except when the path is the root itself.
  if (lugar->ruta_base.size() > 1 && lugar->ruta_base.back() == '/') lugar->ruta_base.pop_back();
  // The named directory of another account is where its owner put it
  // only when no account but root, the installation's and that owner could
  // write the directory holding it: in one open to others (a 1777 one) any
  // account may make the name first and be given what is delivered there.
  if (!CuentaFiable(lugar->base.st_uid)) {
    struct stat arriba {};
    const int p = openat(d, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool visto = p >= 0 && fstat(p, &arriba) == 0;
    if (p >= 0) close(p);
    // A parent that cannot be examined counts as open to others. The sticky bit makes no
    // difference here: it prevents replacing an entry, not being the first to create it.
    const bool otros = !visto || (!CuentaFiable(arriba.st_uid) && arriba.st_uid != lugar->base.st_uid) ||
                       (arriba.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (otros) {
      Cierra(d);
      const size_t b = lugar->ruta_base.find_last_of('/');
      const std::string padre = b == std::string::npos ? lugar->ruta_base + "/.."
                                : b == 0                ? "/"
                                                        : lugar->ruta_base.substr(0, b);
      return Rechaza(motivo,
                     lugar->ruta_base + ": directorio de " + CuentaDe(lugar->base.st_uid) + " en " + padre +
                         (visto ? ", directorio de " + CuentaDe(arriba.st_uid) + " con modo " + Modo(arriba.st_mode)
                                : std::string()) +
                         " donde otras cuentas pueden crearlo: no se entrega en el",
                     EPERM);
    }
  }
  std::string actual = base;
  for (const std::string& c : Componentes(ruta.substr(fijo, dir - fijo))) {
    const std::string siguiente = actual + (actual.empty() || actual.back() == '/' ? "" : "/") + c;
    // A ".." would climb out of the fixed part after its checks were done.
    if (c == "." || c == "..") {
      Cierra(d);
      return Rechaza(motivo, siguiente + ": componente '" + c + "' bajo " + base + ": no se sigue", EINVAL);
    }
    // A directory made here is one of the installation (ModoDirectorioBajo);
    // one made by someone else in between is opened as any other.
    int sin_crear = 0;  // why a missing directory could not be made
    struct stat arriba;
    if (crear && fstat(d, &arriba) == 0) {
      const mode_t modo = ModoDirectorioBajo(arriba.st_mode);
      // Made with its whole mode, the umask cleared around the mkdir: a
      // later chmod by an account outside the directory's group would clear
      // the set-group-ID it inherited, and what is made below would not take
      // the inbox's group. Only the single-threaded unloader makes them.
      const mode_t umask_antes = umask(0);
      // Set-group-ID is not passed here: it is inherited from the directory above or added by the
      // fchmod below.
      const int hecho = mkdirat(d, c.c_str(), modo & 0777);
      umask(umask_antes);
      if (hecho == 0) {
        struct stat st;
        const int nueva = openat(d, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Group and mode are touched only on a directory this account owns, in case the name was
        // replaced after the mkdir.
        if (nueva >= 0 && fstat(nueva, &st) == 0 && st.st_uid == geteuid()) {
          // The group first: a change of group may clear set-group-ID.
          if (!TomaGrupoDe(nueva, lugar->base, lugar->ruta_base, motivo)) {
            const int e = errno;
            close(nueva);
            // Left in place, it would be found as an existing directory next time and used with
            // the wrong group.
            QuitaLoHecho(d, c, st, true);
            Cierra(d);
            errno = e;
            return false;
          }
          struct stat hecha;
          // The mode is read after the change of group, and fchmod is skipped when it already
          // fits, since a needless one could clear set-group-ID.
          if (fstat(nueva, &hecha) != 0 || (hecha.st_mode & 07777) != modo) fchmod(nueva, modo);
        }
        if (nueva >= 0) close(nueva);
      } else if (errno != EEXIST) {
        sin_crear = errno;
      }
    }
    const int nd = openat(d, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nd < 0) {
      // The reason mkdir failed, such as a denied permission, tells more than the ENOENT that
      // follows from it.
      const int e = errno == ENOENT && sin_crear != 0 ? sin_crear : errno;
      struct stat st;
      // The entry itself is examined because the errno of the open may not tell a link from a
      // plain file.
      const bool enlace = fstatat(d, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      Cierra(d);
      if (enlace) {
        return Rechaza(motivo,
                       siguiente + ": enlace simbolico de " + CuentaDe(st.st_uid) +
                           " bajo el directorio del destino " + base + ": no se sigue",
                       ELOOP);
      }
      errno = e;
      return false;
    }
    Cierra(d);
    d = nd;
    struct stat st;
    if (fstat(d, &st) != 0) {
      Cierra(d);
      return false;
    }
    // Besides root and this account, the owner of the fixed directory may own those below it, as
    // in an inbox of another account.
    if (!CuentaFiable(st.st_uid) && st.st_uid != lugar->base.st_uid) {
      Cierra(d);
      return Rechaza(motivo,
                     siguiente + ": directorio de " + CuentaDe(st.st_uid) + " bajo el directorio del destino " +
                         base + ": no se entrega en el",
                     EPERM);
    }
    actual = siguiente;
  }
  // Handed over only once the whole descent has succeeded.
  lugar->dir = d;
  return true;
}

// Stricter than CuentaFiable: a file of root is refused unless the process runs as root.
bool AnadiblePropio(const struct stat& st, const std::string& ruta, std::string* motivo) {
  if (!S_ISREG(st.st_mode)) return Rechaza(motivo, ruta + ": no es un fichero regular", EINVAL);
  if (st.st_uid != geteuid()) {
    return Rechaza(motivo, ruta + ": fichero de " + CuentaDe(st.st_uid) + ", no de " + CuentaDe(geteuid()) +
                               " como esta instalacion",
                   EPERM);
  }
  // Two links mean that writing here would also change the file under its other name; zero means
  // the name is already gone.
  if (st.st_nlink != 1) {
    return Rechaza(motivo,
                   ruta + ": fichero con " + std::to_string(st.st_nlink) +
                       " enlaces (otro nombre lo comparte, de " + CuentaDe(st.st_uid) + ")",
                   EMLINK);
  }
  return true;
}

// Gives "" for reasons without a text here, such as kCreacion, and callers then rely on errno. As
// root the words "ni de root" are left out, since the account is root already.
std::string MotivoEnlace(const Recorrido& r) {
  if (r.rechazo == Recorrido::kEnlaceAjeno) {
    return r.donde + ": enlace simbolico de " + CuentaDe(r.enlace.st_uid) + ", no de " +
           (geteuid() == 0 ? std::string("root") : CuentaDe(geteuid()) + " ni de root") + ": no se sigue";
  }
  if (r.rechazo == Recorrido::kFicheroAjeno) {
    return r.donde + ": fichero de " + CuentaDe(r.enlace.st_uid) + ", no de " +
           (geteuid() == 0 ? std::string("root") : CuentaDe(geteuid()) + " ni de root") + ", en " + r.dir_enlace +
           ", directorio de " + CuentaDe(r.dir.st_uid) + " con modo " + Modo(r.dir.st_mode) +
           " donde cualquier usuario puede escribir: no se lee";
  }
  if (r.rechazo == Recorrido::kEnlaceSustituible) {
    return r.donde + ": enlace simbolico en " + r.dir_enlace + ", directorio de " + CuentaDe(r.dir.st_uid) +
           " con modo " + Modo(r.dir.st_mode) + " donde otros usuarios pueden cambiarlo: no se sigue";
  }
  return std::string();
}

// Each round walks the directory part and examines the last component; a link there rewrites
// `actual` and starts another round. On success the file's descriptor is returned and the
// directory's is closed, leaving r->fd at -1.
int AbrirFicheroRecorrido(const std::string& ruta, Recorrido* r) {
  std::string actual = ruta;
  bool por_enlace = false;
  int enlaces = 0;
  auto fallo = [&](const std::string& donde, int e) {
    if (r->fd >= 0) Cierra(r->fd);
    r->donde = donde;
    errno = e;
    return -1;
  };
  for (;;) {
    const size_t barra = actual.rfind('/');
    const std::string dir = barra == std::string::npos ? "." : barra == 0 ? "/" : actual.substr(0, barra);
    const std::string nombre = barra == std::string::npos ? actual : actual.substr(barra + 1);
    // A failed walk does not write r->fd, so it must not keep an old number.
    r->fd = -1;
    if (nombre.empty() || nombre == "." || nombre == "..") return fallo(actual, EISDIR);
    if (!RecorrerDirectorio(dir, r)) return -1;
    // Accumulated apart because each walk clears r->por_enlace.
    por_enlace = por_enlace || r->por_enlace;
    const std::string camino = Une(r->real, nombre);
    struct stat st_d;
    struct stat st;
    if (fstat(r->fd, &st_d) != 0 || fstatat(r->fd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fallo(camino, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      std::string objetivo;
      if (const int e = SigueEnlace(r->fd, nombre, st_d, st, r->real, r, &objetivo); e != 0) return fallo(camino, e);
      if (++enlaces > kMaxEnlaces) return fallo(camino, ELOOP);
      // With r->real "/srv/a" and target "../b/f", the next round walks "/srv/a/../b/f".
      actual = objetivo[0] == '/' ? objetivo : Une(r->real, objetivo);
      Cierra(r->fd);
      por_enlace = true;
      continue;
    }
    // Applies even with the sticky bit set: any account could have put the file there under the
    // expected name.
    if ((st_d.st_mode & S_IWOTH) != 0 && !CuentaFiable(st.st_uid)) {
      // Another account's file where every account writes: not opened.
      r->rechazo = Recorrido::kFicheroAjeno;
      r->enlace = st;
      r->dir = st_d;
      r->dir_enlace = r->real;
      return fallo(camino, EPERM);
    }
    // O_NONBLOCK keeps a FIFO from blocking the open, and it stays set on the descriptor returned.
    const int fd = openat(r->fd, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fallo(camino, errno);
    struct stat abierto;
    if (fstat(fd, &abierto) != 0 || abierto.st_dev != st.st_dev || abierto.st_ino != st.st_ino) {
      // Replaced between the look and the open.
      close(fd);
      return fallo(camino, EAGAIN);
    }
    Cierra(r->fd);
    r->real = camino;
    r->por_enlace = por_enlace;
    return fd;
  }
}
