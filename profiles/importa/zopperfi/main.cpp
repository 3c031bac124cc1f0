// zopperfi: adds, modifies and deletes the management edition's profiles
// and emission-file entries from commands of the profile language
// (standard input or -f), and with -r dumps them back into that language.
#include <cstdio>

#include "common/misc/salida_local.h"
#include "platform/utiles/version.h"
#include "profiles/importa/programa.h"
#include "profiles/importa/zopperfi/zopperfi.h"

namespace {

void Uso() {
  std::fprintf(stderr, "\n%s: Comando de Introduccion Desatendida de Perfiles QUIrven/G.\n", ProgramaActual());
  Banner(0);
  std::fprintf(stderr, "Uso: %s %s\n", ProgramaActual(),
               "[-h] [-t | -c] [-f<inputfile>] \n\t[-r {[-a [-V<v>] [-R<r>]] | [-s<presentacion>]} [-o<outputfile>]]");
  std::fputs("\t-h: ayuda (esta)\n"
             "\t-f<inputfile>: nombre del fichero con comandos de\n"
             "\t             modificacion de perfil. (defecto=stdin)\n"
             "\t-t: todas las operaciones o ninguna (una rechazada: nada cambia)\n"
             "\t-c: comprobar las operaciones sin aplicar ninguna\n"
             "\t-r: volcado de presentaciones QUIrven/G a fichero. \n"
             "\t-s<presentacion>: presentacion QUIrven/G a volcar.\n"
             "\t-a: volcado de todas las presentaciones a fichero. \n"
             "\t-R<r>: Release del fichero a volcar.\n\t       Valores validos de <r> 0..8\n"
             "\t-V<v>: Version del fichero a volcar.\n\t       Valores validos de <v> 31, 40, 41, 50, 51 y 52\n"
             "\t-o<outputfile>: nombre del fichero en el cual se \n"
             "\t              volcara la sesion. (defecto=stdout)\n",
             stderr);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale(false);  // the output may be a dump
  const Importador imp = {"RVaos", Uso, G_DumpPresentaciones, G_InstalaHooks, G_LookupPerfil, CFG_EDICION_GESTION};
  return EjecutaImportador(argc, argv, imp);
}
