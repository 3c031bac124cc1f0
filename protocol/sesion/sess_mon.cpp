// sess_mon: finds or creates each session's controller and routes to it the
// signals that name none; refuses with cause 3 when no slot is free.
#include "protocol/sesion/sesion.h"

// Next connection identifier, one for the whole process. CID_New leaves it between 1 and 32768.
int32_t g_uid = 0;

// Takes the counter modulo 32768 and stores the result plus one, so 32767 is followed by 0: the
// stored 32768 leaves remainder 0. The unsigned cast keeps the result at zero or above.
int32_t CID_New() {
  const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(g_uid) % 32768u);
  g_uid = id + 1;
  return id;
}

// Searches by `clave`, so the caller sets it first. Returns SDL_NULL when the table is full;
// `resultado` keeps the outcome: 0 found, 1 created, 2 no slot.
SDL_PId SessMon::Buscar() {
  ResultadoAlta r = Alta(clave);
  if (r.tipo == ResultadoAlta::kNoHay) {
    resultado = 2;
    return SDL_NULL;
  }
  if (r.tipo == ResultadoAlta::kNuevo) {
    resultado = 1;
    // Fills the slot before the return below reads the new PId from it.
    Ocupar(r.slot, clave, SDL_Create(proc::sess_ctl));
  } else {
    resultado = 0;
  }
  return Slot(r.slot).pid[0];
}

void SessMon::Transicion(int numero, Senal& senal) {
  switch (numero) {
    case 0:
      std::memset(&tabla_, 0, sizeof tabla_);
      break;
    case kSConnectReq: {
      const T_SConnectReq& p = Param<sig::S_Connect_req>(senal);
      clave = NombreSesion(p.perfil);
      SDL_PId ctl = Buscar();
      if (ctl == SDL_NULL) {
        auto ind = xGetSignal<sig::S_Abort_ind>();
        ind->param.e11 = T_E11{0, 0, causa_sess::kSinSlot};
        ind->param.diag = 0;
        SDL_Output(std::move(ind), p.pid);
        break;
      }
      auto req = xGetSignal<sig::S_Connect_req>();
      req->param = p;
      SDL_Output(std::move(req), ctl);
      break;
    }
    case kTConnectInd: {
      const T_TConnectInd& p = Param<sig::T_Connect_ind>(senal);
      clave = NombreSesion(p.perfil);
      SDL_PId ctl = Buscar();
      if (ctl == SDL_NULL) {
        auto req = xGetSignal<sig::T_Disconnect_req>();
        req->param.sesion = clave;
        // The identifier of the incoming connection goes back with the refusal, so that it names
        // the call it ends.
        req->param.e11 = T_E11{p.con.id_conexion, 0, causa_sess::kSinSlot};
        SDL_Output(std::move(req));
        break;
      }
      auto ind = xGetSignal<sig::T_Connect_ind>();
      ind->param = p;
      SDL_Output(std::move(ind), ctl);
      break;
    }
    case kSAbortReq: {
      const T_SAbortReq& p = Param<sig::S_Abort_req>(senal);
      clave = p.sesion;
      // The plain search: only a live controller gets the request.
      ResultadoAlta r = Alta(clave);
      // Same codes as in Buscar. With kNuevo the offered slot is not occupied, so an abort for an
      // unknown session starts no controller.
      resultado = r.tipo == ResultadoAlta::kEncontrado ? 0 : (r.tipo == ResultadoAlta::kNoHay ? 2 : 1);
      if (r.tipo != ResultadoAlta::kEncontrado) break;
      auto req = xGetSignal<sig::S_Abort_req>();
      req->param = p;
      SDL_Output(std::move(req), Slot(r.slot).pid[0]);
      break;
    }
    default:
      // Unknown transitions leave without SDL_NextState.
      return;
  }
  SDL_NextState(ESTADO_Wait);
}

TipoProceso TipoSessMon() {
  TipoProceso t("sess_mon", {"Wait"}, [] { return std::make_unique<SessMon>(); });
  t.Entrada(ESTADO_Wait, sig::S_Connect_req::id, SessMon::kSConnectReq);
  t.Entrada(ESTADO_Wait, sig::T_Connect_ind::id, SessMon::kTConnectInd);
  t.Entrada(ESTADO_Wait, sig::S_Abort_req::id, SessMon::kSAbortReq);
  return t;
}
