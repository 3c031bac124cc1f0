// sess_ctl: one session's connection phase (STA01 to STA08), data phase
// (STA713), abort and release (STA16).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "protocol/sesion/sesion.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/soporte/direcciones.h"
#include "protocol/soporte/pdu.h"

// Worked case with a window of 220000 to 060000: 230000 and 030000 are inside for both directions,
// 120000 is outside, and 060000 itself admits an incoming call but not an outgoing one.
bool DentroDeVentana(int32_t inicio, int32_t fin, int32_t t, bool entrante) {
  if (inicio == fin) return true;
  // A window within one day includes both of its ends, whatever the direction of the call.
  if (inicio < fin) return inicio <= t && t <= fin;
  if (t <= 239999 && inicio <= t) return true;
  // A negative time would pass the comparison with fin below, so it is ruled out first.
  if (t < 0) return false;
  return entrante ? t <= fin : t < fin;
}

namespace {

// Bytes of the network block copied into the device record: from the
// PROXY QUIRVEN flag to the end of the block.
constexpr size_t kOffProxy = offsetof(BloqueRed, proxy_quirven);
// S_Mandar_TConReq fills the whole U_Device with one memcpy starting at kOffProxy. If the two
// sizes drifted apart, that copy would run past the network block or leave out its last fields.
static_assert(sizeof(BloqueRed) - kOffProxy == sizeof(U_Device));

// The signal type of the indication or confirmation of each PDU index of
// the data phase (0: handled apart or dropped).
int IndicacionDe(int pdu) {
  // k713TDataInd asks this first: a non-zero result sends the unit up by retyping the received
  // signal, and 0 hands it to DataInd713. A PDU that needs a change of state, or a parameter
  // record other than T_SSDU, must therefore stay out of the table.
  switch (pdu) {
    case PDU_SBP: return sig::S_Sync_Minor_ind::id;
    case PDU_SBR: return sig::S_Sync_Minor_con::id;
    case PDU_SDP: return sig::S_Activ_Send_Abort_ind::id;
    case PDU_SDR: return sig::S_Activ_Receive_Abort_ind::id;
    case PDU_SEP: return sig::S_Activ_Send_End_ind::id;
    case PDU_SER: return sig::S_Activ_Send_End_con::id;
    case PDU_ECP: return sig::S_Activ_Receive_Start_ind::id;
    case PDU_SCP: return sig::S_Activ_Send_Start_ind::id;
    case PDU_SCR: return sig::S_Activ_Send_Start_con::id;
    case PDU_SOP: return sig::S_Typed_Data_ind::id;
    case PDU_SFP: return sig::S_Data_ind::id;
    // Several PDUs share one indication here and in the next group; the unit's own pdu field still
    // tells the presentation which one arrived.
    case PDU_SMP:
    case PDU_SWP:
    case PDU_SPC: return sig::S_Expedited_Data_ind::id;
    case PDU_SMR:
    case PDU_SWR:
    case PDU_SRC: return sig::S_Expedited_Data_con::id;
    default: return 0;
  }
}

// A signal that carries a data unit alone (type number `tipo`).
std::unique_ptr<Senal> SenalUnidad(int tipo, const T_SSDU& u) {
  // The type is set at run time because the callers pick it from a table or a constant; it must
  // name a signal whose parameter is T_SSDU alone, since that is the record built here.
  auto s = std::make_unique<SenalCon<T_SSDU>>();
  s->tipo = tipo;
  s->param = u;
  return s;
}

// The requests of the presentation passed down unchanged in STA713.
constexpr int kPeticiones[] = {
    sig::S_Data_req::id,          sig::S_Typed_Data_req::id,          sig::S_Capability_Data_req::id,
    sig::S_Capability_Data_res::id, sig::S_Sync_Minor_req::id,        sig::S_Sync_Minor_res::id,
    sig::S_Activ_Send_Start_req::id, sig::S_Activ_Send_Start_res::id, sig::S_Activ_Receive_Start_req::id,
    sig::S_Activ_Send_End_req::id, sig::S_Activ_Send_End_res::id,     sig::S_Activ_Receive_Abort_req::id,
    sig::S_Activ_Send_Abort_req::id, sig::S_Expedited_Data_req::id,   sig::S_Expedited_Data_res::id,
};

}  // namespace

// ---- Helpers ----

SDL_Duration SessCtl::TimeOut() const { return SDL_Duration_Lit(perfil.time_out[0], 0); }

// Local wall-clock time as one decimal number, the form DentroDeVentana compares: 09:05:07 gives
// 90507 and 23:30:00 gives 233000. The context's clock, when there is one, takes the place of the
// system's.
int32_t SessCtl::GetTimeStamp() const {
  const time_t ahora = contexto().reloj != nullptr ? contexto().reloj->Pared() : time(nullptr);
  struct tm t {};
  localtime_r(&ahora, &t);
  return t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec;
}

