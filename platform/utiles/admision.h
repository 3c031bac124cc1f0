// Admission of connections being set up: counts them in total and per
// remote address and refuses those beyond the caps, so that one address (or
// a flood from many) cannot take every place of a server that accepts calls
// from outside. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

class Admision {
 public:
  enum class Resultado { Admitida, Llena, DireccionLlena };

  // Caps of at least 1; `max_por_direccion` at most `max_total`.
  Admision(int max_total, int max_por_direccion);

  // Counts one connection from `direccion`, or refuses it (nothing is
  // counted then). *primera, when given: true on the first refusal of its
  // kind (the total, or this address) since its count last fell below the
  // cap, so a caller logs a refusal spell once. *refusadas, when given: the
  // refusals of that kind in the spell so far, this one included.
  Resultado Entrar(const std::string& direccion, bool* primera = nullptr, long* refusadas = nullptr);
  // Gives back the place of a connection that Entrar admitted.
  void Salir(const std::string& direccion);

  int EnCurso() const;
  int EnCurso(const std::string& direccion) const;
  // The address that holds the most places, and *n their number ("" and 0
  // when none).
  std::string Mayor(int* n) const;
  int MaxTotal() const { return max_total_; }
  int MaxPorDireccion() const { return max_dir_; }

 private:
  struct PorDireccion {
    int n = 0;
    long refusadas = 0;  // in the current refusal spell; 0: none
  };
  const int max_total_;
  const int max_dir_;
  mutable std::mutex m_;
  int total_ = 0;
  long refusadas_total_ = 0;
  std::map<std::string, PorDireccion> dir_;
};
