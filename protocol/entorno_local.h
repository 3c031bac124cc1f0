// Profile access of the protocol system for the transport monitor: the
// local environment profile and the number of channels.
#pragma once

#include "platform/nucleo/contexto.h"
#include "platform/nucleo/nucleo.h"
#include "platform/perfil/perfil_local.h"

// The profile library's result of reading the local environment profile
// through the system's context (0 read).
int LeerEntorno(const Contexto& contexto, Perfil_local* local);

// NUM MAX SESIONES of the local environment profile. When it cannot be read:
// the alarm "No existe perfil de entorno local\n" (scope "quirvenp"), the
// engine halts (SDL_Halt) and the result is 0.
int TotalCanales(Nucleo& nucleo);
