// acse_mon: routes the association signals to the controller of their
// session, creating one when an association opens, and fans status queries
// out.
#include "protocol/acse/acse.h"

// Runs as a one-state process: TipoAcseMon ties each accepted signal to a transition number, and
// Transicion handles it and goes back to Wait. Association requests and incoming connects look up
// their session with Alta, then reuse the controller in the slot's pid[0] or have Crear start one
// and record it there. Both monitor ids must arrive before the first association, because Crear
// copies them into the start record.
SDL_PId AcseMon::Crear(int slot, const Session_Type& sesion) {
  auto inicio = xGetSignal<sig::Inicio_acse_ctl>();
  inicio->param = T_InicioAcse{rtse_mon, ftam_mon};
  const SDL_PId pid = SDL_Create(proc::acse_ctl, std::move(inicio));
  Ocupar(slot, sesion, pid);
  return pid;
}

void AcseMon::Transicion(int numero, Senal& s) {
  switch (numero) {
    case 0: break;
    case kRtseMonitorId: rtse_mon = SENDER; break;
    case kFtamMonitorId: ftam_mon = SENDER; break;
    case kAssocReq: {
      const T_AAssocReq& p = Param<sig::A_Assoc_req>(s);
      Session_Type clave;
      clave.asignar(p.perfil.sesion, sizeof p.perfil.sesion);
      ResultadoAlta r = Alta(clave);
      if (r.tipo == ResultadoAlta::kNoHay) {
        auto ind = xGetSignal<sig::A_Abort_ind>();
        // With no slot there is no controller to answer, so the requester gets the abort directly,
        // with diagnostic 0 and cause 3.
        ind->param = T_AAbortInd{0, 3};
        SDL_Output(std::move(ind), p.pid);
        break;
      }
      const SDL_PId ctl = r.tipo == ResultadoAlta::kEncontrado ? Slot(r.slot).pid[0] : Crear(r.slot, clave);
      Reenviar<sig::A_Assoc_req>(s, ctl);
      break;
    }
    case kConnectInd: {
      const T_PConnectInd& p = Param<sig::P_Connect_ind>(s);
      Session_Type clave;
      clave.asignar(p.perfil.sesion, sizeof p.perfil.sesion);
      ResultadoAlta r = Alta(clave);
      if (r.tipo == ResultadoAlta::kNoHay) {
        auto ab = xGetSignal<sig::P_Abort_req>();
        ab->param.sesion = clave;
        ab->param.e11 = T_E11{0, 0, 3};
        ab->param.diag = 0;
        SDL_Output(std::move(ab));
        break;
      }
      // An incoming call that crosses the session's own outgoing one finds the slot taken and
      // reaches that same controller, which settles the collision.
      const SDL_PId ctl = r.tipo == ResultadoAlta::kEncontrado ? Slot(r.slot).pid[0] : Crear(r.slot, clave);
      Reenviar<sig::P_Connect_ind>(s, ctl);
      break;
    }
    case kAbortReq: {
      Session_Type clave = Param<sig::A_Abort_req>(s).sesion;
      // Forces a terminator, so a name that fills the whole field still ends inside it.
      clave.texto[Session_Type::kLongitud - 1] = '\0';
      ResultadoAlta r = Alta(clave);
      // An abort for a session without a controller is dropped with no reply.
      if (r.tipo == ResultadoAlta::kEncontrado) Reenviar<sig::A_Abort_req>(s, Slot(r.slot).pid[0]);
      break;
    }
    case kESTS: {
      Session_Type clave = Param<sig::ESTS>(s);
      clave.texto[Session_Type::kLongitud - 1] = '\0';
      auto estado = [this](const Info_Monitor& e) {
        if (e.pid[0] == SDL_NULL || IsStopped(e.pid[0])) return;
        auto q = xGetSignal<sig::ESTS>();
        q->param = e.sesion;
        SDL_Output(std::move(q), e.pid[0]);
      };
      if (clave == GENERIC_SESSION) {
        for (int n = 1; n <= Datos_Monitor::kSlots; ++n) estado(Slot(n));
        break;
      }
      bool hay = false;
      for (int n = 1; n <= Datos_Monitor::kSlots && !hay; ++n) {
        if (Slot(n).sesion == clave) {
          hay = true;
          // A match counts even if estado sends nothing because the controller has stopped; 77
          // means that no slot holds the name.
          estado(Slot(n));
        }
      }
      if (!hay) EnviarEOI(clave, 77);
      break;
    }
    default: break;
  }
  SDL_NextState(ESTADO_Wait);
}

TipoProceso TipoAcseMon() {
  TipoProceso t("acse_mon", {"Wait"}, [] { return std::make_unique<AcseMon>(); });
  // A new signal needs both an entry here and a case in Transicion, whose default ignores unknown
  // numbers.
  t.Entrada(ESTADO_Wait, sig::Rtse_Monitor_Id::id, AcseMon::kRtseMonitorId);
  t.Entrada(ESTADO_Wait, sig::Ftam_Monitor_Id::id, AcseMon::kFtamMonitorId);
  t.Entrada(ESTADO_Wait, sig::A_Assoc_req::id, AcseMon::kAssocReq);
  t.Entrada(ESTADO_Wait, sig::P_Connect_ind::id, AcseMon::kConnectInd);
  t.Entrada(ESTADO_Wait, sig::A_Abort_req::id, AcseMon::kAbortReq);
  t.Entrada(ESTADO_Wait, sig::ESTS::id, AcseMon::kESTS);
  return t;
}
