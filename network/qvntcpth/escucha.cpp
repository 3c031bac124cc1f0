// Listeners from the local environment profile, the listener thread and the
// incoming calls.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/qvntcpth/canal.h"
#include "network/red/admision.h"
#include "network/red/llamada.h"
#include "network/red/racha.h"
#include "platform/colas/colas.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/utiles.h"
#include "protocol/soporte/nombres.h"
#include "protocol/volcado.h"

namespace tcp {

namespace {

// Listening sockets: opened at start, then owned by the listener thread,
// which alone accepts on them and closes them.
std::atomic<int> g_escuchas[kMaxEscuchas];
int g_ev_escucha = -1;  // wakes the listener thread at close down
std::thread g_hilo_escucha;
// A listener of IPv6 is open: IPv6 callers may come, so the sessions' names
// are looked up in that family too (set at start, before they are).
bool g_escucha_ipv6 = false;
// Incoming calls being set up, admitted by the policy of red::Admision
// within the table's size (TCP_Init); the partners' addresses are read from
// the session profiles at start and every minute, their host names looked
// up apart (LeerSocios).
std::unique_ptr<red::Admision> g_admision;
uint64_t g_ultima_admision = 0;  // numbers of the set-ups (listener thread)
constexpr auto kRelecturaSocios = std::chrono::seconds(60);
// The names with no address yet and why, as the refusals' lines give them
// ("socio.example: resolviendose"); the listener thread reads it.
std::mutex g_msin_resolver;
std::string g_sin_resolver;
// Names a line gives one by one; the rest are counted.
constexpr size_t kNombresNombrados = 6;

std::string SinResolver() {
  std::lock_guard<std::mutex> g(g_msin_resolver);
  return g_sin_resolver;
}

// The level-1 lines of incoming connections that are opened, refused or
// closed before their call is handed on: under a flood, the first of each
// kind in a minute, and a line a minute of how many by address.
red::ResumenConexiones g_resumen([](const std::string& t) {
  ambito = "qvntcp";
  LogInfo(1, "[TCP incoming call]: %s\n", t.c_str());
});

void TCP_Listen(int slot, const char* host, const char* puerto) {
  addrinfo h{};
  h.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  h.ai_family = AF_UNSPEC;
  h.ai_socktype = SOCK_STREAM;
  h.ai_protocol = IPPROTO_TCP;
  addrinfo* lista = nullptr;
  const int rg = getaddrinfo(host[0] ? host : nullptr, puerto, &h, &lista);
  if (rg != 0) {
    std::fprintf(stderr, "LISTEN addr %s-%s. getaddrinfo error [%s]\n", host, puerto, gai_strerror(rg));
    return;
  }
  for (const addrinfo* ai = lista; ai != nullptr; ai = ai->ai_next) {
    char num[64] = "";
    getnameinfo(ai->ai_addr, ai->ai_addrlen, num, sizeof num, nullptr, 0, NI_NUMERICHOST);
    char desc[160];
    if (ai->ai_family == AF_INET6) {
      std::snprintf(desc, sizeof desc, "(%s:%s-ipv6)", num, puerto);
    } else if (ai->ai_family == AF_INET) {
      std::snprintf(desc, sizeof desc, "(%s:%s-ipv4)", num, puerto);
    } else {
      std::snprintf(desc, sizeof desc, "(%s:%s-%d)", num, puerto, ai->ai_family);
    }
    const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (s < 0) {
      ambito = "qvntcp";
      _Alarma(0, "LISTEN %s - socket error", desc);
      continue;
    }
    const int uno = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    LogInfo(1, "BIND %s\n", desc);
    if (::bind(s, ai->ai_addr, ai->ai_addrlen) != 0) {
      ambito = "qvntcp";
      _Alarma(0, "LISTEN %s - bind error", desc);
      ::close(s);
      continue;
    }
    if (::listen(s, 128) != 0) {
      ambito = "qvntcp";
      _Alarma(0, "LISTEN %s - error", desc);
      ::close(s);
      break;
    }
    std::fprintf(stderr, "LISTEN %s - OK\n", desc);
    std::fflush(stderr);
    g_escuchas[slot] = s;
    g_escucha_ipv6 = g_escucha_ipv6 || ai->ai_family == AF_INET6;
    break;
  }
  freeaddrinfo(lista);
}

// Socket options of an accepted connection: dead-connection detection and
// buffer sizes.
void Tcp_Dfl_Buf(int s) {
  DeteccionCaida(s);
  int defecto = 0;
  socklen_t l = sizeof defecto;
  ::getsockopt(s, SOL_SOCKET, SO_SNDBUF, &defecto, &l);
  const int def_kb = defecto / 1024;
  LogInfo(2, "Tcp_Dfl_Buf(%d)\n", def_kb);
  if (g_ajustes.max_buffer_kb > def_kb) {
    int kb = g_ajustes.max_buffer_kb;
    int pedido = kb * 1024;
    while (::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &pedido, sizeof pedido) != 0 && kb - 8 > def_kb) {
      kb -= 8;
      pedido = kb * 1024;
    }
    LogInfo(2, "setsockopt(sndbuf=%d)\n", pedido);
    kb = g_ajustes.max_buffer_kb;
    pedido = kb * 1024;
    while (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &pedido, sizeof pedido) != 0 && kb - 8 > def_kb) {
      kb -= 8;
      pedido = kb * 1024;
    }
    LogInfo(2, "setsockopt(rcvbuf=%d)\n", pedido);
  }
}

