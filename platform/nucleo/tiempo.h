// Time of the SDL kernel: durations, instants and the clock a protocol system
// reads time through.
//
// SDL_Time and SDL_Duration are nanosecond counts. Instants are on the
// monotonic clock (timers); wall-clock stamps come from Reloj::Local. Layers
// read time only through their kernel (SDL_Now), never from the system, so a
// test can run them on a virtual clock.
#pragma once

#include <ctime>
#include <cstdint>

struct SDL_Duration {
  int64_t ns;
  friend bool operator==(const SDL_Duration&, const SDL_Duration&) = default;
  friend auto operator<=>(const SDL_Duration&, const SDL_Duration&) = default;
};
// An instant: the duration since the clock's origin.
using SDL_Time = SDL_Duration;

// s seconds and ns nanoseconds.
inline SDL_Duration SDL_Duration_Lit(int64_t s, int64_t ns) { return {s * 1000000000LL + ns}; }
inline SDL_Duration xPlus_SDL_Duration(SDL_Duration a, SDL_Duration b) { return {a.ns + b.ns}; }
// The duration times a real factor (rounded to the nanosecond).
inline SDL_Duration xMult_SDL_Duration(SDL_Duration a, double f) {
  return {static_cast<int64_t>(static_cast<double>(a.ns) * f + (f >= 0 ? 0.5 : -0.5))};
}
inline int xEq_SDL_Duration(SDL_Duration a, SDL_Duration b) { return a.ns == b.ns ? 1 : 0; }

// The clock of one protocol system.
class Reloj {
 public:
  virtual ~Reloj() = default;
  // Monotonic instant (timers, durations).
  virtual SDL_Time Ahora() = 0;
  // Local wall time for stamps (logs, records).
  virtual time_t Pared() = 0;
};

// The machine's clocks: CLOCK_MONOTONIC and time().
class RelojSistema : public Reloj {
 public:
  SDL_Time Ahora() override;
  time_t Pared() override;
};

// A clock that moves only when told (tests). Starts at monotonic 1 s and at
// the given wall time.
class RelojVirtual : public Reloj {
 public:
  explicit RelojVirtual(time_t pared = 1767225600) : pared_(pared) {}
  SDL_Time Ahora() override { return ahora_; }
  time_t Pared() override { return pared_ + static_cast<time_t>((ahora_.ns - kOrigen) / 1000000000LL); }
  void Avanzar(SDL_Duration d) { ahora_.ns += d.ns; }
  // Sets the wall time of now (the time of day a test needs) without moving
  // the monotonic clock.
  void PonerPared(time_t t) { pared_ = t - static_cast<time_t>((ahora_.ns - kOrigen) / 1000000000LL); }

 private:
  static constexpr int64_t kOrigen = 1000000000LL;
  SDL_Time ahora_{kOrigen};
  time_t pared_;
};
