// Parameter records of the session layer's signals between the
// presentation and the session (S_*). The data-phase signals carry the
// shared data unit T_SSDU alone; S_Data_Ready and S_Capability_Data.ind use
// the presentation's own records (T_DataReady, T_Letra).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nucleo/pid.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/registros.h"
#include "protocol/transporte/registros_transporte.h"

// S_Connect.req: session profile, network kind (4 TCP/IP), proxy address
// index, remote address index (0-5), PId of the requesting presentation
// controller, the SAP (code not yet written).
struct T_SConnectReq {
  Perfil_sesion perfil;
  int32_t red;
  int32_t indice_proxy;
  int32_t indice_remoto;
  char reserva1492[4];
  SDL_PId pid;
  T_SSDU unidad;
};
static_assert(offsetof(T_SConnectReq, red) == 1480);
static_assert(offsetof(T_SConnectReq, pid) == 1496);
static_assert(offsetof(T_SConnectReq, unidad) == 1512);

// S_Connect.ind: session profile, PId of the session controller, the
// received SAP.
struct T_SConnectInd {
  Perfil_sesion perfil;
  SDL_PId pid;
  T_SSDU unidad;
};
static_assert(offsetof(T_SConnectInd, pid) == 1480);
static_assert(offsetof(T_SConnectInd, unidad) == 1496);

// S_Abort.req: session name, disconnection record, diagnostic.
struct T_SAbortReq {
  Session_Type sesion;
  char reserva33[3];
  T_E11 e11;
  int32_t diag;
};
static_assert(offsetof(T_SAbortReq, e11) == 36);
static_assert(offsetof(T_SAbortReq, diag) == 48);

// S_Abort.ind: disconnection record (0, 0, cause) or the transport's, and
// the abort diagnostic.
struct T_SAbortInd {
  T_E11 e11;
  int32_t diag;
};
static_assert(sizeof(T_SAbortInd) == 16);

// S_Capability_Data.con: the letter ('E' or 'R'), then the data unit.
struct T_SCapacidadCon {
  char letra;
  char reserva1[3];
  T_SSDU unidad;
};
static_assert(offsetof(T_SCapacidadCon, unidad) == 4);
