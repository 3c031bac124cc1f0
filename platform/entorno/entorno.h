// libentorno: the environment of an SDL system on the engine's message
// queue. Messages arriving on the engine's own queue become environment
// signals; signals output toward the environment become queue messages.
//
// What each message type means is the system's table (TablaEntorno): one row
// per message type in (decode the body and sender into a signal record) and
// one per signal type out (encode the record into messages). A body of the
// wrong size for its type, or a type without a row, is refused with an alarm
// naming type and sender; no signal results.
//
// The engine never blocks on a send: every destination has an outbox, sent
// with the queue layer's non-blocking send, in order, at every poll of the
// kernel and as soon as a full peer takes messages again (the poll's wait
// ends on the peer's room; at most 10 ms for a peer without a descriptor). Outboxes toward the
// operator menus (module 75) are bounded: when full the oldest message is
// dropped (logged). Other outboxes are never dropped while their queue
// exists; a destination whose queue is gone loses its outbox (alarm).
//
// The queue is created at Abrir and removed when the object ends (or at
// Cerrar). When the queue is removed from outside the bridge stops the
// kernel (Perdida() is then true).
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/colas/colas.h"
#include "platform/entorno/receptor_hilo.h"
#include "platform/nucleo/nucleo.h"

// One queue message out. `destino` {modulo, TODAS_LAS_INSTANCIAS} means every
// live party of that module (every menu).
struct MensajeCola {
  ClaveCola destino;
  uint16_t tipo;
  std::string cuerpo;
};
inline constexpr int32_t TODAS_LAS_INSTANCIAS = -1;

// Bodies of sent messages kept for reuse on the thread that sent them: a
// piece of kilobytes per queue message otherwise costs an allocation and a
// free of that size each (beyond the allocator's per-thread cache). At most
// kCuerposGuardados are kept; bodies under kCuerpoMinimo are not.
inline constexpr size_t kCuerposGuardados = 64;
inline constexpr size_t kCuerpoMinimo = 1024;
// An empty body with room for `capacidad` bytes: one given back when there
// is one (its room kept), else a new one.
std::string CuerpoMensaje(size_t capacidad);
// Gives back the body of a message that has been sent.
void DevolverCuerpo(std::string&& cuerpo);

// The message table of a system.
struct TablaEntorno {
  struct Entrada {
    uint16_t tipo;
    // Decodes a body of `len` bytes from `remitente` into a signal (with its
    // type set, and its receiver when it goes to one process rather than
    // along its route), or null with the reason in `*error` (an empty
    // reason: dropped on purpose, the row has said why).
    std::function<std::unique_ptr<Senal>(const uint8_t* cuerpo, size_t len, ClaveCola remitente,
                                         std::string* error)>
        leer;
  };
  struct Salida {
    int senal;
    // Appends the messages that carry the signal (none to drop it).
    std::function<void(const Senal& senal, std::vector<MensajeCola>* mensajes)> escribir;
  };
  std::vector<Entrada> entradas;
  std::vector<Salida> salidas;
  // Checks the bridge runs at its polls, at most once every kVigiaMs: each
  // may append signals for the system (e.g. the end of a connection whose
  // peer is found gone), delivered as if they had arrived, and messages for
  // the queues (e.g. a summary for the menus), sent as the salidas' are.
  std::vector<std::function<void(std::vector<std::unique_ptr<Senal>>* senales, std::vector<MensajeCola>* mensajes)>>
      vigias;
};
inline constexpr int kVigiaMs = 1000;

// Delivers a decoded signal: to its receiver when the row set one (a
// receiver that is no live process loses it), else along its route.
void EntregarAlSistema(Nucleo& nucleo, std::unique_ptr<Senal> senal);

// The sending side of the queue layer, behind an interface so outboxes can be
// tested against a full or vanished peer, and so the sends can run apart
// from the caller (EnviadorEnHilo).
class Enviador {
 public:
  virtual ~Enviador() = default;
  enum Resultado { kEnviado, kLleno, kPerdido };
  virtual Resultado Enviar(ClaveCola propia, const MensajeCola& m) = 0;
  // Sends from the front of `cola` (messages toward one destination, in
  // order) as far as the peer takes them; each message taken is removed
  // (it may be moved from). kEnviado once `cola` is empty, else the result
  // for the message now at its front (kLleno: try again later; kPerdido:
  // the destination is gone). By default Enviar for each.
  virtual Resultado EnviarCola(ClaveCola propia, std::deque<MensajeCola>* cola);
  // The live parties of a module (for TODAS_LAS_INSTANCIAS).
  virtual std::vector<ClaveCola> Partes(int modulo) = 0;
  // What to poll for to learn that `destino` can take a message again: a
  // descriptor and its poll events (fd -1: there is none to wait on).
  struct Listo {
    int fd = -1;
    short eventos = 0;
  };
  virtual Listo FdListo(ClaveCola destino) {
    (void)destino;
    return {};
  }
  // Messages that were taken (kEnviado) and then lost because their
  // destination turned out to be gone: appended per destination and
  // forgotten here. A sender that sends at once loses none this way.
  virtual void TomarPerdidos(std::vector<std::pair<ClaveCola, size_t>>* perdidos) { (void)perdidos; }
  // Sends what was taken and is still held (waiting a bounded time for full
  // peers); what then remains is dropped and appended to `retenidos` per
  // destination. Later sends go out at once.
  virtual void Terminar(std::vector<std::pair<ClaveCola, size_t>>* retenidos) { (void)retenidos; }
};

