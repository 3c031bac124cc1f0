// What every state of a presentation machine shares: its name, the machine
// it belongs to, the common entry (sequence number, trace, state record and
// menu notification), and the event wait of the processing loops.
//
// A state's Procesar returns the name of the next state; "_FIN" ends the
// machine's work, and a name that no state of the machine bears (the empty
// name of the base included) ends it too (see maquina_estados.h).
#pragma once

#include <cstdint>
#include <string>

#include "server/core/evento.h"
#include "server/maquina/tabla_sesiones.h"

namespace qvn::srv {

class IMaquinaEstados;

// Name with which a state ends the machine's work.
inline constexpr const char* kFin = "_FIN";
// Name of the states (emission and reception) whose sessions run on the
// engine.
inline constexpr const char* kTransmitiendo = "TRANSMITIENDO";
// Result of a transfer whose sessions were lost with their engine
// (RUNTIME_EXCEPT, as for an engine that does not take a message).
inline constexpr uint32_t kResultadoMotorPerdido = 96;

// Codes of the unload confirmation (ACK; one byte between the engines):
// 0 the remote has closed its reception; 1 ("en curso") and 2 not yet, ask
// again; any other is the code with which the remote's unload failed while
// its reception waits for an operator.
inline constexpr uint32_t kResultadoSinConfirmar = 200;  // NO_ACK
inline bool AckSinCerrar(int16_t codigo) { return codigo == 1 || codigo == 2; }
// The ACK that answers a TACK while the reception is open: 1, or the code of
// the failed unload (`fallo`); a code that the byte cannot carry, or that
// would read as "not yet", goes as NO_ACK.
inline int16_t CodigoAckPendiente(uint32_t fallo) {
  if (fallo == 0) return 1;
  return static_cast<int16_t>(fallo >= 3 && fallo <= 255 ? fallo : kResultadoSinConfirmar);
}

class IEstado {
 public:
  virtual ~IEstado() = default;
  virtual std::string Nombre() const = 0;
  virtual void Entrar() = 0;
  virtual std::string Procesar() = 0;
  virtual void Salir() = 0;
};

class EstadoBase : public IEstado {
 public:
  EstadoBase(const std::string& nombre, IMaquinaEstados& maquina);

  std::string Nombre() const override { return nombre_; }
  // Takes the machine's sequence number, writes the entry trace and one line
  // per session, and records the state change (CambioEstado; without syncs
  // when `registro_pasajero_`).
  void Entrar() override;
  // The empty name: ends the machine.
  std::string Procesar() override { return std::string(); }
  // The exit trace in the main log.
  void Salir() override;

 protected:
  // Outcome of one look at the event queue.
  enum class Espera { kFin, kNada, kEvento };
  // Takes the next event: kFin when the machine must end, kNada after a
  // 100 ms sleep when nothing is queued, kEvento with the event. MOTOR_PERDIDO
  // reaches only "TRANSMITIENDO" whose sessions ran on an engine before the
  // current one (else kNada at once).
  Espera TomaEvento(EventoQuirven*& evento);
  // Waits (100 ms at a time) for the next event: false when the machine
  // must end, true with the event.
  bool EsperaEvento(EventoQuirven*& evento);
  // Writes "<prefijo> [<state>] Evento <text form>" to the presentation's log.
  void TrazaEvento(const char* prefijo, const EventoQuirven& evento) const;
  // Refuses a request that does not fit the state: numbered log record 14
  // with the state name and, for a requester, "_FIN" with 201.
  void Rechaza(const EventoQuirven& evento) const;
  // Sends an outgoing event to the engine (with its numbered log record).
  void EnviaMotor(const EventoQuirven& evento) const;
  void EnviaA1R(const std::string& sesion, int16_t codigo1, int16_t codigo2) const;
  void EnviaA2R(const std::string& sesion, int16_t codigo1, int16_t codigo2, const std::string& texto) const;
  // The remote confirmation's question (TACK) and answers (ACK) are asked
  // again by the remote, or by this state, until answered: one the engine
  // does not take (it is gone or starting again) is logged and left to the
  // next round instead of ending the transfer.
  void EnviaConfirmacion(const EventoQuirven& evento) const;
  void EnviaAck(const std::string& sesion, int16_t codigo1) const;
  // A TACK that comes before the transfer is closed: ACK 1 ("en curso")
  // now, and the closing state sends the final ACK 0. After a failed unload
  // (`fallo` its result) the ACK carries that failure instead, so that the
  // sender's requester hears it; the reception still waits for its unload and
  // its closing still sends the final ACK 0.
  void ContestaTack(const std::string& sesion, uint32_t fallo = 0) const;
  // Asks the engine to end (ED) every session in progress.
  void PideFinSesionesEnCurso() const;
  // The engine of the sessions in progress is gone: each of them is
  // interrupted (the buffers keep the last confirmed point).
  void InterrumpeSesionesEnCurso();
  // Resumes every session of the CSB header that has not finished: A1R (on
  // emission) or A2R with the transfer identifier (on reception), and the
  // session is in progress. True when there was one.
  bool ReanudaSesiones();
  void Registro(int numero, const char* texto) const;
  // The reason of the run's failure, when there is one: a line "Motivo:" in
  // the server's log and the requesters' "Motivo =" before "_FIN"
  // (PonMotivo). Returns `texto` (the operator record's text) with
  // ": <reason>" after it. `etiqueta` names the reason in the log line
  // ("Aviso" for a notice of a load that went ahead).
  std::string DaMotivo(const std::string& motivo, std::string texto, const char* etiqueta = "Motivo") const;

  std::string nombre_;
  IMaquinaEstados& maquina_;
  TablaSesiones& sesiones_;
  std::string mid_;           // the machine's identifier, for log lines
  std::string presentacion_;  // the presentation identifier, for the gateway and files
  char direccion_;
  int16_t secuencia_ = 0;
  // The entry's state record is removed again at once (see CambioEstado).
  bool registro_pasajero_ = false;
};

}  // namespace qvn::srv
