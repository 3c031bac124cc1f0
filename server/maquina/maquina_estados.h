// The state machine of one presentation in one direction, which is also the
// thread that runs it.
//
// The presentation manager makes one machine per presentation identifier and
// direction on the first event for that pair, starts its thread and hands it
// every later event with NuevoEvento. The thread runs the states one after
// the other: each state is entered, processes events until it names the next
// state, and is left; after every exit the waiting requesters receive a
// notice (type 112) with the next state's name. "_FIN" names no state: it
// ends the machine's work.
//
// Ending. The decision to end and the removal from the manager happen under
// the manager's lock, so an event queued meanwhile is never lost: with an
// event still waiting the machine starts again at "INICIO" for it, with the
// sequence number a new machine would take. A machine
// that ends abnormally (an exception, a starting state that no state bears)
// sends "_FIN" with result 96 to every pending requester first; one whose
// next state name is unknown sends "_FIN" with its result code and removes
// the presentation's ".lck" file. When the server stops (the end event FIN)
// the requesters still waiting receive "_FIN" with 96.
//
// Locks: the manager's lock may be held while the machine lock is taken;
// the machine never takes the manager's lock while it holds its own.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server/core/evento.h"
#include "server/core/hilos.h"
#include "server/core/presentacion.h"
#include "server/core/procesos.h"
#include "server/lib/diario_cierre.h"
#include "server/maquina/tabla_sesiones.h"

namespace qvn::srv {

class EstadoBase;

// What a machine needs of the manager that owns it.
class GestorMaquinas {
 public:
  virtual ~GestorMaquinas() = default;
  // The manager's lock (recursive), which guards its map of machines.
  virtual Mutex& MutexGestor() = 0;
  // Destroys the machine of `presentacion` + `direccion` and forgets it;
  // called by the machine's own thread as its last act.
  virtual void EliminarMaquina(const std::string& presentacion, char direccion) = 0;
  // The data directory followed by "/tmp" (state records, transfer records).
  virtual std::string DirTmp() const = 0;
  // A machine that completed the closing a killed server began, with the
  // transfer's `resultado`, says so as it ends (with the manager's lock
  // held): a later give-up of that transfer is answered from it.
  virtual void CierreRetomado(const std::string& presentacion, char direccion, uint32_t resultado) {
    (void)presentacion, (void)direccion, (void)resultado;
  }
};

// Result of a transfer given up ("InitR", "InitE"): CANCELED_REQ.
inline constexpr uint32_t kResultadoAnulada = 94;

// The reason a give-up asked again hears when the first one already gave the
// transfer up (its closing completed by a server started after a kill).
std::string TextoYaAnulada(const std::string& presentacion, char direccion);

// The machine as its states see it.
class IMaquinaEstados : public ContextoProgramas {
 public:
  using ContextoProgramas::ObtenerPresentacion;
  virtual Presentacion& ObtenerPresentacion() = 0;
  virtual std::string Identificador() const = 0;
  virtual TablaSesiones& Sesiones() = 0;
  virtual uint16_t Secuencia() const = 0;
  virtual uint32_t Resultado() const = 0;
  // Hands out the next event: the shared NULO event when nothing is queued;
  // false once the end event FIN is handed out.
  virtual bool ObtenerSiguienteEvento(EventoQuirven*& evento) = 0;
  // State record on disk and notification to the menus. A record that is
  // not `duradero` is written without syncs (see RegistroEstado::PonPasajero).
  virtual void CambioEstado(const std::string& estado, bool duradero) = 0;
  // End-of-transfer outputs, in two steps that the closing journal records
  // apart: SalidasFin (file list, daily report, FF notification, transfer
  // record), then PosteriorFin (the post-program, after a result of 0).
  virtual void SalidasFin() = 0;
  virtual void PosteriorFin() = 0;
  // The closing that a killed server began and this machine takes up (the
  // emission's closing journal), handed out once: the closing state then
  // skips what the journal shows done. Empty otherwise.
  virtual std::optional<CierreRegistrado> TomaCierreRetomado() = 0;
  // Stores the result and runs the exception program with it.
  virtual void FijarResultado(uint32_t codigo) = 0;
  // The reason of the run's failure in the operator's words (a converter's):
  // the requesters hear it before "_FIN", or before the "TRANSMITIDA" of a
  // failed unload (QvgIpc::ResponderMotivo); the notice that carries it
  // forgets it.
  virtual void PonMotivo(const std::string& motivo) = 0;
  // The final notice "_FIN" with `resultado` to every pending requester now,
  // while the machine goes on (its own result unchanged); they are no longer
  // waited for.
  virtual void ResponderFinPendientes(uint32_t resultado) = 0;
  // Waits at most `milisegundos` for something to do: returns as soon as an
  // event is queued or the child named by VigilaHijo ends.
  virtual void Dormir(int16_t milisegundos) = 0;
  // The converter the state has started (0: none): its end wakes Dormir.
  virtual void VigilaHijo(pid_t pid) { (void)pid; }
  // The engine generation (QvgIpc::GeneracionMotor) the sessions in
  // progress were last started on.
  uint32_t GeneracionMotor() const { return generacion_motor_; }
  void PonGeneracionMotor(uint32_t g) { generacion_motor_ = g; }

