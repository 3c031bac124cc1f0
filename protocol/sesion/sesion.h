// Session layer of quirvenp: the monitor sess_mon and, per session name,
// the controller sess_ctl.
//
// sess_mon routes the three signals that name no controller (S_Connect.req,
// T_Connect.ind, S_Abort.req) to the session's controller, creating it for
// the first two; with its 500 slots taken it refuses with cause 3
// (S_Abort.ind to the presentation, T_Disconnect.req to the transport). An
// S_Abort.req for a session without a live controller is dropped.
//
// sess_ctl opens the transport connection for an outgoing call (window,
// EXTREMO LLAMANTE and remote address checked first) or accepts an incoming
// one (address, window and EXTREMO LLAMANTE checked), sends the SAP that the
// presentation built and retransmits it every TIME OUT up to REINTENTOS
// times (TAC), settles a connect collision by CODIGO LOCAL against CODIGO
// REMOTO (the greater keeps its SAP and answers SAB 40; the smaller gives
// its own up and answers the peer's SAP), waits TIME OUT x (REINTENTOS + 1)
// for the peer's SAP after accepting a call (STS), then carries every PDU
// both ways in STA713. Aborts go out as SAB; after a SAB the controller
// waits TIME OUT for the transport to go (TEM) before disconnecting it
// itself; with DESCONEXION AUTOMATICA the data phase ends after the idle
// time (TIDLE, setting QVN_TIDLE) unless this side sends sync points.
//
// Causes (third field of T_E11): 3, 12, 13, 14, 15, 258; abort diagnostics
// 2 (idle, 202 upward), 40, 41, 201; EOI codes 5, 56, 64-67, 69, 71, 119,
// 171 (namespace eoi_sess).
#pragma once

#include <cstdint>

#include "protocol/quirvenp.h"
#include "protocol/sesion/registros_sesion.h"
#include "protocol/soporte/sap.h"

// Causes put in the third field of T_E11.
namespace causa_sess {
inline constexpr int32_t kSinSlot = 3;
inline constexpr int32_t kFueraDeHora = 12;
inline constexpr int32_t kRedODireccion = 13;
inline constexpr int32_t kSoloLlama = 14;
inline constexpr int32_t kProtocolo = 15;
inline constexpr int32_t kSinRemoto = 0x102;
// From the transport: it dropped the other of two crossing connections.
inline constexpr int32_t kCruceTransporte = 4;
}  // namespace causa_sess

// Abort diagnostics (SAB reason, S_Abort.ind diagnostic).
namespace diag_sess {
inline constexpr int32_t kInactividad = 2;
inline constexpr int32_t kInactividadArriba = 202;
inline constexpr int32_t kColision = 40;
inline constexpr int32_t kTiempo = 41;
inline constexpr int32_t kFechaRechazada = 201;
}  // namespace diag_sess

namespace eoi_sess {
inline constexpr int32_t kConectada = 5;
inline constexpr int32_t kPerdida = 56;
inline constexpr int32_t kFueraDeHora = 64;
inline constexpr int32_t kRedODireccion = 65;
inline constexpr int32_t kAceptada = 66;
inline constexpr int32_t kAceptadaLlamando = 67;
inline constexpr int32_t kSoloLlama = 69;
inline constexpr int32_t kNoLlama = 71;
inline constexpr int32_t kSolicitada = 119;
inline constexpr int32_t kSinSap = 171;
}  // namespace eoi_sess

// Status of EOI_sts (letter 'X').
namespace sts_sess {
inline constexpr char kLetra = 'X';
inline constexpr int32_t kAbortada = 2;
inline constexpr int32_t kConectando = 3;
}  // namespace sts_sess

// The next connection identifier of the engine: 0 to 32767, then 0 again.
int32_t CID_New();
// The counter behind CID_New (the value it will return, before the modulo).
extern int32_t g_uid;

// Whether time of day `t` (HHMMSS) lies in the window from `inicio` to `fin`.
// A window that crosses midnight ends at `fin` included for an incoming
// call and excluded for an outgoing one; equal ends are always inside.
bool DentroDeVentana(int32_t inicio, int32_t fin, int32_t t, bool entrante);

// ---- Monitor ----

class SessMon : public MonitorQuirvenp {
 public:
  enum Transicion_ { kSConnectReq = 1, kTConnectInd, kSAbortReq };
  Session_Type clave{};
  int resultado = 0;  // 0 found, 1 new, 2 none

 protected:
  void Transicion(int numero, Senal& senal) override;

 private:
  // The slot's controller (created for a new slot), or SDL_NULL for none.
  SDL_PId Buscar();
};
TipoProceso TipoSessMon();

// ---- Controller ----

class SessCtl : public ProcesoQuirvenp {
 public:
  enum Estado_ { STA01 = 1, STA01B, STA01C, STA02A, STA08, STA16, STA713 };
  enum Transicion_ {
    k01SConnectReq = 1, k01TConnectInd,
    k01BTConnectCon, k01BTConnectInd, k01BSAbortReq, k01BTDisconnectInd,
    k01CTDataInd, k01CSConnectReq, k01CTDisconnectInd, k01CSTS,
    k02ATDataInd, k02ATAC, k02ASAbortReq, k02ATDisconnectInd,
    k08SConnectRes, k08SAbortReq,
    k16TDataInd, k16TDisconnectInd, k16TEM,
    k713Peticion, k713TDataInd, k713TSync, k713SAbortReq, k713TDisconnectInd, k713TIDLE,
  };

  // Variables, readable by tests.
  Perfil_sesion perfil{};
  Session_Type sesion{};
  SDL_PId usuario = SDL_NULL;
  SDL_PId transporte = SDL_NULL;
  int32_t id_conexion = -1;
  int32_t id_recibido = -1;
  int32_t red = 0;
  int32_t indice_proxy = 0;
  int32_t indice_remoto = 0;
  T_E00 con{};
  U_Device disp{};
  T_E11 e11{};
  T_SSDU peticion{};
  T_SSDU trabajo{};
  T_SAR sar{};
  T_SAB sab{};
  int32_t aceptado = 0;
  int32_t causa = 0;
  int32_t diag_abort = 0;
  int32_t hora = 0;
  int32_t reintentos = 0;
  int32_t rechazos_fecha = 0;
  int32_t sincronismo = 0;
  SDL_Duration tidle{0};
  T_EOI eoi{};
  T_ISTS ists{};

 protected:
  void Transicion(int numero, Senal& senal) override;

 private:
  // Procedures.
  void S_Mandar_TConReq();
  void S_Validar_TConInd();
  void S_Mandar_PDUCN();
  void S_Mandar_PDUAC();
  void S_Mandar_PDUAB();
  void S_Mandar_TDiscReq(int32_t id, int32_t causa_disc);

  // Helpers of the transitions.
  void FinSesion();
  void TomarPeticion(const T_SConnectReq& p);
  void TomarLlamada(const Senal& s);
  void LlamadaSaliente();
  void LlamadaEntrante();
  void AbortarArriba(const T_E11& e, int32_t diag);
  // No answer in time: the peer and the user told, then STA16 until TEM.
  void AbortoPorTiempo();
  void ConnectInd();
  void EnviarEstado(int32_t estado);
  void Eoi(int32_t codigo);
  void ArmarSTS();
  void ArmarTIDLE();
  void Armar(int timer, SDL_Duration d);
  SDL_Duration TimeOut() const;
  int32_t GetTimeStamp() const;
  void DataInd713();
};
TipoProceso TipoSessCtl();