void incoming_th(Ref r) {
  Entrada& e = g_tabla[r.idx];
  LogInfo(2, "[UID%d][TH%d][BEGIN-incoming_th](s=%d)\n", e.uid.load(), 0, e.s.load());
  const int32_t uid = e.uid;
  Lector(r, true);
  LogInfo(2, "[UID%d][TH%d][END-incoming_th]\n", uid, 0);
}

// The numeric address of a caller; an IPv4-mapped IPv6 address is given as
// its IPv4 address.
void Direccion(const sockaddr_storage& sa, char* host, size_t th, char* puerto, size_t tp, bool* ipv6) {
  *ipv6 = sa.ss_family == AF_INET6;
  if (*ipv6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
      *ipv6 = false;
      inet_ntop(AF_INET, &s6->sin6_addr.s6_addr[12], host, static_cast<socklen_t>(th));
      std::snprintf(puerto, tp, "%u", ntohs(s6->sin6_port));
      return;
    }
  }
  getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, static_cast<socklen_t>(th), puerto,
              static_cast<socklen_t>(tp), NI_NUMERICHOST | NI_NUMERICSERV);
}

// What one accept did.
enum class Aceptado {
  Nada,     // no caller was waiting
  Hecho,    // a caller taken, refused or gone: there may be more
  Recursos, // no descriptor or memory for now: the listener stays, the thread waits
  Cerrar,   // the listener failed: it is closed
};

// The flood report of the admission, when one is due.
void InformarAdmision() {
  std::string t = g_admision->Informe();
  if (t.empty()) return;
  // Calls from the addresses of a name not resolved yet count as from
  // addresses no session names: the line names such names.
  if (const std::string s = SinResolver(); !s.empty()) t += "; sin resolver: " + s;
  ambito = "qvntcp";
  _Alarma(1, "[TCP incoming call]: %s", t.c_str());
}

// How the caller's message stands: the bytes its reader holds and those
// waiting in the socket, judged as the reader judges them at its next read
// (entry locked).
red::Admision::Juicio JuicioMensaje(const Entrada& e) {
  uint8_t b[red::kMaxCud + 1];
  const size_t leidos = std::min(e.ini.size(), sizeof b);
  if (leidos > 0) std::memcpy(b, e.ini.data(), leidos);
  size_t n = leidos;
  const int s = e.s;
  if (s >= 0 && n < sizeof b) {
    ssize_t k;
    do {
      k = ::recv(s, b + n, sizeof b - n, MSG_PEEK | MSG_DONTWAIT);
    } while (k < 0 && errno == EINTR);
    if (k > 0) n += static_cast<size_t>(k);
  }
  return JuicioLlamada(e.ip_real, b, n);
}

