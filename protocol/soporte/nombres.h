// Host names of the sessions' remote address lists, resolved apart from the
// thread that asks. A lookup runs on a thread of its own, one at a time per
// name and family; whoever asks gets at once what was resolved last and
// never waits for the name server. A lookup gets kLimiteSegundos: past
// them the name counts as not resolved (its thread still ends on its own,
// and its late answer is kept). An answer is asked anew when older than
// kVigenciaSegundos (a failure after kLimiteSegundos), the former one
// serving meanwhile. Numeric addresses never reach here.
// Log lines: scope "motorp"; a failed lookup writes "ADDR(%s): [%s]\n" to
// the error stream when its failure is not the one the name's last lookup
// had (a name that keeps failing, asked anew, is written once).
#pragma once

#include <string>
#include <vector>

namespace nombres {

inline constexpr int kLimiteSegundos = 10;
inline constexpr int kVigenciaSegundos = 60;

enum class Estado { kResuelto, kPendiente, kFallido };

struct Respuesta {
  Estado estado = Estado::kPendiente;
  std::vector<std::string> direcciones;  // numeric, when resolved
  std::string motivo;                     // why not, otherwise
};

// What `nombre` resolved to (IPv6 when `ipv6`); starts its lookup when
// none was made or the answer is old. Never waits.
Respuesta Consultar(const std::string& nombre, bool ipv6);

// Starts the lookup of `nombre` ahead of any call when none is known or
// running.
void Anticipar(const std::string& nombre, bool ipv6);

}  // namespace nombres
