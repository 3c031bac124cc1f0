// ACSE of quirvenp: the monitor acse_mon and, per session, the controller
// acse_ctl.
//
// acse_ctl turns FTAM's association request into a presentation connection,
// accepts incoming connections for FTAM, tells RTSE when an association
// exists (AA_Estab) or has ended (AA_Abort), and reports every step with
// EOI and EOI_sts (status 1 associated, 2 not, 3 being built). A failed
// call is analysed (Acse_Diagnosticos) and retried on the next address or
// proxy after 1 second, on the same addresses after TIME OUT once a cycle is
// complete, for at most REINTENTOS cycles per network, then on the next
// network; with none left the failure goes up to FTAM. Only addresses with a
// port are called: when the rotation passes over addresses without one and
// finds no further address to call, EOI 172 names them (once per request).
// A call of an address without a port (a first slot stored by an earlier
// build) fails with EOI 173 naming it, whatever the channel reports.
#pragma once

#include <cstdint>

#include "platform/perfil/perfil_sesion.h"
#include "protocol/acse/registros_acse.h"
#include "protocol/quirvenp.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/soporte/sap.h"

// ---- Monitor ----

class AcseMon : public MonitorQuirvenp {
 public:
  enum Transicion_ { kRtseMonitorId = 1, kFtamMonitorId, kAssocReq, kConnectInd, kAbortReq, kESTS };
  SDL_PId rtse_mon = SDL_NULL;
  SDL_PId ftam_mon = SDL_NULL;

 protected:
  void Transicion(int numero, Senal& senal) override;

 private:
  SDL_PId Crear(int slot, const Session_Type& sesion);
};
TipoProceso TipoAcseMon();

// ---- Controller ----

// End-of-operation code of an abort diagnostic.
int32_t GetAbortText(int32_t diagnostico);

// Retry decisions of a failed call.
namespace reintento_acse {
inline constexpr int32_t kCausa = 0;       // by the cause
inline constexpr int32_t kRed = 1;         // next network
inline constexpr int32_t kProxy = 2;       // next proxy
inline constexpr int32_t kDireccion = 3;   // next address
}  // namespace reintento_acse

class AcseCtl : public ProcesoQuirvenp {
 public:
  enum Estado_ { NO_ASOCIADO = 1, WFCC, ASOCIADO, WFURESP, WFURES };
  enum Transicion_ {
    kAssocReq = 1, kConnectInd, kConnectIndAsociado, kAssocRes, kConnectCon, kAbortReq, kAbortInd, kTimeout,
    kESTS
  };

  // Variables (readable by tests).
  SDL_PId rtse_mon = SDL_NULL;
  SDL_PId ftam_mon = SDL_NULL;
  Session_Type sesion{};
  Perfil_sesion perfil{};
  SDL_PId usuario = SDL_NULL;
  SDL_PId presentacion = SDL_NULL;
  T_E11 aborto{};
  int32_t causa = 0;
  int32_t diagnostico = 0;
  T_SAR respuesta{};
  T_Net_Param red{};
  int32_t tipo_red = 0;
  int32_t numero_red = 1;
  int32_t indice_proxy = 0;
  int32_t indice_remoto = 0;
  int32_t ciclos = 0;
  int32_t decision = 0;
  T_EOI eoi{};
  T_ISTS sts{};

 protected:
  void Transicion(int numero, Senal& senal) override;

 private:
  void AssocReq(Senal& s);
  void ConnectInd(Senal& s, bool asociado);
  void AssocRes(Senal& s);
  void ConnectCon(Senal& s);
  void AbortReq(Senal& s);
  void AbortInd(Senal& s);
  void Estado(Senal& s);
  void Acse_Diagnosticos();
  void Acse_Informar_SAR();
  void SiguienteRed();
  void Esperar(SDL_Duration d);
  void Abandonar(bool desde_estado);
  void ConnectReq();
  void Eoi(int32_t codigo, const char* texto);
  void Sts(int32_t estado);
  void AAEstab();
  void AAAbort();
  void FinAcse();
};
TipoProceso TipoAcseCtl();
