// qvnq: queue tool for tests and operators. Serves a module's queue and
// answers from a script, sends one message, listens as a menu, or removes a
// queue from outside. Every message received is printed as one line:
//   MSG type=<n> name=<name> from=<module>.<instance> len=<n> body=<hex>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/hex.h"
#include "platform/colas/colas.h"

namespace {

// Largest script file read by -s.
constexpr size_t kMaxGuion = 1 << 20;

// Printed on standard output by help and on standard error by every usage error. The exit codes
// and output lines it promises are produced by hand in Fin, Serve, Listen, Send, Remove and Wait,
// so a change there must be repeated here.
const char* const kUso =
    "qvnq. Herramienta de colas de mensajes.\n"
    "\n"
    "Uso:\n"
    "  qvnq serve  <module> [-s <script>] [-e <rules>] [-n <count>] [-t <ms>]\n"
    "      Create the queue {module, 0}, print every message, answer by the rules.\n"
    "  qvnq listen [-m <peer module>] [-n <count>] [-t <ms>]\n"
    "      Attach as a menu {75, pid} to the peer (default 79) and print messages.\n"
    "  qvnq send   <module>[.<instance>|.*] <type> [<hex>] [-a <own module>] [-r <n>] [-t <ms>]\n"
    "      Send one message. To instance 0 the tool attaches as {own module\n"
    "      (default 77), -1} and can print <n> replies; to another instance it\n"
    "      sends without an inbox; to .* it sends to every party of the module\n"
    "      (as the server's notification records to 75) and prints SENT parties=<n>.\n"
    "  qvnq remove <module>[.<instance>]\n"
    "      Remove that queue's socket file (its owner's receive then fails).\n"
    "  qvnq wait   <module>[.<instance>] [-t <ms>]\n"
    "      Wait until a live process of this account holds that queue (a file a\n"
    "      dead one left does not count), at most <ms> (default: the start-up\n"
    "      wait, QVN_ESPERA_ARRANQUE seconds, 1 to 3600, 60 when unset; another\n"
    "      value exits 1); on time-out one line naming the queue on the error\n"
    "      stream and exit 3; a queue file of another account, or one that is\n"
    "      no socket (a link), exits 2 at once, as a refused queue directory.\n"
    "\n"
    "Options: -n exit after <count> messages; -t give up after <ms> in total\n"
    "(exit 3). Exit: 0 done, 1 usage, 2 queue failure, 3 time-out, or the code of\n"
    "an exit rule.\n"
    "\n"
    "Rules (one per line in <script>, or separated by ';' in -e; '#' comments):\n"
    "  start send <module>.<instance> <type> [<hex>]   send once at start\n"
    "  on <type>|*[/<k>] reply <type> [<hex>]         answer the sender\n"
    "  on <type>|*[/<k>] send <module>.<instance> <type> [<hex>]\n"
    "  on <type>|*[/<k>] sleep <ms>\n"
    "  on <type>|*[/<k>] exit [<code>]\n"
    "/<k> matches only the k-th message of that type (of any type for '*').\n"
    "Every rule that matches runs, in script order. <hex> is a body in hex\n"
    "digits ('-' or nothing: empty); {req:<off>:<len>} inside it copies those\n"
    "bytes of the received body (zero bytes past its end).\n"
    "\n"
    "A destination <module>.* in a rule sends to every party of the module.\n"
    "Output lines: READY <module>.<instance> <queue file>, then one MSG line per\n"
    "message, then END <reason>.\n";

// Ends the process with code 1, so callers need no error path: parsers simply call it and carry on
// as if the input were good.
[[noreturn]] void Uso(const std::string& error) {
  std::fprintf(stderr, "qvnq: %s\n\n%s", error.c_str(), kUso);
  std::exit(1);
}

// Strict decimal parse: the whole string must be consumed, so "12x" fails. The empty string needs
// its own test because strtol stops at once on the terminator, which would look like a complete
// parse of 0.
bool Entero(const std::string& s, long* v) {
  if (s.empty()) return false;
  char* fin = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would otherwise reject a
  // good number.
  errno = 0;
  const long r = std::strtol(s.c_str(), &fin, 10);
  if (*fin != '\0' || errno != 0) return false;
  *v = r;
  return true;
}

// Bounds are inclusive. The final cast to int loses nothing as long as callers keep min and max
// within int, as all of them here do.
int EnteroO(const std::string& s, const char* que, long min, long max) {
  long v;
  if (!Entero(s, &v) || v < min || v > max) Uso(std::string("bad ") + que + ": " + s);
  return static_cast<int>(v);
}

// "<module>[.<instance>]"; instance "*" (-1) means every party of the module.
ClaveCola Identidad(const std::string& s) {
  // "79" gives {79, 0}, "79.12" gives {79, 12} and "79.*" gives {79, -1}. A typed "79.-1" is
  // refused by the lower bound 0, so a negative instance can only come from the star. "79." fails
  // too, since the empty text is no number.
  const size_t p = s.find('.');
  ClaveCola c{EnteroO(s.substr(0, p), "module", 0, INT32_MAX), 0};
  if (p != std::string::npos) {
    const std::string i = s.substr(p + 1);
    c.instancia = i == "*" ? -1 : EnteroO(i, "instance", 0, INT32_MAX);
  }
  return c;
}

std::string Hex(const unsigned char* p, size_t n) { return HexDeBytes(p, n, false); }

// Builds a body from its hex text; {req:off:len} copies bytes of `req`.
// False on a malformed text.
bool Cuerpo(const std::string& texto, const std::string& req, std::string* out) {
  // On failure the output may hold the bytes decoded so far, so it must not be used. An empty text
  // skips the loop and gives an empty body, the same as "-".
  out->clear();
  if (texto == "-") return true;
  size_t i = 0;
  while (i < texto.size()) {
    if (texto[i] == '{') {
      const size_t fin = texto.find('}', i);
      if (fin == std::string::npos) return false;
      const std::string dentro = texto.substr(i + 1, fin - i - 1);
      long off, len;
      // For "req:2:4" the first colon is at 3 and the last at 5, giving off 2 and len 4. Equal
      // positions mean the length is missing; an extra colon ends up inside the offset text and
      // makes its parse fail.
      const size_t a = dentro.find(':'), b = dentro.rfind(':');
      if (dentro.compare(0, 4, "req:") != 0 || a == b || !Entero(dentro.substr(a + 1, b - a - 1), &off) ||
          !Entero(dentro.substr(b + 1), &len) || off < 0 || len < 0 || len > COLAS_MAX_MENSAJE) {
        return false;
      }
      // Always adds exactly len bytes. With a received body 01 02 03, {req:2:3} yields 03 00 00.
      for (long k = 0; k < len; ++k) {
        const size_t pos = static_cast<size_t>(off + k);
        out->push_back(pos < req.size() ? req[pos] : '\0');
      }
      i = fin + 1;
      continue;
    }
    // Hex digits go in pairs: a lone last digit is an error, not a half byte.
    if (i + 1 >= texto.size()) return false;
    const int h = HexValor(texto[i]), l = HexValor(texto[i + 1]);
    if (h < 0 || l < 0) return false;
    // "4f" becomes 4 * 16 + 15 = 79.
    out->push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  // Each placeholder is bounded on its own, but several together, or with plain hex, can still
  // exceed one message, so the total is checked here.
  return out->size() <= static_cast<size_t>(COLAS_MAX_MENSAJE);
}

void Imprimir(uint16_t tipo, ClaveCola de, const unsigned char* body, int n) {
  std::printf("MSG type=%u name=%s from=%d.%d len=%d body=%s\n", tipo, SignalGetName(tipo),
              de.modulo, de.instancia, n, Hex(body, static_cast<size_t>(n)).c_str());
  // Output to a pipe is normally held back in a buffer; flushing lets a script that reads this
  // tool see each message as it arrives, even while the next receive blocks.
  std::fflush(stdout);
}

// Common end of the receive loops in Serve and Escuchar. It leaves through exit from any depth, so
// those loops need no return value of their own.
[[noreturn]] void Fin(int codigo, const char* razon) {
  std::printf("END %s\n", razon);
  std::fflush(stdout);
  std::exit(codigo);
}

// One parsed rule. The fields that count depend on accion: tipo_salida and hex for reply and send,
// destino for send only, valor for sleep and exit.
struct Regla {
  bool al_inicio = false;
  int tipo = -1;  // -1: any type
  int k = 0;      // 0: every message, else only the k-th
  std::string accion;  // reply, send, sleep, exit
  int tipo_salida = 0;
  ClaveCola destino{};
  // Kept as text, not bytes, because {req:...} can only be filled in once a message has arrived.
  std::string hex;
  int valor = 0;  // sleep ms or exit code
};

// Splits on any white space, so a body must be written without blanks. A carriage return counts as
// white space too, so scripts with CRLF line ends parse the same.
std::vector<std::string> Palabras(const std::string& linea) {
  std::istringstream in(linea);
  std::vector<std::string> r;
  std::string w;
  while (in >> w) r.push_back(w);
  return r;
}

Regla LeerRegla(const std::vector<std::string>& w) {
  Regla r;
  size_t i = 0;
  // Hands out the next word and moves on, or ends with a usage error naming what was expected. The
  // reference points into w, which stays unchanged while the rule is read.
  auto sig = [&](const char* que) -> const std::string& {
    if (i >= w.size()) Uso(std::string("rule without ") + que);
    return w[i++];
  };
  const std::string& cabeza = sig("start/on");
  if (cabeza == "start") {
    r.al_inicio = true;
  } else if (cabeza == "on") {
    std::string t = sig("type");
    const size_t barra = t.find('/');
    if (barra != std::string::npos) {
      // The lower bound is 1 because a stored 0 means every message.
      r.k = EnteroO(t.substr(barra + 1), "count", 1, INT32_MAX);
      t = t.substr(0, barra);
    }
    r.tipo = t == "*" ? -1 : EnteroO(t, "type", 0, 65535);
  } else {
    Uso("rule must start with 'on' or 'start': " + cabeza);
  }
  r.accion = sig("action");
  if (r.accion == "reply") {
    r.tipo_salida = EnteroO(sig("type"), "type", 0, 65535);
  } else if (r.accion == "send") {
    r.destino = Identidad(sig("destination"));
    r.tipo_salida = EnteroO(sig("type"), "type", 0, 65535);
  } else if (r.accion == "sleep") {
    r.valor = EnteroO(sig("milliseconds"), "milliseconds", 0, 3600000);
  } else if (r.accion == "exit") {
    r.valor = i < w.size() ? EnteroO(w[i++], "exit code", 0, 255) : 0;
  } else {
    Uso("unknown action: " + r.accion);
  }
  // At start there is no received message, hence no sender to reply to.
  if (r.al_inicio && r.accion != "send") Uso("a start rule can only send");
  if (r.accion == "reply" || r.accion == "send") {
    if (i < w.size()) r.hex = w[i++];
    // Trial build to reject a bad body before any queue is opened. An empty request is enough:
    // whether a text is valid, and how long its body gets, depends on the text alone. Serve relies
    // on this and ignores Cuerpo's result later.
    std::string prueba;
    if (!Cuerpo(r.hex, "", &prueba)) Uso("bad hex body: " + r.hex);
  }
  // "on 5 reply 6 01 02" takes "01" as the body and stops here on "02".
  if (i != w.size()) Uso("trailing words in rule: " + w[i]);
  return r;
}

// Appends, so several -s and -e options add up in command-line order, which is also the order in
// which Serve runs the rules.
void LeerReglas(const std::string& texto, char separador, std::vector<Regla>* reglas) {
  std::string linea;
  std::istringstream in(texto);
  while (std::getline(in, linea, separador)) {
    // The comment is cut after the split, so with ';' as separator a '#' reaches only to the next
    // ';': in "# a; on 1 exit" the second rule still counts.
    const size_t almohadilla = linea.find('#');
    if (almohadilla != std::string::npos) linea.resize(almohadilla);
    const auto w = Palabras(linea);
    if (!w.empty()) reglas->push_back(LeerRegla(w));
  }
}

// Shared by all commands. Zero in cuenta or tiempo_ms means no limit; the parser refuses a typed 0
// for both.
struct Opciones {
  std::vector<std::string> posicionales;
  std::vector<Regla> reglas;
  long cuenta = 0;        // -n
  long tiempo_ms = 0;     // -t
  int peer = MODULO_SERVIDOR_G;  // -m
  int propio = MODULO_PETICIONARIO;  // -a
  long respuestas = 0;    // -r
};

Opciones LeerOpciones(int argc, char** argv) {
  Opciones o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Only a dash plus one letter is an option. A lone "-" therefore stays positional, which lets
    // send take it as an empty body. Options and positionals may come in any order.
    if (a.size() == 2 && a[0] == '-' && AsciiEsLetra(a[1])) {
      if (i + 1 >= argc) Uso("option " + a + " needs a value");
      // The next word is taken as the value whatever it looks like, even with a leading dash.
      const std::string v = argv[++i];
      switch (a[1]) {
        case 's': {
          std::ifstream f(v, std::ios::binary);
          if (!f) Uso("cannot read script " + v);
          // A script is a few rules: read at most one byte past the bound.
          std::string texto(kMaxGuion + 1, '\0');
          f.read(texto.data(), static_cast<std::streamsize>(texto.size()));
          // A file shorter than the buffer ends the read at end of file; gcount tells how much
          // really came in. A file of exactly 1048576 bytes passes, one byte more is refused
          // below.
          texto.resize(static_cast<size_t>(f.gcount()));
          if (texto.size() > kMaxGuion) Uso("script too large (more than " + std::to_string(kMaxGuion) + " bytes): " + v);
          LeerReglas(texto, '\n', &o.reglas);
          break;
        }
        case 'e': LeerReglas(v, ';', &o.reglas); break;
        case 'n': o.cuenta = EnteroO(v, "count", 1, INT32_MAX); break;
        case 't': o.tiempo_ms = EnteroO(v, "milliseconds", 1, INT32_MAX); break;
        case 'm': o.peer = EnteroO(v, "module", 0, INT32_MAX); break;
        case 'a': o.propio = EnteroO(v, "module", 0, INT32_MAX); break;
        case 'r': o.respuestas = EnteroO(v, "replies", 0, INT32_MAX); break;
        default: Uso("unknown option " + a);
      }
    } else {
      o.posicionales.push_back(a);
    }
  }
  return o;
}

using Reloj = std::chrono::steady_clock;

// Milliseconds left before the -t limit (0: no limit); exits on time-out.
int Restante(const Opciones& o, Reloj::time_point inicio) {
  if (o.tiempo_ms == 0) return 0;
  const long pasado =
      std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio).count();
  // Leaving at zero matters: the result is never 0 while a limit is set, and 0 would mean waiting
  // without limit. With -t 500, 499 ms gone gives 1, and 500 ends the run.
  if (pasado >= o.tiempo_ms) Fin(3, "timeout");
  return static_cast<int>(o.tiempo_ms - pasado);
}

