// ftam_ctl: association and control, the handling table and the shared
// steps (pending operations, end of the association, automatic
// disconnection, the server's answers, the incident report A7I).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "protocol/ftam/ftam.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/soporte/pdu.h"

// `presentacion` is written only on success, so on false the caller's field keeps what it held.
// ACK uses this to fill in an empty name.
bool PresentacionDe(const Contexto& ctx, const Perfil_sesion& perfil, Session_Type* presentacion) {
  char nombre[Session_Type::kLongitud] = {};
  if (GetPresentacion(ctx, &perfil, nombre) == 0) return false;
  presentacion->asignar(nombre, sizeof nombre);
  return true;
}

// estado() itself does not change, so the table still applies the entries of ASOCIADO; only the
// handlers that ask here see WFCC. One null PId of the pair is enough: a TACK that comes then is
// kept in tack_pendiente instead of going to a null rtse_emisor.
int FtamCtl::EstadoEfectivo() const {
  if (estado() == ASOCIADO && !ConRtse()) return WFCC;
  return estado();
}

// Consulted for the signals that the table registers as Condicionada, which are EDP and EDR in
// WFCC and ASOCIADO. With emision_activa 0 and a1p_enviado 1 an EDP is saved; once the flag drops
// to 0 or the emission becomes active it is taken.
int FtamCtl::Condicion(int, int senal) {
  // A cancel waits only for what it may cancel: an activity that is active
  // or a server request (A1P/A2P) still outstanding. With neither it is
  // consumed at once, so it cannot kill the next transfer.
  if (senal == sig::EDP::id) return emision_activa || !a1p_enviado ? MANEJO_ENTRADA : MANEJO_GUARDAR;
  if (senal == sig::EDR::id) return recepcion_activa || !a2p_enviado ? MANEJO_ENTRADA : MANEJO_GUARDAR;
  return MANEJO_GUARDAR;
}

// An orphaned offer keeps a2p_enviado at 1, so the controller stays in NO_ASOCIADO until the A2R
// comes or a new association clears it in Asociacion. A result of 0 means no transition.
int FtamCtl::Continua(int e) { return e == NO_ASOCIADO && !a1p_enviado && !a2p_enviado ? kFin : 0; }

// The numbers come from the table in TipoFtamCtl, except 0, the start transition, and kFin, which
// Continua returns. A new Transicion_ value needs both a table entry and a case here; without the
// case the signal is consumed with no effect.
void FtamCtl::Transicion(int numero, Senal& s) {
  switch (numero) {
    case 0: Inicio(s); break;
    case kAssocInd:
    case kAssocCon: Asociacion(s); break;
    case kRtseId: RtseId(s); break;
    case kAbortInd: AbortInd(s); break;
    case kE00: E00(s); break;
    case kE11: E11(s); break;
    case kECP: ECP(s); break;
    case kA1R: A1R(s); break;
    case kA3R: A3R(s); break;
    case kECRind: ECRind(s); break;
    case kECPcon: ECPcon(s); break;
    case kSendEnd: SendEnd(s); break;
    case kEDP: EDP(s); break;
    case kECR: ECR(s); break;
    case kA2R: A2R(s); break;
    case kA4R: A4R(s); break;
    case kECPind: ECPind(s); break;
    case kRecvEnd: RecvEnd(s); break;
    case kEDR: EDR(s); break;
    case kEOP:
    case kEMP:
    case kEMR:
    case kEPE:
    case kEPR:
    case kEMPind:
    case kEMPcon:
    case kVersion: PasarPeticion(numero, s); break;
    case kEWPind: EWPind(s); break;
    case kEWPcon: EWPcon(s); break;
    case kTACK: TACK(s); break;
    case kACK: ACK(s); break;
    case kFin:
      Log(2, "Fin Ftam_Ctl(%.33s): no asociado y sin nada pendiente\n", sesion.texto);
      SDL_Stop();
      break;
    default: break;
  }
}

// ---- Association and control ----

