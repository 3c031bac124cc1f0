// pres_ctl, connection phase: SAP and SAR negotiation, the key contexts,
// the DES22 key change, aborts and the end of the controller.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/pres_crypto/sax_cifrado.h"
#include "protocol/presentacion/presentacion.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/soporte/compresion.h"

namespace {

// EOI codes of the connection phase.
namespace eoi_pres {
inline constexpr int32_t kSapIlegible = 73;
inline constexpr int32_t kCambioEnviado = 120;
inline constexpr int32_t kCambioRecibido = 121;
inline constexpr int32_t kCrc = 123;
inline constexpr int32_t kCompresion = 125;
inline constexpr int32_t kSincronismo = 126;
inline constexpr int32_t kCifrado = 127;
inline constexpr int32_t kLongitud = 128;
inline constexpr int32_t kTipoConexion = 129;
inline constexpr int32_t kVersion = 130;
inline constexpr int32_t kConfidencialidad = 155;
inline constexpr int32_t kAutenticacion = 156;
inline constexpr int32_t kDesconexion = 157;
inline constexpr int32_t kFecha = 170;
inline constexpr int32_t kOtraVersion = 192;
inline constexpr int32_t kIncertidumbre = 32;
}  // namespace eoi_pres

// The key block of the session profile: EMK, CLAVE EMISION, CLAVE
// RECEPCION, CLAVE BACKUP.
static_assert(offsetof(Perfil_sesion, clave_reserva) + 8 - offsetof(Perfil_sesion, clave_kek) == 32);

// Both ends are included. A version inside the range that differs from the profile's only leaves
// an EOI and the connection goes on; outside it the SAP is rejected. With a profile at 52, a SAP
// of version 45 is accepted with EOI 192 and one of version 40 is refused with EOI 130.
bool VersionAdmitida(int32_t v) { return v >= 41 && v <= 52; }

// What a crypto diagnostic of the partner's abort says failed there, short
// enough to stay whole in an operator log entry beside its code's text (the
// partner's own logs name the key and the detail); empty for others.
std::string MotivoDelRemoto(int32_t diag) {
  const char* que = nullptr;
  switch (diag) {
    case SAX_ERR_ARGUMENTO: que = "sin clave maestra o cifrado"; break;
    case SAX_ERR_EMISION: que = "no pudo preparar su peticion"; break;
    case SAX_ERR_GENERA_CLAVE: que = "clave DES30 no generada"; break;
    case SAX_ERR_RECEPCION: que = "claves no disponibles"; break;
    case SAX_ERR_DESCIFRADO: que = "firma o incertidumbre invalida"; break;
    case SAX_ERR_CLAVE_REMOTA: que = "clave de sesion no descifrada"; break;
    case SAX_ERR_INCERTIDUMBRE: que = "incertidumbre distinta"; break;
    // Returns directly, so a code from 90 to 98 without a text of its own gives the bare word,
    // without the prefix added below, and a code outside that range gives an empty string.
    default: return diag >= 90 && diag <= 98 ? "remoto" : "";
  }
  return std::string("remoto: ") + que;
}

}  // namespace

// Covers a controller that is destroyed without having passed through Fin.
PresCtl::~PresCtl() {
  PRES_KCTX_delete(&ctx_emision);
  PRES_KCTX_delete(&ctx_recepcion);
}

// The entry goes out under eoi.sesion, so ConnectReq and ConnectInd set that field before they
// call anything that may report.
void PresCtl::Eoi(int32_t codigo, const std::string& texto) {
  eoi.codigo = codigo;
  EnviarEOI(eoi.sesion, codigo, texto.c_str());
}

void PresCtl::AbortarSesion(int32_t causa, int32_t diag) {
  auto s = xGetSignal<sig::S_Abort_req>();
  s->param.sesion = sesion;
  s->param.e11 = T_E11{0, 0, causa};
  s->param.diag = diag;
  SDL_Output(std::move(s));
}

// The reason is cut to the size of the signal's field and stays terminated. The signal goes to
// usuario, which must already be known: ConnectReq sets it on outgoing connections and ConnectRes
// on incoming ones.
void PresCtl::AbortarUsuario(int32_t causa, int32_t diag, const std::string& motivo) {
  auto s = xGetSignal<sig::P_Abort_ind>();
  s->param.e11 = T_E11{0, 0, causa};
  s->param.diag = diag;
  std::snprintf(s->param.motivo, sizeof s->param.motivo, "%s", motivo.c_str());
  SDL_Output(std::move(s), usuario);
}

