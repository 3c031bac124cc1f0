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
  if (!BuscaCampoTecleado(campo, Guardado(sesiones, &guardado), nombre)) return false;
  *nombre = guardado;
  return true;
}

bool PerfilAGuardar(bool sesiones, std::string_view nombre, std::string_view motivo, std::string* guardado) {
  std::string almacenado;
  if (!NombreAGuardar(nombre, motivo, Guardado(sesiones, &almacenado), guardado)) return false;
  if (!motivo.empty()) *guardado = almacenado;
  return true;
}
