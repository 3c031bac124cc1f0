// Parameter records of the association signals between FTAM and ACSE
// (A_Assoc.*, A_Abort.*) and the start record of an ACSE controller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nucleo/pid.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/presentacion/registros_presentacion.h"
#include "protocol/registros.h"
#include "protocol/transporte/registros_transporte.h"

// A_Assoc.req: session profile, PId of the requesting FTAM controller.
struct T_AAssocReq {
  Perfil_sesion perfil;
  SDL_PId pid;
};
static_assert(offsetof(T_AAssocReq, pid) == 1480);

// A_Abort.req: session name and (a, b, c): b is the release code (8: the
// operator's end), c the diagnostic passed to the presentation layer.
struct T_AAbortReq {
  Session_Type sesion;
  char reserva33[3];
  T_E11 e11;
};
static_assert(offsetof(T_AAbortReq, e11) == 36);

// A_Abort.ind: diagnostic and cause of the failure.
struct T_AAbortInd {
  int32_t diag;
  int32_t causa;
};

// Start of an acse_ctl: the RTSE and FTAM monitors.
struct T_InicioAcse {
  SDL_PId rtse_mon;
  SDL_PId ftam_mon;
};
static_assert(sizeof(T_InicioAcse) == 32);
