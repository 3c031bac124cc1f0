// quirvenhub: the file hub. Accepts clients over TCP on the address of
// "quirvenhub.cfg", logs in those of its allow-list, and serves each one in a
// thread of its own until the connection ends. Runs until a signal ends it.
// Under a flood, the lines of connections refused or closed before their
// login was read give way, after the first of each kind in a minute, to a
// line a minute of how many by address (network/red/resumen.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/misc/ayuda.h"
#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/misc/salida_local.h"
#include "common/misc/wrappers.h"
#include "hub/ajustes.h"
#include "hub/cfg_hub.h"
#include "hub/comandos.h"
#include "hub/fdset.h"
#include "hub/lista_clientes.h"
#include "hub/paquete.h"
#include "network/red/admision.h"
#include "network/red/racha.h"
#include "network/red/resumen.h"
#include "platform/utiles/hilos.h"
#include "platform/utiles/version.h"

// The address record that w_getaddrinfo fills.
struct DireccionHub {
  int familia;
  int tipo;
  int protocolo;
  socklen_t longitud;
  sockaddr_storage direccion;
};

// Resolves `host` and the numeric `servicio` for an IPv4 TCP stream socket
// into *out: 0, or the resolver's error code. Exported by the program.
extern "C" int w_getaddrinfo(const char* host, const char* servicio, DireccionHub* out)
    __attribute__((visibility("default")));

