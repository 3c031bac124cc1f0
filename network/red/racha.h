// A spell of accepts that fail for lack of descriptors or memory.
//
// A listener out of resources finds its socket readable again at once (the
// callers stay queued on it): trying again at once would spin and write a
// log line per try. Through this its program writes one line when a spell
// starts (Fallo gives true) and one when it ends (Exito gives the number of
// failed tries, 0 outside a spell), and waits EsperaMs between tries: 20 ms,
// doubled at each failure up to a second. Not thread-safe: one per listener
// thread.
#pragma once

#include <algorithm>
#include <cerrno>

namespace red {

// Whether an accept's errno is a lack of resources (descriptors, memory),
// as opposed to a caller that went away before it was taken.
inline bool SinRecursos(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

class RachaSinRecursos {
 public:
  static constexpr int kEsperaMinMs = 20;
  static constexpr int kEsperaMaxMs = 1000;

  bool Fallo() {
    if (fallos_++ == 0) return true;
    espera_ms_ = std::min(espera_ms_ * 2, kEsperaMaxMs);
    return false;
  }
  long Exito() {
    const long n = fallos_;
    fallos_ = 0;
    espera_ms_ = kEsperaMinMs;
    return n;
  }
  int EsperaMs() const { return espera_ms_; }

 private:
  long fallos_ = 0;
  int espera_ms_ = kEsperaMinMs;
};

}  // namespace red
