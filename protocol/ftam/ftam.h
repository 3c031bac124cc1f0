// FTAM of quirvenp: the monitor ftam_mon and, per protocol session, the
// controller ftam_ctl.
//
// Every request of the management server and of the operators enters here.
// The monitor maps a session name to its controller, creating it (with the
// session profile, read on every call) for the requests that may open a
// connection, and answers by itself when no controller fits. The controller
// opens or accepts the association through ACSE, drives the RTSE pair to
// send or receive the session's buffer file, and reports every step to the
// environment (EOI) and to the management server (A1P to A4P, A7I).
#pragma once

#include <cstdint>

#include "common/tampon/tampon.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/quirvenp.h"
#include "protocol/rtse/tampon_rtse.h"

// The management presentation that carries the session of `perfil` (the
// profile's local, remote and application codes) into `presentacion`;
// false when none is known.
bool PresentacionDe(const Contexto& ctx, const Perfil_sesion& perfil, Session_Type* presentacion);

// ---- Monitor ----

// ftam_mon: single state Wait; slot pid[0] is the session's controller.
class FtamMon : public MonitorQuirvenp {
 public:
  enum Transicion_ {
    kRespuesta = 1,  // A1R, A2R, A3R, A4R
    kA8R,
    kE00,
    kOperador,       // ECP, ECR
    kConfirmacion,   // TACK, ACK
    kAssocInd,
    kBuscar,         // E11, EPE, EPR, EOP, EMP, EMR, EWR
    kFin,            // EDP, EDR
  };

  // Variables, readable by tests.
  int32_t indice = 0;      // slot the last search ended on
  int32_t encontrado = 0;  // 1: a live controller is in that slot
  Perfil_sesion perfil{};  // filled by every creation search

  // The slot of `clave`: found = 1 when its controller lives.
  void Ftam_Buscar(const Session_Type& clave);
  // Finds or creates the controller of `clave`; `operador` 1 for an
  // operator's request to open a connection. Reports EOI 75, 76 or 96 when
  // refused (found = 0).
  void Ftam_Alta(const Session_Type& clave, int operador);

 protected:
  void Transicion(int numero, Senal& senal) override;

 private:
  void Reenviar(const Senal& senal);
  // A7I (letter, code) for the session `sesion` of presentation `presentacion`.
  void A7I(const Session_Type& sesion, const Session_Type& presentacion, char letra, int32_t codigo);
};

TipoProceso TipoFtamMon();

// ---- Controller ----

class FtamCtl : public ProcesoQuirvenp {
 public:
  enum Estado_ { WF_RTSE_ID = 1, WFCC, ASOCIADO, NO_ASOCIADO };
  enum Transicion_ {
    kAssocInd = 1, kAssocCon, kRtseId, kAbortInd, kE00, kE11,
    kECP, kA1R, kA3R, kECRind, kECPcon, kSendEnd, kEDP,
    kECR, kA2R, kA4R, kECPind, kRecvEnd, kEDR,
    kEOP, kEMP, kEMR, kEPE, kEPR, kEMPind, kEMPcon, kEWPind, kEWPcon, kVersion, kTACK, kACK,
    kFin,  // continuous signal of NO_ASOCIADO: the controller ends
  };

  // Variables, readable by tests.
  Perfil_sesion perfil{};
  Session_Type sesion{};
  Session_Type presentacion{};
  // The presentations of the emission and of the reception under way, from
  // their own A1R and A2R: one session may emit and receive at once, and
  // each report names the presentation of its own direction.
  Session_Type presentacion_emision{};
  Session_Type presentacion_recepcion{};
  char ruta_emision[kLongRutaTampon] = {};
  char ruta_recepcion[kLongRutaTampon] = {};
  int32_t numero_emision = 0;
  int32_t secuencia_recepcion = 0;
  char id_transmision[32] = {};
  int32_t emision_activa = 0;
  int32_t recepcion_activa = 0;
  int32_t a1p_enviado = 0;
  int32_t a2p_enviado = 0;
  int32_t peticion_emision_remota = 0;   // the remote asked to emit; A1P out
  int32_t oferta_recepcion_remota = 0;   // the remote started an activity; A2P out
  // That offer's association ended before the A2R came: the A2R answers an
  // activity nobody waits for any more.
  int32_t oferta_huerfana = 0;
  int32_t a7i_pendiente = 0;
  int32_t tack_pendiente = 0;
  int32_t ack_pendiente = 0;
  int32_t resultado_validacion = 0;
  int32_t codigo_fin = 0;
  int32_t subcodigo_fin = 0;
  int32_t diagnostico_abort = 0;
  int32_t causa_abort = 0;
  int32_t aviso = 0;  // notify flag of the last EDP or EDR
  int32_t version = 0;
  SDL_PId ultimo_solicitante = SDL_NULL;
  SDL_PId solicitante_pendiente = SDL_NULL;
  SDL_PId acse = SDL_NULL;
  SDL_PId rtse_emisor = SDL_NULL;
  SDL_PId rtse_receptor = SDL_NULL;