// A negative duration is raised to zero, so the timer expires at once instead of being set in the
// past. ArmarSTS relies on this when its factor drops below zero.
void SessCtl::Armar(int timer, SDL_Duration d) {
  if (d.ns < 0) d.ns = 0;
  SDL_Set(xPlus_SDL_Duration(SDL_Now(), d), timer);
}

// STS for TIME OUT x (REINTENTOS + 1 - date refusals).
void SessCtl::ArmarSTS() {
  // With a TIME OUT of 30 s and 3 REINTENTOS the wait is 30 x 4 = 120 s, as long as a caller with
  // the same settings goes on repeating its SAP. Each date refusal takes 30 s off; after the
  // fourth the factor is 0, STS expires at once and k01CSTS aborts the session, so refusals cannot
  // go on without end.
  SDL_SimpleReset(sig::STS::id);
  const int64_t veces = static_cast<int64_t>(perfil.reintentos) + 1 - rechazos_fecha;
  Armar(sig::STS::id, SDL_Duration{TimeOut().ns * veces});
}

// Without DESCONEXION AUTOMATICA the timer is not set at all and the data phase has no idle limit.
// The duration is the one read in the start transition.
void SessCtl::ArmarTIDLE() {
  if (perfil.desconexion_automatica != 0) Armar(sig::TIDLE::id, tidle);
}

// Sends whatever eoi.texto holds at that moment, so a caller that fills the text clears it
// afterwards to keep it out of the next event.
void SessCtl::Eoi(int32_t codigo) {
  eoi.codigo = codigo;
  EnviarEOI(eoi.sesion, eoi.codigo, eoi.texto);
}

void SessCtl::EnviarEstado(int32_t estado) {
  ists.sesion = sesion;
  ists.letra = sts_sess::kLetra;
  ists.estado = estado;
  auto s = xGetSignal<sig::EOI_sts>();
  s->param = ists;
  SDL_Output(std::move(s));
}

// The receiver is usuario, which comes from the PId in S_Connect.req or from the sender of
// S_Connect.res.
void SessCtl::AbortarArriba(const T_E11& e, int32_t diag) {
  auto s = xGetSignal<sig::S_Abort_ind>();
  s->param.e11 = e;
  s->param.diag = diag;
  SDL_Output(std::move(s), usuario);
}

// Shared end of the two waits for the peer, STS in STA01C and TAC in STA02A. diag_abort has to be
// set before S_Mandar_PDUAB, which takes the SAB's reason from it.
void SessCtl::AbortoPorTiempo() {
  diag_abort = diag_sess::kTiempo;
  S_Mandar_PDUAB();
  AbortarArriba(T_E11{0, 0, causa_sess::kProtocolo}, diag_sess::kTiempo);
  Armar(sig::TEM::id, TimeOut());
  SDL_NextState(STA16);
}

// The caller must have left the peer's SAP in trabajo. The signal is sent without a receiver,
// because for an incoming call usuario is not known until S_Connect.res comes back; SELF in the
// record tells the presentation where to send that answer.
void SessCtl::ConnectInd() {
  auto s = xGetSignal<sig::S_Connect_ind>();
  s->param.perfil = perfil;
  s->param.pid = SELF;
  s->param.unidad = trabajo;
  SDL_Output(std::move(s));
}

// Session end: stop, or serve what waits from STA01.
void SessCtl::FinSesion() {
  // Signals still queued, such as a request saved during STA16, keep the process alive: it goes
  // back to STA01 and serves them there. Callers return straight after this call, since the next
  // state or the stop is already decided.
  if (InputPortLength(SELF) == 0) {
    SDL_Stop();
    return;
  }
  // CID_New hands out numbers from 0 up, so -1 cannot match a real connection.
  id_conexion = -1;
  SDL_SimpleReset(sig::STS::id);
  SDL_SimpleReset(sig::TIDLE::id);
  // The timers of the connection that ended never reach the next one.
  SDL_SimpleReset(sig::TAC::id);
  SDL_SimpleReset(sig::TEM::id);
  SDL_NextState(STA01);
}

// The data unit is kept in peticion, apart from trabajo, because incoming PDUs overwrite trabajo
// while the SAP may still have to be repeated. Both counters start again with the new request.
void SessCtl::TomarPeticion(const T_SConnectReq& p) {
  perfil = p.perfil;
  red = p.red;
  indice_proxy = p.indice_proxy;
  indice_remoto = p.indice_remoto;
  usuario = p.pid;
  peticion = p.unidad;
  reintentos = 0;
  rechazos_fecha = 0;
  sesion = NombreSesion(perfil);
  eoi.sesion = sesion;
}

// usuario and peticion are left as they were, so a call that arrives in STA01B while an own call
// is pending replaces the profile and the transport but keeps the requester.
void SessCtl::TomarLlamada(const Senal& s) {
  const T_TConnectInd& p = Param<sig::T_Connect_ind>(s);
  perfil = p.perfil;
  transporte = p.pid;
  con = p.con;
  sesion = NombreSesion(perfil);
  eoi.sesion = sesion;
}

