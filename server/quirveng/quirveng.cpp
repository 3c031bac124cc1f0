// quirveng: the management server. Takes no arguments. The main thread
// builds the presentation manager, opens queue 79 through the gateway and
// receives and dispatches messages until the receive fails (the queue was
// removed); then every machine is told to end and waited for. Before each
// message of the engine, and at least once a second, it looks whether the
// engine's queue is still held by the same engine: when it is gone or new,
// every machine is told (its sessions in progress are lost) and the log
// says so with the engine's generation.
//
// Exit status: 0 after the orderly end, 1 when the start failed (no live
// engine on queue 78 within the start-up wait, QVN_ESPERA_ARRANQUE, or a
// refused setting of it; a queue file of another account; any exception).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "common/misc/ayuda.h"
#include "common/misc/dir_programa.h"
#include "common/misc/salida_local.h"
#include "platform/utiles/version.h"
#include "server/core/error_quirven.h"
#include "server/core/logger.h"
#include "server/core/procesos.h"
#include "server/core/qvg_ipc.h"
#include "server/quirveng/gestor_presentaciones.h"

using namespace qvn::srv;

namespace {
// How often, at least, the engine's queue is looked at.
constexpr int kMiradaMotorMs = 1000;
}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  SinArgumentos(argc, argv,
                "Uso: quirveng\n\tSin argumentos: servidor de QUIrven/G de la instalacion de QVN_HOME (cola 79).\n");
  Banner(0);
  // The converters shipped beside this program are the ones started ahead.
  FijaDirectorioConversores(DirectorioDelPrograma(argv[0]));
  try {
    GestorPresentaciones gestor;
    QvgIpc* ipc = QvgIpc::ObtenerInstancia();
    gestor.RecuperarPendientes();
    uint32_t generacion = ipc->GeneracionMotor();
    auto ultima = std::chrono::steady_clock::now();
    for (;;) {
      ipc = QvgIpc::ObtenerInstancia();
      std::string presentacion;
      EventoQuirven* evento = nullptr;
      bool del_motor = false;
      if (!ipc->RecibirMensaje(presentacion, evento, kMiradaMotorMs, &del_motor)) break;
      const auto ahora = std::chrono::steady_clock::now();
      if (del_motor || ahora - ultima >= std::chrono::milliseconds(kMiradaMotorMs)) {
        ultima = ahora;
        // A machine may have counted a new engine on its own send already.
        const uint32_t g = ipc->ComprobarMotor();
        if (g != generacion) {
          generacion = g;
          gestor.NotificarMotorPerdido();
          Logger::LogMain(0, "[QUIRVENG]: motor QUIRVEN/P perdido o nuevo (generacion %u): avisadas las presentaciones\n",
                          static_cast<unsigned>(g));
        }
      }
      if (evento->Tipo() == NULO) continue;
      gestor.ProcesarEvento(presentacion, evento);
    }
    gestor.NotificarFinTodas();
    gestor.EsperarFin();
    // The last notices of requesters that still read go out before the end.
    ipc->VaciarAvisos(2000);
    std::printf("[%s] [QUIRVENG]:End\n", FechaHoraLocal().c_str());
    std::fflush(stdout);
  } catch (const ErrorQuirven& e) {
    e.Informe();
    return 1;
  } catch (const std::exception& e) {
    std::printf("[%s] [QUIRVENG][exception]:%s\n", FechaHoraLocal().c_str(), e.what());
    std::fflush(stdout);
    return 1;
  } catch (...) {
    std::printf("[%s] [QUIRVENG][exception???]\n", FechaHoraLocal().c_str());
    std::fflush(stdout);
    return 1;
  }
  return 0;
}
