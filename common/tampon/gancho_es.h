// A process-wide test hook on the reads or writes of a buffer file's
// thread: when set, it is asked before each operation with its file offset
// and size, and a non-zero answer fails that operation with EIO. The writer
// (escritor_tampon.h) and the read-ahead (lector_tampon.h) each keep one.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>

class GanchoES {
 public:
  using Funcion = int (*)(long long posicion, size_t n, void* dato);

  // Sets the hook (null removes it); change it while no thread uses it.
  void Poner(Funcion f, void* dato) {
    f_ = nullptr;
    dato_ = dato;
    f_ = f;
  }
  // True (errno EIO) when the hook fails the operation at `posicion`.
  bool Falla(long long posicion, size_t n) const {
    const Funcion f = f_;
    if (f == nullptr || f(posicion, n, dato_) == 0) return false;
    errno = EIO;
    return true;
  }

 private:
  std::atomic<Funcion> f_{nullptr};
  std::atomic<void*> dato_{nullptr};
};
