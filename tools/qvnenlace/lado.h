// One side of the engine stand-in: the process that owns queue 78 of one
// installation and talks to the other side over a socket pair.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/lib/mensajes.h"
#include "tools/qvnenlace/enlace.h"
#include "tools/qvnenlace/perfiles_enlace.h"

namespace qvn::enlace {

class Lado {
 public:
  // `nombre` names the side in log lines ("A", "B"); `par` is this side's
  // end of the socket pair. The installation is the one of the process's
  // environment (QVN_HOME, QVN_DATA, QVN_COLAS_DIR).
  Lado(std::string nombre, int par);

  // Creates queue 78. False (with a line on the error stream) when it
  // cannot be created.
  bool CreaCola();

  // Runs until the queue is removed, the other side ends, or SIGTERM,
  // SIGINT or SIGHUP arrives (they must be blocked in every thread; the
  // side reads them itself). Removes queue 78 before it returns.
  void Ejecuta();

 private:
  // An offer received from the other side, waiting for the A2R of this
  // side's server.
  struct Oferta {
    MensajeEnlace m;      // the offer as it came
    std::string sesion;   // this side's session
    std::string presentacion;
    std::string destino;  // reception buffer path
  };
  // A reception that this side's server asked for before any offer.
  struct Deseo {
    std::string presentacion;
    std::string tid;
  };
  // A buffer offered to the other side, waiting for its outcome.
  struct Emision {
    std::string presentacion;
    std::string ruta;
    CodigosSesion codigos;
  };

  void BucleCola();
  void BuclePar();
  void Termina();

  void DeServidor(int tipo, const qvn::srv::MensajeProtocolo& m);
  void DePar(const MensajeEnlace& m);

  void A1r(const qvn::srv::MensajeProtocolo& m);
  void A2r(const qvn::srv::MensajeProtocolo& m);
  void Edp(const qvn::srv::MensajeProtocolo& m);
  void Edr(const qvn::srv::MensajeProtocolo& m);
  void TackOAck(int tipo, const qvn::srv::MensajeProtocolo& m);

  void OfertaRecibida(const MensajeEnlace& m);
  void Recibido(const MensajeEnlace& m);
  void Rechazo(const MensajeEnlace& m);
  void Retirada(const MensajeEnlace& m);
  void TackOAckDelPar(const MensajeEnlace& m);

  // Starts the copy of an accepted offer on a worker thread.
  void Recibe(Oferta o, const std::string& tid);

  bool AlServidor(int tipo, const qvn::srv::MensajeProtocolo& m);
  void Incidencia(const std::string& sesion, const std::string& presentacion, bool emision, int16_t codigo);
  void AlPar(const MensajeEnlace& m);
  MensajeEnlace Nuevo(TipoEnlace tipo, const std::string& sesion, const std::string& presentacion,
                      const CodigosSesion& codigos) const;
  void Log(const std::string& linea) const;

  const std::string nombre_;
  const int par_;
  std::mutex mu_;        // guards the three maps and the workers
  std::mutex mu_envio_;  // one record at a time to the pair
  std::map<std::string, Oferta> ofertas_;    // by this side's session
  std::map<std::string, Deseo> deseos_;      // by this side's session
  std::map<std::string, Emision> emisiones_; // by this side's session
  std::vector<std::thread> trabajos_;
};

}  // namespace qvn::enlace
