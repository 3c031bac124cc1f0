// ftam_ctl: reception of a buffer file from the remote entity.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/ftam/ftam.h"
#include "protocol/rtse/rtse.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/soporte/codecs_texto.h"

void FtamCtl::ECR(Senal& s) {
  sesion = Param<sig::ECR>(s).sesion;
  if (estado() != NO_ASOCIADO && recepcion_activa) {
    EOI(135);
  } else {
    Ftam_Manda_A2P('N');
  }
}

void FtamCtl::Ftam_Manda_A2P(char letra) {
  Procedimiento("Ftam_Manda_A2P");
  EOI(PedirAlServidor(false, letra));
}

void FtamCtl::ECPind(Senal& s) {
  scx_ = Param<sig::ECP_ind>(s);
  Ftam_Validar_Perfil_Recepcion();
  if (!resultado_validacion) {
    if (recepcion_activa) Ftam_Manda_A7I('R', 140);
    codigo_fin = 7;
  } else if (!recepcion_activa) {
    Ftam_Manda_A2P('S');
    if (a2p_enviado) {
      scx_guardado_ = scx_;
      oferta_recepcion_remota = 1;
      return;
    }
    codigo_fin = 7;
  } else {
    ResponderActividad();
    return;
  }
  RechazoRecepcion();
}

void FtamCtl::ResponderActividad() {
  Ftam_Validar_Receptor_Res();
  if (resultado_validacion) {
    T_ECP_res res{};
    std::memcpy(res.ruta, ruta_recepcion, sizeof res.ruta);
    res.scx = scx_;
    Enviar<sig::ECP_res>(res, rtse_receptor);
    EOI(54);
    return;
  }
  Ftam_Manda_A7I('R', 150);
  RechazoRecepcion();
}

void FtamCtl::RechazoRecepcion() {
  Enviar<sig::EDR_req>(T_FinActividad{codigo_fin, subcodigo_fin}, rtse_receptor);
  if (!emision_activa && (!a1p_enviado || !peticion_emision_remota)) {
    AbortReq(0, 15, 6);
    FinAsociacion(false, true);
  }
}

void FtamCtl::Ftam_Validar_Perfil_Recepcion() {
  Procedimiento("Ftam_Validar_Perfil_Recepcion");
  resultado_validacion = 0;
  const bool comprime = scx_.digito == 8;
  if ((perfil.compresion == PS_COMPRESION_NO) == comprime) {
    subcodigo_fin = 0;
    EOI(85);
    return;
  }
  if (perfil.sentido_trafico == 'E') {
    subcodigo_fin = 0;
    EOI(86);
    return;
  }
  subcodigo_fin = SCP_ValidaDatosG(&scx_, perfil.codigo_local, perfil.codigo_remoto);
  if (subcodigo_fin == 0) {
    resultado_validacion = 1;
    return;
  }
  subcodigo_fin = 1;
  EOI(186, "(Version QVN/G)");
}

void FtamCtl::A2R(Senal& s) {
  const T_AXR axr = Param<sig::A2R>(s);
  Ftam_Tratar_Batch(2, axr);
  if (oferta_huerfana) {
    // The answer to an offer whose association has ended: nothing is asked
    // of the remote; a reception the server took is interrupted (association
    // lost), and waits for the sender to resume it.
    oferta_huerfana = oferta_recepcion_remota = a2p_enviado = a7i_pendiente = 0;
    if (axr.resultado == 0) Ftam_Manda_A7I('R', 30);
    FinAsociacion(false);
    return;
  }
  if (RespuestaSinAsociacion(axr, 'R', &FtamCtl::Ftam_Validar_Receptor_Req)) return;
  const bool aceptado = axr.resultado == 0;
  if (!oferta_recepcion_remota) {
    if (aceptado && !recepcion_activa) {
      Ftam_Validar_Receptor_Req();
      if (resultado_validacion) {
        T_ECP ecr{};
        ecr.sesion = sesion;
        Enviar<sig::ECR_req>(ecr, rtse_receptor);
        EOI(95);
      } else {
        Ftam_Manda_A7I('R', 140);
      }
    } else if (aceptado) {
      EOI(135);
    }
    SDL_NextState(ASOCIADO);
    return;
  }
  oferta_recepcion_remota = 0;
  if (aceptado && a7i_pendiente) {
    // The held incident goes out now that A2P is answered; the offered
    // activity is not answered.
    Ftam_Manda_A7I('R', 30);
    a7i_pendiente = 0;
    return;
  }
  if (aceptado) {
    scx_ = scx_guardado_;
    ResponderActividad();
    return;
  } else {
    EOI(44);
    codigo_fin = 3;
    subcodigo_fin = 3;
  }
  RechazoRecepcion();
}

void FtamCtl::Ftam_Validar_Receptor_Req() {
  Procedimiento("Ftam_Validar_Receptor_Req");
  resultado_validacion = 0;
  if (perfil.sentido_trafico == 'E') {
    EOI(72);
    return;
  }
  if (xLeerControlTamponR(contexto(), perfil, ruta_recepcion, sizeof ruta_recepcion, &control_) == 0) {
    // Also a path that does not fit its field: never a cut path.
    EOI(44);
    return;
  }
  if (control_.longitud != 0 && control_.longitud != perfil.longitud_tampon) {
    EOI(152);
    return;
  }
  resultado_validacion = 1;
  recepcion_activa = 1;
}

