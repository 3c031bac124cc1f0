// A poll() that, while traffic is dense, first looks again for a short
// while without sleeping.
//
// A thread that sleeps in poll() and is woken for every message costs both
// sides a scheduler round (on a virtual machine an interrupt between
// processors as well), which at the rate of a transfer's pieces is more than
// the piece's own cost. PollActivo first looks with a zero time-out for up
// to kGiroActivoUs, but only while the thread's previous sleep ended on an
// event within kEsperaDensaNs: a thread that waits long (idle, or between
// transfers) sleeps at once, and spins at most once on the way back.
//
// Results as poll(p, n, timeout_ms): the count of descriptors with events
// (their revents set), 0 when the time ran out, -1 with errno. A zero
// time-out is one look and never spins. The state is per thread.
#pragma once

#include <poll.h>
#include <time.h>

#include <cstdint>

inline constexpr int64_t kGiroActivoUs = 200;
inline constexpr int64_t kEsperaDensaNs = 2'000'000;

inline int64_t RelojMonotonoNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline int PollActivo(pollfd* p, nfds_t n, int timeout_ms) {
  static thread_local bool densa = true;
  if (timeout_ms == 0) return ::poll(p, n, 0);
  if (densa) {
    const int64_t fin = RelojMonotonoNs() + kGiroActivoUs * 1000;
    do {
      const int r = ::poll(p, n, 0);
      if (r != 0) return r;
    } while (RelojMonotonoNs() < fin);
  }
  const int64_t desde = RelojMonotonoNs();
  const int r = ::poll(p, n, timeout_ms);
  densa = r > 0 && RelojMonotonoNs() - desde < kEsperaDensaNs;
  return r;
}
