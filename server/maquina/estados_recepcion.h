// The states of a reception machine. The usual road: "INICIO" (a "Recv" or
// an engine's offer A2P accepted with A2R and a new transfer identifier) ->
// "TRANSMITIENDO" (the engine fills the buffers; A4P per session) ->
// "DESCARGANDO" (as soon as every session of the CSB was received; the
// unload converter runs) -> "FINALIZADA" -> "_FIN". A failed unload waits in
// "TRANSMITIDA" for "UnloadR"; sessions that stop before all of the CSB was
// received wait in "INTERRUMPIDA" for a resume or "InitR".
//
// All messages and records of these states carry the direction 'R'.
#pragma once

#include <sys/types.h>

#include <string>

#include "server/lib/diario_descarga.h"
#include "server/maquina/estado_base.h"

namespace qvn::srv {

class MaquinaEstados_Transmision;

// "INICIO": runs the reception pre-program, makes the transfer identifier,
// writes the pending marker and accepts the sessions; a TACK is confirmed (ACK 0); any other event
// ends the machine after log record 12.
class Estado_Reposo_R : public EstadoBase {
 public:
  explicit Estado_Reposo_R(IMaquinaEstados& maquina);
  void Entrar() override;
  std::string Procesar() override;
  void Salir() override {}

 private:
  void MarcaPendienteAntesDeAceptar();
};

// "TRANSMITIENDO": follows the sessions through A4P (answered A4R; the
// first reads the CSB header), A7I and A2P; "EndR" sends one end order (20)
// per receiving session. Every session of the CSB received: "DESCARGANDO".
class Estado_Recibiendo : public EstadoBase {
 public:
  explicit Estado_Recibiendo(IMaquinaEstados& maquina);
  void Entrar() override;
  std::string Procesar() override;
  void Salir() override {}
};

// "TRANSMITIDA": received but not unloaded. "UnloadR" unloads again,
// "InitR" cancels (94); new offers are refused; a TACK is answered "en
// curso" (ACK 1) and remembered for the closing.
class Estado_Transmitida_R : public EstadoBase {
 public:
  explicit Estado_Transmitida_R(IMaquinaEstados& maquina);
  std::string Procesar() override;
  void Salir() override {}
};

// "DESCARGANDO": first reads the reception's unload journal
// (server/lib/diario_descarga.h): an unload that ended whole goes straight
// to "FINALIZADA" (result 0) without a converter, and so does one killed
// while it delivered its files once its delivery is completed; one still
// running (left by an earlier server) is waited for, then judged by its
// journal; a journal refused (not a regular file, or naming a path its
// destination does not give) is set aside untouched and the unload fails
// with 71 (SAVE_REL), waiting for "UnloadR"; one that began and recorded no
// end (killed with its server) is undone and run again ("descarga
// interrumpida de <id>: se repite"), but
// one that wrote to an output it cannot undo (a plug-in, a device, a pipe)
// fails with a killed process's code (-1) and waits for "UnloadR" ("la
// descarga de <id> escribia por <output>: no se repite sola; ..."). Otherwise starts
// "descargador" + the received CSB version (41 or 52 only) with the
// presentation identifier and polls it; a journal that says the unload
// ended whole counts as exit 0 however the process ended, and one that
// shows its delivery begun is completed. Exit 0: "FINALIZADA" with result
// 0. A converter killed by a signal is undone and run again once (not one
// that wrote to an output it cannot undo: that fails at once); killed again (or after a run again from its journal), the
// reception fails with the code of a killed process (-1). Another code:
// "TRANSMITIDA" with that result (exception program run), recorded in the
// journal with what the unload left undone; a converter that cannot be
// started (an unknown version included): "TRANSMITIDA" with result 1
// (CMD_EXEC).
class Estado_Descargando : public EstadoBase {
 public:
  explicit Estado_Descargando(IMaquinaEstados& maquina);
  std::string Procesar() override;
  bool LanzarConversorDescarga();

 private:
  void RepiteInterrumpida(const std::string& diario);
  bool CompletaEntrega(const std::string& diario);
  std::string Falla(const std::string& diario, int rc, const std::string& motivo = std::string());
  std::string NoSeRepite(const std::string& diario, const std::string& salida, int rc);
  std::string RechazaDiario(const std::string& diario, const std::string& motivo);
  bool Juzga(const std::string& diario, EstadoDescarga estado, const std::string& salida,
             const std::string& motivo, int rc, std::string* siguiente);

  pid_t pid_ = 0;
  int muertes_ = 0;      // unloads of this run that ended without recording an end
  std::string comando_;  // the converter started, for its next spare
  std::string motivo_arranque_;  // why the last converter could not be started
};

// "INTERRUMPIDA" of a reception: an A2P or a "Recv" resumes the unfinished
// sessions of the CSB, "UnloadR" unloads a complete reception, "InitR"
// cancels (94).
class Estado_Interrumpida_R : public EstadoBase {
 public:
  explicit Estado_Interrumpida_R(IMaquinaEstados& maquina);
  std::string Procesar() override;
  void Salir() override {}
};

class Presentacion;

// What the unload journal of a reception is judged by: the presentation's
// DESTINO RECEPCION (Tmp_RutaDeDestino, convert/lib/plantilla.h), as its
// unload converter judges it.
AdmiteRuta AdmisionDiario(const Presentacion& presentacion);

// The refused unload journal `diario` of reception `id`: says so and why on
// the operator's lines, touches nothing it names, and sets it aside with the
// failure recorded (ApartarDiarioRechazado), so that the reception waits for
// "UnloadR" or "InitR".
void ApartaDiarioRechazado(const std::string& id, const std::string& diario, const std::string& motivo);

// Files the reception states and the closing state in the machine.
void AgregaEstados_Recepcion(MaquinaEstados_Transmision& maquina);

}  // namespace qvn::srv