void FtamCtl::Ftam_Validar_Receptor_Res() {
  Procedimiento("Ftam_Validar_Receptor_Res");
  resultado_validacion = 0;
  Control_tampon& emisor = scx_.control;
  if (emisor.numero != secuencia_recepcion) {
    Log(1, "[INFO] [ValidarReceptor %.33s] NSecuencia AXR(%d) SCX(%d)\n", sesion.texto, secuencia_recepcion,
        emisor.numero);
    codigo_fin = 3;
    subcodigo_fin = 5;
    return;
  }
  if (xLeerControlTamponR(contexto(), perfil, ruta_recepcion, sizeof ruta_recepcion, &control_) == 0) {
    EOI(44);
    codigo_fin = 3;
    subcodigo_fin = 3;
    return;
  }
  int32_t codigo = 0;
  if (control_.total != 0 && control_.total != emisor.total) {
    codigo = 168;
  } else if (control_.confirmados == 0) {
    if (emisor.total == emisor.confirmados) EOI(187);
  } else if (control_.fecha_creacion != emisor.fecha_creacion || control_.hora_creacion != emisor.hora_creacion) {
    codigo = 169;
  }
  if (codigo != 0) {
    if (emisor.confirmados != 0) {
      // The sender wants to resume a buffer that is not the local one.
      EOI(codigo);
      codigo_fin = 3;
      subcodigo_fin = 6;
      return;
    }
    char texto[48];
    std::snprintf(texto, sizeof texto, "(confirmados %d -> 0)", control_.confirmados);
    EOI(codigo, texto);
    Log(1, "[INFO] [ValidarReceptor %.33s] TMP-Emisor (%d%d) TMP-Receptor (%d%d)\n", sesion.texto,
        control_.fecha_creacion, control_.hora_creacion, emisor.fecha_creacion, emisor.hora_creacion);
    if (!DescartarTamponRecepcion()) return;
  }
  if (xValidaTid(contexto(), &control_, id_transmision, sesion.texto) == 0) {
    if (control_.confirmados != 0) {
      // The local buffer belongs to another transfer, and the sender holds
      // some of its records as delivered: never mixed with this one.
      codigo_fin = 3;
      subcodigo_fin = 6;
      return;
    }
    // Bound to another transfer, but no record of it was ever confirmed to
    // the sender (the server died with the engine before the first point and
    // named the reception anew): nothing in it is relied on, so it starts
    // afresh instead of being refused at every resumption.
    Log(1, "[INFO] [ValidarReceptor %.33s] tampon sin registros confirmados: se descarta\n", sesion.texto);
    if (!DescartarTamponRecepcion()) return;
    xValidaTid(contexto(), &control_, id_transmision, sesion.texto);
  }
  emisor.confirmados = control_.confirmados;
  emisor.longitud = control_.longitud;
  std::memcpy(emisor.IDTransmision, control_.IDTransmision, sizeof emisor.IDTransmision);
  resultado_validacion = 1;
  recepcion_activa = 1;
}

bool FtamCtl::DescartarTamponRecepcion() {
  if (unlink(ruta_recepcion) != 0 && errno != ENOENT) {
    EOI(17);
    codigo_fin = 3;
    subcodigo_fin = 3;
    return false;
  }
  // With no file there, the control record read is a new one: no records,
  // no transfer identifier, this profile's record length.
  if (xLeerControlTamponR(contexto(), perfil, ruta_recepcion, sizeof ruta_recepcion, &control_) == 0) {
    EOI(44);
    codigo_fin = 3;
    subcodigo_fin = 3;
    return false;
  }
  return true;
}

void FtamCtl::A4R(Senal& s) {
  Ftam_Tratar_Batch(4, Param<sig::A4R>(s));
  if (estado() == NO_ASOCIADO) FinAsociacion(false);
}

void FtamCtl::RecvEnd(Senal& s) {
  const T_FinActividad& fin = Param<sig::A_Activ_Receive_End>(s);
  codigo_fin = fin.codigo;
  subcodigo_fin = fin.subcodigo;
  recepcion_activa = 0;
  Ftam_Codigos_Recepcion();
  if (codigo_fin == 9) {
    Ftam_Manda_A4P();
    return;
  }
  DesconexionAutomatica(codigo_fin == fin_rtse::kSinRespuestaPeticion);
}

void FtamCtl::Ftam_Manda_A4P() {
  Procedimiento("Ftam_Manda_A4P");
  ruta_recepcion[0] = '\0';
  MandarFin(false);
}

void FtamCtl::Ftam_Codigos_Recepcion() {
  Procedimiento("Ftam_Codigos_Recepcion");
  int32_t eoi = 103, a7i = 30;
  switch (codigo_fin) {
    case 6: eoi = 112; a7i = 50; break;
    case 7: eoi = 110; a7i = 60; break;
    case 8: eoi = 113; a7i = 80; break;
    case 9: eoi = 104; a7i = 0; break;
    case 10:
      eoi = 0;
      a7i = subcodigo_fin >= 2 && subcodigo_fin <= 4 ? 18 + subcodigo_fin : 30;
      break;
    case 13: eoi = 40; a7i = 40; break;
    default: break;
  }
  if (eoi != 0) EOI(eoi);
  if (a7i != 0) Ftam_Manda_A7I('R', a7i);
}

void FtamCtl::EDR(Senal& s) {
  const T_SesionFlag& r = Param<sig::EDR>(s);
  sesion = r.sesion;
  aviso = r.flag;
  const int e = EstadoEfectivo();
  if (e != NO_ASOCIADO && recepcion_activa) {
    if (e == ASOCIADO) {
      Enviar<sig::EDR_req>(T_FinActividad{2, 0}, rtse_receptor);
      EOI(49);
    } else {
      T_SesionFlag e11{};
      e11.sesion = sesion;
      Enviar<sig::E11>(e11, SELF);
      recepcion_activa = 0;
      EOI(82);
    }
    Ftam_Manda_A7I('R', 10);
    return;
  }
  recepcion_activa = 0;
  EOI(74);
  if (aviso != 0) Ftam_Manda_A7I('R', 10);
}
