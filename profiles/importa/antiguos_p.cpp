#include <cstdlib>
#include <cstring>

#include "profiles/importa/antiguos.h"

namespace {
uint64_t g_cursor = 0;
}

void P_ReiniciaLecturaSesiones() { g_cursor = 0; }

int P_LeerLocalAntiguo(ImagenPerfilLocal* local, int version, int /*release*/) {
  std::memset(local, 0, sizeof *local);
  if (version != 52) return 1;
  Perfil_local reg{};
  const int rc = LeerPerfilLocal(&reg);
  if (rc != PERFIL_OK) return std::abs(rc);
  VSes_LocalToText(&reg, local);
  return 0;
}

int P_LeerSesionAntigua(ImagenPerfilSesion* sesion, unsigned char claves[32], int version, int /*release*/) {
  std::memset(sesion, 0, sizeof *sesion);
  std::memset(claves, 0, 32);
  if (version != 52) return -1;
  Perfil_sesion reg{};
  const int rc = BuscarSecPerfilSesion(&reg, &g_cursor);
  if (rc != PERFIL_OK) {
    g_cursor = 0;
    return rc;
  }
  VSes_SesionToText(&reg, sesion);
  std::memcpy(claves, reg.clave_kek, 32);
  return 0;
}
