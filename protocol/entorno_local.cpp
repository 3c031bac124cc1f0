// The local environment profile through the system's context.
#include "protocol/entorno_local.h"

int LeerEntorno(const Contexto& contexto, Perfil_local* local) {
  // A context without a profile source gives PERFIL_ABRIR and leaves `local` as the caller set it.
  if (contexto.perfiles == nullptr) return PERFIL_ABRIR;
  return contexto.perfiles->LeerPerfilLocal(local);
}

int TotalCanales(Nucleo& nucleo) {
  Perfil_local local{};
  // Any nonzero result counts as a failure, not just PERFIL_ABRIR.
  if (LeerEntorno(nucleo.contexto(), &local) != 0) {
    nucleo.contexto().Alarma("quirvenp", "No existe perfil de entorno local\n");
    nucleo.Detener();
    return 0;
  }
  return local.num_max_sesiones;
}
