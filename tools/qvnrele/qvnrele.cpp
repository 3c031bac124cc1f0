// qvnrele: a TCP relay for tests between two installations. Each pair
// <listen port> <host:port> accepts connections on the loopback address and
// joins each one to a new connection toward the destination, forwarding
// both ways. Every chunk forwarded is journalled; faults can be injected
// into the caller-to-called direction (or the other with -R).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// Joins pairs of TCP sockets in one thread around a poll loop. main parses the options into g_op
// before it opens the listeners, then gives each accepted connection two directions, each with a
// queue of timed chunks. Bytes read go through Leido, which applies faults, journals and queues
// them; Escribir sends whatever has come due. The counts of accepted and answered connections are
// shared by all connections and hold the queues back during a crossing. Connections that end are
// only marked, and leave the list at the end of the round.
const char* const kUso =
    "qvnrele. Rele TCP de pruebas entre dos instalaciones.\n"
    "\n"
    "Uso: qvnrele [-j <diario>] [-c <n>[f|r|b]] [-b] [-x <posicion>] [-d <ms>] [-e <n>] [-1] [-R] [-n <n>]\n"
    "             <puerto escucha> <host:puerto destino> [<puerto> <host:puerto> ...]\n"
    "\n"
    "  -j  diario: una linea por trozo reenviado, \"C<n> > <hex>\" del llamante al\n"
    "      llamado y \"C<n> < <hex>\" en sentido contrario (C<n>: conexion n desde 1)\n"
    "  -c  corta cada conexion tras <n> bytes reenviados (f: FIN, por defecto; r: RST;\n"
    "      b: la conexion sigue abierta pero desde ahi no reenvia nada en ningun sentido)\n"
    "  -b  agujero negro: acepta y conecta, pero no reenvia nada (el diario lo anota)\n"
    "  -x  invierte el byte de esa posicion del flujo\n"
    "  -d  retrasa cada trozo <ms> milisegundos\n"
    "  -e  cruce de <n> llamadas: no reenvia nada hasta haber aceptado <n>\n"
    "      conexiones, ni nada hacia los llamantes hasta que el llamado de cada\n"
    "      una de ellas haya respondido (datos o cierre)\n"
    "  -1  reenvia en segmentos de un byte\n"
    "  -R  los fallos se aplican al sentido del llamado al llamante\n"
    "  -n  los fallos (-c -b -x -d -1) solo se aplican a la conexion n (desde 1);\n"
    "      las demas se reenvian intactas\n"
    "\n"
    "Escribe \"LISTEN <puerto>\" por cada escucha abierta y termina con SIGTERM.\n"
    "Salida: 0 terminado, 1 uso incorrecto, 2 fallo.\n";

// Never returns, so callers such as Numero and the option parser need no error value of their own.
[[noreturn]] void Uso(const std::string& e) {
  std::fprintf(stderr, "qvnrele: %s\n\n%s", e.c_str(), kUso);
  std::exit(1);
}

// The handler only sets this flag; closing sockets and the journal is left to the end of main,
// outside signal context.
volatile sig_atomic_t g_fin = 0;
void AlTerminar(int) { g_fin = 1; }

// Steady clock, so a change of the system time neither releases delayed chunks early nor holds
// them longer.
int64_t AhoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Decimal only, with both bounds included. errno is cleared first because strtol sets it on
// overflow but does not reset it on success. Empty text, trailing characters and values out of
// range all end the program through Uso.
long Numero(const std::string& s, const char* que, long min, long max) {
  char* fin = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &fin, 10);
  if (s.empty() || *fin != '\0' || errno != 0 || v < min || v > max) Uso(std::string(que) + " invalido: " + s);
  return v;
}

// A -1 in cortar or voltear means the fault is off, since 0 is a usable value for both: a cut at 0
// lets no byte through, and position 0 is the first byte.
struct Opciones {
  std::string diario;
  long cortar = -1;
  bool rst = false;
  bool cortar_agujero = false;  // -c <n>b: the connection goes silent instead
  bool agujero = false;
  long voltear = -1;
  long retraso = 0;
  long cruce = 0;  // -e: calls made to cross
  bool sueltos = false;
  bool inverso = false;
  long solo = 0;  // -n: the one connection with faults (0: every one)
};

// The destination is kept as text and resolved again for each accepted connection.
struct Escucha {
  int fd;
  std::string host;
  std::string puerto;
};

// One entry of a direction's queue. The end of the source travels as an entry too, with empty
// bytes, so it cannot overtake data queued before it. `cuando` is on the AhoraMs clock.
struct Trozo {
  int64_t cuando;
  std::string bytes;
  bool fin;  // the source closed
};

