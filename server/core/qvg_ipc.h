// The management server's gateway to the message queues: owns the server's
// queue 79, knows the protocol engine's queue (module 78), turns every
// message received on 79 into an EventoQuirven, and builds and sends every
// message the server emits: protocol messages to the engine, notification
// records to the menus (module 75, all listeners) and notices to waiting
// requesters ({77, instance}). Message layouts: server/lib/mensajes.h.
//
// One object per process, created by the first ObtenerInstancia in the main
// thread and never destroyed. EnviarRegistro runs under one process-wide
// lock, ResponderCliente under its outboxes' lock; the other sends rely on
// the queue library being usable from several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/estado/envvars.h"
#include "platform/colas/colas.h"
#include "server/core/buzones_salida.h"
#include "server/core/evento.h"
#include "server/core/hilos.h"

namespace qvn::srv {

// Result code a requester receives for a request that ends with a numbered
// log message: 14 -> 201, 15 -> 87, 16 -> 93, 57 -> 96, any other -> 0.
uint32_t ResultadoDeMensaje(int numero_log);

// The event of one message received on queue 79 (types 24 to 28, 34, 35,
// 100 to 107, 109 to 111), with the presentation identifier it concerns;
// the shared NULO event for any other type, for a message too short for its
// layout, and for a message 109 whose identifier is refused (with a log
// line: it would remove files). A new event belongs to the caller.
EventoQuirven* EventoDeMensaje(int tipo, const void* datos, std::size_t len, std::string& presentacion);

class QvgIpc {
 public:
  // The process's gateway; the first call builds it: it waits, within the
  // start-up bound (ColasEsperaArranqueMs, colas.h), for a live engine of
  // this account on queue 78, then creates queue 79. It throws ErrorQuirven
  // "Servidor QUIRVEN/P no arrancado" when no live engine came, the queue
  // file is another account's, the queue directory or the bound's setting
  // is refused, or queue 79 cannot be created; the line that says why goes
  // to the error stream and the server's log first.
  static QvgIpc* ObtenerInstancia();

  virtual ~QvgIpc();

  // Waits for the next message on queue 79 (at most `ms` milliseconds, 0:
  // without limit) and builds its event; the shared NULO event when the time
  // ran out; false when the receive fails (the queue was removed or closed).
  // `del_motor` tells whether the message came from the engine.
  bool RecibirMensaje(std::string& presentacion, EventoQuirven*& evento, int ms = 0, bool* del_motor = nullptr);
  // Sends the protocol message of an outgoing event (A1R, A2R, A3R, A4R, ED,
  // TACK, ACK) to the engine, then its numbered log record; other events are
  // ignored. A message the engine's queue does not take (even after the
  // queue layer connected again to a restarted engine) is logged and throws
  // ErrorQuirven "Motor QUIRVEN/P no accesible" (log message 57): the
  // machine ends and its requesters receive "_FIN" with 96. Returns the
  // engine generation (GeneracionMotor) the message went to.
  uint32_t EnviarEvento(const std::string& presentacion, const EventoQuirven& evento);
  // A state-change record (kind 1) to the menus.
  void EnviarEstado(const std::string& presentacion, char direccion, const std::string& estado);
  // A numbered-log record (kind 0) to the menus, followed by continuations
  // (kind 2) with the rest of a message longer than one record holds
  // (CodificaNotificacionesLog); the entry also goes into the operator log
  // when the number is above 0 or a text is given.
  void EnviarRegistro(const std::string& presentacion, char direccion, int numero, const char* texto);
  // One notice (type 112) to the requester {77, instancia}, through its
  // outbox (server/core/buzones_salida.h): never waits. True when sent or
  // queued, or when the instance is 0; false when its queue is unknown, the
  // send failed for good, or the requester was dropped for not reading.
  bool ResponderCliente(uint32_t instancia, const std::string& presentacion, const std::string& estado,
                        const std::string& texto, uint32_t resultado);
  // The reason of a failure to the requester {77, instancia}: notices of the
  // state "MOTIVO", each with the next piece of `motivo` (control bytes as
  // blanks) as its text (common/qvn_g/peticion.h); sent before its final
  // notice. Nothing for an empty reason or the instance 0.
  void ResponderMotivo(uint32_t instancia, const std::string& presentacion, const std::string& motivo);
  // Sends the notices still queued for requesters, waiting at most `ms`.
  void VaciarAvisos(int ms);
  // EnviarRegistro, then for a requester the reason `motivo` when one is
  // given (ResponderMotivo) and the final notice "_FIN" with the result of
  // ResultadoDeMensaje.
  void EnviarResultado(const std::string& presentacion, char direccion, const char* texto, uint32_t instancia,
                       int numero, const std::string& motivo = std::string());

  // The engine's queue identifier (-1 while none).
  int ColaMotor() const { return cola_motor_; }

  // The engine generation: 0 for the engine found at start, one more each
  // time ComprobarMotor finds its queue gone or held by another engine.
  // Sessions started on an earlier generation are lost with that engine.
  uint32_t GeneracionMotor() const { return generacion_.load(); }
  // Looks at the holder of the engine's queue now and returns the
  // generation (any thread; a few system calls).
  uint32_t ComprobarMotor();

 private:
  QvgIpc();

  Environment entorno_{};
  int cola_motor_ = -1;
  BuzonesSalida buzones_;
  Mutex mutex_motor_;
  HuellaCola titular_motor_{};
  std::atomic<uint32_t> generacion_{0};
};

}  // namespace qvn::srv
