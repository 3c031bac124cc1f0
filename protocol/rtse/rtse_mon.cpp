// rtse_mon: creates and finds the RTSE pair of each association, tells FTAM
// and the presentation layer where it lives, and passes the end of the
// association and status queries to it.
#include <cstring>

#include "protocol/rtse/rtse.h"

namespace {

// Both start signals carry a T_Inicio40, so one pointer type holds either and the session text is
// copied in one place. A `tipo` other than rtse_emi gets the receiver's signal.
std::unique_ptr<Senal> Arranque(int tipo, const Session_Type& sesion) {
  std::unique_ptr<SenalCon<T_Inicio40>> s;
  if (tipo == proc::rtse_emi) {
    s = xGetSignal<sig::Inicio_rtse_emi>();
  } else {
    s = xGetSignal<sig::Inicio_rtse_rec>();
  }
  // The size is that of the source, so `datos` must be at least as long as `sesion.texto`.
  std::memcpy(s->param.datos, sesion.texto, sizeof sesion.texto);
  return s;
}

}  // namespace

void RtseMon::Transicion(int numero, Senal& senal) {
  switch (numero) {
    case 0:
      std::memset(&tabla_, 0, sizeof tabla_);
      SDL_Output(xGetSignal<sig::Rtse_Monitor_Id>());
      SDL_NextState(ESTADO_Wait);
      return;

    case kAA_Estab: {
      const T_AA_Estab p = Param<sig::AA_Estab>(senal);
      Session_Type sesion;
      sesion.asignar(p.perfil.sesion, sizeof p.perfil.sesion);
      ResultadoAlta r = Alta(sesion);
      // With no slot to give, the association is dropped here: neither the pair nor the partners
      // receive a signal.
      if (r.tipo == ResultadoAlta::kNoHay) break;
      Info_Monitor& slot = Slot(r.slot);
      // A session that already has a slot keeps its two processes; only the partners are replaced
      // below.
      if (r.tipo == ResultadoAlta::kNuevo) {
        slot.pid[kReceptor] = SDL_Create(proc::rtse_rec, Arranque(proc::rtse_rec, sesion));
        Ocupar(r.slot, sesion, SDL_Create(proc::rtse_emi, Arranque(proc::rtse_emi, sesion)));
      }
      // The slot always names the partners of the current association, so
      // that its end reaches them.
      slot.pid[kFtam] = p.ftam;
      slot.pid[kPresentacion] = p.presentacion;
      // The pair is sent the association before the partners are sent its pids. SDL_Output takes
      // ownership of the signal, so each destination needs its own.
      for (int lado : {kEmisor, kReceptor}) {
        auto s = xGetSignal<sig::AA_Estab>();
        s->param = p;
        SDL_Output(std::move(s), slot.pid[lado]);
      }
      for (SDL_PId destino : {p.ftam, p.presentacion}) {
        auto s = xGetSignal<sig::Rtse_Id>();
        s->param.emisor = slot.pid[kEmisor];
        s->param.receptor = slot.pid[kReceptor];
        SDL_Output(std::move(s), destino);
      }
      break;
    }

    case kAA_Abort: {
      const Session_Type sesion = Param<sig::AA_Abort>(senal);
      ResultadoAlta r = Alta(sesion);
      // A kNuevo result also stops here, before Ocupar, so an abort for an unknown session creates
      // no pair.
      if (r.tipo != ResultadoAlta::kEncontrado) break;
      const Info_Monitor& slot = Slot(r.slot);
      for (int lado : {kEmisor, kReceptor}) {
        auto s = xGetSignal<sig::AA_Abort>();
        s->param = sesion;
        SDL_Output(std::move(s), slot.pid[lado]);
      }
      // The slot is left unchanged, and this Rtse_Id goes out without the pair's pids being filled
      // in.
      for (int socio : {kFtam, kPresentacion}) {
        if (IsStopped(slot.pid[socio])) continue;
        SDL_Output(xGetSignal<sig::Rtse_Id>(), slot.pid[socio]);
      }
      break;
    }

    case kESTS: {
      const Session_Type sesion = Param<sig::ESTS>(senal);
      // Slots count from 1. This search bypasses Alta, so a query for an unknown session simply
      // finds nothing.
      for (int n = 1; n <= Datos_Monitor::kSlots; ++n) {
        const Info_Monitor& slot = Slot(n);
        if (!(slot.sesion == sesion)) continue;
        for (int lado : {kEmisor, kReceptor}) {
          if (IsStopped(slot.pid[lado])) continue;
          auto s = xGetSignal<sig::ESTS>();
          s->param = sesion;
          SDL_Output(std::move(s), slot.pid[lado]);
        }
        break;
      }
      break;
    }
    default:
      return;
  }
  SDL_NextState(ESTADO_Wait);
}

TipoProceso TipoRtseMon() {
  TipoProceso t("rtse_mon", {"Wait"}, [] { return std::make_unique<RtseMon>(); });
  // These numbers select the cases of Transicion, so a new case needs its entry here.
  t.Entrada(ESTADO_Wait, sig::AA_Estab::id, RtseMon::kAA_Estab);
  t.Entrada(ESTADO_Wait, sig::AA_Abort::id, RtseMon::kAA_Abort);
  t.Entrada(ESTADO_Wait, sig::ESTS::id, RtseMon::kESTS);
  return t;
}