// ---- Procedures ----

void SessCtl::S_Mandar_TConReq() {
  // The caller must have checked indice_remoto against 0 to 5, as LlamadaSaliente does, because it
  // indexes the remote addresses here without a further test.
  Procedimiento("S_Mandar_TConReq");
  con = T_E00{};
  disp = U_Device{};
  con.reserva152 = 'N';
  con.red = red;
  // For another network nothing is sent and no identifier is taken; LlamadaSaliente refuses such
  // calls before coming here.
  if (red != PS_RED_TCP) return;
  const DireccionRed& d = perfil.red.remotas[indice_remoto];
  std::memcpy(con.remoto.host, d.ip, sizeof con.remoto.host);
  std::memcpy(con.remoto.servicio, d.puerto, sizeof con.remoto.servicio);
  // The copies above fill the whole fields and may leave no terminator; the snprintf below reads
  // both as C strings.
  con.remoto.host[sizeof con.remoto.host - 1] = '\0';
  con.remoto.servicio[sizeof con.remoto.servicio - 1] = '\0';
  std::memcpy(&disp, reinterpret_cast<const char*>(&perfil.red) + kOffProxy, sizeof disp);
  // Must follow the memcpy, which overwrites the whole record including this field.
  disp.slot = static_cast<uint8_t>(indice_proxy);
  std::snprintf(eoi.texto, sizeof eoi.texto, "IP %s:%s", con.remoto.host, con.remoto.servicio);
  // The identifier is stored before the request leaves, so that STA01B can compare it with the one
  // in T_Connect.con or T_Disconnect.ind and pass over replies about another connection.
  id_conexion = CID_New();
  con.id_conexion = id_conexion;
  eoi.codigo = eoi_sess::kSolicitada;
  auto s = xGetSignal<sig::T_Connect_req>();
  s->param.perfil = perfil;
  s->param.pid = SELF;
  s->param.con = con;
  s->param.disp = disp;
  SDL_Output(std::move(s));
  EnviarEOI(eoi.sesion, eoi.codigo, eoi.texto);
  EnviarEstado(sts_sess::kConectando);
  std::memset(eoi.texto, 0, sizeof eoi.texto);
}

// The result is aceptado. The checks run in the order address, window, direction, and the first
// that fails fixes causa and eoi.codigo. On success eoi.codigo is not touched, so the code the
// caller put there (66 from STA01, 67 from STA01B) is the one reported.
void SessCtl::S_Validar_TConInd() {
  Procedimiento("S_Validar_TConInd");
  // One byte longer than the host field and zeroed, so the address is terminated even when the
  // field is full.
  char direccion[sizeof con.remoto.host + 1] = {};
  std::memcpy(direccion, con.remoto.host, sizeof con.remoto.host);
  PrintDir(con.red & 0xFF, direccion, eoi.texto);
  aceptado = 0;
  if (std::string motivo; !LlamanteAdmitido(perfil, con, &motivo)) {
    const std::string texto = TextoLlamanteNoAdmitido(con, motivo);
    // Replaces the plain address written by PrintDir with the reason for the refusal.
    std::snprintf(eoi.texto, sizeof eoi.texto, "%s", texto.c_str());
    causa = causa_sess::kRedODireccion;
    eoi.codigo = eoi_sess::kRedODireccion;
    return;
  }
  hora = GetTimeStamp();
  if (!DentroDeVentana(perfil.hora_inicio, perfil.hora_fin, hora, true)) {
    causa = causa_sess::kFueraDeHora;
    eoi.codigo = eoi_sess::kFueraDeHora;
    return;
  }
  // 'L' marks an end that calls and takes no calls. Together with the test in LlamadaSaliente, 'X'
  // allows both directions and any other value incoming calls alone.
  if (perfil.extremo_llamante == 'L') {
    causa = causa_sess::kSoloLlama;
    eoi.codigo = eoi_sess::kSoloLlama;
    return;
  }
  aceptado = 1;
}

// The PDU type and ClaveToData are applied to peticion itself, so k02ATAC can send the same unit
// again without preparing it. transporte must already be set.
void SessCtl::S_Mandar_PDUCN() {
  Procedimiento("S_Mandar_PDUCN");
  peticion.pdu = PDU_SAP;
  ClaveToData(&peticion, 1);
  auto s = xGetSignal<sig::T_Data_req>();
  s->param = peticion;
  SDL_Output(std::move(s), transporte);
  Armar(sig::TAC::id, TimeOut());
}

// Works on trabajo, which must hold the unit of the presentation's S_Connect.res.
void SessCtl::S_Mandar_PDUAC() {
  Procedimiento("S_Mandar_PDUAC");
  trabajo.pdu = PDU_SAR;
  ClaveToData(&trabajo, 1);
  auto s = xGetSignal<sig::T_Data_req>();
  s->param = trabajo;
  SDL_Output(std::move(s), transporte);
}