namespace {

constexpr int kMaxConectados = 100;
constexpr int kMaxEnLogin = 40;
// One address holds at most a quarter of the login places, so that a client
// that stalls its logins cannot keep the others out.
constexpr int kMaxEnLoginPorDireccion = kMaxEnLogin / 4;
// A whole login, from the accept to its last byte, takes at most the hub's
// time-out and never more than this.
constexpr int kMaxLoginMs = 60000;

std::mutex g_mutex;
int g_conectados = 0;  // logged-in clients
ListaClientes g_lista;

// Logins in progress (accepted, login record not yet handed on), admitted
// as the channel admits its calls being set up: a login that finds no place
// takes that of a login in progress of its own address, when that address
// holds its quarter, or else of the address holding most. A login whose
// whole valid record has come keeps its place; of the others, the oldest
// whose bytes are already invalid goes first, then the oldest still
// incomplete. So a stalled, dripping or junk flood, from one address or
// from a whole admitted network, never keeps a new client out, nor cuts a
// login whose record has come.
red::Admision g_en_login({kMaxEnLogin, kMaxEnLoginPorDireccion, 0});
// The sockets of the logins in progress by their number, until their
// thread ends the login: one closed for another is judged, shut down and
// taken off under this lock, under which its own thread hands its record
// on, and gives its place back before it closes the socket.
std::mutex g_mlogin;
std::map<uint64_t, int> g_sockets_login;

// The lines of connections refused, or closed before their login was read:
// under a flood, the first of each kind in a minute, and a line a minute of
// how many by address.
red::ResumenConexiones g_resumen([](const std::string& t) { LogInfo(1, "%s\n", t.c_str()); });
using Tipo = red::ResumenConexiones::Tipo;

// A client accepted, with its number among the logins.
struct Aceptado {
  ClienteHub c;
  uint64_t login;
};

// How the login record waiting in the socket `fd` stands: its bytes peeked,
// none read (g_mlogin held). `*esperan`: how many bytes wait, or -1 when
// the stream has ended or failed.
red::Admision::Juicio JuicioRegistro(int fd, ssize_t* esperan = nullptr) {
  uint8_t b[kLargoPaqueteLogin];
  ssize_t k;
  do {
    k = recv(fd, b, sizeof b, MSG_PEEK | MSG_DONTWAIT);
  } while (k < 0 && errno == EINTR);
  if (esperan != nullptr) *esperan = k > 0 ? k : (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1);
  return JuzgaLogin(b, k > 0 ? static_cast<size_t>(k) : 0);
}

// Shuts down the login `victima` for a newcomer when it may be closed in
// the pass `p` (red::Admision::Cerrable): its thread then sees the end of
// the stream and gives up the login. One whose record was handed on, or
// whose whole valid record waits, is left: false (g_mlogin held).
bool CierraLogin(uint64_t victima, red::Admision::Pasada p) {
  auto v = g_sockets_login.find(victima);
  if (v == g_sockets_login.end()) return false;
  if (!red::Admision::Cerrable(JuicioRegistro(v->second), p)) return false;
  shutdown(v->second, SHUT_RDWR);
  g_sockets_login.erase(v);
  return true;
}

// Counts the login `id` of the socket `fd` from `ip`; false when it has no
// place (nothing counted). A login closed to make room for it is shut down.
bool EntraLogin(const char* ip, uint64_t id, int fd) {
  std::lock_guard<std::mutex> l(g_mlogin);
  const red::Admision::Decision d = g_en_login.Entrar(ip, id, true, CierraLogin);
  if (d.r != red::Admision::Resultado::Admitida) {
    if (g_resumen.Anotar(Tipo::Rechazada, ip, "sin plaza")) LogInfo(1, "Bombing en Acept(%s). No se acepta\n", ip);
    const std::string informe = g_en_login.Informe();
    if (!informe.empty()) LogInfo(1, "Logins en curso: %s\n", informe.c_str());
    return false;
  }
  g_sockets_login[id] = fd;
  if (d.desalojo) {
    // The closing of the login in the victim's place: its own thread then
    // writes nothing of its end (Desalojado).
    if (g_resumen.Anotar(Tipo::Cerrada, d.ip_victima, "desalojo")) {
      LogInfo(1, "Bombing en Acept(%s). Se cierra el login en curso mas antiguo de %s\n", ip, d.ip_victima.c_str());
      if (d.ip_victima == ip)
        LogInfo(1, "Logins en curso desde %s: %d, el maximo por direccion\n", ip, kMaxEnLoginPorDireccion);
    }
    // The addresses holding the places, once a minute at most.
    const std::string informe = g_en_login.Informe();
    if (!informe.empty()) LogInfo(1, "Logins en curso: %s\n", informe.c_str());
  }
  return true;
}

// Gives back the place of the login `id`: its record was read, or it ended.
// Nothing when it no longer counts.
void SaleLogin(uint64_t id) {
  std::lock_guard<std::mutex> l(g_mlogin);
  g_sockets_login.erase(id);
  g_en_login.Salir(id);
}

// Whether the login `id`, still in progress for its thread, was closed for
// another (before its thread gives its place back).
bool Desalojado(uint64_t id) {
  std::lock_guard<std::mutex> l(g_mlogin);
  return g_sockets_login.count(id) == 0;
}

// Waits, reading nothing, until the login record waiting in the socket `fd`
// can be judged (whole, or already invalid), the stream ends, the login is
// closed for another or `fin` passes. A whole valid record is handed on
// there and then: the login gives its place back under the lock under which
// logins are chosen to be closed, so it is never closed after. The record is
// read afterwards, as before, whatever the wait found.
void EsperaRegistro(int fd, uint64_t id, PlazoHub fin) {
  for (bool ultima = false;;) {
    ssize_t esperan = 0;
    {
      std::lock_guard<std::mutex> l(g_mlogin);
      if (g_sockets_login.count(id) == 0) break;
      const red::Admision::Juicio j = JuicioRegistro(fd, &esperan);
      if (j == red::Admision::Juicio::Valido) {
        // Its socket stays listed (it was not closed for another) until
        // its thread ends the login.
        g_en_login.Salir(id);
        break;
      }
      if (j == red::Admision::Juicio::Invalido) break;
    }
    const int ms = MsHasta(fin, -1);
    if (ultima || esperan < 0 || ms == 0) break;
    // Woken by one byte more than those waiting (or the stream's end).
    const int minimo = static_cast<int>(esperan) + 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &minimo, sizeof minimo);
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    const int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // At the stream's end the bytes before it are judged once more.
    ultima = (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  const int uno = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &uno, sizeof uno);
}

int IncrementaConexiones() {
  std::lock_guard<std::mutex> l(g_mutex);
  return ++g_conectados;
}

int DecrementaConexiones() {
  std::lock_guard<std::mutex> l(g_mutex);
  return --g_conectados;
}

int Conectados() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_conectados;
}

// SIGSEGV and SIGABRT: only async-signal-safe calls.
void RecibidaSenal(int sig) {
  char linea[64];
  const int n = std::snprintf(linea, sizeof linea, "Recibida senal (sig=%d)\n", sig);
  if (n > 0) {
    ssize_t r = write(2, linea, static_cast<size_t>(n));
    (void)r;
  }
  _exit(sig);
}

// SIGINT and SIGTERM reach this thread through sigwait.
void* HiloSenales(void* arg) {
  const sigset_t* senales = static_cast<const sigset_t*>(arg);
  int sig = 0;
  while (sigwait(senales, &sig) != 0) {
  }
  g_resumen.Final();
  LogInfo(1, "Recibida senal (sig=%d)\n", sig);
  std::fflush(stdout);
  _exit(sig);
}

