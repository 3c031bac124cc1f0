// logdim: creates (or empties) the operator logs "quirvenp.log" and
// "quirveng.log" with a number of blank entries.
//
//   logdim [-P] [-G] [-n <#entradas>] [-v]
//
// Exit status: 0; 255 when a selected file fails or after a syntax error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/estado/envvars.h"
#include "common/misc/dir_programa.h"
#include "common/misc/es_fd.h"
#include "common/misc/modos.h"
#include "common/misc/salida_local.h"
#include "platform/perfil/log_operador.h"
#include "platform/utiles/version.h"

namespace {

const char* g_programa = "logdim";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "\n\n%s. Comando de Dimensionamiento de ficheros Log.\n", g_programa);
  Banner(0);
  std::fprintf(f, "\nUso   :    %s [-P] [-G] [-n <#entradas>] [-v]\n", g_programa);
  std::fputs(
      "Siendo :\n"
      "\t-P             : Log de QUIrven/P\n"
      "\t-G             : Log de QUIrven/G\n",
      f);
  std::fprintf(f, "\t-n <#entradas> : Numero de entradas (al menos %d, las de un mensaje entero)\n",
               kMinEntradasLog);
  std::fprintf(f, "\t-v             : Verboso\nPor defecto se crean los dos ficheros con %d entradas\n",
               kEntradasLogDefecto);
}

[[noreturn]] void ErrorSintaxis(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_programa, mensaje.c_str());
  Ayuda(stderr);
  std::exit(255);
}

// The value of -n: a decimal number of entries; 0 means the default. Empty
// when read, else what is wrong with it.
std::string LeeNumero(const char* texto, int* n) {
  if (*texto == '\0') return "falta el numero de entradas";
  long v = 0;
  const long maximo = INT_MAX / GetLogEntrySize();
  for (const char* p = texto; *p != '\0'; ++p) {
    if (!AsciiEsDigito(*p)) return "el numero de entradas se escribe solo con cifras decimales";
    v = v * 10 + (*p - '0');
    if (v > maximo) return "hasta " + std::to_string(maximo) + " entradas";
  }
  *n = v == 0 ? kEntradasLogDefecto : static_cast<int>(v);
  return "";
}

// Lays out the log `fichero` with `entradas` blank entries, under the lock the
// log writers take, so that none of them sees a half-made ring. 0 or -1.
int Dimensiona(const std::string& home, const char* fichero, int entradas, bool verboso) {
  const std::string ruta = home + "/log/" + fichero;
  const int fd = AbrirFicheroDatos(ruta.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC);
  if (fd < 0 || BloqueaLogOperador(fd) != 0 || ::ftruncate(fd, 0) != 0) {
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "\nERROR: No se puede abrir el fichero '%s'\n", ruta.c_str());
    return -1;
  }
  // Written in pieces of at most 256 entries.
  const int tam = GetLogEntrySize();
  const int por_vez = entradas < 256 ? entradas : 256;
  std::vector<char> bloque(static_cast<size_t>(por_vez) * static_cast<size_t>(tam));
  for (int i = 0; i < por_vez; ++i) EntradaLogEnBlanco(bloque.data() + static_cast<size_t>(i) * tam);
  for (int hechas = 0; hechas < entradas; hechas += por_vez) {
    const int n = entradas - hechas < por_vez ? entradas - hechas : por_vez;
    if (FdEscribirTodo(fd, bloque.data(), static_cast<size_t>(n) * tam) != 0) {
      ::close(fd);
      std::fprintf(stderr, "\nERROR: No se puede escribir en el fichero '%s'\n", ruta.c_str());
      return -1;
    }
  }
  if (::close(fd) != 0) {
    std::fprintf(stderr, "\nERROR: No se puede cerrar el fichero '%s'\n", ruta.c_str());
    return -1;
  }
  if (verboso) std::printf("\nFichero '%s' inicializado para %u entradas\n", ruta.c_str(), static_cast<unsigned>(entradas));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_programa = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  bool protocolo = false;
  bool gestion = false;
  bool verboso = false;
  int entradas = kEntradasLogDefecto;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    switch (AsciiMayuscula(argv[i][1])) {
      case 'P':
        protocolo = true;
        break;
      case 'G':
        gestion = true;
        break;
      case 'V':
        verboso = true;
        break;
      case 'N':
        if (i + 1 >= argc) ErrorSintaxis("Error - falta numero");
        if (const std::string m = LeeNumero(argv[i + 1], &entradas); !m.empty())
          ErrorSintaxis("-n " + std::string(argv[i + 1]) + ": " + m);
        // A smaller ring would cut the longest message (a converter's
        // reason) it must keep whole.
        if (entradas < kMinEntradasLog) {
          ErrorSintaxis("-n " + std::string(argv[i + 1]) + ": el log necesita al menos " +
                        std::to_string(kMinEntradasLog) + " entradas, las de un mensaje de " +
                        std::to_string(kMaxMensajeLog) + " bytes entero");
        }
        ++i;
        break;
      default: {
        char mensaje[32];
        std::snprintf(mensaje, sizeof mensaje, "Opcion ilegal -- %c", argv[i][1]);
        ErrorSintaxis(mensaje);
      }
    }
  }
  if (!protocolo && !gestion) protocolo = gestion = true;

  Environment env;
  EnvLookup(&env);
  // Any file that fails makes the whole command fail.
  bool fallo = false;
  if (protocolo && Dimensiona(env.home, kFicheroLogProtocolo, entradas, verboso) != 0) fallo = true;
  if (gestion && Dimensiona(env.home, kFicheroLogGestion, entradas, verboso) != 0) fallo = true;
  std::fflush(stdout);
  return fallo ? 255 : 0;
}
