/*
 * Runs one side of the link with two receiving loops, one on queue 78 and one on the socket to the
 * other side, and a thread for each buffer copy. Three maps keyed by this side's session name hold
 * the state: emisiones_ for offers sent, ofertas_ for offers waiting for the server's A2R, deseos_
 * for receptions asked for before an offer came. mu_ guards them and is released before anything
 * is sent. Names may differ between installations, so a session is matched across by its codes
 * with local and remote swapped. CreaCola comes first, then Ejecuta, which returns when both loops
 * and the copies have ended.
 */
#include "tools/qvnenlace/lado.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/tampon/tampon.h"
#include "platform/colas/colas.h"
#include "tools/qvnenlace/tampones.h"

namespace qvn::enlace {

using qvn::srv::MensajeProtocolo;

namespace {

// The search for the NUL stops at the field's width, so a completely filled field does not run on
// into the next one.
std::string Texto(const char* campo, size_t ancho) { return std::string(campo, strnlen(campo, ancho)); }

std::string Describe(int tipo, const MensajeProtocolo& m) {
  char linea[320];
  std::snprintf(linea, sizeof linea, "%d %s sesion=%s presentacion=%s c1=%d c2=%d%s%s", tipo, SignalGetName(tipo),
                m.sesion.c_str(), m.presentacion.c_str(), m.codigo1, m.codigo2, m.texto.empty() ? "" : " texto=",
                m.texto.c_str());
  return linea;
}

CodigosSesion CodigosDel(const MensajeEnlace& m) {
  return {Texto(m.local, sizeof m.local), Texto(m.remoto, sizeof m.remoto), Texto(m.aplic, sizeof m.aplic)};
}

// The codes of the same session seen from the other installation.
CodigosSesion Cruzados(const CodigosSesion& c) { return {c.remoto, c.local, c.aplic}; }

// Gives an empty string when the codes do not form a path; callers test for that before they use
// it.
std::string Ruta(const CodigosSesion& c, char sentido) {
  char ruta[fichero_tampon::RUTA_MAX];
  if (TMP_Ruta(c.local.c_str(), c.remoto.c_str(), c.aplic.c_str(), sentido, ruta, sizeof ruta) != 1) return "";
  return ruta;
}

}  // namespace

bool DecodificaEnlace(const void* datos, std::size_t len, MensajeEnlace& out) {
  if (len != sizeof(MensajeEnlace)) return false;
  // `out` is overwritten before the kind is checked, so after a false result its contents must not
  // be used. Kinds run from 1 to 7; a 0 or an 8 is refused.
  std::memcpy(&out, datos, sizeof out);
  const auto t = static_cast<uint8_t>(out.tipo);
  if (t < static_cast<uint8_t>(TipoEnlace::kListo) || t > static_cast<uint8_t>(TipoEnlace::kAck)) return false;
  out.sesion[sizeof out.sesion - 1] = '\0';
  out.presentacion[sizeof out.presentacion - 1] = '\0';
  out.local[sizeof out.local - 1] = '\0';
  out.remoto[sizeof out.remoto - 1] = '\0';
  out.aplic[sizeof out.aplic - 1] = '\0';
  out.ruta[sizeof out.ruta - 1] = '\0';
  return true;
}

// `ancho` must be at least 1, since 0 would make ancho - 1 wrap to a huge length. A text of 30
// characters in a field of 27 keeps 26 and the NUL.
void CopiaCampo(char* campo, std::size_t ancho, const std::string& texto) {
  std::memset(campo, 0, ancho);
  std::memcpy(campo, texto.data(), std::min(texto.size(), ancho - 1));
}

Lado::Lado(std::string nombre, int par) : nombre_(std::move(nombre)), par_(par) {}

void Lado::Log(const std::string& linea) const {
  char hora[16];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills a local structure; plain localtime would share one between the threads that
  // log at the same time.
  localtime_r(&t, &tm);
  std::strftime(hora, sizeof hora, "%H:%M:%S", &tm);
  const std::string s = std::string(hora) + " [" + nombre_ + "] " + linea + "\n";
  // One write per line: both sides share the output.
  [[maybe_unused]] ssize_t r = ::write(1, s.data(), s.size());
}

bool Lado::CreaCola() {
  if (IPC_MT_Init() != 0 || CreateMsgQueue(qvn::srv::kModuloMotor) != 0) {
    std::fprintf(stderr, "qvnenlace [%s]: no se puede crear la cola 78 en %s\n", nombre_.c_str(),
                 ColasDirectorioNombrado().c_str());
    return false;
  }
  Log(std::string("cola 78 creada en ") + ColasDirectorio());
  return true;
}

// The queue loop gets its own thread and the socket loop uses the caller's. Only these loops start
// copies, so once both have ended the list can no longer grow, and joining what it holds waits for
// every copy that uses this object.
void Lado::Ejecuta() {
  std::thread cola([this] { BucleCola(); });
  BuclePar();
  cola.join();
  std::vector<std::thread> trabajos;
  {
    std::lock_guard<std::mutex> l(mu_);
    trabajos.swap(trabajos_);
  }
  for (auto& t : trabajos) t.join();
}

// Called at the end of each loop so that the other one stops too: the queue that BucleCola waits
// on is removed, and the shutdown makes recv return 0 in BuclePar. The other process sees the same
// end of its socket and finishes as well.
void Lado::Termina() {
  RemoveMsgQueue(qvn::srv::kModuloMotor);
  ::shutdown(par_, SHUT_RDWR);
}

void Lado::BucleCola() {
  std::vector<unsigned char> buf(qvn::srv::kMensajeMax);
  for (;;) {
    uint16_t tipo = 0;
    ClaveCola clave{qvn::srv::kModuloMotor, 0};
    const int n = ReceiveMsgQueue(&tipo, buf.data(), static_cast<int>(buf.size()), &clave, 0);
    // A negative result ends the loop whatever its cause, while a message that cannot be decoded
    // is only logged and skipped.
    if (n < 0) break;
    MensajeProtocolo m;
    if (!qvn::srv::DecodificaProtocolo(buf.data(), static_cast<size_t>(n), m)) {
      Log("<- " + std::to_string(tipo) + " " + SignalGetName(tipo) + ": mensaje de " + std::to_string(n) +
          " bytes descartado");
      continue;
    }
    Log("<- " + Describe(tipo, m));
    DeServidor(tipo, m);
  }
  Log("cola 78 cerrada");
  Termina();
}

void Lado::BuclePar() {
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  sigaddset(&senales, SIGHUP);
  // A signalfd delivers only blocked signals, so these three must already be blocked in every
  // thread before Ejecuta is called; otherwise they take their normal effect on the process.
  const int sfd = ::signalfd(-1, &senales, SFD_CLOEXEC);
  // The spare byte makes a record that is too long arrive with a length other than
  // sizeof(MensajeEnlace), which DecodificaEnlace refuses.
  std::vector<unsigned char> buf(sizeof(MensajeEnlace) + 1);
  for (;;) {
    pollfd fds[2] = {{par_, POLLIN, 0}, {sfd, POLLIN, 0}};
    if (::poll(fds, sfd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (sfd >= 0 && (fds[1].revents & POLLIN)) {
      Log("fin por senal");
      break;
    }
    // Any event goes on to recv, not just POLLIN: a hang-up or error then shows as a result of 0
    // or less and ends the loop.
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::recv(par_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the other side ended
    MensajeEnlace m;
    if (!DecodificaEnlace(buf.data(), static_cast<size_t>(n), m)) {
      Log("registro del otro lado descartado (" + std::to_string(n) + " bytes)");
      continue;
    }
    DePar(m);
  }
  if (sfd >= 0) ::close(sfd);
  Termina();
}

// ---------------------------------------------------------------------------
// Messages of this side's server.

void Lado::DeServidor(int tipo, const MensajeProtocolo& m) {
  switch (tipo) {
    case qvn::srv::kMsgA1r:
      A1r(m);
      break;
    case qvn::srv::kMsgA2r:
      A2r(m);
      break;
    case qvn::srv::kMsgEdp:
      Edp(m);
      break;
    case qvn::srv::kMsgEdr:
      Edr(m);
      break;
    case qvn::srv::kMsgTack:
    case qvn::srv::kMsgAck:
      TackOAck(tipo, m);
      break;
    default:  // A3R, A4R and anything else need no action
      break;
  }
}

void Lado::A1r(const MensajeProtocolo& m) {
  if (m.codigo1 != 0) {
    Log("emision rechazada por el servidor para " + m.sesion);
    return;
  }
  Perfil_sesion ps;
  CodigosSesion c;
  if (!SesionPorNombre(m.sesion, &ps, &c)) {
    Log("sesion desconocida: " + m.sesion);
    Incidencia(m.sesion, m.presentacion, true, kIncTampon);
    return;
  }
  const std::string ruta = Ruta(c, 'E');
  Control_tampon ctl{};
  std::string error = ruta.empty() ? "codigos de sesion invalidos" : "";
  // The empty path is tested first, so ControlEmision is not called with it and the message about
  // invalid codes is kept.
  if (ruta.empty() || !ControlEmision(ruta, &ctl, &error)) {
    Log("tampon de emision no preparado: " + error);
    Incidencia(m.sesion, m.presentacion, true, kIncTampon);
    return;
  }
  MensajeEnlace o = Nuevo(TipoEnlace::kOferta, m.sesion, m.presentacion, c);
  o.longitud = ctl.longitud;
  o.total = ctl.total;
  CopiaCampo(o.ruta, sizeof o.ruta, ruta);
  {
    // The emission is noted before the offer is sent, because the answer arrives on the socket
    // thread and may be handled at once; Recibido and Rechazo ignore a session they do not find
    // here. A second offer for the same session replaces the first.
    std::lock_guard<std::mutex> l(mu_);
    emisiones_[m.sesion] = Emision{m.presentacion, ruta, c};
  }
  Log("oferta de " + ruta + " (" + std::to_string(ctl.total) + " registros de " + std::to_string(ctl.longitud) +
      " bytes)");
  AlPar(o);
}

// The outcome depends on whether an offer waits and on the code. With an offer, 0 starts the copy
// and anything else refuses it; without one, 0 is kept as a request for the next offer and
// anything else is dropped.
void Lado::A2r(const MensajeProtocolo& m) {
  std::unique_lock<std::mutex> l(mu_);
  auto it = ofertas_.find(m.sesion);
  if (it == ofertas_.end()) {
    if (m.codigo1 == 0) {
      deseos_[m.sesion] = Deseo{m.presentacion, m.texto};
      l.unlock();
      Log("recepcion pedida para " + m.sesion + ", a la espera del emisor");
    }
    return;
  }
  // The offer is taken out under the lock, so a withdrawal that arrives now no longer finds it and
  // the offer is settled only once.
  Oferta o = std::move(it->second);
  ofertas_.erase(it);
  l.unlock();
  if (m.codigo1 != 0) {
    Log("recepcion rechazada por el servidor para " + m.sesion);
    // The answer carries the emitter's own session name and codes, as they came in the offer,
    // because the emitter looks its emission up by that name.
    MensajeEnlace r = Nuevo(TipoEnlace::kRechazo, Texto(o.m.sesion, sizeof o.m.sesion),
                            Texto(o.m.presentacion, sizeof o.m.presentacion), CodigosDel(o.m));
    r.codigo = kIncRechazo;
    AlPar(r);
    return;
  }
  Recibe(std::move(o), m.texto);
}

// The other side hears of the withdrawal only if an offer is still open, but this server gets its
// incident in both cases. With the emission erased, a late completion or refusal from the other
// side no longer reaches the server.
void Lado::Edp(const MensajeProtocolo& m) {
  std::unique_lock<std::mutex> l(mu_);
  auto it = emisiones_.find(m.sesion);
  if (it != emisiones_.end()) {
    const Emision e = it->second;
    emisiones_.erase(it);
    l.unlock();
    AlPar(Nuevo(TipoEnlace::kRetirada, m.sesion, m.presentacion, e.codigos));
  } else {
    l.unlock();
  }
  Incidencia(m.sesion, m.presentacion, true, kIncOperador);
}

void Lado::Edr(const MensajeProtocolo& m) {
  std::unique_lock<std::mutex> l(mu_);
  // Both a request kept for later and an offer already waiting are dropped, so the next offer for
  // this session goes through A2P again.
  deseos_.erase(m.sesion);
  auto it = ofertas_.find(m.sesion);
  if (it != ofertas_.end()) {
    const MensajeEnlace o = it->second.m;
    ofertas_.erase(it);
    l.unlock();
    MensajeEnlace r = Nuevo(TipoEnlace::kRechazo, Texto(o.sesion, sizeof o.sesion),
                            Texto(o.presentacion, sizeof o.presentacion), CodigosDel(o));
    r.codigo = kIncOperador;
    AlPar(r);
  } else {
    l.unlock();
  }
  Incidencia(m.sesion, m.presentacion, false, kIncOperador);
}

void Lado::TackOAck(int tipo, const MensajeProtocolo& m) {
  Perfil_sesion ps;
  CodigosSesion c;
  if (!SesionPorNombre(m.sesion, &ps, &c)) {
    Log("sesion desconocida: " + m.sesion + "; no se pasa " + SignalGetName(tipo));
    return;
  }
  MensajeEnlace r = Nuevo(tipo == qvn::srv::kMsgTack ? TipoEnlace::kTack : TipoEnlace::kAck, m.sesion,
                          m.presentacion, c);
  // The code travels with both kinds, but TackOAckDelPar hands it on only for an ACK.
  r.codigo = m.codigo1;
  AlPar(r);
}

// ---------------------------------------------------------------------------
// Records of the other side.

void Lado::DePar(const MensajeEnlace& m) {
  switch (m.tipo) {
    case TipoEnlace::kOferta:
      OfertaRecibida(m);
      break;
    case TipoEnlace::kRecibido:
      Recibido(m);
      break;
    case TipoEnlace::kRechazo:
      Rechazo(m);
      break;
    case TipoEnlace::kRetirada:
      Retirada(m);
      break;
    case TipoEnlace::kTack:
    case TipoEnlace::kAck:
      TackOAckDelPar(m);
      break;
    case TipoEnlace::kListo:
      break;
  }
}

void Lado::OfertaRecibida(const MensajeEnlace& m) {
  // What is local to the emitter is remote here: 000000001/000000002/NOMINA is looked up as
  // 000000002/000000001/NOMINA.
  const CodigosSesion propios = Cruzados(CodigosDel(m));
  auto rechaza = [&](const std::string& motivo, int16_t codigo) {
    Log("oferta de " + std::string(m.sesion) + " rechazada: " + motivo);
    MensajeEnlace r = Nuevo(TipoEnlace::kRechazo, m.sesion, m.presentacion, CodigosDel(m));
    r.codigo = codigo;
    AlPar(r);
  };
  Oferta o;
  o.m = m;
  Perfil_sesion ps;
  if (!SesionPorCodigos(propios, &o.sesion, &ps)) {
    return rechaza("no hay sesion " + propios.local + "/" + propios.remoto + "/" + propios.aplic, kIncPerfiles);
  }
  // The copy needs equal record lengths on both sides: a session set to 60 here refuses an offer
  // of 80 with kIncPerfiles.
  if (ps.longitud_tampon != m.longitud) {
    return rechaza("longitud de tampon " + std::to_string(ps.longitud_tampon) + " en " + o.sesion + ", " +
                       std::to_string(m.longitud) + " en el emisor",
                   kIncPerfiles);
  }
  if (!PresentacionPorCodigos(propios, &o.presentacion)) {
    return rechaza("ninguna presentacion lleva la sesion " + o.sesion, kIncPerfiles);
  }
  o.destino = Ruta(propios, 'R');
  if (o.destino.empty()) return rechaza("codigos de sesion invalidos", kIncPerfiles);

  // Looking for a request and storing the offer happen under one lock, and A2r does the reverse
  // under the same lock. Whichever comes first, the second finds it, so an offer and a request
  // cannot miss each other.
  std::unique_lock<std::mutex> l(mu_);
  auto d = deseos_.find(o.sesion);
  if (d != deseos_.end()) {
    const std::string tid = d->second.tid;
    // The presentation named in the request takes precedence over the one found from the codes.
    o.presentacion = d->second.presentacion;
    deseos_.erase(d);
    l.unlock();
    Recibe(std::move(o), tid);
    return;
  }
  // The names are copied because `o` is moved into the map. The offer is stored before A2P is
  // sent, so that a quick A2R finds it; if the send fails it is taken out again and refused.
  const std::string sesion = o.sesion, presentacion = o.presentacion;
  ofertas_[sesion] = std::move(o);
  l.unlock();
  MensajeProtocolo a2p;
  a2p.sesion = sesion;
  a2p.presentacion = presentacion;
  if (!AlServidor(qvn::srv::kMsgA2p, a2p)) {
    {
      std::lock_guard<std::mutex> g(mu_);
      ofertas_.erase(sesion);
    }
    rechaza("el servidor no recibe", kIncReintentos);
  }
}

// The copy runs in its own thread so that the calling loop can go on receiving. The thread keeps
// `this`, which is why Ejecuta joins it before returning.
void Lado::Recibe(Oferta o, const std::string& tid) {
  std::lock_guard<std::mutex> l(mu_);
  trabajos_.emplace_back([this, o = std::move(o), tid] {
    std::string error;
    const std::string origen = Texto(o.m.ruta, sizeof o.m.ruta);
    MensajeProtocolo fin;
    fin.sesion = o.sesion;
    fin.presentacion = o.presentacion;
    if (RecibeTampon(origen, o.destino, tid, &error)) {
      Log("recibido " + o.destino + " (" + std::to_string(o.m.total) + " registros)");
      AlServidor(qvn::srv::kMsgA4p, fin);
      AlPar(Nuevo(TipoEnlace::kRecibido, o.m.sesion, o.m.presentacion, CodigosDel(o.m)));
    } else {
      Log("recepcion fallida: " + error);
      // The two servers get different incidents for one failure: 30 on this side and, through the
      // refusal, 4 on the emitter's.
      Incidencia(o.sesion, o.presentacion, false, kIncLiberacion);
      MensajeEnlace r = Nuevo(TipoEnlace::kRechazo, o.m.sesion, o.m.presentacion, CodigosDel(o.m));
      r.codigo = kIncAborto;
      AlPar(r);
    }
  });
}

void Lado::Recibido(const MensajeEnlace& m) {
  std::unique_lock<std::mutex> l(mu_);
  auto it = emisiones_.find(m.sesion);
  if (it == emisiones_.end()) {
    l.unlock();
    Log("recepcion completa de " + std::string(m.sesion) + ", que ya no se emite");
    return;
  }
  const Emision e = it->second;
  emisiones_.erase(it);
  l.unlock();
  std::string error;
  MensajeProtocolo a3p;
  a3p.sesion = m.sesion;
  a3p.presentacion = e.presentacion;
  // The buffer is marked before A3P is sent, so the server is told of a finished emission only
  // when the file says so too; if marking fails it gets an incident instead.
  if (!MarcaEmitido(e.ruta, &error)) {
    Log("tampon de emision no actualizado: " + error);
    Incidencia(m.sesion, e.presentacion, true, kIncLiberacion);
    return;
  }
  AlServidor(qvn::srv::kMsgA3p, a3p);
}

void Lado::Rechazo(const MensajeEnlace& m) {
  std::unique_lock<std::mutex> l(mu_);
  auto it = emisiones_.find(m.sesion);
  // An emission that is gone has already been reported, for instance by Edp, so the refusal must
  // not produce a second incident.
  if (it == emisiones_.end()) return;
  const std::string presentacion = it->second.presentacion;
  emisiones_.erase(it);
  l.unlock();
  Incidencia(m.sesion, presentacion, true, m.codigo);
}

void Lado::Retirada(const MensajeEnlace& m) {
  std::string sesion;
  Perfil_sesion ps;
  if (!SesionPorCodigos(Cruzados(CodigosDel(m)), &sesion, &ps)) return;
  std::unique_lock<std::mutex> l(mu_);
  auto it = ofertas_.find(sesion);
  // If the copy has already started, the offer is no longer in the map and the withdrawal has no
  // effect here. The copy runs to its end, and Recibido on the other side only logs it.
  if (it == ofertas_.end()) return;
  const std::string presentacion = it->second.presentacion;
  ofertas_.erase(it);
  l.unlock();
  Incidencia(sesion, presentacion, false, kIncOperador);
}

void Lado::TackOAckDelPar(const MensajeEnlace& m) {
  const CodigosSesion propios = Cruzados(CodigosDel(m));
  MensajeProtocolo r;
  Perfil_sesion ps;
  if (!SesionPorCodigos(propios, &r.sesion, &ps) || !PresentacionPorCodigos(propios, &r.presentacion)) {
    Log(std::string(m.tipo == TipoEnlace::kTack ? "TACK" : "ACK") + " sin sesion ni presentacion para " +
        propios.local + "/" + propios.remoto + "/" + propios.aplic);
    return;
  }
  if (m.tipo == TipoEnlace::kAck) r.codigo1 = m.codigo;
  AlServidor(m.tipo == TipoEnlace::kTack ? qvn::srv::kMsgTack : qvn::srv::kMsgAck, r);
}

// ---------------------------------------------------------------------------
// Sending.

bool Lado::AlServidor(int tipo, const MensajeProtocolo& m) {
  const std::string cuerpo = qvn::srv::CodificaProtocolo(m, qvn::srv::LongitudProtocolo(tipo));
  const bool ok = SendMsgQueue(static_cast<uint16_t>(tipo), cuerpo.data(), static_cast<int>(cuerpo.size()),
                               ClaveCola{qvn::srv::kModuloServidor, 0}) == 0;
  Log(std::string(ok ? "-> " : "-> (no enviado) ") + Describe(tipo, m));
  return ok;
}

void Lado::Incidencia(const std::string& sesion, const std::string& presentacion, bool emision, int16_t codigo) {
  MensajeProtocolo a7i;
  a7i.sesion = sesion;
  a7i.presentacion = presentacion;
  a7i.indicadores = emision ? MensajeProtocolo::kIndicadorEmision : 0;
  a7i.codigo1 = codigo;
  AlServidor(qvn::srv::kMsgA7i, a7i);
}

// The queue loop, the socket loop and the copies all send here, so a lock of its own keeps their
// records apart. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would
// end the process. The record is then lost, with only a log line.
void Lado::AlPar(const MensajeEnlace& m) {
  std::lock_guard<std::mutex> l(mu_envio_);
  if (::send(par_, &m, sizeof m, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof m)) {
    Log(std::string("el otro lado no recibe: ") + std::strerror(errno));
  }
}

MensajeEnlace Lado::Nuevo(TipoEnlace tipo, const std::string& sesion, const std::string& presentacion,
                          const CodigosSesion& codigos) const {
  MensajeEnlace m;
  // The structure is sent as raw bytes, so the padding is cleared along with the fields. Code,
  // length, total and path stay zero or empty unless the caller sets them.
  std::memset(&m, 0, sizeof m);
  m.tipo = tipo;
  CopiaCampo(m.sesion, sizeof m.sesion, sesion);
  CopiaCampo(m.presentacion, sizeof m.presentacion, presentacion);
  CopiaCampo(m.local, sizeof m.local, codigos.local);
  CopiaCampo(m.remoto, sizeof m.remoto, codigos.remoto);
  CopiaCampo(m.aplic, sizeof m.aplic, codigos.aplic);
  return m;
}

}  // namespace qvn::enlace