bool InstalaSenales() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = RecibidaSenal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGABRT, &sa, nullptr);
  static sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGINT);
  sigaddset(&senales, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &senales, nullptr) != 0) return false;
  pthread_t hilo;
  if (!ThreadCreate(&hilo, HiloSenales, &senales)) return false;
  pthread_detach(hilo);
  return true;
}

uint32_t IpDe(const char* texto) {
  in_addr a{};
  inet_pton(AF_INET, texto, &a);
  return ntohl(a.s_addr);
}

// The allow-list entry that accepts the login from `ip`, or null.
const EntradaCliente* ValidaLogin(const LoginLeido& login, const char* ip) {
  return g_lista.Busca(login.host_id.c_str(), login.usuario.c_str(), IpDe(ip));
}

bool LoginCliente(ClienteHub* c, uint64_t id) {
  // One deadline for the whole login, counted from the accept: a client
  // that sends its record a byte at a time cannot hold its place longer.
  const PlazoHub fin = c->aceptada + std::chrono::milliseconds(std::min(Ajustes().tout_ms, kMaxLoginMs));
  // A login that ends before its record is read is one event of a possible
  // flood, counted once; one closed for another was counted at its closing.
  bool contada = false, lineas = true;
  auto fallo = [&](const char* clase) {
    if (!contada) {
      contada = true;
      lineas = !Desalojado(id) && g_resumen.Anotar(Tipo::Cerrada, c->ip, clase);
    }
    return lineas;
  };
  auto tiempo_agotado = [&] {
    if (fallo("tiempo")) LogInfo(1, "Eliminado Cliente(s:%d, ip:%s) por TimeOut\n", c->socket, c->ip);
    return false;
  };
  const int ms = MsHasta(fin, -1);
  const int e = ms == 0 ? 0 : EsperaLectura(c->socket, ms);
  if (e == 0) {
    Liberacion(c->socket, kDiagTimeOut, fallo("tiempo"));
    return tiempo_agotado();
  }
  if (e < 0) {
    fallo("lectura");
    return false;
  }
  EsperaRegistro(c->socket, id, fin);
  std::vector<char> datos;
  const int r = LeerDatosDesconocidosUsuario(c->socket, sizeof(LoginHub), sizeof(LoginHub), &datos, fin, fallo);
  if (r < 0 && MsHasta(fin, -1) == 0) {
    tiempo_agotado();  // the release went out with the time-out
  } else if (r != 3) {
    fallo("lectura");
  }
  // The login record is read (or never will be): it holds no place now (a
  // whole valid one gave it back before it was read).
  SaleLogin(id);
  LoginLeido login;
  if (r != 3 || !DecodificaLogin(datos.data(), datos.size() - 1, &login)) return false;
  const EntradaCliente* entrada = ValidaLogin(login, c->ip);
  const std::string& host = login.host_id;
  const std::string& usuario = login.usuario;
  if (entrada == nullptr) {
    if (g_resumen.Anotar(Tipo::Rechazada, c->ip, "login")) {
      LogInfo(1, "Login de Usuario Invalido.\n");
      LogInfo(1, "Login rechazado: HostID:%s Usuario:%s ip:%s\n", TextoLog(host.c_str()).c_str(),
              TextoLog(usuario.c_str()).c_str(), c->ip);
    }
    return false;
  }
  std::printf("Login: HostID:%s Usuario:%s. OK\n", host.c_str(), usuario.c_str());
  std::fflush(stdout);
  int err = 0;
  if (EnviaPaquete(c->socket, HUB_OK, nullptr, 0, &err) < 1) {
    LogInfo(1, "[%s]:Error al enviar al cliente el resultado del Login", TextoLog(c->host_id).c_str());
    return false;
  }
  sockaddr_in par{};
  socklen_t largo = sizeof par;
  c->ip[0] = '\0';
  if (getpeername(c->socket, reinterpret_cast<sockaddr*>(&par), &largo) == 0)
    inet_ntop(AF_INET, &par.sin_addr, c->ip, sizeof c->ip);
  w_strncpy(c->host_id, sizeof c->host_id, host.c_str());
  w_strncpy(c->usuario, sizeof c->usuario, usuario.c_str());
  c->flag = login.flag;
  c->entrada = entrada;
  return true;
}

