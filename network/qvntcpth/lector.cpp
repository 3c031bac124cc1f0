// The reader of a connection: waits on its socket, its queue identity and
// its wake-up descriptor; drives the set-up, de-frames the data, collects the
// engine's pieces into units, and ends the connection.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "network/qvntcpth/canal.h"
#include "network/red/proxy.h"
#include "platform/colas/colas.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/espera_activa.h"
#include "platform/utiles/utiles.h"
#include "protocol/soporte/id_transferencia.h"

namespace tcp {

namespace {

thread_local int t_th = 0;  // this thread's identity instance, for the logs

// Messages of the engine taken per round of the reader before it looks at
// its socket again.
constexpr int kLoteCola = 64;

bool EsProxyAutorizado(const char* ip) {
  for (const auto& p : g_ajustes.proxies) {
    if (p == ip) return true;
  }
  return false;
}

// What one read did to the connection.
enum class Paso { Sigue, Cerrar };

// Whether the lines of the end of a connection are written whole: but for
// an incoming set-up whose call was never handed on, which is one event of a
// possible flood (AnotarConexion), and a connection whose lines were left to
// the summary already (a probe answered, a refused call of an address no
// session names), always.
bool LineasDeCierre(const Entrada& e, const char* clase) {
  if (e.sts != STS_WFUSERDATA) return e.lineas;
  return AnotarConexion(red::ResumenConexiones::Tipo::Cerrada, e.ip_real, clase);
}

// Sends the N_Disconnect_Ind of the entry once.
void Indicar(Entrada& e, int causa, int diag, bool por_conexion) {
  if (e.desc_indicada) return;
  e.desc_indicada = true;
  // The data before the end reaches the engine first.
  VaciarIndicaciones(e, true);
  N_Disconnect_Ind(e.pid, e.uid, causa, diag, por_conexion ? e.q.load() : -1, e.lineas ? 1 : 2);
}

void DarTrozo(Entrada& e, const red::Agrupador::Trozo& t) { N_Data_Ind(e, t.datos, t.len, t.mas); }

// De-frames data-phase bytes and hands them to the engine a unit's worth of
// blocks per message; Cerrar when a disconnect block came (the data after it
// in the read still goes to the engine first).
Paso Desenmarcar(Entrada& e, red::Agrupador& d, const uint8_t* p, size_t n) {
  bool cerrar = false;
  auto datos = [&](const red::Agrupador::Trozo& t) { DarTrozo(e, t); };
  d.Alimentar(p, n, datos, [&](const red::Desconexion& x) {
    if (x.de_proxy) {
      LogInfo(1, "PROXY_GetDisconnect: C=%02X L=%02X errno=%d retcode=%d\n", static_cast<unsigned>(x.causa),
              static_cast<unsigned>(x.diag), x.proxy_errno, x.proxy_ret);
    }
    if (!cerrar) Indicar(e, x.causa, x.diag, false);
    cerrar = true;
  });
  if (cerrar) d.Soltar(datos);
  return cerrar ? Paso::Cerrar : Paso::Sigue;
}

// The caller's message, once whole.
Paso Llamada(Entrada& e) {
  const uint8_t* b = e.ini.data();
  const size_t n = e.ini.size();
  const int s = e.s;
  const red::Admision::Juicio juicio = JuicioLlamada(e.ip_real, b, n);
  if (juicio == red::Admision::Juicio::Falta) return Paso::Sigue;
  const red::Llamada j = red::JuzgarLlamada(b, n);
  if (juicio == red::Admision::Juicio::Invalido && j == red::Llamada::Proxy) {
    if (LineasDeCierre(e, "proxy")) {
      ambito = "qvntcp";
      _Alarma(1, "[TCP Socket%d][STS_WFUSERDATA][UId %d][IP %s:%s]: registro de proxy de %s no admitido", s,
              e.uid.load(), e.ip_real, e.puerto_real, e.ip_real);
    }
    return Paso::Cerrar;
  }
  if (juicio == red::Admision::Juicio::Invalido) {
    if (LineasDeCierre(e, "invalida")) {
      ambito = "qvntcp";
      _Alarma(1, "[TCP Socket%d][STS_WFUSERDATA][UId %d][IP %s:%s]: dato invalido - Bytes=%d", s, e.uid.load(),
              e.ip_real, e.puerto_real, static_cast<int>(n));
    }
    return Paso::Cerrar;
  }
  if (j == red::Llamada::Proxy) {
    LogInfo(1, "Conexion In BY_PROXY\n");
    LogDump(2, "PROXY Call", b, static_cast<int>(n));
    red::DatosProxy dp;
    red::PROXY_LeerRegistro(b, n, &dp);
    if (!dp.cud_valida) {
      ambito = "qvntcp";
      _Alarma(1, "[PROXY][GetCUD]: longitud incorrecta(%d)", (b[2] << 8) | b[3]);
    } else if (dp.nombre[0] != '\0') {
      LogInfo(1, "PROXY_CallUserData: nombre(%s)\n", dp.nombre);
    }
    red::PROXY_CallUserData(&e.con, dp);
    e.con.red = red::kRedProxy | red::kRedTcp;
    LogInfo(1, "[UID%d]: proxy %s:%s llama por %s:%s\n", e.uid.load(), e.ip_real, e.puerto_real, e.con.remoto.host,
            e.con.remoto.servicio);
  } else {
    e.con.red |= red::kRedTcp;
    e.con.cud_len = static_cast<uint8_t>(n);
    std::memcpy(e.con.cud, b, n);
  }
  // The call user data is judged: the connection no longer counts among
  // the calls being set up (but for one of an address no session names,
  // which keeps its place until it ends).
  RetenerAdmision(e);
  if (red::EsSonda(e.con.cud, e.con.cud_len)) {
    // The network monitor's probe: echoed, and the connection closed once
    // the echo has gone (a disconnect block's end). Probes come by the
    // thousand: their lines are those of a set-up's end.
    e.sts = STS_WFCLOSE_MON;
    e.lineas = AnotarConexion(red::ResumenConexiones::Tipo::Cerrada, e.ip_real, "sonda");
    Escribir(e, red::kSondaMonitor, red::kLargoSonda, true);
    LogInfo(e.lineas ? 1 : 2, "Echo CUD monitor red (socket=%d)\n", s);
    return Paso::Sigue;
  }
  ClaveCola propia{kModulo, -1};
  int q = -1;
  errno = 0;
  if (GetMsgQueueID(&propia, MODULO_MOTOR_P, &q) != 0) {
    ambito = "qvntcp";
    _Alarma(0, "[UID%d][TH%d][incoming_th][IP %s]: GetMsgQueueID", e.uid.load(), t_th, e.ip_real);
    return Paso::Cerrar;
  }
  e.q = q;
  e.th = propia.instancia;
  t_th = propia.instancia;
  e.sts = STS_WFUCC;
  e.conocida = true;
  // A call of an address no session names is one of a possible flood,
  // counted by its address and the session it names: its lines, from its
  // hand-on to its end, are written whole for the first of a minute only.
  if (e.ajena) e.lineas = AnotarLlamada(e);
  LogInfo(e.lineas ? 1 : 2, "N_Connect_Ind(s=%d u=%s)\n", s, red::TextoCud(e.con).c_str());
  N_Connect_Ind(e, e.uid);
  return Paso::Sigue;
}

// The echo of the call user data sent.
Paso Eco(Entrada& e, red::Agrupador& d) {
  std::vector<uint8_t>& ini = e.ini;
  const bool proxy = (e.con.red & red::kRedProxy) != 0;
  const auto j = red::JuzgarEco(ini.data(), ini.size(), e.con.cud, e.con.cud_len, proxy);
  switch (j.eco) {
    case red::Eco::Falta:
      return Paso::Sigue;
    case red::Eco::Coincide: {
      e.sts = STS_DATA;
      N_Connect_Con(e);
      // Bytes after the echo are the first framed data.
      ini.erase(ini.begin(), ini.begin() + static_cast<std::ptrdiff_t>(j.usados));
      const Paso p = ini.empty() ? Paso::Sigue : Desenmarcar(e, d, ini.data(), ini.size());
      ini.clear();
      return p;
    }
    case red::Eco::Desconexion:
      LogDump(1, "T_CUD", ini.data(), static_cast<int>(ini.size()));
      Indicar(e, j.d.causa, j.d.diag, false);
      return Paso::Cerrar;
    case red::Eco::Diferente:
    case red::Eco::Invalido:
      LogDump(1, "T_CUD", ini.data(), static_cast<int>(ini.size()));
      ambito = "qvntcp";
      _Alarma(1, "[TCP Socket%d][STS_WFUSERDATACON][UId %d]: CUD diferente - %d bytes", e.s.load(), e.uid.load(),
              static_cast<int>(ini.size()));
      Indicar(e, 0, j.eco == red::Eco::Diferente ? 15 : 0, false);
      return Paso::Cerrar;
  }
  return Paso::Cerrar;
}

// The end of the connection seen by the reader: 0 bytes (orderly) or a
// failure. The data of an unfinished unit held so far goes to the engine
// before the end is indicated. `entera`: the level-1 lines of an incoming
// set-up's end are written (LineasDeCierre).
void FinLectura(Entrada& e, red::Agrupador& d, bool ordenado, bool entera) {
  if (entera) {
    LogInfo(1, "[UID%d][disconnect](s=%d, i=%d sts=%d)\n", e.uid.load(), e.s.load(), e.th.load(), e.sts.load());
  }
  switch (e.sts) {
    case STS_DATA:
      d.Soltar([&](const red::Agrupador::Trozo& t) { DarTrozo(e, t); });
      [[fallthrough]];
    case STS_WFUCC:
      Indicar(e, 0, 15, ordenado);
      break;
    case STS_WFUSERDATACON:
      // The called side closed or reset the connection without answering.
      Indicar(e, red::kCausaCortada, 0, false);
      break;
    case STS_WFUSERDATA:
      if (e.desalojada) {
        if (e.desalojada_invalida) {
          LogInfo(2, "[UID%d][IP %s:%s]: llamada invalida cerrada para dar sitio a otra\n", e.uid.load(), e.ip_real,
                  e.puerto_real);
        } else if (e.ini.empty()) {
          LogInfo(2, "[UID%d][IP %s:%s]: llamada sin datos cerrada para dar sitio a otra\n", e.uid.load(), e.ip_real,
                  e.puerto_real);
        } else {
          LogInfo(2, "[UID%d][IP %s:%s]: llamada incompleta (%d bytes) cerrada para dar sitio a otra\n", e.uid.load(),
                  e.ip_real, e.puerto_real, static_cast<int>(e.ini.size()));
        }
        break;
      }
      if (!entera) break;
      ambito = "qvntcp";
      _Alarma(1, "[TCP Socket%d][STS_WFUSERDATA][UId %d][IP %s:%s]: dato invalido - Bytes=%d", e.s.load(),
              e.uid.load(), e.ip_real, e.puerto_real, static_cast<int>(e.ini.size()));
      break;
    default:
      break;
  }
}

// One read of the socket, judged by the entry's state (entry locked). `buf`
// holds kLecturaDatos bytes; the set-up reads at most kMaxLectura.
Paso LeerSocket(Entrada& e, red::Agrupador& d, uint8_t* buf) {
  const int s = e.s;
  if (e.sts == STS_WFUSERDATA && e.desalojada) {
    // Closed for another call: what the caller sent since is not read, so
    // the call is never handed on once its place went to another.
    FinLectura(e, d, true, LineasDeCierre(e, "desalojo"));
    return Paso::Cerrar;
  }
  const size_t cabe = e.sts == STS_DATA ? kLecturaDatos : kMaxLectura;
  ssize_t n;
  do {
    n = ::recv(s, buf, cabe, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Paso::Sigue;
  if (n <= 0) {
    const int err = errno;
    const bool entera = LineasDeCierre(e, "corte");
    if (n < 0 && entera) {
      ambito = "qvntcp";
      errno = err;
      _Alarma(0, "[TCP Socket%d][UId %d]: recv", s, e.uid.load());
    }
    FinLectura(e, d, n == 0, entera);
    return Paso::Cerrar;
  }
  const size_t k = static_cast<size_t>(n);
  switch (e.sts) {
    case STS_LIBRE:
      return Paso::Sigue;
    case STS_WFUCC: {
      // The caller gives up before the answer: its disconnect block, framed
      // (03 13 c d) or as bare block data (13 c d).
      red::Desconexion dd;
      const bool proxy = (e.con.red & red::kRedProxy) != 0;
      if (red::IP_GetDisconnect(buf, k, proxy, &dd) ||
          (k == static_cast<size_t>(buf[0]) + 1 && red::IP_GetDisconnect(buf + 1, k - 1, proxy, &dd))) {
        if (e.lineas) {
          ambito = "qvntcp";
          _Alarma(1, "[TCP Socket%d][STS_WFUCC][UId %d]: disconnect %d-%d\n", s, e.uid.load(), dd.causa, dd.diag);
        }
        Indicar(e, dd.causa, dd.diag, false);
        return Paso::Cerrar;
      }
      return Paso::Sigue;
    }
    case STS_WFUSERDATA:
      LogInfo(2, "STS_WFUSERDATA(s=%d b=%d)\n", s, static_cast<int>(k));
    {
      // More than 128 bytes is refused whatever they are: keep at most 129.
      const size_t tope = red::kMaxCud + 1;
      const size_t cabe = e.ini.size() < tope ? tope - e.ini.size() : 0;
      e.ini.insert(e.ini.end(), buf, buf + std::min(k, cabe));
      return Llamada(e);
    }
    case STS_WFUSERDATACON:
      e.ini.insert(e.ini.end(), buf, buf + k);
      return Eco(e, d);
    case STS_DATA:
      return Desenmarcar(e, d, buf, k);
    default:
      LogInfo(2, "STS_WFCLOSE_MON (S=%d, RBytes=%d)\n", s, static_cast<int>(k));
      if (!e.lineas) return Paso::Sigue;
      ambito = "qvntcp";
      _Alarma(1, "[TCP Socket%d][STS_%d][UId %d]: dato <%d> ignorado", s, e.sts.load(), e.uid.load(),
              static_cast<int>(k));
      return Paso::Sigue;
  }
}

// The messages already waiting on the connection's identity, at most `max`,
// taken with one system call and handed on in order. Nada when none waited.
enum class Cola { Sigue, Nada, Cerrar };
Cola LeerCola(Entrada& e, std::vector<MensajeRecibido>& lote, int max) {
  const int q = e.q;
  errno = 0;
  const int n = ReceiveMsgQueueIDLote(q, lote.data(), std::min(max, static_cast<int>(lote.size())));
  if (n == 0) return Cola::Nada;
  if (n < 0) {
    LogInfo(1, "[UID%d][TH%d][ReceiveMsgQueueID](q=%d s=%d) <= 0%s\n", e.uid.load(), e.th.load(), q, e.s.load(),
            TextoErrno(errno).c_str());
    std::unique_lock<std::mutex> lk(e.m);
    if (e.sts == STS_WFUSERDATACON) Indicar(e, 0, 0, false);
    return Cola::Cerrar;
  }
  for (int i = 0; i < n; ++i) {
    const MensajeRecibido& m = lote[static_cast<size_t>(i)];
    LogInfo(2, "Client (QID:%d) Sender(%d:%d) SgnId(%d)\n", q, m.remitente.modulo, m.remitente.instancia, m.tipo);
    if (m.tipo == red::N_DATA_REQ) {
      ColectarPieza(m.cuerpo, static_cast<size_t>(m.longitud), &e);
    } else {
      ambito = "qvntcp";
      _Alarma(1, "[TCP QID%d]: Mensaje no esperado (%s)", q, SignalGetName(m.tipo));
    }
  }
  // The units the batch completed go out together. A failed write shuts
  // the socket down; the reader sees that next and ends the connection.
  Vaciar(e);
  return Cola::Sigue;
}

// Frees the entry, closes the socket and the connection's identity.
void Cerrar(Ref r) {
  Entrada& e = g_tabla[r.idx];
  {
    std::unique_lock<std::mutex> lk;
    if (!Bloquear(r, &lk)) return;
    VaciarIndicaciones(e, true);
    ContarFinLlamada(e, red::ResumenConexiones::Tipo::Cerrada);
    std::lock_guard<std::mutex> w(e.mw);
    const int s = e.s;
    if (s >= 0) ::close(s);
    e.s = -1;
    const int q = e.q;
    if (q >= 0) CloseMsgQueueID(q, ClaveCola{kModulo, e.th}, MODULO_MOTOR_P);
    e.q = -1;
  }
  DeleteConn(r);
}

int MsRestantes(std::chrono::steady_clock::time_point fin) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

red::Admision::Juicio JuicioLlamada(const char* ip, const uint8_t* b, size_t n) {
  switch (red::JuzgarLlamada(b, n)) {
    case red::Llamada::Falta:
      return red::Admision::Juicio::Falta;
    case red::Llamada::Cud:
      return red::Admision::Juicio::Valido;
    case red::Llamada::Proxy:
      return EsProxyAutorizado(ip) ? red::Admision::Juicio::Valido : red::Admision::Juicio::Invalido;
    case red::Llamada::Invalida:
      break;
  }
  return red::Admision::Juicio::Invalido;
}

std::string SesionDeLlamada(const red::RegistroConexion& con) {
  // Read and written as the engine does (CUD_Leer, TID_Sprint).
  T_Id_Transporte id{};
  if (CUD_Leer(con.cud, static_cast<int>(std::min<size_t>(con.cud_len, sizeof con.cud)), &id) == 0) return "ilegible";
  char texto[64];
  TID_Sprint(texto, &id);
  // The fields as they came: a stranger's bytes, made safe for a log line.
  return TextoSeguro(texto, sizeof texto, true, false);
}

void Lector(Ref r, bool entrante) {
  Entrada& e = g_tabla[r.idx];
  t_th = e.th;
  std::vector<MensajeRecibido> lote(COLAS_MAX_LOTE);
  std::vector<uint8_t> lectura(kLecturaDatos);
  uint8_t* const buf = lectura.data();
  red::Agrupador d((e.con.red & red::kRedProxy) != 0);
  // Every state but the data phase lasts TOUT CONEXION TCP seconds at most
  // (0: QVN_TCP_TOUT_MAX), counted from when the connection entered it: a
  // caller's call user data, the engine's answer to a call, a called peer's
  // echo of ours, the output of a closing connection (a probe's echo, a
  // disconnect block the peer does not take). The data phase is bounded by
  // the socket's keep-alive and user time-out (DeteccionCaida).
  const int segundos = g_ajustes.tout_conexion > 0 ? g_ajustes.tout_conexion : g_ajustes.tout_max;
  int sts_limite = e.sts;
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  // An incoming connection is one of a possible flood (AnotarConexion).
  if (!entrante || AnotarConexion(red::ResumenConexiones::Tipo::Abierta, e.ip_real, "entrante")) {
    LogInfo(1, "[UID%d][TH%d][NewChannel](s=%d q=%d u=%s)\n", e.uid.load(), e.th.load(), e.s.load(), e.q.load(),
            red::TextoCud(e.con).c_str());
  }
  // What the engine hands over goes out at once: without this, a small write
  // (a unit's last piece, a synchronisation point after data) waits for the
  // peer's acknowledgement of the one before, which the peer delays.
  const int uno = 1;
  ::setsockopt(e.s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  for (;;) {
    const int s = e.s;
    const int q = e.q;
    const int sts = e.sts;
    const size_t pendiente = Pendiente(e);
    // Indications the engine had no room for hold the socket's input back
    // until its queue takes them.
    int fd_motor = -1;
    if (!e.ind_pend.empty()) {
      fd_motor = MsgQueueIDFdEnvio(ColaIndicaciones(e));
      if (fd_motor < 0) VaciarIndicaciones(e, true);
    }
    const bool retenida = !e.ind_pend.empty();
    pollfd p[4];
    p[0] = {s, static_cast<short>((retenida ? 0 : POLLIN) | (pendiente > 0 ? POLLOUT : 0)), 0};
    if (retenida && pendiente == 0) p[0].fd = -1;
    p[1] = {e.ev, POLLIN, 0};
    int np = 2;
    int i_cola = -1;
    if (q >= 0 && pendiente < kUmbralSalida) {
      i_cola = np;
      p[np++] = {MsgQueueIDFd(q), POLLIN, 0};
    }
    int i_motor = -1;
    if (retenida) {
      i_motor = np;
      p[np++] = {fd_motor, POLLOUT, 0};
    }
    if (sts != sts_limite) {
      sts_limite = sts;
      limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    }
    const bool con_limite = sts != STS_DATA;
    const int r_poll = PollActivo(p, static_cast<nfds_t>(np), con_limite ? MsRestantes(limite) : -1);
    if (r_poll < 0 && errno == EINTR) continue;
    if (r_poll < 0) {
      ambito = "qvntcp";
      _Alarma(0, "[NewChannel]: select error");
      std::unique_lock<std::mutex> lk(e.m);
      if (e.conocida) Indicar(e, 0, 0, false);
      break;
    }
    if (r_poll == 0 && con_limite) {
      std::unique_lock<std::mutex> lk(e.m);
      if (e.sts != sts) continue;  // the state changed meanwhile: its own limit
      if (sts == STS_WFUSERDATA) {
        if (LineasDeCierre(e, "tiempo")) {
          ambito = "qvntcp";
          _Alarma(1, "[UID%d][TH%d][incoming_th][IP %s]: Tout", e.uid.load(), t_th, e.ip_real);
        }
        break;
      }
      if (LineasDeCierre(e, "tiempo")) {
        ambito = "qvntcp";
        if (entrante) {
          _Alarma(1, "[UID%d][TH%d][incoming_th][IP %s]: Tout (sts=%d)", e.uid.load(), t_th, e.ip_real, sts);
        } else {
          _Alarma(1, "[UID%d][TH%d][outgoing_th][IP %s:%s]: Tout", e.uid.load(), t_th, e.con.remoto.host,
                  e.con.remoto.servicio);
        }
      }
      // No echo of ours, or no answer of the engine, in time: the call
      // failed as when the peer cuts it now. A closing connection just ends.
      if (sts == STS_WFUSERDATACON || (sts == STS_WFUCC && e.conocida)) Indicar(e, 0, 0, false);
      break;
    }
    if (p[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t k = ::read(e.ev, &v, sizeof v);
    }
    if ((p[0].revents & POLLOUT) && !Vaciar(e)) {
      // The reader sees the shut-down socket next and ends the connection.
    }
    if (i_motor >= 0 && p[i_motor].revents != 0) VaciarIndicaciones(e, false);
    if (!retenida && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::unique_lock<std::mutex> lk(e.m);
      if (LeerSocket(e, d, buf) == Paso::Cerrar) break;
      // The read's units go to the engine together; what its queue has no
      // room for now holds the socket back (above) until it has.
      if (!e.ind_pend.empty()) VaciarIndicaciones(e, false);
    }
    if (i_cola >= 0 && (p[i_cola].revents & POLLIN)) {
      // Takes what the engine has queued, a bounded number per round, in
      // batches while they are there and the socket's output has room for
      // their pieces.
      Cola c = Cola::Sigue;
      for (int k = 0; c == Cola::Sigue && k < kLoteCola && Pendiente(e) < kUmbralSalida;) {
        const int cabe = static_cast<int>((kUmbralSalida - Pendiente(e)) / red::kMaxPieza) + 1;
        const int max = std::min({kLoteCola - k, cabe, COLAS_MAX_LOTE});
        c = LeerCola(e, lote, max);
        k += max;
      }
      if (c == Cola::Cerrar) break;
    }
  }
  Cerrar(r);
}

void ColectarPieza(const uint8_t* body, size_t n, Entrada* lote) {
  red::NDataReq m;
  if (!red::LeerDataReq(body, n, &m)) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Data_Req]: mensaje invalido (%d bytes)", static_cast<int>(n));
    return;
  }
  const Ref r = BuscarPorUid(m.uid);
  std::unique_lock<std::mutex> lk;
  const bool viva = Bloquear(r, &lk);
  if (!viva || g_tabla[r.idx].s < 0) {
    LogInfo(2, "N_Data_Req (UId=%d CId=%d M=%d) DataSize=%u\n", m.uid, -1, m.flags, static_cast<unsigned>(m.len));
    // A call of the summary's, gone: the line above only (no entry locked).
    if (!viva && UidResumida(m.uid)) return;
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Data_Req]: Unknown sender Idx=%d CId=%d", r.idx, m.uid);
    return;
  }
  Entrada& e = g_tabla[r.idx];
  LogInfo(2, "N_Data_Req (UId=%d CId=%d M=%d) DataSize=%u\n", m.uid, e.s.load(), m.flags,
          static_cast<unsigned>(m.len));
  bool incompleta = false;
  size_t previo = 0;
  const auto res = e.col->Pieza(m.datos, static_cast<size_t>(m.len), m.flags, &incompleta, &previo);
  if (incompleta) {
    LogInfo(1, "SSDU incompleta (UId = %d CId = %d) Ln = %lu\n", m.uid, e.s.load(), static_cast<unsigned long>(previo));
  }
  switch (res) {
    case red::Colector::Resultado::Sigue:
    case red::Colector::Resultado::Descartada:
      return;
    case red::Colector::Resultado::Excedida:
      ambito = "qvntcp";
      _Alarma(1, "[TCP][N_Data_Req]: SSDU demasiado larga (UId = %d): descartada", m.uid);
      return;
    case red::Colector::Resultado::Completa:
      break;
  }
  ++e.nsend;
  if (e.sts == STS_WFCLOSE) {
    LogInfo(1, "N_Data_Req cancelado (STS_WFCLOSE)\n");
    return;
  }
  std::vector<uint8_t> f(red::LargoEnmarcado(e.col->Largo()));
  red::Enmarcar(e.col->Unidad(), e.col->Largo(), f.data());
  Escribir(e, f.data(), f.size(), false, &e == lote);
}

}  // namespace tcp
