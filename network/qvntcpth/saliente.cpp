// Outgoing calls: resolve, connect, send the call user data (or the proxy
// record), then become the connection's reader.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "network/qvntcpth/canal.h"
#include "network/red/proxy.h"
#include "platform/colas/colas.h"
#include "platform/utiles/utiles.h"

namespace tcp {

namespace {

// The cause that says why a call failed to connect or to send its first
// message with `err`: nothing listening, or the called side's reset.
int32_t CausaDeLlamada(int err) {
  if (err == ECONNREFUSED) return red::kCausaNadaEscucha;
  if (err == ECONNRESET || err == EPIPE) return red::kCausaCortada;
  return 0;
}

// Whether the engine has asked for the end of the call meanwhile.
bool Abandonada(Ref r) {
  std::unique_lock<std::mutex> lk;
  return !Bloquear(r, &lk) || g_tabla[r.idx].sts == STS_WFCLOSE;
}

// Ends a call that never reached its reader: N_Disconnect_Ind unless the
// engine asked for the end, then the entry is freed.
void Fallar(Ref r, int causa, int diag) {
  {
    std::unique_lock<std::mutex> lk;
    if (Bloquear(r, &lk)) {
      Entrada& e = g_tabla[r.idx];
      if (e.sts != STS_WFCLOSE) N_Disconnect_Ind(e.pid, e.uid, causa, diag);
    }
  }
  DeleteConn(r);
}

using Reloj = std::chrono::steady_clock;

// A name lookup in a thread of its own, so that the call waits for it no
// longer than its time limit: a lookup given up is left to end by itself,
// and its result is then freed by its thread.
struct Resolucion {
  std::mutex m;
  bool hecha = false;
  bool abandonada = false;
  int rg = EAI_SYSTEM;
  addrinfo* lista = nullptr;
  int ev = -1;  // written once the lookup is done
  ~Resolucion() {
    if (lista != nullptr) freeaddrinfo(lista);
    if (ev >= 0) ::close(ev);
  }
};

// How a bounded lookup ended.
enum class Busqueda { Hecha, Tiempo, Abandonada, Recursos };

// getaddrinfo(host, serv, h) until `limite`, waking on the entry's `ev_entrada`
// to see whether the engine gave the call up (Abandonada). On Hecha,
// *rg is getaddrinfo's result and *lista its list (the caller frees it).
// A numeric address is read at once, on the caller's thread: only a name
// costs a thread and a descriptor.
Busqueda Resolver(Ref r, const char* host, const char* serv, const addrinfo& h, Reloj::time_point limite,
                  int ev_entrada, int* rg, addrinfo** lista) {
  addrinfo numerica = h;
  numerica.ai_flags |= AI_NUMERICHOST;
  addrinfo* l = nullptr;
  const int g = getaddrinfo(host, serv, &numerica, &l);
  if (g != EAI_NONAME) {
    *rg = g;
    *lista = l;
    return Busqueda::Hecha;
  }
  if (l != nullptr) freeaddrinfo(l);
  auto res = std::make_shared<Resolucion>();
  res->ev = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (res->ev < 0) return Busqueda::Recursos;
  const std::string nombre = host;
  const std::string servicio = serv != nullptr ? serv : "";
  const bool con_servicio = serv != nullptr;
  if (!Hilo([res, nombre, servicio, con_servicio, h] {
        addrinfo* l = nullptr;
        const int g = getaddrinfo(nombre.c_str(), con_servicio ? servicio.c_str() : nullptr, &h, &l);
        std::lock_guard<std::mutex> lk(res->m);
        res->rg = g;
        if (res->abandonada) {
          if (l != nullptr) freeaddrinfo(l);
        } else {
          res->lista = l;
        }
        res->hecha = true;
        const uint64_t uno = 1;
        [[maybe_unused]] ssize_t k = ::write(res->ev, &uno, sizeof uno);
      })) {
    return Busqueda::Recursos;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(res->m);
      if (res->hecha) {
        *rg = res->rg;
        *lista = res->lista;
        res->lista = nullptr;
        return Busqueda::Hecha;
      }
    }
    pollfd p[2] = {{res->ev, POLLIN, 0}, {ev_entrada, POLLIN, 0}};
    const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Reloj::now()).count();
    const int n = resto <= 0 ? 0 : ::poll(p, 2, static_cast<int>(std::min<long long>(resto, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    Busqueda b = n < 0 ? Busqueda::Recursos : Busqueda::Tiempo;
    if (n > 0 && (p[1].revents & POLLIN)) {
      uint64_t v;
      [[maybe_unused]] ssize_t k = ::read(ev_entrada, &v, sizeof v);
      if (!Abandonada(r)) continue;
      b = Busqueda::Abandonada;
    } else if (n > 0) {
      continue;  // done: taken above
    }
    std::lock_guard<std::mutex> lk(res->m);
    if (res->hecha) continue;
    res->abandonada = true;
    return b;
  }
}

// IPv4 address of a host in network order, 0 when it has none or its
// lookup did not end by `limite`.
uint32_t Ipv4De(Ref r, const char* host, Reloj::time_point limite, int ev) {
  addrinfo h{};
  h.ai_family = AF_INET;
  h.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rg = EAI_SYSTEM;
  if (Resolver(r, host, nullptr, h, limite, ev, &rg, &res) != Busqueda::Hecha) return 0;
  if (rg != 0 || res == nullptr) {
    if (res != nullptr) freeaddrinfo(res);
    return 0;
  }
  uint32_t ip = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return ip;
}

// Connects a non-blocking socket to `ai` by `limite`, waiting also on the
// entry's wake-up descriptor. The socket, or -1 with *err (ETIMEDOUT when
// the time ran out; 0 when the engine asked for the end of the call
// meanwhile).
int Conectar(Ref r, const addrinfo* ai, int ev, Reloj::time_point limite, int* err) {
  const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (s < 0) {
    *err = errno;
    return -1;
  }
  if (::connect(s, ai->ai_addr, ai->ai_addrlen) == 0) return s;
  if (errno != EINPROGRESS) {
    *err = errno;
    ::close(s);
    return -1;
  }
  for (;;) {
    pollfd p[2] = {{s, POLLOUT, 0}, {ev, POLLIN, 0}};
    const auto resto =
        std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
    const int n = resto <= 0 ? 0 : ::poll(p, 2, static_cast<int>(std::min<long long>(resto, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      *err = ETIMEDOUT;
      ::close(s);
      return -1;
    }
    if (n < 0) {
      *err = errno;
      ::close(s);
      return -1;
    }
    if (p[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t k = ::read(ev, &v, sizeof v);
      if (Abandonada(r)) {
        *err = 0;
        ::close(s);
        return -1;
      }
    }
    if (p[0].revents != 0) {
      int e = 0;
      socklen_t l = sizeof e;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &l) != 0) e = errno;
      if (e == 0) return s;
      *err = e;
      ::close(s);
      return -1;
    }
  }
}

void outgoing_th(Ref r) {
  Entrada& e = g_tabla[r.idx];
  char host[65], serv[7];
  bool proxy;
  int ev;
  red::RegistroConexion con;
  int32_t uid;
  {
    std::unique_lock<std::mutex> lk;
    if (!Bloquear(r, &lk)) return;
    proxy = e.disp.proxy == 'S';
    con = e.con;
    uid = e.uid;
    ev = e.ev;
    const red::DirRed* d = &e.con.remoto;
    if (proxy) {
      e.con.red |= red::kRedProxy;
      d = e.disp.slot < red::kSlotsProxy ? &e.disp.proxies[e.disp.slot] : nullptr;
    }
    red::CopiarCampo(host, sizeof host, d ? d->host : "");
    red::CopiarCampo(serv, sizeof serv, d ? d->servicio : "");
  }
  LogInfo(1, "[UID%d][TH%d][BEGIN-outgoing_th](addr=%s)\n", uid, 0, host);
  // The whole connect, the name lookups included, lasts TOUT CONEXION TCP
  // at most (QVN_TCP_TOUT_MAX when 0).
  const int segundos = g_ajustes.tout_conexion > 0 ? g_ajustes.tout_conexion : g_ajustes.tout_max;
  const auto limite = Reloj::now() + std::chrono::seconds(segundos);

  addrinfo h{};
  h.ai_family = AF_UNSPEC;
  h.ai_socktype = SOCK_STREAM;
  h.ai_protocol = IPPROTO_TCP;
  h.ai_flags = AI_NUMERICSERV;
  addrinfo* lista = nullptr;
  int rg = EAI_NONAME;
  if (host[0] != '\0') {
    switch (Resolver(r, host, serv, h, limite, ev, &rg, &lista)) {
      case Busqueda::Hecha:
        break;
      case Busqueda::Tiempo:
        ambito = "qvntcp";
        _Alarma(1, "[TCP_Connect_Req][IP %s:%s]: el nombre no se resolvio en %d s (TOUT CONEXION TCP); llamada "
                   "fallida", host, serv, segundos);
        Fallar(r, 0, ETIMEDOUT);
        return;
      case Busqueda::Abandonada:
        DeleteConn(r);
        LogInfo(1, "[UID%d][TH%d][END-outgoing_th](s=%d q=%d)\n", uid, 0, -1, -1);
        return;
      case Busqueda::Recursos:
        ambito = "qvntcp";
        _Alarma(0, "[TCP_Connect_Req][IP %s:%s]: resolucion del nombre", host, serv);
        Fallar(r, 0, 0);
        return;
    }
  }
  if (rg != 0) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP_Connect_Req][IP %s:%s]: getaddrinfo error [%s]\n", host, serv, gai_strerror(rg));
    Fallar(r, 0, 99);
    return;
  }

  // The first message: the call user data, or the proxy record.
  uint8_t primero[red::kLargoRegistroProxy];
  size_t nprimero = con.cud_len;
  if (proxy) {
    // Checked when the call was asked for; nothing unbuilt is ever sent.
    if (!red::PROXY_MakeCallUserData(con, Ipv4De(r, con.remoto.host, limite, ev), primero)) {
      freeaddrinfo(lista);
      ambito = "qvntcp";
      _Alarma(1, "[PROXY][MakeCUD]: registro no valido (IP %s:%s)", host, serv);
      Fallar(r, 0, 0);
      return;
    }
    nprimero = red::kLargoRegistroProxy;
  } else {
    std::memcpy(primero, con.cud, con.cud_len);
  }

  int s = -1;
  int err = ECONNREFUSED;
  for (const addrinfo* ai = lista; ai != nullptr && s < 0; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    LogInfo(2, "[UID%d][TH%d]GETADDR(%s-%s-%d)\n", uid, 0, host, ai->ai_family == AF_INET ? "IPv4" : "IPv6",
            static_cast<int>(ai->ai_addrlen));
    s = Conectar(r, ai, ev, limite, &err);
    if (s < 0 && err == 0) break;
    if (s < 0) LogInfo(1, "[UID%d][TH%d]connect(s=%d) error=%d%s\n", uid, 0, s, err, TextoErrno(err).c_str());
  }
  freeaddrinfo(lista);
  if (s < 0 && err == 0) {  // abandoned by the engine while connecting
    DeleteConn(r);
    LogInfo(1, "[UID%d][TH%d][END-outgoing_th](s=%d q=%d)\n", uid, 0, -1, -1);
    return;
  }

  bool enviado = false;
  if (s >= 0) {
    std::unique_lock<std::mutex> lk;
    if (!Bloquear(r, &lk)) {
      ::close(s);
      return;
    }
    if (e.sts == STS_WFCLOSE) {
      lk.unlock();
      ::close(s);
      DeleteConn(r);
      return;
    }
    e.s = s;
    DeteccionCaida(s);
    errno = 0;
    enviado = Escribir(e, primero, nprimero);
    if (!enviado) err = errno;
  }
  if (!enviado) {
    ambito = "qvntcp";
    errno = err;
    _Alarma(0, "[UID%d][TH%d][IP %s:%s]: connect/send(s=%d) %s . WSALastError=%d", uid, 0, host, serv, s,
            proxy ? "by proxy" : "", err);
    {
      std::unique_lock<std::mutex> lk;
      if (Bloquear(r, &lk) && e.sts != STS_WFCLOSE) {
        e.desc_indicada = true;
        N_Disconnect_Ind(e.pid, e.uid, CausaDeLlamada(err), err);
      }
      if (s >= 0) {
        std::lock_guard<std::mutex> w(e.mw);
        ::close(s);
        e.s = -1;
      }
    }
    DeleteConn(r);
    return;
  }

  ClaveCola propia{kModulo, -1};
  int q = -1;
  errno = 0;
  const int rq = GetMsgQueueID(&propia, MODULO_MOTOR_P, &q);
  if (rq != 0) {
    ambito = "qvntcp";
    _Alarma(0, "[UID%d][TH%d][outgoing_th][IP %s:%s]: GetMsgQueueID", uid, 0, host, serv);
  }
  {
    std::unique_lock<std::mutex> lk;
    if (!Bloquear(r, &lk)) return;
    if (rq != 0) {
      if (e.sts != STS_WFCLOSE) {
        e.desc_indicada = true;
        N_Disconnect_Ind(e.pid, e.uid, 0, 0);
      }
      {
        std::lock_guard<std::mutex> w(e.mw);
        ::close(s);
        e.s = -1;
      }
      lk.unlock();
      DeleteConn(r);
      return;
    }
    e.q = q;
    e.th = propia.instancia;
    e.conocida = true;
    if (e.sts != STS_WFCLOSE) e.sts = STS_WFUSERDATACON;
  }
  Lector(r, false);
  LogInfo(1, "[UID%d][TH%d][END-outgoing_th](s=%d q=%d)\n", uid, propia.instancia, s, q);
}

}  // namespace

bool TCP_Connect_Req(Ref r) {
  if (Hilo([r] { outgoing_th(r); })) return true;
  ambito = "qvntcp";
  _Alarma(0, "[TCP_Connect_Req][IP %s]: create thread", g_tabla[r.idx].con.remoto.host);
  return false;
}

}  // namespace tcp
