// tcpcarga: load and throughput driver of the TCP channel. It plays the
// engine (queue 78 of the installation in QVN_HOME / QVN_COLAS_DIR) and the
// remote peers (raw TCP on loopback), runs the real qvntcpth, and prints:
//   THROUGHPUT <units> x <size> bytes: channel <MB/s> MB/s, raw loopback copy <MB/s> MB/s
//   LOAD <n> calls set up in <s> s (<calls/s>/s); call <n+1> refused: yes|no
//   LOAD <units> units both ways in <s> s: <units/s> units/s
// Usage: tcpcarga -p <qvntcpth> [-n 500] [-u 20] [-s 1000] [-N 2000]
// Exit 0 when every byte arrived and the extra call was refused, else 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/red/primitivas.h"
#include "network/red/trama.h"
#include "platform/colas/colas.h"
#include "platform/perfil/perfil.h"

namespace {

using Reloj = std::chrono::steady_clock;
double Segundos(Reloj::time_point a) { return std::chrono::duration<double>(Reloj::now() - a).count(); }

[[noreturn]] void Fallo(const std::string& m) {
  std::fprintf(stderr, "tcpcarga: %s\n", m.c_str());
  std::exit(1);
}

// Builds a 20-byte call user data: two fixed bytes, then 18 characters made of "l", nine digits
// and eight digits. For i = 7 the text is l00000000100000007, so each call of a run carries
// different data. The length must match the 20-byte echo that Confirmar reads.
std::string Cud(int i) {
  char c[32];
  std::snprintf(c, sizeof c, "l%09d%08d", 1, i);
  return std::string("\x13\xA4") + std::string(c, 18);
}

// The engine: answers every N_Connect_Ind, records the instances of the
// confirmed connections and counts what comes back. Its receiver never
// sends (a receiver blocked on a full peer would stop draining its own
// inbox): the answers go through a sender thread.
struct Motor {
  // Guards instancia, which the receiver fills and main reads and clears; mr guards only
  // respuestas, so queueing an answer never waits for main.
  std::mutex m;
  std::mutex mr;
  std::condition_variable cv;
  std::deque<red::NConnectRes> respuestas;
  std::map<int32_t, int> instancia;  // uid -> n
  // Running totals that are never reset: main takes a base value before a phase and waits for base
  // plus the expected count.
  std::atomic<int> indicadas{0}, confirmadas{0}, unidades{0}, desconexiones{0};
  std::atomic<bool> fin{false};

  void Recibir() {
    std::vector<char> buf(COLAS_MAX_MENSAJE);
    while (!fin) {
      uint16_t tipo = 0;
      ClaveCola c{78, 0};
      const int n = ReceiveMsgQueue(&tipo, buf.data(), static_cast<int>(buf.size()), &c, 200);
      // The 200 ms limit makes the loop look at fin again even when nothing arrives; -2 is taken
      // as that empty wait, any other negative value ends the run.
      if (n == -2) continue;
      if (n < 0) Fallo("engine queue failed");
      if (tipo == red::N_CONNECT_IND) {
        red::NConnectInd ind;
        if (!red::LeerConnectInd(buf.data(), static_cast<size_t>(n), &ind)) Fallo("bad 40");
        red::NConnectRes res;
        red::PId pid{};
        // The uid's four bytes become the start of the pid, so each answer carries an identifier
        // of its own.
        std::memcpy(pid.b, &ind.uid, 4);
        red::HacerConnectRes(pid, ind.uid, nullptr, 0, &res);
        {
          std::lock_guard<std::mutex> l(mr);
          respuestas.push_back(res);
        }
        cv.notify_one();
        ++indicadas;
      } else if (tipo == red::N_CONNECT_CON) {
        red::NConnectCon con;
        red::LeerConnectCon(buf.data(), static_cast<size_t>(n), &con);
        std::lock_guard<std::mutex> l(m);
        // Stored before confirmadas grows, so whoever sees the new count and then takes m finds
        // the instance in the map.
        instancia[con.uid] = con.instancia;
        ++confirmadas;
      } else if (tipo == red::N_DATA_IND) {
        red::NDataInd d;
        // Pieces with mas set are skipped: a unit counts once, at its last piece, however many
        // indications it was split into.
        if (red::LeerDataInd(buf.data(), static_cast<size_t>(n), &d) && d.mas == 0) ++unidades;
      } else if (tipo == red::N_DISCONNECT_IND) {
        ++desconexiones;
      }
    }
  }

