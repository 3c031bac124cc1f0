// ftam_ctl: emission of the session's buffer file.
#include <cstring>

#include "protocol/ftam/ftam.h"
#include "protocol/rtse/rtse.h"
#include "protocol/soporte/ayudas.h"

// Drives the sending direction of a session. A request, from the operator through ECP or from the
// remote through ECRind, becomes an A1P to the server; the A1R answer validates the buffer and
// sends ECP_req to RTSE; SendEnd or EDP then ends the activity and reports it. emision_activa
// marks the direction as busy from validation to the end, and peticion_emision_remota remembers
// that the remote asked, so a refusal must also reach it as EDP_req. Validation leaves its outcome
// in resultado_validacion, while codigo_fin and subcodigo_fin carry the end reason to the
// reporting steps.
void FtamCtl::ECP(Senal& s) {
  sesion = Param<sig::ECP>(s).sesion;
  if (emision_activa) {
    EOI(136);
  } else {
    Ftam_Manda_A1P('N');
  }
}

void FtamCtl::Ftam_Manda_A1P(char letra) {
  Procedimiento("Ftam_Manda_A1P");
  EOI(45);
  EOI(PedirAlServidor(true, letra));
}

void FtamCtl::ECRind(Senal& s) {
  ecp_ = Param<sig::ECR_ind>(s);
  if (emision_activa) {
    Log(1, "[FTAM_EMITIENDO %.33s]:ECP (ind) ignorado\n", sesion.texto);
    return;
  }
  if (perfil.sentido_trafico == 'R') {
    EOI(70);
  } else {
    Ftam_Manda_A1P('S');
    // With an A1P out, the answer to the remote is owed until A1R comes, and the flag records
    // that. Otherwise control falls through to the refusal with 7,0.
    if (a1p_enviado) {
      peticion_emision_remota = 1;
      return;
    }
  }
  codigo_fin = 7;
  subcodigo_fin = 0;
  Enviar<sig::EDP_req>(T_FinActividad{7, 0}, rtse_emisor);
  RechazoEmision();
}

void FtamCtl::RechazoEmision() {
  // The association is shared with the other direction, so it is released only when no reception
  // runs and no remote offer waits for its A2R.
  if (!recepcion_activa && (!a2p_enviado || !oferta_recepcion_remota)) {
    AbortReq(0, 15, 3);
    FinAsociacion(false);
  }
}

void FtamCtl::ECPcon(Senal& s) {
  scx_ = Param<sig::ECP_con>(s);
  if (scx_.digito == 0) {
    emision_activa = 1;
    EOI(101);
    return;
  }
  codigo_fin = scx_.digito;
  subcodigo_fin = 0;
  emision_activa = 0;
  Enviar<sig::EDP_req>(T_FinActividad{codigo_fin, 0}, rtse_emisor);
  RechazoEmision();
}

void FtamCtl::EmpezarEmision() {
  ecp_.sesion = sesion;
  T_ECP_req req{};
  std::memcpy(req.ruta, ruta_emision, sizeof req.ruta);
  req.ecp = ecp_;
  req.numero = numero_emision;
  Enviar<sig::ECP_req>(req, rtse_emisor);
  EOI(4);
}

void FtamCtl::A1R(Senal& s) {
  const T_AXR axr = Param<sig::A1R>(s);
  Ftam_Tratar_Batch(1, axr);
  if (RespuestaSinAsociacion(axr, 'E', &FtamCtl::Ftam_Validar_Emision)) return;
  const bool aceptado = axr.resultado == 0;
  // ASOCIADO with the RTSE pair.
  if (!peticion_emision_remota) {
    if (!aceptado) return;
    ecp_.sesion = sesion;
    Ftam_Validar_Emision();
    if (resultado_validacion) {
      EmpezarEmision();
    } else {
      Ftam_Manda_A7I('E', 140);
    }
    return;
  }
  // Cleared before the outcome is looked at, so a later A1R counts as the answer to a local
  // request.
  peticion_emision_remota = 0;
  if (aceptado) {
    ecp_.sesion = sesion;
    Ftam_Validar_Emision();
    if (resultado_validacion) {
      EmpezarEmision();
      return;
    }
    codigo_fin = 3;
    subcodigo_fin = 4;
    Ftam_Manda_A7I('E', 140);
  } else {
    EOI(45);
    codigo_fin = 3;
    subcodigo_fin = 4;
  }
  Enviar<sig::EDP_req>(T_FinActividad{3, 4}, rtse_emisor);
  RechazoEmision();
}

