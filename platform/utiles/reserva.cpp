#include "platform/utiles/reserva.h"

#include "platform/utiles/vida.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string_view>

extern char** environ;

namespace qvn::utiles {

namespace {

void PonU32(std::string& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); }

uint32_t LeeU32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One NUL-ended string at `p`, within `fin`; advances `p` past it.
bool LeeCadena(const char*& p, const char* fin, std::string& s) {
  const void* nul = std::memchr(p, '\0', static_cast<std::size_t>(fin - p));
  if (nul == nullptr) return false;
  const char* z = static_cast<const char*>(nul);
  s.assign(p, z);
  p = z + 1;
  return true;
}

bool VariableValida(const std::string& v) { return !v.empty() && v[0] != '=' && v.find('=') != std::string::npos; }

// The spare's descriptor from kVariableReserva: a socket, or -1.
int DescriptorDeReserva(const char* valor) {
  char* fin = nullptr;
  errno = 0;
  const long fd = std::strtol(valor, &fin, 10);
  if (errno != 0 || fin == valor || *fin != '\0' || fd < 3 || fd > 1024) return -1;
  struct stat st;
  if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  return static_cast<int>(fd);
}

[[noreturn]] void Invalido(const char* por) {
  std::fprintf(stderr, "[EsperaEncargo]: peticion no valida (%s)\n", por);
  std::fflush(stderr);
  _exit(kSalidaEncargoInvalido);
}

// A message of one buffer, with `control` as room for descriptors.
msghdr Mensaje(iovec& iov, char* control, std::size_t largo) {
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = largo;
  return m;
}

// Writes the new command line over the one the process was started with,
// so that ps shows it, as far as the original room goes.
void ReescribeLineaDeOrdenes(int argc_original, char** argv_original, const std::vector<std::string>& argv) {
  if (argc_original <= 0 || argv_original[0] == nullptr) return;
  char* inicio = argv_original[0];
  char* ultimo = argv_original[argc_original - 1];
  char* fin = ultimo + std::strlen(ultimo) + 1;
  const std::size_t sitio = static_cast<std::size_t>(fin - inicio);
  std::size_t usado = 0;
  for (const std::string& a : argv) {
    if (usado + a.size() + 1 > sitio) break;
    std::memcpy(inicio + usado, a.c_str(), a.size() + 1);
    usado += a.size() + 1;
  }
  std::memset(inicio + usado, 0, sitio - usado);
}

// While it waits, the spare does what its program would do first on any
// request: the page tables of its program's and libraries' mappings are
// filled now (a first touch of each page costs a fault otherwise). Their
// symbols stay bound on first call, as in a program started directly (a
// plug-in loaded later is bound the same way too).
void Precalienta() {
#ifdef MADV_POPULATE_READ
  std::ifstream mapas("/proc/self/maps");
  std::string linea;
  while (std::getline(mapas, linea)) {
    unsigned long desde = 0, hasta = 0;
    char permisos[5] = {};
    if (std::sscanf(linea.c_str(), "%lx-%lx %4s", &desde, &hasta, permisos) != 3) continue;
    if (linea.find(" /") == std::string::npos || permisos[0] != 'r' || permisos[3] != 'p') continue;
    // Private writable pages of a library (its data) are copied now too.
    const int consejo = permisos[1] == 'w' ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
    madvise(reinterpret_cast<void*>(desde), hasta - desde, consejo);
  }
#endif
}

// A list of variables, sorted (the order of variables means nothing).
std::vector<std::string> Ordenado(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Pointers to the strings of `v`, ended by a null (for exec).
std::vector<char*> Punteros(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Runs this program's own file anew with the request's command line and
// environment (descriptors 0 to 2 already the request's); returns only by
// ending the process when that cannot be done.
[[noreturn]] void Reejecuta(const EncargoReserva& e) {
  char ruta[4096];
  const ssize_t n = ::readlink("/proc/self/exe", ruta, sizeof ruta - 1);
  if (n <= 0) Invalido("exec");
  std::string programa(ruta, static_cast<std::size_t>(n));
  // A file replaced since the spare started: run what its path names now,
  // as a direct start would.
  constexpr std::string_view kBorrado = " (deleted)";
  if (programa.ends_with(kBorrado)) programa.resize(programa.size() - kBorrado.size());
  std::vector<std::string> argumentos(e.argv), entorno(e.entorno);
  ::execve(programa.c_str(), Punteros(argumentos).data(), Punteros(entorno).data());
  Invalido("exec");
}

}  // namespace

bool CodificaEncargo(const EncargoReserva& e, std::string& bytes) {
  if (e.argv.empty() || e.argv.size() > kMaxArgumentos || e.entorno.size() > kMaxEntorno) return false;
  std::string b;
  PonU32(b, static_cast<uint32_t>(e.argv.size()));
  PonU32(b, static_cast<uint32_t>(e.entorno.size()));
  for (const std::vector<std::string>* lista : {&e.argv, &e.entorno}) {
    for (const std::string& s : *lista) {
      if (s.find('\0') != std::string::npos) return false;
      b += s;
      b += '\0';
      if (b.size() > kMaxEncargo) return false;
    }
  }
  for (const std::string& v : e.entorno) {
    if (!VariableValida(v)) return false;
  }
  bytes.swap(b);
  return true;
}

bool DecodificaEncargo(const char* datos, std::size_t n, EncargoReserva& e) {
  e.argv.clear();
  e.entorno.clear();
  if (datos == nullptr || n < kCabeceraEncargo || n > kMaxEncargo) return false;
  const uint32_t nargv = LeeU32(datos);
  const uint32_t nentorno = LeeU32(datos + 4);
  if (nargv == 0 || nargv > kMaxArgumentos || nentorno > kMaxEntorno) return false;
  const char* p = datos + kCabeceraEncargo;
  const char* fin = datos + n;
  std::string s;
  for (uint32_t i = 0; i < nargv + nentorno; ++i) {
    if (!LeeCadena(p, fin, s)) return false;
    if (i < nargv) {
      e.argv.push_back(s);
    } else {
      if (!VariableValida(s)) return false;
      e.entorno.push_back(s);
    }
  }
  return p == fin;
}

bool LanzaReserva(const char* ruta, pid_t* pid, int* socket, int vida) {
  int par[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, par) != 0) return false;
  // The spare's end reaches it as kDescriptorReserva. Moved above it first,
  // so that the dup2 below is never onto itself (which would leave it
  // close-on-exec).
  const int suyo = ::fcntl(par[1], F_DUPFD_CLOEXEC, kDescriptorReserva + 1);
  ::close(par[1]);
  if (suyo < 0) {
    ::close(par[0]);
    return false;
  }
  std::vector<std::string> variables;
  const std::size_t largo = std::strlen(kVariableReserva), largo_vida = std::strlen(kVariableVida);
  for (char** v = environ; *v != nullptr; ++v) {
    if ((std::strncmp(*v, kVariableReserva, largo) != 0 || (*v)[largo] != '=') &&
        (std::strncmp(*v, kVariableVida, largo_vida) != 0 || (*v)[largo_vida] != '=')) {
      variables.emplace_back(*v);
    }
  }
  variables.push_back(std::string(kVariableReserva) + "=" + std::to_string(kDescriptorReserva));
  if (vida >= 0) variables.push_back(VariableVida());
  std::vector<char*> entorno;
  for (std::string& v : variables) entorno.push_back(v.data());
  entorno.push_back(nullptr);
  std::string nombre = ruta;
  char* argv[] = {nombre.data(), nullptr};

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, suyo, kDescriptorReserva);
  static_assert(kDescriptorVida == kDescriptorReserva + 1);
  if (vida >= 0) posix_spawn_file_actions_adddup2(&acciones, vida, kDescriptorVida);
  posix_spawn_file_actions_addclosefrom_np(&acciones, vida >= 0 ? kDescriptorVida + 1 : kDescriptorReserva + 1);
  const int rc = ::posix_spawn(pid, ruta, &acciones, nullptr, argv, entorno.data());
  posix_spawn_file_actions_destroy(&acciones);
  ::close(suyo);
  if (rc != 0) {
    ::close(par[0]);
    return false;
  }
  *socket = par[0];
  return true;
}

