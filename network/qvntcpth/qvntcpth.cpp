// qvntcpth: the TCP channel between the protocol engine (queue 78) and the
// remote entities. It listens on the local profile's addresses, places and
// accepts calls, carries transport units as length-byte blocks and reports
// to the engine with the network primitives 38 to 45.
//
// Settings: QVN_DBGL (log level, at least 1), TCP_MAX_BUFFER (socket buffers
// in KB, default 64), QVN_TCP_TOUT_MAX (seconds a caller has for its set-up
// message when the profile's TOUT CONEXION TCP is 0; default 60),
// QVN_TCP_PROXIES (numeric addresses, separated by commas, of the proxies
// whose proxy records are accepted; none by default).
//
// Signals: SIGUSR1 dumps the connection table (and a line of how many
// entries are in use), SIGUSR2 switches the log level; SIGINT, SIGTERM and
// SIGQUIT close the channel down (exit 255). The channel ends with status 0
// when the engine's queue goes, and with 1 when it can take no more calls
// (every listener failed), or does not start: its local profile cannot be
// read or names no listening address (DIRECCION IP LOCAL; the line says
// so), none of its addresses can be listened on, its listener thread
// cannot start, its descriptor limit leaves no room for one connection, or
// QVN_ESPERA_ARRANQUE holds no valid bound. It does not
// start either, and says why in one line, with 2 when its queue directory
// is refused or cannot be made or holds another account's file for queue
// 78 or 122 (named with its owner), and with 3 when no live engine holds
// queue 78 within the start-up wait (QVN_ESPERA_ARRANQUE, colas.h): a queue
// file a dead engine left is waited past, never taken for the engine. Its
// own queue file (q122.0) is made once its listeners listen; an orderly end
// removes it.
//
// Limits: the table holds as many connections as the descriptor limit pays
// for (at most 500); calls being set up (accepted, call user data not yet
// received) are admitted by the policy of network/red/admision.h: the
// partners' addresses (the sessions' DIRECCION IP REMOTA, QVN_TCP_PROXIES;
// host names looked up apart, never waited for) have places of their own,
// and a call that finds none takes that of the oldest set-up still
// incomplete of its own address, when that address holds its share, or
// else of the address holding most. Under a flood, the lines
// of incoming connections opened, refused or closed before their call is
// handed on give way, after the first of each kind in a minute, to a line a
// minute of how many by address (network/red/resumen.h); so do, after the
// first ten calls of a minute, the lines of calls handed on from addresses
// no session names, counted by address and the session they name. An
// outgoing call's whole connect, name lookups included, lasts TOUT CONEXION
// TCP at most.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/misc/ayuda.h"
#include "common/misc/es_fd.h"
#include "common/misc/salida_local.h"
#include "network/qvntcpth/canal.h"
#include "network/red/proxy.h"
#include "platform/colas/colas.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/utiles.h"
#include "protocol/volcado.h"

