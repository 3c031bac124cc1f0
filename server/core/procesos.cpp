#include "server/core/procesos.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "platform/utiles/reserva.h"
#include "platform/utiles/vida.h"
#include "server/core/logger.h"
#include "server/core/presentacion.h"
#include "server/core/qvg_ipc.h"
#include "server/lib/cerrojo_carga.h"
#include "server/lib/gsts.h"

extern char** environ;

namespace qvn::srv {

namespace {

constexpr int kResultadoScriptUsuario = 91;  // USER_SCRIPT

// Numbered records of the launchers: start, end, failure.
struct Registros {
  int inicio, fin, fallo;
};
constexpr Registros kPrevio{37, 38, 39};
constexpr Registros kPosterior{40, 41, 42};
constexpr Registros kExcepcion{43, 44, 45};

std::vector<std::string> Base(const std::string& comando, const Presentacion& p, char sentido) {
  std::vector<std::string> argv;
  if (comando.empty()) return argv;
  std::vector<std::string> palabras;
  DivideComando(comando, palabras);
  if (palabras.size() > 5) palabras.resize(5);
  argv = palabras;
  argv.push_back(p.Identificador());
  argv.push_back(std::string(1, sentido));
  return argv;
}

void Cola(std::vector<std::string>& argv, const Presentacion& p) {
  argv.push_back(p.CodigoLocal());
  argv.push_back(p.CodigoRemoto());
  argv.push_back(p.Aplicacion());
}

// Runs one user program: the records, the wait; -2 when it did not start,
// else its status.
int Ejecuta(ContextoProgramas& maquina, const std::vector<std::string>& argv, const Registros& r) {
  pid_t pid = 0;
  if (!LanzarProceso(&pid, argv)) {
    maquina.Registra(r.fallo, argv[0]);
    return -2;
  }
  maquina.Registra(r.inicio, argv[0]);
  int status = -1;
  os_end_child(pid, &status, 1);
  maquina.Registra(r.fin, status != 0 ? "RC=" + std::to_string(status) : std::string());
  return status;
}

std::string Hora(const char* formato, bool utc) {
  time_t ahora = time(nullptr);
  struct tm t;
  if (utc) {
    gmtime_r(&ahora, &t);
  } else {
    localtime_r(&ahora, &t);
  }
  char texto[64];
  std::strftime(texto, sizeof texto, formato, &t);
  return texto;
}

}  // namespace

void ContextoProgramas::Registra(int numero, const std::string& texto) {
  QvgIpc::ObtenerInstancia()->EnviarRegistro(ObtenerPresentacion().Identificador(), Sentido(), numero,
                                             texto.c_str());
}

namespace {

// Starts `programa` with the environment `envp`, its standard output and
// error on the server's log. Only 0 to 2 go to the child, whatever a library
// left open, and `vida` (the server's life pipe, when not -1) as its
// descriptor kDescriptorVida. The error number.
int Lanza(pid_t* pid, const char* programa, char* const argv[], char* const envp[], int vida) {
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  const int fd = Logger::DescriptorLocal();
  if (fd >= 0) {
    posix_spawn_file_actions_adddup2(&acciones, fd, 1);
    posix_spawn_file_actions_adddup2(&acciones, fd, 2);
  }
  if (vida >= 0) {
    posix_spawn_file_actions_adddup2(&acciones, vida, utiles::kDescriptorVida);
    posix_spawn_file_actions_addclose(&acciones, 3);
    posix_spawn_file_actions_addclosefrom_np(&acciones, utiles::kDescriptorVida + 1);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
  }
  const int rc = posix_spawnp(pid, programa, &acciones, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&acciones);
  if (rc != 0) Logger::LogMain(0, "[x_posix_spawn][%s]:%s\n", programa, std::strerror(rc));
  return rc;
}

}  // namespace

int x_posix_spawn(pid_t* pid, const char* programa, char* const argv[]) {
  return Lanza(pid, programa, argv, environ, -1);
}

bool LanzarProceso(pid_t* pid, const char* programa, char* const argv[]) {
  return x_posix_spawn(pid, programa, argv) == 0;
}

bool LanzarProceso(pid_t* pid, const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return LanzarProceso(pid, argv[0].c_str(), v.data());
}

int os_end_child(pid_t pid, int* status, int esperar, int* senal) {
  if (pid == 0) return 0;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, esperar ? 0 : WNOHANG);
  } while (r == -1 && errno == EINTR);
  if (r != pid) return 0;
  if (senal != nullptr) *senal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  if (WIFSIGNALED(st)) {
    *status = -1;
    return 1;
  }
  *status = WEXITSTATUS(st);
  if (*status == 127) {
    std::fprintf(stderr, "[os_end_child][pid %d]:fork/exec error.\n", static_cast<int>(pid));
    std::fflush(stderr);
    *status = -1;
  }
  return 1;
}

