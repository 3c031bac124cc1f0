// Presentation layer of quirvenp: the monitor pres_mon and, per connection,
// the controller pres_ctl.
//
// pres_ctl negotiates its connection with the connect PDUs (SAP, answered
// by SAR), sets up the two key contexts that cipher the data units, renews
// DES22 keys, and then turns every RTSE primitive into one PDU inside a data
// unit for the session layer (text codec, ASCII/EBCDIC, compression,
// encipherment, 3-byte code) and every received unit back into a primitive.
// The steps each PDU takes are given by two tables (pres_datos.cpp), one per
// direction. A unit that fails to compress, expand, cipher, decipher or
// decode as a data record aborts the connection toward both neighbours with
// (0, 0, 11) and diagnostic 30, and the controller stops at once.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <memory>
#include <utility>

#include "platform/perfil/perfil_sesion.h"
#include "protocol/pres_crypto/contexto_clave.h"
#include "protocol/presentacion/registros_presentacion.h"
#include "protocol/quirvenp.h"
#include "protocol/rtse/registros_rtse.h"
#include "protocol/soporte/sap.h"

// ---- Monitor ----

class PresMon : public MonitorQuirvenp {
 public:
  enum Transicion_ { kConnectReq = 1, kConnectInd, kAbortReq };

 protected:
  void Transicion(int numero, Senal& senal) override;
};
TipoProceso TipoPresMon();

// ---- Controller ----

struct PasoSalida;
struct PasoEntrada;

// Causes of the aborts this layer raises (third field of T_E11).
namespace causa_pres {
inline constexpr int32_t kSinSlot = 3;
inline constexpr int32_t kDatos = 11;
inline constexpr int32_t kProtocolo = 15;
}  // namespace causa_pres
// Diagnostics.
namespace diag_pres {
inline constexpr int32_t kDatos = 30;
inline constexpr int32_t kPdu = 42;
inline constexpr int32_t kPerfil = 62;
inline constexpr int32_t kFecha = 201;
}  // namespace diag_pres

class PresCtl : public ProcesoQuirvenp {
 public:
  enum { Wait = 1 };
  // Which controller of the RTSE pair an incoming primitive is for.
  enum class Rtse : uint8_t { kEmisor, kReceptor };
  // Transitions: the connection phase's, then one per data-phase signal
  // (kDatos + the signal's number).
  enum Transicion_ {
    kConnectReq = 1, kConnectInd, kConnectCon, kConnectRes, kAbortReq, kAbortInd, kRtseId,
    kDatos = 1000
  };
  ~PresCtl() override;

  // Variables (readable by tests).
  Session_Type sesion{};
  Perfil_sesion perfil{};
  SDL_PId usuario = SDL_NULL;
  SDL_PId rtse_emisor = SDL_NULL;
  SDL_PId rtse_receptor = SDL_NULL;
  SDL_PId socio = SDL_NULL;  // the session controller
  int32_t red = 0;
  int32_t indice_proxy = 0;
  int32_t indice_remoto = 0;
  T_SAP sap{};
  T_SAR sar{};
  T_SSDU unidad{};
  T_EOI eoi{};
  T_E11 diagnostico{};
  KeyCtx ctx_emision{};
  KeyCtx ctx_recepcion{};
  int32_t resultado_cripto = 0;
  // The reason of the last crypto failure of this side (PRES_SetSAXCrypt,
  // PRES_GetSAXCrypt), reported with it.
  std::string motivo_cripto;
  int32_t diag_aborto = 0;
  int32_t vivo = 0;
  int32_t iniciador = 0;
  int32_t perfil_escrito = 0;
  int32_t conversion = 1;
  int32_t compresion_ok = 1;
  // Rtse_Id has arrived for this connection. Until then the primitives
  // decoded for RTSE (the peer may start an activity as soon as the
  // connection stands, before RTSE's pair is known here) wait in
  // `retenidas`, in order; Rtse_Id delivers them, the end of the
  // connection drops them.
  bool rtse_conocido = false;
  std::deque<std::pair<Rtse, std::unique_ptr<Senal>>> retenidas;

  // Cipher operators on the unit: `longitud` bytes from `desplazamiento`
  // bytes after the start of the data. 0 done (the unit's length becomes the
  // output length), 1 failed or kind 0 (nothing done). The result is kept in
  // resultado_cripto.
  int xPRES_KCTX_encrypt(KeyCtx* ctx, T_SSDU* u, int desplazamiento, int longitud);
  int xPRES_KCTX_decrypt(KeyCtx* ctx, T_SSDU* u, int desplazamiento, int longitud);
  // The unit an incoming primitive is read from: the record of the data
  // signal Entrada took and works on, else `unidad`.
  T_SSDU& Recibida() { return recibida_ != nullptr ? *recibida_ : unidad; }

 protected:
  void Transicion(int numero, Senal& senal) override;

 private:
  // Connection phase.
  void ConnectReq(Senal& s);
  void ConnectInd(Senal& s);
  void ConnectCon(Senal& s);
  void ConnectRes(Senal& s);
  void AbortReq(Senal& s);
  void AbortInd(Senal& s);
  void RtseId(Senal& s);
  void P_Mandar_CReq(int cambio_clave);
  void P_Mandar_CRes();
  void P_Validar_CInd();
  void P_Validar_CCon();
  void xPRES_KCTX_set(KeyCtx* ctx);
  void Eoi(int32_t codigo, const std::string& texto = {});
  void AbortarSesion(int32_t causa, int32_t diag);
  // P_Abort.ind to ACSE, with the reason of a crypto failure when given.
  void AbortarUsuario(int32_t causa, int32_t diag, const std::string& motivo = {});
  void Fin();

  // Data phase (pres_datos.cpp).
  void Datos(Senal& s);
  void Salida(const PasoSalida& paso, const Senal& s);
  void Entrada(const PasoEntrada& paso, const Senal& s);
  void ParaRtse(Rtse rol, std::unique_ptr<Senal> s);
  // The sending steps work on the outgoing unit `u`, the receiving ones on
  // Recibida().
  void P_Cabecera(T_SSDU& u, int indice);
  void P_Ascii_Ebcdic(T_SSDU& u);
  void P_Ebcdic_Ascii();
  void P_Comprimir(T_SSDU& u);
  void P_Expandir();
  void FalloDatos();
  bool Cifra() const { return perfil.confidencialidad != PS_ALG_NINGUNO; }
  T_SSDU* recibida_ = nullptr;  // while Entrada works on a taken signal

};
TipoProceso TipoPresCtl();
