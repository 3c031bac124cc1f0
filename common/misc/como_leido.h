// The one check of every save of a record a screen read earlier: what is
// stored is still, every byte, what the screen read. The stores run it in
// the transaction (or under the lock) of the write, and refuse the whole
// save when it fails, so a change another door made in between is never
// written over.
#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

template <class T>
bool ComoLeido(const T& guardado, const T& leido) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&guardado, &leido, sizeof(T)) == 0;
}

// A list saved whole: the same records, in the same order, every byte.
template <class T>
bool ComoLeido(const std::vector<T>& guardados, const std::vector<T>& leidos) {
  if (guardados.size() != leidos.size()) return false;
  for (size_t i = 0; i < guardados.size(); ++i)
    if (!ComoLeido(guardados[i], leidos[i])) return false;
  return true;
}
