#include "platform/perfil/nombre_tecleado.h"

#include "common/misc/texto_tecleado.h"
#include "platform/perfil/perfil.h"

namespace {

bool Guardado(bool sesiones, const std::string& n) {
  if (sesiones) {
    Perfil_sesion reg{};
    return LeerPerfilSesion(n.c_str(), nullptr, &reg) == PERFIL_OK;
  }
  RegistroPerfilG reg{};
  return LeerPerfilPresentacion(n.c_str(), &reg) == PERFIL_OK;
}

}  // namespace

bool PerfilTecleado(bool sesiones, const std::string& tecleado, std::string* nombre) {
  return BuscaTecleado(tecleado, [sesiones](const std::string& n) { return Guardado(sesiones, n); }, nombre);
}

bool PerfilEnCampo(bool sesiones, std::string_view campo, std::string* nombre) {
  return BuscaCampoTecleado(campo, [sesiones](const std::string& n) { return Guardado(sesiones, n); }, nombre);
}