// Ends the connection, not necessarily the process. With signals still queued the controller goes
// back to Wait to serve them, and socio has to be cleared for that, since ConnectReq drops a
// request while socio is set. Units still held for RTSE are discarded.
void PresCtl::Fin() {
  PRES_KCTX_delete(&ctx_emision);
  PRES_KCTX_delete(&ctx_recepcion);
  iniciador = 0;
  retenidas.clear();
  if (InputPortLength(SELF) == 0) {
    SDL_Stop();
    return;
  }
  socio = SDL_NULL;
  SDL_NextState(Wait);
}

// Fits a context to the kind of cryptography the profile asks for, and must run before the
// PRES_SetSAXCrypt or PRES_GetSAXCrypt call that uses that context. A handle made for another kind
// is deleted here, not carried over to the new one.
void PresCtl::xPRES_KCTX_set(KeyCtx* ctx) {
  if (perfil.version_cripto == PS_CRIPTO_NO) {
    if (ctx->tipo != KCTX_NINGUNO && ctx->handle != nullptr) {
      Log(1, "[PRES_KCTX_delete]:cifrado %d\n", ctx->tipo);
      PRES_KCTX_delete(ctx);
      Log(1, "[PRES_KCTX_set]:cifrado %d\n", 0);
    }
    ctx->tipo = KCTX_NINGUNO;
    return;
  }
  // The crypto version is looked at first: V22 gives DES22 whatever the authentication is. For
  // other versions the authentication decides, so crypto 4.0 with RSA gives KCTX_PKEY.
  const int32_t nuevo = perfil.version_cripto == PS_CRIPTO_V22 ? KCTX_DES22
                        : perfil.autenticacion == PS_AUT_DES    ? KCTX_DES30
                                                                : KCTX_PKEY;
  if (ctx->tipo != nuevo) {
    // The handle is deleted while tipo still names the kind it was made for; the new kind is
    // stored afterwards.
    if (ctx->handle != nullptr) {
      Log(1, "[PRES_KCTX_delete]:cifrado %d\n", ctx->tipo);
      PRES_KCTX_delete(ctx);
      Log(1, "[PRES_KCTX_set]:cifrado %d\n", nuevo);
    }
    ctx->tipo = nuevo;
  }
  // A context of the same kind keeps its handle (the crypto routines
  // decide whether to build it again).
  Log(2, "PRES_KCTX_new(%p->%p)\n", static_cast<void*>(ctx), ctx->handle);
}

// ---- Outgoing connection ----

void PresCtl::ConnectReq(Senal& s) {
  const T_PConnectReq& p = Param<sig::P_Connect_req>(s);
  perfil = p.perfil;
  red = p.red;
  indice_proxy = p.indice_proxy;
  indice_remoto = p.indice_remoto;
  usuario = p.pid;
  // A partner is already set when an incoming SAP has taken this controller. The outgoing request
  // is then dropped without a SAP being sent, and the connection in progress goes on.
  if (!(socio == SDL_NULL)) {
    Log(1, "[INFO] [P_WAIT %s] Cruce SAP\n", sesion.c_str());
    SDL_NextState(Wait);
    return;
  }
  sesion.asignar(perfil.sesion, sizeof perfil.sesion);
  eoi.sesion = sesion;
  sap.tipo_conexion = ToVarConexion(red);
  P_Mandar_CReq(0);
  // Only the user is told, because on failure no S_Connect_req has left and the session layer
  // knows nothing of this attempt.
  if (resultado_cripto != 0) {
    AbortarUsuario(causa_pres::kProtocolo, resultado_cripto, motivo_cripto);
    Fin();
    return;
  }
  // Keeps ConnectRes from proposing a key change when the peer's own key change SAP arrives later.
  // Without it, two sides whose profiles both ask for a change would go on answering each SAP with
  // another.
  iniciador = 1;
  SDL_NextState(Wait);
}

