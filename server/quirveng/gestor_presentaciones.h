// The presentation manager: one state machine per presentation and
// direction, keyed by the identifier followed by 'E' or 'R'. A machine is
// made (with its profile object and its thread) on the first event for its
// key, receives every later event for it, and removes itself from the
// manager when its thread ends. At the server's end every machine receives
// the end event FIN and the manager waits until none is left.
//
// The map is guarded by the manager's recursive lock, which is taken before
// a machine's own lock, never after it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/estado/envvars.h"
#include "server/core/evento.h"
#include "server/core/hilos.h"
#include "server/maquina/maquina_estados.h"

namespace qvn::srv {

class GestorPresentaciones : public GestorMaquinas {
 public:
  // Reads the environment record, starts the presentation-file module and
  // the FF client, opens the process logger "Main" (<home>/log/log_g.txt)
  // and sets the tmp directory.
  GestorPresentaciones();
  // Machines still in the map (only when the server stops on an exception)
  // are left to the process's exit: their threads may still run.
  ~GestorPresentaciones() override;
  GestorPresentaciones(const GestorPresentaciones&) = delete;
  GestorPresentaciones& operator=(const GestorPresentaciones&) = delete;

  // Routes an event of the main loop (the manager owns it from here on).
  // Machines are keyed by the stored identifier (IdentificadorCanonico), so
  // every spelling of a presentation reaches one machine. A machine is made
  // when none exists for the key, except for a release
  // (dropped with a log line) and a cancel with reset (the direction's
  // ".lck", ".rel" and ".sts" files are removed, no machine). A profile
  // error reports its numbered message and answers a waiting requester.
  void ProcesarEvento(const std::string& presentacion, EventoQuirven* evento);
  // At start, the pending transfers that no request would carry on get
  // their machine at once:
  // - a reception whose unload journal shows an unload that ended whole, or
  //   one still running (its converter outlived the last server): completed
  //   as "FINALIZADA" with the end-of-transfer steps (waiting for the running
  //   one first);
  // - a reception whose unload began and recorded no end (killed with the
  //   last server): undone and unloaded again, once;
  // - a reception received whole whose unload never began: unloaded;
  // - an emission left sending whose buffers show it interrupted: its
  //   record is rewritten;
  // - an emission whose buffers show every session sent ("TRANSMITIDA"):
  //   it asks the remote again for the confirmation of its unload, or
  //   closes at once when the presentation asks for none;
  // - a transfer whose closing a killed server began (its closing journal,
  //   diario_cierre.h; a reception given up with "InitR" included): the
  //   closing is completed with the transfer's result and sequence, skipping
  //   what the journal shows done, with one operator line. A give-up asked
  //   again of a transfer given up that way hears so, with result 94, until
  //   the presentation's next transfer in that direction starts. A
  //   reception's journal is taken only when it is the reception's
  //   (MaquinaEstados_Transmision::DiarioCierrePropio).
  // Each reception left waiting for a request gets one operator line
  // (Logger::LogAviso): a failed unload ("UnloadR"), an incomplete
  // reception (its sender's "Send", or "Recv"). Returns how many machines.
  int RecuperarPendientes();
  void NotificarFinTodas();
  // The engine was found gone or new: every machine receives MOTOR_PERDIDO
  // (those with sessions on an earlier engine interrupt them).
  void NotificarMotorPerdido();
  // Returns once no machine is left (woken when the last one goes).
  void EsperarFin();
  std::size_t NumMaquinas();

  // GestorMaquinas
  Mutex& MutexGestor() override { return mutex_; }
  void EliminarMaquina(const std::string& presentacion, char direccion) override;
  std::string DirTmp() const override { return dir_tmp_; }
  void CierreRetomado(const std::string& presentacion, char direccion, uint32_t resultado) override;

  static const Environment& Entorno();

 private:
  std::map<std::string, MaquinaEstados_Transmision*> maquinas_;
  // Transfers whose closing, begun by a killed server, was completed by
  // this one, with their result; forgotten when the next transfer of each
  // starts.
  std::map<std::string, uint32_t> retomados_;
  Mutex mutex_;
  std::string dir_tmp_;
  int fin_ = -1;  // eventfd: written when the last machine goes
};

}  // namespace qvn::srv