// Adds to `p` what to poll for to learn that `destino` takes messages again.
// A destination with nothing to wait on is tried again after at most
// kReintentoListoMs instead: `*espera_ms` (negative: no limit) is capped so.
inline constexpr int kReintentoListoMs = 10;
void EsperaDeListo(Enviador& enviador, ClaveCola destino, std::vector<pollfd>* p, int* espera_ms);

// The queue layer: SendMsgQueueIDNB on an identifier per destination; the
// parties of a module are the queue files "q<module>.<instance>".
class EnviadorColas : public Enviador {
 public:
  Resultado Enviar(ClaveCola propia, const MensajeCola& m) override;
  std::vector<ClaveCola> Partes(int modulo) override;
  Listo FdListo(ClaveCola destino) override;

 private:
  std::map<std::pair<int32_t, int32_t>, int> qids_;
};

class EntornoColas : public Entorno {
 public:
  // Messages kept toward one menu before the oldest is dropped.
  static constexpr size_t kMaxBuzonMenu = 256;
  // Messages taken from the queue per poll.
  static constexpr int kMaxPorSondeo = 64;

  EntornoColas(int modulo, const TablaEntorno& tabla, const Contexto& contexto,
               std::unique_ptr<Enviador> enviador = std::make_unique<EnviadorColas>());
  ~EntornoColas() override;

  // Creates the queue. 0, or -1 when it is held by a live party or cannot be made.
  int Abrir();
  // From now on the queue is read by a thread of its own (ReceptorEnHilo),
  // the polls taking what it handed over. After Abrir; false when the thread
  // cannot start (the polls then read the queue themselves).
  bool RecibirEnHilo();
  // Lets the sender finish what it holds (its bounded wait; a loss gets an
  // alarm), then removes the queue (when this object created it).
  void Cerrar();
  // True once the queue was found removed from outside.
  bool Perdida() const { return perdida_; }

  // Decodes one message as if it had arrived (tests, tools): delivers the
  // signal to the kernel; false when refused.
  bool Recibido(Nucleo& nucleo, uint16_t tipo, const uint8_t* cuerpo, size_t len, ClaveCola remitente);
  // Sends what the outboxes hold, as far as the peers take it.
  void Vaciar();
  // Messages waiting toward `destino`.
  size_t Pendientes(ClaveCola destino) const;

  // Entorno
  void Salida(Nucleo& nucleo, std::unique_ptr<Senal> senal) override;
  void Sondear(Nucleo& nucleo, int espera_ms) override;
  // Non-zero while the outbox toward the TCP channel's party {122,
  // identidad} holds fewer than `limite` messages (`flags` is not used); at
  // the limit the outboxes are first sent as far as the peers take them.
  int OutReady(int flags, int identidad, int limite) override;
  // Calls `aviso` when the outbox toward {122, identidad} holds fewer than
  // `limite` messages: at once, or at the send that brings it there.
  void AvisarListo(int identidad, int limite, std::function<void()> aviso) override;
  void CancelarAvisos() override { avisos_.clear(); }

 private:
  struct Buzon {
    std::deque<MensajeCola> mensajes;
  };
  struct AvisoListo {
    ClaveCola destino;
    size_t limite;
    std::function<void()> aviso;
  };
  void Encolar(MensajeCola m);
  // Calls the avisos whose outbox has room now.
  void Avisar();
  // Waits at most `espera_ms` for `fd` or `fd2` (-1: none) to turn readable
  // (1: a message on the own queue, or a batch from the receiving thread)
  // or for room at a full peer (0, the outboxes then sent); -1 when the time
  // ran out.
  int EsperarColaOPeer(int fd, int espera_ms, int fd2 = -1);
  // Recibido for each of `n` messages of a batch, in order.
  void RecibidoLote(Nucleo& nucleo, const MensajeRecibido* m, int n);
  // Sondear's loop over what the receiving thread handed over.
  void SondearHilo(Nucleo& nucleo, int espera_ms);
  void Alarma(const std::string& texto) const;
  // The alarm of a destination found gone with `n` messages toward it.
  void AlarmaPerdidos(ClaveCola destino, size_t n) const;

  int modulo_;
  const TablaEntorno& tabla_;
  const Contexto& contexto_;
  std::unique_ptr<Enviador> enviador_;
  // Messages taken from the queue in one batch.
  std::vector<MensajeRecibido> lote_;
  std::unique_ptr<ReceptorEnHilo> receptor_;  // set by RecibirEnHilo
  std::map<uint16_t, const TablaEntorno::Entrada*> por_tipo_;
  std::map<int, const TablaEntorno::Salida*> por_senal_;
  std::map<std::pair<int32_t, int32_t>, Buzon> buzones_;
  std::vector<AvisoListo> avisos_;
  std::vector<MensajeCola> por_encolar_;  // Salida's, kept for its capacity
  // Runs the table's checks when kVigiaMs have passed since the last run.
  void Vigilar(Nucleo& nucleo);
  int64_t ultima_vigia_ms_ = 0;
  bool avisado_ = false;  // an aviso was called since the poll began
  bool abierta_ = false;
  bool perdida_ = false;
};
