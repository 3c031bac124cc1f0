// A process's own queue read by a thread of its own: the thread takes what
// arrives in batches (ReceiveMsgQueueLote, after a poll of the queue when
// none waits) and hands the batches over in the order taken. The caller
// takes them without a system call, so the receive's kernel work (the copy
// of every body, the freeing of every datagram) runs beside the caller's.
//
// At most kLotes batches are held. While all are, the thread takes no more:
// the queue fills and its senders are held as they would be by a slow
// reader.
//
// A caller woken from its wait by the queue itself may take what waits
// there with TomaDirecta, which saves waiting for the thread to wake and
// hand it over: it gives a batch only while the thread holds none handed
// over, and the thread takes and hands over under the same lock, so the
// messages come out in the order they were queued whoever takes them.
//
// The thread ends at Termina, or when the queue is found removed or its
// receive fails: Perdida() is then true once every batch taken before has
// been handed over (Toma gives them first).
//
// Waiting: Esperar() before sleeping, then poll Fd() (an eventfd) and
// FdCola() (the queue, POLLIN) with the caller's other descriptors, then
// Despierta(). Fd() turns readable at the first batch handed over after
// Esperar(), or when the thread ends; a false Esperar() means one already
// waits (or the thread ended): do not sleep. FdCola() turns readable when a
// message arrives; the thread may take it first.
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
  // What waits on the queue, taken by the caller itself (one system call),
  // or null when none waits or the thread holds batches handed over (Toma
  // first). It stays the caller's until the next TomaDirecta.
  const Lote* TomaDirecta();
  // Whether the thread ended on a removed or failing queue.
  bool Perdida();

  // See the header's comment on waiting.
  bool Esperar();
  int Fd() const { return aviso_; }
  int FdCola() const { return fd_cola_; }
  void Despierta();

  // Stops the thread and joins it; batches not taken are dropped.
  void Termina();

 private:
  void Bucle();
  // Hands batch `l` of `n` messages over (under toma_); whether the caller
  // waits to be woken.
  bool Entrega(Lote* l, int n);

  ClaveCola propia_{};
  std::unique_ptr<Lote[]> lotes_;
  std::unique_ptr<Lote> directo_;  // TomaDirecta's
  int aviso_ = -1;  // eventfd
  int fd_cola_ = -1;  // the queue's own descriptor (not owned)
  // Held for every take from the queue and, by the thread, until the batch
  // taken is handed over. Taken before mu_.
  std::mutex toma_;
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
