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

ResumenConexiones::~ResumenConexiones() {
  {
    std::lock_guard<std::mutex> g(m_);
    fin_ = true;
  }
  cv_.notify_all();
  if (reloj_.joinable()) reloj_.join();
}

bool ResumenConexiones::Anotar(Tipo t, const std::string& ip, const char* clase, Reloj::time_point ahora) {
  std::lock_guard<std::mutex> g(m_);
  if (abierto_ && ahora - inicio_ >= intervalo_) CerrarIntervalo(ahora);
  if (!abierto_) {
    abierto_ = true;
    inicio_ = ahora;
  }
  auto d = direcciones_.find(ip);
  if (d == direcciones_.end() && direcciones_.size() < max_direcciones_) d = direcciones_.emplace(ip, Cuentas{}).first;
  Cuentas& c = d != direcciones_.end() ? d->second : otras_;
  ++c.n[static_cast<int>(t)];
  int& vistas = enteras_vistas_[{static_cast<int>(t), clase != nullptr ? clase : ""}];
  if (vistas < enteras_) {
    ++vistas;
    return true;
  }
  if (sin_linea_++ == 0 && con_reloj_) {
    IniciarReloj();
    cv_.notify_all();
  }
  return false;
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
    std::vector<std::pair<const std::string*, const Cuentas*>> v;
    v.reserve(direcciones_.size());
    for (const auto& [ip, c] : direcciones_) v.emplace_back(&ip, &c);
    auto total = [](const Cuentas& c) { return c.n[0] + c.n[1] + c.n[2]; };
    std::stable_sort(v.begin(), v.end(),
                     [&](const auto& a, const auto& b) { return total(*a.second) > total(*b.second); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ahora - inicio_).count();
    const long long s = std::max<long long>(1, (ms + 999) / 1000);
    auto cuentas = [](const Cuentas& c) {
      return std::to_string(c.n[0]) + " abiertas, " + std::to_string(c.n[1]) + " rechazadas, " +
             std::to_string(c.n[2]) + " cerradas";
    };
    std::string t = "resumen de conexiones de " + std::to_string(s) + " s (" + std::to_string(sin_linea_) +
                    " sin linea propia)";
    const char* sep = ": ";
    for (const auto& [ip, c] : v) {
      t += sep + *ip + " " + cuentas(*c);
      sep = "; ";
    }
    if (total(otras_) > 0) t += std::string(sep) + "otras direcciones " + cuentas(otras_);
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
    const Reloj::time_point vence = inicio_ + intervalo_;
    cv_.wait_until(lk, vence);
    const Reloj::time_point ahora = Reloj::now();
    if (!fin_ && abierto_ && ahora - inicio_ >= intervalo_) CerrarIntervalo(ahora);
  }
}

}  // namespace red
