// Transport layer of quirvenp: the monitor tran_mon and, per session, the
// controller tran_ctl, which maps the session's transport connection onto
// one connection of the TCP channel.
//
// tran_mon takes the session layer's connection requests and the incoming
// calls, keeps the 500-slot table keyed by session name with a limit of
// NUM MAX SESIONES live controllers (0, what a blank field is stored as,
// means no limit: the profile rules accept it, and a limit of 0 would refuse
// every connection), and refuses what it cannot place
// (diagnostic 3 toward the network with EOI 190, 256 toward the session;
// 13 with EOI 188 for a call of no known session or unreadable call user
// data). Calls of no known session come by the thousand from a host no
// session names: in each minute (TRECHAZOS) the first kRechazosEnteros get
// their EOI 188; the others are counted and told in one EOI 188 when the
// minute ends, "<last identifier> (y N llamadas mas en 60 s sin linea
// propia)" (ResumenRechazos). A call of a known session from a caller its
// address check refuses (LlamanteAdmitido) is refused at once with
// diagnostic 13 and EOI 65 naming the address, before it takes a slot or
// reaches the session's controller: its open connection stays.
//
// tran_ctl: CLOSED -> WFCC (outgoing call) or WFTRESP (incoming call) ->
// OPEN; WFDISC when an incoming call is withdrawn before the session
// answers. The session's answer to an incoming call is awaited for the
// profile's TIME OUT (1 s at least; TESPERA) in WFTRESP and WFDISC: at its
// end the call is given up (N_Disconnect.req, diagnostic 15, in WFTRESP),
// with EOI 56 "(sin respuesta en T_WFTRESP tras N s)", and the controller
// ends, its slot free. WFCC is bounded by the channel's answer (its
// connect is bounded, and a lost call ends through the bridge's watch). At a connection's end the controller stops, and its slot is
// freed, unless a signal waits that CLOSED serves (a call, a confirmation,
// an end); units of the ended connection still queued go with it. Calls
// that cross are resolved by CODIGO LOCAL against CODIGO
// REMOTO (the greater keeps its call and refuses the other with diagnostic
// 4, EOI 68); a second incoming call within TCRUCE (5 s) of the connection
// is refused with diagnostic 5, a later one replaces the connection (257 to
// the session). In OPEN each T_Data.req becomes one transport unit (session
// code and trailer added) cut into pieces of the largest piece (128 until
// the channel confirms, then its value); before each piece the controller
// asks xOutReady(flags, queue identity, 200) and, while the channel is
// busy, waits WBLOCK (1 s) up to ten times with further data requests held
// in the port; after that the rest of the unit is abandoned. A wait ends
// early, as a WBLOCK expiry, as soon as the way to the channel takes pieces
// again. T_Sync (1 sent,
// 0 abandoned) follows every SFP unit. Received pieces are joined into
// units, checked (PDU code, CRC, session code) and passed up as T_Data.ind
// with the length of code and body less 3; a bad CRC gives EOI 105. A unit
// of an unknown PDU is dropped with the alarm "%s: PDU desconocida (ln=%d)",
// at most one line a second per connection: those that come within the
// second after a line are counted, and the next line, or the connection's
// end, reports them with " (N veces)".
#pragma once

#include <cstdint>

#include "platform/perfil/id_transporte.h"
#include "protocol/quirvenp.h"
#include "protocol/soporte/resumen_rechazos.h"
#include "protocol/transporte/registros_transporte.h"

// Diagnostics and end-of-operation codes of the transport layer.
namespace diag_tran {
inline constexpr int32_t kSinCanal = 3;        // no free slot or limit reached
inline constexpr int32_t kCruce = 4;           // crossing call refused by the greater local code
inline constexpr int32_t kSegundaLlamada = 5;  // second incoming call for a session
inline constexpr int32_t kLlamadaInvalida = 13;  // unreadable call user data or unknown session
inline constexpr int32_t kLlamanteNoAdmitido = 13;  // a caller the session's address check refuses
inline constexpr int32_t kNoDeseada = 15;      // confirmation of a call no longer wanted
inline constexpr int32_t kSinControlador = 256;  // to the session: no free controller slot
inline constexpr int32_t kReemplazada = 257;   // to the session: replaced by a new incoming call
}  // namespace diag_tran
namespace eoi_tran {
inline constexpr int32_t kAbandonada = 56;
inline constexpr int32_t kLlamanteNoAdmitido = 65;
inline constexpr int32_t kCruceRechazado = 68;
inline constexpr int32_t kCrcErroneo = 105;
inline constexpr int32_t kSesionDesconocida = 188;
inline constexpr int32_t kSinCanal = 190;
}  // namespace eoi_tran

// Limit of xOutReady and the waits of a busy channel.
inline constexpr int kLimiteSalida = 200;
inline constexpr int kMaxEsperasWBLOCK = 9;  // the eleventh refusal abandons the unit
inline constexpr int32_t kTrozoInicial = 128;

// ---- Monitor ----

