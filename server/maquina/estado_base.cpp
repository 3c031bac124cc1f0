/*
 * Gives the concrete states their shared plumbing: entry and exit traces, the filtered event wait,
 * and the messages to the engine. A state is entered first, which fixes the sequence number its
 * later A1R and A2R carry, and then its loop draws events through TomaEvento or EsperaEvento. The
 * session table belongs to the machine and is changed here by reference, so what one state marks
 * is what the next one finds. Successful starts also record the engine generation, which the event
 * wait later uses to judge a lost engine.
 */
#include "server/maquina/estado_base.h"

#include "server/core/error_quirven.h"
#include "server/core/logger.h"
#include "server/core/qvg_ipc.h"
#include "server/maquina/maquina_estados.h"

namespace qvn::srv {

EstadoBase::EstadoBase(const std::string& nombre, IMaquinaEstados& maquina)
    : nombre_(nombre),
      maquina_(maquina),
      sesiones_(maquina.Sesiones()),
      mid_(maquina.Identificador()),
      presentacion_(maquina.ObtenerPresentacion().Identificador()),
      direccion_(maquina.Sentido()) {}

void EstadoBase::Entrar() {
  secuencia_ = static_cast<int16_t>(maquina_.Secuencia());
  Logger::LogMain(0, "[MID %s] Entro en estado %s (secuencia=%d)\n", mid_.c_str(), nombre_.c_str(), secuencia_);
  sesiones_.Traza(mid_);
  maquina_.CambioEstado(nombre_, !registro_pasajero_);
}

void EstadoBase::Salir() { Logger::LogMain(0, "[MID %s] Salgo de estado %s\n", mid_.c_str(), nombre_.c_str()); }

EstadoBase::Espera EstadoBase::TomaEvento(EventoQuirven*& evento) {
  if (!maquina_.ObtenerSiguienteEvento(evento)) return Espera::kFin;
  if (evento->Tipo() == NULO) {
    maquina_.Dormir(100);
    return Espera::kNada;
  }
  // A lost engine matters only to sessions in progress, and only when they
  // were started on an engine before the one there now.
  if (evento->Tipo() == MOTOR_PERDIDO && nombre_ != kTransmitiendo) return Espera::kNada;
  // Equal generations mean the sessions already run on the present engine, so the event is stale.
  // With sessions started on generation 3 and engine 4 now there, 3 != 4 and the state gets the
  // event; had a start already gone to 4, it would be dropped here.
  if (evento->Tipo() == MOTOR_PERDIDO && maquina_.GeneracionMotor() == QvgIpc::ObtenerInstancia()->GeneracionMotor()) {
    Logger::Log("[PR %s] [%s] Motor QUIRVEN/P nuevo: las sesiones en curso se iniciaron en el (generacion %u), siguen\n",
                presentacion_.c_str(), nombre_.c_str(), static_cast<unsigned>(maquina_.GeneracionMotor()));
    return Espera::kNada;
  }
  return Espera::kEvento;
}

bool EstadoBase::EsperaEvento(EventoQuirven*& evento) {
  for (;;) {
    switch (TomaEvento(evento)) {
      case Espera::kFin: return false;
      case Espera::kEvento: return true;
      // This leaves only the switch; the outer loop then looks at the queue again.
      case Espera::kNada: break;
    }
  }
}

void EstadoBase::TrazaEvento(const char* prefijo, const EventoQuirven& evento) const {
  Logger::Log("[%s %s] [%s] Evento %s\n", prefijo, mid_.c_str(), nombre_.c_str(), evento.TextoEvento().c_str());
}

void EstadoBase::Rechaza(const EventoQuirven& evento) const {
  // The requester hears which state refused it (its 201 alone names none).
  const std::string motivo = std::string(direccion_ == 'E' ? "emision " : "recepcion ") + presentacion_ +
                             " en estado " + nombre_ + ", que no admite esta peticion";
  QvgIpc::ObtenerInstancia()->EnviarResultado(presentacion_, direccion_, nombre_.c_str(), evento.Numero(), 14,
                                              motivo);
}

void EstadoBase::EnviaMotor(const EventoQuirven& evento) const {
  QvgIpc::ObtenerInstancia()->EnviarEvento(presentacion_, evento);
}

void EstadoBase::EnviaA1R(const std::string& sesion, int16_t codigo1, int16_t codigo2) const {
  const uint32_t g = QvgIpc::ObtenerInstancia()->EnviarEvento(presentacion_, EventoQuirven(A1R, 'E', sesion, codigo1, codigo2, ""));
  // Only an accepted start (code 0) moves the recorded generation: a refusal starts no session,
  // and counting it could hide the loss of the engine that runs the others.
  if (codigo1 == 0) maquina_.PonGeneracionMotor(g);
}

void EstadoBase::EnviaA2R(const std::string& sesion, int16_t codigo1, int16_t codigo2,
                          const std::string& texto) const {
  const uint32_t g = QvgIpc::ObtenerInstancia()->EnviarEvento(presentacion_, EventoQuirven(A2R, 'R', sesion, codigo1, codigo2, texto));
  if (codigo1 == 0) maquina_.PonGeneracionMotor(g);
}

void EstadoBase::EnviaConfirmacion(const EventoQuirven& evento) const {
  try {
    EnviaMotor(evento);
  } catch (const ErrorQuirven& e) {
    Logger::Log("[PR %s] [%s] %s no enviado: %s\n", presentacion_.c_str(), nombre_.c_str(),
                evento.TextoEvento().c_str(), e.what());
  }
}

void EstadoBase::EnviaAck(const std::string& sesion, int16_t codigo1) const {
  EnviaConfirmacion(EventoQuirven(ACK, 'R', sesion, codigo1, 0, ""));
}

void EstadoBase::ContestaTack(const std::string& sesion, uint32_t fallo) const {
  // With no failure this sends 1 and a failure of 96 goes as 96, while 2 or 300 goes as 200.
  EnviaAck(sesion, CodigoAckPendiente(fallo));
  // Set even if the ACK could not be sent, since EnviaAck only logs that error;
  // Estado_Cierre::Entrar reads the mark to send the final ACK 0.
  maquina_.ObtenerPresentacion().PonTackRecibido(1);
}

void EstadoBase::PideFinSesionesEnCurso() const {
  for (const auto& [sesion, e] : sesiones_.Entradas()) {
    // The table is left as it is: a session changes state only when the engine's own event for it
    // is processed.
    if (e.estado == EN_CURSO) EnviaMotor(EventoQuirven(ED, direccion_, sesion));
  }
}

void EstadoBase::InterrumpeSesionesEnCurso() {
  for (auto& [sesion, e] : sesiones_.Entradas()) {
    if (e.estado != EN_CURSO) continue;
    // Nothing is sent, as there is no engine left to answer for these sessions; the caller picks
    // the next state from the table.
    e.estado = INTERRUMPIDA;
    Logger::Log("[PR %s] [%s] Sesion %s interrumpida: motor QUIRVEN/P perdido\n", mid_.c_str(), nombre_.c_str(),
                sesion.c_str());
  }
}

bool EstadoBase::ReanudaSesiones() {
  bool alguna = false;
  for (auto& [sesion, e] : sesiones_.Entradas()) {
    // Sessions already EN_CURSO are not skipped, so call this only when none is running, or they
    // would be started again.
    if (!e.enCsb || e.estado == FINALIZADA) continue;
    if (direccion_ == 'E') {
      EnviaA1R(sesion, 0, secuencia_);
    } else {
      EnviaA2R(sesion, 0, secuencia_, sesiones_.Tid());
    }
    // Marked after the send, so a send that throws leaves this session in its former state.
    e.estado = EN_CURSO;
    alguna = true;
  }
  return alguna;
}

void EstadoBase::Registro(int numero, const char* texto) const {
  QvgIpc::ObtenerInstancia()->EnviarRegistro(presentacion_, direccion_, numero, texto);
}

std::string EstadoBase::DaMotivo(const std::string& motivo, std::string texto, const char* etiqueta) const {
  // Without a reason nothing is logged and the machine's stored reason is not touched; with one,
  // "CMD_EXEC" and "no file" give "CMD_EXEC: no file".
  if (motivo.empty()) return texto;
  Logger::LogMain(1, "[MID %s] [%s] %s: %s\n", mid_.c_str(), nombre_.c_str(), etiqueta, motivo.c_str());
  maquina_.PonMotivo(motivo);
  return texto + ": " + motivo;
}

}  // namespace qvn::srv
