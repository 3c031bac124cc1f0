#include "platform/utiles/lectura_hilo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/utiles/hilos.h"

bool LecturaEnHilo::Inicia(long long posicion, Productor productor) {
  Para();
  try {
    for (auto& b : bloques_) {
      if (b == nullptr) b.reset(new unsigned char[kBloque]);
    }
  } catch (const std::exception&) {
    return false;
  }
  productor_ = std::move(productor);
  siguiente_ = posicion;
  // The thread takes no signal sent to the process; faults still reach it.
  if (!HiloSinSenales(&hilo_, [this] { Bucle(); })) return false;
  activo_ = true;
  return true;
}

void LecturaEnHilo::Bucle() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [this] { return parar_ || acabado_ || (llenos_ < kBloques && !leyendo_); });
    if (parar_ || acabado_) return;
    LeeBloque(l);
  }
}

void LecturaEnHilo::LeeBloque(std::unique_lock<std::mutex>& l) {
  // The block after the filled ones is the reader's no longer; whoever
  // reads it holds `leyendo_` meanwhile.
  const int b = (primero_ + llenos_) % kBloques;
  const long long desde = siguiente_;
  leyendo_ = true;
  l.unlock();
  const long long leidos = productor_(bloques_[b].get(), kBloque, desde);
  const int e = leidos < 0 ? (errno != 0 ? errno : EIO) : 0;
  l.lock();
  leyendo_ = false;
  if (leidos > 0) {
    tamanos_[b] = static_cast<size_t>(leidos);
    siguiente_ += leidos;
    llenos_ += 1;
  }
  if (leidos < static_cast<long long>(kBloque)) {
    acabado_ = true;
    fallo_ = e;
  }
  cv_.notify_all();
}

bool LecturaEnHilo::Siguiente() {
  if (!activo_ || fin_ || error_ != 0) return false;
  std::unique_lock<std::mutex> l(mu_);
  if (en_bloque_) {
    // The block read out goes back to the thread.
    primero_ = (primero_ + 1) % kBloques;
    llenos_ -= 1;
    en_bloque_ = false;
    cv_.notify_all();
  }
  while (llenos_ == 0 && !acabado_) {
    // Nothing read yet and the thread not reading (it waits for a
    // processor): the reader reads the block itself rather than wait for
    // the thread to be scheduled.
    if (!leyendo_) {
      LeeBloque(l);
    } else {
      cv_.wait(l);
    }
  }
  if (llenos_ == 0) {
    fin_ = fallo_ == 0;
    error_ = fallo_;
    return false;
  }
  en_bloque_ = true;
  usado_ = 0;
  return true;
}

size_t LecturaEnHilo::Lee(void* destino, size_t n) {
  auto* d = static_cast<unsigned char*>(destino);
  size_t hecho = 0;
  while (hecho < n) {
    // Only the reader moves `primero_`, and the thread does not write the
    // blocks it filled until they are given back: no lock to copy.
    if (en_bloque_ && usado_ < tamanos_[primero_]) {
      const size_t k = std::min(n - hecho, tamanos_[primero_] - usado_);
      std::memcpy(d + hecho, bloques_[primero_].get() + usado_, k);
      usado_ += k;
      hecho += k;
      continue;
    }
    if (!Siguiente()) break;
  }
  return hecho;
}

void LecturaEnHilo::Para() {
  if (activo_) {
    {
      std::lock_guard<std::mutex> l(mu_);
      parar_ = true;
    }
    cv_.notify_all();
    hilo_.join();
  }
  activo_ = false;
  parar_ = false;
  primero_ = llenos_ = 0;
  siguiente_ = 0;
  leyendo_ = false;
  acabado_ = false;
  fallo_ = 0;
  en_bloque_ = false;
  usado_ = 0;
  fin_ = false;
  error_ = 0;
}