// Builds the SAB over trabajo, so whatever is still needed from the received PDU has to be used
// before this call. The reason is taken from diag_abort, which the caller sets first.
void SessCtl::S_Mandar_PDUAB() {
  Procedimiento("S_Mandar_PDUAB");
  trabajo.pdu = PDU_SAB;
  sab = T_SAB{};
  sab.razon = diag_abort;
  std::memcpy(sab.texto1, perfil.codigo_local, sizeof sab.texto1);
  std::memcpy(sab.texto2, perfil.codigo_remoto, sizeof sab.texto2);
  std::memcpy(sab.texto3, perfil.aplic, sizeof sab.texto3);
  SAB_StructToString(&sab, &trabajo);
  ClaveToData(&trabajo, 1);
  auto s = xGetSignal<sig::T_Data_req>();
  s->param = trabajo;
  SDL_Output(std::move(s), transporte);
  EnviarEstado(sts_sess::kAbortada);
}

// The request names no receiver; the session name and the connection identifier in the record say
// what is to be closed. TEM is stopped because the wait it guards ends with this request.
void SessCtl::S_Mandar_TDiscReq(int32_t id, int32_t causa_disc) {
  Procedimiento("S_Mandar_TDiscReq");
  e11 = T_E11{id, 0, causa_disc};
  SDL_SimpleReset(sig::TEM::id);
  auto s = xGetSignal<sig::T_Disconnect_req>();
  s->param.sesion = sesion;
  s->param.e11 = e11;
  SDL_Output(std::move(s));
}

// ---- Connection phase ----

// Outgoing call from STA01.
void SessCtl::LlamadaSaliente() {
  // Each refusal below sets causa for the presentation and eoi.codigo for the event, then falls
  // through to the common exit; the accepted call returns from inside the last branch.
  if (perfil.extremo_llamante != 'L' && perfil.extremo_llamante != 'X') {
    causa = causa_sess::kProtocolo;
    eoi.codigo = eoi_sess::kNoLlama;
  } else if (red != PS_RED_TCP) {
    // No other network can be called: refused as a call from a network
    // other than TCP/IP, so no controller waits in STA01B without a timer.
    causa = causa_sess::kRedODireccion;
    eoi.codigo = eoi_sess::kRedODireccion;
    std::snprintf(eoi.texto, sizeof eoi.texto, "Red %d", red);
  } else if (HayRemoto(red, &perfil) == 0 || indice_remoto < 0 || indice_remoto >= 6) {
    // Reported with the same event code as an end that may not call; the cause, 258 instead of 15,
    // tells the two apart.
    causa = causa_sess::kSinRemoto;
    eoi.codigo = eoi_sess::kNoLlama;
  } else {
    hora = GetTimeStamp();
    if (DentroDeVentana(perfil.hora_inicio, perfil.hora_fin, hora, false)) {
      S_Mandar_TConReq();
      SDL_NextState(STA01B);
      return;
    }
    causa = causa_sess::kFueraDeHora;
    eoi.codigo = eoi_sess::kFueraDeHora;
  }
  EnviarEOI(eoi.sesion, eoi.codigo, eoi.texto);
  std::memset(eoi.texto, 0, sizeof eoi.texto);
  // Sent before FinSesion, which may stop the process.
  AbortarArriba(T_E11{0, 0, causa}, 0);
  FinSesion();
}

// Incoming-call steps (STA01 and STA01B).
void SessCtl::LlamadaEntrante() {
  // The caller has already taken the call with TomarLlamada and set the event code for acceptance.
  rechazos_fecha = 0;
  S_Validar_TConInd();
  if (aceptado == 1) {
    auto res = xGetSignal<sig::T_Connect_res>();
    res->param.id = con.id_conexion;
    SDL_Output(std::move(res), transporte);
    // From STA01B this replaces the identifier of the outgoing call, so later disconnections name
    // the accepted connection.
    id_conexion = con.id_conexion;
    ArmarSTS();
    EnviarEOI(eoi.sesion, eoi.codigo, eoi.texto);
    EnviarEstado(sts_sess::kConectando);
    std::memset(eoi.texto, 0, sizeof eoi.texto);
    SDL_NextState(STA01C);
    return;
  }
  EnviarEOI(eoi.sesion, eoi.codigo, eoi.texto);
  // Names the refused call by con.id_conexion; id_conexion may still be that of an outgoing call
  // or -1.
  S_Mandar_TDiscReq(con.id_conexion, causa);
  std::memset(eoi.texto, 0, sizeof eoi.texto);
  FinSesion();
}

// ---- Data phase ----

