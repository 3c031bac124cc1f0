#include "platform/perfil/nombre_tecleado.h"

#include <functional>

#include "common/misc/texto_tecleado.h"
#include "platform/perfil/perfil.h"

namespace {

// A lookup over the stored profiles: true when a profile is stored under
// the name asked for, `*guardado` then the name as the store keeps it (the
// store compares names without regard to ASCII case).
std::function<bool(const std::string&)> Guardado(bool sesiones, std::string* guardado) {
  return [sesiones, guardado](const std::string& n) {
    if (sesiones) return NombreSesionGuardado(n.c_str(), guardado) == PERFIL_OK;
    return NombrePerfilGuardadoZOP(kPerfilGPresentacion, n.c_str(), guardado) == PERFIL_OK;
  };
}

}  // namespace

bool PerfilTecleado(bool sesiones, const std::string& tecleado, std::string* nombre) {
  std::string guardado;
  if (!BuscaTecleado(tecleado, Guardado(sesiones, &guardado), nombre)) return false;
  *nombre = guardado;
  return true;
}

bool PerfilEnCampo(bool sesiones, std::string_view campo, std::string* nombre) {
  std::string guardado;
  const auto busca = Guardado(sesiones, &guardado);
  // Last, the field as it stands: a stored name read into it (a record an
  // earlier build stored in UTF-8, being checked again) holds bytes a UTF-8
  // terminal never types.
  if (!BuscaCampoTecleado(campo, busca, nombre) && !busca(std::string(campo))) return false;
  *nombre = guardado;
  return true;
}
