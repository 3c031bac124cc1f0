// The states of an emission machine, and the closing state that both
// directions share. The ordinary road: "INICIO" -> "CARGANDO" -> "CARGADA"
// -> "TRANSMITIENDO" -> "TRANSMITIDA" -> "FINALIZADA" -> "_FIN";
// "INTERRUMPIDA" waits for a resume or a cancellation.
//
// Requests that do not fit a state are refused with log record 14 and, for
// a requester, the final notice "_FIN" with 201; the state goes on.
#pragma once

#include <sys/types.h>

#include <string>

#include "server/maquina/estado_base.h"

namespace qvn::srv {

// "INICIO": idle. Entry drops the buffers and the presentation files of an
// earlier run and clears the result and the transfer identifier. A load, a
// send (with or without a file list) or an engine's wish to send (A1P)
// starts a load; any other event ends the machine after log record 12.
class Estado_Reposo_E : public EstadoBase {
 public:
  explicit Estado_Reposo_E(IMaquinaEstados& maquina);
  void Entrar() override;
  std::string Procesar() override;
  void Salir() override {}
};

// "CARGANDO": runs the pre-program and the load converter ("cargador" +
// the profile's remote version, argument: the presentation identifier) and
// polls it every 100 ms between events. Exit 0: the state the buffers show
// ("CARGADA" after an ordinary load); any other exit code: "FINALIZADA"
// with that result (exception program run); a converter that cannot be
// started: "FINALIZADA" with result 1 (CMD_EXEC).
class Estado_Cargando : public EstadoBase {
 public:
  explicit Estado_Cargando(IMaquinaEstados& maquina);
  std::string Procesar() override;
  // Refuses (A1R code 1) the engine's wishes for sessions with nothing loaded.
  void Salir() override;
  bool LanzarConversorCarga();

 private:
  pid_t pid_ = 0;
  std::string comando_;  // the converter started, for its next spare
};

// "CARGADA": buffers loaded. Entry marks the presentation pending (".lck").
// Every session selected for sending (EN_ESPERA) whose application is in
// the CSB is started with A1R; one started session gives "TRANSMITIENDO".
class Estado_Cargada : public EstadoBase {
 public:
  explicit Estado_Cargada(IMaquinaEstados& maquina);
  void Entrar() override;
  std::string Procesar() override;
  void Salir() override {}
};

// "TRANSMITIENDO": follows the sessions through A3P (answered A3R), A7I
// (its code becomes the incident code) and A1P (answered A1R; a refused
// session keeps its state); "EndE" sends one interrupt (19) per sending
// session; "Send" restarts the interrupted ones. After every event the
// presentation's state is worked out again from the sessions; interrupted
// ends with the last incident code as result (exception program run).
class Estado_Emitiendo : public EstadoBase {
 public:
  explicit Estado_Emitiendo(IMaquinaEstados& maquina);
  void Entrar() override;
  std::string Procesar() override;
  void Salir() override {}
};

// "TRANSMITIDA": all sessions sent. With CONFIRMAR DESCARGAS 'S' asks the
// remote for the confirmation of its unload (TACK to the first session,
// every 5 to 6 s) until an ACK other than 1 or 2 or an "InitE".
class Estado_Transmitida : public EstadoBase {
 public:
  explicit Estado_Transmitida(IMaquinaEstados& maquina);
  void Entrar() override;
  std::string Procesar() override;
  void Salir() override {}
};

// "INTERRUMPIDA" of an emission: "Send" or A1P resume the unfinished
// sessions of the CSB; "InitE" cancels with result 94.
class Estado_Interrumpida_E : public EstadoBase {
 public:
  explicit Estado_Interrumpida_E(IMaquinaEstados& maquina);
  std::string Procesar() override;
  void Salir() override {}
};

// "FINALIZADA", both directions: the confirmation the remote asked for
// (reception), the end-of-transfer outputs, the sequence number, the removal
// of the buffers and of the presentation files, the final log line; then
// "_FIN" at once. A reception stores its sequence number first (see
// GuardaSecuenciaRecepcion).
class Estado_Cierre : public EstadoBase {
 public:
  explicit Estado_Cierre(IMaquinaEstados& maquina);
  void Entrar() override;
  std::string Procesar() override { return kFin; }
  void Salir() override;

 private:
  void GuardaSecuenciaRecepcion();
};

}  // namespace qvn::srv
