// tran_ctl: one session's transport connection (connection management and
// data transfer).
#include <cstdio>
#include <cstring>

#include "protocol/soporte/pdu.h"
#include "protocol/soporte/unidad.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/transporte/transporte.h"

namespace {

constexpr SDL_Duration kTCRUCE{5'000'000'000LL};
constexpr SDL_Duration kWBLOCK{1'000'000'000LL};
// At most one line a second about units of an unknown PDU, per connection.
constexpr SDL_Duration kInformeDesconocidas{1'000'000'000LL};
// Text of the EOI of a confirmation that reaches a closed controller.
constexpr const char* kCC = "[CC]";

}  // namespace

// ---- Outputs ----

void TranCtl::NConnectReq() {
  auto s = xGetSignal<sig::N_Connect_req>();
  s->param.con = con;
  s->param.disp = disp;
  s->param.version = perfil.num_version;
  SDL_Output(std::move(s));
}

void TranCtl::NConnectRes() {
  auto s = xGetSignal<sig::N_Connect_res>();
  s->param.id = id_propio;
  s->param.red = red;
  SDL_Output(std::move(s));
}

void TranCtl::NDisconnectReq(const T_E11& e, int32_t red_conexion) {
  auto s = xGetSignal<sig::N_Disconnect_req>();
  s->param.e11 = e;
  s->param.red = red_conexion;
  SDL_Output(std::move(s));
}

void TranCtl::TConnectInd() {
  auto s = xGetSignal<sig::T_Connect_ind>();
  s->param.perfil = perfil;
  s->param.pid = SELF;
  s->param.con = con;
  SDL_Output(std::move(s));
}

void TranCtl::TDisconnectInd(const T_E11& e) {
  auto s = xGetSignal<sig::T_Disconnect_ind>();
  s->param = e;
  SDL_Output(std::move(s), sesion_pid);
}

// ---- Helpers of the transitions ----

// Whether a signal waits that CLOSED serves. What CLOSED drops (the units
// of the connection that ended, in flight both ways when it ends) is no
// reason to stay: a controller kept for them alone would wait in CLOSED for
// good, holding its session's slot.
bool TranCtl::HayQueServir() const {
  const TipoProceso& tipo_ctl = nucleo().sistema().TipoDeProceso(tipo());
  for (int s : nucleo().Puerto(SELF)) {
    if (tipo_ctl.Buscar(CLOSED, s).codigo != MANEJO_DESCARTAR) return true;
  }
  return false;
}

// The controller's end: stop (dropping what waits for the connection that
// ended) unless a signal waits that CLOSED serves; then serve it from CLOSED
// with the connection's variables cleared.
void TranCtl::Fin() {
  InformarDesconocidas(true);
  SDL_SimpleReset(sig::TESPERA::id);
  if (!HayQueServir()) {
    SDL_Stop();
    return;
  }
  SDL_SimpleReset(sig::TCRUCE::id);
  // A unit left waiting for the channel belongs to the connection that
  // ended: its remaining pieces never go out on a later one. So does a unit
  // half received: the next connection's first unit is not joined to it.
  SDL_SimpleReset(sig::WBLOCK::id);
  salida.reset();
  if (entrada) entrada->param.longitud = 0;
  esperando_mas = 0;
  cruce = 0;
  red = 0;
  id_propio = -1;
  SDL_NextState(CLOSED);
}

// The session's answer to an incoming call is awaited for TIME OUT (1 s at
// least): a session that never answers does not hold its slot for good.
SDL_Duration TranCtl::Espera() const {
  const int64_t s = perfil.time_out[0] > 0 ? perfil.time_out[0] : 1;
  return SDL_Duration_Lit(s, 0);
}

void TranCtl::EsperarRespuesta() {
  SDL_SimpleReset(sig::TESPERA::id);
  SDL_Set(xPlus_SDL_Duration(SDL_Now(), Espera()), sig::TESPERA::id);
  SDL_NextState(WFTRESP);
}

// The wait of `estado` ran out: the incoming call is given up (WFTRESP: the
// channel is told to end it) and the controller ends.
void TranCtl::FinDeEspera(const char* nombre_estado) {
  char texto[96];
  std::snprintf(texto, sizeof texto, "(sin respuesta en %s tras %lld s)", nombre_estado,
                static_cast<long long>(Espera().ns / 1'000'000'000LL));
  EnviarEOI(sesion, eoi_tran::kAbandonada, texto);
  Alarma("[INFO] [%s %s] ID%d %s\n", nombre_estado, sesion.c_str(), id_propio, texto);
  if (estado() == WFTRESP) NDisconnectReq(T_E11{id_propio, 0, diag_tran::kNoDeseada}, red);
  Fin();
}

void TranCtl::TomarConexion(const T_NConnectInd& p) {
  perfil = p.perfil;
  con = p.con;
}

void TranCtl::Confirmada(const T_NConnectCon& c) {
  id_confirmado = c.id;
  tpl = c.tpl;
  cola = c.cola;
}

// The connection is up: data may flow, and for TCRUCE a further incoming
// call for the session is taken for a crossing one.
void TranCtl::Abrir() {
  puede_enviar = 1;
  cruce = 1;
  SDL_Set(xPlus_SDL_Duration(SDL_Now(), kTCRUCE), sig::TCRUCE::id);
}

void TranCtl::CruceEnWfcc(Senal& s) {
  TomarConexion(Param<sig::N_Connect_ind>(s));
  Alarma("[INFO] [T_WFCC %s] N_Connect.ind L:%d R:%d\n", sesion.c_str(), id_propio, con.id_conexion);
  if (xStrCmp(xTexto(perfil.codigo_local), xTexto(perfil.codigo_remoto)) > 0) {
    NDisconnectReq(T_E11{con.id_conexion, 0, diag_tran::kCruce}, red);
    EnviarEOI(sesion, eoi_tran::kCruceRechazado);
    Alarma("[INFO] [NEXT T_WFCC %s] CId:%d\n", sesion.c_str(), con.id_conexion);
    SDL_NextState(WFCC);
    return;
  }
  // This side answers the remote call; the confirmation of its own call, if
  // it still comes, is dropped in WFTRESP.
  TConnectInd();
  id_propio = con.id_conexion;
  red = con.red & 0xFF;
  EsperarRespuesta();
}

void TranCtl::NuevaEnOpen(Senal& s) {
  TomarConexion(Param<sig::N_Connect_ind>(s));
  if (cruce != 0) {
    NDisconnectReq(T_E11{con.id_conexion, 0, diag_tran::kSegundaLlamada}, red);
    SDL_SimpleReset(sig::TCRUCE::id);
    cruce = 0;
    // Repeated at will by any host that sends the session's codes: a trace
    // line, not an alarm.
    Log(2, "[INFO] [T_OPEN %s] N_Connect.ind ID%d (CRUCE)\n", sesion.c_str(), con.id_conexion);
    SDL_NextState(OPEN);
    return;
  }
  NDisconnectReq(T_E11{id_propio, 0, diag_tran::kSegundaLlamada}, red);
  InformarDesconocidas(true);
  if (!IsStopped(sesion_pid)) TDisconnectInd(T_E11{id_propio, 0, diag_tran::kReemplazada});
  id_propio = con.id_conexion;
  red = con.red & 0xFF;
  Alarma("[INFO] [NEXT T_WFTRESP %s] N_Connect.ind ID%d en T_OPEN\n", sesion.c_str(), id_propio);
  TConnectInd();
  EsperarRespuesta();
}

void TranCtl::DesconexionRed(Senal& s) {
  e11 = Param<sig::N_Disconnect_ind>(s);
  if (e11.id != id_propio) {
    Log(1, "[INFO] [T_OPEN/T_WFCC %s] N_Disconnect.ind E11.ID%d ID%d\n", sesion.c_str(), e11.id, id_propio);
    SDL_NextState(estado());
    return;
  }
  if (!IsStopped(sesion_pid)) TDisconnectInd(e11);
  if (EsLiberacionPX(e11.causa) == 0 &&
      (e11.diag == diag_tran::kCruce || e11.diag == diag_tran::kSegundaLlamada)) {
    Log(1, "[INFO] [T_OPEN/T_WFCC %s] N_Disconnect.ind ID%d D=%d\n", sesion.c_str(), e11.id, e11.diag);
  }
  Fin();
}

// ---- Data transfer ----

void TranCtl::T_Insertar_Crc() {
  Procedimiento("T_Insertar_Crc");
  T_SSDU& u = salida->param;
  crc = (perfil.crc != 0 || LlevaCrcSiempre(u.pdu)) ? 1 : 0;
  InsertSession(&u, &perfil);
  InsertCrc(crc, &u, perfil.compresion, 0);
}

// Hands the unit's next pieces to the channel while it takes them; waits
// WBLOCK while it is busy (ended early as soon as the channel's way takes
// pieces again), and abandons the rest of the unit after the eleventh
// refusal.
void TranCtl::EnviarUnidad() {
  for (;;) {
    listo = xOutReady(con.red, cola.instancia, kLimiteSalida);
    if (listo != 0) {
      // The piece is cut straight into the signal that carries it; its
      // record is not cleared first, as every field read is set here and
      // the piece's bytes are read up to its length.
      auto s = xGetSignalSinIniciar<sig::N_Data_req>();
      mas = Segmentar(&salida->param, &s->param.trozo, &offset, tpl);
      s->param.id = id_propio;
      s->param.red = con.red;
      s->param.cola = cola;
      SDL_Output(std::move(s));
      ocupado = 0;
      if (mas != 0) continue;
      break;
    }
    if (ocupado <= kMaxEsperasWBLOCK) {
      SDL_Set(xPlus_SDL_Duration(SDL_Now(), kWBLOCK), sig::WBLOCK::id);
      xAvisoOutReady(cola.instancia, kLimiteSalida, sig::WBLOCK::id);
      puede_enviar = 0;
      SDL_NextState(OPEN);
      return;
    }
    Alarma("[INFO] [T_OPEN %s] T_Sync(FALSE) ID%d SDU%d)\n", sesion.c_str(), id_propio, salida->param.pdu);
    listo = 0;
    break;
  }
  const bool sfp = salida->param.pdu == PDU_SFP;
  salida.reset();
  if (sfp) {
    auto s = xGetSignal<sig::T_Sync>();
    s->param.listo = listo;
    SDL_Output(std::move(s), sesion_pid);
  }
  puede_enviar = 1;
  SDL_NextState(OPEN);
}

void TranCtl::InformarDesconocidas(bool fin_conexion) {
  if (desconocidas == 1) {
    Alarma("%s: PDU desconocida (ln=%d)\n", sesion.c_str(), largo_desconocida);
  } else if (desconocidas > 1) {
    Alarma("%s: PDU desconocida (ln=%d) (%d veces)\n", sesion.c_str(), largo_desconocida, desconocidas);
  }
  if (desconocidas > 0) informe_desconocidas = SDL_Now();
  desconocidas = 0;
  // The next connection writes its first line at once.
  if (fin_conexion) informe_desconocidas = SDL_Time{-1};
}

// Checks the whole unit gathered in `entrada`; an accepted one goes up as it
// stands (the signal itself, no copy), a refused one stays for reuse.
void TranCtl::T_Validar_Crc() {
  Procedimiento("T_Validar_Crc");
  T_SSDU& u = entrada->param;
  NombrePDU(&u);
  if (u.pdu == PDU_NINGUNO) {
    // A peer that sends nothing but junk gets one line a second, not one
    // per unit.
    ++desconocidas;
    largo_desconocida = u.longitud;
    if (informe_desconocidas.ns < 0 ||
        SDL_Now() >= xPlus_SDL_Duration(informe_desconocidas, kInformeDesconocidas)) {
      InformarDesconocidas(false);
    }
    return;
  }
  crc = (perfil.crc != 0 || LlevaCrcSiempre(u.pdu)) ? 1 : 0;
  crc_ok = CheckCrc(crc, &u, perfil.compresion);
  if (crc_ok == 0) {
    EnviarEOI(sesion, eoi_tran::kCrcErroneo);
    return;
  }
  if (ExtractSession(&u, &perfil) == 0) return;
  u.longitud -= kLongCodigoPdu;
  SDL_Output(std::move(entrada), sesion_pid);
}

// ---- Transitions ----

int TranCtl::Condicion(int estado, int senal) {
  if (estado == OPEN && senal == sig::T_Data_req::id) return puede_enviar != 0 ? MANEJO_ENTRADA : MANEJO_GUARDAR;
  return MANEJO_GUARDAR;
}

void TranCtl::Transicion(int numero, Senal& senal) {
  switch (numero) {
    case 0: {
      const T_Inicio40& p = Param<sig::Inicio_tran_ctl>(senal);
      sesion.asignar(reinterpret_cast<const char*>(p.datos), sizeof p.datos);
      SDL_NextState(CLOSED);
      return;
    }

    case kClosedTConnectReq:
    case kWftrespTConnectReq: {
      const T_TConnectReq& p = Param<sig::T_Connect_req>(senal);
      perfil = p.perfil;
      sesion_pid = p.pid;
      con = p.con;
      disp = p.disp;
      if (numero == kWftrespTConnectReq) {
        Alarma("[INFO] [T_WFTRESP %s] T_Connect.req ID%d ignorado\n", sesion.c_str(), con.id_conexion);
        SDL_NextState(WFTRESP);
        return;
      }
      eoi.sesion = sesion;
      id_propio = con.id_conexion;
      red = con.red & 0xFF;
      NConnectReq();
      SDL_NextState(WFCC);
      return;
    }

    case kClosedNConnectInd:
      TomarConexion(Param<sig::N_Connect_ind>(senal));
      eoi.sesion = sesion;
      id_propio = con.id_conexion;
      red = con.red & 0xFF;
      TConnectInd();
      EsperarRespuesta();
      return;

    case kClosedNConnectCon:
      Confirmada(Param<sig::N_Connect_con>(senal));
      EnviarEOI(sesion, eoi_tran::kAbandonada, kCC);
      Alarma("[INFO] [T_CLOSED %s] N_Connect.con ID%d -> N_Disconnect.req ID%d\n", sesion.c_str(), id_propio,
             id_confirmado);
      NDisconnectReq(T_E11{id_confirmado, 0, diag_tran::kNoDeseada}, red);
      Fin();
      return;

    case kClosedNDisconnectInd:
      e11 = Param<sig::N_Disconnect_ind>(senal);
      Log(2, "[INFO] [T_CLOSED %s] N_Disconnect.ind ignorado\n", sesion.c_str());
      Fin();
      return;

    case kCerradoTDisconnectReq: {
      const T_TDisconnectReq& p = Param<sig::T_Disconnect_req>(senal);
      sesion = p.sesion;
      e11 = p.e11;
      Log(1, "[INFO] [T_WFDISC/T_CLOSED %s] T_Disconnect.req ID%d ignorado\n", sesion.c_str(), e11.id);
      Fin();
      return;
    }

    case kWftrespTConnectRes:
      id_propio = Param<sig::T_Connect_res>(senal).id;
      sesion_pid = senal.sender;
      SDL_SimpleReset(sig::TESPERA::id);
      Abrir();
      NConnectRes();
      SDL_NextState(OPEN);
      return;

    case kWftrespNConnectInd:
      TomarConexion(Param<sig::N_Connect_ind>(senal));
      Log(2, "[INFO] [T_WFTRESP %s] N_Connect.ind ID%d ignorado\n", sesion.c_str(), con.id_conexion);
      NDisconnectReq(T_E11{con.id_conexion, 0, diag_tran::kSegundaLlamada}, red);
      SDL_NextState(WFTRESP);
      return;

    case kWftrespNDisconnectInd:
      e11 = Param<sig::N_Disconnect_ind>(senal);
      if (e11.id == id_propio) {
        SDL_NextState(WFDISC);
        return;
      }
      Log(1, "[INFO] [T_WFTRESP %s] N_Disconnect.ind ignorado ID%d\n", sesion.c_str(), e11.id);
      SDL_NextState(WFTRESP);
      return;

    case kAbiertoTDisconnectReq: {
      const T_TDisconnectReq& p = Param<sig::T_Disconnect_req>(senal);
      sesion = p.sesion;
      e11 = p.e11;
      NDisconnectReq(e11, red);
      if (e11.id != id_propio) {
        Log(1, "[INFO] [T_WFTRESP/T_OPEN %s] T_Disconnect.req ID%d ??\n", sesion.c_str(), e11.id);
      }
      Fin();
      return;
    }

    case kWfccNConnectCon:
      Confirmada(Param<sig::N_Connect_con>(senal));
      if (IsStopped(sesion_pid)) {
        EnviarEOI(sesion, eoi_tran::kAbandonada);
        Alarma("[INFO] [T_WFCC %s] N_Connect.con ID%d -> N_Disconnect.req ID%d\n", sesion.c_str(), id_propio,
               id_confirmado);
        NDisconnectReq(T_E11{id_confirmado, 0, diag_tran::kNoDeseada}, red);
        Fin();
        return;
      }
      if (id_confirmado != id_propio) {
        Alarma("[INFO] [T_WFCC %s] N_Connect.con ID%d ignorado (ID%d)\n", sesion.c_str(), id_confirmado,
               id_propio);
        SDL_NextState(WFCC);
        return;
      }
      Abrir();
      {
        auto s = xGetSignal<sig::T_Connect_con>();
        s->param.id = id_propio;
        SDL_Output(std::move(s), sesion_pid);
      }
      SDL_NextState(OPEN);
      return;

    case kWfccNConnectInd:
      CruceEnWfcc(senal);
      return;

    case kWfccTDisconnectReq: {
      const T_TDisconnectReq& p = Param<sig::T_Disconnect_req>(senal);
      sesion = p.sesion;
      e11 = p.e11;
      EnviarEOI(sesion, eoi_tran::kAbandonada);
      NDisconnectReq(e11, red);
      Log(1, "[INFO] [T_WFCC %s] T_Disconnect.req %d\n", sesion.c_str(), e11.id);
      Fin();
      return;
    }

    case kNDisconnectInd:
      DesconexionRed(senal);
      return;

    case kOpenNConnectCon:
      Confirmada(Param<sig::N_Connect_con>(senal));
      SDL_NextState(OPEN);
      return;

    case kOpenNConnectInd:
      NuevaEnOpen(senal);
      return;

    case kOpenTCRUCE:
      cruce = 0;
      SDL_NextState(OPEN);
      return;

    case kOpenTDataReq:
      // The unit is sent from the request's own signal, not from a copy.
      salida = TomarOCopiar<sig::T_Data_req>(senal);
      T_Insertar_Crc();
      offset = 0;
      ocupado = 0;
      EnviarUnidad();
      return;

    case kOpenWBLOCK:
      if (salida == nullptr) {
        SDL_NextState(OPEN);
        return;
      }
      ++ocupado;
      EnviarUnidad();
      return;

    case kOpenNDataInd:
      // Gathered straight from the signal that brought the piece into the
      // signal that takes the unit up. Its bytes are not zeroed first: every
      // reader keeps to what was gathered.
      if (!entrada) {
        entrada = xGetSignalSinIniciar<sig::T_Data_ind>();
        entrada->param.longitud = 0;
      }
      esperando_mas = Ensamblar(&Param<sig::N_Data_ind>(senal), &entrada->param);
      if (esperando_mas == 0) {
        T_Validar_Crc();
        if (entrada) entrada->param.longitud = 0;
      }
      SDL_NextState(OPEN);
      return;

    case kWfdiscTConnectRes:
      id_propio = Param<sig::T_Connect_res>(senal).id;
      if (id_propio == e11.id) {
        sesion_pid = senal.sender;
        TDisconnectInd(e11);
      }
      Log(1, "[INFO] [T_WFDISC %s] T_Connect.res %d\n", sesion.c_str(), id_propio);
      Fin();
      return;

    case kWftrespTESPERA:
      FinDeEspera("T_WFTRESP");
      return;

    case kWfdiscTESPERA:
      FinDeEspera("T_WFDISC");
      return;

    default:
      return;
  }
}

TipoProceso TipoTranCtl() {
  using T = TranCtl;
  TipoProceso t("tran_ctl", {"CLOSED", "WFTRESP", "WFCC", "OPEN", "WFDISC"}, [] { return std::make_unique<T>(); });
  t.Entrada(T::CLOSED, sig::T_Connect_req::id, T::kClosedTConnectReq);
  t.Entrada(T::CLOSED, sig::N_Connect_ind::id, T::kClosedNConnectInd);
  t.Entrada(T::CLOSED, sig::N_Connect_con::id, T::kClosedNConnectCon);
  t.Entrada(T::CLOSED, sig::N_Disconnect_ind::id, T::kClosedNDisconnectInd);
  t.Entrada(T::CLOSED, sig::T_Disconnect_req::id, T::kCerradoTDisconnectReq);
  t.Entrada(T::WFDISC, sig::T_Disconnect_req::id, T::kCerradoTDisconnectReq);
  t.Entrada(T::WFDISC, sig::T_Connect_res::id, T::kWfdiscTConnectRes);

  t.Entrada(T::WFTRESP, sig::T_Connect_res::id, T::kWftrespTConnectRes);
  t.Entrada(T::WFTRESP, sig::N_Connect_ind::id, T::kWftrespNConnectInd);
  t.Entrada(T::WFTRESP, sig::T_Connect_req::id, T::kWftrespTConnectReq);
  t.Entrada(T::WFTRESP, sig::N_Disconnect_ind::id, T::kWftrespNDisconnectInd);
  t.Entrada(T::WFTRESP, sig::T_Disconnect_req::id, T::kAbiertoTDisconnectReq);
  t.Entrada(T::WFTRESP, sig::TESPERA::id, T::kWftrespTESPERA);
  t.Entrada(T::WFDISC, sig::TESPERA::id, T::kWfdiscTESPERA);

  t.Entrada(T::WFCC, sig::N_Connect_con::id, T::kWfccNConnectCon);
  t.Entrada(T::WFCC, sig::N_Connect_ind::id, T::kWfccNConnectInd);
  t.Entrada(T::WFCC, sig::T_Disconnect_req::id, T::kWfccTDisconnectReq);
  t.Entrada(T::WFCC, sig::N_Disconnect_ind::id, T::kNDisconnectInd);

  t.Entrada(T::OPEN, sig::T_Disconnect_req::id, T::kAbiertoTDisconnectReq);
  t.Entrada(T::OPEN, sig::N_Disconnect_ind::id, T::kNDisconnectInd);
  t.Entrada(T::OPEN, sig::N_Connect_con::id, T::kOpenNConnectCon);
  t.Entrada(T::OPEN, sig::N_Connect_ind::id, T::kOpenNConnectInd);
  t.Entrada(T::OPEN, sig::TCRUCE::id, T::kOpenTCRUCE);
  t.Condicionada(T::OPEN, sig::T_Data_req::id, T::kOpenTDataReq);
  t.Entrada(T::OPEN, sig::WBLOCK::id, T::kOpenWBLOCK);
  t.Entrada(T::OPEN, sig::N_Data_ind::id, T::kOpenNDataInd);
  return t;
}
