// libcolas over Unix-domain datagram sockets: one socket file per queue
// identity in the installation's queue directory.
#include "platform/colas/colas.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/misc/lugar.h"
#include "common/misc/modos.h"
#include "platform/colas/datagrama.h"
#include "platform/utiles/espera_activa.h"

namespace {

using colas::kCabecera;

constexpr int kSendTimeoutDefectoMs = 10000;
constexpr int kFanOutTimeoutMs = 100;
// A blocked receive looks at its own socket file and its peer this often.
constexpr int kRevisionMs = 300;
// A start-up wait for a peer's queue looks this often.
constexpr int kSondeoArranqueMs = 50;
// The start-up wait's bound, in seconds, when QVN_ESPERA_ARRANQUE is unset,
// and the range it may be set to.
constexpr int kEsperaArranqueDefectoSeg = 60;
constexpr int kEsperaArranqueMaxSeg = 3600;
// What a test connection gives for a refused queue file (another
// account's, or no socket: Juzgar): no errno value, so that no caller takes it for a stale file or a live owner.
constexpr int kRechazado = -1000;

void Traza(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Traza(const char* fmt, ...) {
  static const bool activa = std::getenv("QVN_COLAS_DEBUG") != nullptr;
  if (!activa) return;
  va_list ap;
  va_start(ap, fmt);
  std::fprintf(stderr, "[colas] ");
  std::vfprintf(stderr, fmt, ap);
  std::fprintf(stderr, "\n");
  va_end(ap);
}

int64_t AhoraMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool operator==(const ClaveCola& a, const ClaveCola& b) {
  return a.modulo == b.modulo && a.instancia == b.instancia;
}

// What tells one socket file from the next one at the same path: inode
// numbers are reused at once when a file is removed and another made, so
// the change time goes with it.
struct Huella {
  ino_t ino = 0;
  int64_t seg = 0;
  int64_t nseg = 0;
  bool operator==(const Huella& o) const { return ino == o.ino && seg == o.seg && nseg == o.nseg; }
  bool operator!=(const Huella& o) const { return !(*this == o); }
};

// An own inbox: a socket bound to the identity's file.
struct Buzon {
  ClaveCola clave{};
  int fd = -1;
  int evfd = -1;  // written once when the inbox is closed, to wake receivers
  std::string ruta;
  Huella ino;
  bool creada = false;  // made by CreateMsgQueue
  bool con_peer = false;  // attached (not created): receives fail when this peer is gone
  std::string peer_ruta;
  Huella peer_ino;
  int refs = 0;  // attachments using it, guarded by the table's mutex
  std::atomic<bool> cerrado{false};

  ~Buzon() {
    if (fd >= 0) ::close(fd);
    if (evfd >= 0) ::close(evfd);
  }
};

// A queue identifier: a peer, a socket connected to the peer's inbox (sends
// and readiness), and the own inbox replies arrive on (none for send-only).
struct Asa {
  int id = -1;
  std::shared_ptr<Buzon> buzon;
  ClaveCola peer{};
  std::string peer_ruta;
  Huella peer_ino;
  int fd_envio = -1;
  int evfd = -1;
  std::atomic<bool> cerrada{false};
  // Send time-out last set on fd_envio (ms; -1 none yet): a send with the
  // same time-out skips setting it again.
  std::atomic<int> tmo_envio{-1};

  ~Asa() {
    if (fd_envio >= 0) ::close(fd_envio);
    if (evfd >= 0) ::close(evfd);
  }
};

struct Estado {
  std::mutex mu;
  std::string dir;  // queue directory, absolute; empty until started
  std::string deseado;  // the directory as configured when `dir` was resolved
  std::string rechazo;  // the last refusal of a queue directory reported
  int dirfd = -1;
  std::map<int, std::shared_ptr<Asa>> asas;
  std::map<std::pair<int32_t, int32_t>, std::shared_ptr<Buzon>> buzones;
  int siguiente_id = 1;
  std::atomic<int> send_timeout_ms{0};
};

Estado* NuevoEstado();

Huella InodoDeRuta(const std::string& ruta) {
  struct stat st;
  if (::lstat(ruta.c_str(), &st) != 0) return Huella{};
  return Huella{st.st_ino, static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

Estado& E() {
  static Estado* e = NuevoEstado();  // never destroyed: used from atexit paths too
  return *e;
}

// A forked child does not inherit the parent's queues: it forgets them
// (closing its copies of the sockets, leaving the files to the parent).
void AntesDeFork() { E().mu.lock(); }
void DespuesDeForkPadre() { E().mu.unlock(); }
void DespuesDeForkHijo() {
  Estado& e = E();
  e.asas.clear();
  e.buzones.clear();
  e.mu.unlock();
}

// At exit the socket files of the queues still open go, so that the next
// party does not have to find them stale. The sockets themselves are left to
// the system: other threads may still be using them.
void AlSalir() {
  Estado& e = E();
  if (!e.mu.try_lock()) return;
  for (auto& [k, b] : e.buzones) {
    if (!b->cerrado && InodoDeRuta(b->ruta) == b->ino) ::unlink(b->ruta.c_str());
  }
  e.mu.unlock();
}

Estado* NuevoEstado() {
  Estado* e = new Estado();
  ::pthread_atfork(AntesDeFork, DespuesDeForkPadre, DespuesDeForkHijo);
  std::atexit(AlSalir);
  return e;
}

// ---- directory -----------------------------------------------------------

std::string DirectorioDeseado(const char* datos) {
  const char* v = std::getenv("QVN_COLAS_DIR");
  if (v != nullptr && *v != '\0') return v;
  const std::string base = (datos != nullptr && *datos != '\0') ? std::string(datos) : EnvDirDatos();
  return base + "/tmp/colas";
}

// Called with the mutex held. Why the queue directory cannot be used: the
// line goes to the error stream (and the process's alarm copy) once for
// each distinct text, and stays as the last refusal (ColasMotivoSinCola).
void RechazarLocked(const std::string& texto) {
  Estado& e = E();
  if (e.rechazo == texto) return;
  e.rechazo = texto;
  ambito = "colas";
  _Alarma(1, "%s", texto.c_str());
}

// The account `uid` as the operator knows it: "<name> (uid <n>)".
// What a file of the queue directory is to this process. A queue file, and
// the live process behind it, count only when the file is itself a socket
// of this process's account (its effective user; the kernel makes a socket
// file its binder's): another account may have bound a socket there while
// the directory was open to it, and a link (or any other kind of file)
// would hand the connection to whatever it names. Such a file is refused:
// never sent to, taken for a live owner, taken over or removed.
struct Juicio {
  enum Clase { kAusente, kPropia, kDeOtra, kNoSocket } clase = kAusente;
  uid_t uid = 0;
  mode_t modo = 0;
  bool Rechazada() const { return clase == kDeOtra || clase == kNoSocket; }
};

Juicio Juzgar(const std::string& ruta) {
  struct stat st;
  Juicio j;
  if (::lstat(ruta.c_str(), &st) != 0) return j;
  j.uid = st.st_uid;
  j.modo = st.st_mode;
  j.clase = st.st_uid != ::geteuid() ? Juicio::kDeOtra : S_ISSOCK(st.st_mode) ? Juicio::kPropia : Juicio::kNoSocket;
  return j;
}

const char* TipoDeFichero(mode_t modo) {
  if (S_ISLNK(modo)) return "un enlace simbolico";
  if (S_ISREG(modo)) return "un fichero regular";
  if (S_ISDIR(modo)) return "un directorio";
  if (S_ISFIFO(modo)) return "una FIFO";
  if (S_ISSOCK(modo)) return "un socket";
  return "un fichero especial";
}

// The line of a refused file of the queue directory: it names the file,
// what it is and its owner (`esperado`: what the file should be).
std::string TextoRechazada(const std::string& ruta, const Juicio& j, const char* esperado = "un socket") {
  if (j.clase == Juicio::kDeOtra) {
    return "Fichero de cola " + ruta + " de otro usuario: es de " + CuentaDe(j.uid) + ", no de " +
           CuentaDe(::geteuid()) +
           " como esta instalacion; ni se usa ni se borra. Pare el proceso de ese usuario que lo tenga abierto y "
           "retire el fichero antes de arrancar";
  }
  return "Fichero de cola " + ruta + " no valido: es " + TipoDeFichero(j.modo) + " de " + CuentaDe(j.uid) +
         ", no " + esperado + " de la instalacion; ni se sigue, ni se usa ni se borra. Retire el fichero antes de arrancar";
}

// One line for a refused file met in the queue directory, once per file and
// text in this process (a peer looked at again and again is not logged
// again).
void AvisarRechazada(const std::string& ruta, const Juicio& j) {
  static std::mutex mu;
  static std::set<std::string> avisadas;
  const std::string texto = TextoRechazada(ruta, j);
  {
    std::lock_guard<std::mutex> g(mu);
    if (!avisadas.insert(texto).second) return;
  }
  ambito = "colas";
  _Alarma(1, "%s", texto.c_str());
}

// An account whose entries on the way to the queue directory are trusted:
// this process's own, or root (who could do anything anyway).
// The refusal of a queue directory, naming it, why and what to do.
std::string TextoDirectorioNoValido(const std::string& dir, const std::string& motivo, const char* datos) {
  const std::string base = (datos != nullptr && *datos != '\0') ? std::string(datos) : EnvDirDatos();
  return "Directorio de colas " + dir + " no valido: " + motivo +
         "; no se abre ninguna cola. Indique en QVN_COLAS_DIR un directorio propio de la instalacion (se crea con "
         "modo 0700), o quite QVN_COLAS_DIR para usar " + base + "/tmp/colas";
}

// The queue directory as resolved: its descriptor and real path, whether a
// link was followed on the way and whether the library made it just now.
struct DirResuelto {
  int fd = -1;
  std::string real;
  bool por_enlace = false;
  bool creado = false;
};

// A missing component of the queue directory is made with mode 0700, only
// under an installation's home (the walk's `crear`, common/misc/lugar.h).
struct CreacionColas {
  const std::string* dir = nullptr;
  std::string motivo;        // why a component was not made
  bool instalacion = false;  // the home was found to be an installation
};

int CrearComponente(void* ctx, int padre, const std::string& nombre, const std::string& ruta) {
  CreacionColas& c = *static_cast<CreacionColas*>(ctx);
  std::string m;
  if (!c.instalacion && !EnvHomeInstalacion(&m)) {
    c.motivo = "Directorio de colas " + *c.dir + " no creado: " + m;
    errno = ENOENT;
    return -1;
  }
  c.instalacion = true;
  if (::mkdirat(padre, nombre.c_str(), 0700) == 0) return 1;
  if (errno == EEXIST) return 0;
  const int err = errno;
  Traza("mkdir %s: %s", ruta.c_str(), std::strerror(err));
  c.motivo = "Directorio de colas " + *c.dir + " no se puede crear (" + std::strerror(err) + ")";
  errno = err;
  return -1;
}

// Resolves the queue directory `dir` (as configured; a relative one from
// the working directory) one component at a time from the root, never
// letting the system follow a link (RecorrerDirectorio, common/misc/lugar.h):
// a link of another account (not this account's nor root's), or one
// another account could replace, is refused: it would point the
// installation at whatever directory that account chose, to be narrowed
// and to hold the queues. Missing components are made with mode 0700, only
// under an installation's home. True with `*r` filled (its descriptor the
// caller's); false with the refusal's line in `*motivo`.
bool ResolverDirectorio(const std::string& dir, const char* datos, DirResuelto* r, std::string* motivo) {
  std::string abs = dir;
  if (abs.empty() || abs[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      *motivo = "Directorio de colas " + dir + " no valido (" + std::strerror(errno) + ")";
      return false;
    }
    abs = std::string(cwd) + "/" + abs;
  }
  CreacionColas creacion;
  creacion.dir = &dir;
  Recorrido rec;
  rec.crear = CrearComponente;
  rec.ctx = &creacion;
  if (RecorrerDirectorio(abs, &rec)) {
    r->fd = rec.fd;
    r->real = rec.real;
    r->por_enlace = rec.por_enlace;
    r->creado = rec.creado;
    return true;
  }
  const int err = errno;
  switch (rec.rechazo) {
    case Recorrido::kCreacion:
      *motivo = creacion.motivo;
      break;
    case Recorrido::kEnlaceAjeno:
      *motivo = TextoDirectorioNoValido(dir,
                                        "el enlace " + rec.donde + " es de " + CuentaDe(rec.enlace.st_uid) +
                                            ", no de " + CuentaDe(::geteuid()) +
                                            " como esta instalacion, y no se sigue",
                                        datos);
      break;
    case Recorrido::kEnlaceSustituible: {
      char modo[8];
      std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(rec.dir.st_mode & 07777));
      *motivo = TextoDirectorioNoValido(
          dir,
          "el enlace " + rec.donde + " (de " + CuentaDe(rec.enlace.st_uid) + ") esta en " + rec.dir_enlace +
              ", donde otros usuarios pueden cambiarlo (propietario " + CuentaDe(rec.dir.st_uid) + ", modo " + modo +
              "), y no se sigue",
          datos);
      break;
    }
    case Recorrido::kFicheroAjeno:  // a file's open only, never a directory walk
    case Recorrido::kNinguno:
      *motivo = "Directorio de colas " + dir + " no valido: " + rec.donde + " (" + std::strerror(err) + ")";
      break;
  }
  return false;
}

// The queue directory's mode is the access control of the queues: only
// this account may reach them. A directory of this account found at the
// configured path is narrowed to 0700; a shared one (sticky, as the
// system's temporary directory is) or another account's is refused and left
// as it is: narrowing it would take it from those who share it, and using
// it would let them send. One reached through a link that the library did
// not make now is never narrowed (the link may name any directory of the
// account): with a wider mode it is refused, asking for 0700. A refusal
// names the directory and what to do (RechazarLocked). True when the
// directory may be used.
bool DirectorioPrivado(const DirResuelto& d, const char* datos) {
  struct stat st;
  if (::fstat(d.fd, &st) != 0) return false;
  std::string motivo;
  std::string remedio;
  if ((st.st_mode & S_ISVTX) != 0) {
    motivo = "es un directorio compartido (bit sticky)";
  } else if (st.st_uid != ::geteuid()) {
    motivo = "es de otro usuario";
  } else if ((st.st_mode & 077) != 0 && d.por_enlace && !d.creado) {
    motivo = "se llega a el por un enlace y otros usuarios pueden entrar en el";
    remedio = ": no se cambia su modo, dejelo en 0700 (chmod 0700 " + d.real + ")";
  } else if ((st.st_mode & 077) != 0 && ::fchmod(d.fd, 0700) != 0) {
    motivo = std::string("no se puede dejar en modo 0700 (") + std::strerror(errno) + ")";
  }
  if (motivo.empty()) return true;
  char detalle[64];
  std::snprintf(detalle, sizeof detalle, ", modo %04o)", static_cast<unsigned>(st.st_mode & 07777));
  RechazarLocked(
      TextoDirectorioNoValido(d.real, motivo + " (propietario " + CuentaDe(st.st_uid) + detalle + remedio, datos));
  return false;
}

// Called with the mutex held. Resolves the queue directory once (again only
// while no queue is open) component by component (ResolverDirectorio),
// making it with mode 0700 (DirectorioPrivado). A missing directory is made
// only for an installation: under a home that has no cfg/ (a mistyped
// QVN_HOME, a relative one read from another directory) nothing is made,
// and the refusal names that home.
bool IniciarLocked(const char* datos) {
  Estado& e = E();
  std::string dir = DirectorioDeseado(datos);
  // Keep the directory in use while queues are open; otherwise follow the
  // environment (a process may start the library before setting it).
  if (!e.dir.empty() && (dir == e.deseado || !e.buzones.empty() || !e.asas.empty())) return true;
  if (e.send_timeout_ms.load() == 0) {
    const char* t = std::getenv("QVN_COLAS_SNDTMO");
    const int ms = t ? std::atoi(t) : 0;
    e.send_timeout_ms = ms > 0 ? ms : kSendTimeoutDefectoMs;
  }
  DirResuelto d;
  std::string motivo;
  if (!ResolverDirectorio(dir, datos, &d, &motivo)) {
    RechazarLocked(motivo);
    return false;
  }
  if (!DirectorioPrivado(d, datos)) {
    ::close(d.fd);
    return false;
  }
  // The lock file every binder opens: it must be a regular file of this
  // account (another account's, or a link, would be opened through).
  const std::string cerrojo = d.real + "/.lock";
  struct stat st;
  if (::fstatat(d.fd, ".lock", &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode))) {
    Juicio j;
    j.clase = st.st_uid != ::geteuid() ? Juicio::kDeOtra : Juicio::kNoSocket;
    j.uid = st.st_uid;
    j.modo = st.st_mode;
    RechazarLocked(TextoRechazada(cerrojo, j, "un fichero regular"));
    ::close(d.fd);
    return false;
  }
  if (e.dirfd >= 0) ::close(e.dirfd);
  e.dirfd = d.fd;
  e.dir = d.real;
  e.deseado = dir;
  return true;
}

bool Iniciar(const char* datos = nullptr) {
  std::lock_guard<std::mutex> g(E().mu);
  return IniciarLocked(datos);
}

std::string RutaDe(ClaveCola c) {
  return E().dir + "/q" + std::to_string(c.modulo) + "." + std::to_string(c.instancia);
}

// Socket address of a file of the queue directory; long directories go
// through the directory's descriptor.
bool Direccion(const std::string& ruta, sockaddr_un* sa, socklen_t* len) {
  std::memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  std::string usar = ruta;
  if (usar.size() >= sizeof sa->sun_path) {
    const size_t barra = ruta.rfind('/');
    usar = "/proc/self/fd/" + std::to_string(E().dirfd) + ruta.substr(barra);
    if (usar.size() >= sizeof sa->sun_path) return false;
  }
  std::memcpy(sa->sun_path, usar.c_str(), usar.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + usar.size() + 1);
  return true;
}

int NuevoSocket() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

// Connects `fd` to the socket file. 0, or the errno (ENOENT: no file,
// ECONNREFUSED: a file without a live owner), or kRechazado for a file of
// a refused file (another account's, or no socket), which is never
// connected to (AvisarRechazada names it).
int Conectar(int fd, const std::string& ruta) {
  sockaddr_un sa;
  socklen_t len;
  if (!Direccion(ruta, &sa, &len)) return ENAMETOOLONG;
  if (const Juicio j = Juzgar(ruta); j.Rechazada()) {
    AvisarRechazada(ruta, j);
    return kRechazado;
  }
  while (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// 0 when a live party of this account holds the file, else the errno of a
// test connection (kRechazado: the file is refused).
int Sondear(const std::string& ruta) {
  const int fd = NuevoSocket();
  if (fd < 0) return errno;
  const int r = Conectar(fd, ruta);
  ::close(fd);
  return r;
}

Huella InodoDe(const std::string& ruta) { return InodoDeRuta(ruta); }

// The directory's lock file: binders hold it shared while they bind, the
// removal of a stale file holds it exclusive, so that a file whose owner is
// still binding is never taken for stale.
int Bloquear(int modo) {
  const std::string ruta = E().dir + "/.lock";
  const int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, modo) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Removes the socket file when no live party holds it. True when removed.
// A refused file is never removed (Sondear gives kRechazado for it).
bool QuitarSiHuerfano(const std::string& ruta) {
  const int lk = Bloquear(LOCK_EX);
  bool quitado = false;
  if (Sondear(ruta) == ECONNREFUSED) {
    quitado = ::unlink(ruta.c_str()) == 0;
    if (quitado) Traza("stale queue file removed: %s", ruta.c_str());
  }
  if (lk >= 0) ::close(lk);
  return quitado;
}

// True while the party that held the file at `ino` still holds it.
bool PeerVivo(const std::string& ruta, const Huella& ino) {
  if (InodoDe(ruta) != ino) return false;
  const int r = Sondear(ruta);
  // A process out of descriptors or memory cannot tell: the peer is taken
  // for alive rather than ending a party that only has to wait.
  return r == 0 || r == EMFILE || r == ENFILE || r == ENOMEM || r == ENOBUFS;
}

// Binds a new inbox for `c` (explicit instance, or -1 for the lowest free
// instance >= 1). Null when a live party holds the identity or on error.
std::shared_ptr<Buzon> AbrirBuzon(ClaveCola c) {
  auto b = std::make_shared<Buzon>();
  b->fd = NuevoSocket();
  b->evfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (b->fd < 0 || b->evfd < 0) return nullptr;
  // The socket file bind makes takes the socket's mode less the umask: the
  // owner's alone, whatever the umask (the directory is the access control).
  if (::fchmod(b->fd, 0600) != 0) return nullptr;
  const bool libre = c.instancia < 0;
  ClaveCola prueba{c.modulo, libre ? 1 : c.instancia};
  for (int intentos = 0; intentos < 1000000; ++intentos) {
    const std::string ruta = RutaDe(prueba);
    sockaddr_un sa;
    socklen_t len;
    if (!Direccion(ruta, &sa, &len)) return nullptr;
    const int lk = Bloquear(LOCK_SH);
    int r = ::bind(b->fd, reinterpret_cast<sockaddr*>(&sa), len);
    const int err = errno;
    Huella ino = r == 0 ? InodoDe(ruta) : Huella{};
    // Removed from outside between the bind and the look (qvnq remove as the
    // owner starts): a print no file has, so the first look of a receive
    // finds the file gone, as it would have found it a moment later.
    if (r == 0 && ino == Huella{}) ino = Huella{static_cast<ino_t>(-1), -1, -1};
    if (lk >= 0) ::close(lk);
    if (r == 0) {
      b->clave = prueba;
      b->ruta = ruta;
      b->ino = ino;
      return b;
    }
    if (err != EADDRINUSE) {
      Traza("bind %s: %s", ruta.c_str(), std::strerror(err));
      return nullptr;
    }
    // A refused file (another account's, or no socket) holds the identity:
    // never taken over nor passed by for the next instance.
    if (const Juicio j = Juzgar(ruta); j.Rechazada()) {
      AvisarRechazada(ruta, j);
      return nullptr;
    }
    if (QuitarSiHuerfano(ruta)) continue;  // same instance again
    if (!libre) return nullptr;
    if (prueba.instancia == INT32_MAX) return nullptr;
    ++prueba.instancia;
  }
  return nullptr;
}

// Closes an inbox for good: receivers wake and fail, the file goes.
void CerrarBuzonLocked(const std::shared_ptr<Buzon>& b) {
  if (b->cerrado.exchange(true)) return;
  const uint64_t uno = 1;
  if (::write(b->evfd, &uno, sizeof uno) < 0) { /* the counter cannot overflow here */ }
  if (InodoDe(b->ruta) == b->ino) ::unlink(b->ruta.c_str());
  auto it = E().buzones.find({b->clave.modulo, b->clave.instancia});
  if (it != E().buzones.end() && it->second == b) E().buzones.erase(it);
}

void SoltarBuzonLocked(const std::shared_ptr<Buzon>& b) {
  if (!b) return;
  if (--b->refs <= 0 && !b->creada) CerrarBuzonLocked(b);
}

// The own inbox of identity `c`: the one this process holds, or a new one.
std::shared_ptr<Buzon> TomarBuzonLocked(ClaveCola c) {
  if (c.instancia >= 0) {
    auto it = E().buzones.find({c.modulo, c.instancia});
    if (it != E().buzones.end() && !it->second->cerrado) {
      ++it->second->refs;
      return it->second;
    }
  }
  auto b = AbrirBuzon(c);
  if (!b) return nullptr;
  b->refs = 1;
  E().buzones[{b->clave.modulo, b->clave.instancia}] = b;
  return b;
}

// A new identifier toward `peer` (its socket connected), using inbox `b`.
// Null when the peer has no live queue (a stale file is removed).
std::shared_ptr<Asa> NuevaAsaLocked(ClaveCola peer, std::shared_ptr<Buzon> b) {
  auto a = std::make_shared<Asa>();
  a->peer = peer;
  a->peer_ruta = RutaDe(peer);
  a->fd_envio = NuevoSocket();
  a->evfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (a->fd_envio < 0 || a->evfd < 0) return nullptr;
  const int r = Conectar(a->fd_envio, a->peer_ruta);
  if (r != 0) {
    if (r == ECONNREFUSED) QuitarSiHuerfano(a->peer_ruta);
    Traza("no queue for {%d,%d}: %s", peer.modulo, peer.instancia, std::strerror(r));
    return nullptr;
  }
  a->peer_ino = InodoDe(a->peer_ruta);
  a->buzon = std::move(b);
  a->id = E().siguiente_id++;
  if (E().siguiente_id <= 0) E().siguiente_id = 1;
  E().asas[a->id] = a;
  return a;
}

std::shared_ptr<Asa> BuscarAsa(int qid) {
  std::lock_guard<std::mutex> g(E().mu);
  auto it = E().asas.find(qid);
  if (it == E().asas.end() || it->second->cerrada) return nullptr;
  return it->second;
}

// ---- send and receive ----------------------------------------------------

// Sends one datagram on `fd`, waiting for room at most `timeout_ms`; a
// negative `timeout_ms` never waits (errno EAGAIN when the peer is full).
// `tmo` (may be null) holds the time-out already set on `fd`.
int EnviarPor(int fd, int timeout_ms, ClaveCola remitente, uint16_t tipo, const void* body,
              int len, std::atomic<int>* tmo = nullptr) {
  if (len < 0 || len > COLAS_MAX_MENSAJE || (len > 0 && body == nullptr)) {
    errno = EINVAL;
    return -1;
  }
  uint8_t cab[kCabecera];
  colas::CodificarCabecera(cab, tipo, remitente);
  int flags = MSG_NOSIGNAL;
  if (timeout_ms < 0) {
    flags |= MSG_DONTWAIT;
  } else if (tmo == nullptr || tmo->exchange(timeout_ms) != timeout_ms) {
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  iovec iov[2] = {{cab, kCabecera}, {const_cast<void*>(body), static_cast<size_t>(len)}};
  msghdr m{};
  m.msg_iov = iov;
  m.msg_iovlen = len > 0 ? 2 : 1;
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &m, flags);
    if (n == static_cast<ssize_t>(kCabecera + len)) return 0;
    if (n < 0 && errno == EINTR) continue;
    const int err = n < 0 ? errno : EMSGSIZE;
    Traza("send type %u: %s", tipo, n < 0 ? std::strerror(err) : "short");
    errno = err;
    return -1;
  }
}

// Sender identity of messages sent without one: a queue this process
// created, else one of its inboxes, else {0, process id}.
ClaveCola RemitenteDefecto() {
  std::lock_guard<std::mutex> g(E().mu);
  for (auto& [k, b] : E().buzones) {
    if (b->creada) return b->clave;
  }
  if (!E().buzones.empty()) return E().buzones.begin()->second->clave;
  return ClaveCola{0, static_cast<int32_t>(::getpid())};
}

// Waits for and takes one message of inbox `b`. `a` (may be null) is the
// identifier received on; `peer_ruta`/`peer_ino` name a peer whose end ends
// the wait (empty: none).
int Recibir(const std::shared_ptr<Buzon>& b, const std::shared_ptr<Asa>& a, uint16_t* tipo,
            void* buffer, int cap, ClaveCola* remitente, int timeout_ms,
            const std::string& peer_ruta, const Huella& peer_ino) {
  if (cap < 0 || (cap > 0 && buffer == nullptr)) return -1;
  const int64_t limite = timeout_ms > 0 ? AhoraMs() + timeout_ms : 0;
  // The header apart, the body straight into the caller's buffer (cut at
  // `cap`); MSG_TRUNC gives the datagram's whole length all the same.
  uint8_t cab[kCabecera];
  iovec iov[2] = {{cab, kCabecera}, {buffer, static_cast<size_t>(cap)}};
  msghdr m{};
  m.msg_iov = iov;
  m.msg_iovlen = cap > 0 ? 2 : 1;
  // Set once the end (own file gone, peer gone) is seen: a message that came
  // between the quiet poll and that look is still taken before the end is
  // reported, so nothing sent before the end is lost.
  bool fin = false;
  for (;;) {
    if (b->cerrado || (a && a->cerrada)) return -1;
    const ssize_t n = ::recvmsg(b->fd, &m, MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0) {
      uint16_t t;
      ClaveCola r;
      if (!colas::DecodificarCabecera(cab, static_cast<size_t>(n), &t, &r)) {
        Traza("foreign datagram of %zd bytes dropped on {%d,%d}", n, b->clave.modulo,
              b->clave.instancia);
        continue;
      }
      const int cuerpo = static_cast<int>(n) - static_cast<int>(kCabecera);
      if (tipo) *tipo = t;
      if (remitente) *remitente = r;
      return cuerpo < cap ? cuerpo : cap;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (fin) return -1;
    if (timeout_ms < 0) return -2;  // a look only: nothing waits
    int espera = kRevisionMs;
    if (limite != 0) {
      const int64_t queda = limite - AhoraMs();
      if (queda <= 0) return -2;
      if (queda < espera) espera = static_cast<int>(queda);
    }
    pollfd p[3] = {{b->fd, POLLIN, 0}, {b->evfd, POLLIN, 0}, {a ? a->evfd : -1, POLLIN, 0}};
    const int r = PollActivo(p, a ? 3 : 2, espera);
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) {
      // Nothing came: is the own file still ours, and the peer still there?
      if (InodoDe(b->ruta) != b->ino) {
        Traza("queue file %s removed", b->ruta.c_str());
        fin = true;
      } else if (!peer_ruta.empty() && !PeerVivo(peer_ruta, peer_ino)) {
        Traza("peer %s gone", peer_ruta.c_str());
        fin = true;
      }
    }
  }
}

// Takes what waits on inbox `b` (a = identifier received on, may be null),
// at most `max` messages, with one recvmmsg that never waits. The count
// taken, 0 when none waits, -1 on failure.
int RecibirLote(const std::shared_ptr<Buzon>& b, const std::shared_ptr<Asa>& a, MensajeRecibido* m, int max) {
  if (m == nullptr || max <= 0) return -1;
  if (max > COLAS_MAX_LOTE) max = COLAS_MAX_LOTE;
  uint8_t cab[COLAS_MAX_LOTE][kCabecera];
  iovec iov[COLAS_MAX_LOTE][2];
  mmsghdr h[COLAS_MAX_LOTE] = {};
  for (int i = 0; i < max; ++i) {
    iov[i][0] = {cab[i], kCabecera};
    iov[i][1] = {m[i].cuerpo, sizeof m[i].cuerpo};
    h[i].msg_hdr.msg_iov = iov[i];
    h[i].msg_hdr.msg_iovlen = 2;
  }
  for (;;) {
    if (b->cerrado || (a && a->cerrada)) return -1;
    const int n = ::recvmmsg(b->fd, h, static_cast<unsigned>(max), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    // Foreign datagrams are dropped; the messages after one move up.
    int k = 0;
    for (int i = 0; i < n; ++i) {
      const size_t len = h[i].msg_len;
      uint16_t t;
      ClaveCola r;
      if (!colas::DecodificarCabecera(cab[i], len, &t, &r)) {
        Traza("foreign datagram of %zu bytes dropped on {%d,%d}", len, b->clave.modulo, b->clave.instancia);
        continue;
      }
      const int cuerpo = static_cast<int>(len - kCabecera);
      if (k != i) std::memcpy(m[k].cuerpo, m[i].cuerpo, static_cast<size_t>(cuerpo));
      m[k].tipo = t;
      m[k].remitente = r;
      m[k].longitud = cuerpo;
      ++k;
    }
    return k;
  }
}

int RecibirID(int qid, uint16_t* tipo, void* buffer, int size, ClaveCola* remitente,
              int timeout_ms) {
  auto a = BuscarAsa(qid);
  if (!a || !a->buzon) return -1;
  return Recibir(a->buzon, a, tipo, buffer, size, remitente, timeout_ms, a->peer_ruta,
                 a->peer_ino);
}

// Sends on identifier `qid`, waiting for room at most `timeout_ms` (negative:
// never waiting). 0 sent; -1 with errno set on failure (EAGAIN: peer full).
int EnviarID(int qid, const ClaveCola* propia, uint16_t tipo, const void* body, int len,
             int timeout_ms) {
  auto a = BuscarAsa(qid);
  if (!a) {
    errno = EBADF;
    return -1;
  }
  ClaveCola rem;
  if (propia != nullptr) {
    rem = *propia;
  } else if (a->buzon) {
    rem = a->buzon->clave;
  } else {
    rem = RemitenteDefecto();
  }
  if (EnviarPor(a->fd_envio, timeout_ms, rem, tipo, body, len, &a->tmo_envio) == 0) return 0;
  // The identifier names its peer by the queue's path: when the party that
  // held it has gone and a new one holds the same identity (a restarted
  // engine, a requester reusing an instance), the socket is still bound to
  // the old end. Connect again by path and send once more; a party that is
  // gone stays an error. Nothing was sent by the failed attempt.
  if (errno != ECONNREFUSED && errno != ENOTCONN) return -1;
  const int r = Conectar(a->fd_envio, a->peer_ruta);
  if (r != 0) {
    if (r == ECONNREFUSED) QuitarSiHuerfano(a->peer_ruta);
    Traza("peer {%d,%d} not there again: %s", a->peer.modulo, a->peer.instancia,
          std::strerror(r));
    errno = r == kRechazado ? EACCES : r;
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(E().mu);
    const Huella viejo = a->peer_ino;
    a->peer_ino = InodoDe(a->peer_ruta);
    // An inbox that follows this peer's liveness follows the new holder.
    if (a->buzon && a->buzon->con_peer && a->buzon->peer_ruta == a->peer_ruta &&
        a->buzon->peer_ino == viejo) {
      a->buzon->peer_ino = a->peer_ino;
    }
  }
  Traza("reconnected to {%d,%d}", a->peer.modulo, a->peer.instancia);
  return EnviarPor(a->fd_envio, timeout_ms, rem, tipo, body, len, &a->tmo_envio);
}

int CerrarID(int qid) {
  std::lock_guard<std::mutex> g(E().mu);
  auto it = E().asas.find(qid);
  if (it == E().asas.end()) return -1;
  auto a = it->second;
  E().asas.erase(it);
  a->cerrada = true;
  const uint64_t uno = 1;
  if (::write(a->evfd, &uno, sizeof uno) < 0) { /* cannot overflow */ }
  SoltarBuzonLocked(a->buzon);
  return 0;
}

// Called with the mutex held. Attaches the inbox `b` (just taken) to `peer`;
// an inbox that was not created as a queue of its own then follows that
// peer's liveness. Null (the inbox released) when the peer cannot be reached.
std::shared_ptr<Asa> AtarBuzonLocked(ClaveCola peer, const std::shared_ptr<Buzon>& b) {
  auto a = NuevaAsaLocked(peer, b);
  if (!a) {
    SoltarBuzonLocked(b);
    return nullptr;
  }
  if (!b->creada && !b->con_peer) {
    b->con_peer = true;
    b->peer_ruta = a->peer_ruta;
    b->peer_ino = a->peer_ino;
  }
  return a;
}

}  // namespace

// ---- public interface ------------------------------------------------------

int IPC_Init(const char* directorio, int /*modo*/, int /*nivel*/) {
  return Iniciar(directorio) ? 0 : -1;
}

int IPC_MT_Init() { return Iniciar() ? 0 : -1; }

int IPC_MT_End() { return 0; }

int CreateMsgQueue(int modulo) {
  std::lock_guard<std::mutex> g(E().mu);
  if (!IniciarLocked(nullptr) || modulo < 0) return -1;
  auto it = E().buzones.find({modulo, 0});
  if (it != E().buzones.end() && !it->second->cerrado) {
    if (!it->second->creada) {
      it->second->creada = true;
      it->second->con_peer = false;
    }
    return 0;
  }
  auto b = AbrirBuzon(ClaveCola{modulo, 0});
  if (!b) return -1;
  b->creada = true;
  E().buzones[{modulo, 0}] = b;
  return 0;
}

int RemoveMsgQueue(int modulo) {
  std::lock_guard<std::mutex> g(E().mu);
  auto it = E().buzones.find({modulo, 0});
  if (it == E().buzones.end() || !it->second->creada) return -1;
  auto b = it->second;
  b->creada = false;
  CerrarBuzonLocked(b);
  return 0;
}

int RemoveMsgQueue() {
  std::vector<int> modulos;
  {
    std::lock_guard<std::mutex> g(E().mu);
    for (auto& [k, b] : E().buzones) {
      if (b->creada) modulos.push_back(k.first);
    }
  }
  for (int m : modulos) RemoveMsgQueue(m);
  return modulos.empty() ? -1 : 0;
}

int GetMsgQueue(int modulo_propio, ClaveCola peer) {
  std::lock_guard<std::mutex> g(E().mu);
  if (!IniciarLocked(nullptr) || modulo_propio < 0 || peer.modulo < 0 || peer.instancia < 0) {
    return -1;
  }
  auto b = TomarBuzonLocked(ClaveCola{modulo_propio, 0});
  if (!b) return -1;
  auto a = AtarBuzonLocked(peer, b);
  if (!a) return -1;
  return 0;
}

int GetQueueIDFromClient(ClaveCola peer) {
  std::lock_guard<std::mutex> g(E().mu);
  if (!IniciarLocked(nullptr) || peer.modulo < 0 || peer.instancia < 0) return -1;
  std::shared_ptr<Asa> envio;
  for (auto& [id, a] : E().asas) {
    if (!(a->peer == peer) || a->cerrada) continue;
    if (a->buzon) return PeerVivo(a->peer_ruta, a->peer_ino) ? id : -1;
    if (!envio) envio = a;
  }
  if (envio) {
    const Huella ino = InodoDe(envio->peer_ruta);
    if (ino == envio->peer_ino && Sondear(envio->peer_ruta) == 0) return envio->id;
    // Another party now holds the identity (or none does): reconnect.
    const int fd = NuevoSocket();
    const int r = fd < 0 ? errno : Conectar(fd, envio->peer_ruta);
    if (r != 0) {
      if (fd >= 0) ::close(fd);
      if (r == ECONNREFUSED) QuitarSiHuerfano(envio->peer_ruta);
      return -1;
    }
    // The old socket may be in use by a sender in another thread: swap in a
    // new identifier instead of closing it under that sender.
    auto nueva = std::make_shared<Asa>();
    nueva->peer = peer;
    nueva->peer_ruta = envio->peer_ruta;
    nueva->peer_ino = InodoDe(envio->peer_ruta);
    nueva->fd_envio = fd;
    nueva->evfd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    nueva->id = envio->id;
    envio->cerrada = true;
    E().asas[nueva->id] = nueva;
    return nueva->id;
  }
  auto a = NuevaAsaLocked(peer, nullptr);
  return a ? a->id : -1;
}

int MsgQueueHuella(ClaveCola peer, HuellaCola* huella) {
  std::string ruta;
  {
    std::lock_guard<std::mutex> g(E().mu);
    if (!IniciarLocked(nullptr) || peer.modulo < 0 || peer.instancia < 0) return -1;
    ruta = RutaDe(peer);
  }
  const Huella h = InodoDe(ruta);
  if (h.ino == 0 || Sondear(ruta) != 0 || InodoDe(ruta) != h) return -1;
  if (huella != nullptr) *huella = HuellaCola{static_cast<uint64_t>(h.ino), h.seg, h.nseg};
  return 0;
}

int GetMsgQueueID(ClaveCola* propia, int modulo_peer, int* qid) {
  if (qid != nullptr) *qid = -1;
  if (propia == nullptr || qid == nullptr || propia->modulo < 0 || modulo_peer < 0) return -1;
  std::lock_guard<std::mutex> g(E().mu);
  if (!IniciarLocked(nullptr)) return -1;
  const ClaveCola peer{modulo_peer, 0};
  // Refuse before claiming an identity when the peer is not there.
  const std::string peer_ruta = RutaDe(peer);
  const int s = Sondear(peer_ruta);
  if (s != 0) {
    if (s == ECONNREFUSED) QuitarSiHuerfano(peer_ruta);
    return -1;
  }
  auto b = TomarBuzonLocked(*propia);
  if (!b) return -1;
  auto a = AtarBuzonLocked(peer, b);
  if (!a) return -1;
  propia->instancia = b->clave.instancia;
  *qid = a->id;
  return 0;
}

int CloseMsgQueueID(int qid, ClaveCola, int) { return CerrarID(qid); }
int CloseMsgQueueID(int qid, const ClaveCola*, int) { return CerrarID(qid); }

namespace {

// The own inbox named by `clave`: one of this process's identities, else
// (a loop that passes back the sender's identity of its last receive) the
// one queue it created, when it created exactly one. Null otherwise.
std::shared_ptr<Buzon> BuzonPropio(ClaveCola clave) {
  std::lock_guard<std::mutex> g(E().mu);
  auto it = E().buzones.find({clave.modulo, clave.instancia});
  if (it != E().buzones.end()) return it->second;
  std::shared_ptr<Buzon> b;
  for (auto& [k, x] : E().buzones) {
    if (!x->creada) continue;
    if (b) return nullptr;
    b = x;
  }
  return b;
}

}  // namespace

int ReceiveMsgQueue(uint16_t* tipo, void* buffer, int capacidad, ClaveCola* clave,
                    int timeout_ms) {
  if (clave == nullptr) return -1;
  std::shared_ptr<Buzon> b = BuzonPropio(*clave);
  if (!b) return -1;
  std::string peer_ruta;
  Huella peer_ino;
  if (!b->creada && b->con_peer) {
    peer_ruta = b->peer_ruta;
    peer_ino = b->peer_ino;
  }
  return Recibir(b, nullptr, tipo, buffer, capacidad, clave, timeout_ms, peer_ruta, peer_ino);
}

int ReceiveMsgQueueLote(ClaveCola propia, MensajeRecibido* mensajes, int max) {
  std::shared_ptr<Buzon> b = BuzonPropio(propia);
  return b ? RecibirLote(b, nullptr, mensajes, max) : -1;
}

int ReceiveMsgQueueIDLote(int qid, MensajeRecibido* mensajes, int max) {
  auto a = BuscarAsa(qid);
  return a && a->buzon ? RecibirLote(a->buzon, a, mensajes, max) : -1;
}

int ReceiveMsgQueueID(int qid, uint16_t* tipo, void* buffer, int size, ClaveCola* remitente,
                      int timeout_ms) {
  return RecibirID(qid, tipo, buffer, size, remitente, timeout_ms);
}

int ReceiveMsgQueueID(int qid, uint16_t* tipo, void* buffer, int size, ClaveCola,
                      int timeout_ms) {
  return RecibirID(qid, tipo, buffer, size, nullptr, timeout_ms);
}

int MsgQueueIDReady(int qid, int ms, int modo) {
  auto a = BuscarAsa(qid);
  if (!a) return -1;
  if (modo == 1) {
    pollfd p[2] = {{a->fd_envio, POLLOUT, 0}, {a->evfd, POLLIN, 0}};
    int r;
    do {
      r = ::poll(p, 2, ms < 0 ? -1 : ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || a->cerrada) return -1;
    return (p[0].revents & POLLOUT) ? 1 : 0;
  }
  if (!a->buzon) return -1;
  pollfd p[3] = {{a->buzon->fd, POLLIN, 0}, {a->buzon->evfd, POLLIN, 0}, {a->evfd, POLLIN, 0}};
  int r;
  do {
    r = ::poll(p, 3, ms < 0 ? -1 : ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || a->cerrada || a->buzon->cerrado) return -1;
  return (p[0].revents & POLLIN) ? 1 : 0;
}

int MsgQueueIDFd(int qid) {
  auto a = BuscarAsa(qid);
  return a && a->buzon ? a->buzon->fd : -1;
}

int MsgQueueIDFdEnvio(int qid) {
  auto a = BuscarAsa(qid);
  return a ? a->fd_envio : -1;
}

int MsgQueueFd(int modulo) {
  std::lock_guard<std::mutex> g(E().mu);
  auto it = E().buzones.find({modulo, 0});
  if (it == E().buzones.end() || !it->second->creada || it->second->cerrado) return -1;
  return it->second->fd;
}

int SendMsgQueue(uint16_t tipo, const void* body, int len, int modulo) {
  if (len < 0 || len > COLAS_MAX_MENSAJE || !Iniciar()) return -1;
  const ClaveCola rem = RemitenteDefecto();
  std::string dir;
  {
    std::lock_guard<std::mutex> g(E().mu);
    dir = E().dir;
  }
  std::string prefijo(1, 'q');
  prefijo += std::to_string(modulo);
  prefijo += '.';
  std::vector<std::string> destinos;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* ent = ::readdir(d)) {
      const std::string nombre = ent->d_name;
      if (nombre.compare(0, prefijo.size(), prefijo) != 0) continue;
      const std::string resto = nombre.substr(prefijo.size());
      if (resto.empty() || resto.find_first_not_of("0123456789") != std::string::npos) continue;
      destinos.push_back(dir + "/" + nombre);
    }
    ::closedir(d);
  }
  int alcanzados = 0;
  for (const std::string& ruta : destinos) {
    const int fd = NuevoSocket();
    if (fd < 0) break;
    const int r = Conectar(fd, ruta);
    if (r == 0) {
      if (EnviarPor(fd, kFanOutTimeoutMs, rem, tipo, body, len) == 0) ++alcanzados;
    } else if (r == ECONNREFUSED) {
      QuitarSiHuerfano(ruta);
    }
    ::close(fd);
  }
  return alcanzados;
}

int SendMsgQueue(uint16_t tipo, const void* body, int len, ClaveCola destino) {
  if (!Iniciar() || destino.modulo < 0 || destino.instancia < 0) return -1;
  const ClaveCola rem = RemitenteDefecto();
  const std::string ruta = RutaDe(destino);
  const int fd = NuevoSocket();
  if (fd < 0) return -1;
  const int r = Conectar(fd, ruta);
  int res = -1;
  if (r == 0) {
    res = EnviarPor(fd, E().send_timeout_ms, rem, tipo, body, len);
  } else if (r == ECONNREFUSED) {
    QuitarSiHuerfano(ruta);
  }
  ::close(fd);
  return res;
}

int SendMsgQueueID(int qid, ClaveCola propia, uint16_t tipo, const void* body, int len) {
  return EnviarID(qid, &propia, tipo, body, len, E().send_timeout_ms);
}

int SendMsgQueueID(int qid, const ClaveCola* propia, uint16_t tipo, const void* body, int len) {
  return EnviarID(qid, propia, tipo, body, len, E().send_timeout_ms);
}

int SendMsgQueueIDNB(int qid, ClaveCola propia, uint16_t tipo, const void* body, int len) {
  return SendMsgQueueIDNB(qid, &propia, tipo, body, len);
}

int SendMsgQueueIDNB(int qid, const ClaveCola* propia, uint16_t tipo, const void* body, int len) {
  if (EnviarID(qid, propia, tipo, body, len, -1) == 0) return 0;
  return errno == EAGAIN || errno == EWOULDBLOCK ? COLAS_LLENA : -1;
}

int SendMsgQueueIDNBLote(int qid, ClaveCola propia, uint16_t tipo, const MensajeEnvio* mensajes, int n) {
  if (n <= 0) return 0;
  if (mensajes == nullptr) return -1;
  if (n > COLAS_MAX_LOTE) n = COLAS_MAX_LOTE;
  for (int i = 0; i < n; ++i) {
    const MensajeEnvio& m = mensajes[i];
    if (m.longitud < 0 || m.longitud > COLAS_MAX_MENSAJE || (m.longitud > 0 && m.cuerpo == nullptr)) return -1;
  }
  auto a = BuscarAsa(qid);
  if (!a) return -1;
  // Every message carries the same header.
  uint8_t cab[kCabecera];
  colas::CodificarCabecera(cab, tipo, propia);
  iovec iov[COLAS_MAX_LOTE][2];
  mmsghdr h[COLAS_MAX_LOTE] = {};
  for (int i = 0; i < n; ++i) {
    iov[i][0] = {cab, kCabecera};
    iov[i][1] = {const_cast<void*>(mensajes[i].cuerpo), static_cast<size_t>(mensajes[i].longitud)};
    h[i].msg_hdr.msg_iov = iov[i];
    h[i].msg_hdr.msg_iovlen = mensajes[i].longitud > 0 ? 2 : 1;
  }
  int r;
  do {
    r = ::sendmmsg(a->fd_envio, h, static_cast<unsigned>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r > 0) return r;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // Anything else (a peer restarted under the same identity, gone, ...) is
  // judged by the single send, which connects again by path when it can.
  const int uno = SendMsgQueueIDNB(qid, &propia, tipo, mensajes[0].cuerpo, mensajes[0].longitud);
  if (uno == 0) return 1;
  return uno == COLAS_LLENA ? 0 : -1;
}

int WaitMsgQueue(ClaveCola peer, int timeout_ms) {
  std::string ruta;
  {
    std::lock_guard<std::mutex> g(E().mu);
    if (!IniciarLocked(nullptr) || peer.modulo < 0 || peer.instancia < 0) return -1;
    ruta = RutaDe(peer);
  }
  const int64_t fin = AhoraMs() + (timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    const int s = Sondear(ruta);
    if (s == 0) return 0;
    if (s == kRechazado) return -3;
    const int64_t resto = fin - AhoraMs();
    if (resto <= 0) return -2;
    ::poll(nullptr, 0, static_cast<int>(resto < kSondeoArranqueMs ? resto : kSondeoArranqueMs));
  }
}

namespace {

// QVN_ESPERA_ARRANQUE in seconds: the default when unset or empty, -1 when
// it is not a whole number from 1 to kEsperaArranqueMaxSeg.
long SegundosEsperaArranque() {
  const char* v = std::getenv("QVN_ESPERA_ARRANQUE");
  if (v == nullptr || *v == '\0') return kEsperaArranqueDefectoSeg;
  long seg = 0;
  for (const char* p = v; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    seg = seg * 10 + (*p - '0');
    if (seg > kEsperaArranqueMaxSeg) return -1;
  }
  return seg >= 1 ? seg : -1;
}

}  // namespace

int ColasEsperaArranqueMs() {
  const long seg = SegundosEsperaArranque();
  if (seg < 0) return -1;
  const char* f = std::getenv("QVN_FACTOR_CARGA");
  long factor = f != nullptr ? std::strtol(f, nullptr, 10) : 1;
  if (factor < 1 || factor > 100) factor = 1;
  return static_cast<int>(seg * factor * 1000);
}

const char* ColasTextoEsperaNoValida() {
  // The value as given, cut and with anything unprintable shown as '?'.
  std::string valor;
  if (const char* v = std::getenv("QVN_ESPERA_ARRANQUE")) {
    for (const char* p = v; *p != '\0' && valor.size() < 64; ++p) {
      valor += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    }
  }
  thread_local char texto[256];
  std::snprintf(texto, sizeof texto,
                "QVN_ESPERA_ARRANQUE=%s no valido: son los segundos que un arranque espera a la cola de quien "
                "necesita, un numero entero de 1 a %d (sin la variable, %d)",
                valor.c_str(), kEsperaArranqueMaxSeg, kEsperaArranqueDefectoSeg);
  return texto;
}

const char* ColasTextoSinTitular(int modulo, int ms) {
  const char* quien = "";
  switch (modulo) {
    case MODULO_MOTOR_P: quien = " (el motor de protocolo, motorp)"; break;
    case MODULO_SERVIDOR_G: quien = " (el servidor de gestion, quirveng)"; break;
    case MODULO_FILESRV: quien = " (el servidor de ficheros de perfiles, qvnfilesrv)"; break;
    case MODULO_TCP: quien = " (el canal TCP, qvntcpth)"; break;
    default: break;
  }
  std::string dir;
  {
    std::lock_guard<std::mutex> g(E().mu);
    dir = E().dir;
  }
  char espera[64] = "";
  if (ms > 0) {
    std::snprintf(espera, sizeof espera, " tras %d s de espera (QVN_ESPERA_ARRANQUE)", (ms + 999) / 1000);
  }
  thread_local char texto[PATH_MAX + 512];
  std::snprintf(texto, sizeof texto,
                "La cola %d no responde: ningun proceso vivo atiende q%d.0 en %s%s; arranque antes quien la atiende%s",
                modulo, modulo, dir.c_str(), espera, quien);
  return texto;
}

const char* ColasMotivoSinCola(ClaveCola peer, bool* escrito) {
  thread_local std::string texto;
  if (escrito != nullptr) *escrito = false;
  std::string ruta;
  {
    std::lock_guard<std::mutex> g(E().mu);
    if (!IniciarLocked(nullptr)) {
      texto = E().rechazo;
      if (escrito != nullptr) *escrito = true;
      return texto.c_str();
    }
    ruta = RutaDe(peer);
  }
  if (peer.modulo < 0 || peer.instancia < 0) {
    texto = "identidad de cola no valida";
    return texto.c_str();
  }
  const int s = Sondear(ruta);
  const Juicio j = s == kRechazado ? Juzgar(ruta) : Juicio{};
  if (s == 0) {
    texto.clear();
  } else if (j.Rechazada()) {
    texto = TextoRechazada(ruta, j);
    if (escrito != nullptr) *escrito = true;
  } else if (peer.instancia == 0) {
    texto = ColasTextoSinTitular(peer.modulo, 0);
  } else {
    texto = "Ningun proceso vivo atiende " + ruta;
  }
  return texto.c_str();
}

int EsperarColaArranque(int modulo, const char* ambito_linea) {
  const int ms = ColasEsperaArranqueMs();
  if (ms < 0) {
    ambito = ambito_linea;
    _Alarma(1, "%s", ColasTextoEsperaNoValida());
    return -4;
  }
  int r = WaitMsgQueue(ClaveCola{modulo, 0}, 0);
  if (r != -2) return r;
  // Why the process has not started yet, for whoever looks meanwhile.
  ambito = ambito_linea;
  _Alarma(1, "Ningun proceso vivo atiende la cola %d: se espera hasta %d s (QVN_ESPERA_ARRANQUE)", modulo,
          (ms + 999) / 1000);
  r = WaitMsgQueue(ClaveCola{modulo, 0}, ms);
  if (r == -2) {
    ambito = ambito_linea;
    _Alarma(1, "%s", ColasTextoSinTitular(modulo, ms));
  }
  return r;
}

int GetInstance() { return static_cast<int>(::getpid()); }

int SetDomainServer(const char* direccion, int n, const int* modulos) {
  if (direccion == nullptr || std::strlen(direccion) > 19 || n < 0 ||
      (n > 0 && modulos == nullptr) || !Iniciar()) {
    return -1;
  }
  std::string ruta;
  {
    std::lock_guard<std::mutex> g(E().mu);
    ruta = E().dir + "/dominio";
  }
  const std::string tmp = ruta + ".tmp";
  const int fd = AbrirFicheroDatos(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  for (int i = 0; i < n; ++i) std::fprintf(f, "%d %s\n", modulos[i], direccion);
  const bool ok = std::fclose(f) == 0;
  if (!ok || std::rename(tmp.c_str(), ruta.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

void ColasSetSendTimeout(int ms) {
  Iniciar();
  E().send_timeout_ms = ms > 0 ? ms : 1;
}

int ColasSendTimeout() {
  Iniciar();
  return E().send_timeout_ms;
}

const char* ColasDirectorio() {
  std::lock_guard<std::mutex> g(E().mu);
  return E().dir.c_str();
}

std::string ColasDirectorioNombrado() {
  std::lock_guard<std::mutex> g(E().mu);
  return E().dir.empty() ? DirectorioDeseado(nullptr) : E().dir;
}