void* HiloCliente(void* arg) {
  std::unique_ptr<Aceptado> a(static_cast<Aceptado*>(arg));
  ClienteHub* c = &a->c;
  const bool dentro = LoginCliente(c, a->login);
  // Before the socket is closed: a login closed for another is shut down
  // only while it still counts.
  SaleLogin(a->login);
  if (dentro) {
    LogInfo(1, "%s ip:%s,s:%d T:%d\n", "Con", c->ip, c->socket, IncrementaConexiones());
    while (ProcesaComando(c) != 0) {
    }
    const int t = DecrementaConexiones();
    LogInfo(1, "%s ip:%s,s:%d T:%d\n", "Des", c->ip, c->socket, t);
  }
  close(c->socket);
  return nullptr;
}

int AceptaConexion(int escucha, FdSet* set, char ip[16]) {
  if (!FdInSet(escucha, set, FD_LECTURA)) {
    errno = 0;
    return -1;
  }
  sockaddr_in par{};
  socklen_t largo = sizeof par;
  int fd;
  do {
    fd = accept4(escucha, reinterpret_cast<sockaddr*>(&par), &largo, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A caller gone before it was taken is one of a flood's connections:
    // the detail level only. A lack of resources is told by the loop.
    const int err = errno;
    if (!red::SinRecursos(err)) LogInfo(2, "quirvenhub: accept error\n");
    errno = err;
    return -1;
  }
  ip[0] = '\0';
  inet_ntop(AF_INET, &par.sin_addr, ip, 16);
  LogInfo(2, "qvnhub: client %s connected con sock %d\n", ip, fd);
  return fd;
}

[[noreturn]] void BucleAceptacion(int escucha) {
  ThreadInit();
  static FdSet set;
  uint64_t logins = 0;  // the number of the last login counted
  red::RachaSinRecursos racha;
  for (;;) {
    ClearFdSet(&set);
    IncludeFd(escucha, &set, FD_LECTURA);
    if (PollFdSet(&set, -1) < 0) {
      LogInfo(1, "Tabla de descriptores erronea!\n");
      continue;
    }
    char ip[16];
    const int fd = AceptaConexion(escucha, &set, ip);
    const auto aceptada = std::chrono::steady_clock::now();
    if (fd < 0) {
      // Out of descriptors or memory the listener is readable again at
      // once: one line when the spell starts, one when it ends, and a wait
      // between tries (the callers stay queued on the listener meanwhile).
      if (red::SinRecursos(errno)) {
        if (racha.Fallo()) {
          LogInfo(1, "quirvenhub: accept error\n");
          LogInfo(1, "*********No hay mas sockets!!!!!!!!!****************\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(racha.EsperaMs()));
      }
      continue;
    }
    if (const long fallos = racha.Exito(); fallos > 0)
      LogInfo(1, "quirvenhub: accept de nuevo tras %ld intentos sin recursos\n", fallos);
    g_resumen.Anotar(Tipo::Abierta, ip, "conexion");
    if (!g_lista.AdmiteDireccion(IpDe(ip))) {
      // Not a login in progress: closed before anything is read.
      if (g_resumen.Anotar(Tipo::Rechazada, ip, "direccion"))
        LogInfo(1, "Conexion de %s rechazada: direccion no admitida\n", ip);
      close(fd);
      continue;
    }
    if (Conectados() > kMaxConectados) {
      const bool linea = g_resumen.Anotar(Tipo::Rechazada, ip, "demasiadas");
      if (linea) LogInfo(1, "Demasiadas conexiones:MAX_SOCKETS_CONNECT\n");
      Liberacion(fd, kDiagRechazo, linea);
      close(fd);
      continue;
    }
    const uint64_t id = ++logins;
    if (!EntraLogin(ip, id, fd)) {
      close(fd);
      continue;
    }
    auto* a = new Aceptado{};
    a->login = id;
    a->c.socket = fd;
    a->c.aceptada = aceptada;
    w_strncpy(a->c.ip, sizeof a->c.ip, ip);
    pthread_t hilo;
    if (ThreadCreate(&hilo, HiloCliente, a)) {
      pthread_detach(hilo);
      continue;
    }
    delete a;
    SaleLogin(id);
    LogInfo(1, "Error al crear el thread\n");
    Liberacion(fd, kDiagRechazo);
    close(fd);
  }
}

int ConectaEscucha(int puerto, const char* host) {
  LogInfo(2, "ConectaEscucha(%s:%d)\n", host, puerto);
  const std::string escucha = *host != '\0' ? host : Ajustes().escucha;
  const std::string servicio = std::to_string(puerto);
  DireccionHub d;
  if (w_getaddrinfo(escucha.c_str(), servicio.c_str(), &d) != 0) {
    LogInfo(1, "[ConectaEscucha][%s:%s]:error\n", escucha.c_str(), servicio.c_str());
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LogInfo(1, "[ConectaEscucha][socket][error:%d]\n", errno);
    return -1;
  }
  const int si = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si) != 0) {
    LogInfo(1, "[ConectaEscucha][SetSocketOpts(REUSEADDR)][error:%d]\n", errno);
    close(fd);
    return -1;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&d.direccion), d.longitud) != 0) {
    LogInfo(1, "[ConectaEscucha][bind][%s:%d][error:%d]\n", escucha.c_str(), puerto, errno);
    close(fd);
    return -1;
  }
  if (listen(fd, 128) != 0) {
    LogInfo(1, "[ConectaEscucha][listen][%s:%d][error:%d]\n", escucha.c_str(), puerto, errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Start-up: 1 ready, 0 failed (logged). Fills the configuration.
int IniciaHub(CfgHub* cfg) {
  // The time zone is read now, not for the first line with a time, which
  // comes when clients or a lack of descriptors do: read then, it would
  // take a descriptor from a caller, or find none and leave every line in
  // UTC from then on.
  tzset();
  std::fprintf(stderr, "quirvenhub ");
  std::fflush(stderr);
  Banner(0);
  Environment env;
  EnvLookup(&env);
  ELogOpen(env.debug_level > 0 ? static_cast<unsigned>(env.debug_level) : 1u, nullptr);
  if (!InstalaSenales()) {
    LogInfo(1, "No se pueden instalar las senales\n");
    return 0;
  }
  switch (LeeCfgHub(kFicheroCfgHub, cfg)) {
    case CFG_HUB_NO_EXISTE: LogInfo(1, "No existe fichero de configuracion\n"); return 0;
    case CFG_HUB_INVALIDO: LogInfo(1, "Fichero de configuracion invalido\n"); return 0;
    default: break;
  }
  char cwd[PATH_MAX];
  std::string error;
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    LogInfo(1, "No se puede obtener el directorio de trabajo\n");
    return 0;
  }
  if (!g_lista.Carga(Ajustes().clientes, cwd, &error)) {
    LogInfo(1, "Lista de clientes %s: %s\n", Ajustes().clientes.c_str(), TextoLog(error.c_str()).c_str());
    return 0;
  }
  if (g_lista.Tamano() == 0) LogInfo(1, "Lista de clientes %s vacia: no se admite a nadie\n", Ajustes().clientes.c_str());
  std::lock_guard<std::mutex> l(g_mutex);
  g_conectados = 0;
  return 1;
}

}  // namespace

