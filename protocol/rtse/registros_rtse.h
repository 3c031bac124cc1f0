// Parameter records of the reliable-transfer signals between FTAM, RTSE,
// ACSE and the presentation layer that are not PDU bodies. The PDU bodies
// (T_SCX, T_SFP, T_SBP, T_SBR, T_SEX, T_SDX, T_ECP, T_ERX) are the text
// codecs' records; the expedited unit T_XMX and the status record T_ISTS are
// the environment records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nucleo/pid.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/registros.h"
#include "protocol/soporte/codecs_texto.h"

// ECP.req: FTAM starts an emission of the buffer at `ruta`; `numero` is the
// number handed over with the emission (it travels in the SCP's copy of the
// control record at offset 80).
struct T_ECP_req {
  char ruta[256];
  T_ECP ecp;
  int32_t numero;
};
static_assert(offsetof(T_ECP_req, ecp) == 256);
static_assert(offsetof(T_ECP_req, numero) == 296);

// ECP.res: FTAM accepts an incoming activity into the reception buffer at
// `ruta`, with the activity start as it resumes it.
struct T_ECP_res {
  char ruta[256];
  T_SCX scx;
};
static_assert(offsetof(T_ECP_res, scx) == 256);

// EDP.req, EDR.req (end code and sub-code, which become the reason and
// sub-code of the SDP or SDR); A_Activ_Send_End, A_Activ_Receive_End (end
// code of the activity and sub-code).
struct T_FinActividad {
  int32_t codigo;
  int32_t subcodigo;
};

// AA_Estab: an association of the session is established.
struct T_AA_Estab {
  Perfil_sesion perfil;
  SDL_PId ftam;
  SDL_PId presentacion;
};
static_assert(offsetof(T_AA_Estab, ftam) == 1480);

// Rtse_Id: where the association's RTSE pair lives (both null when the
// association ended).
struct T_Rtse_Id {
  SDL_PId emisor;
  SDL_PId receptor;
};

// P_Capability_Data.req/.ind: which buffer of the partner is asked for
// ('R' reception, 'E' emission).
struct T_Letra {
  char letra;
};
// P_Capability_Data.res/.con: the letter and the answering buffer's control
// record.
struct T_CapacidadRes {
  char letra;
  char reserva1[3];
  T_ERX erx;
};
static_assert(offsetof(T_CapacidadRes, erx) == 4);

// P_Typed_Data.req/.ind: an operator text of 60 characters.
struct T_Arr_60 {
  char texto[60];
};

// P_Data_Ready: the transport's readiness passed up (0: the last data unit
// did not go out; other: ready for the next).
struct T_DataReady {
  int32_t valor;
};

// A_Activ_Save_Version: the version that the partner's activity end carried.
struct T_Version {
  int32_t version;
};
