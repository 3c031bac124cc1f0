// The engine process: environment, log, crypto, queue 78, the kernel.
#include "protocol/motor.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "platform/colas/colas.h"
#include "platform/entorno/entorno.h"
#include "platform/entorno/enviador_hilo.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil.h"
#include "protocol/entorno_quirvenp.h"
#include "protocol/quirvenp.h"
#include "protocol/soporte/direcciones.h"

namespace {

volatile sig_atomic_t g_fin = 0;
volatile sig_atomic_t g_volcar = 0;

void AlTerminar(int) { g_fin = 1; }
void AlVolcar(int) { g_volcar = 1; }

// SIGUSR1: what the layers' monitors hold, written to the error stream by
// the kernel's own thread between two polls.
void Volcar(const Nucleo& nucleo) {
  g_volcar = 0;
  const std::string t = VolcadoRanuras(nucleo);
  size_t desde = 0;
  for (size_t fin = t.find('\n'); fin != std::string::npos; desde = fin + 1, fin = t.find('\n', desde)) {
    _Alarma(1, "%.*s", static_cast<int>(fin - desde), t.c_str() + desde);
  }
}

// The bridge, stopping the kernel once SIGTERM or SIGINT has arrived.
class EntornoMotor : public EntornoColas {
 public:
  using EntornoColas::EntornoColas;
  void Sondear(Nucleo& nucleo, int espera_ms) override {
    if (g_fin != 0) {
      nucleo.Detener();
      return;
    }
    if (g_volcar != 0) Volcar(nucleo);
    EntornoColas::Sondear(nucleo, espera_ms);
    if (g_volcar != 0) Volcar(nucleo);
    if (g_fin != 0) nucleo.Detener();
  }
};

// Settings the system reads through its context.
void LeerAjustes(Contexto* c) {
  for (const char* nombre : {"QVN_AVANCE", "QVN_TIDLE"}) {
    if (const char* v = std::getenv(nombre)) c->ajustes[nombre] = v;
  }
}

// The host names of the sessions that check their callers are looked up
// apart from the start, so that a partner's first call finds its name
// resolved; the loop that serves the sessions never waits for a lookup.
void AnticiparNombresDeSesiones() {
  Perfil_sesion ps;
  uint64_t cursor = 0;
  while (BuscarSecPerfilSesion(&ps, &cursor) == PERFIL_OK)
    if (ps.red.validar_ip_remota != 'N') AnticiparNombres(ps.red.remotas);
}

}  // namespace

int MotorMain(int argc, char** argv, const char* programa, const PreparacionMotor& preparar) {
  (void)argv;
  if (argc > 1) {
    std::fprintf(stderr, "Uso: %s\n\tSin argumentos: motor de protocolo (cola 78).\n", programa);
    return 1;
  }
  Environment entorno{};
  EnvLookup(&entorno);
  ELogOpen(entorno.debug_level > 0 ? static_cast<unsigned>(entorno.debug_level) : 0u, nullptr);
  // A home that is no installation (mistyped, or relative to another
  // directory) has no local profile: said with the home and the store
  // looked at, before anything (the queue directory) is made there.
  if (std::string motivo; !EnvHomeInstalacion(&motivo)) {
    ambito = programa;
    _Alarma(1, "No existe perfil de entorno local. %s", motivo.c_str());
    return 1;
  }
  QVNCR_Init();
  const std::string datos = EnvDirDatos();
  PKEY_SetStore(datos.c_str());
  IPC_Init(datos.c_str(), 0, 0);

  struct sigaction sa {};
  sa.sa_handler = AlTerminar;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = AlVolcar;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  PerfilesAlmacen perfiles;
  RelojSistema reloj;
  Registro registro;
  Contexto contexto;
  contexto.perfiles = &perfiles;
  contexto.reloj = &reloj;
  contexto.registro = &registro;
  contexto.directorio_datos = datos;
  LeerAjustes(&contexto);

  const std::string dir_log = EnvDirHome() + "/log/";
  TablaEntorno tabla = TablaQuirvenp({dir_log + kFicheroLogProtocolo, dir_log + "motorp.log"}, contexto);
  // The queue sends run on a thread of their own, beside the protocol's work;
  // at the end it gets the queue layer's send time-out to hand over the rest.
  EntornoMotor puente(MODULO_MOTOR_P, tabla, contexto,
                      std::make_unique<EnviadorEnHilo>(std::make_unique<EnviadorColas>(), EnviadorEnHilo::kTope,
                                                       ColasSendTimeout()));
  if (puente.Abrir() != 0) {
    ambito = programa;
    _Alarma(1, "La cola %d esta en uso por otro motor o no se puede crear", MODULO_MOTOR_P);
    return 1;
  }
  // And the queue is read on another, so that the receives' kernel work
  // also runs beside it.
  puente.RecibirEnHilo();
  Sistema sistema = SistemaQuirvenp();
  // The node stamps this engine start: PIds of an earlier run never match.
  const int64_t nodo = (static_cast<int64_t>(time(nullptr)) << 22) ^ static_cast<int64_t>(getpid());
  Nucleo nucleo(sistema, contexto, puente, nodo);
  if (preparar) preparar(nucleo);
  AnticiparNombresDeSesiones();
  LogInfo(1, "%s: motor arrancado (cola %d)\n", programa, MODULO_MOTOR_P);
  // An idle engine waits up to half a second for a message; while an outbox
  // waits for a full peer the wait also ends as soon as that peer has room.
  nucleo.Ejecutar(500);
  puente.Vaciar();
  puente.Cerrar();
  QVNCR_End();
  if (g_fin != 0 || puente.Perdida()) {
    LogInfo(1, "%s: motor detenido\n", programa);
    return 0;
  }
  // Halted at start: where the local profile was looked for.
  if (Perfil_local local{}; perfiles.LeerPerfilLocal(&local) != 0) {
    ambito = programa;
    _Alarma(1, "Perfil de entorno local buscado en %s/cfg/perfiles.db (QVN_HOME=%s)", EnvDirHomeAbsoluto().c_str(),
            EnvDirHome().c_str());
  }
  return 1;
}
