#include "server/lib/diario_descarga.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/estado/alarma.h"
#include "common/misc/es_fd.h"
#include "common/misc/lugar.h"

namespace qvn::srv {

namespace {

constexpr mode_t kModoDiario = 0640;
// How long the server waits for the lock of a journal whose unload ended.
constexpr int kEsperaCierreMs = 5000;
// A journal is a few lines per received file; anything larger is not ours.
constexpr size_t kMaxDiario = 16u << 20;

std::string Directorio(const std::string& ruta) {
  const size_t barra = ruta.rfind('/');
  if (barra == std::string::npos) return ".";
  return barra == 0 ? "/" : ruta.substr(0, barra);
}

bool SincronizarDirectorio(const std::string& ruta) {
  const int d = open(Directorio(ruta).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  const bool ok = fsync(d) == 0;
  close(d);
  return ok;
}

// Reads a decimal number (optionally negative, 20 characters at most)
// ending at a blank into `magnitud` and `negativo`; false when there is none
// or it overflows.
bool Cifras(const std::string& t, size_t& pos, uint64_t& magnitud, bool& negativo) {
  const size_t inicio = pos;
  negativo = pos < t.size() && t[pos] == '-';
  if (negativo) ++pos;
  uint64_t v = 0;
  const size_t digitos = pos;
  while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
    const uint64_t d = static_cast<uint64_t>(t[pos] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++pos;
  }
  if (pos == digitos || pos - inicio > 20) return false;
  magnitud = v;
  return true;
}

bool Numero(const std::string& t, size_t& pos, int64_t& valor) {
  uint64_t v = 0;
  bool negativo = false;
  if (!Cifras(t, pos, v, negativo) || v > static_cast<uint64_t>(INT64_MAX)) return false;
  valor = negativo ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

bool NumeroSinSigno(const std::string& t, size_t& pos, uint64_t& valor) {
  bool negativo = false;
  return Cifras(t, pos, valor, negativo) && !negativo;
}

// "<len> <path>\n" from `pos`; false on any mismatch.
bool Ruta(const std::string& t, size_t& pos, std::string& ruta) {
  int64_t ln = 0;
  if (!Numero(t, pos, ln) || ln <= 0 || pos >= t.size() || t[pos] != ' ') return false;
  ++pos;
  if (static_cast<uint64_t>(ln) > t.size() - pos || t.size() - pos - static_cast<size_t>(ln) < 1) return false;
  ruta = t.substr(pos, static_cast<size_t>(ln));
  pos += static_cast<size_t>(ln);
  if (t[pos] != '\n' || ruta.find('\0') != std::string::npos) return false;
  ++pos;
  return true;
}

std::vector<EntradaDiario> Analizar(const std::string& t) {
  std::vector<EntradaDiario> r;
  size_t pos = 0;
  while (pos + 2 <= t.size()) {
    EntradaDiario e;
    e.tipo = t[pos];
    if (e.tipo == 'F' || e.tipo == 'P') {
      if (t[pos + 1] != '\n') break;
      pos += 2;
    } else if (e.tipo == 'E') {
      if (t[pos + 1] != ' ') break;
      pos += 2;
      if (!Numero(t, pos, e.tamano) || e.tamano == 0 || e.tamano < INT32_MIN || e.tamano > INT32_MAX ||
          pos >= t.size() || t[pos] != '\n') {
        break;
      }
      ++pos;
    } else if (e.tipo == 'A' || e.tipo == 'T' || e.tipo == 'X' || e.tipo == 'R') {
      if (t[pos + 1] != ' ') break;
      pos += 2;
      if (e.tipo == 'A') {
        if (!Numero(t, pos, e.tamano) || e.tamano < -1 || pos >= t.size() || t[pos] != ' ') break;
        ++pos;
      } else if (e.tipo == 'R') {
        if (!NumeroSinSigno(t, pos, e.inodo) || pos >= t.size() || t[pos] != ' ') break;
        ++pos;
      }
      if (!Ruta(t, pos, e.ruta)) break;
    } else {
      break;
    }
    r.push_back(std::move(e));
  }
  return r;
}

std::string LeerTodo(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return std::string();
  const size_t n = static_cast<size_t>(st.st_size) < kMaxDiario ? static_cast<size_t>(st.st_size) : kMaxDiario;
  std::string t(n, '\0');
  const ssize_t leido = FdLeerTodo(fd, t.data(), n, 0);
  t.resize(leido > 0 ? static_cast<size_t>(leido) : 0);
  return t;
}

bool Tiene(const std::vector<EntradaDiario>& e, char tipo) {
  for (const EntradaDiario& x : e) {
    if (x.tipo == tipo) return true;
  }
  return false;
}

bool Terminada(const std::vector<EntradaDiario>& e) { return Tiene(e, 'F'); }
// Every file written and its delivery begun: completed, never undone.
bool Entregando(const std::vector<EntradaDiario>& e) { return Tiene(e, 'P'); }

// The code of the last "E" line, 0 when there is none.
int CodigoFallo(const std::vector<EntradaDiario>& e) {
  int codigo = 0;
  for (const EntradaDiario& x : e) {
    if (x.tipo == 'E') codigo = static_cast<int>(x.tamano);
  }
  return codigo;
}

// Opens the directory of the journal's path `e` as the unload opens it
// (below the destination's fixed directory no link is followed): true, or
// false with errno; a refusal's reason is logged.
bool AbrirDe(const EntradaDiario& e, const AdmiteRuta& admite, ::Lugar* l) {
  size_t fijo = std::string::npos;
  std::string por;
  if (admite && !admite(e.tipo, e.ruta, &por, &fijo)) {
    if (!por.empty()) {
      ambito = "descargador";
      LogInfo(1, "[Diario][%s]:%s\n", e.ruta.c_str(), por.c_str());
    }
    errno = EPERM;
    return false;
  }
  por.clear();
  if (AbrirLugar(e.ruta, fijo, l, &por)) return true;
  const int err = errno;
  if (!por.empty()) {
    ambito = "descargador";
    LogInfo(1, "[Diario][%s]:%s: no se toca\n", e.ruta.c_str(), por.c_str());
  }
  errno = err;
  return false;
}

// A path that is not there (nor its directory): nothing to undo.
bool Ausente(int err) { return err == ENOENT || err == ENOTDIR; }

// Removes a file the unload made, named by `e` and opened as `l`, only
// while its name holds a regular file of the installation's account with
// one link, as the unload made it. An entry of another account there is
// not the unload's (what it makes is this account's): it is left, the cause
// logged, and counted undone, as the unload's file is gone. Anything else
// of this account (a second link, a directory) may still be the unload's
// file: it is left, the cause logged, and the undo fails.
bool QuitarPropio(const EntradaDiario& e, const ::Lugar& l) {
  struct stat st;
  if (fstatat(l.dir, l.nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  std::string por;
  if (st.st_uid != geteuid()) {
    AnadiblePropio(st, e.ruta, &por);
    if (!S_ISREG(st.st_mode)) por += ", de " + CuentaDe(st.st_uid);
    ambito = "descargador";
    LogInfo(1, "[Diario][%s]:no se borra: %s: no lo hizo la descarga, se deja\n", e.ruta.c_str(), por.c_str());
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!AnadiblePropio(st, e.ruta, &por)) {
    const int err = errno;
    ambito = "descargador";
    LogInfo(1, "[Diario][%s]:no se borra: %s\n", e.ruta.c_str(), por.c_str());
    errno = err;
    return false;
  }
  return QuitaLoHecho(l.dir, l.nombre, st, false) || errno == ENOENT;
}

// Cuts an append destination back to `tamano` (-1: removes it); only a
// regular file of the installation's account with one link is cut.
bool Recortar(const EntradaDiario& e, const AdmiteRuta& admite) {
  ::Lugar l;
  if (!AbrirDe(e, admite, &l)) return Ausente(errno);
  const char* nombre = l.nombre.c_str();
  if (e.tamano < 0) return QuitarPropio(e, l);
  const int fd = openat(l.dir, nombre, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  std::string por;
  bool ok = fstat(fd, &st) == 0;
  if (ok && !AnadiblePropio(st, e.ruta, &por)) {
    ambito = "descargador";
    LogInfo(1, "[Diario][%s]:no se recorta: %s\n", e.ruta.c_str(), por.c_str());
    ok = false;
  }
  if (ok && st.st_size > e.tamano) ok = ftruncate(fd, e.tamano) == 0 && fsync(fd) == 0;
  close(fd);
  return ok;
}

// Removes a temporary file of the journal (what it names, never followed).
bool Borrar(const EntradaDiario& e, const AdmiteRuta& admite) {
  ::Lugar l;
  if (!AbrirDe(e, admite, &l)) return Ausente(errno);
  return QuitarPropio(e, l);
}

// Removes the final name `ruta` when it holds the file of inode `inodo` (the
// rename recorded was done), and syncs its directory, so that the removal is
// on disk before the journal is emptied.
bool Retirar(const EntradaDiario& e, const AdmiteRuta& admite) {
  ::Lugar l;
  if (!AbrirDe(e, admite, &l)) return Ausente(errno);
  struct stat st;
  if (fstatat(l.dir, l.nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_ino) != e.inodo) return true;
  if (unlinkat(l.dir, l.nombre.c_str(), 0) != 0 && errno != ENOENT) return false;
  ambito = "descargador";
  LogInfo(1, "[Diario][%s]:publicado por una descarga que no termino: se retira\n", e.ruta.c_str());
  return fsync(l.dir) == 0;
}

// The first path of `entradas` that `admite` refuses: false with the reason
// (naming the line) in *motivo; true when every path is admitted.
bool Admitidas(const std::vector<EntradaDiario>& entradas, const AdmiteRuta& admite, std::string* motivo) {
  for (const EntradaDiario& e : entradas) {
    if (e.tipo != 'A' && e.tipo != 'T' && e.tipo != 'R') continue;
    std::string por;
    size_t fijo = 0;
    if (!admite || !admite(e.tipo, e.ruta, &por, &fijo)) {
      *motivo = std::string("linea ") + e.tipo + ": " + (por.empty() ? e.ruta : por);
      return false;
    }
  }
  return true;
}

// A refused journal's reason on the levelled log (the caller reports the
// failure itself).
void LogRechazo(const std::string& ruta, const std::string& motivo) {
  if (motivo.empty()) return;
  ambito = "descargador";
  LogInfo(1, "[Diario][%s]:rechazado: %s\n", ruta.c_str(), motivo.c_str());
}

}  // namespace

std::string RutaDiarioDescarga(const std::string& datos, const std::string& id) {
  return datos + "/tmp/" + id + "R.dsc";
}

std::vector<EntradaDiario> AnalizarDiarioDescarga(const std::string& texto) { return Analizar(texto); }

std::string LineaDiarioDescarga(const EntradaDiario& e) {
  switch (e.tipo) {
    case 'F':
      return "F\n";
    case 'P':
      return "P\n";
    case 'E':
      if (e.tamano == 0 || e.tamano < INT32_MIN || e.tamano > INT32_MAX) return std::string();
      return "E " + std::to_string(e.tamano) + "\n";
    case 'A':
    case 'T':
    case 'X':
    case 'R':
      if (e.ruta.empty() || e.ruta.find('\0') != std::string::npos) return std::string();
      return std::string(1, e.tipo) + " " +
             (e.tipo == 'A'   ? std::to_string(e.tamano) + " "
              : e.tipo == 'R' ? std::to_string(e.inodo) + " "
                              : std::string()) +
             std::to_string(e.ruta.size()) + " " + e.ruta + "\n";
    default:
      return std::string();
  }
}

std::vector<EntradaDiario> LeerDiarioDescarga(const std::string& ruta) {
  const int fd = FdAbrirRegular(ruta.c_str(), O_RDONLY);
  if (fd < 0) return {};
  std::vector<EntradaDiario> r = Analizar(LeerTodo(fd));
  close(fd);
  return r;
}

EstadoDescarga EstadoDiarioDescarga(const std::string& ruta, const AdmiteRuta& admite, int* codigo,
                                    std::string* salida, std::string* motivo) {
  std::string que;
  const int fd = FdAbrirRegular(ruta.c_str(), O_RDONLY, 0, &que);
  if (fd < 0 && !que.empty()) {
    if (motivo != nullptr) *motivo = FdNoRegular(que);
    return EstadoDescarga::kRechazado;
  }
  if (fd < 0) return EstadoDescarga::kNinguna;
  EstadoDescarga e;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    e = EstadoDescarga::kEnCurso;
  } else {
    const std::vector<EntradaDiario> entradas = Analizar(LeerTodo(fd));
    const int fallo = CodigoFallo(entradas);
    std::string por;
    if (!Admitidas(entradas, admite, &por)) {
      e = EstadoDescarga::kRechazado;
      if (motivo != nullptr) *motivo = por;
    } else if (Terminada(entradas)) {
      e = EstadoDescarga::kTerminada;
    } else if (fallo != 0) {
      e = EstadoDescarga::kFallida;
      if (codigo != nullptr) *codigo = fallo;
    } else if (Entregando(entradas)) {
      e = EstadoDescarga::kEntregando;
    } else {
      e = EstadoDescarga::kInacabada;
      for (const EntradaDiario& x : entradas) {
        if (x.tipo != 'X') continue;
        e = EstadoDescarga::kIrreversible;
        if (salida != nullptr) *salida = x.ruta;
        break;
      }
    }
  }
  close(fd);
  return e;
}

bool CerrarDescargaInacabada(const std::string& ruta, const AdmiteRuta& admite, int codigo) {
  DiarioDescarga d;
  if (!d.Tomar(ruta, kEsperaCierreMs, admite)) {
    LogRechazo(ruta, d.motivo_);
    return false;
  }
  if (Terminada(d.entradas_)) return false;
  // A delivery begun is completed later, never undone.
  if (!Entregando(d.entradas_) && (!d.DeshacerEntradas() || !SincronizarDirectorio(ruta))) return false;
  return codigo == 0 || d.Fallo(codigo);
}

bool CompletarEntrega(const std::string& ruta, const AdmiteRuta& admite) {
  DiarioDescarga d;
  if (!d.Tomar(ruta, kEsperaCierreMs, admite)) {
    LogRechazo(ruta, d.motivo_);
    return false;
  }
  if (Terminada(d.entradas_)) return true;
  if (!Entregando(d.entradas_)) {
    errno = EINVAL;
    return false;
  }
  return d.Completar() && d.Fin();
}

bool ApartarDiarioRechazado(const std::string& ruta, int codigo) {
  if (rename(ruta.c_str(), (ruta + ".rechazado").c_str()) != 0 && errno != ENOENT) return false;
  // The new journal names no path: none is admitted.
  DiarioDescarga d;
  return d.Tomar(ruta, kEsperaCierreMs, AdmiteRuta()) && d.Fallo(codigo) && SincronizarDirectorio(ruta);
}

DiarioDescarga::~DiarioDescarga() {
  if (fd_ >= 0) close(fd_);
}

bool DiarioDescarga::Abrir(const std::string& ruta, const AdmiteRuta& admite, bool* terminada, int espera_ms) {
  *terminada = false;
  if (!Tomar(ruta, espera_ms, admite)) return false;
  if (Terminada(entradas_)) {
    *terminada = true;
    return true;
  }
  if (Entregando(entradas_)) {
    // An unload whole and delivering when it died: its renames are done now.
    if (!Completar() || !Fin()) return false;
    *terminada = true;
    return true;
  }
  // An earlier unload that failed or was killed: undo it, then start empty.
  if (!DeshacerEntradas()) return false;
  return SincronizarDirectorio(ruta_);
}

bool DiarioDescarga::Tomar(const std::string& ruta, int espera_ms, const AdmiteRuta& admite) {
  if (fd_ >= 0) close(fd_);
  entradas_.clear();
  motivo_.clear();
  ruta_ = ruta;
  admite_ = admite;
  std::string que;
  fd_ = FdAbrirRegular(ruta.c_str(), O_RDWR | O_CREAT, kModoDiario, &que);
  if (fd_ < 0) {
    motivo_ = FdNoRegular(que);
    return false;
  }
  int r;
  if (espera_ms < 0) {
    while ((r = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
  } else {
    for (int ms = 0; (r = flock(fd_, LOCK_EX | LOCK_NB)) != 0 && (errno == EINTR || errno == EWOULDBLOCK) &&
                     ms < espera_ms;
         ms += 10) {
      usleep(10000);
    }
  }
  if (r == 0) {
    entradas_ = Analizar(LeerTodo(fd_));
    // A path its destination does not give: nothing of it is done, the
    // journal stays as it is.
    if (!Admitidas(entradas_, admite, &motivo_)) {
      entradas_.clear();
      errno = EPERM;
      r = -1;
    }
  }
  if (r != 0 || fchmod(fd_, kModoDiario) != 0) {
    const int e = errno;
    close(fd_);
    fd_ = -1;
    errno = e;
    return false;
  }
  return true;
}

bool DiarioDescarga::Escribir(const std::string& linea) {
  if (fd_ < 0 || linea.empty()) return false;
  const off_t fin = lseek(fd_, 0, SEEK_END);
  return fin >= 0 && FdEscribirTodo(fd_, linea.data(), linea.size()) == 0 && fdatasync(fd_) == 0;
}

bool DiarioDescarga::Anade(const std::string& destino) {
  int64_t tamano = -1;
  struct stat st;
  if (stat(destino.c_str(), &st) == 0) {
    // Not a plain file (a device, a pipe): nothing to cut back, and what
    // goes there cannot be taken back.
    if (!S_ISREG(st.st_mode)) return Irreversible(destino);
    tamano = static_cast<int64_t>(st.st_size);
  } else if (errno != ENOENT) {
    return false;
  }
  return Anade(destino, tamano);
}

bool DiarioDescarga::Anade(const std::string& destino, int64_t tamano) {
  for (const EntradaDiario& e : entradas_) {
    if (e.tipo == 'A' && e.ruta == destino) return true;
  }
  EntradaDiario e;
  e.tipo = 'A';
  e.ruta = destino;
  e.tamano = tamano < 0 ? -1 : tamano;
  if (!Escribir(LineaDiarioDescarga(e))) return false;
  entradas_.push_back(std::move(e));
  return true;
}

bool DiarioDescarga::Irreversible(const std::string& salida) {
  for (const EntradaDiario& e : entradas_) {
    if (e.tipo == 'X' && e.ruta == salida) return true;
  }
  EntradaDiario e;
  e.tipo = 'X';
  e.ruta = salida;
  if (!Escribir(LineaDiarioDescarga(e))) return false;
  entradas_.push_back(std::move(e));
  return true;
}

bool DiarioDescarga::Temporal(const std::string& ruta) {
  EntradaDiario e;
  e.tipo = 'T';
  e.ruta = ruta;
  if (!Escribir(LineaDiarioDescarga(e))) return false;
  entradas_.push_back(std::move(e));
  return true;
}

bool DiarioDescarga::Publica(const std::string& temporal, const std::string& final) {
  struct stat st;
  if (lstat(temporal.c_str(), &st) != 0) return false;
  return Publica(static_cast<uint64_t>(st.st_ino), final);
}

bool DiarioDescarga::Publica(uint64_t inodo, const std::string& final) {
  EntradaDiario e;
  e.tipo = 'R';
  e.inodo = inodo;
  e.ruta = final;
  if (!Escribir(LineaDiarioDescarga(e))) return false;
  entradas_.push_back(std::move(e));
  return true;
}

bool DiarioDescarga::Entrega() {
  EntradaDiario e;
  e.tipo = 'P';
  if (!Escribir(LineaDiarioDescarga(e))) return false;
  entradas_.push_back(std::move(e));
  return true;
}

bool DiarioDescarga::Fin() {
  // The line's own data sync is enough: it keeps the size the line gives
  // the file, and Abrir synced the directory that names the journal. A
  // second sync of the file and one of the directory here would wait for
  // the disk for nothing.
  EntradaDiario e;
  e.tipo = 'F';
  return Escribir(LineaDiarioDescarga(e));
}

bool DiarioDescarga::Fallo(int codigo) {
  EntradaDiario e;
  e.tipo = 'E';
  e.tamano = codigo;
  return Escribir(LineaDiarioDescarga(e));
}

bool DiarioDescarga::DeshacerEntradas() {
  bool ok = true;
  for (auto it = entradas_.rbegin(); it != entradas_.rend(); ++it) {
    if (it->tipo == 'A' && !Recortar(*it, admite_)) {
      ok = false;
      ambito = "descargador";
      LogInfo(1, "[Diario][%s]:no se recorta a %lld bytes: %s\n", it->ruta.c_str(),
              static_cast<long long>(it->tamano), std::strerror(errno));
    } else if (it->tipo == 'T' && !Borrar(*it, admite_)) {
      ok = false;
      ambito = "descargador";
      LogInfo(1, "[Diario][%s]:no se borra: %s\n", it->ruta.c_str(), std::strerror(errno));
    } else if (it->tipo == 'R' && !Retirar(*it, admite_)) {
      ok = false;
      ambito = "descargador";
      LogInfo(1, "[Diario][%s]:no se retira: %s\n", it->ruta.c_str(), std::strerror(errno));
    }
  }
  if (!ok) return false;
  entradas_.clear();
  return ftruncate(fd_, 0) == 0 && fsync(fd_) == 0;
}

bool DiarioDescarga::Deshacer() {
  if (fd_ < 0 || Entregando(entradas_)) return true;
  return DeshacerEntradas();
}

bool DiarioDescarga::Completar() {
  for (const EntradaDiario& r : entradas_) {
    if (r.tipo != 'R') continue;
    // The temporary of this file, when it still holds the inode recorded:
    // its rename is still to do. None: it was done.
    // A temporary that cannot be looked at (a directory refused or not
    // readable) is not taken for delivered: the completion fails and says so.
    for (const EntradaDiario& t : entradas_) {
      struct stat st;
      ::Lugar lt;
      if (t.tipo != 'T') continue;
      if (!AbrirDe(t, admite_, &lt) || fstatat(lt.dir, lt.nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = errno;
        if (Ausente(e)) continue;
        ambito = "descargador";
        LogInfo(1, "[Diario][%s]:no se sabe si se entrego: %s\n", t.ruta.c_str(), std::strerror(e));
        errno = e;
        return false;
      }
      if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_ino) != r.inodo) continue;
      ::Lugar lr;
      if (!AbrirDe(r, admite_, &lr) || renameat(lt.dir, lt.nombre.c_str(), lr.dir, lr.nombre.c_str()) != 0 ||
          fsync(lr.dir) != 0) {
        const int e = errno;
        ambito = "descargador";
        LogInfo(1, "[Diario][%s]:no se entrega: %s\n", r.ruta.c_str(), std::strerror(e));
        errno = e;
        return false;
      }
      ambito = "descargador";
      LogInfo(1, "[Diario][%s]:entregado al completar una descarga interrumpida\n", r.ruta.c_str());
      break;
    }
  }
  return true;
}

}  // namespace qvn::srv