// `de` and `a` are copies of the descriptors that Conexion owns. Cerrar does not reset them, so
// they may be used only while the connection is `viva`. `reenviados` counts bytes queued after any
// cut, not bytes already sent, and so gives the stream position of the next byte read.
struct Sentido {
  int de = -1, a = -1;
  bool con_fallos = false;
  int64_t reenviados = 0;
  std::deque<Trozo> cola;
  bool cerrado = false;  // source ended
  bool fin_enviado = false;
};

struct Conexion {
  int n = 0;
  bool agujero = false;  // -b applies to this connection, or -c <n>b has cut it
  int fd[2] = {-1, -1};  // 0 caller, 1 called
  Sentido s[2];          // 0: caller to called
  bool viva = true;
  bool respondida = false;  // the called side sent data or ended
};

Opciones g_op;
FILE* g_diario = nullptr;
int g_aceptadas = 0;
int g_respondidas = 0;

// Whether direction `i` (0: caller to called) is held for a crossing (-e):
// each called side gets its call while it still waits for the answer to its
// own, as no answer reaches a caller before every called side has answered.
bool Retenido(int i) { return (i == 0 ? g_aceptadas : g_respondidas) < g_op.cruce; }

// Leido calls this after the faults, so a forwarded chunk is journalled as flipped and shortened.
// The flush after each line lets a reader follow the journal while the relay runs. The casts to
// unsigned char keep bytes from 0x80 up from giving a negative index into the digit table.
void Diario(int n, bool ida, const char* p, size_t k) {
  if (g_diario == nullptr || k == 0) return;
  std::string hex;
  hex.reserve(2 * k);
  static const char* d = "0123456789abcdef";
  for (size_t i = 0; i < k; ++i) {
    hex += d[static_cast<unsigned char>(p[i]) >> 4];
    hex += d[static_cast<unsigned char>(p[i]) & 15];
  }
  std::fprintf(g_diario, "C%d %c %s\n", n, ida ? '>' : '<', hex.c_str());
  std::fflush(g_diario);
}

// A bad port number exits with 1 through Numero, a failed bind or listen with 2. Port 0 is
// refused, so the port announced by main is the one really bound.
int Escuchar(const std::string& puerto) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const int uno = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(Numero(puerto, "puerto", 1, 65535)));
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
    std::fprintf(stderr, "qvnrele: escucha %s: %s\n", puerto.c_str(), std::strerror(errno));
    std::exit(2);
  }
  return s;
}

// Tries the resolved addresses in order and returns the first socket that connects, or -1 if the
// name does not resolve or none answers. The caller owns the socket.
int Conectar(const std::string& host, const std::string& puerto) {
  addrinfo h{};
  h.ai_socktype = SOCK_STREAM;
  addrinfo* r = nullptr;
  if (::getaddrinfo(host.c_str(), puerto.c_str(), &h, &r) != 0) return -1;
  int s = -1;
  for (addrinfo* p = r; p != nullptr; p = p->ai_next) {
    s = ::socket(p->ai_family, SOCK_STREAM, 0);
    if (s >= 0 && ::connect(s, p->ai_addr, p->ai_addrlen) == 0) break;
    if (s >= 0) ::close(s);
    s = -1;
  }
  ::freeaddrinfo(r);
  return s;
}

