/*
 * Speaks the client side of the hub protocol over one TCP socket. Requests go out through
 * EnviaPaquete and Envia; replies come back through LeeRespuesta, which builds on LeeCrudo, and
 * Comando, Put and Get combine the two. Login comes before the commands, and exchanges run
 * strictly in turn, since nothing in a reply names its request. After a failed read the stream may
 * be left in the middle of a packet.
 */
#include "hub/cliente/conexion_hub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qvn::hub {

namespace {

using Reloj = std::chrono::steady_clock;

// A past deadline gives 0, not a negative number, which poll would take as no limit.
int Resto(Reloj::time_point fin) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(ms);
}

// 160000 gives 00 02 71 00 on a host of either byte order.
std::string BE32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  return std::string(b, 4);
}

uint32_t LeeBE(const std::string& s) {
  // Unsigned, so that a byte such as 0x80 is not sign-extended; s must hold 4 bytes.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

ConexionHub::ConexionHub(const std::string& host, int puerto, const std::string& origen) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (!origen.empty()) {
    sockaddr_in o{};
    o.sin_family = AF_INET;
    if (inet_pton(AF_INET, origen.c_str(), &o.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&o), sizeof o) != 0) {
      close(fd);
      return;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return;
  }
  // Set only once connected, so that the earlier returns leave valida() false.
  fd_ = fd;
}

ConexionHub::~ConexionHub() { Cierra(); }

void ConexionHub::Cierra(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    // A linger time of 0 makes close drop unsent data and send a reset.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(fd_);
  fd_ = -1;
}

bool ConexionHub::Envia(const std::string& bytes) {
  size_t hecho = 0;
  while (hecho < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // by default ends the process.
    const ssize_t n = send(fd_, bytes.data() + hecho, bytes.size() - hecho, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hecho += static_cast<size_t>(n);
  }
  return true;
}

bool ConexionHub::EnviaPaquete(const std::string& contenido) {
  return Envia(BE32(static_cast<uint32_t>(contenido.size())) + contenido);
}

Lectura ConexionHub::LeeCrudo(size_t n, std::string* leido, int ms) {
  leido->clear();
  // One deadline for the whole read: partial data and interrupted calls do not extend it.
  const Reloj::time_point fin = Reloj::now() + std::chrono::milliseconds(ms);
  char buf[65536];
  while (leido->size() < n) {
    pollfd p{fd_, POLLIN, 0};
    const int e = poll(&p, 1, Resto(fin));
    if (e < 0 && errno == EINTR) continue;
    if (e <= 0) return FALLO;
    // Asks for no more than the missing bytes, so the next packet stays in the socket.
    const size_t pide = std::min(sizeof buf, n - leido->size());
    const ssize_t r = recv(fd_, buf, pide, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ECONNRESET) return CERRADO;
    if (r < 0) return FALLO;
    if (r == 0) return CERRADO;
    leido->append(buf, static_cast<size_t>(r));
  }
  return LEIDO;
}

Lectura ConexionHub::LeeRespuesta(Respuesta* r, int ms) {
  std::string cabecera;
  const Lectura l = LeeCrudo(4, &cabecera, ms);
  if (l != LEIDO) return l;
  const uint32_t n = LeeBE(cabecera);
  // The length counts the result byte, so 0 cannot be a reply.
  if (n == 0) return FALLO;
  std::string contenido;
  // The content gets a fresh `ms`, so a reply may take up to twice that.
  const Lectura c = LeeCrudo(n, &contenido, ms);
  if (c != LEIDO) return c;
  r->resultado = static_cast<unsigned char>(contenido[0]);
  r->datos = contenido.substr(1);
  return LEIDO;
}

bool ConexionHub::EsperaCierre(int ms, std::string* antes) {
  std::string basura;
  std::string* destino = antes != nullptr ? antes : &basura;
  destino->clear();
  const Reloj::time_point fin = Reloj::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int e = poll(&p, 1, Resto(fin));
    if (e < 0 && errno == EINTR) continue;
    if (e <= 0) return false;
    const ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
    if (r < 0) return false;
    destino->append(buf, static_cast<size_t>(r));
  }
}

std::string ConexionHub::RegistroLogin(const std::string& host_id, const std::string& usuario, char flag) {
  // Host id at 0, user at 16, flag at 80; the cuts at 15 and 63 characters leave a zero after each
  // text.
  std::string r(81, '\0');
  std::memcpy(r.data(), host_id.data(), std::min<size_t>(host_id.size(), 15));
  std::memcpy(r.data() + 16, usuario.data(), std::min<size_t>(usuario.size(), 63));
  r[80] = flag;
  return r;
}

bool ConexionHub::Login(const std::string& host_id, const std::string& usuario, int ms) {
  if (!EnviaPaquete(RegistroLogin(host_id, usuario))) return false;
  std::string r;
  // Explicit length 5, as the literal starts with a zero byte.
  return LeeCrudo(5, &r, ms) == LEIDO && r == std::string("\0\0\0\1\0", 5);
}

Lectura ConexionHub::Comando(const std::string& texto, Respuesta* r, int ms) {
  if (!EnviaPaquete(texto)) return FALLO;
  return LeeRespuesta(r, ms);
}

bool ConexionHub::Put(const std::string& nombre, const std::string& datos, size_t bloque, int ms) {
  Respuesta r;
  if (Comando(TextoComando("PUT", nombre, nombre), &r, ms) != LEIDO || r.resultado != 0 ||
      r.datos != BE32(160000))
    return false;
  uint32_t cuenta = 0;
  for (size_t hecho = 0; hecho < datos.size(); hecho += bloque) {
    if (Comando(datos.substr(hecho, bloque), &r, ms) != LEIDO || r.resultado != 0) return false;
    ++cuenta;
    // The hub sends the count low byte first, unlike the sizes: packet 258 is 02 01 00 00.
    const char esperado[4] = {static_cast<char>(cuenta), static_cast<char>(cuenta >> 8),
                              static_cast<char>(cuenta >> 16), static_cast<char>(cuenta >> 24)};
    if (r.datos != std::string(esperado, 4)) return false;
  }
  // The hub does not answer this packet, so true means only that it was sent.
  return EnviaPaquete(std::string(1, '\0'));
}

int ConexionHub::Get(const std::string& nombre, std::string* datos, int ms) {
  datos->clear();
  Respuesta r;
  if (Comando(TextoComando("GET", nombre, "x"), &r, ms) != LEIDO) return -1;
  if (r.resultado != 0) return r.resultado;
  if (r.datos.size() != 4) return -1;
  const uint32_t tamano = LeeBE(r.datos);
  while (datos->size() < tamano) {
    if (LeeRespuesta(&r, ms) != LEIDO) return -1;
    if (r.resultado != 0) return r.resultado;
    datos->append(r.datos);
  }
  return datos->size() == tamano ? 0 : -1;
}

std::string TextoComando(const std::string& nombre, const std::string& a1, const std::string& a2) {
  if (a2.empty()) return nombre + "," + a1 + std::string(1, '\0');
  // MOV with a and b gives MOV,a_,b and a zero byte.
  return nombre + "," + a1 + "_," + a2 + std::string(1, '\0');
}

}  // namespace qvn::hub
