// sesmsg: sends one control message (connect, release, or a text for the
// remote operator) for a session to the protocol engine's queue 78.
//
//   sesmsg {E00|E11} <sesion#>
//   sesmsg EOP <sesion#> <texto>
//
// The session is looked up in the profiles as every door looks up a typed
// name, and the engine is sent its stored name. What the engine makes of
// the message it reports in its own log and to the menus.
//
// Exit status: 0 when sent; 255, with the reason, when the session is not
// stored, the engine's queue cannot be reached or the message cannot be
// sent, after a syntax error and for an unknown identifier.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ayuda.h"
#include "common/misc/dir_programa.h"
#include "common/misc/mensaje_control.h"
#include "common/misc/salida_local.h"
#include "platform/colas/colas.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/nombre_tecleado.h"

namespace {

struct IdentificadorMensaje {
  const char* nombre;
  uint16_t tipo;
};

// Searched in order until the null name.
constexpr IdentificadorMensaje kIdentificadores[] = {
    {"E00", kMsgControlE00},
    {"E11", kMsgControlE11},
    {"EOP", kMsgControlEOP},
    {nullptr, 0},
};

const char* g_programa = "sesmsg";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "\nUso   :\t%s {E00|E11} <sesion#>\n", g_programa);
  std::fprintf(f, "\n\t%s EOP <sesion#> <texto>\n", g_programa);
}

[[noreturn]] void ErrorSintaxis(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_programa, mensaje.c_str());
  Ayuda(stderr);
  std::exit(255);
}

// A request that could not be made: the reason, no usage.
[[noreturn]] void Falla(const std::string& motivo) {
  std::fprintf(stderr, "%s: %s\n", g_programa, motivo.c_str());
  std::exit(255);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_programa = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  std::string directorio;
  if (!CambiaADirectorioPrograma(argv[0], &directorio)) ErrorSintaxis(directorio + ": directorio invalido");
  if (argc < 2) ErrorSintaxis("Sintaxis incorrecta: falta el identificador de mensaje (E00, E11 o EOP)");

  const IdentificadorMensaje* id = kIdentificadores;
  while (id->nombre != nullptr && std::strcmp(id->nombre, argv[1]) != 0) ++id;
  if (id->nombre == nullptr) ErrorSintaxis(std::string(argv[1]) + " : identificador de mensaje desconocido");
  const int necesarios = id->tipo == kMsgControlEOP ? 4 : 3;
  if (argc < necesarios)
    ErrorSintaxis(std::string("Sintaxis incorrecta: ") + id->nombre + " necesita " +
                  (id->tipo == kMsgControlEOP ? "<sesion#> y <texto>" : "<sesion#>"));
  // The session as stored, found as every door finds a typed name: the
  // engine is sent the stored bytes. A name stored nowhere is refused.
  std::string sesion;
  if (!PerfilTecleado(true, argv[2], &sesion)) {
    // A longer name would be cut to another's: named by its limit.
    if (const std::string m = MotivoLimite("<sesion#>", sesion, kLimiteSesion); !m.empty())
      ErrorSintaxis(m + ": " + argv[2]);
    Falla(std::string("no existe la sesion ") + argv[2]);
  }
  // A longer text would be cut short: refused naming its limit.
  if (id->tipo == kMsgControlEOP) {
    if (const std::string m = MotivoLimite("<texto>", argv[3], sizeof MensajeControlSesion::texto - 1); !m.empty())
      ErrorSintaxis(m);
  }

  ClaveCola propia{MODULO_SESMSG, GetInstance()};
  int qid = -1;
  if (GetMsgQueueID(&propia, MODULO_MOTOR_P, &qid) < 0)
    Falla("el motor de protocolo no esta arrancado (no hay cola del motor): mensaje no enviado");

  MensajeControlSesion m;
  const int longitud =
      CodificaMensajeControl(&m, id->tipo, sesion.c_str(), id->tipo == kMsgControlEOP ? argv[3] : nullptr);
  const int r = SendMsgQueueID(qid, &propia, id->tipo, &m, longitud);
  CloseMsgQueueID(qid, &propia, MODULO_MOTOR_P);
  if (r != 0) Falla("no se pudo enviar el mensaje a la cola del motor de protocolo");
  return 0;
}
