#include "platform/perfil/nombre_tecleado.h"

#include <functional>

#include "common/misc/texto_tecleado.h"
#include "platform/perfil/perfil.h"

namespace {

// A lookup over the stored profiles: true when a profile is stored under
// the name asked for, `*guardado` then the name as the store keeps it (the
// store compares names without regard to ASCII case).
// `tipo` 0 looks among the sessions, else among the management records of
// that kind.
std::function<bool(const std::string&)> Guardado(int tipo, std::string* guardado) {
  return [tipo, guardado](const std::string& n) {
    if (tipo == 0) return NombreSesionGuardado(n.c_str(), guardado) == PERFIL_OK;
    return NombrePerfilGuardadoZOP(tipo, n.c_str(), guardado) == PERFIL_OK;
  };
}

int Clase(bool sesiones) { return sesiones ? 0 : kPerfilGPresentacion; }

}  // namespace

bool PerfilTecleado(bool sesiones, const std::string& tecleado, std::string* nombre) {
  return PerfilGTecleado(Clase(sesiones), tecleado, nombre);
}

bool PerfilGTecleado(int tipo, const std::string& tecleado, std::string* nombre) {
  std::string guardado;
  if (!BuscaTecleado(tecleado, Guardado(tipo, &guardado), nombre)) return false;
  *nombre = guardado;
  return true;
}

bool PerfilEnCampo(bool sesiones, std::string_view campo, std::string* nombre) {
  std::string guardado;
  if (!BuscaCampoTecleado(campo, Guardado(Clase(sesiones), &guardado), nombre)) return false;
  *nombre = guardado;
  return true;
}

bool PerfilAGuardar(bool sesiones, std::string_view nombre, std::string_view motivo, std::string* guardado) {
  std::string almacenado;
  if (!NombreAGuardar(nombre, motivo, Guardado(Clase(sesiones), &almacenado), guardado)) return false;
  if (!motivo.empty()) *guardado = almacenado;
  return true;
}
