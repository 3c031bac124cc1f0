#include "server/lib/codigos.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

bool EsLetra(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// State of the identifier generator: the millisecond of the last identifier
// and the numbers already given out in it, so that no two identifiers of the
// process are equal.
struct GeneradorTid {
  std::mutex mutex;
  bool sembrado = false;
  std::mt19937 motor;
  uint64_t ultimo_ms = 0;
  int primero = 0;     // first number drawn in that millisecond
  int entregados = 0;  // numbers given out in that millisecond
};

GeneradorTid& Generador() {
  static GeneradorTid g;
  return g;
}

uint64_t AhoraMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

}  // namespace

extern "C" int format_code(char* code) {
  const std::size_t n = std::strlen(code);
  if (n > 8) return static_cast<int>(n);
  char resultado[10] = "000000000";
  const char* medio = code;
  std::size_t lmedio = n;
  if (n > 0 && EsLetra(code[0])) {
    resultado[0] = code[0];
    medio = code + 1;
    lmedio = n - 1;
  } else if (n > 0 && EsLetra(code[n - 1])) {
    resultado[8] = code[n - 1];
    lmedio = n - 1;
  }
  // Right-aligned into positions 2 to 8 (indexes 1 to 7).
  for (std::size_t i = 0; i < lmedio && i < 7; ++i) {
    resultado[7 - i] = medio[lmedio - 1 - i];
  }
  std::memcpy(code, resultado, 10);
  return 9;
}

extern "C" int tid_gen(char* out, int seed) {
  GeneradorTid& g = Generador();
  uint64_t ms = 0;
  int numero = 0;
  {
    std::unique_lock<std::mutex> lock(g.mutex);
    if (!g.sembrado) {
      std::seed_seq semilla{static_cast<uint32_t>(seed & 0xFFFF), static_cast<uint32_t>(getpid()),
                            static_cast<uint32_t>(AhoraMs()), static_cast<uint32_t>(AhoraMs() >> 32)};
      g.motor.seed(semilla);
      g.sembrado = true;
    }
    for (;;) {
      ms = AhoraMs();
      if (ms != g.ultimo_ms) {
        g.ultimo_ms = ms;
        g.primero = static_cast<int>(g.motor() % 10000u);
        g.entregados = 1;
        numero = g.primero;
        break;
      }
      if (g.entregados < 10000) {
        // Same millisecond: the numbers that follow the first draw.
        numero = (g.primero + g.entregados) % 10000;
        ++g.entregados;
        break;
      }
      // Every number of this millisecond is used: wait for the next one.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      lock.lock();
    }
  }
  const std::string tid = qvn::srv::FormateaTid(ms / 1000u, static_cast<int>(ms % 1000u), numero);
  std::memcpy(out, tid.c_str(), tid.size() + 1);
  return static_cast<int>(tid.size());
}

namespace qvn::srv {

std::string FormateaTid(uint64_t segundos, int milisegundos, int numero) {
  char texto[kTidCapacidad];
  int n = std::snprintf(texto, sizeof texto, "%lX%03d%04d", static_cast<unsigned long>(segundos), milisegundos,
                        numero);
  if (n < 0) return std::string();
  return std::string(texto);
}

}  // namespace qvn::srv