namespace tcp {
namespace {

const char* const kBannerVolcado = "-- qvntcpth: dump requested by user --";
// Set once the channel closes down (NetClose): the main loop's receive then
// fails without the engine's queue having gone.
std::atomic<bool> g_cerrando{false};
const ClaveCola kMotor{MODULO_MOTOR_P, 0};
// Exit statuses of a start that failed (no local profile, or no address it
// could listen on, a listener thread that could not start, a descriptor
// limit too low, a bad start-up wait setting), that found no usable queue
// directory, or no live engine.
constexpr int kSalidaNoArranca = 1;
constexpr int kSalidaSinColas = 2;
constexpr int kSalidaSinMotor = 3;

void PidTexto(const red::PId& p, int* nodo, void** ref) {
  int64_t n;
  std::memcpy(&n, p.b, 8);
  std::memcpy(ref, p.b + 8, sizeof(void*));
  *nodo = static_cast<int>(n);
}

void ConnectReq(const uint8_t* body, int n) {
  red::NConnectReq m;
  if (!red::LeerConnectReq(body, static_cast<size_t>(n), &m)) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Connect_Req]: mensaje invalido (%d bytes)", n);
    return;
  }
  Entrada img;
  img.pid = m.pid;
  img.uid = m.uid;
  img.con = m.con;
  img.disp = m.disp;
  img.extra = m.extra;
  img.sts = STS_CONECTANDO;
  bool lleno, dup;
  const Ref r = CreateConnection(img, &lleno, &dup);
  if (!r.valida()) {
    ambito = "qvntcp";
    if (dup) {
      _Alarma(1, "[TCP][CreateConnection]: UId %d en uso", m.uid);
    } else if (lleno) {
      _Alarma(1, "[TCP][CreateConnection]: Local Table Exhausted");
    } else {
      _Alarma(0, "[TCP][CreateConnection]: UId %d", m.uid);
    }
    N_Disconnect_Ind(m.pid, m.uid, 0, 0);
    return;
  }
  Entrada& e = g_tabla[r.idx];
  const int32_t uid = e.uid;
  // A call through a proxy needs a record the proxy can read: refused
  // before any connection when the call user data does not fit it or the
  // destination has no port number.
  uint8_t registro[red::kLargoRegistroProxy];
  if (m.disp.proxy == 'S' && !red::PROXY_MakeCallUserData(m.con, 0, registro)) {
    ambito = "qvntcp";
    if (m.con.cud_len > red::kMaxCudProxy) {
      _Alarma(1, "[PROXY][MakeCUD]: longitud incorrecta(%d)", m.con.cud_len);
    } else {
      _Alarma(1, "[PROXY][MakeCUD]: puerto de destino no valido '%s' (IP %s)",
              TextoSeguro(m.con.remoto.servicio, sizeof m.con.remoto.servicio).c_str(),
              TextoSeguro(m.con.remoto.host, sizeof m.con.remoto.host).c_str());
    }
    N_Disconnect_Ind(m.pid, uid, 0, 0);
    DeleteConn(r);
    return;
  }
  LogInfo(1, "N_Connect_Req (Idx=%d UID=%d Instance=%d)\nUserdata = (Long = %lu) ", r.idx, uid, 0,
          static_cast<unsigned long>(m.con.cud_len));
  LogDump(1, "CUD", m.con.cud, m.con.cud_len);
  if (!TCP_Connect_Req(r)) {
    N_Disconnect_Ind(m.pid, uid, 0, 0);
    DeleteConn(r);
  }
}

void ConnectRes(const uint8_t* body, int n) {
  red::NConnectRes m;
  if (!red::LeerConnectRes(body, static_cast<size_t>(n), &m)) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Connect_res]: mensaje invalido (%d bytes)", n);
    return;
  }
  const Ref r = BuscarPorUid(m.uid);
  std::unique_lock<std::mutex> lk;
  if (!Bloquear(r, &lk)) {
    // The caller went first: for a call whose lines go to the summary, at
    // level 2.
    if (UidResumida(m.uid)) {
      LogInfo(2, "[TCP][N_Connect_res Cvc = %d]: UserId no encontrado\n", m.uid);
      N_Disconnect_Ind(m.pid, m.uid, 0, 0, -1, 2);
      return;
    }
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Connect_res Cvc = %d]: UserId no encontrado", m.uid);
    N_Disconnect_Ind(m.pid, m.uid, 0, 0);
    return;
  }
  Entrada& e = g_tabla[r.idx];
  if (e.sts != STS_WFUCC) {
    // Unframed bytes in any other state would break the peer's framing.
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Connect_res Cvc = %d]: estado %d, respuesta ignorada", m.uid, e.sts.load());
    return;
  }
  e.pid = m.pid;
  e.sts = STS_DATA;
  if (m.cud_len != 0) {
    e.con.cud_len = m.cud_len;
    std::memcpy(e.con.cud, m.cud, m.cud_len);
  }
  LogDump(2, "N_CONNECT_RES", e.con.cud, e.con.cud_len);
  errno = 0;
  if (Escribir(e, e.con.cud, e.con.cud_len)) {
    N_Connect_Con(e);
    LogInfo(e.lineas ? 1 : 2, "N_Connect_res (UserId=%d Idx=%d s=%d)\n", m.uid, r.idx, e.s.load());
    return;
  }
  ambito = "qvntcp";
  _Alarma(0, "TCP_Connect_Res - send failed");
  e.sts = STS_WFCLOSE;
  e.desc_indicada = true;
  N_Disconnect_Ind(e.pid, e.uid, 0, 0);
  const int s = e.s;
  if (s >= 0) ::shutdown(s, SHUT_RDWR);
  Despertar(e);
}