  void Responder() {
    for (;;) {
      red::NConnectRes res;
      {
        std::unique_lock<std::mutex> l(mr);
        // Woken by a new answer or by fin. Return comes only with the queue empty, so answers
        // already queued are still sent after fin is set.
        cv.wait(l, [&] { return fin || !respuestas.empty(); });
        if (respuestas.empty()) return;
        res = respuestas.front();
        respuestas.pop_front();
      }
      if (SendMsgQueue(red::N_CONNECT_RES, &res, red::kCabConnectRes, ClaveCola{122, 0}) != 0) Fallo("send 39");
    }
  }

  // One unit of `n` bytes as pieces of 2048 to the connection `uid`.
  void Unidad(int32_t uid, int inst, const std::vector<uint8_t>& u) {
    red::NDataReq m;
    for (size_t o = 0; o < u.size(); o += red::kMaxPieza) {
      const size_t k = std::min(u.size() - o, static_cast<size_t>(red::kMaxPieza));
      // A 10240-byte unit in 2048-byte pieces makes five: the first carries both flags, the next
      // three kMasPiezas alone, the last none. A 1000-byte unit is one piece with kPrimeraPieza
      // alone.
      const int32_t flags = (o == 0 ? red::kPrimeraPieza : 0) | (o + k < u.size() ? red::kMasPiezas : 0);
      const int l = red::HacerDataReq(red::PId{}, uid, u.data() + o, k, flags, &m);
      // Retries at once, without a pause, until the queue takes the piece; going on without it
      // would leave a hole in the unit. A lasting send error therefore keeps the thread here.
      while (SendMsgQueue(red::N_DATA_REQ, &m, l, ClaveCola{122, inst}) != 0) {
      }
    }
  }
};

int Conectar(int puerto) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fallo("connect");
  const int uno = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  return s;
}

void EnviarTodo(int s, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return, reported by Fallo, instead of a SIGPIPE.
    const ssize_t r = ::send(s, c, n, MSG_NOSIGNAL);
    if (r <= 0) Fallo("send");
    c += r;
    n -= static_cast<size_t>(r);
  }
}