EstadoDeReserva EstadoReserva(int socket, int espera_ms) {
  pollfd p{socket, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, espera_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return EstadoDeReserva::kPerdida;
  if (r == 0) return EstadoDeReserva::kCargando;
  char c = 0;
  ssize_t n;
  do {
    n = ::recv(socket, &c, 1, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 1 && c == kListo) return EstadoDeReserva::kLista;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return EstadoDeReserva::kCargando;
  return EstadoDeReserva::kPerdida;
}

bool Encarga(int socket, const EncargoReserva& e, int salida, int error) {
  std::string bytes;
  if (!CodificaEncargo(e, bytes)) return false;
  iovec iov{bytes.data(), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr m = Mensaje(iov, control, sizeof control);
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(2 * sizeof(int));
  const int fds[2] = {salida, error};
  std::memcpy(CMSG_DATA(c), fds, sizeof fds);
  ssize_t n;
  do {
    n = ::sendmsg(socket, &m, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

void EsperaEncargo(int& argc, char**& argv, Preparacion prepara) {
  const char* valor = std::getenv(kVariableReserva);
  if (valor == nullptr) return;
  const int fd = DescriptorDeReserva(valor);
  unsetenv(kVariableReserva);
  if (fd < 0) return;  // not started as a spare: run as started

  char nombre[16] = {};
  prctl(PR_GET_NAME, nombre, 0, 0, 0);
  prctl(PR_SET_NAME, kNombreEnEspera, 0, 0, 0);
  Precalienta();
  std::vector<std::string> entorno_preparado;
  if (prepara != nullptr) {
    std::vector<std::string> propio;
    for (char** v = environ; *v != nullptr; ++v) propio.emplace_back(*v);
    entorno_preparado = Ordenado(std::move(propio));
    prepara();
  }
  ssize_t n;
  do {
    n = ::send(fd, &kListo, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != 1) _exit(0);  // the starter is gone already

  std::vector<char> buffer(kMaxEncargo + 1);
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
  msghdr m = Mensaje(iov, control, sizeof control);
  do {
    n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n == 0) _exit(0);  // dropped without a request: nothing was asked
  if (n < 0) Invalido("lectura");

  std::vector<int> recibidos;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t cuantos = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < cuantos; ++i) {
      int d;
      std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
      recibidos.push_back(d);
    }
  }
  if ((m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) Invalido("truncada");
  if (recibidos.size() != 2) Invalido("descriptores");
  EncargoReserva e;
  if (!DecodificaEncargo(buffer.data(), static_cast<std::size_t>(n), e)) Invalido("formato");

  if (::dup2(recibidos[0], 1) < 0 || ::dup2(recibidos[1], 2) < 0) Invalido("salida");
  for (int d : recibidos) {
    if (d > 2) ::close(d);
  }
  ::close(fd);

  if (prepara != nullptr && Ordenado(e.entorno) != entorno_preparado) Reejecuta(e);

  // The request's environment replaces the one the spare was started with.
  // Its strings live as long as the process (putenv keeps pointers).
  static std::vector<std::string>* entorno = new std::vector<std::string>(std::move(e.entorno));
  clearenv();
  for (std::string& v : *entorno) putenv(v.data());

  ReescribeLineaDeOrdenes(argc, argv, e.argv);
  static std::vector<std::string>* argumentos = new std::vector<std::string>(std::move(e.argv));
  static std::vector<char*>* punteros = new std::vector<char*>(Punteros(*argumentos));
  argc = static_cast<int>(argumentos->size());
  argv = punteros->data();
  // The C library's program name (messages, alarm labels) pointed into the
  // command line just written over: it takes the request's.
  program_invocation_name = argv[0];
  const char* barra = std::strrchr(argv[0], '/');
  program_invocation_short_name = barra != nullptr ? const_cast<char*>(barra + 1) : argv[0];
  prctl(PR_SET_NAME, nombre, 0, 0, 0);
}

}  // namespace qvn::utiles
