// zopcmd: sends one request of the management edition for one presentation
// and exits with the absolute value of its result. When the server cannot
// be reached (51) one line on the error stream says why.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/estado/envvars.h"
#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "common/misc/texto_tecleado.h"
#include "common/misc/wrappers.h"
#include "common/qvn_g/codigos.h"
#include "common/qvn_g/peticion.h"
#include "platform/colas/colas.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/perfil.h"

namespace {

constexpr int kSalidaSintaxis = 50;

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fputs(
      "\n\nzopcmd. Peticionario de QUIrven/G en modo comando.\n"
      "\nUso   :    zopcmd -o <operacion> -p <presentacion> [-v] [-w]\n"
      "Siendo :\n"
      "    -o <operacion>     : Operacion a realizar.\n"
      "        InitE    - Inicializar emision\n"
      "        LoadE    - Cargar emision\n"
      "        Send     - Emitir\n"
      "        EndE     - Interrumpir emision\n"
      "        InitR    - Inicializar recepcion\n"
      "        UnloadR  - Descargar recepcion\n"
      "        Recv     - Recibir.\n"
      "        EndR     - Interrumpir recepcion.\n"
      "    -p <presentacion#> : Identificador de la presentacion.\n"
      "    -v                 : Modo verboso.\n"
      "    -w                 : Espera finalizacion de la peticion.\n",
      f);
}

// The presentation as the profiles hold it: the typed name decoded by the
// locale (as the doors that store it decode it) or, when no presentation has
// that name, the bytes as given (a presentation an earlier build stored in
// UTF-8). `*ausente` tells that the profiles were read and neither is there.
// A home without profiles is not looked in (nor made): the name goes to the
// server decoded.
std::string Presentacion(const char* tecleado, bool* ausente) {
  *ausente = false;
  const std::string perfiles = EnvDirHome() + "/cfg/perfiles.db";
  if (::access(perfiles.c_str(), R_OK | W_OK) != 0) {
    std::string latin1, motivo;
    return TextoTecleado(tecleado, "", &latin1, &motivo) ? latin1 : std::string(tecleado);
  }
  bool leido = true;
  std::string nombre;
  const bool hallada = BuscaTecleado(
      tecleado,
      [&leido](const std::string& n) {
        RegistroPerfilG reg{};
        const int rc = LeerPerfilPresentacion(n.c_str(), &reg);
        if (rc != PERFIL_OK && rc != PERFIL_NO_EXISTE) leido = false;
        return rc == PERFIL_OK;
      },
      &nombre);
  *ausente = !hallada && leido;
  return nombre;
}

// Why the request is refused as a syntax error: an operation it does not
// know (the known ones listed) or an identifier past its field's limit.
std::string MotivoSintaxis(const char* operacion, const char* presentacion) {
  std::string conocidas;
  bool conocida = false;
  for (const MsgId* f = MsgIdTable; f->peticion != nullptr; ++f) {
    conocida = conocida || std::string(f->peticion) == operacion;
    conocidas += (conocidas.empty() ? "" : ", ") + std::string(f->peticion);
  }
  if (!conocida) return std::string("operacion desconocida: ") + operacion + " (" + conocidas + ")";
  const std::string m = MotivoLimite("-p (presentacion)", presentacion, PET_PRESENTACION_MAX);
  return m.empty() ? std::string("peticion no valida") : m;
}

[[noreturn]] void Uso(const char* mensaje) {
  std::fprintf(stderr, "zopcmd: %s", mensaje);
  Ayuda(stderr);
  std::exit(kSalidaSintaxis);
}

}  // namespace

int main(int argc, char** argv) {
  // Its output is messages alone: a stored name reads decoded wherever
  // they go.
  MensajesEnLocale();
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  char operacion[24] = "";
  // Wider than any identifier: a longer one must reach the request check
  // whole enough to be refused there.
  char presentacion[64] = "";
  const char* tecleada = "";
  const char* op_tecleada = "";
  bool hay_operacion = false;
  bool hay_presentacion = false;
  int verbose = 0;
  int wait = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    const char letra = argv[i][1];
    switch (AsciiMinuscula(letra)) {
      case 'o':
        if (i + 1 >= argc) Uso("Error - falta operacion");
        op_tecleada = argv[i + 1];
        w_strncpy(operacion, sizeof operacion, argv[++i]);
        hay_operacion = true;
        break;
      case 'p':
        if (i + 1 >= argc) Uso("Error - falta presentacion");
        tecleada = argv[++i];
        hay_presentacion = true;
        break;
      case 'v':
        verbose = 1;
        break;
      case 'w':
        wait = 1;
        break;
      default: {
        char mensaje[32];
        std::snprintf(mensaje, sizeof mensaje, "Opcion ilegal -- %c", letra);
        Uso(mensaje);
      }
    }
  }
  if (!hay_operacion) Uso("Error - falta operacion");
  if (!hay_presentacion) Uso("Error - falta presentacion");
  // A blank identifier names no presentation (the store is not asked).
  if (std::string(tecleada).find_first_not_of(" \t") == std::string::npos)
    Uso("Error - presentacion vacia (-p sin identificador)");
  bool ausente = false;
  const std::string nombre = Presentacion(tecleada, &ausente);
  w_strncpy(presentacion, sizeof presentacion, nombre.c_str());
  const long long r = std::llabs(QUIrvenG_Req(operacion, presentacion, wait, verbose));
  // The server's queue could not be reached: why, for whoever ran it (a
  // home that is no installation, a refused queue directory, no live
  // server, another account's file in its place).
  if (r == QVG_GINIT) {
    bool escrito = false;
    const char* motivo = ColasMotivoSinCola(ClaveCola{MODULO_SERVIDOR_G, 0}, &escrito);
    if (escrito) {
      std::fputs("zopcmd: servidor de gestion no accesible (linea anterior)\n", stderr);
    } else if (*motivo != '\0') {
      std::fprintf(stderr, "zopcmd: servidor de gestion no accesible: %s\n", motivo);
    }
  }
  // The name that was not found, as it was typed.
  if (r == QVG_NO_PERFILG && ausente) std::fprintf(stderr, "zopcmd: no existe la presentacion %s\n", tecleada);
  // A refused request says what is wrong in it.
  if (r == QVG_SYNTAX) std::fprintf(stderr, "zopcmd: %s\n", MotivoSintaxis(op_tecleada, nombre.c_str()).c_str());
  // The exit status keeps 8 bits: a failure must never read as 0.
  if (r != 0 && (r & 0xFF) == 0) return 255;
  return static_cast<int>(r & 0xFF);
}