void DisconnectReq(const uint8_t* body, int n) {
  red::NDisconnectReq m;
  if (!red::LeerDisconnectReq(body, static_cast<size_t>(n), &m)) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Disconnect_Req]: mensaje invalido (%d bytes)", n);
    return;
  }
  const Ref r = m.uid == -1 ? BuscarPorPid(m.pid) : BuscarPorUid(m.uid);
  std::unique_lock<std::mutex> lk;
  int nodo;
  void* ref;
  PidTexto(m.pid, &nodo, &ref);
  if (!Bloquear(r, &lk)) {
    const bool resumida = UidResumida(m.uid);
    LogInfo(resumida ? 2 : 1, "N_Disconnect_Req (UId = %d) Causa = %02X Diag = %02X\n", m.uid,
            static_cast<unsigned>(m.causa & 0xFF), static_cast<unsigned>(m.diag & 0xFF));
    if (resumida) {
      LogInfo(2, "[TCP][N_Disconnect_Req]: Unknown sender UId=%d PId=%p\n", m.uid, ref);
      return;
    }
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Disconnect_Req]: Unknown sender UId=%d PId=%p", m.uid, ref);
    return;
  }
  Entrada& e = g_tabla[r.idx];
  // The end of a call of an address no session names, counted with its
  // session: refused at once, or given up after its answer (its lines were
  // decided at its hand-on).
  ContarFinLlamada(e, e.sts == STS_WFUCC ? red::ResumenConexiones::Tipo::Rechazada
                                         : red::ResumenConexiones::Tipo::Cerrada);
  const int nivel = e.lineas ? 1 : 2;
  LogInfo(nivel, "N_Disconnect_Req (UId = %d) Causa = %02X Diag = %02X\n", m.uid,
          static_cast<unsigned>(m.causa & 0xFF), static_cast<unsigned>(m.diag & 0xFF));
  if (e.sts != STS_LIBRE) e.sts = STS_WFCLOSE;
  const int s = e.s;
  if (s < 0) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP][N_Disconnect_Req]: Unknown socketUId=%d PId=%p Idx=%d", m.uid, ref, r.idx);
    Despertar(e);  // a call still connecting ends itself
    return;
  }
  uint8_t bloque[red::kLargoBloqueDesconexion];
  red::BloqueDesconexion(m.causa, m.diag, bloque);
  Escribir(e, bloque, sizeof bloque, true);
  LogInfo(nivel, "N_Disconnect_Req(s=%d DUD-%d)\n", s, static_cast<int>(sizeof bloque));
  Despertar(e);
}

// The main loop: one message of the main identity. -1 when the engine's
// queue has gone.
int NetOut() {
  static uint8_t buf[COLAS_MAX_MENSAJE + 64];
  uint16_t tipo = 0;
  ClaveCola rem{0, 0};
  errno = 0;
  const int n = ReceiveMsgQueueID(g_qmain, &tipo, buf, COLAS_MAX_MENSAJE, &rem, 0);
  if (n < 0 && g_cerrando) return -1;  // closed down by another thread
  if (n < 0) {
    ambito = "qvntcp";
    _Alarma(0, "[TCP][NetOut]: Sistema QUIRVEN detenido");
    return -1;
  }
  switch (tipo) {
    case red::N_CONNECT_REQ:
      ConnectReq(buf, n);
      break;
    case red::N_CONNECT_RES:
      ConnectRes(buf, n);
      break;
    case red::N_DATA_REQ:
      ambito = "qvntcp";
      _Alarma(1, "[TCP][N_Data_req]: mainth");
      ColectarPieza(buf, static_cast<size_t>(n));
      break;
    case red::N_DISCONNECT_REQ:
      DisconnectReq(buf, n);
      break;
    default:
      ambito = "qvntcp";
      _Alarma(1, "[TCP][NetOut]: Mensaje desconocido (%d)", tipo);
      break;
  }
  return 0;
}

