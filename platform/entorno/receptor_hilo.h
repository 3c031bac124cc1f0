// A process's own queue read by a thread of its own: the thread takes what
// arrives in batches (ReceiveMsgQueueLote, waiting through ReceiveMsgQueue
// when none waits; the message that ends a wait goes in one batch with those
// already behind it) and hands the batches over in the order taken. The caller
// takes them without a system call, so the receive's kernel work (the copy
// of every body, the freeing of every datagram) runs beside the caller's.
//
// At most kLotes batches are held. While all are, the thread takes no more:
// the queue fills and its senders are held as they would be by a slow
// reader. One thread takes, in order, so the messages come out in the order
// they were queued.
//
// The thread ends at Termina, or when the queue is found removed or its
// receive fails: Perdida() is then true once every batch taken before has
// been handed over (Toma gives them first).
//
// Waiting: Esperar() before sleeping, then poll Fd() (an eventfd) with the
// caller's other descriptors, then Despierta(). Fd() turns readable at the
// first batch handed over after Esperar(), or when the thread ends; a false
// Esperar() means one already waits (or the thread ended): do not sleep.
//
// The thread blocks every signal but a fault's. Calls on this object come
// from one thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/colas/colas.h"

class ReceptorEnHilo {
 public:
  static constexpr int kLotes = 32;

  struct Lote {
    int n = 0;
    MensajeRecibido m[COLAS_MAX_LOTE];
  };

  ReceptorEnHilo() = default;
  ~ReceptorEnHilo() { Termina(); }
  ReceptorEnHilo(const ReceptorEnHilo&) = delete;
  ReceptorEnHilo& operator=(const ReceptorEnHilo&) = delete;

  // Starts reading the own queue `propia` (created by this process). False
  // when the thread cannot start (nothing runs then).
  bool Inicia(ClaveCola propia);
  bool Activo() const { return activo_; }

  // The oldest batch handed over, or null when none waits. It stays the
  // caller's until Devuelve, which must come before the next Toma.
  const Lote* Toma();
  void Devuelve();
  // Whether the thread ended on a removed or failing queue.
  bool Perdida();

  // See the header's comment on waiting.
  bool Esperar();
  int Fd() const { return aviso_; }
  void Despierta();

  // Stops the thread and joins it; batches not taken are dropped.
  void Termina();

 private:
  void Bucle();

  ClaveCola propia_{};
  std::unique_ptr<Lote[]> lotes_;
  int aviso_ = -1;  // eventfd
  std::mutex mu_;
  std::condition_variable libre_;
  // Under mu_.
  int primero_ = 0;   // oldest batch handed over
  int llenos_ = 0;    // batches handed over, not given back
  bool esperando_ = false;  // the caller sleeps on aviso_
  bool fin_ = false;        // Termina asked
  bool perdida_ = false;
  bool terminado_ = false;  // the thread left its loop
  bool activo_ = false;
  std::thread hilo_;
};