void FtamCtl::Inicio(Senal& s) {
  // The profile is copied into the controller, so later steps (calls, automatic disconnection,
  // presentation lookup) use this copy. The presentations stay null until Ftam_Tratar_Batch takes
  // them from an accepted A1R or A2R.
  perfil = Param<sig::Inicio_ftam_ctl>(s);
  sesion.asignar(perfil.sesion, sizeof perfil.sesion);
  xmx_.sesion = sesion;
  presentacion = NULL_SESSION;
  presentacion_emision = NULL_SESSION;
  presentacion_recepcion = NULL_SESSION;
  // Continua applies from here on: with no A1P or A2P out, the controller lives only while there
  // is something in its port to serve.
  SDL_NextState(NO_ASOCIADO);
}

void FtamCtl::Asociacion(Senal& s) {
  // A new association forgets an offer of an ended one: its A2P may never
  // be answered (the server died), and the new association's offers ask
  // again.
  if (oferta_huerfana) {
    // Clearing a2p_enviado matters most: while it is 1, PedirAlServidor answers 81 and sends no
    // A2P, so the offers of the new association would never reach the server.
    oferta_huerfana = oferta_recepcion_remota = a2p_enviado = a7i_pendiente = 0;
  }
  // An incoming call brings its own session and must be answered with this process's PId. The
  // confirmation of a call made here only adds the PId of ACSE, because the session is already
  // known.
  if (EsSenal<sig::A_Assoc_ind>(s)) {
    const T_SesionPId& ind = Param<sig::A_Assoc_ind>(s);
    sesion = ind.sesion;
    acse = ind.pid;
    T_PId res{SELF};
    Enviar<sig::A_Assoc_res>(res, acse);
  } else {
    acse = Param<sig::A_Assoc_con>(s).pid;
  }
  // Rtse_Id is taken in every state and may have come first; then the held requests can go out
  // now. Otherwise WF_RTSE_ID saves the requests in the port until the pair is known.
  if (ConRtse()) {
    OperacionesPendientes();
    SDL_NextState(ASOCIADO);
  } else {
    SDL_NextState(WF_RTSE_ID);
  }
}

void FtamCtl::RtseId(Senal& s) {
  // Read before the PIds are replaced: a repeated Rtse_Id in ASOCIADO with the pair already
  // complete must not run OperacionesPendientes again, which would start an active emission a
  // second time.
  const bool tenia = ConRtse();
  const T_Rtse_Id& id = Param<sig::Rtse_Id>(s);
  rtse_emisor = id.emisor;
  rtse_receptor = id.receptor;
  // Under an association whose RTSE pair came back (ACSE's retry path) the
  // held requests go out as after WF_RTSE_ID.
  // Two null PIds mean the association ended at RTSE: nothing may go to
  // them, so the held requests wait.
  if ((estado() == WF_RTSE_ID || (estado() == ASOCIADO && !tenia)) && ConRtse()) {
    OperacionesPendientes();
    SDL_NextState(ASOCIADO);
  }
}

// Sends what was held while there was no association. It writes to the RTSE PIds without checking
// them, so callers must have seen ConRtse() true.
void FtamCtl::OperacionesPendientes() {
  if (emision_activa) {
    ecp_.digito = 0;
    EmpezarEmision();
  }
  if (recepcion_activa) {
    T_ECP ecr{};
    ecr.sesion = sesion;
    Enviar<sig::ECR_req>(ecr, rtse_receptor);
    EOI(95);
  }
  // This is the late answer to the E00 that opened the association: value 0 for success, where
  // AbortInd gives 1. Clearing the PId keeps the menu from being answered twice.
  if (!(solicitante_pendiente == SDL_NULL)) {
    T_SesionPId res{};
    res.sesion = sesion;
    res.valor = 0;
    res.pid = solicitante_pendiente;
    Enviar<sig::E00_res>(res);
    solicitante_pendiente = SDL_NULL;
  }
  // TACK and ACK go back through the controller's own port, so they are handled after the caller
  // has set ASOCIADO and then take their associated branch. The flag is cleared first, since that
  // handling may set it again.
  if (tack_pendiente) {
    tack_pendiente = 0;
    Enviar<sig::TACK>(ack_, SELF);
  }
  if (ack_pendiente) {
    ack_pendiente = 0;
    Enviar<sig::ACK>(ack_, SELF);
  }
}

