/*
 * Frames, sends and receives the hub's packets on a stream socket. Sends go through EnviaTodo;
 * LeerDatosDesconocidosUsuario reads the length, checks it against the caller's bounds and then
 * reads the content, both with RecibeTodo, whose waits are set by MsHasta and EsperaLectura.
 * JuzgaLogin applies the login's length rule to bytes already gathered, without touching the
 * socket, so it must change together with the read.
 */
#include "hub/paquete.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"
#include "hub/ajustes.h"
#include "platform/utiles/cadenas.h"

PaqueteLiberacion ArmaLiberacion(int diagnostico) {
  PaqueteLiberacion p;
  p.marca[0] = 0x0B;
  p.marca[1] = 0x13;
  p.marca[2] = 0xFD;
  p.diagnostico = static_cast<uint8_t>(diagnostico);
  PonBE32(p.error, 1000);
  PonBE32(p.retorno, 25);
  return p;
}

// Shifts give the same bytes on any host: 82 becomes 00 00 00 52.
void PonBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t LeeBE32(const uint8_t* p) {
  // Each byte is widened first, as a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

namespace {

// `linea`: a failure is logged.
ssize_t EnviaTodo(int fd, const void* buf, size_t len, int flags, int* err, bool linea = true) {
  const char* p = static_cast<const char*>(buf);
  size_t hecho = 0;
  while (hecho < len) {
    const ssize_t n = send(fd, p + hecho, len - hecho, flags | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A send that returns 0 sets no errno, so EPIPE stands for it.
      if (err != nullptr) *err = n < 0 ? errno : EPIPE;
      if (linea) LogInfo(1, "quirvenhub: send error\n");
      return -1;
    }
    hecho += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(len);
}

// RECIBE_CERRADO may come after part of the bytes; the count in `*leidos` tells a close between
// packets from one inside a packet.
enum Recibe { RECIBE_OK, RECIBE_CERRADO, RECIBE_ERROR, RECIBE_TIEMPO };

// Fills `n` bytes, waiting at most the time-out for each piece and never
// past `fin`.
Recibe RecibeTodo(int fd, char* buf, size_t n, size_t* leidos, PlazoHub fin) {
  *leidos = 0;
  while (*leidos < n) {
    // The time-out starts afresh for each piece, while `fin` stays put; a peer that sends a byte
    // at a time is held to a total only by `fin`.
    const int ms = MsHasta(fin, Ajustes().tout_ms);
    if (ms == 0) return RECIBE_TIEMPO;
    const int e = EsperaLectura(fd, ms);
    if (e == 0) return RECIBE_TIEMPO;
    if (e < 0) return RECIBE_ERROR;
    const ssize_t r = recv(fd, buf + *leidos, n - *leidos, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return RECIBE_ERROR;
    if (r == 0) return RECIBE_CERRADO;
    *leidos += static_cast<size_t>(r);
  }
  return RECIBE_OK;
}

int TiempoAgotado(int fd, bool linea) {
  if (linea) LogInfo(1, "TimeOut recibiendo de Datos de Usuario\n");
  Liberacion(fd, kDiagTimeOut, linea);
  return -1;
}

}  // namespace

ssize_t EnviaDatos(int fd, const void* buf, size_t len, int* err) { return EnviaTodo(fd, buf, len, 0, err); }

ssize_t EnviaPaquete(int fd, uint8_t resultado, const void* datos, size_t len, int* err) {
  // N is len + 1 in 32 bits: 0xFFFFFFFE still gives 0xFFFFFFFF, and one more would wrap to 0.
  if (len > 0xFFFFFFFEu) {
    if (err != nullptr) *err = EMSGSIZE;
    return -1;
  }
  uint8_t cabecera[5];
  PonBE32(cabecera, static_cast<uint32_t>(len + 1));
  cabecera[4] = resultado;
  // MSG_MORE lets the header share a segment with the data. It is left out when no data follows,
  // or the header could be held back waiting for more. For 100 data bytes N is 101 and 105 bytes
  // go out.
  if (EnviaTodo(fd, cabecera, sizeof cabecera, len > 0 ? MSG_MORE : 0, err) < 0) return -1;
  if (len > 0 && EnviaTodo(fd, datos, len, 0, err) < 0) return -1;
  return static_cast<ssize_t>(len + sizeof cabecera);
}

bool DecodificaLogin(const char* datos, size_t n, LoginLeido* login) {
  if (n != sizeof(LoginHub)) return false;
  LoginHub r;
  std::memcpy(&r, datos, sizeof r);
  // Bounded by the field's width, so a text with no zero byte does not run on into the next field.
  login->host_id.assign(r.host_id, strnlen(r.host_id, sizeof r.host_id));
  login->usuario.assign(r.usuario, strnlen(r.usuario, sizeof r.usuario));
  login->flag = r.flag;
  return true;
}

red::Admision::Juicio JuzgaLogin(const uint8_t* b, size_t n) {
  using J = red::Admision::Juicio;
  if (n < 4) return J::Falta;
  // Four bytes are enough to refuse a wrong length, without waiting for the rest. With the right
  // one, 84 bytes still give Falta and 85 a verdict.
  const uint32_t largo = LeeBE32(b);
  if (largo != sizeof(LoginHub)) return J::Invalido;
  if (n < kLargoPaqueteLogin) return J::Falta;
  LoginLeido login;
  return DecodificaLogin(reinterpret_cast<const char*>(b + 4), largo, &login) ? J::Valido : J::Invalido;
}

// With 249.6 ms left the cast gives 249 and the result is 250; a `tope` of 100 gives 100. A
// negative `tope` sets no cap, and with kSinPlazo it passes through as poll's wait without limit.
int MsHasta(PlazoHub fin, int tope) {
  if (fin == kSinPlazo) return tope;
  const auto ahora = std::chrono::steady_clock::now();
  if (fin <= ahora) return 0;
  // Rounded up, so that a wait that ends finds the deadline passed.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fin - ahora).count() + 1;
  if (tope >= 0 && ms >= tope) return tope;
  return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
}

int EsperaLectura(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

int LeerDatosDesconocidosUsuario(int fd, uint64_t minimo, uint64_t maximo, std::vector<char>* datos,
                                 PlazoHub fin, const LineasFallo& lineas) {
  auto linea = [&](const char* clase) { return !lineas || lineas(clase); };
  uint8_t cabecera[4];
  size_t leidos = 0;
  switch (RecibeTodo(fd, reinterpret_cast<char*>(cabecera), sizeof cabecera, &leidos, fin)) {
    case RECIBE_OK: break;
    case RECIBE_CERRADO:
      // A close before any length byte is the normal end of a connection; after one to three bytes
      // it is a cut packet.
      if (leidos == 0) return 0;
      if (linea("lectura")) LogInfo(1, "LeerDatosDesconocidosUsuario. Recibido close\n");
      return -1;
    case RECIBE_ERROR: return -1;
    case RECIBE_TIEMPO: return TiempoAgotado(fd, linea("tiempo"));
  }
  const uint64_t n = LeeBE32(cabecera);
  // `n` is 64 bits wide, so the n + 1 of the resize cannot wrap even for a length of 0xFFFFFFFF.
  if (n < minimo || n > maximo) {
    if (linea("lectura")) LogInfo(1, "Longitud de paquete no admitida (%llu)\n", static_cast<unsigned long long>(n));
    return -1;
  }
  datos->resize(n + 1);
  switch (RecibeTodo(fd, datos->data(), n, &leidos, fin)) {
    case RECIBE_OK: break;
    case RECIBE_CERRADO:
      if (linea("lectura")) LogInfo(1, "LeerDatosDesconocidosUsuario. Recibido close\n");
      return -1;
    case RECIBE_ERROR:
      if (linea("lectura")) LogInfo(1, "LeerDatosDesconocidosUsuario. Recibido error(2)\n");
      return -1;
    case RECIBE_TIEMPO: return TiempoAgotado(fd, linea("tiempo"));
  }
  (*datos)[n] = '\0';
  // The result depends on the length alone: a command of 81 bytes also gives 3, so a command
  // reader must accept both values.
  return n == sizeof(LoginHub) ? 3 : 4;
}

// `linea` is passed on to EnviaTodo as well, so false silences the send error along with the other
// two lines.
void Liberacion(int fd, int diagnostico, bool linea) {
  if (linea) LogInfo(1, "Liberacion(diag:%d, err:%d, ret:%d)\n", diagnostico, 1000, 25);
  const PaqueteLiberacion p = ArmaLiberacion(diagnostico);
  int err = 0;
  if (EnviaTodo(fd, &p, sizeof p, 0, &err, linea) != static_cast<ssize_t>(sizeof p) && linea)
    LogInfo(1, "Error al enviar paquete de liberacion al host\n");
}

std::string TextoLog(const char* texto, size_t max) { return TextoSeguro(texto, max); }