// Closes the set-up `victima` for another call, when it may be closed in
// the pass `pasada` (red::Admision::Cerrable: its message already invalid;
// in the second pass, still incomplete too): its reader then ends it
// without an alarm and never hands its call on. One whose message has come
// whole and valid, or was handed on, is left to its call: false. The check
// and the close are made under the entry's lock, under which its reader
// reads the message and hands it on.
bool Desalojar(uint64_t victima, red::Admision::Pasada pasada) {
  Ref r;
  {
    std::lock_guard<std::mutex> t(g_mtabla);
    for (int i = 0; i < kMaxConexiones && !r.valida(); ++i) {
      if (g_tabla[i].uid != -1 && g_tabla[i].admision == victima) r = Ref{i, g_tabla[i].gen};
    }
  }
  std::unique_lock<std::mutex> lk;
  if (!Bloquear(r, &lk)) return false;
  Entrada& e = g_tabla[r.idx];
  if (e.sts != STS_WFUSERDATA || e.desalojada || e.admision != victima) return false;
  const red::Admision::Juicio j = JuicioMensaje(e);
  if (!red::Admision::Cerrable(j, pasada)) return false;
  e.desalojada = true;
  e.desalojada_invalida = j == red::Admision::Juicio::Invalido;
  e.admision = 0;
  const int s = e.s;
  if (s >= 0) ::shutdown(s, SHUT_RDWR);
  Despertar(e);
  return true;
}

// A connection refused at once: counted as opened and refused; false when
// its line is left to the summary.
bool Rechazada(const char* ip, const char* clase) {
  AnotarConexion(red::ResumenConexiones::Tipo::Abierta, ip, "entrante");
  return AnotarConexion(red::ResumenConexiones::Tipo::Rechazada, ip, clase);
}

// After a set-up was closed for a call that found the table full: waits a
// little for its entry to be freed.
void EsperarEntrada() {
  for (int i = 0; i < 100 && EnUso() >= g_capacidad; ++i) ::poll(nullptr, 0, 10);
}

Aceptado IncomingCall(int l) {
  sockaddr_storage sa{};
  socklen_t sl = sizeof sa;
  const int s = ::accept4(l, reinterpret_cast<sockaddr*>(&sa), &sl, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (s < 0) {
    const int err = errno;
    if (red::SinRecursos(err)) return Aceptado::Recursos;
    switch (err) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case EINTR:
        return Aceptado::Nada;
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
        return Aceptado::Hecho;  // that caller is gone
      default:
        ambito = "qvntcp";
        errno = err;
        _Alarma(0, "[TCP incoming call]: accept");
        return Aceptado::Cerrar;
    }
  }
  char host[65] = "", puerto[7] = "";
  bool ipv6 = false;
  Direccion(sa, host, sizeof host, puerto, sizeof puerto, &ipv6);
  LogInfo(3, "Aceptada nueva conexion (%s-%s socket = %d)\n", host, puerto, s);
  const uint64_t id = ++g_ultima_admision;
  const bool libre = EnUso() < g_capacidad;
  const red::Admision::Decision d = g_admision->Entrar(host, id, libre, Desalojar);
  if (d.r != red::Admision::Resultado::Admitida) {
    ::close(s);
    Rechazada(host, "admision");  // its line is the admission's report
    InformarAdmision();
    return Aceptado::Hecho;
  }
  if (d.desalojo) {
    LogInfo(2, "[TCP incoming call][IP %s]: se cierra la llamada en establecimiento mas antigua de %s\n", host,
            d.ip_victima.c_str());
    if (!libre) EsperarEntrada();
    InformarAdmision();
  }
  Entrada img;
  img.s = s;
  img.uid = -1;
  img.sts = STS_WFUSERDATA;
  img.admision = id;
  img.con.red = ipv6 ? red::kRedIpv6 : 0;
  red::CopiarCampo(img.con.remoto.host, sizeof img.con.remoto.host, host);
  red::CopiarCampo(img.con.remoto.servicio, sizeof img.con.remoto.servicio, puerto);
  red::CopiarCampo(img.ip_real, sizeof img.ip_real, host);
  red::CopiarCampo(img.puerto_real, sizeof img.puerto_real, puerto);
  bool lleno, dup;
  const Ref r = CreateConnection(img, &lleno, &dup);
  if (!r.valida()) {
    const int err = errno;
    g_admision->Salir(id);
    if (Rechazada(host, lleno ? "tabla llena" : "recursos")) {
      ambito = "qvntcp";
      if (lleno) {
        _Alarma(1, "[UID-][Incomming call][IP=%s]: CreateConnection - tabla llena (%d conexiones)", host,
                g_capacidad);
      } else {
        errno = err;
        _Alarma(0, "[UID-][Incomming call][IP=%s]: CreateConnection", host);
      }
    }
    ::close(s);
    return Aceptado::Hecho;
  }
  Tcp_Dfl_Buf(s);
  if (!Hilo([r] { incoming_th(r); })) {
    const int err = errno;
    if (Rechazada(host, "recursos")) {
      ambito = "qvntcp";
      errno = err;
      _Alarma(0, "[UID%d][incoming call][IP %s]: create thread", g_tabla[r.idx].uid.load(), host);
    }
    {
      std::unique_lock<std::mutex> lk;
      if (Bloquear(r, &lk)) {
        std::lock_guard<std::mutex> w(g_tabla[r.idx].mw);
        ::close(s);
        g_tabla[r.idx].s = -1;
      }
    }
    DeleteConn(r);
  }
  return Aceptado::Hecho;
}