// Closes both sides and drops whatever is still queued. Calling it again does nothing, as closed
// descriptors are set to -1. The Conexion itself stays allocated until main erases it, because
// pointers to it may still be in use in the same round.
void Cerrar(Conexion& c) {
  for (int i = 0; i < 2; ++i) {
    if (c.fd[i] < 0) continue;
    if (g_op.rst) {
      // Linger on with zero time makes close send RST instead of the normal FIN.
      linger l{1, 0};
      ::setsockopt(c.fd[i], SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(c.fd[i]);
    c.fd[i] = -1;
  }
  c.viva = false;
}

// Writes what is due of one direction.
void Escribir(Conexion& c, Sentido& s, int64_t ahora) {
  // Looking at the front is enough: all chunks of a direction get the same delay, so the queue is
  // in time order.
  while (!s.cola.empty() && s.cola.front().cuando <= ahora && c.viva) {
    Trozo t = std::move(s.cola.front());
    s.cola.pop_front();
    // Only the writing half is shut down, so the opposite direction can go on carrying data.
    if (t.fin) {
      ::shutdown(s.a, SHUT_WR);
      s.fin_enviado = true;
      continue;
    }
    const bool sueltos = s.con_fallos && g_op.sueltos;
    size_t hecho = 0;
    while (hecho < t.bytes.size()) {
      // One byte per send gives separate segments because main sets TCP_NODELAY on both sockets.
      const size_t k = sueltos ? 1 : t.bytes.size() - hecho;
      const ssize_t r = ::send(s.a, t.bytes.data() + hecho, k, MSG_NOSIGNAL);
      if (r <= 0) {
        if (errno == EINTR) continue;
        Cerrar(c);
        return;
      }
      hecho += static_cast<size_t>(r);
    }
  }
}

// Bytes read from the source of direction `i`.
void Leido(Conexion& c, int i, const char* p, size_t k, int64_t ahora) {
  Sentido& s = c.s[i];
  if (c.agujero) {
    Diario(c.n, i == 0, p, k);
    return;
  }
  std::string b(p, k);
  bool cortar = false;
  if (s.con_fallos) {
    // The position is counted over the whole stream, not the chunk. With -x 5, 4 bytes already
    // counted and a chunk of 3, the chunk covers positions 4 to 6 and the byte at index 1 has all
    // its bits inverted.
    if (g_op.voltear >= s.reenviados && g_op.voltear < s.reenviados + static_cast<int64_t>(k)) {
      b[static_cast<size_t>(g_op.voltear - s.reenviados)] ^= static_cast<char>(0xFF);
    }
    // The cut falls as soon as the count is reached, without waiting for a further byte. With -c
    // 10, 8 bytes counted and a chunk of 5, 2 bytes are kept. The subtraction cannot go negative,
    // since after a cut the connection is closed or silent and does not get here again.
    if (g_op.cortar >= 0 && s.reenviados + static_cast<int64_t>(k) >= g_op.cortar) {
      b.resize(static_cast<size_t>(g_op.cortar - s.reenviados));
      cortar = true;
    }
  }
  s.reenviados += static_cast<int64_t>(b.size());
  Diario(c.n, i == 0, b.data(), b.size());
  const int64_t cuando = ahora + (s.con_fallos ? g_op.retraso : 0);
  if (!b.empty()) s.cola.push_back({cuando, b, false});
  if (cortar) {
    // INT64_MAX makes every queued chunk due, so the bytes before the cut leave now, ahead of the
    // close and regardless of the delay.
    Escribir(c, s, INT64_MAX);
    if (g_op.cortar_agujero) {
      c.agujero = true;
    } else {
      Cerrar(c);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) Uso("falta el valor de " + a);
      return argv[++i];
    };
    if (a == "-j") {
      g_op.diario = valor();
    } else if (a == "-c") {
      std::string v = valor();
      // The suffix is taken off before the number is read: "100r" gives a cut at 100 with RST. A
      // lone "r" leaves empty text, which Numero rejects.
      if (!v.empty() && (v.back() == 'f' || v.back() == 'r' || v.back() == 'b')) {
        g_op.rst = v.back() == 'r';
        g_op.cortar_agujero = v.back() == 'b';
        v.pop_back();
      }
      g_op.cortar = Numero(v, "corte", 0, 1L << 40);
    } else if (a == "-b") {
      g_op.agujero = true;
    } else if (a == "-x") {
      g_op.voltear = Numero(valor(), "posicion", 0, 1L << 40);
    } else if (a == "-d") {
      g_op.retraso = Numero(valor(), "retraso", 0, 600000);
    } else if (a == "-e") {
      g_op.cruce = Numero(valor(), "conexiones", 0, 1000000);
    } else if (a == "-1") {
      g_op.sueltos = true;
    } else if (a == "-R") {
      g_op.inverso = true;
    } else if (a == "-n") {
      g_op.solo = Numero(valor(), "conexion", 1, 1L << 30);
    } else if (a.size() > 1 && a[0] == '-') {
      Uso("opcion desconocida " + a);
    } else {
      pos.push_back(a);
    }
  }
  if (pos.empty() || pos.size() % 2 != 0) Uso("faltan parejas <puerto> <host:puerto>");
  signal(SIGPIPE, SIG_IGN);
  // No SA_RESTART in the flags, so a signal interrupts a blocking call.
  struct sigaction sa {};
  sa.sa_handler = AlTerminar;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (!g_op.diario.empty()) {
    g_diario = std::fopen(g_op.diario.c_str(), "a");
    if (g_diario == nullptr) {
      std::fprintf(stderr, "qvnrele: %s: %s\n", g_op.diario.c_str(), std::strerror(errno));
      return 2;
    }
  }
  std::vector<Escucha> escuchas;
  for (size_t k = 0; k < pos.size(); k += 2) {
    // The last colon separates the port, so a host that itself contains colons is kept whole:
    // "::1:80" gives "::1" and "80".
    const size_t dp = pos[k + 1].rfind(':');
    if (dp == std::string::npos) Uso("destino sin puerto: " + pos[k + 1]);
    escuchas.push_back({Escuchar(pos[k]), pos[k + 1].substr(0, dp), pos[k + 1].substr(dp + 1)});
    std::printf("LISTEN %s\n", pos[k].c_str());
  }
  // Standard output to a file or pipe is buffered; without this a program waiting for the LISTEN
  // lines would not see them.
  std::fflush(stdout);
  std::vector<std::unique_ptr<Conexion>> conexiones;
  while (g_fin == 0) {
    std::vector<pollfd> fds;
    for (const auto& e : escuchas) fds.push_back({e.fd, POLLIN, 0});
    // `quien[k]` describes the entry of `fds` at escuchas.size() + k. Both must be filled
    // together, after all the listeners.
    std::vector<std::pair<Conexion*, int>> quien;
    int64_t ahora = AhoraMs();
    // At most one second, which bounds how late a signal that arrives just before poll is noticed.
    int espera = 1000;
    for (auto& c : conexiones) {
      for (int i = 0; i < 2; ++i) {
        Sentido& s = c->s[i];
        // A held queue must not shorten the wait: its overdue chunks would give a timeout of 0 and
        // the loop would spin until the crossing was complete.
        if (!s.cola.empty() && !Retenido(i)) {
          const int64_t falta = s.cola.front().cuando - ahora;
          espera = std::min<int64_t>(espera, falta < 0 ? 0 : falta);
        }
        // A source that has ended stays readable for poll, so leaving it in would wake the loop
        // continually.
        if (!s.cerrado) {
          fds.push_back({s.de, POLLIN, 0});
          quien.push_back({c.get(), i});
        }
      }
    }
    const int r = ::poll(fds.data(), fds.size(), espera);
    if (r < 0 && errno != EINTR) break;
    // Taken again because poll may have slept, and both the delays and the due times count from
    // now.
    ahora = AhoraMs();
    for (size_t k = 0; k < escuchas.size(); ++k) {
      if (!(fds[k].revents & POLLIN)) continue;
      const int cliente = ::accept(escuchas[k].fd, nullptr, nullptr);
      if (cliente < 0) continue;
      const int destino = Conectar(escuchas[k].host, escuchas[k].puerto);
      // An unreachable destination closes the caller without using a connection number or counting
      // toward the crossing.
      if (destino < 0) {
        ::close(cliente);
        continue;
      }
      const int uno = 1;
      ::setsockopt(cliente, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
      ::setsockopt(destino, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
      auto c = std::make_unique<Conexion>();
      c->n = ++g_aceptadas;
      c->fd[0] = cliente;
      c->fd[1] = destino;
      c->s[0].de = cliente;
      c->s[0].a = destino;
      c->s[1].de = destino;
      c->s[1].a = cliente;
      const bool con_fallos = g_op.solo == 0 || c->n == g_op.solo;
      // Faults go to one direction only, whereas the black hole below silences both.
      c->s[g_op.inverso ? 1 : 0].con_fallos = con_fallos;
      c->agujero = g_op.agujero && con_fallos;
      conexiones.push_back(std::move(c));
    }
    for (size_t k = 0; k < quien.size(); ++k) {
      const pollfd& p = fds[escuchas.size() + k];
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Conexion& c = *quien[k].first;
      const int i = quien[k].second;
      // An earlier event of this same round may have closed both sockets.
      if (!c.viva) continue;
      char buf[65536];
      const ssize_t n = ::recv(c.s[i].de, buf, sizeof buf, 0);
      // Data, end and errors count as an answer, once per connection; an interrupted read does
      // not.
      if (i == 1 && !c.respondida && (n >= 0 || errno != EINTR)) {
        c.respondida = true;
        ++g_respondidas;
      }
      if (n > 0) {
        Leido(c, i, buf, static_cast<size_t>(n), ahora);
      } else if (n == 0 || errno != EINTR) {
        c.s[i].cerrado = true;
        // A reset received is passed on as a reset: the option is switched on just for this close
        // and then restored for the others.
        if (n < 0 && errno == ECONNRESET) {
          const bool rst = g_op.rst;
          g_op.rst = true;
          Cerrar(c);
          g_op.rst = rst;
        } else if (!c.agujero) {
          c.s[i].cola.push_back({ahora + (c.s[i].con_fallos ? g_op.retraso : 0), "", true});
        }
      }
    }
    // Visits every connection, not just those read in this round, since a delay may have run out
    // or a crossing been completed by another connection.
    for (auto& c : conexiones) {
      for (int i = 0; i < 2 && c->viva; ++i) {
        if (!Retenido(i)) Escribir(*c, c->s[i], ahora);
      }
      if (c->viva && c->s[0].fin_enviado && c->s[1].fin_enviado) Cerrar(*c);
    }
    conexiones.erase(std::remove_if(conexiones.begin(), conexiones.end(),
                                    [](const std::unique_ptr<Conexion>& c) { return !c->viva; }),
                     conexiones.end());
  }
  for (auto& c : conexiones) Cerrar(*c);
  for (auto& e : escuchas) ::close(e.fd);
  if (g_diario != nullptr) std::fclose(g_diario);
  return 0;
}
