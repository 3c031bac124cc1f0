#include "platform/utiles/vida.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qvn::utiles {

namespace {

std::mutex g_mutex;
int g_lectura = -1;
int g_escritura = -1;
pid_t g_dueno = 0;  // the process the pipe was made for

int g_vigilado = -1;  // the child's watched descriptor
const std::string* g_nombre = nullptr;  // the child's name in its messages

// True when the pipe shows its hangup (the starter is gone).
bool Colgado(int fd, int espera_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, espera_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLHUP | POLLIN | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

int DescriptorVida() {
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_lectura >= 0 && g_dueno == ::getpid()) return g_lectura;
  // A process made by fork shares its parent's pipe: it makes its own, so
  // that its children watch it, not its parent.
  if (g_lectura >= 0) ::close(g_lectura);
  if (g_escritura >= 0) ::close(g_escritura);
  g_lectura = g_escritura = -1;
  int par[2];
  if (::pipe2(par, O_CLOEXEC) != 0) return -1;
  // The write end is only ever held: kept open for the process's life.
  const int lectura = ::fcntl(par[0], F_DUPFD_CLOEXEC, 10);
  ::close(par[0]);
  if (lectura < 0) {
    ::close(par[1]);
    return -1;
  }
  g_lectura = lectura;
  g_escritura = par[1];
  g_dueno = ::getpid();
  return g_lectura;
}

std::string VariableVida() { return std::string(kVariableVida) + "=" + std::to_string(kDescriptorVida); }

void VigilaVida(const char* quien) {
  const char* valor = std::getenv(kVariableVida);
  if (valor == nullptr) return;
  const bool nuestro = std::string(valor) == std::to_string(kDescriptorVida);
  ::unsetenv(kVariableVida);
  struct stat st;
  if (!nuestro || ::fstat(kDescriptorVida, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  ::fcntl(kDescriptorVida, F_SETFD, FD_CLOEXEC);  // not for what it starts
  g_vigilado = kDescriptorVida;
  g_nombre = new std::string(quien != nullptr ? quien : "conversor");  // lives as long as the process
  std::thread([] {
    // poll without a time limit returns only on the hangup, or on a
    // failure of its own, which is looked at again a little later.
    while (!Colgado(g_vigilado, -1)) {
      struct timespec t {0, 100 * 1000 * 1000};
      ::nanosleep(&t, nullptr);
    }
    TerminaSinArrancador();
  }).detach();
}

void TerminaSinArrancador() {
  std::fprintf(stderr, "[%s]: el servidor que lo arranco ha terminado: termina sin escribir mas\n",
               g_nombre != nullptr ? g_nombre->c_str() : "conversor");
  std::fflush(stderr);
  ::_exit(kSalidaSinArrancador);
}

bool ArrancadorVivo() { return g_vigilado < 0 || !Colgado(g_vigilado, 0); }

}  // namespace qvn::utiles
