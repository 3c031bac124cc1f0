// Parameter records of the presentation layer's connection signals between
// ACSE and the presentation (P_Connect.*, P_Abort.*). The data-phase
// signals carry the PDU records of the text codecs; the abort records are
// laid out as the session layer's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nucleo/pid.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/registros.h"
#include "protocol/sesion/registros_sesion.h"
#include "protocol/soporte/sap.h"

// P_Connect.req: session profile, network kind, proxy address index, remote
// address index, PId of the requesting ACSE controller.
struct T_PConnectReq {
  Perfil_sesion perfil;
  int32_t red;
  int32_t indice_proxy;
  int32_t indice_remoto;
  char reserva1492[4];
  SDL_PId pid;
};
static_assert(offsetof(T_PConnectReq, red) == 1480);
static_assert(offsetof(T_PConnectReq, pid) == 1496);
static_assert(sizeof(T_PConnectReq) == 1512);

// P_Connect.ind: session profile, PId of the presentation controller.
struct T_PConnectInd {
  Perfil_sesion perfil;
  SDL_PId pid;
};
static_assert(offsetof(T_PConnectInd, pid) == 1480);

// P_Connect.res: PId of the accepting ACSE controller.
struct T_PId {
  SDL_PId pid;
};

// P_Abort.req: session name, disconnection record, diagnostic.
using T_PAbortReq = T_SAbortReq;
// P_Abort.ind: disconnection record (0, 0, cause), diagnostic, and for a
// crypto failure (diagnostic 90 to 99) its reason for the operator's logs
// (NUL-ended; empty when there is none).
struct T_PAbortInd {
  static constexpr size_t kLongitudMotivo = T_EOI::kLongitudTexto;
  T_E11 e11;
  int32_t diag;
  char motivo[kLongitudMotivo];
};
