// Signals of the SDL kernel: typed records with a type number, a sender and
// a receiver.
//
// A protocol system numbers its signal types densely from 1 and describes
// each (name, whether it goes to the environment) in its system description
// (nucleo.h). A signal is a `SenalCon<P>` carrying the parameter record P by
// value; parameterless signals carry `SinParametros`. Layers make signals
// with xGetSignal<Def>() and read them with Param<Def>(senal), where Def is
// the system's definition of that signal type:
//   struct T_Connect_req { static constexpr int id = 12; using Param = Session_Type; };
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/nucleo/pid.h"

struct SinParametros {};
// Tag of a signal whose record is left unset (see xGetSignalSinIniciar).
struct SinIniciar {};

class Senal {
 public:
  virtual ~Senal() = default;
  // A copy of the signal (probes and traces keep copies).
  virtual std::unique_ptr<Senal> Copia() const = 0;
  // The parameter record's bytes (nullptr and 0 for none).
  virtual const void* Datos() const = 0;
  virtual size_t Tamano() const = 0;

  int tipo = 0;
  SDL_PId sender = SDL_NULL;
  SDL_PId receiver = SDL_NULL;
};

// Blocks of `N` bytes kept for reuse by the thread that freed them: a kernel
// makes and drops a signal per message, and the allocator's path for blocks
// of kilobytes costs more than taking one back from here. At most about
// 1 MB (and at least 4 blocks) per size and thread is kept; the rest goes
// back to the allocator, and so does all of it when the thread ends. Under
// AddressSanitizer nothing is kept, so a use after free is still caught.
template <size_t N>
class ReservaSenales {
 public:
  static void* Tomar() {
    if (ReservaSenales* r = Propia(); r != nullptr && r->n_ > 0) return r->libres_[--r->n_];
    return ::operator new(N);
  }
  static void Devolver(void* p) {
    if (ReservaSenales* r = Propia(); r != nullptr && r->n_ < kMax) {
      r->libres_[r->n_++] = p;
      return;
    }
    ::operator delete(p);
  }
  ~ReservaSenales() {
    Estado() = kAcabada;
    while (n_ > 0) ::operator delete(libres_[--n_]);
  }

 private:
  static constexpr size_t kMax = N * 4 >= (size_t{1} << 20) ? 4 : (size_t{1} << 20) / N;
  enum { kSinHacer = 0, kViva, kAcabada };
  // Trivially destructible: readable while the thread's other objects end.
  static int& Estado() {
    thread_local int e = kSinHacer;
    return e;
  }
  static ReservaSenales* Propia() {
#if defined(__SANITIZE_ADDRESS__)
    return nullptr;
#else
    if (Estado() == kAcabada) return nullptr;
    thread_local ReservaSenales r;
    Estado() = kViva;
    return &r;
#endif
  }
  void* libres_[kMax];
  size_t n_ = 0;
};

template <class P>
class SenalCon : public Senal {
 public:
  static_assert(std::is_trivially_copyable_v<P>, "parameter records are plain records");
  SenalCon() : param{} {}
  explicit SenalCon(SinIniciar) {}
  static void* operator new(size_t n) {
    return n == sizeof(SenalCon) ? ReservaSenales<sizeof(SenalCon)>::Tomar() : ::operator new(n);
  }
  static void operator delete(void* p, size_t n) {
    if (n == sizeof(SenalCon)) {
      ReservaSenales<sizeof(SenalCon)>::Devolver(p);
    } else {
      ::operator delete(p);
    }
  }
  std::unique_ptr<Senal> Copia() const override { return std::make_unique<SenalCon<P>>(*this); }
  const void* Datos() const override { return std::is_empty_v<P> ? nullptr : &param; }
  size_t Tamano() const override { return std::is_empty_v<P> ? 0 : sizeof(P); }

  P param;
};

// A new signal of the type `Def` with a zeroed record (the kernel's
// xGetSignal: receiver and sender are set when it is output).
template <class Def>
std::unique_ptr<SenalCon<typename Def::Param>> xGetSignal() {
  auto s = std::make_unique<SenalCon<typename Def::Param>>();
  s->tipo = Def::id;
  return s;
}

// A new signal of the type `Def` whose record is left unset: for a maker that
// fills every byte its readers read (a data unit up to its length), where
// zeroing kilobytes first would cost more than the record's own bytes.
template <class Def>
std::unique_ptr<SenalCon<typename Def::Param>> xGetSignalSinIniciar() {
  auto s = std::make_unique<SenalCon<typename Def::Param>>(SinIniciar{});
  s->tipo = Def::id;
  return s;
}

// True when `s` is a signal of the type `Def`.
template <class Def>
bool EsSenal(const Senal& s) {
  return s.tipo == Def::id;
}

// The record of a signal of the type `Def`. Reading a signal as another type
// is a programming error (checked: it stops the program).
template <class Def>
const typename Def::Param& Param(const Senal& s) {
  if (s.tipo != Def::id) __builtin_trap();
  return static_cast<const SenalCon<typename Def::Param>&>(s).param;
}
template <class Def>
typename Def::Param& Param(Senal& s) {
  if (s.tipo != Def::id) __builtin_trap();
  return static_cast<SenalCon<typename Def::Param>&>(s).param;
}