void FtamCtl::Ftam_Validar_Emision() {
  Procedimiento("Ftam_Validar_Emision");
  resultado_validacion = 0;
  int32_t rechazo = 0;
  if (perfil.sentido_trafico == 'R') {
    rechazo = 70;
  } else if (xLeerControlTamponE(contexto(), perfil, ruta_emision, sizeof ruta_emision, &control_) == 0) {
    // Also a path that does not fit its field: never a cut path.
    rechazo = 45;
  } else if (control_.cifrado == 'S') {
    // The first matching test decides. The version and key tests apply to esquema 0; a buffer with
    // esquema 5 skips them and can fail here only on compression (153) or record length (150).
    if (control_.esquema == 0 && perfil.version_cripto == PS_CRIPTO_NO) {
      rechazo = 147;
    } else if (control_.esquema == 0 && perfil.cambio_clave) {
      rechazo = 148;
    } else if (control_.esquema == 0 && std::memcmp(control_.clave, perfil.clave_emision, 8) != 0) {
      rechazo = 149;
    } else if (perfil.compresion == PS_COMPRESION_S) {
      rechazo = 153;
    } else if (control_.longitud != perfil.longitud_tampon) {
      rechazo = 150;
    }
  } else if (control_.longitud != perfil.longitud_tampon) {
    rechazo = 150;
  } else if (perfil.compresion == PS_COMPRESION_S && control_.marca != 'N') {
    rechazo = 151;
  }
  if (rechazo != 0) {
    EOI(rechazo);
    return;
  }
  // Set before RTSE has accepted anything, so a second ECP gets EOI 136 even while the association
  // is still being set up.
  emision_activa = 1;
  resultado_validacion = 1;
}

void FtamCtl::A3R(Senal& s) {
  Ftam_Tratar_Batch(3, Param<sig::A3R>(s));
  if (estado() == NO_ASOCIADO) FinAsociacion(false);
}

void FtamCtl::SendEnd(Senal& s) {
  const T_FinActividad& fin = Param<sig::A_Activ_Send_End>(s);
  codigo_fin = fin.codigo;
  subcodigo_fin = fin.subcodigo;
  emision_activa = 0;
  Ftam_Codigos_Emision();
  if (codigo_fin == 9) {
    if (perfil.usar_pasarela_swift == 1) {
      // The gateway confirms the emission later with an SWR.
      emision_activa = 1;
      EOI(182);
      return;
    }
    Ftam_Manda_A3P();
    // A remote offer still needs this association for its answer, so the automatic release is
    // skipped.
    if (a2p_enviado && oferta_recepcion_remota) {
      Log(1, "[INFO] [F_SEND_END %.33s] Pendiente A2P\n", sesion.texto);
      return;
    }
  }
  DesconexionAutomatica(codigo_fin == fin_rtse::kSinRespuestaInicio || codigo_fin == fin_rtse::kSinRespuestaSincronismo ||
                        codigo_fin == fin_rtse::kSinRespuestaFin);
}

void FtamCtl::Ftam_Manda_A3P() {
  Procedimiento("Ftam_Manda_A3P");
  MandarFin(true);
}

void FtamCtl::Ftam_Codigos_Emision() {
  Procedimiento("Ftam_Codigos_Emision");
  int32_t eoi = 12, a7i = 30;
  switch (codigo_fin) {
    case 2: eoi = 51; break;
    case 9: eoi = 13; a7i = 0; break;
    case 10:
      eoi = 0;
      // Sub-codes 2 to 6 become 20 to 24, so 5 gives A7I 23; the rest give 30.
      a7i = subcodigo_fin >= 2 && subcodigo_fin <= 6 ? 18 + subcodigo_fin : 30;
      break;
    case 11:
    case 15: eoi = 34; a7i = 70; break;
    case 12: eoi = 111; a7i = 60; break;
    case 14: eoi = 37; a7i = 40; break;
    case 16: eoi = 39; a7i = 90; break;
    default: break;
  }
  if (eoi != 0) EOI(eoi);
  if (a7i != 0) Ftam_Manda_A7I('E', a7i);
}

void FtamCtl::EDP(Senal& s) {
  const T_SesionFlag& r = Param<sig::EDP>(s);
  sesion = r.sesion;
  aviso = r.flag;
  const int e = EstadoEfectivo();
  if (e != NO_ASOCIADO && emision_activa) {
    if (e == ASOCIADO) {
      Enviar<sig::EDP_req>(T_FinActividad{2, 0}, rtse_emisor);
      EOI(47);
    } else {
      T_SesionFlag e11{};
      e11.sesion = sesion;
      // Queued to this same process, so it is served after this transition has sent its A7I.
      Enviar<sig::E11>(e11, SELF);
      EOI(82);
    }
    Ftam_Manda_A7I('E', 10);
    return;
  }
  // Idle (also an association with nothing to cancel).
  EOI(74);
  if (aviso != 0) Ftam_Manda_A7I('E', 10);
}
