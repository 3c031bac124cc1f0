// deplist: lists the departments of the protocol edition (-p), of the
// management edition (-g), or both (the protocol edition first).
#include <cstdio>
#include <string>

#include "admin/departamentos/comun.h"
#include "common/misc/salida_local.h"

using namespace departamentos;

namespace {

// Prints the departments of the editions asked for, one block per edition. Lista fetches all user
// names in one call and then looks each one up for its sessions and permissions. A record that
// cannot be read gets an error line in its place, and the listing goes on with the next.
const Comando kComando = {
    "\n\n%s. Utilidad para Listar los Departamentos de\nQUIrven Distribuido Departamental.\n",
    "\nUso   : %s [-p | -g]\n",
    "    -p\t: Muestra los Departamentos de QUIrven/P. Opcion por defecto.\n"
    "    -g\t: Muestra los Departamentos de QUIrven/G.\n",
};

void Lista(int edicion) {
  fputs("-----------------------------------\n", stderr);
  fprintf(stderr, "Departamentos/Usuarios de QUIrven/%c\n", LetraEdicion(edicion));
  fputs("-----------------------------------\n", stderr);
  // One flat array of fixed-width slots: name i starts at i times kTamUsuarioDepartamento, so the
  // third name starts two slots in.
  char usuarios[kMaxDepartamentos * kTamUsuarioDepartamento];
  const int n = DameListaDepartamentos(edicion, kMaxDepartamentos, usuarios);
  // A negative count means the query failed, which is kept apart from zero, an edition without
  // departments.
  if (n < 0) {
    fputs("Ha habido un error al consultar los departamentos.\n", stderr);
    VerifiquePermisos();
    return;
  }
  if (n == 0) fputs("No existen Departamentos.\n", stderr);
  for (int i = 0; i < n; ++i) {
    const std::string usuario(usuarios + static_cast<size_t>(i) * kTamUsuarioDepartamento);
    fprintf(stderr, "\t* Departamento/Usuario: %s\n", usuario.c_str());
    RegistroDepartamento reg = Registro(usuario);
    if (DepartamentoLogin(edicion, &reg) != PERFIL_OK) {
      fputs("Error al leer los datos del Usuario/Departamento.\n", stderr);
    } else {
      fprintf(stderr, "\t* Sesiones: %s\n", reg.sesiones);
      fprintf(stderr, "\t* Permisos: %d\n", reg.permisos);
    }
    fprintf(stderr, "%s\n", std::string(68, '-').c_str());
  }
  fprintf(stderr, "Leidos un total de %d Usuarios/Departamentos\n\n\n", n);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  Inicio(kComando, argc, argv);
  // Two flags instead of one edition, because both may be given; "-g -p" still lists the protocol
  // edition first.
  bool protocolo = false, gestion = false;
  RecorreOpciones(argc, argv, [&](Opcion o) {
    switch (o.letra) {
      case 'p': protocolo = true; break;
      case 'g': gestion = true; break;
      default: OpcionIlegal(o.letra);
    }
  });
  if (!protocolo && !gestion) FaltanParametros();
  if (protocolo) Lista(kEdicionProtocolo);
  if (gestion) Lista(kEdicionGestion);
  return 0;
}