// False when the peer closes or the read fails before all n bytes are in; the buffer may then be
// partly filled.
bool LeerTodo(int s, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = ::recv(s, c, n, 0);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Drains `total` bytes from every socket of the list, in one poll loop.
void Sumidero(const std::vector<int>& ss, size_t total) {
  std::vector<size_t> falta(ss.size(), total);
  size_t vivos = ss.size();
  std::vector<pollfd> p(ss.size());
  std::vector<char> buf(1 << 16);
  while (vivos > 0) {
    // A negative descriptor makes poll skip the slot and return no events for it, so a finished
    // socket no longer wakes the loop and is not read again.
    for (size_t i = 0; i < ss.size(); ++i) p[i] = {falta[i] > 0 ? ss[i] : -1, POLLIN, 0};
    if (::poll(p.data(), p.size(), 60000) <= 0) Fallo("peers: nothing arrives");
    for (size_t i = 0; i < ss.size(); ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Never asks for more than the socket still owes, so bytes beyond total stay unread. As
      // falta[i] is above zero here, a result of 0 can only mean that the peer closed.
      const ssize_t r = ::recv(ss[i], buf.data(), std::min(buf.size(), falta[i]), 0);
      if (r <= 0) Fallo("peer closed early");
      falta[i] -= static_cast<size_t>(r);
      if (falta[i] == 0) --vivos;
    }
  }
}

// Polls the counter every millisecond until it reaches n; false after ms milliseconds, two minutes
// by default.
bool Esperar(const std::atomic<int>& v, int n, int ms = 120000) {
  const auto fin = Reloj::now() + std::chrono::milliseconds(ms);
  while (v < n) {
    if (Reloj::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A call from a raw peer, answered and confirmed: its socket, uid and n.
struct Llamada {
  int s;
  int32_t uid;
  int inst;
};

// Baseline for the channel's figure: the same framed bytes go straight from one loopback socket to
// another, but only the payload is counted, as main does for the channel.
double CopiaCruda(size_t unidades, size_t tam) {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 1);
  // Bound with port 0, the socket got a port from the kernel; getsockname reads it back for
  // Conectar.
  socklen_t al = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
  // The connection completes in the listen backlog, so one thread can connect first and accept
  // afterwards.
  const int c = Conectar(ntohs(a.sin_port));
  const int s = ::accept(l, nullptr, nullptr);
  const size_t enmarcado = red::LargoEnmarcado(tam);
  std::vector<uint8_t> u(enmarcado, 7);
  const auto t0 = Reloj::now();
  // The writer needs its own thread: with nobody reading, send would block once the socket buffers
  // were full.
  std::thread w([&] {
    for (size_t i = 0; i < unidades; ++i) EnviarTodo(c, u.data(), u.size());
  });
  Sumidero({s}, unidades * enmarcado);
  w.join();
  const double seg = Segundos(t0);
  ::close(c);
  ::close(s);
  ::close(l);
  return static_cast<double>(unidades * tam) / seg / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string canal;
  int n = 500, u = 20, s = 1000, N = 2000;
  for (int o; (o = getopt(argc, argv, "p:n:u:s:N:")) != -1;) {
    switch (o) {
      case 'p': canal = optarg; break;
      case 'n': n = std::atoi(optarg); break;
      case 'u': u = std::atoi(optarg); break;
      case 's': s = std::atoi(optarg); break;
      case 'N': N = std::atoi(optarg); break;
      default: Fallo("usage: tcpcarga -p <qvntcpth> [-n 500] [-u 20] [-s 1000] [-N 2000]");
    }
  }
  if (canal.empty() || n < 1 || n > 500 || u < 1 || s < 1 || s > red::kMaxUnidad || N < 1) Fallo("bad arguments");
  signal(SIGPIPE, SIG_IGN);

  // Installation: the local profile with one listener, the engine's queue.
  const int sl = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 finds a free port; the socket is then closed so that the channel can listen
  // on that port itself.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sl, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t al = sizeof a;
  ::getsockname(sl, reinterpret_cast<sockaddr*>(&a), &al);
  const int puerto = ntohs(a.sin_port);
  ::close(sl);
  Perfil_local pl{};
  std::strcpy(pl.escucha[0].ip, "127.0.0.1");
  std::snprintf(pl.escucha[0].puerto, sizeof pl.escucha[0].puerto, "%d", puerto);
  pl.tout_conexion_tcp = 30;
  Perfil_local previo;
  // A profile that can be read is replaced, otherwise a new one is added, so the driver can run
  // again on the same installation.
  if ((LeerPerfilLocal(&previo) == 0 ? ModificarPerfilLocal(&pl) : AnadirPerfilLocal(&pl)) != 0) Fallo("profile");
  // Created before the fork, so the engine's queue is there when the channel starts.
  if (CreateMsgQueue(78) != 0) Fallo("queue 78");

  const std::string salida = "canal.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::execl(canal.c_str(), canal.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The channel's stderr goes to a file, and this line in it is the sign that calls may begin. The
  // file is read again every 10 ms, for about 30 s at most.
  const std::string listo = "LISTEN (127.0.0.1:" + std::to_string(puerto) + "-ipv4) - OK";
  for (int i = 0;; ++i) {
    std::ifstream f(salida);
    std::stringstream ss;
    ss << f.rdbuf();
    if (ss.str().find(listo) != std::string::npos) break;
    if (i > 3000) Fallo("the channel does not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  Motor motor;
  std::thread receptor([&] { motor.Recibir(); });
  std::thread respondedor([&] { motor.Responder(); });
  // Returns without waiting for the echo, so many calls can be in set-up at once; uid and inst
  // stay 0 until Confirmar fills them.
  auto Llamar = [&](int i) {
    Llamada c{Conectar(puerto), 0, 0};
    const std::string cud = Cud(i);
    EnviarTodo(c.s, cud.data(), cud.size());
    return c;
  };
  auto Confirmar = [&](std::vector<Llamada>& cs, int total) {
    for (auto& c : cs) {
      char eco[20];
      if (!LeerTodo(c.s, eco, 20)) Fallo("no echo");
    }
    if (!Esperar(motor.confirmadas, total)) Fallo("calls not confirmed");
    std::lock_guard<std::mutex> l(motor.m);
    std::vector<std::pair<int32_t, int>> v(motor.instancia.begin(), motor.instancia.end());
    for (size_t i = 0; i < cs.size(); ++i) {
      // Takes the last cs.size() entries in uid order. The pairing with a given socket is by
      // position only, which is enough here because every connection of a phase gets the same
      // traffic.
      cs[i].uid = v[v.size() - cs.size() + i].first;
      cs[i].inst = v[v.size() - cs.size() + i].second;
    }
  };

  // Throughput of one connection: units of the engine to a TCP sink.
  {
    std::vector<Llamada> una{Llamar(0)};
    Confirmar(una, 1);
    const int tam = 10240;
    std::vector<uint8_t> unidad(tam, 0x5A);
    const auto t0 = Reloj::now();
    std::thread w([&] {
      for (int i = 0; i < N; ++i) motor.Unidad(una[0].uid, una[0].inst, unidad);
    });
    // Main drains while the other thread sends. The sink counts framed bytes, while the MB/s below
    // count only the payload.
    Sumidero({una[0].s}, static_cast<size_t>(N) * red::LargoEnmarcado(tam));
    w.join();
    const double canal_mb = static_cast<double>(N) * tam / Segundos(t0) / 1e6;
    const double crudo_mb = CopiaCruda(static_cast<size_t>(N), tam);
    std::printf("THROUGHPUT %d x %d bytes: channel %.1f MB/s, raw loopback copy %.1f MB/s\n", N, tam, canal_mb,
                crudo_mb);
    ::close(una[0].s);
    // The end of this call must reach the engine before the map is cleared, so that the load phase
    // starts with none but its own instances.
    if (!Esperar(motor.desconexiones, 1)) Fallo("no disconnect");
    std::lock_guard<std::mutex> l(motor.m);
    motor.instancia.clear();
  }

  // Load: n calls at once, then one more, then units both ways.
  const int confirmadas0 = motor.confirmadas;
  std::vector<Llamada> cs;
  const auto t0 = Reloj::now();
  for (int i = 1; i <= n; ++i) cs.push_back(Llamar(i));
  Confirmar(cs, confirmadas0 + n);
  const double t_setup = Segundos(t0);
  std::printf("LOAD %d calls set up in %.3f s (%.0f/s)", n, t_setup, n / t_setup);
  // Stays true when n is below 500: the extra call is tried only with all 500 entries meant to be
  // taken.
  bool rechazada = true;
  if (n == 500) {
    const int indicadas = motor.indicadas;
    Llamada extra = Llamar(n + 1);
    char b;
    // Refused means that the socket ends without a single byte of echo and that the engine got no
    // new indication. The earlier calls are all confirmed, so indicadas cannot move on their
    // account.
    rechazada = ::recv(extra.s, &b, 1, 0) <= 0 && motor.indicadas == indicadas;
    ::close(extra.s);
    std::printf("; call %d refused: %s", n + 1, rechazada ? "yes" : "no");
  }
  std::printf("\n");
  std::fflush(stdout);

  std::vector<uint8_t> unidad(static_cast<size_t>(s), 0x33);
  std::vector<uint8_t> marco(red::LargoEnmarcado(unidad.size()));
  red::Enmarcar(unidad.data(), unidad.size(), marco.data());
  const int unidades0 = motor.unidades;
  const auto t1 = Reloj::now();
  // Both directions send from their own threads while main drains the sockets; sending from main
  // first could fill the buffers and stall every side.
  std::thread motor_envia([&] {
    for (int r = 0; r < u; ++r)
      for (const auto& c : cs) motor.Unidad(c.uid, c.inst, unidad);
  });
  std::thread pares_envian([&] {
    for (int r = 0; r < u; ++r)
      for (const auto& c : cs) EnviarTodo(c.s, marco.data(), marco.size());
  });
  std::vector<int> socks;
  for (const auto& c : cs) socks.push_back(c.s);
  Sumidero(socks, static_cast<size_t>(u) * marco.size());
  motor_envia.join();
  pares_envian.join();
  // The sink proves only the way to the peers; this count proves the other. With the defaults it
  // waits for 500 * 20 = 10000 units, and the line below reports 20000 for both ways.
  if (!Esperar(motor.unidades, unidades0 + n * u)) Fallo("units to the engine missing");
  const double t_u = Segundos(t1);
  std::printf("LOAD %d units of %d bytes both ways in %.3f s: %.0f units/s\n", 2 * n * u, s, t_u, 2.0 * n * u / t_u);

  for (const auto& c : cs) ::close(c.s);
  // Set before the notify, so the woken sender sees it; the receiver notices at its next turn,
  // within about 200 ms when idle.
  motor.fin = true;
  motor.cv.notify_all();
  receptor.join();
  respondedor.join();
  RemoveMsgQueue(78);
  // The wait has no time limit: the driver returns only once the channel process has ended.
  int st = 0;
  ::waitpid(pid, &st, 0);
  return rechazada ? 0 : 1;
}