// Callers taken per listener and round, so that one listener's flood does
// not starve the others.
constexpr int kAceptarPorVuelta = 64;
// A spell of accepts failing for lack of resources: logged once when it
// starts and once when it ends.
struct Racha {
  red::RachaSinRecursos r;
  void Fallo(int err) {
    if (!r.Fallo()) return;
    ambito = "qvntcp";
    errno = err;
    _Alarma(0, "[TCP incoming call]: accept - sin recursos, se reintenta (conexiones en uso %d de %d)", EnUso(),
            g_capacidad);
  }
  void Exito() {
    if (const long fallos = r.Exito(); fallos > 0)
      LogInfo(1, "[TCP incoming call]: accept de nuevo tras %ld intentos sin recursos\n", fallos);
  }
};

// True when the close down was asked for.
bool Cierre(int ms) {
  pollfd p{g_ev_escucha, POLLIN, 0};
  const int r = ::poll(&p, 1, ms);
  return r > 0 && (p.revents & POLLIN);
}

// The listener thread's loop. False when it ends because no listener is
// left or its wait failed (the channel can no longer take calls).
bool EsperarLlamadas() {
  Racha racha;
  for (;;) {
    pollfd p[kMaxEscuchas + 1];
    int slot[kMaxEscuchas];
    int n = 0;
    for (int i = 0; i < kMaxEscuchas; ++i) {
      const int l = g_escuchas[i];
      if (l < 0) continue;
      slot[n] = i;
      p[n++] = {l, POLLIN, 0};
    }
    LogInfo(3, "N Listeners = %d\n", n);
    if (n == 0) {
      ambito = "qvntcp";
      _Alarma(1, "WaitForEvent Thread %d Ended: no listener", 0);
      return false;
    }
    p[n] = {g_ev_escucha, POLLIN, 0};
    const int r = ::poll(p, static_cast<nfds_t>(n + 1), -1);
    if (r < 0 && errno == EINTR) {
      LogInfo(2, "select canceled (errno=%d)\n", errno);
      continue;
    }
    if (r < 0) {
      ambito = "qvntcp";
      _Alarma(0, "WaitForEvent Thread Ended: select failed");
      return false;
    }
    if (p[n].revents & POLLIN) return true;  // close down
    bool sin_recursos = false;
    for (int i = 0; i < n; ++i) {
      if (p[i].revents & POLLNVAL) {
        LogInfo(2, "select canceled (errno=%d)\n", EBADF);
        g_escuchas[slot[i]] = -1;
        continue;
      }
      if (p[i].revents == 0) continue;
      for (int k = 0; k < kAceptarPorVuelta && !sin_recursos; ++k) {
        const Aceptado a = IncomingCall(p[i].fd);
        if (a == Aceptado::Nada) break;
        if (a == Aceptado::Hecho) {
          racha.Exito();
          continue;
        }
        if (a == Aceptado::Recursos) {
          racha.Fallo(errno);
          sin_recursos = true;
          break;
        }
        ::close(p[i].fd);
        g_escuchas[slot[i]] = -1;
        break;
      }
    }
    // Out of descriptors or memory: wait before trying again (the callers
    // stay queued on the listener meanwhile).
    if (sin_recursos && Cierre(racha.r.EsperaMs())) return true;
  }
}

