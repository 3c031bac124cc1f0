// Bounded report of the refusals and abandoned calls a stranger can repeat
// at will. Each kind of line (its code and session) has its own minute,
// opened by its first line: the first kEnteros lines of the minute are
// written as they come, the others are only counted, per caller (the line's
// own text, which names it: its address), so that a stranger's calls are
// never told under a partner's address; or, for lines that name no caller
// of their own (a session no one has), all together under the last one. When the
// minute ends each caller counted gets one line, its text followed by its
// count:
//   "<text> (y N llamadas mas en 60 s sin linea propia)";
// the kLlamantes callers with the most calls do, and the others share one
// line naming one of them:
//   "<text> (y N llamadas mas de otros llamantes en 60 s sin linea propia)".
// The owner gives the time (any clock in nanoseconds) and asks for the
// minutes ended; a quiet minute ends without a line.
#pragma once

#include <cstdint>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ResumenRechazos {
 public:
  static constexpr int kEnteros = 10;
  static constexpr int64_t kIntervaloNs = 60'000'000'000LL;
  // Callers with a summary line of their own in a minute.
  static constexpr size_t kLlamantes = 5;
  // Callers a minute tells apart at most; the others count together.
  static constexpr size_t kDistintos = 64;

  struct Resumen {
    std::string sesion;
    int32_t codigo = 0;
    long cuenta = 0;  // lines not written in the minute
    std::string texto;  // the summary line's text
  };

  // True when the line (code, session, text) is written now; false when it
  // is counted into its minute's summary, per caller (its text) or, without
  // `por_llamante`, all together under the last one's text.
  bool Anotar(const std::string& sesion, int32_t codigo, const std::string& texto, int64_t ahora_ns,
              bool por_llamante = true) {
    Minuto& m = minutos_[{sesion, codigo}];
    if (m.enteros == 0 && m.contados.empty() && m.otros.cuenta == 0) m.inicio_ns = ahora_ns;
    if (m.enteros < kEnteros) {
      ++m.enteros;
      return true;
    }
    const std::string llamante = por_llamante ? texto : std::string();
    auto it = m.contados.find(llamante);
    if (it == m.contados.end() && m.contados.size() >= kDistintos) {
      ++m.otros.cuenta;
      m.otros.ultimo = texto;
      return false;
    }
    Contado& c = m.contados[llamante];
    ++c.cuenta;
    c.ultimo = texto;
    return false;
  }

  // Closes every minute ended by `ahora_ns`; the summaries of those with
  // lines counted.
  std::vector<Resumen> Vencidos(int64_t ahora_ns) {
    std::vector<Resumen> r;
    const std::string en = " en " + std::to_string(kIntervaloNs / 1'000'000'000LL) + " s sin linea propia)";
    for (auto it = minutos_.begin(); it != minutos_.end();) {
      Minuto& m = it->second;
      if (ahora_ns - m.inicio_ns < kIntervaloNs) {
        ++it;
        continue;
      }
      std::vector<Contado> orden;
      for (const auto& [llamante, c] : m.contados) orden.push_back(c);
      std::stable_sort(orden.begin(), orden.end(), [](const Contado& a, const Contado& b) { return a.cuenta > b.cuenta; });
      const auto& clave = it->first;
      for (size_t i = 0; i < orden.size() && i < kLlamantes; ++i) {
        r.push_back({clave.first, clave.second, orden[i].cuenta,
                     orden[i].ultimo + " (y " + std::to_string(orden[i].cuenta) + " llamadas mas" + en});
      }
      for (size_t i = kLlamantes; i < orden.size(); ++i) {
        m.otros.cuenta += orden[i].cuenta;
        if (m.otros.ultimo.empty()) m.otros.ultimo = orden[i].ultimo;
      }
      if (m.otros.cuenta > 0) {
        r.push_back({clave.first, clave.second, m.otros.cuenta,
                     m.otros.ultimo + " (y " + std::to_string(m.otros.cuenta) + " llamadas mas de otros llamantes" + en});
      }
      it = minutos_.erase(it);
    }
    return r;
  }

  // Whether a minute is open (its end still to be asked for).
  bool Abierto() const { return !minutos_.empty(); }

 private:
  struct Contado {
    long cuenta = 0;
    std::string ultimo;  // the text of the last one
  };
  using Otros = Contado;
  struct Minuto {
    int64_t inicio_ns = 0;
    int enteros = 0;
    std::map<std::string, Contado> contados;  // per caller
    Otros otros;                           // past kDistintos callers
  };
  std::map<std::pair<std::string, int32_t>, Minuto> minutos_;
};