 protected:
  void Transicion(int numero, Senal& senal) override;
  int Condicion(int estado, int senal) override;
  // NO_ASOCIADO with an empty port and no answer of the server awaited
  // (A1P or A2P out): kFin. An association that ends while other signals
  // wait in the port leaves the controller in NO_ASOCIADO to serve them;
  // some of them leave it there with nothing to do (the RTSE monitor's null
  // Rtse_Id for the same end, signals that NO_ASOCIADO drops, a refused
  // request), so the controller ends once nothing is left.
  int Continua(int estado) override;

 private:
  // The state that requests see: ASOCIADO without both RTSE controllers
  // (ACSE retrying under an association) is served as WFCC.
  int EstadoEfectivo() const;
  bool ConRtse() const { return !(rtse_emisor == SDL_NULL) && !(rtse_receptor == SDL_NULL); }

  // Association and control.
  void Inicio(Senal& s);
  void Asociacion(Senal& s);
  void RtseId(Senal& s);
  void OperacionesPendientes();
  void AbortInd(Senal& s);
  void E00(Senal& s);
  void E11(Senal& s);
  // Ends the association: stops with nothing queued, else clears the RTSE
  // PIds (and with `completo` every activity flag and pending request; with
  // `recepcion` reception active) and goes to NO_ASOCIADO.
  void FinAsociacion(bool completo, bool recepcion = false);
  // After an activity or a remote confirmation: with neither side active the
  // association is released when the profile asks for automatic
  // disconnection, and also, whatever the profile, when `silencio` (the
  // activity ended because the partner stopped answering: its connection is
  // taken for dead, so that the next request calls anew).
  void DesconexionAutomatica(bool silencio = false);
  void AbortReq(int32_t a, int32_t b, int32_t c);
  // A1P (`emision`) or A2P with the letter, unless one is out already:
  // returns the EOI code (116/117 sent, 80/81 already out, 79 unknown
  // presentation).
  int32_t PedirAlServidor(bool emision, char letra);
  // A1R or A2R answered while not associated or while asking: validates
  // with `validar`, calls or reports. False in the associated states.
  bool RespuestaSinAsociacion(const T_AXR& axr, char letra, void (FtamCtl::*validar)());
  // A3P (`emision`) or A4P: the end of the transfer to the server.
  void MandarFin(bool emision);
  // The presentation that a report of one direction names.
  const Session_Type& PresentacionDeSentido(bool emision) const;
  void Ftam_Tratar_Batch(int tipo, const T_AXR& axr);
  void Ftam_Manda_A7I(char letra, int32_t codigo);

  // Emission.
  void ECP(Senal& s);
  void Ftam_Manda_A1P(char letra);
  void ECRind(Senal& s);
  void RechazoEmision();
  void ECPcon(Senal& s);
  void A1R(Senal& s);
  void Ftam_Validar_Emision();
  void EmpezarEmision();
  void A3R(Senal& s);
  void SendEnd(Senal& s);
  void Ftam_Manda_A3P();
  void Ftam_Codigos_Emision();
  void EDP(Senal& s);

  // Reception.
  void ECR(Senal& s);
  void Ftam_Manda_A2P(char letra);
  void ECPind(Senal& s);
  void RechazoRecepcion();
  // Answers the activity of the working T_SCX when the local buffer takes
  // it; refuses it otherwise.
  void ResponderActividad();
  void Ftam_Validar_Perfil_Recepcion();
  void A2R(Senal& s);
  void Ftam_Validar_Receptor_Req();
  void Ftam_Validar_Receptor_Res();
  // Removes the local reception buffer and reads the new control record in
  // its place; false (with the end codes of a refusal set) when it cannot.
  bool DescartarTamponRecepcion();
  void A4R(Senal& s);
  void RecvEnd(Senal& s);
  void Ftam_Manda_A4P();
  void Ftam_Codigos_Recepcion();
  void EDR(Senal& s);

  // Messages, confirmation, version.
  void PasarPeticion(int numero, Senal& s);
  void TACK(Senal& s);
  void ACK(Senal& s);
  void EWPind(Senal& s);
  void EWPcon(Senal& s);

  void EOI(int32_t codigo, const char* texto = "") { EnviarEOI(sesion, codigo, texto); }
  template <class Def>
  void Enviar(const typename Def::Param& p, SDL_PId a = xNotDefPId) {
    auto s = xGetSignal<Def>();
    s->param = p;
    SDL_Output(std::move(s), a);
  }

  T_AXP axp_{};
  T_ACK ack_{};
  T_EOP eop_{};
  T_XMX xmx_{};
  T_ECP ecp_{};
  T_SCX scx_guardado_{};
  T_SCX scx_{};
  Control_tampon control_{};
  T_SWX swx_{};
  char id_reinicio_[kLongIdReinicio] = {};
};

TipoProceso TipoFtamCtl();
