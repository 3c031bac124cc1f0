// pres_mon: routes P_Connect.req, S_Connect.ind and P_Abort.req to the
// controller of their session, creating one for a connection that opens.
#include "protocol/presentacion/presentacion.h"

void PresMon::Transicion(int numero, Senal& s) {
  switch (numero) {
    case 0:
      SDL_NextState(ESTADO_Wait);
      return;
    case kConnectReq: {
      const T_PConnectReq& p = Param<sig::P_Connect_req>(s);
      Session_Type clave;
      clave.asignar(p.perfil.sesion, sizeof p.perfil.sesion);
      ResultadoAlta r = Alta(clave);
      if (r.tipo == ResultadoAlta::kNoHay) {
        auto ind = xGetSignal<sig::P_Abort_ind>();
        ind->param.e11 = T_E11{0, 0, causa_pres::kSinSlot};
        ind->param.diag = 0;
        SDL_Output(std::move(ind), p.pid);
        break;
      }
      if (r.tipo != ResultadoAlta::kEncontrado) Ocupar(r.slot, clave, SDL_Create(proc::pres_ctl));
      Reenviar<sig::P_Connect_req>(s, Slot(r.slot).pid[0]);
      break;
    }
    case kConnectInd: {
      const T_SConnectInd& p = Param<sig::S_Connect_ind>(s);
      Session_Type clave;
      clave.asignar(p.perfil.sesion, sizeof p.perfil.sesion);
      ResultadoAlta r = Alta(clave);
      if (r.tipo == ResultadoAlta::kNoHay) {
        auto ab = xGetSignal<sig::S_Abort_req>();
        ab->param.sesion = clave;
        ab->param.e11 = T_E11{0, 0, causa_pres::kSinSlot};
        ab->param.diag = 0;
        SDL_Output(std::move(ab));
        break;
      }
      if (r.tipo != ResultadoAlta::kEncontrado) Ocupar(r.slot, clave, SDL_Create(proc::pres_ctl));
      Reenviar<sig::S_Connect_ind>(s, Slot(r.slot).pid[0]);
      break;
    }
    case kAbortReq: {
      const T_PAbortReq& p = Param<sig::P_Abort_req>(s);
      Session_Type clave = p.sesion;
      clave.texto[Session_Type::kLongitud - 1] = '\0';
      // Only a live controller gets it; a search that ends on a free slot
      // leaves it free.
      ResultadoAlta r = Alta(clave);
      if (r.tipo == ResultadoAlta::kEncontrado) Reenviar<sig::P_Abort_req>(s, Slot(r.slot).pid[0]);
      break;
    }
    default:
      break;
  }
  SDL_NextState(ESTADO_Wait);
}

TipoProceso TipoPresMon() {
  TipoProceso t("pres_mon", {"Wait"}, [] { return std::make_unique<PresMon>(); });
  t.Entrada(ESTADO_Wait, sig::P_Connect_req::id, PresMon::kConnectReq);
  t.Entrada(ESTADO_Wait, sig::S_Connect_ind::id, PresMon::kConnectInd);
  t.Entrada(ESTADO_Wait, sig::P_Abort_req::id, PresMon::kAbortReq);
  return t;
}