void SessCtl::DataInd713() {
  // Receives the PDUs for which IndicacionDe gives 0. The branches that change state return; the
  // others fall out of the switch and stay in STA713.
  const int pdu = trabajo.pdu;
  switch (pdu) {
    // A new SAP on the open connection goes back to the presentation for an answer, as in the
    // connection phase.
    case PDU_SAP:
      ConnectInd();
      SDL_NextState(STA08);
      return;
    case PDU_SAR:
      SDL_Output(SenalUnidad(sig::S_Connect_con::id, trabajo), usuario);
      break;
    case PDU_SAB:
      SAB_StringToStruct(&trabajo, &sab);
      // After a collision the end that gave up its SAP is in STA08 when the peer's SAB 40 arrives.
      // The save there holds it until the data phase, where it must not end the session just
      // agreed.
      if (sab.razon != diag_sess::kColision) {
        AbortarArriba(T_E11{0, 0, causa_sess::kProtocolo}, sab.razon);
        S_Mandar_TDiscReq(id_conexion, causa_sess::kProtocolo);
        FinSesion();
        return;
      }
      break;
    case PDU_SRE:
    case PDU_SRR: {
      auto s = xGetSignal<sig::S_Capability_Data_con>();
      s->param.letra = pdu == PDU_SRE ? 'E' : 'R';
      s->param.unidad = trabajo;
      SDL_Output(std::move(s), usuario);
      break;
    }
    case PDU_SPE:
    case PDU_SPR: {
      auto s = xGetSignal<sig::S_Capability_Data_ind>();
      // This indication carries the letter alone; the data unit is not passed up.
      s->param.letra = pdu == PDU_SPE ? 'E' : 'R';
      SDL_Output(std::move(s), usuario);
      break;
    }
    default: {
      const int tipo = IndicacionDe(pdu);
      // Coming from k713TDataInd the type is 0 here, so an unknown PDU is dropped without leaving
      // STA713.
      if (tipo != 0) SDL_Output(SenalUnidad(tipo, trabajo), usuario);
      break;
    }
  }
  SDL_NextState(STA713);
}

// ---- Transitions ----

