// depins: inserts a department in the protocol edition (-p, the default) or
// in both editions (-g). Usage:
//   depins [-p | -g] -u<user> -s<sessions> -w<password> -m<permissions>
// -w with no value or "-" reads the password from the standard input.
// Exit status: 0 inserted, 1 a syntax error, 255 not inserted (the user
// exists, or the store failed).
#include <cstdio>
#include <string>

#include "admin/departamentos/comun.h"
#include "admin/departamentos/permisos.h"
#include "common/misc/salida_local.h"

using namespace departamentos;

namespace {

const Comando kComando = {
    "\n\n%s. Utilidad para Insertar un departamento de\n QUIrven Distribuido Departamental.\n",
    "\nUso   :\n    %s [-p | -g] -u<Usuario> -s<Sesiones> -w<Password> -m<Permisos>\n",
    "\t-p      : Inserta departamento solo en Quirven/P. Opcion por defecto.\n"
    "\t-g      : Inserta departamento en Quirven/P y Quirven/G.\n"
    "\tUsuario : Usuario o departamento a incontrporar.\n"
    "\tSesiones: Sesiones asociadas.\n\t\t(separadas por ';'. Se permiten comodines).\n"
    "\tPassword: Password asociada.\n"
    "\tPermisos: Permisos del Usuario o Departamento. Posibles valores:\n" DEP_TEXTO_PERMISOS,
};

// Inserts in one edition; true when inserted.
bool Inserta(int edicion, const RegistroDepartamento& reg) {
  // Names differing only in case are one user for the store: the stored
  // record's name is the one given.
  RegistroDepartamento busca = Registro(reg.usuario);
  if (DepartamentoLogin(edicion, &busca) == PERFIL_OK) {
    fprintf(stderr, "Usuario %s ya existe en Quirven/%c.\n", busca.usuario, LetraEdicion(edicion));
    return false;
  }
  return AnadeDepartamento(edicion, &reg) == PERFIL_OK;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  Inicio(kComando, argc, argv);
  bool gestion = false;
  PasswordOpcion password;
  std::string usuario, sesiones;
  int permisos = 0;
  RecorreOpciones(argc, argv, [&](Opcion o) {
    switch (o.letra) {
      case 'p': gestion = false; break;
      case 'g': gestion = true; break;
      case 'u': usuario = UsuarioNuevo(o.valor); break;
      case 's': sesiones = SesionesTecleadas(o.valor, "Sesiones"); break;
      case 'w': password.Toma(o.valor); break;
      case 'm':
        permisos = Permisos(o.valor);
        if (permisos == 0) PermisosNoValidos(o.valor);
        break;
      default: OpcionIlegal(o.letra);
    }
  });
  if (usuario.empty() || sesiones.empty() || permisos == 0 || !password.dada) FaltanParametros();
  if (!password.Completa("Password: ", "Password")) FaltanParametros();

  const RegistroDepartamento reg = Registro(usuario, password.texto, sesiones, permisos);
  if (!Inserta(kEdicionProtocolo, reg)) {
    fputs("Ha habido un error al insertar el departamento de Quirven/P.\n", stderr);
    return 255;
  }
  fputs("El departamento se ha incorporado a Quirven/P.\n", stderr);
  if (gestion) {
    if (!Inserta(kEdicionGestion, reg)) {
      fputs("Ha habido un error al insertar el departamento de Quirven/G.\n", stderr);
      return 255;
    }
    fputs("El departamento se ha incorporado a Quirven/G.\n", stderr);
  }
  return 0;
}