// Closes down once: the main loop (the engine's queue went), the signal
// thread (a terminating signal) and the listener thread (no listener left)
// may each get here; only the first closes down and ends the process.
std::mutex g_cierre;
bool g_cerrado = false;

// Time the close down gives the connections' threads to end theirs (each
// indicates its end and closes its queue identity).
constexpr int kEsperaConexionesMs = 1000;

// True for the caller that closed down, which then ends the process; false
// when another thread closes down (the caller then waits for that end), or,
// with `si_libre`, is closing down already (the listener thread, which that
// other thread waits for, returns).
bool NetClose(bool log_final, int codigo = 0, bool si_libre = false) {
  std::unique_lock<std::mutex> c(g_cierre, std::defer_lock);
  if (!si_libre) {
    c.lock();
  } else if (!c.try_lock()) {
    return false;
  }
  if (g_cerrado) return false;
  g_cerrado = true;
  g_cerrando = true;
  {
    std::lock_guard<std::mutex> t(g_mtabla);
    for (auto& e : g_tabla) {
      const int s = e.s;
      if (e.uid != -1 && s >= 0) ::shutdown(s, SHUT_RDWR);
    }
    ImprimirUsadas();
  }
  LogInfo(1, "NetClose\n");
  CerrarEscuchas();
  IPC_MT_End();
  EsperarEscucha();
  for (int ms = 0; ms < kEsperaConexionesMs && EnUso() > 0; ms += 10) ::poll(nullptr, 0, 10);
  ResumenFinal();
  // The channel's own queue file goes with it.
  if (g_qmain >= 0) CloseMsgQueueID(g_qmain, ClaveCola{kModulo, 0}, MODULO_MOTOR_P);
  LogInfo(1, "JoinThId(%d) CutThId=%d\n", 0, 0);
  if (log_final) LogInfo(1, "Main return(%d)\n", codigo);
  return true;
}

// The end of a thread whose close down another thread does: it ends the
// process.
[[noreturn]] void EsperarFin() {
  for (;;) ::pause();
}

[[noreturn]] void Salir(int codigo) {
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(codigo);
}

// Faults: one line, written with write() only, and the end.
void Fatal(int sig) {
  char l[64] = "[TCP]: Recibida se\xF1" "al (sig=";
  size_t n = std::strlen(l);
  char d[12];
  int k = 0;
  unsigned v = static_cast<unsigned>(sig);
  do {
    d[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && k < 11);
  while (k > 0) l[n++] = d[--k];
  l[n++] = ')';
  l[n++] = '\n';
  [[maybe_unused]] ssize_t w = ::write(2, l, n);
  ::_exit(255);
}

// Signals taken by the signal thread. SIGUSR1 is taken by the dump hook's
// own thread, which runs the table dump.
sigset_t SenalesDelHilo() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGUSR2}) sigaddset(&set, s);
  return set;
}

// The signal thread: the only one that takes the terminating signals and
// the log switch (all threads block them).
void HiloSenales() {
  const sigset_t set = SenalesDelHilo();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGUSR2) {
      struct sigaction sa;
      if (sigaction(SIGUSR2, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) {
        sa.sa_handler(SIGUSR2);
        LogInfo(99, "%s", "");  // writes the switch line now
      }
    } else {
      std::fprintf(stderr, "[TCP]: Recibida se\xF1" "al (sig=%d)\n", sig);
      if (!NetClose(false)) EsperarFin();
      Salir(255);
    }
  }
}

void InstalarSenales() {
  const sigset_t set = SenalesDelHilo();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction sa {};
    sa.sa_handler = Fatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(s, &sa, nullptr);
  }
}

// Raises the descriptor limit to its ceiling; gives the limit in force.
long SubirLimiteFicheros() { return SubirLimiteDescriptores(kMaxConexiones * kFdPorConexion + kFdReserva); }

}  // namespace

