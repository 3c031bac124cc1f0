// Process identity of the SDL kernel (libnucleo).
//
// A PId names one process instance for the life of the engine: {node,
// reference}, 16 bytes. `nodo` is a stamp of this engine start (never 0 for a
// live instance); `referencia` counts up from 1 and is never reused, so a PId
// kept after its instance stopped never names another instance. The null PId
// (SDL_NULL) is {0, 0}. PIds are plain values: copy, compare, store in records.
#pragma once

#include <cstdint>

struct SDL_PId {
  int64_t nodo;
  int64_t referencia;

  friend bool operator==(const SDL_PId&, const SDL_PId&) = default;
};
static_assert(sizeof(SDL_PId) == 16);

// The null PId: no process.
inline constexpr SDL_PId SDL_NULL{0, 0};

// PId equality (1 equal, 0 not), as the layers write it.
inline int xEq_SDL_PId(const SDL_PId& a, const SDL_PId& b) { return a == b ? 1 : 0; }