// The reports and the answer to the waiting menu must go out before FinAsociacion, which may stop
// the process and otherwise clears the flags and the PId tested here.
void FtamCtl::AbortInd(Senal& s) {
  const T_AAbortInd& ind = Param<sig::A_Abort_ind>(s);
  diagnostico_abort = ind.diag;
  causa_abort = ind.causa;
  if (causa_abort == 3) EOI(76);
  if (emision_activa) {
    if (diagnostico_abort == 9) Log(1, "[INFO] [F_EMITIENDO %.33s] AB_TX_FINALIZADA\n", sesion.texto);
    Ftam_Manda_A7I('E', 30);
  }
  // With an A2P still out, Ftam_Manda_A7I sends nothing for 'R' and only sets a7i_pendiente.
  if (recepcion_activa) Ftam_Manda_A7I('R', 30);
  if (!(solicitante_pendiente == SDL_NULL)) {
    T_SesionPId res{};
    res.sesion = sesion;
    res.valor = 1;
    res.pid = solicitante_pendiente;
    Enviar<sig::E00_res>(res);
  }
  FinAsociacion(true);
}

void FtamCtl::E00(Senal& s) {
  const T_SesionPId& e00 = Param<sig::E00>(s);
  T_SesionPId res{};
  switch (EstadoEfectivo()) {
    // No answer is given yet: the requester is kept in solicitante_pendiente and hears 0 from
    // OperacionesPendientes or 1 from AbortInd.
    case NO_ASOCIADO: {
      sesion = e00.sesion;
      ultimo_solicitante = solicitante_pendiente = e00.pid;
      T_AAssocReq req{perfil, SELF};
      Enviar<sig::A_Assoc_req>(req);
      SDL_NextState(WFCC);
      return;
    }
    // A call is already under way, so this requester gets 1 at once. solicitante_pendiente is left
    // alone, because it may hold the menu whose E00 started the call.
    case WFCC:
      ultimo_solicitante = e00.pid;
      EOI(118);
      res.valor = 1;
      break;
    default:
      ultimo_solicitante = e00.pid;
      EOI(134);
      res.valor = 0;
      break;
  }
  res.sesion = sesion;
  res.pid = ultimo_solicitante;
  Enviar<sig::E00_res>(res);
}

// Tests the real state, not EstadoEfectivo, so a call still being set up in WFCC is aborted too.
// An active emission or reception blocks the request with 133 and leaves the association as it is.
void FtamCtl::E11(Senal& s) {
  sesion = Param<sig::E11>(s).sesion;
  if (estado() == NO_ASOCIADO) {
    EOI(74);
    FinAsociacion(true);
    return;
  }
  if (emision_activa || recepcion_activa) {
    EOI(133);
    return;
  }
  // The abort must be sent before FinAsociacion, which may stop the process.
  AbortReq(0, 8, 2);
  FinAsociacion(true);
}

void FtamCtl::AbortReq(int32_t a, int32_t b, int32_t c) {
  T_AAbortReq req{};
  req.sesion = sesion;
  req.e11 = T_E11{a, b, c};
  Enviar<sig::A_Abort_req>(req);
}

void FtamCtl::FinAsociacion(bool completo, bool recepcion) {
  // An activity the remote offered, whose A2P the server has not answered
  // yet, ends with its association: the controller waits for that A2R, so
  // that a new controller does not take it for a reception asked on this
  // side and call the remote to carry on what the remote gave up.
  if (oferta_recepcion_remota && a2p_enviado) oferta_huerfana = 1;
  // After SDL_Stop nothing else may be done, so callers send their signals and reports before
  // coming here. With an empty port only an orphaned offer keeps the controller alive.
  if (InputPortLength(SELF) == 0 && !oferta_huerfana) {
    SDL_Stop();
    return;
  }
  if (completo) {
    emision_activa = recepcion_activa = 0;
    tack_pendiente = ack_pendiente = 0;
    solicitante_pendiente = SDL_NULL;
  }
  if (recepcion) recepcion_activa = 0;
  // Null PIds make ConRtse() false, so the next association waits for a new pair instead of
  // writing to the one that ended.
  rtse_emisor = rtse_receptor = SDL_NULL;
  SDL_NextState(NO_ASOCIADO);
}

