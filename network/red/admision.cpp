#include "network/red/admision.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

namespace red {

namespace {
// Addresses a report names one by one; the rest are counted.
constexpr size_t kNombradas = 6;
// Addresses counted one by one at most; refusals of others between two
// reports are only summed, so that a flood from ever new addresses takes no
// more memory.
constexpr size_t kMaxDirecciones = 4096;

// The canonical text of a numeric address; the text itself otherwise.
std::string Canonica(const std::string& t) {
  unsigned char b[16];
  char out[64];
  if (inet_pton(AF_INET, t.c_str(), b) == 1 && inet_ntop(AF_INET, b, out, sizeof out)) return out;
  if (inet_pton(AF_INET6, t.c_str(), b) == 1 && inet_ntop(AF_INET6, b, out, sizeof out)) return out;
  return t;
}
}  // namespace

void Socios::Anadir(const std::string& texto) {
  if (texto.empty()) return;
  if (texto.back() == '.' || texto.back() == ':') {
    prefijos_.insert(texto);
  } else {
    exactas_.insert(Canonica(texto));
  }
}

bool Socios::Contiene(const std::string& ip) const {
  if (ip.empty()) return false;
  if (exactas_.count(ip) != 0) return true;
  for (const auto& p : prefijos_) {
    if (ip.compare(0, p.size(), p) == 0) return true;
  }
  return false;
}

Admision::Limites Admision::DeTabla(int capacidad) {
  Limites l;
  l.total = std::max(1, capacidad * 3 / 4);
  l.por_direccion = std::max(1, capacidad / 4);
  l.reservadas = l.total >= 2 ? std::max(1, l.total / 4) : 0;
  return l;
}

Admision::Admision(Limites l, std::chrono::seconds intervalo)
    : lim_{std::max(1, l.total), std::clamp(l.por_direccion, 1, std::max(1, l.total)),
           std::clamp(l.reservadas, 0, std::max(1, l.total) - 1)},
      intervalo_(intervalo) {}

void Admision::FijarSocios(Socios s) {
  std::lock_guard<std::mutex> g(m_);
  socios_ = std::move(s);
}

bool Admision::EsSocio(const std::string& ip) const {
  std::lock_guard<std::mutex> g(m_);
  return socios_.Contiene(ip);
}

uint64_t Admision::Victima(bool para_socio, const std::set<uint64_t>& excluidas) const {
  // Other addresses' set-ups first; a partner's only for a partner, when no
  // other is left.
  for (bool de_socio : {false, true}) {
    if (de_socio && !para_socio) break;
    const PorDireccion* mayor = nullptr;
    uint64_t su_victima = 0;
    for (const auto& [ip, d] : dir_) {
      if (d.socio != de_socio) continue;
      uint64_t v = 0;
      for (uint64_t id : d.en_curso) {
        if (excluidas.count(id) == 0) {
          v = id;
          break;
        }
      }
      if (v == 0) continue;
      // The most places; of equals, the one whose set-up is oldest.
      if (mayor == nullptr || d.n > mayor->n || (d.n == mayor->n && v < su_victima)) {
        mayor = &d;
        su_victima = v;
      }
    }
    if (mayor != nullptr) return su_victima;
  }
  return 0;
}

void Admision::Limpiar(std::map<std::string, PorDireccion>::iterator d) {
  if (d != dir_.end() && d->second.n <= 0 && d->second.retenidas <= 0 && d->second.rechazadas == 0 &&
      d->second.cerradas == 0)
    dir_.erase(d);
}

void Admision::Quitar(std::map<uint64_t, Llamada>::iterator it) {
  auto d = dir_.find(it->second.ip);
  if (d != dir_.end()) {
    --d->second.n;
    d->second.en_curso.erase(it->first);
    Limpiar(d);
  }
  if (it->second.socio) --de_socios_;
  llamadas_.erase(it);
}

Admision::Decision Admision::Entrar(const std::string& ip, uint64_t id, bool hay_entrada, const Cerrar& cerrar) {
  std::unique_lock<std::mutex> g(m_);
  // Set-ups `cerrar` did not close in this pass: not closable in it (whole
  // and valid, or not yet invalid), or handed on meanwhile, so they leave
  // the count by themselves.
  std::set<uint64_t> excluidas;
  // Without `cerrar` the victim is closed whatever it holds: one pass.
  Pasada pasada = cerrar ? Pasada::Invalidas : Pasada::Incompletas;
  // No set-up is closable in this pass: the next pass, if any, from the
  // start; else the refusal stands.
  auto otra_pasada = [&] {
    if (pasada == Pasada::Incompletas) return false;
    pasada = Pasada::Incompletas;
    excluidas.clear();
    return true;
  };
  for (;;) {
    Decision dec;
    const bool socio = socios_.Contiene(ip);
    auto d = dir_.find(ip);
    uint64_t v = 0;
    // An address no session names counts its held entries with its set-ups
    // (a partner holds none).
    if (d != dir_.end() && d->second.n + d->second.retenidas >= lim_.por_direccion) {
      // Its own address is full: the place of that address's oldest set-up
      // left in this pass, unless that one is a partner's and this call is
      // not.
      for (uint64_t x : d->second.en_curso) {
        if (excluidas.count(x) != 0) continue;
        if (socio || !llamadas_.at(x).socio) v = x;
        break;
      }
      if (v == 0) {
        if (otra_pasada()) continue;
        ++d->second.rechazadas;
        Evento();
        dec.r = Resultado::DireccionLlena;
        return dec;
      }
    } else {
      // The reserve counts only while partners are known.
      const int reserva = socios_.Vacia() ? 0 : lim_.reservadas;
      const int total = static_cast<int>(llamadas_.size());
      const int ajenas = total - de_socios_ + static_cast<int>(retenidas_.size());
      const bool cabe = hay_entrada && total < lim_.total && (socio || ajenas < lim_.total - reserva);
      if (!cabe) {
        v = Victima(socio, excluidas);
        if (v == 0) {
          if (otra_pasada()) continue;
          if (d == dir_.end() && dir_.size() >= kMaxDirecciones) {
            ++rechazadas_otras_;
          } else {
            PorDireccion& x = dir_[ip];
            x.socio = x.socio || socio;
            ++x.rechazadas;
          }
          Evento();
          dec.r = Resultado::Llena;
          return dec;
        }
      }
    }
    if (v != 0) {
      const std::string ip_victima = llamadas_.at(v).ip;
      if (cerrar) {
        // The caller decides and closes under its own lock, without this one.
        g.unlock();
        const bool cerrada = cerrar(v, pasada);
        g.lock();
        if (!cerrada) {
          excluidas.insert(v);
          continue;  // the counts may have changed meanwhile: decide again
        }
      }
      dec.desalojo = true;
      dec.victima = v;
      dec.ip_victima = ip_victima;
      ++dir_[ip_victima].cerradas;
      auto it = llamadas_.find(v);
      if (it != llamadas_.end()) Quitar(it);
      Evento();
    }
    llamadas_[id] = Llamada{ip, socio};
    PorDireccion& x = dir_[ip];
    x.socio = socio;
    ++x.n;
    x.en_curso.insert(id);
    if (socio) ++de_socios_;
    dec.r = Resultado::Admitida;
    return dec;
  }
}

bool Admision::Retener(uint64_t id) {
  std::lock_guard<std::mutex> g(m_);
  auto it = llamadas_.find(id);
  if (it == llamadas_.end()) return false;
  const bool retener = !it->second.socio && !socios_.Vacia() && !socios_.Contiene(it->second.ip);
  const std::string ip = it->second.ip;
  Quitar(it);
  if (!retener) return false;
  retenidas_[id] = ip;
  ++dir_[ip].retenidas;
  return true;
}

void Admision::Salir(uint64_t id) {
  std::lock_guard<std::mutex> g(m_);
  auto it = llamadas_.find(id);
  if (it != llamadas_.end()) {
    Quitar(it);
    return;
  }
  auto r = retenidas_.find(id);
  if (r == retenidas_.end()) return;
  auto d = dir_.find(r->second);
  if (d != dir_.end()) {
    --d->second.retenidas;
    Limpiar(d);
  }
  retenidas_.erase(r);
}

int Admision::Retenidas() const {
  std::lock_guard<std::mutex> g(m_);
  return static_cast<int>(retenidas_.size());
}

int Admision::Retenidas(const std::string& ip) const {
  std::lock_guard<std::mutex> g(m_);
  auto d = dir_.find(ip);
  return d == dir_.end() ? 0 : d->second.retenidas;
}

int Admision::EnCurso() const {
  std::lock_guard<std::mutex> g(m_);
  return static_cast<int>(llamadas_.size());
}

int Admision::EnCurso(const std::string& ip) const {
  std::lock_guard<std::mutex> g(m_);
  auto d = dir_.find(ip);
  return d == dir_.end() ? 0 : d->second.n;
}

std::string Admision::Informe(Reloj::time_point ahora) {
  std::lock_guard<std::mutex> g(m_);
  if (eventos_ == 0 || (informado_ && ahora - ultimo_informe_ < intervalo_)) return "";
  std::vector<std::pair<const std::string*, const PorDireccion*>> v;
  for (const auto& [ip, d] : dir_) {
    if (d.n > 0 || d.retenidas > 0 || d.rechazadas > 0 || d.cerradas > 0) v.emplace_back(&ip, &d);
  }
  // The addresses holding the most places first; then those refused most.
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    const int na = a.second->n + a.second->retenidas, nb = b.second->n + b.second->retenidas;
    if (na != nb) return na > nb;
    const long ra = a.second->rechazadas + a.second->cerradas, rb = b.second->rechazadas + b.second->cerradas;
    if (ra != rb) return ra > rb;
    return *a.first < *b.first;
  });
  const int reserva = socios_.Vacia() ? 0 : lim_.reservadas;
  std::string t = "demasiadas conexiones en establecimiento: " + std::to_string(llamadas_.size()) + " de " +
                  std::to_string(lim_.total);
  if (lim_.reservadas > 0) t += " (" + std::to_string(reserva) + " reservadas a las direcciones de las sesiones)";
  for (size_t i = 0; i < v.size() && i < kNombradas; ++i) {
    const PorDireccion& d = *v[i].second;
    t += i == 0 ? ": " : "; ";
    t += *v[i].first + (d.socio ? " (sesion)" : "") + " " + std::to_string(d.n) + " en curso, ";
    if (d.retenidas > 0) t += std::to_string(d.retenidas) + " establecidas, ";
    t += std::to_string(d.rechazadas) + " rechazadas, " + std::to_string(d.cerradas) + " cerradas";
  }
  if (v.size() > kNombradas) t += "; y " + std::to_string(v.size() - kNombradas) + " direcciones mas";
  if (rechazadas_otras_ > 0) t += "; " + std::to_string(rechazadas_otras_) + " rechazadas de otras direcciones";
  rechazadas_otras_ = 0;
  // The counts start again; addresses with nothing in course are dropped.
  for (auto it = dir_.begin(); it != dir_.end();) {
    it->second.rechazadas = 0;
    it->second.cerradas = 0;
    it = it->second.n <= 0 && it->second.retenidas <= 0 ? dir_.erase(it) : std::next(it);
  }
  eventos_ = 0;
  informado_ = true;
  ultimo_informe_ = ahora;
  return t;
}

}  // namespace red
