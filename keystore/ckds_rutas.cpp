// Paths of the DES key store and its companion files (see ckds_rutas.h).
#include "keystore/ckds_rutas.h"

#include <cstdlib>

#include "common/estado/envvars.h"

namespace {

// An empty variable counts as unset.
const char* Variable(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

}  // namespace

std::string CkdsDirectorioDatos() { return EnvDirDatos(); }

std::string CkdsRutaAlmacen() { return CkdsDirectorioDatos() + "/" + CKDS_FICHERO; }

// Kept in the store's directory because rename cannot replace a file across file systems.
std::string CkdsRutaTemporal() { return CkdsRutaAlmacen() + ".tmp"; }

std::string CkdsRutaBloqueo() { return CkdsDirectorioDatos() + "/LCK.ckds"; }

std::string CkdsRutaKek() {
  // Used exactly as given; a relative path depends on the working directory.
  if (const char* k = Variable(CKDS_KEK_ENV)) return k;
  return CkdsDirectorioDatos() + "/cfg/ckds.kek";
}
