#include "server/maquina/estados_recepcion.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "common/qvn_g/codigos.h"
#include "convert/lib/plantilla.h"
#include "server/core/presentacion.h"
#include "server/core/logger.h"
#include "server/core/procesos.h"
#include "server/core/qvg_ipc.h"
#include "server/lib/diario_cierre.h"
#include "server/lib/diario_descarga.h"
#include "server/lib/gsts.h"
#include "server/maquina/estados_emision.h"
#include "server/maquina/maquina_estados.h"

namespace qvn::srv {

namespace {

constexpr uint32_t kResultadoCancelado = kResultadoAnulada;  // CANCELED_REQ
constexpr uint32_t kResultadoNoEjecutable = 1;  // CMD_EXEC
// The code of an unload killed with no process to report its end.
constexpr int kResultadoMuerto = -1;

// The CSB versions that have an unload converter.
bool VersionConocida(int version) { return version == 41 || version == 52; }

// Whether no unload of reception `id` ever began: its journal shows none.
bool DescargaSinEmpezar(const std::string& id, const Presentacion& presentacion) {
  const std::string diario = RutaFicheroPresentacion(id, 'R', ".dsc");
  return diario.empty() || EstadoDiarioDescarga(diario, AdmisionDiario(presentacion), nullptr) ==
                               EstadoDescarga::kNinguna;
}

}  // namespace

AdmiteRuta AdmisionDiario(const Presentacion& presentacion) {
  return std::bind_front(Tmp_RutaDeDestino, presentacion.DestinoRecepcion());
}

void ApartaDiarioRechazado(const std::string& id, const std::string& diario, const std::string& motivo) {
  Logger::LogAviso("diario de descarga %s de la recepcion %s rechazado (%s): no se toca nada de lo que nombra; "
                   "queda aparte como %s.rechazado\n",
                   diario.c_str(), id.c_str(), motivo.c_str(), diario.c_str());
  if (!ApartarDiarioRechazado(diario, kResultadoDiarioRechazado)) {
    Logger::LogAviso("no se aparta el diario de descarga %s: %s\n", diario.c_str(), std::strerror(errno));
  }
}

void AgregaEstados_Recepcion(MaquinaEstados_Transmision& maquina) {
  maquina.AgregaEstado(std::make_unique<Estado_Reposo_R>(maquina));
  maquina.AgregaEstado(std::make_unique<Estado_Recibiendo>(maquina));
  maquina.AgregaEstado(std::make_unique<Estado_Descargando>(maquina));
  maquina.AgregaEstado(std::make_unique<Estado_Transmitida_R>(maquina));
  maquina.AgregaEstado(std::make_unique<Estado_Interrumpida_R>(maquina));
  maquina.AgregaEstado(std::make_unique<Estado_Cierre>(maquina));
}

// --- INICIO ---------------------------------------------------------------

Estado_Reposo_R::Estado_Reposo_R(IMaquinaEstados& maquina) : EstadoBase("INICIO", maquina) {
  maquina_.PonResultado(0);
  // The entry removes the record it has just written (GSTS_Resetea): no
  // sync is spent on it.
  registro_pasajero_ = true;
}

void Estado_Reposo_R::Entrar() {
  // A new run must not show the result or transfer identifier of the last.
  maquina_.PonResultado(0);
  sesiones_.LimpiaTid();
  EstadoBase::Entrar();
  GSTS_Resetea(presentacion_.c_str(), 'R');
  // A closing journal left behind (its server killed after the pending mark
  // went) must not be taken for this run's.
  const std::string diario = RutaDiarioCierre(presentacion_, 'R');
  if (!diario.empty()) unlink(diario.c_str());
}

// Once the engine has an accepted A2R it may receive the whole file and end
// the activity, and the sender then counts the file as delivered. The
// pending marker is written first, so that a server that dies before the
// next state's entry finds the reception again when it starts (from the
// buffers), instead of leaving a received buffer that nothing unloads and
// the next reception deletes.
void Estado_Reposo_R::MarcaPendienteAntesDeAceptar() { GSTS_PonPendiente(presentacion_.c_str(), 'R'); }

std::string Estado_Reposo_R::Procesar() {
  for (;;) {
    EventoQuirven* ev = nullptr;
    if (!EsperaEvento(ev)) return kFin;
    TrazaEvento("MID", *ev);
    switch (ev->Tipo()) {
      case TRANSMITE:
        if (!LanzarComandoPrevio(maquina_)) return "FINALIZADA";
        sesiones_.GeneraTid();
        MarcaPendienteAntesDeAceptar();
        for (auto& [sesion, s] : sesiones_.Entradas()) {
          EnviaA2R(sesion, 0, secuencia_, sesiones_.Tid());
          s.estado = EN_CURSO;
        }
        return "TRANSMITIENDO";
      case A2P: {
        const bool previo = LanzarComandoPrevio(maquina_);
        if (previo) {
          sesiones_.GeneraTid();
          MarcaPendienteAntesDeAceptar();
        }
        EnviaA2R(ev->Id(), previo ? 0 : 1, secuencia_, sesiones_.Tid());
        if (!previo) return "FINALIZADA";
        sesiones_.PonEstadoSesion(ev->Id(), EN_CURSO);
        return "TRANSMITIENDO";
      }
      case TACK:
        EnviaAck(ev->Id(), 0);
        Registro(12, nullptr);
        return kFin;
      default:
        Registro(12, nullptr);
        return kFin;
    }
  }
}

// --- TRANSMITIENDO --------------------------------------------------------

Estado_Recibiendo::Estado_Recibiendo(IMaquinaEstados& maquina) : EstadoBase(kTransmitiendo, maquina) {}

void Estado_Recibiendo::Entrar() {
  EstadoBase::Entrar();
  maquina_.PonResultado(0);
  GSTS_PonPendiente(presentacion_.c_str(), 'R');
}

std::string Estado_Recibiendo::Procesar() {
  std::string siguiente = nombre_;
  int16_t incidente = 0;
  while (siguiente == nombre_) {
    EventoQuirven* ev = nullptr;
    if (!EsperaEvento(ev)) {
      maquina_.CambioEstado("INTERRUMPIDA", true);
      return kFin;
    }
    TrazaEvento("PR", *ev);
    switch (ev->Tipo()) {
      case A4P:
        sesiones_.FinRecepcionSesion(ev->Id());
        EnviaMotor(EventoQuirven(A4R, 'R', ev->Id()));
        break;
      case A7I:
        sesiones_.PonEstadoSesion(ev->Id(), INTERRUMPIDA);
        incidente = ev->Codigo1();
        break;
      case A2P: {
        EntradaSesion s;
        if (!sesiones_.BuscaSesion(ev->Id(), s)) break;
        if (s.enCsb) sesiones_.PonEstadoSesion(ev->Id(), EN_CURSO);
        EnviaA2R(ev->Id(), s.enCsb ? 0 : 1, secuencia_, sesiones_.Tid());
        break;
      }
      case INTERRUMPE:
        PideFinSesionesEnCurso();
        break;
      case MOTOR_PERDIDO:
        InterrumpeSesionesEnCurso();
        incidente = static_cast<int16_t>(kResultadoMotorPerdido);
        break;
      default:
        Rechaza(*ev);
        break;
    }
    siguiente = sesiones_.EstadoInicial();
  }
  if (siguiente == "INTERRUMPIDA") {
    maquina_.FijarResultado(static_cast<uint32_t>(static_cast<int32_t>(incidente)));
    return siguiente;
  }
  if (siguiente == "TRANSMITIDA") {
    Registro(56, "[RECEPCION]");
    Registro(9, nullptr);
    return "DESCARGANDO";
  }
  return siguiente;
}

namespace {

// A reception whose engine ended it under a server started after the one
// that took it: recorded as that server would have recorded its end, logged
// where the operator looks, then unloaded. `registro`: the state's record.
std::string RecibidaTrasArrancar(const std::string& id, const std::function<void(int, const char*)>& registro) {
  registro(56, "[RECEPCION]");
  registro(9, nullptr);
  Logger::LogAviso("recepcion %s completada por el motor tras arrancar el servidor: se descarga\n", id.c_str());
  return "DESCARGANDO";
}

}  // namespace

// --- TRANSMITIDA ----------------------------------------------------------

Estado_Transmitida_R::Estado_Transmitida_R(IMaquinaEstados& maquina) : EstadoBase("TRANSMITIDA", maquina) {}

std::string Estado_Transmitida_R::Procesar() {
  for (;;) {
    EventoQuirven* ev = nullptr;
    if (!EsperaEvento(ev)) return kFin;
    switch (ev->Tipo()) {
      case CANCELA:
        Registro(8, nullptr);
        maquina_.PonResultado(kResultadoCancelado);
        return "FINALIZADA";
      case CARGA:
        return "DESCARGANDO";
      case A4P:
        // The end of a reception the engine went on receiving after the
        // server that took it died: this machine started from its buffers,
        // whole by now. Unless an unload of it began already, it is
        // unloaded as that end would have started it.
        if (DescargaSinEmpezar(presentacion_, maquina_.ObtenerPresentacion())) {
          EnviaMotor(EventoQuirven(A4R, 'R', ev->Id()));
          return RecibidaTrasArrancar(presentacion_, [this](int n, const char* t) { Registro(n, t); });
        }
        Rechaza(*ev);
        break;
      case A2P:
        QvgIpc::ObtenerInstancia()->EnviarResultado(presentacion_, 'R', nombre_.c_str(), 0, 14);
        EnviaA2R(ev->Id(), 1, secuencia_, "");
        break;
      case TACK:
        // The failed unload's code: the sender's requester hears it.
        ContestaTack(ev->Id(), maquina_.Resultado());
        break;
      default:
        Rechaza(*ev);
        break;
    }
  }
}

// --- DESCARGANDO ----------------------------------------------------------

Estado_Descargando::Estado_Descargando(IMaquinaEstados& maquina) : EstadoBase("DESCARGANDO", maquina) {}

bool Estado_Descargando::LanzarConversorDescarga() {
  const int version = sesiones_.VersionCsb();
  char comando[24];
  std::snprintf(comando, sizeof comando, "descargador%d", version);
  comando_ = comando;
  // A reason an earlier converter left is not this unload's.
  GSTS_TomaMotivo(presentacion_.c_str(), 'R');
  motivo_arranque_.clear();
  bool lanzado = false;
  if (VersionConocida(version)) {
    lanzado = LanzarConversor(comando, presentacion_, &pid_, &motivo_arranque_);
    if (lanzado) maquina_.VigilaHijo(pid_);
  } else {
    pid_ = 0;
    Logger::Log("[PR %s] [%s] Version CSB %d sin conversor de descarga\n", presentacion_.c_str(), nombre_.c_str(),
                version);
    motivo_arranque_ =
        "version CSB " + std::to_string(version) + " de los tampones recibidos sin conversor de descarga";
  }
  Logger::Log("[PR %s] [%s] Conversor %s %d\n", presentacion_.c_str(), nombre_.c_str(), comando,
              static_cast<int>(pid_));
  return lanzado;
}

// An unload that began and recorded no end (its converter was killed, with
// or without its server): what it left is undone as its journal allows, and
// it is run again, once.
void Estado_Descargando::RepiteInterrumpida(const std::string& diario) {
  ++muertes_;
  Logger::LogAviso("descarga interrumpida de %s: se repite\n", presentacion_.c_str());
  if (!diario.empty() && !CerrarDescargaInacabada(diario, AdmisionDiario(maquina_.ObtenerPresentacion()), 0)) {
    Logger::LogAviso("no se deshace la descarga interrumpida de %s (%s): %s\n", presentacion_.c_str(),
                     diario.c_str(), std::strerror(errno));
  }
}

// An unload killed while it delivered its files, every one whole: the
// renames still to do are done (never undone: a file under its final name
// may be taken already). True when the journal then shows it ended whole.
bool Estado_Descargando::CompletaEntrega(const std::string& diario) {
  Logger::LogAviso("descarga de %s interrumpida al entregar sus ficheros: se completa la entrega\n",
                   presentacion_.c_str());
  if (CompletarEntrega(diario, AdmisionDiario(maquina_.ObtenerPresentacion()))) return true;
  Logger::LogAviso("no se completa la entrega de la descarga de %s (%s): %s\n", presentacion_.c_str(),
                   diario.c_str(), std::strerror(errno));
  return false;
}

// A failed unload (the converter's exit code; 1, CMD_EXEC, for one that could
// not be started) waits in "TRANSMITIDA" for "UnloadR"; its journal keeps the
// code, so that a server started later knows it waits (and does not run it
// again by itself).
std::string Estado_Descargando::Falla(const std::string& diario, int rc, const std::string& motivo) {
  if (!diario.empty() && !CerrarDescargaInacabada(diario, AdmisionDiario(maquina_.ObtenerPresentacion()), rc)) {
    Logger::LogAviso("no se anota el resultado %d de la descarga de %s (%s): %s\n", rc, presentacion_.c_str(),
                     diario.c_str(), std::strerror(errno));
  }
  // The reason: the one given, else the converter's (which file, what was
  // wrong), as for a load. The exception program runs before the unload's
  // record, so that the operator's last notice is the unload's result, not
  // that program's start or failure.
  const std::string texto =
      DaMotivo(!motivo.empty() ? motivo : GSTS_TomaMotivo(presentacion_.c_str(), 'R'), GetIdCode(rc));
  maquina_.FijarResultado(static_cast<uint32_t>(rc));
  Registro(22, texto.c_str());
  return "TRANSMITIDA";
}

// A killed unload that wrote to an output it cannot undo (a plug-in, a
// device, a pipe): run again, it would deliver what already went out twice.
// It fails, and waits for the operator.
std::string Estado_Descargando::NoSeRepite(const std::string& diario, const std::string& salida, int rc) {
  Logger::LogAviso("la descarga de %s escribia por %s: no se repite sola; UnloadR la repite, InitR la anula\n",
                   presentacion_.c_str(), salida.c_str());
  return Falla(diario, rc);
}

// A refused journal: set aside untouched (a new journal records the
// failure), and the unload fails as one whose converter could not keep its
// journal; the reception waits for the operator.
std::string Estado_Descargando::RechazaDiario(const std::string& diario, const std::string& motivo) {
  ApartaDiarioRechazado(presentacion_, diario, motivo);
  return Falla(std::string(), kResultadoDiarioRechazado, "diario de descarga " + diario + " rechazado: " + motivo);
}

// What a journal left by an unload that no process runs calls for: true
// with *siguiente set when the reception's next state is decided (ended
// whole, delivery completed, or failed for good); false when the unload is
// to be run again.
bool Estado_Descargando::Juzga(const std::string& diario, EstadoDescarga estado, const std::string& salida,
                               const std::string& motivo, int rc, std::string* siguiente) {
  if (estado == EstadoDescarga::kRechazado) {
    *siguiente = RechazaDiario(diario, motivo);
    return true;
  }
  if (estado == EstadoDescarga::kTerminada ||
      (estado == EstadoDescarga::kEntregando && CompletaEntrega(diario))) {
    Registro(24, nullptr);
    maquina_.PonResultado(0);
    *siguiente = "FINALIZADA";
    return true;
  }
  if (estado == EstadoDescarga::kEntregando) {
    *siguiente = Falla(diario, rc);
    return true;
  }
  if (estado == EstadoDescarga::kIrreversible) {
    *siguiente = NoSeRepite(diario, salida, rc);
    return true;
  }
  return false;
}

std::string Estado_Descargando::Procesar() {
  pid_ = 0;
  muertes_ = 0;
  // The unload journal tells whether this reception was already unloaded
  // whole (by a converter that outlived an earlier server) or is being
  // unloaded now: then nothing is unloaded again; a running unload is waited
  // for. One that began and recorded no end was killed: it is run again.
  const std::string diario = RutaFicheroPresentacion(presentacion_, 'R', ".dsc");
  std::string salida, motivo;
  const AdmiteRuta admite = AdmisionDiario(maquina_.ObtenerPresentacion());
  EstadoDescarga previa =
      diario.empty() ? EstadoDescarga::kNinguna : EstadoDiarioDescarga(diario, admite, nullptr, &salida, &motivo);
  bool esperando = previa == EstadoDescarga::kEnCurso;
  if (esperando) Logger::Log("[MID %s] [%s] Descarga en curso: se espera\n", mid_.c_str(), nombre_.c_str());
  if (previa == EstadoDescarga::kTerminada) {
    Logger::Log("[MID %s] [%s] Descarga ya terminada\n", mid_.c_str(), nombre_.c_str());
  }
  {
    std::string siguiente;
    if (Juzga(diario, previa, salida, motivo, kResultadoMuerto, &siguiente)) return siguiente;
  }
  if (previa == EstadoDescarga::kInacabada) RepiteInterrumpida(diario);
  if (!esperando && !LanzarConversorDescarga()) {
    // A reception that could not be unloaded must not read as a success.
    return Falla(diario, static_cast<int>(kResultadoNoEjecutable), motivo_arranque_);
  }
  std::string siguiente;
  while (siguiente.empty()) {
    EventoQuirven* ev = nullptr;
    const Espera e = TomaEvento(ev);
    if (e == Espera::kFin) return kFin;
    if (e == Espera::kNada) {
      int rc = 0;
      if (esperando) {
        previa = EstadoDiarioDescarga(diario, admite, nullptr, &salida, &motivo);
        if (previa == EstadoDescarga::kEnCurso) continue;
        esperando = false;
        // It ended without "F", and its server, gone, recorded nothing:
        // whether it failed or was killed, it is completed, or failed when
        // it cannot be undone, or undone and run again.
        if (Juzga(diario, previa, salida, motivo, kResultadoMuerto, &siguiente)) continue;
        RepiteInterrumpida(diario);
        if (!LanzarConversorDescarga()) {
          return Falla(diario, static_cast<int>(kResultadoNoEjecutable), motivo_arranque_);
        }
        continue;
      } else {
        int senal = 0;
        if (os_end_child(pid_, &rc, 0, &senal) != 1) continue;
        Logger::Log("[MID %s] [%s] Child %d[rc=%d]\n", mid_.c_str(), nombre_.c_str(), static_cast<int>(pid_), rc);
        const pid_t muerto = pid_;
        pid_ = 0;
        PreparaConversor(comando_);
        // A journal that says "ended whole" wins over how the process ended;
        // one that shows its delivery begun is completed.
        const EstadoDescarga final = rc != 0 && !diario.empty()
                                         ? EstadoDiarioDescarga(diario, admite, nullptr, &salida, &motivo)
                                         : EstadoDescarga::kNinguna;
        if (senal != 0) {
          Logger::LogAviso("conversor %s %d de %s terminado por la senal %d\n", comando_.c_str(),
                           static_cast<int>(muerto), presentacion_.c_str(), senal);
        }
        if (final == EstadoDescarga::kTerminada || final == EstadoDescarga::kEntregando ||
            final == EstadoDescarga::kRechazado || (senal != 0 && final == EstadoDescarga::kIrreversible)) {
          Juzga(diario, final, salida, motivo, rc, &siguiente);
          continue;
        } else if (senal != 0) {
          if (muertes_ == 0) {
            RepiteInterrumpida(diario);
            if (!LanzarConversorDescarga()) {
              return Falla(diario, static_cast<int>(kResultadoNoEjecutable), motivo_arranque_);
            }
            continue;
          }
          Logger::LogAviso("descarga de %s fallida: el conversor termino por la senal %d por segunda vez "
                           "(resultado %d)\n",
                           presentacion_.c_str(), senal, rc);
        }
      }
      if (rc == 0) {
        Registro(24, nullptr);
        siguiente = "FINALIZADA";
        maquina_.PonResultado(0);
      } else {
        siguiente = Falla(diario, rc);
      }
      continue;
    }
    TrazaEvento("MID", *ev);
    switch (ev->Tipo()) {
      case A2P:
        EnviaA2R(ev->Id(), 1, secuencia_, "");
        break;
      case TACK:
        ContestaTack(ev->Id());
        break;
      default:
        Rechaza(*ev);
        break;
    }
  }
  return siguiente;
}

// --- INTERRUMPIDA ---------------------------------------------------------

Estado_Interrumpida_R::Estado_Interrumpida_R(IMaquinaEstados& maquina) : EstadoBase("INTERRUMPIDA", maquina) {}

std::string Estado_Interrumpida_R::Procesar() {
  for (;;) {
    EventoQuirven* ev = nullptr;
    if (!EsperaEvento(ev)) return kFin;
    TrazaEvento("PR", *ev);
    std::string siguiente;
    switch (ev->Tipo()) {
      case CANCELA:
        Registro(8, nullptr);
        maquina_.PonResultado(kResultadoCancelado);
        return "FINALIZADA";
      case A2P: {
        EntradaSesion s;
        if (!sesiones_.BuscaSesion(ev->Id(), s)) break;
        if (s.enCsb) {
          sesiones_.PonEstadoSesion(ev->Id(), EN_CURSO);
          siguiente = "TRANSMITIENDO";
        }
        EnviaA2R(ev->Id(), s.enCsb ? 0 : 1, secuencia_, sesiones_.Tid());
        break;
      }
      case TRANSMITE:
        if (ReanudaSesiones()) siguiente = "TRANSMITIENDO";
        break;
      case CARGA:
        if (sesiones_.EstadoInicial() == "TRANSMITIDA") siguiente = "DESCARGANDO";
        break;
      case A4P: {
        // A session the engine went on receiving after the server that took
        // the reception died (this one found it incomplete at start): its
        // end is taken as under that server; the last one unloads it.
        EntradaSesion s;
        if (!sesiones_.BuscaSesion(ev->Id(), s) || !s.enCsb) break;
        sesiones_.FinRecepcionSesion(ev->Id());
        EnviaMotor(EventoQuirven(A4R, 'R', ev->Id()));
        if (sesiones_.EstadoInicial() == "TRANSMITIDA" &&
            DescargaSinEmpezar(presentacion_, maquina_.ObtenerPresentacion())) {
          return RecibidaTrasArrancar(presentacion_, [this](int n, const char* t) { Registro(n, t); });
        }
        continue;
      }
      default:
        break;
    }
    if (!siguiente.empty()) return siguiente;
    Rechaza(*ev);
  }
}

}  // namespace qvn::srv