class TranMon : public MonitorQuirvenp {
 public:
  enum Transicion_ { kNConnectInd = 1, kTConnectReq, kTDisconnectReq, kTRechazos };
  static constexpr int kRechazosEnteros = ::ResumenRechazos::kEnteros;
  static constexpr SDL_Duration kIntervaloRechazos{::ResumenRechazos::kIntervaloNs};

  // Variables, readable by tests.
  int32_t total_canales = 0;
  T_E00 con{};
  T_E11 e11{};
  U_Device disp{};
  T_EOI eoi{};
  T_Id_Transporte tid{};
  Perfil_sesion perfil{};
  SDL_PId solicitante = SDL_NULL;
  Session_Type clave{};
  int slot = 0;

 protected:
  void Transicion(int numero, Senal& senal) override;

 private:
  // The slot search with the channel limit (logs "PRD AltaTran").
  ResultadoAlta AltaTran();
  // Creates the controller of a new slot.
  SDL_PId Controlador(const ResultadoAlta& r);
  void DesconectarRed(int32_t id, int32_t diag, int32_t red);
  void LlamadaEntrante(Senal& s);
  void PeticionConexion(Senal& s);
  void PeticionDesconexion(Senal& s);
  // The EOI 188 of a call of no known session, or its count for the
  // minute's summary (FinMinutoRechazos).
  void RechazoSesionDesconocida(const char* texto);
  void FinMinutoRechazos();

  // The minutes of refusals of calls of no known session.
  ::ResumenRechazos rechazos_;
};
TipoProceso TipoTranMon();

// ---- Controller ----

class TranCtl : public ProcesoQuirvenp {
 public:
  enum Estado_ { CLOSED = 1, WFTRESP, WFCC, OPEN, WFDISC };
  enum Transicion_ {
    kClosedTConnectReq = 1, kClosedNConnectInd, kClosedNConnectCon, kClosedNDisconnectInd,
    kCerradoTDisconnectReq, kWftrespTConnectRes, kWftrespNConnectInd, kWftrespTConnectReq,
    kWftrespNDisconnectInd, kAbiertoTDisconnectReq, kWfccNConnectCon, kWfccNConnectInd,
    kWfccTDisconnectReq, kNDisconnectInd, kOpenNConnectCon, kOpenNConnectInd, kOpenTCRUCE,
    kOpenTDataReq, kOpenWBLOCK, kOpenNDataInd, kWfdiscTConnectRes, kWftrespTESPERA, kWfdiscTESPERA
  };

  // Variables (start values as the layer gives them), readable by tests.
  Session_Type sesion{};
  T_E00 con{};
  U_Device disp{};
  T_E11 e11{};
  T_EOI eoi{};
  // The unit being sent: the T_Data.req's own signal, held while its pieces go out.
  std::unique_ptr<SenalCon<T_SSDU>> salida;
  // The unit being gathered from the channel's pieces: the very signal that
  // goes up as T_Data_ind once whole (null before the first piece).
  std::unique_ptr<SenalCon<T_SSDU>> entrada;
  int32_t red = 0;
  int32_t id_propio = -1;
  int32_t id_confirmado = -1;
  int32_t mas = 0;
  int32_t offset = 0;
  int32_t esperando_mas = 0;
  int32_t crc = 0;
  int32_t crc_ok = 0;
  SDL_PId sesion_pid = SDL_NULL;
  Perfil_sesion perfil{};
  int32_t tpl = kTrozoInicial;
  T_ColaRed cola{};
  int32_t ocupado = 0;
  int32_t listo = 1;
  int32_t puede_enviar = 1;
  int32_t cruce = 0;
  // Units of an unknown PDU received on this connection and not yet in a
  // line, and when the last such line was written (ns -1: none yet).
  int32_t desconocidas = 0;
  int32_t largo_desconocida = 0;
  SDL_Time informe_desconocidas{-1};
  // Bytes of the unit gathered so far (0 between units).
  int32_t EnCurso() const { return entrada ? entrada->param.longitud : 0; }

 protected:
  void Transicion(int numero, Senal& senal) override;
  int Condicion(int estado, int senal) override;

 private:
  bool HayQueServir() const;
  void Fin();
  void NConnectReq();
  void NConnectRes();
  void NDisconnectReq(const T_E11& e, int32_t red_conexion);
  void TConnectInd();
  void TDisconnectInd(const T_E11& e);
  void Confirmada(const T_NConnectCon& c);
  void Abrir();
  void CruceEnWfcc(Senal& s);
  void NuevaEnOpen(Senal& s);
  SDL_Duration Espera() const;
  // WFTRESP with the wait for the session's answer (TESPERA) started.
  void EsperarRespuesta();
  void FinDeEspera(const char* nombre_estado);
  void DesconexionRed(Senal& s);
  void EnviarUnidad();
  void T_Insertar_Crc();
  void T_Validar_Crc();
  // The line of the units of an unknown PDU counted so far, when there are
  // any; at the end of a connection (`fin_conexion`) the next one starts
  // without a line behind it.
  void InformarDesconocidas(bool fin_conexion);
  void TomarConexion(const T_NConnectInd& p);
};
TipoProceso TipoTranCtl();
