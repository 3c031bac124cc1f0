/*
 * Keeps a total and a count per address under one mutex, so that checking the caps and taking a
 * place are a single step. Each successful Entrar must be paired with one Salir for the same
 * address, or places stay taken. An address has an entry only while it holds a place.
 */
#include "platform/utiles/admision.h"

#include <algorithm>

// The inner max is repeated because clamp needs its upper bound to be at least 1: (5, 9) gives
// caps 5 and 5, and (0, 0) gives 1 and 1.
Admision::Admision(int max_total, int max_por_direccion)
    : max_total_(std::max(1, max_total)), max_dir_(std::clamp(max_por_direccion, 1, std::max(1, max_total))) {}

Admision::Resultado Admision::Entrar(const std::string& direccion, bool* primera, long* refusadas) {
  std::lock_guard<std::mutex> l(m_);
  auto it = dir_.find(direccion);
  long* cuenta = nullptr;
  Resultado r = Resultado::Admitida;
  // Tested before the total, so when both caps are reached the refusal counts against the address.
  if (it != dir_.end() && it->second.n >= max_dir_) {
    r = Resultado::DireccionLlena;
    cuenta = &it->second.refusadas;
  } else if (total_ >= max_total_) {
    r = Resultado::Llena;
    cuenta = &refusadas_total_;
  }
  if (r != Resultado::Admitida) {
    ++*cuenta;
    if (primera) *primera = *cuenta == 1;
    if (refusadas) *refusadas = *cuenta;
    return r;
  }
  if (primera) *primera = false;
  if (refusadas) *refusadas = 0;
  ++total_;
  ++dir_[direccion].n;
  return r;
}

void Admision::Salir(const std::string& direccion) {
  std::lock_guard<std::mutex> l(m_);
  auto it = dir_.find(direccion);
  if (it == dir_.end()) return;
  // Erasing the entry also ends the address's refusal spell.
  if (--it->second.n <= 0) {
    dir_.erase(it);
  } else if (it->second.n < max_dir_) {
    it->second.refusadas = 0;
  }
  if (total_ > 0) --total_;
  if (total_ < max_total_) refusadas_total_ = 0;
}

int Admision::EnCurso() const {
  std::lock_guard<std::mutex> l(m_);
  return total_;
}

int Admision::EnCurso(const std::string& direccion) const {
  std::lock_guard<std::mutex> l(m_);
  auto it = dir_.find(direccion);
  return it == dir_.end() ? 0 : it->second.n;
}

std::string Admision::Mayor(int* n) const {
  std::lock_guard<std::mutex> l(m_);
  std::string d;
  *n = 0;
  for (const auto& [dir, x] : dir_) {
    // On a tie the first address in map order wins.
    if (x.n > *n) {
      *n = x.n;
      d = dir;
    }
  }
  return d;
}
