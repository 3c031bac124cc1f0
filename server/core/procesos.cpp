#include "server/core/procesos.h"

#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/core/logger.h"
#include "server/core/presentacion.h"
#include "server/core/qvg_ipc.h"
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

int x_posix_spawn(pid_t* pid, const char* programa, char* const argv[]) {
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  const int fd = Logger::DescriptorLocal();
  if (fd >= 0) {
    posix_spawn_file_actions_adddup2(&acciones, fd, 1);
    posix_spawn_file_actions_adddup2(&acciones, fd, 2);
  }
  // Only 0 to 2 go to the child, whatever a library left open.
  posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
  const int rc = posix_spawnp(pid, programa, &acciones, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&acciones);
  if (rc != 0) Logger::LogMain(0, "[x_posix_spawn][%s]:%s\n", programa, std::strerror(rc));
  return rc;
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

int os_end_child(pid_t pid, int* status, int esperar) {
  if (pid == 0) return 0;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, esperar ? 0 : WNOHANG);
  } while (r == -1 && errno == EINTR);
  if (r != pid) return 0;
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

bool LanzarConversor(const std::string& nombre, const std::string& presentacion, pid_t* pid) {
  if (nombre.empty()) return false;
  return LanzarProceso(pid, std::vector<std::string>{nombre, presentacion});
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