// The pending confirmations are dropped even when the association is kept. codigo_fin travels as
// the third value of the abort, so callers set it first: EWPcon uses 0, 9 or 2.
void FtamCtl::DesconexionAutomatica(bool silencio) {
  tack_pendiente = ack_pendiente = 0;
  if (!emision_activa && !recepcion_activa && (perfil.desconexion_automatica || silencio)) {
    AbortReq(0, 15, codigo_fin);
    FinAsociacion(false);
  }
}

// Takes in an answer of the server: `tipo` 1 is an A1R, 2 an A2R, and 3 and the rest are the
// answers to the end of a transfer. A refused answer changes only `sesion` and reports 19; the
// outstanding flags and the presentations stay as they were.
void FtamCtl::Ftam_Tratar_Batch(int tipo, const T_AXR& axr) {
  Procedimiento("Ftam_Tratar_Batch");
  sesion = axr.sesion;
  if (axr.resultado != 0) {
    EOI(19);
    return;
  }
  switch (tipo) {
    case 1:
      a1p_enviado = 0;
      presentacion = axr.presentacion;
      presentacion_emision = axr.presentacion;
      numero_emision = axr.numero;
      EOI(88);
      break;
    case 2:
      a2p_enviado = 0;
      presentacion = axr.presentacion;
      presentacion_recepcion = axr.presentacion;
      secuencia_recepcion = axr.numero;
      std::memcpy(id_transmision, axr.id_transmision, sizeof id_transmision);
      // The copy takes the whole field, which may come without a NUL; at most 31 characters are
      // kept.
      id_transmision[sizeof id_transmision - 1] = '\0';
      EOI(89);
      break;
    case 3:
      EOI(97);
      break;
    default:
      EOI(98);
      break;
  }
}

int32_t FtamCtl::PedirAlServidor(bool emision, char letra) {
  // One request may be out per direction. The first emission request sets a1p_enviado and returns
  // 116; a second one before the flag is cleared sends nothing and returns 80.
  int32_t& enviado = emision ? a1p_enviado : a2p_enviado;
  if (enviado) return emision ? 80 : 81;
  axp_ = T_AXP{};
  if (!PresentacionDe(contexto(), perfil, &axp_.presentacion)) return 79;
  axp_.sesion = sesion;
  axp_.letra = letra;
  axp_.codigo = 0;
  // Set only once the presentation is known, so a result of 79 leaves the direction free for a
  // later try.
  enviado = 1;
  if (emision) {
    Enviar<sig::A1P>(axp_);
  } else {
    Enviar<sig::A2P>(axp_);
  }
  return emision ? 116 : 117;
}

// `validar` leaves its verdict in resultado_validacion, which is read right after each call. True
// means the answer has been dealt with here and the caller must do no more; the process may even
// have been stopped.
bool FtamCtl::RespuestaSinAsociacion(const T_AXR& axr, char letra, void (FtamCtl::*validar)()) {
  const bool aceptado = axr.resultado == 0;
  switch (EstadoEfectivo()) {
    case NO_ASOCIADO:
      if (aceptado && perfil.llamada_automatica == 'S') {
        (this->*validar)();
        if (resultado_validacion) {
          T_AAssocReq req{perfil, SELF};
          Enviar<sig::A_Assoc_req>(req);
          SDL_NextState(WFCC);
          // Returns before the FinAsociacion below, which would end the controller that has just
          // placed the call. Every other way through this case falls into it.
          return true;
        }
        Ftam_Manda_A7I(letra, 140);
      } else if (aceptado) {
        EOI(74);
        Ftam_Manda_A7I(letra, 140);
      }
      FinAsociacion(false);
      return true;
    case WFCC:
      if (!aceptado) return true;
      (this->*validar)();
      if (resultado_validacion) {
        // Nothing is started here: the association is still being set up, and
        // OperacionesPendientes starts the active transfers when it completes.
        EOI(82);
      } else {
        Ftam_Manda_A7I(letra, 140);
      }
      return true;
    default:
      return false;
  }
}

const Session_Type& FtamCtl::PresentacionDeSentido(bool emision) const {
  const Session_Type& propia = emision ? presentacion_emision : presentacion_recepcion;
  // A direction without an A1R or A2R of its own falls back on the presentation taken last. The
  // result refers to a member and changes with it.
  return propia.vacia() ? presentacion : propia;
}

