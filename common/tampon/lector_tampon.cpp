#include "common/tampon/lector_tampon.h"

#include <atomic>
#include <cerrno>

#include "common/misc/es_fd.h"

namespace {
std::atomic<LectorTampon::Gancho> gancho{nullptr};
std::atomic<void*> dato_gancho{nullptr};
}  // namespace

void LectorTampon::PonerGancho(Gancho g, void* dato) {
  gancho = nullptr;
  dato_gancho = dato;
  gancho = g;
}

bool LectorTampon::Fuente::Situa(long long posicion) {
  const int fd = l_->fd_;
  return l_->lectura_.Inicia(posicion, [fd](unsigned char* destino, size_t n, long long desde) -> long long {
    const Gancho g = gancho;
    if (g != nullptr && g(desde, n, dato_gancho) != 0) {
      errno = EIO;
      return -1;
    }
    return FdLeerTodo(fd, destino, n, static_cast<off_t>(desde));
  });
}

int LectorTampon::Lee(int fd, unsigned n, Resto_tampon* rec, bool situar) {
  if (fd < 0) {
    Termina();
    return TMP_LeerRegistroDe(nullptr, n, rec, situar, false);
  }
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
