// qvnperfi: adds, modifies and deletes the local profile and the session
// profiles from commands of the profile language (standard input or -f), and
// with -r dumps them back into that language.
#include <cstdio>

#include "common/misc/salida_local.h"
#include "profiles/importa/programa.h"
#include "profiles/importa/qvnperfi/qvnperfi.h"
#include "profiles/importa/tablas.h"
#include "platform/utiles/version.h"

namespace {

void Uso() {
  std::fprintf(stderr, "\n%s: Comando de Introduccion Desatendida de Perfiles QUIrven.\n", ProgramaActual());
  Banner(0);
  std::fprintf(stderr, "Uso: %s %s\n", ProgramaActual(),
               "[-h] [-t | -c] [-f<inputfile>] \n\t[-r {[-a [-V<v>] [-R<r>] [-n]] | [-l] | [-s<sesion>]} [-o<outputfile>]]");
  std::fputs("\t-h: ayuda (esta)\n"
             "\t-f<inputfile>: nombre del fichero con comandos de\n"
             "\t             modificacion de perfil. (defecto=stdin)\n"
             "\t-t: todas las operaciones o ninguna (una rechazada: nada cambia)\n"
             "\t-c: comprobar las operaciones sin aplicar ninguna\n"
             "\t-r: volcado de sesiones QUIrven a fichero. \n"
             "\t-s<sesion>: sesion QUIrven a volcar.\n"
             "\t-a: volcado de todas las sesiones y del perfil local a fichero. \n"
             "\t-l: volcado del perfil local a fichero \n"
             "\t-R<r>: Release del fichero a volcar\n\t       Valores posibles para <r> : 0..8\n"
             "\t-V<v>: Version del fichero a volcar\n\t       Valores posibles para <v> : 31, 40, 41, 50, 51 y 52\n"
             "\t-n: no volcar sesiones sin datos de red\n"
             "\t-o<outputfile>: nombre del fichero en el cual se \n"
             "\t              volcara la sesion. (defecto=stdout)\n",
             stderr);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale(false);  // the output may be a dump
  const Importador imp = {"RValnos", Uso, P_Volcado, P_InstalaHooks, P_LookupName, CFG_EDICION_PROTOCOLO};
  return EjecutaImportador(argc, argv, imp);
}