// Chooses the route by instance: negative goes to every party of the module, 0 through a queue
// identifier, others directly to that queue. Returns 0 on success.
int EnviarA(ClaveCola destino, uint16_t tipo, const std::string& cuerpo) {
  const void* p = cuerpo.empty() ? nullptr : cuerpo.data();
  const int n = static_cast<int>(cuerpo.size());
  if (destino.instancia < 0) {
    // The number of parties reached is dropped, so a send to all never counts as failed here; Send
    // calls the function itself to print that number.
    SendMsgQueue(tipo, p, n, static_cast<int>(destino.modulo));
    return 0;
  }
  if (destino.instancia == 0) {
    // Owners of a module's queue: go through an identifier, as the programs do.
    const int q = GetQueueIDFromClient(destino);
    if (q < 0) return -1;
    // The cast gives the null a type, so the overload taking a pointer to a ClaveCola is chosen.
    return SendMsgQueueID(q, static_cast<const ClaveCola*>(nullptr), tipo, p, n);
  }
  return SendMsgQueue(tipo, p, n, destino);
}

int Serve(const Opciones& o) {
  if (o.posicionales.size() != 1) Uso("serve needs one module");
  const ClaveCola yo{EnteroO(o.posicionales[0], "module", 0, INT32_MAX), 0};
  IPC_MT_Init();
  if (CreateMsgQueue(yo.modulo) != 0) {
    std::fprintf(stderr, "qvnq: cannot create queue %d in %s\n", yo.modulo, ColasDirectorioNombrado().c_str());
    return 2;
  }
  // Printed and flushed only once the queue exists, so whoever starts the tool can wait for this
  // line before sending.
  std::printf("READY %d.%d %s/q%d.%d\n", yo.modulo, yo.instancia, ColasDirectorio(), yo.modulo,
              yo.instancia);
  std::fflush(stdout);
  // The -t clock runs from here, so the start sends below use up part of the limit.
  const auto inicio = Reloj::now();
  for (const Regla& r : o.reglas) {
    if (!r.al_inicio) continue;
    std::string cuerpo;
    // There is no request yet, so a {req:...} in a start rule yields zero bytes.
    Cuerpo(r.hex, "", &cuerpo);
    // A failed start send is only reported; serving goes on.
    if (EnviarA(r.destino, static_cast<uint16_t>(r.tipo_salida), cuerpo) != 0) {
      std::fprintf(stderr, "qvnq: start send to %d.%d failed\n", r.destino.modulo,
                   r.destino.instancia);
    }
  }
  // One counter for each value of a 16-bit type, so tipo can index it without a range check.
  std::vector<long> vistos(65536, 0);
  long total = 0;
  for (;;) {
    const int espera = Restante(o, inicio);
    unsigned char buf[COLAS_MAX_MENSAJE];
    uint16_t tipo = 0;
    ClaveCola de = yo;
    const int n = ReceiveMsgQueue(&tipo, buf, sizeof buf, &de, espera);
    if (n == -2) Fin(3, "timeout");
    if (n < 0) Fin(2, "receive failed");
    Imprimir(tipo, de, buf, n);
    ++total;
    const long k_tipo = ++vistos[tipo];
    const std::string req(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    for (const Regla& r : o.reglas) {
      if (r.al_inicio || (r.tipo >= 0 && r.tipo != tipo)) continue;
      if (r.k != 0 && r.k != (r.tipo >= 0 ? k_tipo : total)) continue;
      if (r.accion == "sleep") {
        // Blocks the whole loop, receiving included. The -t limit is looked at again only before
        // the next receive, so a sleep can overrun it.
        std::this_thread::sleep_for(std::chrono::milliseconds(r.valor));
      } else if (r.accion == "exit") {
        // Ends at once: later rules for this message do not run, and the rule's code wins over the
        // count check below.
        Fin(r.valor, "exit rule");
      } else {
        std::string cuerpo;
        Cuerpo(r.hex, req, &cuerpo);
        const ClaveCola a = r.accion == "reply" ? de : r.destino;
        if (EnviarA(a, static_cast<uint16_t>(r.tipo_salida), cuerpo) != 0) {
          std::fprintf(stderr, "qvnq: %s to %d.%d failed\n", r.accion.c_str(), a.modulo,
                       a.instancia);
        }
      }
    }
    // Checked after the rules, so the last counted message still gets its answers.
    if (o.cuenta != 0 && total >= o.cuenta) Fin(0, "count");
  }
}

// Receives and prints on `qid` until the count, the time limit or a failure.
int Escuchar(const Opciones& o, int qid, long cuenta) {
  // The clock starts here, so for send and listen the -t limit covers the waiting for messages,
  // not the attaching or sending before it.
  const auto inicio = Reloj::now();
  for (long total = 0; cuenta == 0 || total < cuenta; ++total) {
    const int espera = Restante(o, inicio);
    unsigned char buf[COLAS_MAX_MENSAJE];
    uint16_t tipo = 0;
    ClaveCola de{};
    const int n = ReceiveMsgQueueID(qid, &tipo, buf, sizeof buf, &de, espera);
    if (n == -2) Fin(3, "timeout");
    if (n < 0) Fin(2, "receive failed");
    Imprimir(tipo, de, buf, n);
  }
  Fin(0, "count");
}

int Listen(const Opciones& o) {
  if (!o.posicionales.empty()) Uso("listen takes no module; use -m");
  IPC_MT_Init();
  ClaveCola yo{MODULO_MENU, GetInstance()};
  int qid = -1;
  // Attaching comes before READY, so a reader of that line knows the menu's queue is in place.
  if (GetMsgQueueID(&yo, o.peer, &qid) != 0) {
    std::fprintf(stderr, "qvnq: no queue for module %d\n", o.peer);
    return 2;
  }
  std::printf("READY %d.%d %s/q%d.%d\n", yo.modulo, yo.instancia, ColasDirectorio(), yo.modulo,
              yo.instancia);
  std::fflush(stdout);
  return Escuchar(o, qid, o.cuenta);
}

int Send(const Opciones& o) {
  if (o.posicionales.size() < 2 || o.posicionales.size() > 3) Uso("send needs a destination and a type");
  const ClaveCola destino = Identidad(o.posicionales[0]);
  const int tipo = EnteroO(o.posicionales[1], "type", 0, 65535);
  std::string cuerpo;
  if (o.posicionales.size() == 3 && !Cuerpo(o.posicionales[2], "", &cuerpo)) {
    Uso("bad hex body: " + o.posicionales[2]);
  }
  IPC_MT_Init();
  const void* p = cuerpo.empty() ? nullptr : cuerpo.data();
  if (destino.instancia < 0) {
    const int n = SendMsgQueue(static_cast<uint16_t>(tipo), p, static_cast<int>(cuerpo.size()),
                               static_cast<int>(destino.modulo));
    std::printf("SENT parties=%d\n", n);
    return 0;
  }
  if (destino.instancia != 0) {
    // Refused before anything is sent: on this route the tool has no queue of its own to receive
    // on.
    if (o.respuestas != 0) Uso("replies can only be read from instance 0");
    if (SendMsgQueue(static_cast<uint16_t>(tipo), p, static_cast<int>(cuerpo.size()), destino) != 0) {
      std::fprintf(stderr, "qvnq: send to %d.%d failed\n", destino.modulo, destino.instancia);
      return 2;
    }
    return 0;
  }
  ClaveCola yo{o.propio, -1};
  int qid = -1;
  if (GetMsgQueueID(&yo, destino.modulo, &qid) != 0) {
    std::fprintf(stderr, "qvnq: no queue for module %d\n", destino.modulo);
    return 2;
  }
  std::printf("SENT from=%d.%d\n", yo.modulo, yo.instancia);
  if (SendMsgQueueID(qid, yo, static_cast<uint16_t>(tipo), p, static_cast<int>(cuerpo.size())) != 0) {
    std::fprintf(stderr, "qvnq: send to %d.0 failed\n", destino.modulo);
    return 2;
  }
  // Shows the SENT line before the wait for replies, which may block for long.
  std::fflush(stdout);
  // This return is needed: Escuchar takes a count of 0 as no limit and would wait for ever.
  if (o.respuestas == 0) return 0;
  return Escuchar(o, qid, o.respuestas);
}

// The one queue a command takes: usage errors for none and for more.
void UnaCola(const Opciones& o, const char* orden) {
  if (o.posicionales.empty()) Uso(std::string(orden) + " needs a queue");
  if (o.posicionales.size() > 1) Uso(std::string(orden) + " takes one queue; unexpected argument: " + o.posicionales[1]);
}

int Remove(const Opciones& o) {
  UnaCola(o, "remove");
  const ClaveCola c = Identidad(o.posicionales[0]);
  if (IPC_Init(nullptr, 0, 0) != 0) return 2;
  const std::string ruta = std::string(ColasDirectorio()) + "/q" + std::to_string(c.modulo) + "." +
                           std::to_string(c.instancia);
  // Only the installation's own queue files are removed: another account's
  // file is named with its owner, as every party of the queues names it.
  struct stat st;
  // lstat looks at the entry itself, so a link is judged by its own owner and not by its target's.
  // If the file is absent the test is skipped and unlink below reports it.
  if (::lstat(ruta.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
    bool escrito = false;
    const char* motivo = ColasMotivoSinCola(c, &escrito);
    // The callee reports through escrito whether it has already written the reason, so it is not
    // printed twice.
    if (!escrito) std::fprintf(stderr, "qvnq: %s\n", motivo);
    return 2;
  }
  if (::unlink(ruta.c_str()) != 0) {
    std::fprintf(stderr, "qvnq: no queue %d.%d\n", c.modulo, c.instancia);
    return 2;
  }
  return 0;
}

int Wait(const Opciones& o) {
  UnaCola(o, "wait");
  const ClaveCola c = Identidad(o.posicionales[0]);
  if (c.instancia < 0) Uso("wait needs one instance");
  // An explicit -t wins and the configured start-up wait is then not consulted. A negative result
  // from it marks an invalid setting, which counts as a usage error (exit 1).
  const int ms = o.tiempo_ms > 0 ? static_cast<int>(o.tiempo_ms) : ColasEsperaArranqueMs();
  if (ms < 0) {
    std::fprintf(stderr, "qvnq: %s\n", ColasTextoEsperaNoValida());
    return 1;
  }
  // 0 means a live holder was found, -1 an unusable directory and -3 a refused file; what remains
  // is treated as time-out and exits 3. The distinct codes let a script tell "not yet" from "will
  // not work".
  const int r = WaitMsgQueue(c, ms);
  if (r == 0) return 0;
  if (r == -1) {
    std::fprintf(stderr, "qvnq: queue directory not usable\n");
    return 2;
  }
  if (r == -3) {
    std::fprintf(stderr, "qvnq: queue %d.%d is a refused file (another account's, or no socket), never waited on\n",
                 c.modulo, c.instancia);
    return 2;
  }
  if (c.instancia == 0) {
    std::fprintf(stderr, "qvnq: %s\n", ColasTextoSinTitular(c.modulo, ms));
  } else {
    std::fprintf(stderr, "qvnq: no live process holds queue %d.%d in %s after %d ms\n", c.modulo, c.instancia,
                 ColasDirectorioNombrado().c_str(), ms);
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Uso("no command");
  const std::string orden = argv[1];
  // Tested before the options are parsed, so help works whatever follows it.
  if (orden == "-h" || orden == "--help" || orden == "help") {
    std::fputs(kUso, stdout);
    return 0;
  }
  // Options and rules are parsed in full before the command is looked at, so a bad rule stops the
  // run before any queue is touched, and is reported ahead of an unknown command.
  const Opciones o = LeerOpciones(argc, argv);
  if (orden == "serve") return Serve(o);
  if (orden == "listen") return Listen(o);
  if (orden == "send") return Send(o);
  if (orden == "remove") return Remove(o);
  if (orden == "wait") return Wait(o);
  Uso("unknown command " + orden);
}
