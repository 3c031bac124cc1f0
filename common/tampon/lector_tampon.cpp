/*
 * Feeds the shared record parser from a read-ahead thread: Lee keeps the thread tied to one
 * descriptor, Situa restarts it at a record's offset, and a result other than TMP_OK stops it.
 */
#include "common/tampon/lector_tampon.h"

#include "common/misc/es_fd.h"

namespace {
GanchoES gancho;
}  // namespace

void LectorTampon::PonerGancho(Gancho g, void* dato) { gancho.Poner(g, dato); }

bool LectorTampon::Fuente::Situa(long long posicion) {
  const int fd = l_->fd_;
  return l_->lectura_.Inicia(posicion, [fd](unsigned char* destino, size_t n, long long desde) -> long long {
    if (gancho.Falla(desde, n)) return -1;
    return FdLeerTodo(fd, destino, n, static_cast<off_t>(desde));
  });
}

int LectorTampon::Lee(int fd, unsigned n, Resto_tampon* rec, bool situar) {
  if (fd < 0) {
    Termina();
    return TMP_LeerRegistroDe(nullptr, n, rec, situar, false);
  }
  // A thread not yet reading this descriptor has no place in it, so positioning is forced.
  if (fd != fd_ || !lectura_.Activo()) {
    Termina();
    situar = true;
  }
  fd_ = fd;
  const int rc = TMP_LeerRegistroDe(&fuente_, n, rec, situar, false);
  if (rc != TMP_OK) Termina();
  return rc;
}

void LectorTampon::Termina() {
  lectura_.Para();
  fd_ = -1;
}
