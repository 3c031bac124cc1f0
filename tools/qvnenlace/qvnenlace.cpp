// qvnenlace: plays the protocol engine for two installations on one host
// (see enlace.h). Usage: qvnenlace <home A> <home B>. Each installation's
// data directory is its home and its queue directory <home>/tmp/colas.
// Prints "LISTO" once both queues 78 exist, then one line per message.
// Ends when either queue 78 is removed or on SIGTERM, SIGINT or SIGHUP.
// Exit status: 0 after an orderly end, 1 bad usage, 2 a queue could not be
// created.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/colas/colas.h"
#include "tools/qvnenlace/enlace.h"
#include "tools/qvnenlace/lado.h"

namespace {

const char* const kUso =
    "qvnenlace. Motor de protocolo simulado para dos instalaciones.\n"
    "\n"
    "Uso: qvnenlace <home A> <home B>\n"
    "  Crea la cola 78 de cada instalacion (datos = home, colas = <home>/tmp/colas),\n"
    "  copia los tampones de emision de una a la ruta de recepcion de la otra y\n"
    "  envia a cada servidor los mensajes del motor. Escribe LISTO cuando las dos\n"
    "  colas existen. Termina al borrarse una cola 78 o con SIGTERM/SIGINT.\n";

// Points the process's environment at one installation.
bool Instalacion(const std::string& home) {
  struct stat st {};
  if (home.empty() || ::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "qvnenlace: %s no es un directorio\n", home.c_str());
    return false;
  }
  const std::string colas = home + "/tmp/colas";
  ::setenv("QVN_HOME", home.c_str(), 1);
  ::setenv("QVN_DATA", home.c_str(), 1);
  ::setenv("QVN_COLAS_DIR", colas.c_str(), 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
    std::fputs(kUso, stderr);
    return 1;
  }
  const std::string home_a = argv[1], home_b = argv[2];
  if (home_a == home_b) {
    std::fprintf(stderr, "qvnenlace: las dos instalaciones son la misma\n");
    return 1;
  }
  // Both processes read these signals themselves (signalfd).
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  sigaddset(&senales, SIGHUP);
  sigprocmask(SIG_BLOCK, &senales, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  int par[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, par) != 0) {
    std::perror("qvnenlace: socketpair");
    return 2;
  }
  const pid_t hijo = ::fork();
  if (hijo < 0) {
    std::perror("qvnenlace: fork");
    return 2;
  }
  if (hijo == 0) {
    // Side B.
    ::close(par[0]);
    if (!Instalacion(home_b)) _exit(2);
    qvn::enlace::Lado b("B", par[1]);
    if (!b.CreaCola()) _exit(2);
    qvn::enlace::MensajeEnlace listo;
    std::memset(&listo, 0, sizeof listo);
    listo.tipo = qvn::enlace::TipoEnlace::kListo;
    if (::send(par[1], &listo, sizeof listo, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof listo)) _exit(2);
    b.Ejecuta();
    _exit(0);
  }
  // Side A.
  ::close(par[1]);
  int rc = 0;
  if (!Instalacion(home_a)) {
    rc = 2;
  } else {
    qvn::enlace::Lado a("A", par[0]);
    if (!a.CreaCola()) {
      rc = 2;
    } else {
      qvn::enlace::MensajeEnlace listo;
      if (::recv(par[0], &listo, sizeof listo, 0) != static_cast<ssize_t>(sizeof listo) ||
          listo.tipo != qvn::enlace::TipoEnlace::kListo) {
        rc = 2;
      } else {
        std::printf("LISTO\n");
        std::fflush(stdout);
        a.Ejecuta();
      }
    }
    if (rc != 0) RemoveMsgQueue(78);
  }
  ::shutdown(par[0], SHUT_RDWR);
  ::close(par[0]);
  int st = 0;
  while (::waitpid(hijo, &st, 0) < 0 && errno == EINTR) {
  }
  if (rc == 0 && (!WIFEXITED(st) || WEXITSTATUS(st) != 0)) rc = 2;
  return rc;
}