void WaitForEvent() {
  const bool cierre = EsperarLlamadas();
  for (auto& l : g_escuchas) {
    const int s = l.exchange(-1);
    if (s >= 0) ::close(s);
  }
  if (!cierre) {
    // No call can come in any more: the channel ends so that it can be
    // started anew, with a status that says so.
    ambito = "qvntcp";
    _Alarma(1, "[TCP]: sin escucha, el canal termina");
    Terminar(1);
  }
}

// The partners' addresses as the session profiles gave them at their last
// read: numeric addresses and prefixes as they are, host names apart. A
// name is looked up apart from every thread of the channel (nombres.h: a
// lookup on a thread of its own that holds the process's signals back,
// counted as failed past its bound), so the channel never waits for a name
// server: until a name has an answer, calls from its addresses count as
// from addresses no session names. Only the start and the re-reading
// thread, one after the other, touch these.
struct DireccionesSesiones {
  std::set<std::string> fijas;    // numeric addresses and prefixes
  std::set<std::string> nombres;  // host names
};
DireccionesSesiones g_direcciones;
// How often the names are asked again while a lookup runs, so that an
// answer is taken soon after it comes.
constexpr auto kPasoNombres = std::chrono::seconds(1);
// Gives the admission the partners' addresses: the proxies, the fixed ones,
// and each name as what its last answers gave (IPv4, and IPv6 when the
// channel listens there); a name with none is kept for the refusals'
// lines, with why. Logged when they change. True while a lookup of a name
// still runs (its answer is taken at a later call).
bool ComponerSocios() {
  red::Socios n;
  for (const auto& p : g_ajustes.proxies) n.Anadir(p);
  for (const auto& f : g_direcciones.fijas) n.Anadir(f);
  std::vector<std::string> sin;  // "name: why"
  std::set<std::string> sin_nombres;
  bool en_curso = false;
  for (const std::string& nombre : g_direcciones.nombres) {
    bool resuelto = false, pendiente = false;
    std::string motivo;
    for (const bool ipv6 : {false, true}) {
      if (ipv6 && !g_escucha_ipv6) break;
      nombres::Respuesta r = nombres::Consultar(nombre, ipv6);
      if (r.estado == nombres::Estado::kResuelto) {
        resuelto = true;
        for (const std::string& d : r.direcciones) n.Anadir(d);
      } else if (r.estado == nombres::Estado::kPendiente) {
        pendiente = true;
        motivo = r.motivo;
      } else if (motivo.empty()) {
        motivo = r.motivo;
      }
    }
    en_curso = en_curso || pendiente;
    if (resuelto) continue;
    sin.push_back(nombre + ": " + motivo);
    sin_nombres.insert(nombre);
  }
  std::string texto;
  for (size_t i = 0; i < sin.size() && i < kNombresNombrados; ++i) texto += (i == 0 ? "" : ", ") + sin[i];
  if (sin.size() > kNombresNombrados) texto += " y " + std::to_string(sin.size() - kNombresNombrados) + " mas";
  {
    std::lock_guard<std::mutex> g(g_msin_resolver);
    g_sin_resolver = texto;
  }
  static std::set<std::string> sin_previos;
  if (sin_nombres != sin_previos) {
    sin_previos = sin_nombres;
    LogInfo(1, "Nombres de las sesiones sin resolver: %zu%s\n", sin.size(),
            sin.empty() ? "" : (" (" + texto + ")").c_str());
  }
  static red::Socios previos;
  static bool fijados = false;
  if (!fijados || n != previos) {
    fijados = true;
    previos = n;
    LogInfo(1, "Direcciones de las sesiones y proxies admitidos: %zu\n", n.Tamano());
    g_admision->FijarSocios(std::move(n));
  }
  return en_curso;
}