// axp_ is emptied first so that no code or letter of an earlier report goes out with this one. The
// activity flag is cleared here, before callers decide on disconnection.
void FtamCtl::MandarFin(bool emision) {
  axp_ = T_AXP{};
  axp_.sesion = sesion;
  axp_.presentacion = PresentacionDeSentido(emision);
  axp_.letra = 'N';
  if (emision) {
    Enviar<sig::A3P>(axp_);
    emision_activa = 0;
    EOI(114);
  } else {
    Enviar<sig::A4P>(axp_);
    recepcion_activa = 0;
    EOI(115);
  }
}

// Any letter but 'R' counts as emission, both for the presentation and for the flag that is
// cleared.
void FtamCtl::Ftam_Manda_A7I(char letra, int32_t codigo) {
  Procedimiento("Ftam_Manda_A7I");
  axp_ = T_AXP{};
  axp_.sesion = sesion;
  axp_.presentacion = PresentacionDeSentido(letra != 'R');
  axp_.letra = letra;
  axp_.codigo = codigo;
  if (letra == 'R') {
    // While the server still owes the A2R the incident is only noted: no A7I, no EOI, and
    // recepcion_activa keeps its value.
    if (a2p_enviado) {
      a7i_pendiente = 1;
      return;
    }
    recepcion_activa = 0;
  } else {
    emision_activa = 0;
  }
  Enviar<sig::A7I>(axp_);
  char texto[16];
  // The code takes at least three digits: 'E' with 30 gives "E030". The longest result, a letter
  // and ten digits, fits in the 16 bytes.
  std::snprintf(texto, sizeof texto, "%c%.3" PRIu32, letra, static_cast<uint32_t>(codigo));
  EOI(158, texto);
}

// ---- Operator messages, expedited units, version ----

void FtamCtl::PasarPeticion(int numero, Senal& s) {
  // Requests meant for the remote need both RTSE PIds. Without them they are reported with 74 and
  // dropped, not held as TACK and ACK are.
  const bool asociado = EstadoEfectivo() == ASOCIADO;
  switch (numero) {
    case kEOP:
      eop_ = Param<sig::EOP>(s);
      if (asociado) {
        Enviar<sig::EOP>(eop_, rtse_emisor);
      } else {
        EOI(74);
      }
      break;
    case kEMP:
    case kEMR:
      xmx_ = numero == kEMP ? Param<sig::EMP>(s) : Param<sig::EMR>(s);
      if (!asociado) {
        EOI(74);
      } else if (numero == kEMP) {
        Enviar<sig::EMP_req>(xmx_, rtse_emisor);
      } else {
        Enviar<sig::EMP_res>(xmx_, rtse_emisor);
      }
      break;
    case kEPE:
    case kEPR: {
      T_SesionFlag r = numero == kEPE ? Param<sig::EPE>(s) : Param<sig::EPR>(s);
      sesion = r.sesion;
      if (!asociado) {
        EOI(74);
      } else if (numero == kEPE) {
        // EPE goes to the receiving RTSE controller and EPR to the emitting one; swapping them
        // would address the wrong direction.
        Enviar<sig::EPE>(r, rtse_receptor);
        EOI(8);
      } else {
        Enviar<sig::EPR>(r, rtse_emisor);
        EOI(9);
      }
      break;
    }
    // The way back: what RTSE delivers from the remote leaves as EMP or EMR. There is no check of
    // the association because the table takes these signals only in ASOCIADO.
    case kEMPind:
      xmx_ = Param<sig::EMP_ind>(s);
      Enviar<sig::EMP>(xmx_);
      break;
    case kEMPcon:
      xmx_ = Param<sig::EMP_con>(s);
      Enviar<sig::EMR>(xmx_);
      break;
    case kVersion: {
      version = Param<sig::A_Activ_Save_Version>(s).version;
      ActualizarVersion(contexto(), &perfil, version, presentacion.texto);
      SDL_NextState(ASOCIADO);
      break;
    }
    default:
      break;
  }
}