void Terminar(int codigo) {
  if (NetClose(true, codigo, true)) Salir(codigo);
}

}  // namespace tcp

int main(int argc, char** argv) {
  SalidaEnLocale();
  using namespace tcp;
  SinArgumentos(argc, argv, "Uso: qvntcpth\n\tSin argumentos: canal TCP del motor de protocolo.\n");
  const char* nombre = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
  std::fprintf(stderr, "%s %s ", nombre, "tcp");
  Banner(0);
  Environment env;
  EnvLookup(&env);
  ELogOpen(static_cast<unsigned>(std::max(1, env.debug_level)), nullptr);
  // Every thread blocks the signals that the signal thread and the dump
  // hook take.
  DBGInit(SIGUSR1, kBannerVolcado);
  InstalarSenales();
  ELogInstallHook(SIGUSR2);
  // A limit that leaves no room for one connection beyond the channel's own
  // descriptors: it could only accept calls and drop them.
  const long limite = SubirLimiteFicheros();
  if (limite < kFdReserva + kFdPorConexion) {
    ambito = "qvntcp";
    _Alarma(1, "[TCP]: limite de descriptores (ulimit -n) %ld: el canal necesita al menos %d (%d propios y %d por "
            "conexion); no arranca", limite, kFdReserva + kFdPorConexion, kFdReserva, kFdPorConexion);
    LogInfo(1, "Main return(%d)\n", kSalidaNoArranca);
    Salir(kSalidaNoArranca);
  }
  IniciarTabla(limite);

  // The queue directory (the library's line names it and why), then a live
  // engine of this account on queue 78 (another account's file there is
  // refused, its line naming it and its owner); a supervisor restarts on
  // these non-zero ends.
  if (IPC_MT_Init() != 0) {
    LogInfo(1, "Main return(%d)\n", kSalidaSinColas);
    Salir(kSalidaSinColas);
  }
  if (const int espera = EsperarColaArranque(MODULO_MOTOR_P, "qvntcp"); espera != 0) {
    const int codigo = espera == -2 ? kSalidaSinMotor : espera == -4 ? kSalidaNoArranca : kSalidaSinColas;
    LogInfo(1, "Main return(%d)\n", codigo);
    Salir(codigo);
  }
  std::thread(HiloSenales).detach();
  // A local profile that cannot be read, or gives the channel nowhere to
  // listen, is a failed start (1): its line says why.
  if (TCP_Init() < 0) {
    if (!NetClose(true, kSalidaNoArranca)) EsperarFin();
    Salir(kSalidaNoArranca);
  }
  // The channel's own queue (q122.0) is made once its listeners listen, so
  // that a start waits for a channel that takes calls with `qvnq wait 122`.
  // Calls that come meanwhile wait in the listeners' backlog.
  if (GetMsgQueue(kModulo, kMotor) != 0 || (g_qmain = GetQueueIDFromClient(kMotor)) < 0) {
    ambito = "qvntcp";
    int codigo = kSalidaSinMotor;
    if (*ColasMotivoSinCola(kMotor) == '\0') {
      // The engine is there: the channel's own queue could not be had (its
      // file another account's: the library's line names it).
      codigo = kSalidaSinColas;
      _Alarma(1, "[TCP]: no se puede crear la cola %d del canal en %s; no arranca", kModulo,
              ColasDirectorioNombrado().c_str());
    } else {
      // The engine ended between the wait and the attachment.
      _Alarma(1, "[TCP]: la cola %d del motor dejo de responder al arrancar; no arranca", MODULO_MOTOR_P);
    }
    if (!NetClose(true, codigo)) EsperarFin();
    Salir(codigo);
  }
  LogInfo(1, "MainTId = %d\n", static_cast<int>(gettid()));
  if (!IniciarEscucha()) {
    ambito = "qvntcp";
    _Alarma(0, "[TCP][WaitForEventThread]: create");
    if (!NetClose(true, kSalidaNoArranca)) EsperarFin();
    Salir(kSalidaNoArranca);
  }
  while (NetOut() != -1) {
  }
  if (!NetClose(true)) EsperarFin();
  Salir(0);
}
