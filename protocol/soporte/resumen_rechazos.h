// Bounded report of the refusals and abandoned calls a stranger can repeat
// at will. Each kind of line (its code and session) has its own minute,
// opened by its first line: the first kEnteros lines of the minute are
// written as they come, the others are only counted; when the minute ends
// one line tells their count after the last one's own text, which names the
// caller (its address or identifier):
//   "<last text> (y N llamadas mas en 60 s sin linea propia)".
// The owner gives the time (any clock in nanoseconds) and asks for the
// minutes ended; a quiet minute ends without a line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ResumenRechazos {
 public:
  static constexpr int kEnteros = 10;
  static constexpr int64_t kIntervaloNs = 60'000'000'000LL;

  struct Resumen {
    std::string sesion;
    int32_t codigo = 0;
    long cuenta = 0;  // lines not written in the minute
    std::string texto;  // the summary line's text
  };

  // True when the line (code, session, text) is written now; false when it
  // is counted into its minute's summary.
  bool Anotar(const std::string& sesion, int32_t codigo, const std::string& texto, int64_t ahora_ns) {
    Minuto& m = minutos_[{sesion, codigo}];
    if (m.enteros == 0 && m.contados == 0) m.inicio_ns = ahora_ns;
    if (m.enteros < kEnteros) {
      ++m.enteros;
      return true;
    }
    ++m.contados;
    m.ultimo = texto;
    return false;
  }

  // Closes every minute ended by `ahora_ns`; the summaries of those with
  // lines counted.
  std::vector<Resumen> Vencidos(int64_t ahora_ns) {
    std::vector<Resumen> r;
    for (auto it = minutos_.begin(); it != minutos_.end();) {
      const Minuto& m = it->second;
      if (ahora_ns - m.inicio_ns < kIntervaloNs) {
        ++it;
        continue;
      }
      if (m.contados > 0) {
        r.push_back({it->first.first, it->first.second, m.contados,
                     m.ultimo + " (y " + std::to_string(m.contados) + " llamadas mas en " +
                         std::to_string(kIntervaloNs / 1'000'000'000LL) + " s sin linea propia)"});
      }
      it = minutos_.erase(it);
    }
    return r;
  }

  // Whether a minute is open (its end still to be asked for).
  bool Abierto() const { return !minutos_.empty(); }

 private:
  struct Minuto {
    int64_t inicio_ns = 0;
    int enteros = 0;
    long contados = 0;
    std::string ultimo;
  };
  std::map<std::pair<std::string, int32_t>, Minuto> minutos_;
};
