// Reading the flood summaries (network/red/resumen.h) back from a program's
// log, for the tests of the channel and of the hub.
#pragma once

#include <regex>
#include <set>
#include <string>

namespace qvn::resumen {

struct Suma {
  int lineas = 0;  // summary lines
  long abiertas = 0, rechazadas = 0, cerradas = 0;
  // Calls counted with the session they name ("<ip> sesion <session> N
  // llamadas, ..."): their number (their ends are summed above), and the
  // "<ip> sesion <session>" named.
  long llamadas = 0;
  std::set<std::string> sesiones;
};

// The counts of every summary line in `log`, summed over the addresses that
// begin with `prefijo` (all of them, "otras direcciones" included, with "").
inline Suma Sumar(const std::string& log, const std::string& prefijo) {
  Suma s;
  static const std::regex linea(R"(resumen de conexiones de \d+ s \(\d+ sin linea propia\): ([^\n]*))");
  static const std::regex cuenta(R"(([0-9a-f.:]+|otras direcciones) (\d+) abiertas, (\d+) rechazadas, (\d+) cerradas)");
  static const std::regex sesion(R"(([0-9a-f.:]+) sesion (.+?) (\d+) llamadas, (\d+) rechazadas, (\d+) cerradas)");
  for (auto l = std::sregex_iterator(log.begin(), log.end(), linea); l != std::sregex_iterator(); ++l) {
    ++s.lineas;
    const std::string resto = (*l)[1];
    for (auto c = std::sregex_iterator(resto.begin(), resto.end(), cuenta); c != std::sregex_iterator(); ++c) {
      const std::string quien = (*c)[1];
      if (quien.rfind(prefijo, 0) != 0) continue;
      s.abiertas += std::stol((*c)[2]);
      s.rechazadas += std::stol((*c)[3]);
      s.cerradas += std::stol((*c)[4]);
    }
    for (auto c = std::sregex_iterator(resto.begin(), resto.end(), sesion); c != std::sregex_iterator(); ++c) {
      const std::string quien = (*c)[1];
      if (quien.rfind(prefijo, 0) != 0) continue;
      s.sesiones.insert(quien + " sesion " + std::string((*c)[2]));
      s.llamadas += std::stol((*c)[3]);
      s.rechazadas += std::stol((*c)[4]);
      s.cerradas += std::stol((*c)[5]);
    }
  }
  return s;
}

}  // namespace qvn::resumen
