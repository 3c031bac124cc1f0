/*
 * Counts connection events by address and session, lets the first few of each kind have their own
 * log line, and folds the rest into one summary line per interval. Events pass through Sumar,
 * which closes an interval that has run out before it counts into the next. CerrarIntervalo writes
 * the summary and resets the counts, whether an event, Vencer, Final or the timer thread reaches
 * it. All of this state is guarded by `m_`, which is also held while `escribir_` runs, so the
 * writer must not call back into the same object.
 */
#include "network/red/resumen.h"

#include <algorithm>
#include <vector>

namespace red {

ResumenConexiones::ResumenConexiones(Escritor escribir, std::chrono::milliseconds intervalo, bool con_reloj,
                                     int enteras, size_t direcciones)
    : escribir_(std::move(escribir)),
      intervalo_(std::max(intervalo, std::chrono::milliseconds(1))),
      con_reloj_(con_reloj),
      enteras_(std::max(0, enteras)),
      max_direcciones_(std::max<size_t>(1, direcciones)) {}

// Writes no pending summary: Final() has to come first. `fin_` is set under the mutex so that the
// timer thread cannot miss it between its check and its wait.
ResumenConexiones::~ResumenConexiones() {
  {
    std::lock_guard<std::mutex> g(m_);
    fin_ = true;
  }
  cv_.notify_all();
  if (reloj_.joinable()) reloj_.join();
}

void ResumenConexiones::Sumar(Tipo t, const Clave& k, Reloj::time_point ahora) {
  if (abierto_ && ahora - inicio_ >= intervalo_) CerrarIntervalo(ahora);
  if (!abierto_) {
    abierto_ = true;
    inicio_ = ahora;
  }
  auto d = direcciones_.find(k);
  // With the table full, known keys go on being counted and new ones fall to `otras_`. Each
  // session of an address takes a place of its own.
  if (d == direcciones_.end() && direcciones_.size() < max_direcciones_) d = direcciones_.emplace(k, Cuentas{}).first;
  Cuentas& c = d != direcciones_.end() ? d->second : otras_;
  ++c.n[static_cast<int>(t)];
}

bool ResumenConexiones::Anotar(Tipo t, const std::string& ip, const char* clase, Reloj::time_point ahora) {
  return AnotarSesion(t, ip, std::string(), clase, ahora);
}

bool ResumenConexiones::AnotarSesion(Tipo t, const std::string& ip, const std::string& sesion, const char* clase,
                                     Reloj::time_point ahora) {
  std::lock_guard<std::mutex> g(m_);
  // Must come before the lookup below: it may end the interval and clear `enteras_vistas_`, which
  // would leave `vistas` dangling.
  Sumar(t, Clave(ip, sesion), ahora);
  int& vistas = enteras_vistas_[{static_cast<int>(t), clase != nullptr ? clase : ""}];
  if (vistas < enteras_) {
    ++vistas;
    return true;
  }
  // Only the interval's first event without a line wakes the thread; later ones change nothing it
  // waits for.
  if (sin_linea_++ == 0 && con_reloj_) {
    IniciarReloj();
    cv_.notify_all();
  }
  return false;
}

void ResumenConexiones::Contar(Tipo t, const std::string& ip, const std::string& sesion, Reloj::time_point ahora) {
  std::lock_guard<std::mutex> g(m_);
  // `sin_linea_` stays as it is, so these events appear in a summary but never cause one.
  Sumar(t, Clave(ip, sesion), ahora);
}

void ResumenConexiones::Vencer(Reloj::time_point ahora) {
  std::lock_guard<std::mutex> g(m_);
  if (abierto_ && ahora - inicio_ >= intervalo_) CerrarIntervalo(ahora);
}

void ResumenConexiones::Final(Reloj::time_point ahora) {
  std::lock_guard<std::mutex> g(m_);
  if (abierto_) CerrarIntervalo(ahora);
}

void ResumenConexiones::CerrarIntervalo(Reloj::time_point ahora) {
  if (sin_linea_ > 0) {
    // The addresses with the most events first.
    std::vector<std::pair<const Clave*, const Cuentas*>> v;
    v.reserve(direcciones_.size());
    // The pointers stay good because the map is cleared only after the line is written.
    for (const auto& [k, c] : direcciones_) v.emplace_back(&k, &c);
    auto total = [](const Cuentas& c) { return c.n[0] + c.n[1] + c.n[2] + c.n[3]; };
    std::stable_sort(v.begin(), v.end(),
                     [&](const auto& a, const auto& b) { return total(*a.second) > total(*b.second); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ahora - inicio_).count();
    // Rounded up, and at least 1: 60001 ms gives 61 s.
    const long long s = std::max<long long>(1, (ms + 999) / 1000);
    auto n = [](long k, const char* que) { return std::to_string(k) + " " + que; };
    // An address's connections; a call's session, its calls and their ends.
    auto cuentas = [&](const Cuentas& c, bool sesion) {
      std::string t = sesion ? n(c.n[3], "llamadas") : n(c.n[0], "abiertas");
      t += ", " + n(c.n[1], "rechazadas") + ", " + n(c.n[2], "cerradas");
      if (!sesion && c.n[3] > 0) t += ", " + n(c.n[3], "llamadas");
      return t;
    };
    std::string t = "resumen de conexiones de " + std::to_string(s) + " s (" + std::to_string(sin_linea_) +
                    " sin linea propia)";
    const char* sep = ": ";
    for (const auto& [k, c] : v) {
      const bool sesion = !k->second.empty();
      t += sep + k->first + (sesion ? " sesion " + k->second : std::string()) + " " + cuentas(*c, sesion);
      sep = "; ";
    }
    if (total(otras_) > 0) t += std::string(sep) + "otras direcciones " + cuentas(otras_, false);
    escribir_(t);
  }
  abierto_ = false;
  direcciones_.clear();
  otras_ = Cuentas{};
  enteras_vistas_.clear();
  sin_linea_ = 0;
}

void ResumenConexiones::IniciarReloj() {
  if (reloj_.joinable()) return;
  try {
    reloj_ = std::thread([this] { Temporizador(); });
  } catch (...) {
    // Without the thread the summary waits for the next event or Final().
  }
}

void ResumenConexiones::Temporizador() {
  std::unique_lock<std::mutex> lk(m_);
  while (!fin_) {
    if (!abierto_ || sin_linea_ == 0) {
      cv_.wait(lk);
      continue;
    }
    // Copied before the wait, which releases the mutex and lets an event change `inicio_`.
    const Reloj::time_point vence = inicio_ + intervalo_;
    cv_.wait_until(lk, vence);
    const Reloj::time_point ahora = Reloj::now();
    // Everything is checked again, since an event may have closed this interval and opened a newer
    // one that is not over yet.
    if (!fin_ && abierto_ && ahora - inicio_ >= intervalo_) CerrarIntervalo(ahora);
  }
}

}  // namespace red
