// Output of a connection: bytes go out whole and in order. The socket is
// non-blocking; what it does not take at once is kept and written by the
// connection's thread when the socket is writable, so a reader goes on
// reading while its peer is slow to read (two channels sending to each other
// cannot lock each other).
#include <errno.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/qvntcpth/canal.h"
#include "platform/utiles/utiles.h"

namespace tcp {

namespace {
// Sends from `p` as much as the socket takes now. Returns the bytes sent, or
// -1 on a failure other than a full socket.
ssize_t EnviarAhora(int s, const uint8_t* p, size_t n) {
  size_t hecho = 0;
  while (hecho < n) {
    const ssize_t r = ::send(s, p + hecho, n - hecho, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      hecho += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return -1;
  }
  return static_cast<ssize_t>(hecho);
}

// A failed write breaks the framing: the socket is shut down and the reader
// ends the connection. Called with mw held; errno is `err` on return.
void Romper(Entrada& e, int err) {
  e.rota = true;
  e.pend.clear();
  e.pend_off = 0;
  ambito = "qvntcp";
  errno = err;
  _Alarma(0, "TCP_Data_Req - send failed (UId=%d s=%d)", e.uid.load(), e.s.load());
  const int s = e.s;
  if (s >= 0) ::shutdown(s, SHUT_RDWR);
  errno = err;  // for the caller's own line
}

void CerrarSiAcabado(Entrada& e) {
  if (e.fin_escritura && e.pend.empty() && e.s >= 0) ::shutdown(e.s, SHUT_RDWR);
}
}  // namespace

void Despertar(Entrada& e) {
  if (e.ev >= 0) {
    const uint64_t uno = 1;
    [[maybe_unused]] ssize_t r = ::write(e.ev, &uno, sizeof uno);
  }
}

bool Escribir(Entrada& e, const uint8_t* p, size_t n, bool fin, bool junta) {
  std::lock_guard<std::mutex> w(e.mw);
  const int s = e.s;
  if (e.fin_escritura || e.rota || s < 0) return false;
  if (fin) e.fin_escritura = true;
  if (junta && !fin) {
    // Kept behind what is held: the caller's Vaciar() sends it, and any
    // other thread's write meanwhile goes out after it.
    e.pend.insert(e.pend.end(), p, p + n);
    return true;
  }
  size_t hecho = 0;
  if (e.pend.empty()) {
    const ssize_t r = EnviarAhora(s, p, n);
    if (r < 0) {
      Romper(e, errno);
      return false;
    }
    hecho = static_cast<size_t>(r);
  }
  if (hecho < n) {
    e.pend.insert(e.pend.end(), p + hecho, p + n);
    Despertar(e);
  }
  CerrarSiAcabado(e);
  return true;
}

bool Vaciar(Entrada& e) {
  std::lock_guard<std::mutex> w(e.mw);
  if (e.pend.empty() || e.s < 0) return !e.rota;
  const ssize_t r = EnviarAhora(e.s, e.pend.data() + e.pend_off, e.pend.size() - e.pend_off);
  if (r < 0) {
    Romper(e, errno);
    return false;
  }
  e.pend_off += static_cast<size_t>(r);
  if (e.pend_off == e.pend.size()) {
    e.pend.clear();
    e.pend_off = 0;
  } else if (e.pend_off > kUmbralSalida) {
    e.pend.erase(e.pend.begin(), e.pend.begin() + static_cast<std::ptrdiff_t>(e.pend_off));
    e.pend_off = 0;
  }
  CerrarSiAcabado(e);
  return true;
}

size_t Pendiente(Entrada& e) {
  std::lock_guard<std::mutex> w(e.mw);
  return e.pend.size() - e.pend_off;
}

}  // namespace tcp
