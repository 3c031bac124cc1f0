// A sender that does the sends of another one on a thread of its own, so
// that the caller's thread spends no time in them.
//
// Enviar / EnviarCola send up to kDirectos messages from the front at once
// from the caller's thread when the thread holds nothing toward their
// destination (so a short burst costs no wake-up of the thread): a kPerdido
// there is answered at once, with the message left at the front, as a
// direct sender does; a full peer leaves the rest to the thread. The other
// messages go into the destination's queue in the thread and answer
// kEnviado; kLleno while the thread already holds `tope` messages toward
// that destination (the caller keeps the rest in its own outbox, so its
// flow control goes on as with a direct sender); kPerdido after the thread
// found the destination gone, until the next TomarPerdidos.
// The thread then drops what it held and what had been handed over toward
// it; TomarPerdidos gives the count. Messages handed over after it are tried
// afresh (the peer may be back under the same identity).
//
// The thread sends each destination's messages in order, without waiting:
// a full peer keeps its messages while the others go on; the thread sleeps
// on the full peers' descriptors and on new work. A hand-over (one call of
// EnviarCola) wakes it at most once, and not while it is running; while
// work is dense it looks again a short while before it sleeps (PollActivo).
//
// FdListo polls readable (POLLIN) once the thread holds no more than half
// `tope` toward a destination that was refused (or found it gone); the
// caller's poll so ends when it may hand over again.
//
// Terminar (also done when the object ends) lets the thread send what it
// holds, waiting at most `espera_fin_ms` for full peers, then joins it; what
// is left is dropped and counted. Later sends go straight to the wrapped
// sender. Partes passes through. The thread blocks every signal but a
// fault's. When the thread cannot start, every call goes straight through.
//
// The wrapped sender is used from the thread (Enviar, FdListo) and from the
// caller (Enviar, Partes); its Enviar and FdListo calls are serialised
// here, but its Partes must not touch what its Enviar uses.
// Calls on this object come from one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/entorno/entorno.h"

class EnviadorEnHilo : public Enviador {
 public:
  // Messages held in the thread per destination before kLleno.
  static constexpr size_t kTope = 32;
  // Messages a hand-over sends itself toward a destination the thread
  // holds nothing for.
  static constexpr size_t kDirectos = 16;

  explicit EnviadorEnHilo(std::unique_ptr<Enviador> real, size_t tope = kTope, int espera_fin_ms = 10000);
  ~EnviadorEnHilo() override;
  EnviadorEnHilo(const EnviadorEnHilo&) = delete;
  EnviadorEnHilo& operator=(const EnviadorEnHilo&) = delete;

  Resultado Enviar(ClaveCola propia, const MensajeCola& m) override;
  Resultado EnviarCola(ClaveCola propia, std::deque<MensajeCola>* cola) override;
  std::vector<ClaveCola> Partes(int modulo) override { return real_->Partes(modulo); }
  Listo FdListo(ClaveCola destino) override;
  void TomarPerdidos(std::vector<std::pair<ClaveCola, size_t>>* perdidos) override;
  void Terminar(std::vector<std::pair<ClaveCola, size_t>>* retenidos) override;

 private:
  struct Pieza {
    ClaveCola propia;
    MensajeCola mensaje;
  };
  struct Destino {
    ClaveCola clave;
    // Under mu_.
    std::vector<Pieza> entrantes;  // handed over, not yet taken by the thread
    size_t retenidos = 0;          // entrantes and those the thread holds
    size_t perdidos = 0;           // dropped, not yet given by TomarPerdidos
    bool perdido = false;          // found gone: hand-overs answer kPerdido until TomarPerdidos
    bool rechazado = false;        // refused for tope: room is to be signalled
    // The thread's own.
    std::deque<Pieza> propios;
    bool lleno = false;  // the peer was full at the last try
  };

  // Takes `cola`'s front as far as there is room (under mu_).
  Resultado Tomar(Destino& d, ClaveCola propia, std::deque<MensajeCola>* cola, bool* despertar);
  Destino& DestinoDe(ClaveCola clave);  // under mu_
  void Bucle();
  // Sends what `d` holds as far as its peer takes it; the number sent, and
  // whether the peer was found gone.
  size_t EnviarPropios(Destino& d, bool* perdido);
  // Waits for new work or room at a full peer (a short look first); while
  // ending, no later than `limite`.
  void Dormir(const std::vector<Destino*>& llenos, bool terminando, std::chrono::steady_clock::time_point limite);

  std::unique_ptr<Enviador> real_;
  const size_t tope_;
  // Room is signalled once the thread holds no more than this toward a
  // refused destination: the caller then hands over half a tope at once,
  // not one message per wake-up.
  const size_t bajo_;
  const int espera_fin_ms_;
  int trabajo_ = -1;  // eventfd: new work or the end, for a sleeping thread
  int aviso_ = -1;    // eventfd: room toward a refused destination
  std::mutex mu_;
  std::mutex envio_;  // the wrapped sender's Enviar and FdListo; never held with mu_
  std::map<std::pair<int32_t, int32_t>, Destino> destinos_;  // never erased while the thread runs
  // Messages sent, on their way back to the caller's thread to be freed
  // there: the thread's (hechas_), handed back under mu_ (enviadas_), the
  // caller's (basura_).
  std::vector<Pieza> hechas_, enviadas_, basura_;
  bool durmiendo_ = false;
  bool fin_ = false;
  bool entregado_ = false;                 // work handed over since the thread last took it
  std::atomic<bool> aviso_puesto_{false};  // aviso_ may be readable
  // Set under mu_ with a destination's perdido or perdidos, cleared by
  // TomarPerdidos: with none, that call (one per Vaciar) takes no lock.
  std::atomic<bool> hay_perdidos_{false};
  bool activo_ = false;                 // the thread runs (caller's view)
  std::thread hilo_;
};
