// Lookup record handed to LeeIdSesion (54 bytes): the caller fills the three
// codes, the call writes the name of the session that serves them.
#pragma once

#include <cstddef>

struct RegistroBusquedaSesion {
  char sesion[27];          // 0   session name (filled in by the call)
  char codigo_local[10];    // 27  local entity code
  char codigo_remoto[10];   // 37  remote entity code
  char aplic[7];            // 47  application
};

static_assert(sizeof(RegistroBusquedaSesion) == 54);
static_assert(offsetof(RegistroBusquedaSesion, codigo_local) == 27);
static_assert(offsetof(RegistroBusquedaSesion, codigo_remoto) == 37);
static_assert(offsetof(RegistroBusquedaSesion, aplic) == 47);
