// Parameter records of the signals exchanged between the environment and the
// FTAM block. The environment bridge reads and writes these records; their
// layouts are fixed (offsets below): texts are zero-ended inside their
// field, int32 fields are signed, 3 bytes of padding follow a 33-byte name
// when an int32 comes next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nucleo/pid.h"
#include "protocol/registros.h"

// Session and PId: E00, E00_res, A_Assoc.ind. `valor`: E00_res result (0
// association established, 1 refused). `pid`: E00/E00_res: the requester,
// copied back unchanged (the bridge keeps the requesting queue identity in
// it: nodo = module, referencia = instance).
struct T_SesionPId {
  Session_Type sesion;
  int32_t valor;
  SDL_PId pid;
};
static_assert(offsetof(T_SesionPId, valor) == 36);
static_assert(offsetof(T_SesionPId, pid) == 40);
static_assert(sizeof(T_SesionPId) == 56);

// Session and flag: E11, ECP, ECR, EDP, EDR, EPE, EPR. `flag`: EDP/EDR notify
// flag (nonzero: report the end to the management server with A7I).
struct T_SesionFlag {
  Session_Type sesion;
  int32_t flag;
};
static_assert(offsetof(T_SesionFlag, flag) == 36);
static_assert(sizeof(T_SesionFlag) == 40);

// EOP: a message of 60 characters for (or from) the remote operator.
struct T_EOP {
  static constexpr size_t kLongitudTexto = 60;
  Session_Type sesion;
  char texto[kLongitudTexto];
};
static_assert(offsetof(T_EOP, texto) == 33);
static_assert(sizeof(T_EOP) == 93);

// A1R, A2R, A3R, A4R, A8R: the management server's answers.
struct T_AXR {
  Session_Type sesion;
  Session_Type presentacion;
  int32_t resultado;  // 0 accepted
  int32_t numero;     // A1R: handed to RTSE; A2R: sequence number of the received buffer
  char id_transmision[32];
  char reserva108[4];
};
static_assert(offsetof(T_AXR, presentacion) == 33);
static_assert(offsetof(T_AXR, resultado) == 68);
static_assert(offsetof(T_AXR, numero) == 72);
static_assert(offsetof(T_AXR, id_transmision) == 76);
static_assert(sizeof(T_AXR) == 112);

// A1P, A2P, A3P, A4P, A7I: requests and reports to the management server.
struct T_AXP {
  Session_Type sesion;
  Session_Type presentacion;
  char letra;  // direction or origin letter
  char reserva67;
  int32_t codigo;
};
static_assert(offsetof(T_AXP, letra) == 66);
static_assert(offsetof(T_AXP, codigo) == 68);
static_assert(sizeof(T_AXP) == 72);

// TACK, ACK: remote confirmation.
struct T_ACK {
  Session_Type sesion;
  Session_Type presentacion;
  char letra;  // code letter
  char reserva67[5];
};
static_assert(offsetof(T_ACK, letra) == 66);
static_assert(sizeof(T_ACK) == 72);

// EMP, EMR, EWP, EWR: an expedited unit for a session; the data unit's PDU
// index (18..23) tells which of the six expedited PDUs it is.
struct T_XMX {
  Session_Type sesion;
  char reserva33[3];
  T_SSDU unidad;
};
static_assert(offsetof(T_XMX, unidad) == 36);

// EOI_sts: a session's status report.
struct T_ISTS {
  Session_Type sesion;
  char letra;
  char reserva34[2];
  int32_t estado;
  int32_t valor1;
  int32_t valor2;
};
static_assert(offsetof(T_ISTS, estado) == 36);
static_assert(sizeof(T_ISTS) == 48);
