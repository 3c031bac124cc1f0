// perfprint: lists profiles of both editions on the standard output.
// perfprint [ -grapsv ]: g presentations, r remotes, a applications, p the
// local profile, s sessions (the default), v a heading before each list.
// Exit status 0; 1 after an illegal letter.
#include <cstdio>
#include <cstdlib>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/dir_programa.h"
#include "common/misc/salida_local.h"
#include "platform/utiles/version.h"
#include "profiles/lib/consultas.h"

namespace {

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f, const char* prog) {
  std::fprintf(f, "\n\n%s. Utilidad de Impresion de Ficheros de Perfiles QUIrven.\n", prog);
  Banner(0);
  std::fprintf(f, "\nUso   :    %s [ -grapsv ]\n", prog);
  std::fputs("Siendo :\n"
             "    -g     : Presentaciones QUIrven/G.\n"
             "    -r     : Remotos QUIrven/G.\n"
             "    -a     : Aplicaciones QUIrven/G.\n"
             "    -p     : Local QUIrven/P.\n"
             "    -s     : Sesiones QUIrven/P.(Defecto)\n"
             "    -v     : Imprime cabeceras.\n",
             f);
}

[[noreturn]] void OpcionIlegal(const char* prog, char letra) {
  std::fprintf(stderr, "%s: Opcion ilegal -- %c", prog, letra);
  Ayuda(stderr, prog);
  std::exit(1);
}

void Cabecera(bool v, const char* l1, const char* l2) {
  if (!v) return;
  std::fputs(l1, stdout);
  std::fputs(l2, stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  const char* prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout, "perfprint"); });
  bool g = false, r = false, a = false, p = false, s = false, v = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    for (const char* c = argv[i] + 1; *c != '\0'; ++c) {
      switch (AsciiMinuscula(*c)) {
        case 'g': g = true; break;
        case 'r': r = true; break;
        case 'a': a = true; break;
        case 'p': p = true; break;
        case 's': s = true; break;
        case 'v': v = true; break;
        default: OpcionIlegal(prog, *c);
      }
    }
  }
  if (!g && !r && !a && !p && !s) s = true;
  if (g) {
    // A name fills its 26 columns and a blank parts it from the codes.
    Cabecera(v, "PRESENTACION               LOCAL     REMOTO    APLIC  SESIONES\n",
             "========================== ========= ========= ====== ========\n");
    PrintBufferPresentaciones(stdout, kPerfilGPresentacion);
  }
  if (r) {
    Cabecera(v, "REMOTO\n", "=========\n");
    PrintBufferPresentaciones(stdout, kPerfilGRemoto);
  }
  if (a) {
    Cabecera(v, "APLICACION\n", "======\n");
    PrintBufferPresentaciones(stdout, kPerfilGAplicacion);
  }
  if (p) {
    Cabecera(v, "LOCAL P\n", "=========\n");
    ImprimePerfilLocal(stdout);
  }
  if (s) {
    // The heading names the last two columns as it always has; they hold
    // the network and the address.
    Cabecera(v, "SESION                     LOCAL     REMOTO    APLIC  DIR LOCAL       DIR REMOTA\n",
             "========================== ========= ========= ====== =============== ============== \n");
    ImprimeListaSesiones(stdout);
  }
  std::fflush(stdout);
  return 0;
}