// Builds and sends the SAP for both a new call and the answering side's key change. It never
// aborts by itself: the outcome is left in resultado_cripto, which ConnectReq turns into an abort
// and ConnectRes ignores.
void PresCtl::P_Mandar_CReq(int cambio_clave) {
  Procedimiento("P_Mandar_CReq");
  // A SAP that cannot be built (profile version below 30) is not sent.
  if (SetSapCodes(&sap, &perfil) == 0) {
    resultado_cripto = diag_pres::kPdu;
    return;
  }
  resultado_cripto = 0;
  motivo_cripto.clear();
  xPRES_KCTX_set(&ctx_emision);
  if (perfil.version_cripto != PS_CRIPTO_NO) {
    sap.cifrado.cambio_clave = sap.notificacion.cambio_clave;
    resultado_cripto = PRES_SetSAXCrypt(&sap.cifrado, &perfil, &ctx_emision, cambio_clave, &motivo_cripto);
    if (resultado_cripto != 0) return;
  }
  unidad = T_SSDU{};
  if (SAP_StructToString(&sap, &unidad, &perfil) == 0) {
    resultado_cripto = diag_pres::kPdu;
    return;
  }
  // Reported only once the SAP has been encoded, so a failed build leaves no entry about a key
  // change.
  if (sap.notificacion.cambio_clave != 0) Eoi(eoi_pres::kCambioEnviado);
  auto req = xGetSignal<sig::S_Connect_req>();
  req->param.perfil = perfil;
  req->param.red = red;
  req->param.indice_proxy = indice_proxy;
  req->param.indice_remoto = indice_remoto;
  req->param.pid = SELF;
  req->param.unidad = unidad;
  SDL_Output(std::move(req));
  // The previous answer is wiped here because P_Validar_CCon will decode the peer's SAR into this
  // same structure.
  sar = T_SAR{};
  conversion = sap.notificacion.caracter_set;
}

void PresCtl::ConnectCon(Senal& s) {
  unidad = Param<sig::S_Connect_con>(s);
  socio = SENDER;
  P_Validar_CCon();
  if (vivo == 0) {
    Fin();
    return;
  }
  SDL_NextState(Wait);
}

// Checks the peer's SAR against the SAP still kept in sap. It leaves vivo at 0 after aborting
// towards both user and session, and ConnectCon then calls Fin.
void PresCtl::P_Validar_CCon() {
  Procedimiento("P_Validar_CCon");
  vivo = 1;
  int32_t diag = 0;
  motivo_cripto.clear();
  auto enviar_con = [this] {
    auto con = xGetSignal<sig::P_Connect_con>();
    con->param = sar;
    SDL_Output(std::move(con), usuario);
  };
  // The answering side copies the SAP's identifier into its SAR, so eight bytes that differ mean
  // the answer belongs to another SAP. That is treated like an unreadable PDU.
  if (SAR_StringToStruct(&unidad, &sar, &perfil) == 0 || std::memcmp(sar.identificador, sap.identificador, 8) != 0) {
    diag = diag_pres::kPdu;
  } else if (sar.rechazado != 0) {
    // A rejection is a valid answer, not an abort: the user gets the SAR with its flags, vivo
    // stays at 1 and the keys are not touched.
    enviar_con();
    return;
  } else {
    if (sar.caracter_set != 0) {
      // The peer's request for conversion is taken over here and cleared from the SAR, so the user
      // does not see it.
      conversion = 1;
      sar.caracter_set = 0;
    }
    xPRES_KCTX_set(&ctx_recepcion);
    if (perfil.version_cripto != PS_CRIPTO_NO) {
      sar.cifrado.cambio_clave = 0;
      diag = PRES_GetSAXCrypt(&sar.cifrado, &perfil, &ctx_recepcion, &motivo_cripto);
      if (diag == 0) {
        bool escribir = sar.cifrado.backup_usado != 0;
        // The key proposed in our SAP is put into use only now, when the peer's answer has passed
        // its checks. A rejected or unreadable SAR never gets this far.
        if (sap.notificacion.cambio_clave != 0) {
          diag = PRES_CambioClaveDes22(sap.cifrado.clave_nueva, perfil.clave_kek, perfil.clave_emision,
                                       &ctx_emision);
          escribir = true;
        }
        if (diag == 0 && escribir) {
          // Runs when a key changed or the backup key was used. A failed write aborts the
          // connection, so it does not go on with keys that the stored profile lacks.
          perfil_escrito = ModificarSesion(contexto(), &perfil);
          if (perfil_escrito == 0) diag = diag_pres::kPerfil;
        }
      }
    }
    if (diag == 0) {
      enviar_con();
      return;
    }
  }
  diag_aborto = diag;
  vivo = 0;
  AbortarUsuario(causa_pres::kProtocolo, diag_aborto, motivo_cripto);
  AbortarSesion(causa_pres::kProtocolo, diag_aborto);
}

