// depmod: changes a department of the protocol edition (-p, the default) or
// of the management edition (-g). Usage:
//   depmod [-p | -g] -u<user> -s<new sessions> -o<old password>
//          -w<new password> -m<new permissions>
// -o and -w with no value or "-" read the password from the standard input
// (the old one first). A wrong old password changes nothing and ends 255,
// as does a failure of the store.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/departamentos/comun.h"
#include "admin/departamentos/permisos.h"
#include "common/misc/salida_local.h"

using namespace departamentos;

namespace {

const Comando kComando = {
    "\n\n%s. Utilidad para Modificar un departamento existente de\nQUIrven Distribuido Departamental.\n",
    "\nUso   : %s [-p | -g] -u<Usuario> -s<SesionesNew> -o<PasswordOld> -w<PasswordNew> -m<PermisosNew>\n",
    "\t-p     : Modifica un departamento en QUIrven/P. Opcion por defecto.\n"
    "\t-g     : Modifica un departamento en QUIrven/G.\n"
    "\tUsuario: Usuario o departamento a Modificar.\n"
    "\tSesionesNew: Opcional. Nuevas Sesiones asociadas.\n\t\t(separadas por ';'. Se permiten comodines).\n"
    "\tPasswordOld: OPcional. Password anterior.\n\t\t(Debe rellenarse para cambiar de password)\n"
    "\tPasswordNew: OPcional. Nueva Password asociada.\n"
    "\tPermisosNew: Opcional. Nuevos Permisos asociados. Posibles valores:\n" DEP_TEXTO_PERMISOS,
};

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  Inicio(kComando, argc, argv);
  int edicion = kEdicionProtocolo;
  PasswordOpcion anterior, nueva;
  std::string sesiones;
  const char* tecleado = nullptr;
  bool hay_sesiones = false, hay_permisos = false;
  int permisos = 0;
  RecorreOpciones(argc, argv, [&](Opcion o) {
    switch (o.letra) {
      case 'p': edicion = kEdicionProtocolo; break;
      case 'g': edicion = kEdicionGestion; break;
      case 'u': tecleado = o.valor; break;
      case 's':
        sesiones = SesionesTecleadas(o.valor, "SesionesNew");
        hay_sesiones = !sesiones.empty();
        break;
      case 'o': anterior.Toma(o.valor); break;
      case 'w': nueva.Toma(o.valor); break;
      case 'm':
        hay_permisos = true;
        permisos = Permisos(o.valor);
        if (permisos == 0) PermisosNoValidos(o.valor);
        break;
      default: OpcionIlegal(o.letra);
    }
  });
  // A permissions value that names no level is not taken as "unchanged".
  if (tecleado == nullptr || *tecleado == '\0' || (hay_permisos && permisos == 0)) FaltanParametros();
  if (nueva.dada) {
    if (!anterior.dada) FaltanParametros();
  } else if (!hay_sesiones && permisos == 0) {
    FaltanParametros();
  }
  if (!anterior.Completa("Password anterior: ", "PasswordOld") || !nueva.Completa("Password nueva: ", "PasswordNew"))
    FaltanParametros();
  // The lookup checks no blank password, and the save keeps the stored one
  // for a blank new one: a change of password needs both written, and
  // Completa refuses one of blanks alone.

  std::string usuario;
  if (!UsuarioGuardado(edicion, tecleado, &usuario)) {
    fprintf(stderr, "Error. Usuario %s no existente.\n", tecleado);
    return 255;
  }
  // The old password, when given, is checked by the lookup; the new one
  // goes in the record written, so sessions, permissions and password
  // change in one save, or nothing does.
  RegistroDepartamento busca = Registro(usuario, anterior.texto);
  const int rc = DepartamentoLogin(edicion, &busca);
  if (rc == PERFIL_VERIFICAR) {
    fprintf(stderr, "Error. La password anterior no es la del usuario: %s no se ha modificado.\n",
            nueva.dada ? "la password" : "el departamento");
    return 255;
  }
  if (rc != PERFIL_OK) {
    fprintf(stderr, "Error. Usuario %s no existente.\n", tecleado);
    return 255;
  }
  // What is not given stays as stored, the name as stored too (the lookup
  // takes it in any case); a blank password keeps the stored one.
  RegistroDepartamento nuevo = Registro(busca.usuario, nueva.dada ? nueva.texto : std::string(),
                                        hay_sesiones ? sesiones : std::string(busca.sesiones),
                                        permisos != 0 ? permisos : busca.permisos);
  if (ModificaDepartamento(edicion, &busca, &nuevo) != PERFIL_OK) {
    fputs("Ha habido un error al modificar el departamento.\n", stderr);
    VerifiquePermisos();
    return 255;
  }
  fputs("El Usuario o Departamento se ha modificado correctamente.\n", stderr);
  return 0;
}