// Asks the remote for a confirmation with an SPC unit without data. When not associated, ack_
// keeps the request and OperacionesPendientes sends it again to this process once the RTSE pair is
// there.
void FtamCtl::TACK(Senal& s) {
  ack_ = Param<sig::TACK>(s);
  switch (EstadoEfectivo()) {
    case ASOCIADO: {
      xmx_.sesion = ack_.sesion;
      xmx_.unidad.longitud = 0;
      xmx_.unidad.flag = 0;
      xmx_.unidad.pdu = PDU_SPC;
      Enviar<sig::EWP_req>(xmx_, rtse_emisor);
      EOI(195);
      SDL_NextState(ASOCIADO);
      break;
    }
    case WFCC:
      tack_pendiente = 1;
      break;
    default: {
      T_AAssocReq req{perfil, SELF};
      Enviar<sig::A_Assoc_req>(req);
      tack_pendiente = 1;
      SDL_NextState(WFCC);
      break;
    }
  }
}

// Answers with an SRC unit whose single data byte is the letter, the same byte that EWPcon reads
// from a unit it receives. Without an association it calls and waits as TACK does.
void FtamCtl::ACK(Senal& s) {
  ack_ = Param<sig::ACK>(s);
  switch (EstadoEfectivo()) {
    case ASOCIADO: {
      // A controller made again after the TACK (an engine restart) keeps no
      // presentation: the record's empty name is found from the profile.
      if (ack_.presentacion.vacia()) PresentacionDe(contexto(), perfil, &ack_.presentacion);
      xmx_.sesion = ack_.sesion;
      xmx_.unidad.longitud = 1;
      xmx_.unidad.datos[0] = static_cast<uint8_t>(ack_.letra);
      xmx_.unidad.flag = 0;
      xmx_.unidad.pdu = PDU_SRC;
      Enviar<sig::EWP_res>(xmx_, rtse_emisor);
      EOI(194);
      break;
    }
    case WFCC:
      ack_pendiente = 1;
      break;
    default: {
      T_AAssocReq req{perfil, SELF};
      Enviar<sig::A_Assoc_req>(req);
      ack_pendiente = 1;
      SDL_NextState(WFCC);
      break;
    }
  }
}

void FtamCtl::EWPind(Senal& s) {
  const T_XMX& u = Param<sig::EWP_ind>(s);
  if (u.unidad.pdu == PDU_SPC) {
    ack_ = T_ACK{};
    // Without a known presentation no TACK is sent, since the server could not tell which one it
    // concerns. Units other than SPC and SWP are ignored.
    if (PresentacionDe(contexto(), perfil, &ack_.presentacion)) {
      ack_.sesion = sesion;
      ack_.letra = 0;
      Enviar<sig::TACK>(ack_);
    }
  } else if (u.unidad.pdu == PDU_SWP) {
    xmx_ = u;
    Enviar<sig::EWP>(xmx_);
  }
}

void FtamCtl::EWPcon(Senal& s) {
  xmx_ = Param<sig::EWP_con>(s);
  if (xmx_.unidad.pdu == PDU_SRC) {
    // Only the letter is new: session and presentation are those last stored in ack_, normally by
    // the TACK that sent the SPC. An empty unit gives a null letter.
    ack_.letra = xmx_.unidad.longitud > 0 ? static_cast<char>(xmx_.unidad.datos[0]) : '\0';
    Enviar<sig::ACK>(ack_);
    codigo_fin = 0;
    DesconexionAutomatica();
    return;
  }
  if (xmx_.unidad.pdu != PDU_SWR) return;
  MakeSWR(xmx_, &swx_);
  // An SWR counts only if there is a local emission buffer and its restart identifier matches the
  // one received. On 183 or 184 the emission stays as it was.
  if (HayTamponSWR(contexto(), id_reinicio_, ruta_emision) == 0) {
    EOI(183);
    return;
  }
  if (std::memcmp(id_reinicio_, swx_.id, kLongIdReinicio) != 0) {
    EOI(184);
    return;
  }
  // 0 closes the emission as finished and 1 as failed, with A7I "E026"; both go on to the
  // disconnection below. 2 (still running) and unknown states return at once, leaving the emission
  // active and the association open.
  switch (swx_.estado) {
    case 0:
      Ftam_Manda_A3P();
      codigo_fin = 9;
      break;
    case 1: {
      char texto[61];
      // 60 characters and the NUL fill the buffer exactly; the precision also bounds the read.
      std::snprintf(texto, sizeof texto, "%.60s", swx_.texto);
      EOI(185, texto);
      Ftam_Manda_A7I('E', 26);
      codigo_fin = 2;
      break;
    }
    case 2:
      EOI(185, "En curso");
      return;
    default:
      EOI(185, "Motivo desconocido");
      return;
  }
  // Must be 0 before the next call, which releases nothing while an activity is marked.
  emision_activa = 0;
  DesconexionAutomatica();
}