// ---- Incoming connection ----

void PresCtl::ConnectInd(Senal& s) {
  const T_SConnectInd& p = Param<sig::S_Connect_ind>(s);
  Session_Type nueva;
  nueva.asignar(p.perfil.sesion, sizeof p.perfil.sesion);
  // A SAP for the connection this controller holds (the peer's key change)
  // comes with the profile the session layer read earlier: the key slots
  // this controller has written since then are the ones to keep.
  const bool misma = !sesion.vacia() && sesion == nueva;
  // The 32 bytes span the four key slots starting at clave_kek, as the static_assert above
  // guarantees. They must be saved before the profile is overwritten, and sesion is replaced only
  // after the comparison with the new name.
  unsigned char claves[32];
  std::memcpy(claves, perfil.clave_kek, sizeof claves);
  perfil = p.perfil;
  if (misma) std::memcpy(perfil.clave_kek, claves, sizeof claves);
  socio = p.pid;
  unidad = p.unidad;
  sesion = nueva;
  eoi.sesion = sesion;
  P_Validar_CInd();
  if (vivo == 0) {
    Fin();
    return;
  }
  SDL_NextState(Wait);
}

// Has three kinds of outcome: an abort to the session layer, a SAR with the rejection, or a
// P_Connect_ind to the user. The first two set vivo to 0, so ConnectInd ends the controller, and
// the user hears nothing of them.
void PresCtl::P_Validar_CInd() {
  Procedimiento("P_Validar_CInd");
  vivo = 1;
  sar.rechazado = 0;
  sar.version_rechazada = 0;
  // Sends whatever resultado_cripto holds as the diagnostic, so that must be set before the call.
  auto abortar = [this] {
    vivo = 0;
    AbortarSesion(causa_pres::kProtocolo, resultado_cripto);
  };
  if (SAP_StringToStruct(&unidad, &sap, &perfil) == 0) {
    resultado_cripto = diag_pres::kPdu;
    Eoi(eoi_pres::kSapIlegible);
    abortar();
    return;
  }
  const T_Notificacion& n = sap.notificacion;
  if (VersionAdmitida(n.version)) {
    if (n.version != perfil.num_version) Eoi(eoi_pres::kOtraVersion);
  } else {
    sar.rechazado = 1;
    sar.version_rechazada = 1;
    Eoi(eoi_pres::kVersion);
  }
  const bool cripto = perfil.version_cripto != PS_CRIPTO_NO;
  // Parameters must be equal on both sides, except the connection type, which is a bit mask: only
  // bits missing from tipo_red count. A SAP with 5 against a profile with 4 leaves 1 and is
  // rejected; 4 against 6 leaves 0 and passes. Confidentiality and authentication matter only when
  // the profile uses cryptography.
  const struct {
    bool distinto;
    int32_t codigo;
  } kComprobaciones[] = {
      {n.longitud_transmision != perfil.longitud_tampon, eoi_pres::kLongitud},
      {sap.sincronismo != 0, eoi_pres::kSincronismo},
      {n.compresion != perfil.compresion, eoi_pres::kCompresion},
      {n.cifrado != perfil.version_cripto, eoi_pres::kCifrado},
      {(n.tipo_conexion & ~perfil.tipo_red) != 0, eoi_pres::kTipoConexion},
      {n.crc != perfil.crc, eoi_pres::kCrc},
      {cripto && n.confidencialidad != perfil.confidencialidad, eoi_pres::kConfidencialidad},
      {cripto && n.autenticacion != perfil.autenticacion, eoi_pres::kAutenticacion},
      {n.desconexion_automatica != perfil.desconexion_automatica, eoi_pres::kDesconexion},
  };
  // The loop does not stop at the first difference, so the operator gets one EOI for each
  // parameter that disagrees.
  for (const auto& c : kComprobaciones) {
    if (!c.distinto) continue;
    sar.rechazado = 1;
    Eoi(c.codigo);
  }
  if (sar.rechazado != 0) {
    sar.cambio_clave = 0;
    vivo = 0;
    P_Mandar_CRes();
    return;
  }
  xPRES_KCTX_set(&ctx_recepcion);
  if (cripto) {
    sap.cifrado.cambio_clave = n.cambio_clave;
    resultado_cripto = PRES_GetSAXCrypt(&sap.cifrado, &perfil, &ctx_recepcion, &motivo_cripto);
    if (resultado_cripto == SAX_ERR_INCERTIDUMBRE) {
      Eoi(eoi_pres::kIncertidumbre, motivo_cripto);
    } else if (resultado_cripto >= 90 && resultado_cripto <= 98) {
      // Codes 90 to 98 become EOI 22 to 30. The uncertainty error is tested first because it has
      // its own EOI, 32.
      Eoi(resultado_cripto - 68, motivo_cripto);
    }
    if (resultado_cripto != 0) {
      abortar();
      return;
    }
    if (n.cambio_clave != 0) Eoi(eoi_pres::kCambioRecibido);
  }
  if (n.version > 40 && SAP_FechaValida(sap.identificador) == 0) {
    vivo = 0;
    Eoi(eoi_pres::kFecha);
    AbortarSesion(causa_pres::kProtocolo, diag_pres::kFecha);
    return;
  }
  // The signal carries this controller's pid, so that the user can address its P_Connect_res here.
  auto ind = xGetSignal<sig::P_Connect_ind>();
  ind->param.perfil = perfil;
  ind->param.pid = SELF;
  SDL_Output(std::move(ind));
  conversion = n.caracter_set;
}