 private:
  uint32_t generacion_motor_ = 0;
};

class MaquinaEstados_Transmision : public IMaquinaEstados, public Thread {
 public:
  // Takes ownership of `presentacion`. Fills the session table from the
  // presentation's sessions (buffer path per session) and makes the state
  // objects of the direction ('E' emission, any other reception).
  MaquinaEstados_Transmision(std::unique_ptr<Presentacion> presentacion, char direccion, GestorMaquinas& gestor);
  ~MaquinaEstados_Transmision() override;

  // IMaquinaEstados / ContextoProgramas
  const Presentacion& ObtenerPresentacion() const override { return *presentacion_; }
  Presentacion& ObtenerPresentacion() override { return *presentacion_; }
  char Sentido() const override { return direccion_; }
  void PonResultado(int codigo) override { resultado_ = static_cast<uint32_t>(codigo); }
  std::string Identificador() const override { return identificador_; }
  TablaSesiones& Sesiones() override { return sesiones_; }
  uint16_t Secuencia() const override { return secuencia_; }
  uint32_t Resultado() const override { return resultado_; }
  bool ObtenerSiguienteEvento(EventoQuirven*& evento) override;
  void CambioEstado(const std::string& estado, bool duradero) override;
  void SalidasFin() override;
  void PosteriorFin() override;
  std::optional<CierreRegistrado> TomaCierreRetomado() override;
  void FijarResultado(uint32_t codigo) override;
  void PonMotivo(const std::string& motivo) override;
  void ResponderFinPendientes(uint32_t resultado) override;
  void Dormir(int16_t milisegundos) override;
  void VigilaHijo(pid_t pid) override;

  // Called by the manager's thread; the event belongs to the machine.
  void NuevoEvento(EventoQuirven* evento);
  // Whether a queued event has not been handed out yet.
  bool HayEventosPendientes();
  // One notice with `estado` to every pending requester; a requester whose
  // notice cannot be sent is dropped. "_FIN" is not sent to a requester
  // whose request is still queued (the machine starts again for it).
  void ResponderPendientes(const std::string& estado);
  EstadoBase* BuscaEstado(const std::string& nombre);
  bool AgregaEstado(std::unique_ptr<EstadoBase> estado);
  std::string NombreEstadoActual() const;
  void MarcaSesionesEnCsb();

  // Number of requesters waiting for notices (for tests and traces).
  std::size_t NumPendientes();

  // The closing journal (diario_cierre.h) a killed server left for this
  // pending transfer, read into *c: false when there is none, it is refused
  // (*rechazo, when given, says what is there) or it is another transfer's.
  // A reception's journal is its own only when its number is the
  // reception's: the number its buffers carry; once the closing has removed
  // them, with INC SESION PRES, the number stored last (the closing stores
  // it first) or the next one, and without it any. Another transfer's
  // journal is set aside as "<journal>.ajeno", with an operator line, and
  // the transfer goes on as one whose closing never began.
  bool DiarioCierrePropio(CierreRegistrado* c, std::string* rechazo);

 protected:
  void Run() override;

 private:
  enum class Final { kNormal, kAnomalo, kDesconocido, kParada };
  // Answers the requesters and removes the machine, with the manager's lock
  // held by the caller. Destroys this object.
  void Termina(Final final, bool mlog);
  // "_FIN" with `resultado` to every pending requester (the machine ends).
  void ResponderFin(uint32_t resultado);
  void Responde(const std::string& estado, bool respeta_cola);
  // The sequence of a new run of the presentation: with INC SESION PRES one
  // more than the number in its ".nsec" file (the last transfer that ended),
  // otherwise one more than the machine's own.
  void NuevaSecuencia();
  // At the end of a run that took up a pending emission and was handed no
  // request: drops the queued "Send" requests, which were made for that
  // emission, so that they hear its end instead of sending the file again.
  void DescartaEnviosCumplidos();
  // At the end of a run that completed a give-up a killed server began:
  // answers the give-ups asked again meanwhile (TextoYaAnulada, the
  // give-up's result) and drops them. With the manager's lock held.
  void AtiendeAnulacionesRepetidas();

  std::string identificador_;
  char direccion_;
  std::unique_ptr<Presentacion> presentacion_;
  EstadoBase* actual_ = nullptr;
  std::map<std::string, std::unique_ptr<EstadoBase>> estados_;
  std::deque<EventoQuirven*> eventos_;
  int entregado_ = -1;
  GestorMaquinas& gestor_;
  uint16_t secuencia_ = 0;
  uint32_t resultado_ = 0;
  std::string motivo_;  // reason of the run's failure, for the requesters' last notice
  TablaSesiones sesiones_;
  std::list<uint32_t> pendientes_;
  bool parada_ = false;  // the end event FIN was handed out
  bool recuperada_ = false;  // took up a pending emission, no request handed out since
  std::optional<CierreRegistrado> cierre_;  // a closing a killed server began
  bool cierre_de_diario_ = false;  // this run completes such a closing
  int despertador_ = -1;  // eventfd: written by NuevoEvento, read by Dormir
  int hijo_ = -1;         // pidfd of the child VigilaHijo named
};

}  // namespace qvn::srv