extern "C" int w_getaddrinfo(const char* host, const char* servicio, DireccionHub* out) {
  addrinfo pistas{};
  pistas.ai_family = AF_INET;
  pistas.ai_socktype = SOCK_STREAM;
  pistas.ai_protocol = IPPROTO_TCP;
  pistas.ai_flags = AI_NUMERICSERV;
  addrinfo* r = nullptr;
  const int rc = getaddrinfo(host, servicio, &pistas, &r);
  if (rc != 0) {
    LogInfo(1, "[w_getaddrinfo][%s]:%s\n", host, gai_strerror(rc));
    return rc;
  }
  std::memset(out, 0, sizeof *out);
  out->familia = r->ai_family;
  out->tipo = r->ai_socktype;
  out->protocolo = r->ai_protocol;
  out->longitud = r->ai_addrlen <= sizeof out->direccion ? r->ai_addrlen : sizeof out->direccion;
  std::memcpy(&out->direccion, r->ai_addr, out->longitud);
  LogInfo(2, "[w_getaddrinfo][%s][canonname=%s]\n", host, r->ai_canonname != nullptr ? r->ai_canonname : "");
  freeaddrinfo(r);
  return 0;
}

int main(int argc, char** argv) {
  SalidaEnLocale();
  SinArgumentos(argc, argv, "Uso: quirvenhub\n\tSin argumentos: concentrador con la configuracion de hubsetup.\n");
  CfgHub cfg;
  if (!IniciaHub(&cfg)) return 255;
  const int escucha = ConectaEscucha(cfg.puerto, cfg.host);
  if (escucha < 0) return 255;
  BucleAceptacion(escucha);
}
