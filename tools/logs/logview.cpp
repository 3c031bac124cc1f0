// logview: prints the entries of an operator log that match a filter.
//
//   logview -P|G [-s sesion] [-f DDMMAAAA] [-h HHMMSS]
//
// -f takes a date and -h an hour that exist; any other value is refused
// naming the option.
//
// Exit status: 0; 255 for a missing or invalid value or a log that cannot be
// opened; 1 for an unknown option letter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/misc/dir_programa.h"
#include "common/misc/salida_local.h"
#include "common/misc/texto_tecleado.h"
#include "common/misc/wrappers.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/log_operador.h"
#include "platform/utiles/version.h"
#include "profiles/lib/chequeos.h"

namespace {

const char* g_programa = "logview";

void Ayuda(const std::string& mensaje) {
  std::fprintf(stderr, "%s ", g_programa);
  Banner(0);
  std::fprintf(stderr, "%s\n", mensaje.c_str());
  std::fprintf(stderr, "\nComando de visulizacion de Log de QUIrven\n");
  std::fprintf(stderr,
               "Uso: %s -P|G [-s sesion] [-f DDMMAAAA] [-h HHMMSS]\nSiendo:\n    -P Log de QUIrven/P\n"
               "    -G Log de QUIrven/G\n    -s sesion\n    -f fecha DDMMAAAA\n    -h hora  HHMMSS\n"
               "    Todos los parametros son opcionales\n",
               g_programa);
}

[[noreturn]] void Termina(const std::string& mensaje, int salida) {
  Ayuda(mensaje);
  std::exit(salida);
}

// The filter with its defaults: any name, any day, protocol edition.
FiltroLog FiltroInicial() {
  FiltroLog f;
  std::memset(&f, 0, sizeof f);
  std::memset(f.nombre, '0', sizeof f.nombre - 1);
  std::memset(f.fecha, '1', sizeof f.fecha - 1);
  std::memcpy(f.hora, "000000", sizeof f.hora - 1);
  f.edicion = kEdicionLogProtocolo;
  f.sentido = ' ';
  return f;
}

// A date or hour filter: exactly as many digits as its field holds (a
// longer value is refused, never cut), read by the rule the menus' filter
// uses; copied into the field when valid.
template <size_t N>
bool FechaHoraValida(const char* valor, char (&campo)[N], int (*regla)(char*, int)) {
  if (std::strlen(valor) != N - 1) return false;
  char copia[N];
  std::memcpy(copia, valor, N);
  if (regla(copia, 1) == 0) return false;
  std::memcpy(campo, valor, N);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_programa = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(""); });
  std::string directorio;
  if (!CambiaADirectorioPrograma(argv[0], &directorio)) {
    Termina(std::string(g_programa) + ": " + directorio + ": directorio invalido", 255);
  }

  FiltroLog filtro = FiltroInicial();
  bool protocolo = false;
  bool gestion = false;
  const char* sesion = nullptr;  // as typed
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    const char letra = argv[i][1];
    switch (AsciiMayuscula(letra)) {
      case 'F':
        if (i + 1 >= argc) Termina("Error - falta fecha", 255);
        ++i;
        if (!FechaHoraValida(argv[i], filtro.fecha, ValidaFecha))
          Termina(std::string("Error - -f: fecha invalida (DDMMAAAA, un dia que exista): ") + argv[i], 255);
        break;
      case 'H':
        if (i + 1 >= argc) Termina("Error - falta hora", 255);
        ++i;
        if (!FechaHoraValida(argv[i], filtro.hora, ValidaHora))
          Termina(std::string("Error - -h: hora invalida (HHMMSS, de 000000 a 235959): ") + argv[i], 255);
        break;
      case 'S':
        if (i + 1 >= argc) Termina("Error - falta sesion", 255);
        sesion = argv[++i];
        break;
      case 'G':
        gestion = true;
        break;
      case 'P':
        protocolo = true;
        break;
      default: {
        char mensaje[32];
        std::snprintf(mensaje, sizeof mensaje, "Opcion ilegal -- %c", letra);
        Termina(mensaje, 1);
      }
    }
  }
  if (protocolo && gestion) Ayuda("Especifique -P o -G");
  filtro.edicion = gestion ? kEdicionLogGestion : kEdicionLogProtocolo;

  Environment env;
  EnvLookup(&env);
  if (env.debug_level != 0) ELogOpen(static_cast<unsigned>(env.debug_level), nullptr);

  // Each entry whole: its message is not cut to a screen's width. A typed
  // name is looked for decoded as the doors that store names decode it,
  // then as given (entries an earlier build wrote in UTF-8).
  std::vector<std::string> lineas;
  int n = 0;
  if (sesion == nullptr) {
    n = LeerLogCompleto(&filtro, &lineas);
  } else {
    // The limit holds for the name as it is looked for (a letter typed in
    // two bytes is stored in one): a longer candidate would be cut to
    // another session's (or to the 26 zeros that mean any session), so it
    // is not looked for, and a name found no way that is too long is refused.
    std::string nombre;
    const bool hallado = BuscaTecleado(
        sesion,
        [&](const std::string& nom) {
          if (nom.size() > kLimiteSesion) return false;
          w_strncpy(filtro.nombre, sizeof filtro.nombre, nom.c_str());
          lineas.clear();
          n = LeerLogCompleto(&filtro, &lineas);
          return n != 0;
        },
        &nombre);
    if (!hallado) {
      if (const std::string m = MotivoLimite("-s (sesion)", nombre, kLimiteSesion); !m.empty())
        Termina(std::string(g_programa) + ": " + m + ": " + sesion, 255);
    }
  }
  int salida = 0;
  if (n < 0) {
    // A log that cannot be read is a failure, not an empty result.
    std::fputs("Error al abrir fichero de log", stderr);
    salida = 255;
  } else if (n == 0) {
    std::printf("No existen entradas en el fichero de log con ese filtro");
    if (sesion != nullptr) std::printf(" (sesion %s)", sesion);
  } else {
    for (const std::string& l : lineas) std::printf("%s\n", l.c_str());
  }
  ELogClose();
  std::fflush(stdout);
  return salida;
}