void SessCtl::Transicion(int numero, Senal& senal) {
  switch (numero) {
    case 0:
      // Start transition, run once per process. FinSesion returns to STA01 without passing here,
      // so tidle keeps the value read at creation through later sessions.
      perfil = Perfil_sesion{};
      sesion = Session_Type{};
      usuario = transporte = SDL_NULL;
      id_conexion = id_recibido = -1;
      eoi = T_EOI{};
      ists = T_ISTS{};
      ists.letra = sts_sess::kLetra;
      ists.valor1 = ists.valor2 = -1;
      tidle = getTIdle();
      SDL_NextState(STA01);
      return;

    // STA01
    case k01SConnectReq:
      TomarPeticion(Param<sig::S_Connect_req>(senal));
      LlamadaSaliente();
      return;
    case k01TConnectInd:
      TomarLlamada(senal);
      eoi.codigo = eoi_sess::kAceptada;
      LlamadaEntrante();
      return;

    // STA01B
    case k01BTConnectCon:
      id_recibido = Param<sig::T_Connect_con>(senal).id;
      // A confirmation for another identifier belongs to another connection; accepting it would
      // send the SAP over the wrong one.
      if (id_recibido != id_conexion) {
        Log(1, "[INFO] [S_STA01B %s ID%d] T_Connect.con ignorado ID%d\n", sesion.c_str(), id_conexion, id_recibido);
        SDL_NextState(STA01B);
        return;
      }
      eoi.codigo = eoi_sess::kConectada;
      reintentos = 0;
      // The sender of the confirmation is the transport's controller for this connection.
      // S_Mandar_PDUCN below addresses it, so this has to come first.
      transporte = senal.sender;
      EnviarEOI(eoi.sesion, eoi.codigo, eoi.texto);
      S_Mandar_PDUCN();
      SDL_NextState(STA02A);
      return;
    case k01BTConnectInd:
      TomarLlamada(senal);
      Log(1, "[INFO] [S_STA01B %s] T_Connect.ind %d\n", sesion.c_str(), con.id_conexion);
      eoi.codigo = eoi_sess::kAceptadaLlamando;
      LlamadaEntrante();
      return;
    case k01BSAbortReq: {
      const T_SAbortReq& p = Param<sig::S_Abort_req>(senal);
      e11 = p.e11;
      diag_abort = p.diag;
      // No SAB here: the connection is not confirmed yet, so there is nothing to carry it. The
      // third field of the presentation's record goes on as the cause.
      S_Mandar_TDiscReq(id_conexion, p.e11.diag);
      FinSesion();
      return;
    }
    case k01BTDisconnectInd:
      e11 = Param<sig::T_Disconnect_ind>(senal);
      if (e11.id != id_conexion) {
        SDL_NextState(STA01B);
        return;
      }
      AbortarArriba(e11, 0);
      FinSesion();
      return;

    // STA01C
    case k01CTDataInd:
      trabajo = Param<sig::T_Data_ind>(senal);
      // A SAP is what STA01C waits for. A SAR or SAB answers nothing sent from this state and
      // closes the connection; any other PDU is ignored while STS keeps running.
      if (trabajo.pdu == PDU_SAP) {
        ConnectInd();
        SDL_SimpleReset(sig::STS::id);
        SDL_NextState(STA08);
      } else if (trabajo.pdu == PDU_SAR || trabajo.pdu == PDU_SAB) {
        S_Mandar_TDiscReq(id_conexion, causa_sess::kProtocolo);
        FinSesion();
      } else {
        SDL_NextState(STA01C);
      }
      return;
    // The presentation opens the session itself over the connection already accepted: transporte
    // and id_conexion stay, and its SAP goes out as for an outgoing call.
    case k01CSConnectReq:
      TomarPeticion(Param<sig::S_Connect_req>(senal));
      reintentos = 0;
      S_Mandar_PDUCN();
      SDL_NextState(STA02A);
      return;
    case k01CTDisconnectInd:
      e11 = Param<sig::T_Disconnect_ind>(senal);
      // The transport gave up the other of two crossing connections, so the accepted one goes on
      // waiting for its SAP.
      if (e11.causa == 0 && e11.diag == causa_sess::kCruceTransporte) {
        SDL_NextState(STA01C);
        return;
      }
      {
        // The caller that went without opening the session, by its address.
        char direccion[sizeof con.remoto.host + 1] = {};
        std::memcpy(direccion, con.remoto.host, sizeof con.remoto.host);
        PrintDir(con.red & 0xFF, direccion, eoi.texto);
      }
      Eoi(eoi_sess::kPerdida);
      std::memset(eoi.texto, 0, sizeof eoi.texto);
      FinSesion();
      return;
    case k01CSTS:
      Eoi(eoi_sess::kSinSap);
      AbortoPorTiempo();
      return;

    // STA02A
    case k02ATDataInd:
      trabajo = Param<sig::T_Data_ind>(senal);
      switch (trabajo.pdu) {
        case PDU_SAR:
          // The confirmation goes up before the flags are looked at, so the presentation receives
          // the peer's SAR even when it is a refusal.
          SDL_Output(SenalUnidad(sig::S_Connect_con::id, trabajo), usuario);
          SDL_SimpleReset(sig::TAC::id);
          SAR_StringToStruct(&trabajo, &sar, &perfil);
          // A refusal closes the connection, a key change keeps it and waits in STA01C for the
          // next SAP or S_Connect.req, and a plain acceptance opens the data phase.
          if (sar.rechazado != 0) {
            S_Mandar_TDiscReq(id_conexion, causa_sess::kProtocolo);
            FinSesion();
          } else if (sar.cambio_clave != 0) {
            ArmarSTS();
            SDL_NextState(STA01C);
          } else {
            ArmarTIDLE();
            SDL_NextState(STA713);
          }
          return;
        case PDU_SAP:
          // Both ends compare the same two codes from opposite sides. With local B and remote A
          // this end keeps its SAP and stays in STA02A with TAC running; the peer, with A against
          // B, takes the branch below.
          if (xStrCmp(xTexto(perfil.codigo_local), xTexto(perfil.codigo_remoto)) >= 0) {
            diag_abort = diag_sess::kColision;
            S_Mandar_PDUAB();
            SDL_NextState(STA02A);
            return;
          }
          // This end yields: its own request is aborted upward with 40, then the peer's SAP goes
          // up as a new indication. ConnectInd must come before S_Mandar_PDUAB, which overwrites
          // the SAP held in trabajo.
          AbortarArriba(T_E11{0, 0, causa_sess::kProtocolo}, diag_sess::kColision);
          ConnectInd();
          SDL_SimpleReset(sig::TAC::id);
          diag_abort = diag_sess::kColision;
          S_Mandar_PDUAB();
          SDL_NextState(STA08);
          return;
        case PDU_SAB:
          SDL_SimpleReset(sig::TAC::id);
          SAB_StringToStruct(&trabajo, &sab);
          // Reason 40 is the peer's side of a collision, not an end: the SAP has reached it, so
          // the repetition stops and its SAR is awaited here.
          if (sab.razon == diag_sess::kColision) {
            SDL_NextState(STA02A);
            return;
          }
          AbortarArriba(T_E11{0, 0, causa_sess::kProtocolo}, sab.razon);
          S_Mandar_TDiscReq(id_conexion, causa_sess::kProtocolo);
          FinSesion();
          return;
        default:
          SDL_NextState(STA02A);
          return;
      }
    case k02ATAC:
      // With a TIME OUT of 30 s and 3 REINTENTOS the SAP leaves at 0 and again at 30, 60 and 90 s;
      // the expiry at 120 s finds the counter at 3 and aborts with 41.
      if (reintentos < perfil.reintentos) {
        auto s = xGetSignal<sig::T_Data_req>();
        s->param = peticion;
        SDL_Output(std::move(s), transporte);
        Armar(sig::TAC::id, TimeOut());
        ++reintentos;
        SDL_NextState(STA02A);
        return;
      }
      reintentos = 0;
      AbortoPorTiempo();
      return;
    case k02ASAbortReq:
    case k713SAbortReq: {
      const T_SAbortReq& p = Param<sig::S_Abort_req>(senal);
      e11 = p.e11;
      diag_abort = p.diag;
      // The presentation asked for this abort, so nothing goes back up to it. The connection is
      // left open for the SAB to reach the peer, with TEM as the limit.
      S_Mandar_PDUAB();
      Armar(sig::TEM::id, TimeOut());
      SDL_NextState(STA16);
      return;
    }
    case k02ATDisconnectInd:
    case k713TDisconnectInd:
      e11 = Param<sig::T_Disconnect_ind>(senal);
      // The transport's record goes up unchanged, so the presentation sees the original cause.
      AbortarArriba(e11, 0);
      FinSesion();
      return;

    // STA08
    case k08SConnectRes:
      trabajo = Param<sig::S_Connect_res>(senal);
      // From here on signals for the presentation go to the controller that answered, which an
      // incoming call did not know before.
      usuario = senal.sender;
      // The flags are read before S_Mandar_PDUAC marks trabajo and runs ClaveToData on it.
      SAR_StringToStruct(&trabajo, &sar, &perfil);
      S_Mandar_PDUAC();
      // The refusing side does not disconnect at once: the peer closes on reading the SAR, and TEM
      // covers the case in which it does not.
      if (sar.rechazado != 0) {
        Armar(sig::TEM::id, TimeOut());
        SDL_NextState(STA16);
      } else if (sar.cambio_clave != 0) {
        SDL_NextState(STA01C);
      } else {
        ArmarTIDLE();
        SDL_NextState(STA713);
      }
      return;
    case k08SAbortReq: {
      const T_SAbortReq& p = Param<sig::S_Abort_req>(senal);
      e11 = p.e11;
      diag_abort = p.diag;
      // A refused date is not an abort of the connection: no SAB is sent, and the peer may try
      // another SAP within the shortened STS.
      if (p.diag == diag_sess::kFechaRechazada) {
        ++rechazos_fecha;
        ArmarSTS();
        SDL_NextState(STA01C);
        return;
      }
      S_Mandar_PDUAB();
      Armar(sig::TEM::id, TimeOut());
      SDL_NextState(STA16);
      return;
    }

    // STA16
    case k16TDataInd:
      trabajo = Param<sig::T_Data_ind>(senal);
      // A peer that sends a SAP is opening a session again instead of closing, so the connection
      // is cut without waiting for TEM. Other data arriving after the SAB is dropped.
      if (trabajo.pdu == PDU_SAP) {
        S_Mandar_TDiscReq(id_conexion, causa_sess::kProtocolo);
        FinSesion();
        return;
      }
      SDL_NextState(STA16);
      return;
    case k16TDisconnectInd:
      e11 = Param<sig::T_Disconnect_ind>(senal);
      SDL_SimpleReset(sig::TEM::id);
      FinSesion();
      return;
    // The peer or the transport did not close within TIME OUT of the SAB or the refusing SAR, so
    // this end does.
    case k16TEM:
      S_Mandar_TDiscReq(id_conexion, causa_sess::kProtocolo);
      FinSesion();
      return;

    // STA713
    case k713Peticion: {
      // Tested before TomarOCopiar, after which senal may no longer hold its contents. Other
      // requests, and data from the peer, leave TIDLE running.
      if ((senal.tipo == sig::S_Sync_Minor_req::id || senal.tipo == sig::S_Sync_Minor_res::id) &&
          perfil.desconexion_automatica != 0) {
        Armar(sig::TIDLE::id, tidle);
      }
      // A data unit goes down as it came: the S_Data.req's own signal
      // becomes the T_Data.req, without two copies of 10 KB and a clearing.
      std::unique_ptr<SenalCon<T_SSDU>> s = TomarOCopiar<sig::S_Data_req>(senal);
      // Retyping is valid because the requests in kPeticiones and T_Data.req all carry a T_SSDU
      // alone.
      s->tipo = sig::T_Data_req::id;
      SDL_Output(std::move(s), transporte);
      SDL_NextState(STA713);
      return;
    }
    case k713TDataInd:
      // A unit that only goes up as an indication is passed on as it came:
      // the signal itself, retyped, without a copy of its 10 KB.
      if (const int tipo = IndicacionDe(Param<sig::T_Data_ind>(senal).pdu); tipo != 0) {
        // The signal is taken out of the input here, so senal is not used again and the branch
        // returns.
        auto s = TomarEntrada<sig::T_Data_ind>();
        s->tipo = tipo;
        SDL_Output(std::move(s), usuario);
        SDL_NextState(STA713);
        return;
      }
      // What remains is copied to trabajo, where DataInd713 and the procedures it calls expect it.
      trabajo = Param<sig::T_Data_ind>(senal);
      DataInd713();
      return;
    case k713TSync: {
      sincronismo = Param<sig::T_Sync>(senal).listo;
      auto s = xGetSignal<sig::S_Data_Ready>();
      s->param.valor = sincronismo;
      SDL_Output(std::move(s), usuario);
      SDL_NextState(STA713);
      return;
    }
    case k713TIDLE:
      // The two ends get different diagnostics for the same idle expiry: 2 in the SAB to the peer,
      // 202 in the indication to the presentation.
      diag_abort = diag_sess::kInactividad;
      S_Mandar_PDUAB();
      AbortarArriba(T_E11{0, 0, causa_sess::kProtocolo}, diag_sess::kInactividadArriba);
      Armar(sig::TEM::id, TimeOut());
      SDL_SimpleReset(sig::TIDLE::id);
      SDL_NextState(STA16);
      return;
    default:
      return;
  }
}

