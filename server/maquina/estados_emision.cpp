#include "server/maquina/estados_emision.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/qvn_g/codigos.h"
#include "server/core/logger.h"
#include "server/core/procesos.h"
#include "server/core/punto_parada.h"
#include "server/core/qvg_ipc.h"
#include "server/lib/diario_cierre.h"
#include "server/lib/mensajes.h"
#include "server/lib/gsts.h"
#include "server/maquina/maquina_estados.h"

namespace qvn::srv {

namespace {

constexpr uint32_t kResultadoCancelado = kResultadoAnulada;  // CANCELED_REQ
constexpr uint32_t kResultadoNoEjecutable = 1;  // CMD_EXEC
// Seconds after which "TRANSMITIDA" asks the remote again (strictly more).
constexpr time_t kIntervaloTack = 5;

}  // namespace

// --- INICIO ---------------------------------------------------------------

Estado_Reposo_E::Estado_Reposo_E(IMaquinaEstados& maquina) : EstadoBase("INICIO", maquina) {
  maquina_.PonResultado(0);
  // The entry removes the record it has just written (GSTS_Resetea): no
  // sync is spent on it.
  registro_pasajero_ = true;
}

void Estado_Reposo_E::Entrar() {
  // A new run must not show the result or transfer identifier of the last.
  maquina_.PonResultado(0);
  sesiones_.LimpiaTid();
  EstadoBase::Entrar();
  sesiones_.ReseteaSesiones();
  GSTS_Resetea(presentacion_.c_str(), 'E');
  // A closing journal left behind (its server killed after the pending mark
  // went) must not be taken for this run's.
  const std::string diario = RutaDiarioCierre(presentacion_);
  if (!diario.empty()) unlink(diario.c_str());
}

std::string Estado_Reposo_E::Procesar() {
  for (;;) {
    EventoQuirven* ev = nullptr;
    if (!EsperaEvento(ev)) return kFin;
    TrazaEvento("MID", *ev);
    switch (ev->Tipo()) {
      case CARGA:
        return "CARGANDO";
      case TRANSMITE:
        sesiones_.PonEstadoSesion("", EN_ESPERA);
        return "CARGANDO";
      case EMITE:
        GSTS_CreaListaFicherosBD(presentacion_.c_str(), ev->ListaFicheros());
        sesiones_.PonEstadoSesion("", EN_ESPERA);
        return "CARGANDO";
      case A1P:
        sesiones_.PonA1P(ev->Id(), true);
        sesiones_.PonEstadoSesion(ev->Id(), EN_ESPERA);
        return "CARGANDO";
      default:
        Registro(12, nullptr);
        return kFin;
    }
  }
}

// --- CARGANDO -------------------------------------------------------------

Estado_Cargando::Estado_Cargando(IMaquinaEstados& maquina) : EstadoBase("CARGANDO", maquina) {}

bool Estado_Cargando::LanzarConversorCarga() {
  // Never two writers of one buffer: a converter a former server left
  // running (stopped on a stalled disk, say) is ended before this load.
  std::string anterior;
  if (!TerminaCargaAnterior(presentacion_, &anterior)) {
    maquina_.FijarResultado(kResultadoNoEjecutable);
    Registro(21, DaMotivo(anterior, "CMD_EXEC").c_str());
    return false;
  }
  if (!LanzarComandoPrevio(maquina_)) return false;
  // A reason an earlier converter left is not this load's.
  GSTS_TomaMotivo(presentacion_.c_str(), 'E');
  std::string comando, motivo;
  bool lanzado = false;
  if (NombreConversor("cargador", maquina_.ObtenerPresentacion().VersionRemota(), comando)) {
    comando_ = comando;
    lanzado = LanzarConversor(comando, presentacion_, &pid_, &motivo);
    if (lanzado) maquina_.VigilaHijo(pid_);
  } else {
    comando = "cargador" + maquina_.ObtenerPresentacion().VersionRemota();
    motivo = "la VERSION REMOTA del perfil (" + maquina_.ObtenerPresentacion().VersionRemota() +
             ") no nombra ningun conversor de carga";
    pid_ = 0;
  }
  Logger::Log("[PR %s] [%s] Conversor %s %d\n", presentacion_.c_str(), nombre_.c_str(), comando.c_str(),
              static_cast<int>(pid_));
  if (lanzado) return true;
  // A converter that cannot be started is a failure, never a success. The
  // exception program runs first: the load's own record is the operator's
  // last notice, whatever that program's start reports.
  const std::string texto = DaMotivo(motivo, "CMD_EXEC");
  maquina_.FijarResultado(kResultadoNoEjecutable);
  Registro(21, texto.c_str());
  return false;
}

std::string Estado_Cargando::Procesar() {
  pid_ = 0;
  if (!LanzarConversorCarga()) return "FINALIZADA";
  std::string siguiente;
  while (siguiente.empty()) {
    EventoQuirven* ev = nullptr;
    const Espera e = TomaEvento(ev);
    if (e == Espera::kFin) return kFin;
    if (e == Espera::kEvento) {
      TrazaEvento("MID", *ev);
      switch (ev->Tipo()) {
        case TRANSMITE:
          sesiones_.PonEstadoSesion("", EN_ESPERA);
          break;
        case A1P:
          sesiones_.PonA1P(ev->Id(), true);
          sesiones_.PonEstadoSesion(ev->Id(), EN_ESPERA);
          break;
        default:
          Rechaza(*ev);
          break;
      }
      continue;
    }
    int rc = 0;
    if (os_end_child(pid_, &rc, 0) != 1) continue;
    Logger::Log("[MID %s] [%s] Child %d[rc=%d]\n", mid_.c_str(), nombre_.c_str(), static_cast<int>(pid_), rc);
    pid_ = 0;
    PreparaConversor(comando_);
    if (rc != 0) {
      // The converter's reason (which file, looked for where), when it gave
      // one: in the server's and the presentation's log, beside the code in
      // the operator's record, and to the requesters before "_FIN".
      const std::string texto = DaMotivo(GSTS_TomaMotivo(presentacion_.c_str(), 'E'), GetIdCode(std::abs(rc)));
      siguiente = "FINALIZADA";
      // The exception program runs before the load's record, so that the
      // operator's last notice is the load's result (with its reason), not
      // that program's start or failure.
      maquina_.FijarResultado(static_cast<uint32_t>(rc));
      Registro(21, texto.c_str());
    } else {
      // A load that went ahead may name the entries it found no file for:
      // in the server's log and to the requesters with the load's notice.
      // The operator's record names them too.
      const std::string aviso = GSTS_TomaMotivo(presentacion_.c_str(), 'E');
      DaMotivo(aviso, "", "Aviso");
      Registro(23, aviso.empty() ? nullptr : ("con aviso: " + aviso).c_str());
      // The new load names its own transfer: read it afresh from the buffers.
      maquina_.PonResultado(0);
      sesiones_.LimpiaTid();
      siguiente = sesiones_.EstadoTampones();
    }
  }
  return siguiente;
}

void Estado_Cargando::Salir() {
  for (auto& [sesion, e] : sesiones_.Entradas()) {
    if (e.a1p && !e.enCsb) {
      EnviaA1R(sesion, 1, 0);
      e.a1p = false;
      e.estado = INACTIVA;
    }
  }
}

// --- CARGADA --------------------------------------------------------------

Estado_Cargada::Estado_Cargada(IMaquinaEstados& maquina) : EstadoBase("CARGADA", maquina) {}

void Estado_Cargada::Entrar() {
  EstadoBase::Entrar();
  GSTS_PonPendiente(presentacion_.c_str(), 'E');
}

std::string Estado_Cargada::Procesar() {
  for (;;) {
    std::string siguiente;
    for (auto& [sesion, e] : sesiones_.Entradas()) {
      if (e.estado != EN_ESPERA) continue;
      if (e.enCsb) {
        // Nothing is sent from a buffer a former server's converter may
        // still write.
        std::string anterior;
        if (!TerminaCargaAnterior(presentacion_, &anterior)) {
          maquina_.FijarResultado(kResultadoNoEjecutable);
          DaMotivo(anterior, "CMD_EXEC");
          return "FINALIZADA";
        }
        EnviaA1R(sesion, 0, secuencia_);
        e.estado = EN_CURSO;
        siguiente = "TRANSMITIENDO";
      } else {
        e.estado = INACTIVA;
        if (e.a1p) {
          EnviaA1R(sesion, 1, 0);
          e.a1p = false;
        }
      }
    }
    if (!siguiente.empty()) return siguiente;
    EventoQuirven* ev = nullptr;
    if (!EsperaEvento(ev)) return kFin;
    TrazaEvento("PR", *ev);
    switch (ev->Tipo()) {
      case CARGA:
        if (maquina_.ObtenerPresentacion().CargaAcumulada()) return "CARGANDO";
        Rechaza(*ev);
        break;
      case TRANSMITE:
        for (auto& [sesion, e] : sesiones_.Entradas()) {
          if (e.estado != FINALIZADA) e.estado = EN_ESPERA;
        }
        break;
      case A1P:
        sesiones_.PonEstadoSesion(ev->Id(), EN_ESPERA);
        sesiones_.PonA1P(ev->Id(), true);
        break;
      case CANCELA:
        maquina_.PonResultado(kResultadoCancelado);
        return "FINALIZADA";
      default:
        Rechaza(*ev);
        break;
    }
  }
}

// --- TRANSMITIENDO --------------------------------------------------------

Estado_Emitiendo::Estado_Emitiendo(IMaquinaEstados& maquina) : EstadoBase(kTransmitiendo, maquina) {}

void Estado_Emitiendo::Entrar() {
  maquina_.PonResultado(0);
  EstadoBase::Entrar();
}

std::string Estado_Emitiendo::Procesar() {
  std::string siguiente = nombre_;
  int32_t incidente = 0;
  while (siguiente == nombre_) {
    EventoQuirven* ev = nullptr;
    if (!EsperaEvento(ev)) {
      maquina_.CambioEstado("INTERRUMPIDA", true);
      return kFin;
    }
    TrazaEvento("PR", *ev);
    switch (ev->Tipo()) {
      case A3P:
        sesiones_.PonEstadoSesion(ev->Id(), FINALIZADA);
        EnviaMotor(EventoQuirven(A3R, 'E', ev->Id()));
        break;
      case A7I:
        sesiones_.PonEstadoSesion(ev->Id(), INTERRUMPIDA);
        incidente = static_cast<int16_t>(ev->Codigo1());
        break;
      case A1P: {
        EntradaSesion s;
        if (!sesiones_.BuscaSesion(ev->Id(), s)) break;
        EnviaA1R(ev->Id(), s.enCsb ? 0 : 1, secuencia_);
        // A refused session keeps its state: it must not hold the
        // presentation in progress for ever.
        if (s.enCsb) sesiones_.PonEstadoSesion(ev->Id(), EN_CURSO);
        break;
      }
      case INTERRUMPE:
        PideFinSesionesEnCurso();
        break;
      case MOTOR_PERDIDO:
        InterrumpeSesionesEnCurso();
        incidente = static_cast<int32_t>(kResultadoMotorPerdido);
        break;
      case TRANSMITE:
        for (auto& [sesion, e] : sesiones_.Entradas()) {
          if (e.enCsb && (e.estado == INACTIVA || e.estado == EN_ESPERA || e.estado == INTERRUMPIDA)) {
            EnviaA1R(sesion, 0, secuencia_);
            e.estado = EN_CURSO;
          }
        }
        break;
      default:
        Rechaza(*ev);
        break;
    }
    siguiente = sesiones_.EstadoInicial();
  }
  if (siguiente == "INTERRUMPIDA") maquina_.FijarResultado(static_cast<uint32_t>(incidente));
  return siguiente;
}

// --- TRANSMITIDA ----------------------------------------------------------

Estado_Transmitida::Estado_Transmitida(IMaquinaEstados& maquina) : EstadoBase("TRANSMITIDA", maquina) {}

void Estado_Transmitida::Entrar() {
  EstadoBase::Entrar();
  Registro(56, "[EMISION]");
}

std::string Estado_Transmitida::Procesar() {
  if (!maquina_.ObtenerPresentacion().ConfirmarDescargas()) return "FINALIZADA";
  Registro(51, nullptr);
  time_t ultima = time(nullptr);
  uint32_t fallo_oido = 0;  // the remote's failure last heard
  for (;;) {
    EventoQuirven* ev = nullptr;
    const Espera espera = TomaEvento(ev);
    if (espera == Espera::kFin) return kFin;
    if (espera == Espera::kNada) {
      const time_t ahora = time(nullptr);
      if (ahora - ultima > kIntervaloTack) {
        const auto& entradas = sesiones_.Entradas();
        const std::string primera = entradas.empty() ? std::string() : entradas.begin()->first;
        EventoQuirven tack(TACK, 'E', primera);
        EnviaConfirmacion(tack);
        Logger::Log("[PR %s] [%s] Evento %s\n", presentacion_.c_str(), nombre_.c_str(), "TACK");
        ultima = ahora;
      }
      continue;
    }
    TrazaEvento("PR", *ev);
    switch (ev->Tipo()) {
      case ACK: {
        const int16_t c = ev->Codigo1();
        if (AckSinCerrar(c)) {
          ultima = time(nullptr);
          break;
        }
        if (c != 0) {
          // The remote's unload failed and its reception waits for an
          // operator: the requesters hear the failure now, and the emission
          // waits on for the remote's final confirmation, so that the
          // remote's later unload still closes it as a completed transfer
          // (the result stays the transmission's).
          const uint32_t fallo = static_cast<uint16_t>(c);
          if (fallo != fallo_oido) {
            Logger::Log("[PR %s] [%s] Descarga remota fallida [%u]: se espera la confirmacion final\n",
                        presentacion_.c_str(), nombre_.c_str(), fallo);
            fallo_oido = fallo;
          }
          maquina_.ResponderFinPendientes(fallo);
          ultima = time(nullptr);
          break;
        }
        return "FINALIZADA";
      }
      case CANCELA:
        Registro(54, nullptr);
        return "FINALIZADA";
      default:
        Rechaza(*ev);
        break;
    }
  }
}

// --- INTERRUMPIDA ---------------------------------------------------------

Estado_Interrumpida_E::Estado_Interrumpida_E(IMaquinaEstados& maquina) : EstadoBase("INTERRUMPIDA", maquina) {}

std::string Estado_Interrumpida_E::Procesar() {
  for (;;) {
    EventoQuirven* ev = nullptr;
    if (!EsperaEvento(ev)) return kFin;
    TrazaEvento("PR", *ev);
    switch (ev->Tipo()) {
      case CANCELA:
        Registro(6, nullptr);
        maquina_.PonResultado(kResultadoCancelado);
        return "FINALIZADA";
      case A1P: {
        EntradaSesion s;
        if (!sesiones_.BuscaSesion(ev->Id(), s)) break;
        EnviaA1R(ev->Id(), s.enCsb ? 0 : 1, secuencia_);
        if (s.enCsb) {
          sesiones_.PonEstadoSesion(ev->Id(), EN_CURSO);
          return "TRANSMITIENDO";
        }
        break;
      }
      case TRANSMITE:
        if (ReanudaSesiones()) return "TRANSMITIENDO";
        break;
      default:
        Rechaza(*ev);
        break;
    }
  }
}

// --- FINALIZADA -----------------------------------------------------------

Estado_Cierre::Estado_Cierre(IMaquinaEstados& maquina) : EstadoBase("FINALIZADA", maquina) {}

// With INC SESION PRES, a reception whose every session of the CSB arrived
// whole keeps the number of that transfer, whatever became of its unload
// (a failed unload given up with "InitR" included): the sender counted the
// transfer done when this side ended the activity, numbers its next one
// after it, and this side's engine takes only the number its server expects.
// One that did not arrive whole keeps nothing: its sender resumes it, or
// sends it again, under the same number. The number is the one the received
// data carry (the one this side expected), so that a closing done again by
// a server started after a kill stores the same number, never the next. It
// is stored before anything says the reception ended (its state record, the
// final confirmation that lets a sender that asked for it close and number
// on, the removal of its buffers and pending mark).
void Estado_Cierre::GuardaSecuenciaRecepcion() {
  if (!maquina_.ObtenerPresentacion().IncrementaSecuencia() || sesiones_.EstadoInicial() != "TRANSMITIDA") return;
  const uint16_t numero = sesiones_.NumeroRecibido(maquina_.Secuencia());
  if (maquina_.Resultado() != 0) {
    Logger::Log("[PR %s] [%s] Recepcion recibida entera sin descargar (resultado %d): se guarda su numero %u\n",
                presentacion_.c_str(), nombre_.c_str(), static_cast<int>(maquina_.Resultado()),
                static_cast<unsigned>(numero));
  }
  GSTS_GuardaNSecuencia('R', presentacion_.c_str(), numero);
}

void Estado_Cierre::Entrar() {
  Presentacion& p = maquina_.ObtenerPresentacion();
  if (direccion_ != 'E') GuardaSecuenciaRecepcion();
  // A pending transfer's closing is journaled before its record says
  // "FINALIZADA", so that a server killed from here on leaves the next one
  // what it needs to complete it once (diario_cierre.h): a reception given
  // up with "InitR" included, which is closed with its own result.
  const std::optional<CierreRegistrado> retomado = maquina_.TomaCierreRetomado();
  const char* que = direccion_ == 'E' ? "emision" : "recepcion";
  const std::string diario = RutaDiarioCierre(presentacion_, direccion_);
  bool con_diario = retomado.has_value();
  if (!con_diario && !diario.empty() && GSTS_EstaPendiente(presentacion_.c_str(), direccion_)) {
    // A reception's journal holds the number its data carry, which a
    // restarted server compares with the reception's before it takes it.
    const uint16_t numero =
        direccion_ == 'E' ? maquina_.Secuencia() : sesiones_.NumeroRecibido(maquina_.Secuencia());
    con_diario = IniciaDiarioCierre(diario, maquina_.Resultado(), numero);
    if (!con_diario) {
      Logger::LogAviso("diario de cierre de la %s %s no escrito (%s): %s; un servidor parado durante el "
                       "cierre no lo completara\n",
                       que, presentacion_.c_str(), diario.c_str(), std::strerror(errno));
    }
  }
  const auto anota = [&](char marca) {
    if (con_diario && !AnotaDiarioCierre(diario, marca)) {
      Logger::LogAviso("diario de cierre de la %s %s (%s): marca %c no escrita: %s\n", que, presentacion_.c_str(),
                       diario.c_str(), marca, std::strerror(errno));
    }
  };
  EstadoBase::Entrar();
  if (p.TackRecibido()) {
    EnviaAck(p.NumSesiones() > 0 ? p.Sesion(0).first : std::string(), 0);
    p.PonTackRecibido(0);
  }
  if (!retomado || !retomado->salidas) {
    maquina_.SalidasFin();
    anota(kMarcaSalidas);
  }
  // Marked before it starts: a post-program outlives a killed server and
  // is not started a second time.
  if (!retomado || !retomado->posterior) {
    anota(kMarcaPosterior);
    maquina_.PosteriorFin();
  }
  const uint32_t resultado = maquina_.Resultado();
  if (direccion_ == 'E' && resultado == 0 && p.IncrementaSecuencia()) {
    GSTS_GuardaNSecuencia(direccion_, presentacion_.c_str(), maquina_.Secuencia());
  }
  sesiones_.ReseteaSesiones();
  GSTS_BorraEstado(presentacion_.c_str(), direccion_);
  // The end line is the transfer's record: it is written before the pending
  // mark goes, so that a server killed in between completes the closing at
  // its start, and marked, so that it writes the line only once. Where it
  // goes is marked first: a server killed between the line and its mark
  // finds the line there and does not write it again.
  if (!retomado || !retomado->fin) {
    char texto[1024];
    std::snprintf(texto, sizeof texto, "[FIN PRESENTACION][%s][%s]: RESULTADO [%d][%s]\n", presentacion_.c_str(),
                  direccion_ == 'E' ? "EMISION" : "RECEPCION", static_cast<int>(resultado),
                  GetCodeText(static_cast<int>(resultado)));
    std::string ruta_log;
    struct stat log {};
    const bool con_log = Logger::FicheroLocal(&ruta_log, &log);
    if (retomado && con_log && LineaFinEscrita(*retomado, ruta_log, texto)) {
      Logger::Log("[PR %s] [%s] Linea de fin de la %s ya escrita por el servidor anterior\n", presentacion_.c_str(),
                  nombre_.c_str(), que);
    } else {
      if (con_diario && con_log && !AnotaLineaCierre(diario, log)) {
        Logger::LogAviso("diario de cierre de la %s %s (%s): marca %c no escrita: %s\n", que, presentacion_.c_str(),
                         diario.c_str(), kMarcaLinea, std::strerror(errno));
      }
      Logger::Log("%s", texto);
      PuntoDeParada("FinCierre");
    }
    anota(kMarcaFin);
  }
  GSTS_QuitaPendiente(presentacion_.c_str(), direccion_);
  // After the pending mark: a journal without it is never looked at.
  if (!diario.empty()) unlink(diario.c_str());
}

void Estado_Cierre::Salir() {
  QvgIpc::ObtenerInstancia()->EnviarEstado(presentacion_, direccion_, RegistroNotificacion::kEstadoFin);
}

}  // namespace qvn::srv
