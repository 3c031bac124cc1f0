#include "platform/utiles/bloques_hilo.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/utiles/hilos.h"

bool BloquesEnHilo::Inicia(Consumidor consumidor) {
  Abandona();
  consumidor_ = std::move(consumidor);
  fin_ = false;
  fallo_ = false;
  primero_ = entregados_ = actual_ = 0;
  usado_ = 0;
  // The first block now, the others when the bytes reach them (kept for
  // the next start): a small file costs one block, not all of them.
  if (!Reserva(actual_)) return false;
  // The thread takes no signal sent to the process; faults still reach it.
  const bool iniciado = HiloSinSenales(&hilo_, [this] { Bucle(); });
  if (!iniciado) return false;
  activo_ = true;
  return true;
}

void BloquesEnHilo::Bucle() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [this] { return entregados_ > 0 || fin_; });
    if (entregados_ == 0) return;  // ended, nothing left
    const int b = primero_;
    l.unlock();
    if (!fallo_ && llenos_[b] > 0 && !consumidor_(bloques_[b].get(), llenos_[b])) fallo_ = true;
    l.lock();
    primero_ = (primero_ + 1) % kBloques;
    entregados_ -= 1;
    cv_.notify_all();
  }
}

bool BloquesEnHilo::Reserva(int b) {
  if (bloques_[b] != nullptr) return true;
  try {
    bloques_[b].reset(new unsigned char[kBloque]);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void BloquesEnHilo::Entrega() {
  std::unique_lock<std::mutex> l(mu_);
  llenos_[actual_] = usado_;
  entregados_ += 1;
  cv_.notify_all();
  // The next block is free once fewer than all are handed over.
  cv_.wait(l, [this] { return entregados_ < kBloques; });
  actual_ = (actual_ + 1) % kBloques;
  usado_ = 0;
  l.unlock();
  // A block that cannot be had stops the consumption like a refused one.
  if (!Reserva(actual_)) fallo_ = true;
}

bool BloquesEnHilo::Anade(const void* datos, size_t n) {
  const auto* p = static_cast<const unsigned char*>(datos);
  while (n > 0 && !fallo_) {
    const size_t k = std::min(n, kBloque - usado_);
    std::memcpy(bloques_[actual_].get() + usado_, p, k);
    usado_ += k;
    p += k;
    n -= k;
    if (usado_ == kBloque) Entrega();
  }
  return !fallo_;
}

bool BloquesEnHilo::Drena() {
  if (!activo_) return !fallo_;
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [this] { return entregados_ == 0; });
  l.unlock();
  // The thread holds nothing and waits for a block: the last, partial one
  // goes to the consumer from here, as the thread would take it, without
  // waking the thread and waiting to be woken again. The thread touches no
  // block and calls no consumer until one is handed over, and what it did
  // before is seen here through the lock just taken.
  if (usado_ > 0) {
    if (!fallo_ && !consumidor_(bloques_[actual_].get(), usado_)) fallo_ = true;
    usado_ = 0;
  }
  return !fallo_;
}

void BloquesEnHilo::Para() {
  if (!activo_) return;
  if (usado_ > 0) Entrega();
  {
    std::lock_guard<std::mutex> l(mu_);
    fin_ = true;
  }
  cv_.notify_all();
  hilo_.join();
  activo_ = false;
  usado_ = 0;
}

bool BloquesEnHilo::Termina() {
  Para();
  return !fallo_;
}

void BloquesEnHilo::Abandona() {
  if (!activo_) return;
  fallo_ = true;  // what is still handed over is dropped
  usado_ = 0;
  Para();
}