bool NombreConversor(const std::string& prefijo, const std::string& sufijo, std::string& nombre) {
  nombre.clear();
  if (sufijo.empty()) return false;
  for (char c : sufijo) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  nombre = (prefijo + sufijo).substr(0, 23);
  return true;
}

namespace {

// A program file as posix_spawnp would find it for a name, and what tells a
// replaced file from the one a spare was started from.
struct Programa {
  std::string ruta;
  dev_t dev = 0;
  ino_t ino = 0;
  long long mtime_ns = 0;
  off_t tamano = 0;
  auto Clave() const { return std::tie(ruta, dev, ino, mtime_ns, tamano); }
  bool operator==(const Programa& o) const { return Clave() == o.Clave(); }
  bool operator<(const Programa& o) const { return Clave() < o.Clave(); }
};

bool Identifica(const std::string& ruta, Programa* p) {
  struct stat st;
  if (stat(ruta.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(ruta.c_str(), X_OK) != 0) return false;
  p->ruta = ruta;
  p->dev = st.st_dev;
  p->ino = st.st_ino;
  p->mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  p->tamano = st.st_size;
  return true;
}

// The search of posix_spawnp: a name with '/' as it is, else the first
// executable file of that name along PATH (an empty entry is the working
// directory).
bool BuscaPrograma(const std::string& nombre, Programa* p) {
  if (nombre.find('/') != std::string::npos) return Identifica(nombre, p);
  const char* path = std::getenv("PATH");
  const std::string lista = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t desde = 0;
  while (desde <= lista.size()) {
    std::size_t hasta = lista.find(':', desde);
    if (hasta == std::string::npos) hasta = lista.size();
    const std::string dir = lista.substr(desde, hasta - desde);
    if (Identifica(dir.empty() ? nombre : dir + "/" + nombre, p)) return true;
    desde = hasta + 1;
  }
  return false;
}

// A converter's environment: the server's, with the variable of the
// server's life pipe (a converter whose server died writes nothing more).
std::vector<std::string> EntornoConversor() {
  std::vector<std::string> entorno;
  const std::string propia = std::string(utiles::kVariableVida) + "=";
  for (char** v = environ; *v != nullptr; ++v) {
    if (std::strncmp(*v, propia.c_str(), propia.size()) != 0) entorno.emplace_back(*v);
  }
  if (utiles::DescriptorVida() >= 0) entorno.push_back(utiles::VariableVida());
  return entorno;
}

// Starts a converter directly, as x_posix_spawn starts any program, with the
// server's life pipe as its descriptor kDescriptorVida. The error number.
int LanzaConversorDirecto(pid_t* pid, char* const argv[]) {
  std::vector<std::string> entorno = EntornoConversor();
  std::vector<char*> env;
  for (std::string& v : entorno) env.push_back(v.data());
  env.push_back(nullptr);
  return Lanza(pid, argv[0], argv, env.data(), utiles::DescriptorVida());
}

// One converter started ahead per program name, waiting for the next
// request for that name. A converter's start (mostly the dynamic loader's
// work) costs more than a small file's conversion; the spare has done it
// before the request comes. Only shipped converters get spares
// (ConversorDeLaInstalacion). A spare is used only while PATH still leads to
// the very file it was started from, and only once it has said it is
// ready; a program that never says so (a shipped file replaced by one that
// does not know the spares' protocol) is not started as a spare again while
// it stays the same file.
// Spares are started by a thread of their own, so that the thread that
// asks waits for no start.
class Reservas {
 public:
  static Reservas& Instancia() {
    static Reservas* r = new Reservas();  // lives as long as the process
    return *r;
  }

  // Hands `argv` to the spare of `argv[0]` when there is a usable one.
  bool Encarga(const std::vector<std::string>& argv, const Programa& programa, pid_t* pid) {
    Reserva r;
    {
      std::lock_guard<std::mutex> l(mutex_);
      DelProceso();
      auto it = reservas_.find(argv[0]);
      if (it == reservas_.end()) return false;
      r = it->second;
      reservas_.erase(it);
    }
    if (!(r.programa == programa)) {
      Descarta(r);
      return false;
    }
    // A spare still loading is nearly ready: waiting for it is no slower
    // than starting another.
    const utiles::EstadoDeReserva e = utiles::EstadoReserva(r.socket, kEsperaListaMs);
    if (e != utiles::EstadoDeReserva::kLista) {
      // Ended of itself without saying it was ready: the program does not
      // know the protocol. One killed while it loaded says nothing of it.
      const int st = Descarta(r);
      if (e == utiles::EstadoDeReserva::kPerdida && WIFEXITED(st)) {
        std::lock_guard<std::mutex> l(mutex_);
        sin_protocolo_.insert(r.programa);
      }
      return false;
    }
    utiles::EncargoReserva encargo;
    encargo.argv = argv;
    encargo.entorno = EntornoConversor();
    const int fd = Logger::DescriptorLocal();
    if (!utiles::Encarga(r.socket, encargo, fd >= 0 ? fd : 1, fd >= 0 ? fd : 2)) {
      Descarta(r);
      return false;
    }
    close(r.socket);
    *pid = r.pid;
    return true;
  }

  // Asks for the next spare of `nombre` unless one waits already; the
  // thread of the spares starts it.
  void Repone(const std::string& nombre, const Programa& programa) {
    std::lock_guard<std::mutex> l(mutex_);
    DelProceso();
    if (reservas_.count(nombre) != 0 || sin_protocolo_.count(programa) != 0) return;
    pedidas_[nombre] = programa;
    if (!hilo_) {
      hilo_ = true;
      std::thread([this] { Arranca(); }).detach();
    }
    cambio_.notify_one();
  }

  // Waits until no start of a spare is asked for or under way.
  void EsperaArranques() {
    std::unique_lock<std::mutex> l(mutex_);
    cambio_.wait(l, [this] { return pedidas_.empty() && arrancando_ == 0; });
  }

  pid_t Pid(const std::string& nombre) {
    std::lock_guard<std::mutex> l(mutex_);
    DelProceso();
    auto it = reservas_.find(nombre);
    return it == reservas_.end() ? 0 : it->second.pid;
  }

 private:
  struct Reserva {
    Programa programa;
    pid_t pid = 0;
    int socket = -1;
  };
  static constexpr int kEsperaListaMs = 2000;

  // Ends and reaps a spare; its wait status.
  static int Descarta(const Reserva& r) {
    close(r.socket);
    kill(r.pid, SIGKILL);
    int st = 0;
    while (waitpid(r.pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
  }

  // A process made by fork() (tests do) has no thread of the spares, and
  // the spares it sees are its parent's children: it keeps none of them.
  void DelProceso() {
    if (pid_ == getpid()) return;
    for (auto& [nombre, r] : reservas_) close(r.socket);
    reservas_.clear();
    pedidas_.clear();
    hilo_ = false;
    arrancando_ = 0;
    pid_ = getpid();
  }

  void Arranca() {
    std::unique_lock<std::mutex> l(mutex_);
    const pid_t mio = getpid();
    for (;;) {
      cambio_.wait(l, [this] { return !pedidas_.empty(); });
      const auto it = pedidas_.begin();
      const std::string nombre = it->first;
      Reserva r;
      r.programa = it->second;
      pedidas_.erase(it);
      ++arrancando_;
      l.unlock();
      const bool lanzada = utiles::LanzaReserva(r.programa.ruta.c_str(), &r.pid, &r.socket, utiles::DescriptorVida());
      l.lock();
      --arrancando_;
      if (lanzada) {
        if (pid_ == mio && reservas_.count(nombre) == 0) {
          reservas_[nombre] = r;
        } else {
          l.unlock();
          Descarta(r);
          l.lock();
        }
      }
      cambio_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cambio_;
  pid_t pid_ = getpid();
  bool hilo_ = false;
  int arrancando_ = 0;
  std::map<std::string, Reserva> reservas_;
  std::map<std::string, Programa> pedidas_;
  std::set<Programa> sin_protocolo_;
};

// The directory of the shipped converters (FijaDirectorioConversores).
std::mutex g_mutex_conversores;
std::string g_dir_conversores;

// The shipped converter `nombre` as PATH leads to it: false when PATH leads
// to another file first (or to none), and for every name while no directory
// of shipped converters is set.
bool ConversorDeLaInstalacion(const std::string& nombre, Programa* programa) {
  std::string dir;
  {
    std::lock_guard<std::mutex> l(g_mutex_conversores);
    dir = g_dir_conversores;
  }
  if (dir.empty() || nombre.find('/') != std::string::npos || !BuscaPrograma(nombre, programa)) return false;
  Programa propio;
  return Identifica(dir + "/" + nombre, &propio) && propio.dev == programa->dev && propio.ino == programa->ino;
}

}  // namespace

void FijaDirectorioConversores(const std::string& directorio) {
  std::lock_guard<std::mutex> l(g_mutex_conversores);
  g_dir_conversores = directorio;
}

bool LanzarConversor(const std::string& nombre, const std::string& presentacion, pid_t* pid, std::string* motivo) {
  if (nombre.empty()) return false;
  const std::vector<std::string> argv{nombre, presentacion};
  Programa programa;
  if (ConversorDeLaInstalacion(nombre, &programa) && Reservas::Instancia().Encarga(argv, programa, pid)) return true;
  std::vector<char*> v{const_cast<char*>(argv[0].c_str()), const_cast<char*>(argv[1].c_str()), nullptr};
  const int error = LanzaConversorDirecto(pid, v.data());
  if (error == 0) return true;
  if (motivo != nullptr) {
    *motivo = "conversor " + nombre + " no arrancado: " + std::strerror(error);
    if (error == ENOENT) *motivo += " (no esta en ningun directorio del PATH del servidor)";
  }
  return false;
}

namespace {

// The parent of process `pid` (/proc), or -1 when it cannot be read.
pid_t PadreDe(pid_t pid) {
  char ruta[64];
  std::snprintf(ruta, sizeof ruta, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(ruta, "re");
  if (f == nullptr) return -1;
  char linea[1024];
  const bool leida = std::fgets(linea, sizeof linea, f) != nullptr;
  std::fclose(f);
  if (!leida) return -1;
  // "pid (comm) state ppid ...": the name may hold anything but ends at the
  // last ')'.
  const char* fin = std::strrchr(linea, ')');
  int ppid = -1;
  if (fin == nullptr || std::sscanf(fin + 1, " %*c %d", &ppid) != 1) return -1;
  return static_cast<pid_t>(ppid);
}

constexpr int kEsperaFinCargaMs = 30000;

}  // namespace

bool TerminaCargaAnterior(const std::string& presentacion, std::string* motivo) {
  pid_t titular = TitularCerrojoCarga(presentacion);
  if (titular <= 0) return true;
  // This server's own converter (none runs where this is asked) is left.
  if (PadreDe(titular) == getpid()) return true;
  Logger::LogAviso("conversor de carga %d de un servidor anterior aun en marcha sobre los tampones de %s: se "
                   "termina antes de cargarlos o enviarlos\n",
                   static_cast<int>(titular), presentacion.c_str());
  // A stopped process ends on SIGKILL too; one in the middle of a disk
  // write ends once the write returns.
  const pid_t muerto = titular;
  for (int ms = 0; titular > 0 && ms < kEsperaFinCargaMs; ms += 10) {
    kill(titular, SIGKILL);
    struct timespec t {0, 10 * 1000 * 1000};
    nanosleep(&t, nullptr);
    titular = TitularCerrojoCarga(presentacion);
  }
  if (titular <= 0) {
    Logger::LogAviso("conversor de carga %d de %s terminado: no escribe mas en sus tampones\n",
                     static_cast<int>(muerto), presentacion.c_str());
    return true;
  }
  const std::string texto = "el conversor de carga " + std::to_string(titular) +
                            " de un servidor anterior sigue en marcha sobre los tampones de " + presentacion +
                            " y no termina";
  Logger::LogAviso("%s\n", texto.c_str());
  if (motivo != nullptr) *motivo = texto;
  return false;
}

void PreparaConversor(const std::string& nombre) {
  Programa programa;
  if (!nombre.empty() && ConversorDeLaInstalacion(nombre, &programa)) Reservas::Instancia().Repone(nombre, programa);
}

pid_t ReservaDeConversor(const std::string& nombre) {
  Reservas::Instancia().EsperaArranques();
  return Reservas::Instancia().Pid(nombre);
}

void DivideComando(const std::string& comando, std::vector<std::string>& palabras) {
  const std::string texto = comando.substr(0, 255);
  std::size_t fin = texto.find(' ');
  palabras.push_back(texto.substr(0, fin));
  while (fin != std::string::npos) {
    std::size_t i = fin;
    while (i < texto.size() && texto[i] == ' ') ++i;
    fin = texto.find(' ', i);
    palabras.push_back(texto.substr(i, fin == std::string::npos ? std::string::npos : fin - i));
  }
}

std::vector<std::string> ArgumentosPrevio(const Presentacion& p, char sentido) {
  std::vector<std::string> argv = Base(p.ProgramaPrevio(), p, sentido);
  if (argv.empty()) return argv;
  if (std::getenv("QVN_GUPGRADE") != nullptr) argv.push_back("0000");
  Cola(argv, p);
  return argv;
}

std::vector<std::string> ArgumentosPosterior(const Presentacion& p, char sentido) {
  std::vector<std::string> argv = Base(p.ProgramaPosterior(), p, sentido);
  if (argv.empty()) return argv;
  if (std::getenv("QVN_GUPGRADE") != nullptr) argv.push_back("0000");
  Cola(argv, p);
  char lista[1024];
  if (GSTS_ListaFicheros(sentido, p.Identificador().c_str(), lista, sizeof lista) < 0) lista[0] = '\0';
  argv.push_back(lista);
  return argv;
}

std::vector<std::string> ArgumentosExcepcion(const Presentacion& p, char sentido, int codigo) {
  std::vector<std::string> argv = Base(p.ProgramaExcepcion(), p, sentido);
  if (argv.empty()) return argv;
  char texto[16];
  std::snprintf(texto, sizeof texto, "%.04d", codigo);
  argv.push_back(texto);
  Cola(argv, p);
  return argv;
}

bool LanzarComandoPrevio(ContextoProgramas& maquina) {
  const std::vector<std::string> argv = ArgumentosPrevio(maquina.ObtenerPresentacion(), maquina.Sentido());
  if (argv.empty()) return true;
  if (Ejecuta(maquina, argv, kPrevio) == 0) return true;
  maquina.PonResultado(kResultadoScriptUsuario);
  return false;
}

void LanzarComandoPosterior(ContextoProgramas& maquina) {
  const std::vector<std::string> argv = ArgumentosPosterior(maquina.ObtenerPresentacion(), maquina.Sentido());
  if (!argv.empty()) Ejecuta(maquina, argv, kPosterior);
}

bool LanzarComandoExcepcion(ContextoProgramas& maquina, int codigo) {
  const std::vector<std::string> argv =
      ArgumentosExcepcion(maquina.ObtenerPresentacion(), maquina.Sentido(), codigo);
  if (argv.empty()) return true;
  return Ejecuta(maquina, argv, kExcepcion) == 0;
}

std::string FechaHoraLocal() { return Hora("%d/%m/%Y %H:%M:%S", false); }

std::string FechaHoraUTC() { return Hora("%Y-%m-%dT%H:%M:%SZ", true); }

void CopiaAcotada(char* destino, const char* origen, std::size_t n) {
  if (n == 0) return;
  std::size_t i = 0;
  for (; i + 1 < n && origen[i] != '\0'; ++i) destino[i] = origen[i];
  destino[i] = '\0';
  destino[n - 1] = '\0';
}

bool DescomponeRuta(const char* ruta, std::string* directorio, std::string* base, std::string* extension) {
  if (ruta == nullptr) return false;
  if (directorio) directorio->clear();
  if (base) base->clear();
  if (extension) extension->clear();
  const std::string r = ruta;
  std::size_t sep = r.rfind('/');
  if (sep == std::string::npos) sep = r.rfind('\\');
  const std::size_t inicio = sep == std::string::npos ? 0 : sep + 1;
  if (directorio && inicio < 256) *directorio = r.substr(0, inicio);
  const std::size_t punto = r.rfind('.');
  const bool hay_punto = punto != std::string::npos && punto >= inicio;
  const std::string nombre = r.substr(inicio, hay_punto ? punto - inicio : std::string::npos);
  if (base && nombre.size() < 256) *base = nombre;
  if (extension && hay_punto) {
    const std::string ext = r.substr(punto);
    if (ext.size() < 256) {
      *extension = ext;
    } else if (ext.size() == 256) {
      *extension = ext.substr(0, 255);
    }
  }
  return !r.empty() && r[0] == '/';
}

}  // namespace qvn::srv
