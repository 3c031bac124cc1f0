// depdel: deletes a department of the protocol edition (-p, the default) or
// of the management edition (-g). Usage: depdel [-p | -g] -u<user>
#include <cstdio>
#include <string>

#include "admin/departamentos/comun.h"
#include "common/misc/salida_local.h"

using namespace departamentos;

namespace {

// Deletes one department in a single edition. The options only fill local variables, and the store
// is consulted once all of them have been read, so the order of -g and -u does not matter. The
// typed name is first resolved to the stored one, whose record is then loaded and passed on for
// deletion.
const Comando kComando = {
    "\n\n%s. Utilidad para Eliminar un departamento existente de\nQUIrven Distribuido Departamental.\n",
    "\nUso   :  %s [-p | -g] -u<Usuario>\n",
    "\t-p      : Elimina un departamento en QUIrven/P. Opcion por defecto.\n"
    "\t-g      : Elimina un departamento en QUIrven/G.\n"
    "\tUsuario : Usuario o departamento a Eliminar.\n",
};

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  Inicio(kComando, argc, argv);
  int edicion = kEdicionProtocolo;
  const char* tecleado = nullptr;
  RecorreOpciones(argc, argv, [&](Opcion o) {
    switch (o.letra) {
      case 'p': edicion = kEdicionProtocolo; break;
      case 'g': edicion = kEdicionGestion; break;
      case 'u': tecleado = o.valor; break;
      default: OpcionIlegal(o.letra);
    }
  });
  if (tecleado == nullptr || *tecleado == '\0') FaltanParametros();
  std::string usuario;
  if (!UsuarioGuardado(edicion, tecleado, &usuario)) {
    fprintf(stderr, "Error. Usuario %s no existe en Quirven/%c.\n", tecleado, LetraEdicion(edicion));
    return 255;
  }
  // The lookup fills this record with the stored data, and it is the filled record that the
  // deletion receives.
  RegistroDepartamento reg = Registro(usuario);
  if (DepartamentoLogin(edicion, &reg) != PERFIL_OK) {
    fprintf(stderr, "Error. Usuario %s no existe en Quirven/%c.\n", tecleado, LetraEdicion(edicion));
    return 255;
  }
  // A null new record asks for the deletion; depmod calls the same function with a new record to
  // make a change.
  if (ModificaDepartamento(edicion, &reg, nullptr) != PERFIL_OK)
    fputs("Ha habido un error al eliminar el departamento.\n", stderr);
  else
    fputs("El Usuario o Departamento se ha eliminado correctamente.\n", stderr);
  return 0;
}
