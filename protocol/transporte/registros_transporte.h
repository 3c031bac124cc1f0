// Parameter records of the transport layer's signals: between the session
// layer and the transport (T_*) and between the transport and the TCP
// channel's bridge (N_*).
//
// The connection record T_E00 and the device record U_Device are the TCP
// channel's own records (network/red/primitivas.h): N_Connect_req carries
// them to the channel as they stand, so their layout is defined once there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/red/primitivas.h"
#include "platform/nucleo/pid.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/registros.h"
#include "protocol/soporte/unidad.h"

// Connection record (284 bytes): network flags (low byte the network kind,
// 4 = TCP; second byte 2 through a proxy, 8 an IPv6 caller), remote address
// at 4, second address (a proxy's calling name) at 76, connection
// identifier at 148, call user data (length byte and 128 bytes) at 153.
using T_E00 = red::RegistroConexion;
// Device record (486 bytes): proxy use, proxy slot, proxy addresses.
using U_Device = red::RegistroDispositivo;

// Disconnection record: connection identifier, cause, diagnostic.
struct T_E11 {
  int32_t id;
  int32_t causa;
  int32_t diag;
};
static_assert(sizeof(T_E11) == 12);

// Queue identity of a connection at the TCP channel: {module, instance}
// and a word kept as 0.
struct T_ColaRed {
  int32_t modulo;
  int32_t instancia;
  int32_t reserva;
};
static_assert(sizeof(T_ColaRed) == 12);

// T_Connect.req: session profile, PId of the requesting session
// controller, connection record, device record.
struct T_TConnectReq {
  Perfil_sesion perfil;
  SDL_PId pid;
  T_E00 con;
  U_Device disp;
};
static_assert(offsetof(T_TConnectReq, pid) == 1480);
static_assert(offsetof(T_TConnectReq, con) == 1496);

// T_Connect.ind: session profile, PId of the transport controller,
// connection record.
struct T_TConnectInd {
  Perfil_sesion perfil;
  SDL_PId pid;
  T_E00 con;
};
static_assert(offsetof(T_TConnectInd, con) == 1496);

// T_Connect.res, T_Connect.con: the connection identifier.
struct T_IdConexion {
  int32_t id;
};

// T_Disconnect.req: session name, disconnection record.
struct T_TDisconnectReq {
  Session_Type sesion;
  char reserva33[3];
  T_E11 e11;
};
static_assert(offsetof(T_TDisconnectReq, e11) == 36);

// T_Sync: 1 the last data unit went to the channel, 0 it was abandoned.
struct T_Sincronismo {
  int32_t listo;
};

// N_Connect_req: connection record, device record, NUM VERSION.
struct T_NConnectReq {
  T_E00 con;
  U_Device disp;
  char reserva770[2];
  int32_t version;
};
static_assert(offsetof(T_NConnectReq, disp) == 284);
static_assert(offsetof(T_NConnectReq, version) == 772);

// N_Connect_res: connection identifier, network kind.
struct T_NConnectRes {
  int32_t id;
  int32_t red;
};

// N_Connect.ind: a session profile (the monitor reads its own) and the
// connection record of the incoming call.
struct T_NConnectInd {
  Perfil_sesion perfil;
  T_E00 con;
};

// N_Connect.con: connection identifier, largest piece, queue identity.
struct T_NConnectCon {
  int32_t id;
  int32_t tpl;
  T_ColaRed cola;
};

// N_Disconnect_req: disconnection record, network kind.
struct T_NDisconnectReq {
  T_E11 e11;
  int32_t red;
};

// N_Data_req: own connection identifier, one piece, network flags of the
// connection record, the connection's queue identity.
struct T_NDataReq {
  int32_t id;
  T_Trozo trozo;
  int32_t red;
  T_ColaRed cola;
};
