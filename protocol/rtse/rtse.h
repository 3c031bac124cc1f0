// RTSE (reliable transfer) of quirvenp: the monitor rtse_mon and, per
// association, the sending controller rtse_emi and the receiving controller
// rtse_rec.
//
// One activity moves one buffer file: the sender announces it with its
// control record (SCP), the receiver answers with the last record it already
// holds (SCR), records travel one per data unit (SFP), a synchronisation
// point (SBP) follows every BLOQUE EMISION records and is confirmed (SBR)
// with the number of records the receiver holds, SEP/SER end it; SDP and SDR
// abort it. The receiver confirms a point or the end only once its records
// and its control record are on disk, so a confirmed record is never lost
// and a restart resends at most one block.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/tampon/escritor_tampon.h"
#include "common/tampon/lector_tampon.h"
#include "common/tampon/tampon.h"
#include "protocol/quirvenp.h"
#include "protocol/rtse/registros_rtse.h"
#include "protocol/rtse/tampon_rtse.h"

// ---- Monitor ----

// rtse_mon: one slot per session; pid[0] the sending controller (its life
// decides the slot's), pid[1] the receiving one, pid[2] the FTAM controller,
// pid[3] the presentation controller of the association.
class RtseMon : public MonitorQuirvenp {
 public:
  enum Transicion_ { kAA_Estab = 1, kAA_Abort, kESTS };
  enum { kEmisor = 0, kReceptor = 1, kFtam = 2, kPresentacion = 3 };

 protected:
  void Transicion(int numero, Senal& senal) override;
};
TipoProceso TipoRtseMon();

// ---- Common part of the two controllers ----

// End codes to the FTAM controller (A_Activ_Send_End, A_Activ_Receive_End).
namespace fin_rtse {
inline constexpr int32_t kLectura = 3;         // sending: a record cannot be read
inline constexpr int32_t kInicioFueraDeSitio = 6;
inline constexpr int32_t kSincronismoSinActividad = 7;
inline constexpr int32_t kFinFueraDeSitio = 8;
inline constexpr int32_t kCompletada = 9;
inline constexpr int32_t kAbortoDelPar = 10;
inline constexpr int32_t kSinProgreso = 11;    // sending: the same point confirmed too often
inline constexpr int32_t kEscritura = 11;      // receiving: a record cannot be written or synced
inline constexpr int32_t kSinRespuestaPeticion = 13;
inline constexpr int32_t kSinRespuestaInicio = 14;
inline constexpr int32_t kSinRespuestaSincronismo = 15;
inline constexpr int32_t kSinRespuestaFin = 16;
}  // namespace fin_rtse

// Status codes of EOI_sts.
namespace sts_rtse {
inline constexpr int32_t kFin = 1;
inline constexpr int32_t kAvance = 4;
inline constexpr int32_t kRecibiendo = 5;
inline constexpr int32_t kEmitiendo = 6;
}  // namespace sts_rtse

// EOI code of an abort announced by the partner (SDR at the sending side,
// SDP at the receiving side), by reason and sub-code; 0 for no EOI (reason
// outside 1 to 7).
int32_t CodigoEOIAbortoPar(bool emisor, int32_t razon, int32_t subcodigo);

class ControladorRtse : public ProcesoQuirvenp {
 public:
  ~ControladorRtse() override;

  // Variables, readable by tests.
  Session_Type sesion{};
  int32_t contador = 0;  // last record sent or written in the activity
  Perfil_sesion perfil{};
  Control_tampon control{};
  FILE* fichero = nullptr;
  char ruta[kLongRutaTampon] = {};
  int error_fichero = 0;
  SDL_PId ftam = SDL_NULL;
  SDL_PId presentacion = SDL_NULL;

 protected:
  explicit ControladorRtse(char letra);

  // Common transitions.
  void Inicio(Senal& s);
  void AAEstab(Senal& s, int estado_cerrado, int primer_estado);
  void AAAbort(Senal& s, int timer, int estado_cerrado);
  void Estado(Senal& s, int32_t codigo);
  void ConsultaPar(char letra);
  void CapacidadInd(Senal& s);
  void CapacidadCon(Senal& s, int senal_entorno);
  void AbortoDelPar(Senal& s, int timer, int primer_estado);

  // The side's procedure for a query of its buffer: fills `respuesta` with
  // the control record; false on failure.
  virtual bool LeerControlConsulta(Control_tampon* respuesta) = 0;
  // The side's part of a partner's abort (after the common steps).
  virtual void TrasAbortoDelPar() {}

  // Closes the buffer file; a side that writes it from a thread stops the
  // thread first.
  virtual void CerrarFichero();
  // EOI_sts with the session, the side's letter, `codigo`, the record
  // counter and the buffer's total records.
  void EnviarEstado(int32_t codigo);
  // A_Activ_Send_End or A_Activ_Receive_End to the FTAM controller.
  void FinAFtam(int32_t codigo, int32_t subcodigo = 0);
  // Now stamps (century, date DDMMYY, time HHMMSS) of the system's clock.
  void Sellos(int32_t* siglo, int32_t* fecha, int32_t* hora) const;
  void SellosFin();
  SDL_Duration TimeOut() const;
  SDL_Duration TimeOutSincronizacion() const;
  template <class Def>
  void Enviar(const typename Def::Param& p, SDL_PId a = xNotDefPId) {
    auto s = xGetSignal<Def>();
    s->param = p;
    SDL_Output(std::move(s), a);
  }