TipoProceso TipoSessCtl() {
  using C = SessCtl;
  // The names follow the order of Estado_, which numbers the states from 1.
  TipoProceso t("sess_ctl", {"STA01", "STA01B", "STA01C", "STA02A", "STA08", "STA16", "STA713"},
                [] { return std::make_unique<SessCtl>(); });
  // Each line ties a state and a signal to the transition number that Transicion switches on; a
  // new case there has no effect without its line here.
  t.Entrada(C::STA01, sig::S_Connect_req::id, C::k01SConnectReq);
  t.Entrada(C::STA01, sig::T_Connect_ind::id, C::k01TConnectInd);

  t.Entrada(C::STA01B, sig::T_Connect_con::id, C::k01BTConnectCon);
  t.Entrada(C::STA01B, sig::T_Connect_ind::id, C::k01BTConnectInd);
  t.Entrada(C::STA01B, sig::S_Abort_req::id, C::k01BSAbortReq);
  t.Entrada(C::STA01B, sig::T_Disconnect_ind::id, C::k01BTDisconnectInd);

  t.Entrada(C::STA01C, sig::T_Data_ind::id, C::k01CTDataInd);
  t.Entrada(C::STA01C, sig::S_Connect_req::id, C::k01CSConnectReq);
  t.Entrada(C::STA01C, sig::T_Disconnect_ind::id, C::k01CTDisconnectInd);
  t.Entrada(C::STA01C, sig::STS::id, C::k01CSTS);

  t.Entrada(C::STA02A, sig::T_Data_ind::id, C::k02ATDataInd);
  t.Entrada(C::STA02A, sig::TAC::id, C::k02ATAC);
  t.Entrada(C::STA02A, sig::S_Abort_req::id, C::k02ASAbortReq);
  t.Entrada(C::STA02A, sig::T_Disconnect_ind::id, C::k02ATDisconnectInd);

  t.Entrada(C::STA08, sig::S_Connect_res::id, C::k08SConnectRes);
  t.Entrada(C::STA08, sig::S_Abort_req::id, C::k08SAbortReq);
  // The presentation is still deciding on the SAP; the end of the connection is held until it has
  // answered and the state has changed.
  t.Guardar(C::STA08, sig::T_Disconnect_ind::id);
  // The call that replaced the connection (after its T_Disconnect.ind): taken
  // once the connection's end has been served.
  t.Guardar(C::STA08, sig::T_Connect_ind::id);
  // The peer may send before the answer is ready, as with the SAB 40 of a collision. Its PDUs wait
  // for the next state that takes data.
  t.Guardar(C::STA08, sig::T_Data_ind::id);

  t.Entrada(C::STA16, sig::T_Data_ind::id, C::k16TDataInd);
  t.Entrada(C::STA16, sig::T_Disconnect_ind::id, C::k16TDisconnectInd);
  t.Entrada(C::STA16, sig::TEM::id, C::k16TEM);
  // A new request made while the old connection closes is kept for STA01, where FinSesion returns
  // when something is queued.
  t.Guardar(C::STA16, sig::S_Connect_req::id);

  // A signal added to kPeticiones must carry a T_SSDU alone, since k713Peticion passes it down by
  // changing its type.
  for (int p : kPeticiones) t.Entrada(C::STA713, p, C::k713Peticion);
  t.Entrada(C::STA713, sig::T_Data_ind::id, C::k713TDataInd);
  t.Entrada(C::STA713, sig::T_Sync::id, C::k713TSync);
  t.Entrada(C::STA713, sig::S_Abort_req::id, C::k713SAbortReq);
  t.Entrada(C::STA713, sig::T_Disconnect_ind::id, C::k713TDisconnectInd);
  t.Entrada(C::STA713, sig::TIDLE::id, C::k713TIDLE);
  return t;
}
