// One item of a list of management profiles, `ItemListaPerfilG` (61 bytes),
// copied from the profile record (name at 1, codes at 28, 38, 48).
#pragma once

#include <cstddef>

struct ItemListaPerfilG {
  char tipo;                // 0   'P', 'R', 'A'
  char nombre[33];          // 1   profile name
  char codigo_local[10];    // 34
  char codigo_remoto[10];   // 44
  char aplic[7];            // 54
};

static_assert(sizeof(ItemListaPerfilG) == 61);
static_assert(offsetof(ItemListaPerfilG, nombre) == 1);
static_assert(offsetof(ItemListaPerfilG, codigo_local) == 34);
static_assert(offsetof(ItemListaPerfilG, codigo_remoto) == 44);
static_assert(offsetof(ItemListaPerfilG, aplic) == 54);