void PresCtl::ConnectRes(Senal& s) {
  // Stored before the answer is built, because P_Mandar_CRes may have to abort towards this user.
  usuario = Param<sig::P_Connect_res>(s).pid;
  // Only the side that was called proposes, and only with DES22 and a profile that asks for it.
  const bool proponer = perfil.version_cripto == PS_CRIPTO_V22 && perfil.cambio_clave != 0 && iniciador == 0;
  sar.cambio_clave = proponer ? 1 : 0;
  // Must come before the key change SAP: this step reads the peer's SAP from sap, and
  // P_Mandar_CReq writes our own SAP over it.
  P_Mandar_CRes();
  if (resultado_cripto != 0) {
    Fin();
    return;
  }
  // The answering side renews its own sending key with a SAP of its own;
  // when that SAP cannot be built nothing is sent and the connection stands.
  if (proponer) P_Mandar_CReq(1);
  SDL_NextState(Wait);
}

// Sends both acceptances and rejections; sar.rechazado, set by P_Validar_CInd, tells them apart. A
// rejection skips the cryptography and the key change.
void PresCtl::P_Mandar_CRes() {
  Procedimiento("P_Mandar_CRes");
  SetSarCodes(&sar, &perfil);
  std::memcpy(sar.identificador, sap.identificador, sizeof sar.identificador);
  const T_Notificacion& n = sap.notificacion;
  const bool cripto = perfil.version_cripto != PS_CRIPTO_NO;
  // Repeats the comparisons of P_Validar_CInd to tell the peer which parameters differ, 1 meaning
  // different: a length of 2048 against 4096 sets the first flag. If only the version was refused
  // these stay 0 and version_rechazada carries the reason.
  sar.longitud_transmision = n.longitud_transmision != perfil.longitud_tampon;
  sar.sincronismo = sap.sincronismo != 0;
  sar.compresion = n.compresion != perfil.compresion;
  sar.cifrado_respuesta = n.cifrado != perfil.version_cripto;
  sar.tipo_conexion = (n.tipo_conexion & ~perfil.tipo_red) != 0;
  sar.desconexion_automatica = n.desconexion_automatica != perfil.desconexion_automatica;
  sar.crc = n.crc != perfil.crc;
  sar.confidencialidad = cripto && n.confidencialidad != perfil.confidencialidad;
  sar.autenticacion = cripto && n.autenticacion != perfil.autenticacion;
  sar.caracter_set = 0;
  resultado_cripto = 0;
  motivo_cripto.clear();
  if (sar.rechazado == 0) {
    xPRES_KCTX_set(&ctx_emision);
    if (cripto) {
      sar.cifrado.cambio_clave = 0;
      resultado_cripto = PRES_SetSAXCrypt(&sar.cifrado, &perfil, &ctx_emision, 1, &motivo_cripto);
      if (resultado_cripto == 0) {
        bool escribir = sap.cifrado.backup_usado != 0;
        if (sap.cifrado.cambio_clave != 0) {
          // The old receiving key is saved before the next call replaces it. In the opposite order
          // the reserve slot would receive the new key and the old one would be lost.
          std::memcpy(perfil.clave_reserva, perfil.clave_recepcion, sizeof perfil.clave_reserva);
          resultado_cripto = PRES_CambioClaveDes22(sap.cifrado.clave_nueva, perfil.clave_kek,
                                                   perfil.clave_recepcion, &ctx_recepcion);
          escribir = true;
        }
        if (resultado_cripto == 0 && escribir) {
          // The profile is written before the SAR is sent, so the peer does not see its key change
          // accepted unless the new key was stored here.
          perfil_escrito = ModificarSesion(contexto(), &perfil);
          if (perfil_escrito == 0) resultado_cripto = diag_pres::kPerfil;
        }
      }
    }
    // Session and user are both told and no SAR goes out; ConnectRes then calls Fin.
    if (resultado_cripto != 0) {
      AbortarSesion(causa_pres::kProtocolo, resultado_cripto);
      AbortarUsuario(causa_pres::kProtocolo, resultado_cripto, motivo_cripto);
      return;
    }
  }
  unidad = T_SSDU{};
  resultado_cripto = SAR_StructToString(&sar, &unidad, &perfil);
  auto res = xGetSignal<sig::S_Connect_res>();
  res->param = unidad;
  SDL_Output(std::move(res), socio);
}