// Reads every DIRECCION IP REMOTA of the session profiles (a prefix and a
// numeric address as they are, a name to be looked up apart) and gives the
// admission the partners' addresses (ComponerSocios, whose result it
// returns). Profiles that cannot be read leave the addresses read before.
bool LeerSocios() {
  DireccionesSesiones n;
  Perfil_sesion ps;
  uint64_t cursor = 0;
  int rc;
  while ((rc = BuscarSecPerfilSesion(&ps, &cursor)) == PERFIL_OK) {
    for (const DireccionRed& d : ps.red.remotas) {
      char host[sizeof d.ip + 1];
      red::CopiarCampo(host, sizeof host, d.ip);
      if (host[0] == '\0') continue;
      const char ultimo = host[std::strlen(host) - 1];
      unsigned char b[16];
      if (ultimo == '.' || ultimo == ':' || inet_pton(AF_INET, host, b) == 1 || inet_pton(AF_INET6, host, b) == 1) {
        n.fijas.insert(host);
      } else {
        n.nombres.insert(host);
      }
    }
  }
  static bool leidos = false;
  if (rc != PERFIL_NO_EXISTE) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP]: perfiles de sesion no leidos (%s): direcciones de las sesiones sin cambios",
            GetFileErrorText(rc));
    // Nothing read yet: nothing to give the admission.
    return leidos && ComponerSocios();
  }
  leidos = true;
  g_direcciones = std::move(n);
  return ComponerSocios();
}

int EnteroEntorno(const char* nombre, int defecto, int minimo) {
  const char* v = std::getenv(nombre);
  if (v == nullptr || *v == '\0') return defecto;
  char* fin = nullptr;
  const long n = std::strtol(v, &fin, 10);
  if (*fin != '\0' || n < minimo || n > 1000000) return defecto;
  return static_cast<int>(n);
}

}  // namespace

int TCP_Init() {
  for (auto& l : g_escuchas) l = -1;
  Perfil_local loc{};
  if (LeerPerfilLocal(&loc) != 0) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP_Init]: entorno local");
    return -1;
  }
  DBGInstallHook(VolcarTabla);
  int direcciones = 0;
  for (int i = 0; i < kMaxEscuchas; ++i) {
    char host[65], puerto[8];
    red::CopiarCampo(host, sizeof host, loc.escucha[i].ip);
    red::CopiarCampo(puerto, sizeof puerto, loc.escucha[i].puerto);
    if (host[0] == '\0' && puerto[0] == '\0') continue;
    ++direcciones;
    TCP_Listen(i, host, puerto);
  }
  // A channel that cannot listen takes no call: it does not start, and
  // says what to set (a profile without an address) or that every address
  // failed (the lines above name each one).
  if (direcciones == 0) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP_Init]: el perfil local no tiene direccion de escucha (DIRECCION IP LOCAL): el canal no puede "
               "recibir llamadas; no arranca. Indique [<ip>]:<puerto> en DIRECCION IP LOCAL del perfil local "
               "(pmenu, o perfcfg -Eop=M -Eperfil=LOC -Eiploc=<ip>:<puerto>)");
    return -1;
  }
  bool alguna = false;
  for (auto& l : g_escuchas) alguna = alguna || l >= 0;
  if (!alguna) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP_Init]: no se pudo escuchar en ninguna de las %d direcciones del perfil local (DIRECCION IP "
               "LOCAL); no arranca", direcciones);
    return -1;
  }
  g_ajustes.tout_conexion = loc.tout_conexion_tcp > 0 ? loc.tout_conexion_tcp : 0;
  g_ajustes.tout_max = EnteroEntorno("QVN_TCP_TOUT_MAX", 60, 1);
  // A connection silent for TOUT CONEXION TCP seconds (the setting's cap
  // when 0) is probed three times a third of that apart: a dead one is
  // found within twice the time-out, and so is one whose data goes
  // unacknowledged.
  const int t = g_ajustes.tout_conexion > 0 ? g_ajustes.tout_conexion : g_ajustes.tout_max;
  g_ajustes.ka_inactivo = t;
  g_ajustes.ka_intervalo = std::max(1, t / 3);
  g_ajustes.ka_sondas = 3;
  g_ajustes.ka_usuario_ms = (t + g_ajustes.ka_intervalo * g_ajustes.ka_sondas) * 1000;
  g_admision = std::make_unique<red::Admision>(red::Admision::DeTabla(g_capacidad));
  const red::Admision::Limites lim = g_admision->Topes();
  LogInfo(1,
          "Tabla de conexiones: %d (en establecimiento %d, %d reservadas a las sesiones, por direccion %d); "
          "caida tras %d s sin respuesta\n",
          g_capacidad, lim.total, lim.reservadas, lim.por_direccion,
          g_ajustes.ka_inactivo + g_ajustes.ka_intervalo * g_ajustes.ka_sondas);
  g_ajustes.max_buffer_kb = EnteroEntorno("TCP_MAX_BUFFER", 64, 1);
  if (const char* p = std::getenv("QVN_TCP_PROXIES")) {
    std::string v = p;
    size_t i = 0;
    while (i <= v.size()) {
      size_t j = v.find(',', i);
      if (j == std::string::npos) j = v.size();
      std::string t = v.substr(i, j - i);
      while (!t.empty() && t.front() == ' ') t.erase(t.begin());
      while (!t.empty() && t.back() == ' ') t.pop_back();
      if (!t.empty()) g_ajustes.proxies.push_back(t);
      i = j + 1;
    }
  }
  // The sessions' names are only asked for here: their lookups run apart,
  // so the channel makes its queue and serves the numeric partners at once.
  const bool en_curso = LeerSocios();
  if (!Hilo([en_curso] {
        bool pendientes = en_curso;
        auto lectura = std::chrono::steady_clock::now();
        for (;;) {
          std::this_thread::sleep_for(kPasoNombres);
          if (std::chrono::steady_clock::now() - lectura >= kRelecturaSocios) {
            lectura = std::chrono::steady_clock::now();
            pendientes = LeerSocios();
          } else if (pendientes) {
            pendientes = ComponerSocios();
          }
        }
      })) {
    ambito = "qvntcp";
    _Alarma(0, "[TCP_Init]: create thread (direcciones de las sesiones)");
  }
  IPC_MT_Init();
  return 1;
}

