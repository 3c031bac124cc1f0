// Waiting in tests and test doubles for something another process does.
// Every wait returns as soon as its condition holds; the time-out is only a
// safety net for a loaded machine (far above what the wait normally takes),
// never a measure. Header-only and free of GoogleTest, so that the test
// doubles (programs of their own) use it too.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace qvn::test {

// The safety net of the waits that take no explicit time-out.
inline constexpr int kEsperaMs = 60000;

// The factor ctest gives the time-outs of this run for the machine's load
// (QVN_FACTOR_CARGA in the environment, set by cmake/PlazoTests.cmake); 1
// when the test runs by hand.
inline int FactorCarga() {
  const char* f = std::getenv("QVN_FACTOR_CARGA");
  const int n = f != nullptr ? std::atoi(f) : 1;
  return n >= 1 && n <= 100 ? n : 1;
}

// Checks `cond` every 10 ms until it holds (true) or `ms` times the run's
// load factor have passed (false, after one last look).
template <typename F>
bool EsperaHasta(F&& cond, int ms = kEsperaMs) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t{ms} * FactorCarga());
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= fin) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until the file `ruta` exists: a test releases a test double that
// has to stay in some state (a converter still running) for as long as the
// test needs, whatever the load of the machine.
inline bool EsperaFichero(const std::string& ruta, int ms = kEsperaMs) {
  return EsperaHasta(
      [&] {
        struct stat st;
        return ::stat(ruta.c_str(), &st) == 0;
      },
      ms);
}

}  // namespace qvn::test