// ---- Aborts and RTSE ----

void PresCtl::AbortReq(Senal& s) {
  const T_PAbortReq& p = Param<sig::P_Abort_req>(s);
  sesion = p.sesion;
  // The name comes from a signal, so its last byte is forced to zero before it is used as text.
  sesion.texto[Session_Type::kLongitud - 1] = '\0';
  diagnostico = p.e11;
  diag_aborto = p.diag;
  // 42: the peer's PDU was not understood; the session layer is not told.
  if (diag_aborto != diag_pres::kPdu) {
    auto ab = xGetSignal<sig::S_Abort_req>();
    ab->param = p;
    ab->param.sesion = sesion;
    SDL_Output(std::move(ab));
  }
  Fin();
}

// The user is told before Fin, with the peer's diagnostic put into words where it is a crypto
// code.
void PresCtl::AbortInd(Senal& s) {
  const T_SAbortInd& p = Param<sig::S_Abort_ind>(s);
  diagnostico = p.e11;
  diag_aborto = p.diag;
  auto ind = xGetSignal<sig::P_Abort_ind>();
  ind->param.e11 = p.e11;
  ind->param.diag = p.diag;
  std::snprintf(ind->param.motivo, sizeof ind->param.motivo, "%s", MotivoDelRemoto(p.diag).c_str());
  SDL_Output(std::move(ind), usuario);
  Fin();
}

void PresCtl::RtseId(Senal& s) {
  const T_Rtse_Id& p = Param<sig::Rtse_Id>(s);
  rtse_emisor = p.emisor;
  rtse_receptor = p.receptor;
  rtse_conocido = true;
  // Both pids null means there is no RTSE to serve, and the connection ends; one valid pid is
  // enough to go on.
  if (rtse_emisor == SDL_NULL && rtse_receptor == SDL_NULL) {
    Fin();
    return;
  }
  // What came from the peer before RTSE's pair was known goes now, in order.
  while (!retenidas.empty()) {
    // Each entry is moved out before pop_front destroys it, and is already off the queue when
    // ParaRtse runs.
    auto [rol, senal] = std::move(retenidas.front());
    retenidas.pop_front();
    ParaRtse(rol, std::move(senal));
  }
  SDL_NextState(Wait);
}

void PresCtl::Transicion(int numero, Senal& s) {
  switch (numero) {
    case 0:
      // Transition 0 prepares both contexts before any connection signal uses them.
      PRES_KCTX_new(&ctx_emision);
      PRES_KCTX_new(&ctx_recepcion);
      SDL_NextState(Wait);
      return;
    case kConnectReq: ConnectReq(s); return;
    case kConnectInd: ConnectInd(s); return;
    case kConnectCon: ConnectCon(s); return;
    case kConnectRes: ConnectRes(s); return;
    case kAbortReq: AbortReq(s); return;
    case kAbortInd: AbortInd(s); return;
    case kRtseId: RtseId(s); return;
    default: break;
  }
  // Numbers above kDatos belong to the data phase; any other number without a case is ignored and
  // the controller stays in Wait.
  if (numero > kDatos) {
    Datos(s);
    return;
  }
  SDL_NextState(Wait);
}