bool IniciarEscucha() {
  g_ev_escucha = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_ev_escucha < 0) return false;
  try {
    g_hilo_escucha = std::thread(WaitForEvent);
  } catch (const std::system_error& x) {
    errno = x.code().value();
    return false;
  }
  return true;
}

void CerrarEscuchas() {
  // The listener thread closes its listeners itself: closing them here
  // could pull one from under an accept in progress.
  if (g_ev_escucha >= 0) {
    const uint64_t uno = 1;
    [[maybe_unused]] ssize_t k = ::write(g_ev_escucha, &uno, sizeof uno);
  }
}

void EsperarEscucha() {
  if (g_hilo_escucha.joinable() && g_hilo_escucha.get_id() != std::this_thread::get_id()) g_hilo_escucha.join();
}

int EnAdmision() { return g_admision ? g_admision->EnCurso() : 0; }

void FinAdmision(Entrada& e) {
  if (e.admision == 0) return;
  if (g_admision) g_admision->Salir(e.admision);
  e.admision = 0;
}

void RetenerAdmision(Entrada& e) {
  if (e.admision == 0 || !g_admision) return;
  e.ajena = g_admision->Retener(e.admision);
  // A place given back no longer counts: nothing to give back at the end.
  if (!e.ajena) e.admision = 0;
}

bool AnotarConexion(red::ResumenConexiones::Tipo t, const char* ip, const char* clase) {
  return g_resumen.Anotar(t, ip, clase);
}

bool AnotarLlamada(Entrada& e) {
  e.sesion = SesionDeLlamada(e.con);
  return g_resumen.AnotarSesion(red::ResumenConexiones::Tipo::Llamada, e.ip_real, e.sesion, "llamada");
}

void ContarFinLlamada(Entrada& e, red::ResumenConexiones::Tipo t) {
  if (e.sesion.empty() || e.fin_contado) return;
  e.fin_contado = true;
  g_resumen.Contar(t, e.ip_real, e.sesion);
}

void ResumenFinal() { g_resumen.Final(); }

void DeteccionCaida(int s) {
  const int uno = 1;
  const Ajustes& a = g_ajustes;
  if (::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &uno, sizeof uno) != 0 ||
      ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &a.ka_inactivo, sizeof a.ka_inactivo) != 0 ||
      ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &a.ka_intervalo, sizeof a.ka_intervalo) != 0 ||
      ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &a.ka_sondas, sizeof a.ka_sondas) != 0 ||
      ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &a.ka_usuario_ms, sizeof a.ka_usuario_ms) != 0) {
    ambito = "qvntcp";
    _Alarma(0, "[TCP SetSocketOpts %d] - KEEPALIVE", s);
  }
}

}  // namespace tcp