// ---- Handling table ----

TipoProceso TipoFtamCtl() {
  using F = FtamCtl;
  // The names follow the order of Estado_, which starts at 1.
  TipoProceso t("ftam_ctl", {"WF_RTSE_ID", "WFCC", "ASOCIADO", "NO_ASOCIADO"},
                [] { return std::make_unique<FtamCtl>(); });
  using namespace sig;
  const int W = F::WF_RTSE_ID, C = F::WFCC, A = F::ASOCIADO, N = F::NO_ASOCIADO;
  // In every state.
  for (auto [senal, tr] : {std::pair{k_A_Assoc_ind, F::kAssocInd}, {k_Rtse_Id, F::kRtseId},
                          {k_A_Abort_ind, F::kAbortInd}, {k_ECP, F::kECP}, {k_A3R, F::kA3R}, {k_ECR, F::kECR},
                          {k_A4R, F::kA4R}}) {
    // These have no saved state: Rtse_Id is what leads out of WF_RTSE_ID, and an abort must be
    // able to end the wait.
    t.Entrada(TODOS_LOS_ESTADOS, senal, tr);
  }
  // Saved while waiting for RTSE, taken in the other states.
  for (auto [senal, tr] : {std::pair{k_E00, F::kE00}, {k_E11, F::kE11}, {k_A1R, F::kA1R}, {k_A2R, F::kA2R},
                          {k_EOP, F::kEOP}, {k_EMP, F::kEMP}, {k_EMR, F::kEMR}, {k_EPE, F::kEPE},
                          {k_EPR, F::kEPR}, {k_TACK, F::kTACK}, {k_ACK, F::kACK}}) {
    // A saved signal stays in the port and is offered again after the state changes, so a request
    // that comes between the association and its RTSE pair is not lost.
    t.Guardar(W, senal);
    for (int e : {C, A, N}) t.Entrada(e, senal, tr);
  }
  t.Guardar(W, k_A_Assoc_con);
  t.Entrada(C, k_A_Assoc_con, F::kAssocCon);
  t.Entrada(A, k_A_Assoc_con, F::kAssocCon);
  // From RTSE: only while associated.
  for (auto [senal, tr] : {std::pair{k_ECR_ind, F::kECRind}, {k_ECP_con, F::kECPcon}, {k_A_Activ_Send_End, F::kSendEnd},
                          {k_ECP_ind, F::kECPind}, {k_A_Activ_Receive_End, F::kRecvEnd},
                          {k_EMP_ind, F::kEMPind}, {k_EMP_con, F::kEMPcon}, {k_EWP_ind, F::kEWPind},
                          {k_EWP_con, F::kEWPcon}, {k_A_Activ_Save_Version, F::kVersion}}) {
    t.Guardar(W, senal);
    // WFCC and NO_ASOCIADO have no entry for these, so their handlers can count on the real state
    // ASOCIADO, though not on both RTSE PIds.
    t.Entrada(A, senal, tr);
  }
  // Cancels: conditional while an association is asked for or held.
  for (auto [senal, tr] : {std::pair{k_EDP, F::kEDP}, {k_EDR, F::kEDR}}) {
    t.Guardar(W, senal);
    t.Condicionada(C, senal, tr);
    t.Condicionada(A, senal, tr);
    // In NO_ASOCIADO a cancel is taken without asking Condicion, even with an A1P or A2P out.
    t.Entrada(N, senal, tr);
  }
  t.Guardar(W, k_A8R);
  t.Guardar(W, k_EWR);
  // Has Continua consulted in NO_ASOCIADO; without it an idle controller would never reach kFin.
  t.ConContinua(N);
  return t;
}