  T_EOI eoi_{};
  T_ISTS sts_{};
  char letra_consulta_ = 'N';
  const char letra_;  // 'E' sending side, 'R' receiving side
};

// ---- Sending side ----

class RtseEmi : public ControladorRtse {
 public:
  enum Estado_ { ECLOSED = 1, E1, E2, WFECPR, E4, E3, E5, E6 };
  enum Transicion_ {
    kAA_Estab = 1, kAA_Abort, kESTS, kEPR, kEOP, kEMP_req, kEMP_res, kEWP_req, kEWP_res, kCapInd, kCapCon,
    kAbortoPar, kECP_req, kEDP_req, kEDP_req_WFECPR, kSendStartCon, kRecvStartInd, kSyncCon, kSendEndCon,
    kDataReady, kSTR, kSiguiente
  };
  RtseEmi() : ControladorRtse('E') {}
  ~RtseEmi() override;

  int32_t bloque = 0;
  int32_t cuenta_bloque = 0;
  int32_t reintentos = 0;
  int32_t ultimo_confirmado = 0;
  int32_t repeticiones = 0;
  char fin_datos = 'N';
  int32_t enviar = 0;
  int32_t numero_emision = 0;
  int32_t acumulador = 0;

 protected:
  void Transicion(int numero, Senal& senal) override;
  int Continua(int estado) override;
  bool LeerControlConsulta(Control_tampon* respuesta) override;
  void TrasAbortoDelPar() override;
  void CerrarFichero() override;

 private:
  bool Rtse_Leer_Control_E();
  void InicioActividad(Senal& s);
  void ActividadAceptada(Senal& s);
  void SiguienteRegistro();
  void Sincronismo();
  void SincronismoConfirmado(Senal& s);
  void FinConfirmado(Senal& s);
  void FinDeDatos();
  void Temporizador();
  void FinOrdenado(Senal& s);
  void Abortar(int32_t razon, int32_t codigo_fin);
  // The activity over: the end state reported, timer and file closed, back to E1.
  void VolverAReposo();
  void EscribirControl();

  // The records of an activity are read ahead, in order, by a thread of
  // their own: `en_posicion_` is the record the reader stands at, the one
  // after the last one read (-1: none, after the file was opened or a read
  // failed). Any other record starts the reading again at its offset: a
  // restart from an earlier point, a new activity. The control record,
  // read and written through the stream at the points, is not in what the
  // thread reads. The thread stops when the file closes.
  LectorTampon lector_;
  int32_t en_posicion_ = -1;

  int32_t longitud_registro_ = 0;  // L of the activity's records
  T_SCX scx_{};
  T_SBP sbp_{};
  T_SBR sbr_{};
  T_SEX sex_{};
  T_ECP ecp_{};
};
TipoProceso TipoRtseEmi();

// ---- Receiving side ----

class RtseRec : public ControladorRtse {
 public:
  enum Estado_ { RCLOSED = 1, R1, R2, R3, R4 };
  enum Transicion_ {
    kAA_Estab = 1, kAA_Abort, kESTS, kEPE, kTypedInd, kCapInd, kCapCon, kExpInd, kExpCon, kAbortoPar,
    kECR_req, kSTP, kSendStartInd, kSendStartFuera, kECP_res, kEDR_req, kDataInd, kSyncInd, kSyncFuera,
    kSendEndInd, kSendEndR1, kSendEndFuera
  };
  RtseRec() : ControladorRtse('R') {}
  ~RtseRec() override;

  int32_t reintentos = 0;
  int32_t fuera_de_secuencia = 0;
  int32_t desde_ultimo = 0;
  int32_t acumulador = 0;
  // Set when the last activity ended completed here (its SER may be repeated).
  int32_t completada = 0;

 protected:
  void Transicion(int numero, Senal& senal) override;
  bool LeerControlConsulta(Control_tampon* respuesta) override;
  void TrasAbortoDelPar() override;
  void CerrarFichero() override;

 private:
  void ActividadAceptada(Senal& s);
  void Registro(Senal& s);
  void PuntoSincronismo(Senal& s);
  void FinActividad(Senal& s);
  void FinRepetido(Senal& s);
  void FinFueraDeSitio();
  void AbortarRecepcion(int32_t razon, int32_t codigo_fin);
  void FalloEscritura();
  bool ConfirmarEnDisco();

  // The records of an activity are written by a thread of their own, in
  // order, each right after the one before: `en_posicion_` is the record
  // that follows the last one handed over (-1: unknown, after anything else
  // happened), and any other record goes at its offset once the thread has
  // written the ones before. The thread writes the records and starts their
  // writeback, so the sync of a point, which the sender waits for, finds
  // little left; each point and the end wait for the thread before the sync.
  EscritorTampon escritor_;
  int32_t en_posicion_ = -1;

  T_ECP peticion_{};
  T_SCX scx_{};
  T_SBR sbr_{};
  T_SEX sex_{};
};
TipoProceso TipoRtseRec();
