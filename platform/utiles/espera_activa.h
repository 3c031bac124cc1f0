// A poll() that, while traffic is dense and processors are free, first
// looks again for a short while without sleeping.
//
// A thread that sleeps in poll() and is woken for every message costs both
// sides a scheduler round (on a virtual machine an interrupt between
// processors as well), which at the rate of a transfer's pieces is more than
// the piece's own cost. PollActivo first looks with a zero time-out for up
// to kGiroActivoUs, but only
// - while the thread's previous sleep ended on an event within
//   kEsperaDensaNs: a thread that waits long (idle, or between transfers)
//   sleeps at once, and spins at most once on the way back; and
// - while the processors are not over-committed: where the thread spent
//   more than a quarter of the last kVentanaContencionNs waiting for a
//   processor, a spin would take time from the very threads whose work it
//   waits for (other processes' or the installation's own), so it sleeps at
//   once until a later window shows otherwise. The figure is the kernel's
//   per-thread scheduling account (/proc/thread-self/schedstat); where it
//   cannot be read, the thread never spins.
// Between looks the spinning thread yields its processor: the thread it has
// just woken (the reader of the message it sent) is often placed on the same
// processor, and a spin that kept it would hold that thread off for the
// whole spin, on the very road it waits for.
//
// Results as poll(p, n, timeout_ms): the count of descriptors with events
// (their revents set), 0 when the time ran out, -1 with errno. A zero
// time-out is one look and never spins. The state is per thread.
//
// CuentaEsperasHilo() counts the calling thread's decisions: waits that
// spun before sleeping (or instead of it) and waits that slept at once, so
// that a test sees what a waiter did without timing it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

// Long enough to cover what the receiver does at a synchronisation point of
// a small block (the block's write and its two fdatasync calls: 1 to 1.5 ms
// on a common disk), so that the threads on the road of the point's
// confirmation are awake when it comes; each of them woken from sleep costs
// 50 to 100 us on a virtual machine.
inline constexpr int64_t kGiroActivoUs = 2000;
inline constexpr int64_t kEsperaDensaNs = 2'000'000;
inline constexpr int64_t kVentanaContencionNs = 20'000'000;

inline int64_t RelojMonotonoNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The calling thread's view of processor contention, renewed once per
// window.
class ContencionHilo {
 public:
  ContencionHilo() = default;
  ContencionHilo(const ContencionHilo&) = delete;
  ContencionHilo& operator=(const ContencionHilo&) = delete;
  ~ContencionHilo() {
    if (fd_ >= 0) ::close(fd_);
  }

  // True while the last whole window showed processors free enough to
  // spin (also before the first window ends); false when it showed the
  // thread waiting for one more than a quarter of the time, or when the
  // account cannot be read.
  bool Libre(int64_t ahora) {
    if (fd_ == kSinAbrir) fd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (desde_ != 0 && ahora - desde_ < kVentanaContencionNs) return libre_;
    int64_t espera = 0;
    if (!EsperaEnCola(&espera)) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    if (desde_ != 0) libre_ = (espera - espera_desde_) * 4 <= ahora - desde_;
    desde_ = ahora;
    espera_desde_ = espera;
    return libre_;
  }

 private:
  static constexpr int kSinAbrir = -2;

  // The second figure of the account: nanoseconds spent runnable but not
  // running.
  bool EsperaEnCola(int64_t* espera) {
    char b[128];
    const ssize_t k = ::pread(fd_, b, sizeof b - 1, 0);
    if (k <= 0) return false;
    b[k] = '\0';
    long long en_cpu = 0, en_cola = 0;
    if (std::sscanf(b, "%lld %lld", &en_cpu, &en_cola) != 2) return false;
    *espera = en_cola;
    return true;
  }

  int fd_ = kSinAbrir;
  int64_t desde_ = 0;        // start of the window
  int64_t espera_desde_ = 0;  // the account then
  bool libre_ = true;
};

struct CuentaEsperas {
  uint64_t con_giro = 0;  // waits that looked without sleeping first
  uint64_t sin_giro = 0;  // waits that slept at once
};

inline CuentaEsperas& CuentaEsperasHilo() {
  static thread_local CuentaEsperas cuenta;
  return cuenta;
}

inline int PollActivo(pollfd* p, nfds_t n, int timeout_ms) {
  static thread_local bool densa = true;
  static thread_local ContencionHilo contencion;
  if (timeout_ms == 0) return ::poll(p, n, 0);
  CuentaEsperas& cuenta = CuentaEsperasHilo();
  bool giro = false;
  if (densa) {
    const int64_t ahora = RelojMonotonoNs();
    giro = contencion.Libre(ahora);
    if (giro) {
      ++cuenta.con_giro;
      const int64_t fin = ahora + kGiroActivoUs * 1000;
      do {
        const int r = ::poll(p, n, 0);
        if (r != 0) return r;
        sched_yield();
      } while (RelojMonotonoNs() < fin);
    }
  }
  if (!giro) ++cuenta.sin_giro;
  const int64_t desde = RelojMonotonoNs();
  const int r = ::poll(p, n, timeout_ms);
  densa = r > 0 && RelojMonotonoNs() - desde < kEsperaDensaNs;
  return r;
}
