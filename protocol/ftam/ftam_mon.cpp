// ftam_mon: routes every user signal to the controller of its session.
#include <cstring>

#include "protocol/ftam/ftam.h"
#include "protocol/soporte/ayudas.h"

// Maps a session name to a slot and forwards the signal to the controller whose PId the slot
// holds. Transicion takes the name from the head of the signal, then calls Ftam_Buscar, which
// never creates a controller, or Ftam_Alta, which may start one. Both leave their result in indice
// and encontrado, so encontrado must be tested before Reenviar uses indice. When no controller can
// take the signal, the branch itself reports or answers in its place. The table at the end binds
// signal kinds to branch numbers.
void FtamMon::Ftam_Buscar(const Session_Type& clave) {
  Procedimiento("Ftam_Buscar");
  encontrado = 0;
  for (int n = 1; n <= Datos_Monitor::kSlots; ++n) {
    if (Slot(n).sesion == clave && !(clave == NULL_SESSION)) {
      indice = n;
      // A stopped controller keeps its slot but counts as not found, so nothing is forwarded to a
      // dead PId.
      encontrado = IsStopped(Slot(n).pid[0]) ? 0 : 1;
      return;
    }
  }
}

void FtamMon::Ftam_Alta(const Session_Type& clave, int operador) {
  Procedimiento("Ftam_Alta");
  encontrado = 0;
  indice = 1;
  const ResultadoAlta r = Alta(clave);
  if (r.tipo == ResultadoAlta::kNoHay) {
    EnviarEOI(clave, 76);
    return;
  }
  indice = r.slot;
  // The profile is read on every call: a profile that can no longer be read
  // refuses even a live session.
  if (clave == NULL_SESSION || LeerSesion(contexto(), clave.texto, nullptr, &perfil) == 0) {
    EnviarEOI(clave, 75);
    return;
  }
  // Only operator requests are barred on a server session; callers that pass operador 0, such as
  // the one for A_Assoc_ind, still get a controller.
  if (operador == 1 && perfil.servidor_cliente == 'S') {
    EnviarEOI(clave, 96);
    return;
  }
  encontrado = 1;
  // A live controller already owns the slot; going on would start a second one for the same
  // session.
  if (r.tipo == ResultadoAlta::kEncontrado) return;
  auto inicio = xGetSignal<sig::Inicio_ftam_ctl>();
  inicio->param = perfil;
  SDL_Create(proc::ftam_ctl, std::move(inicio));
  Log(2, "Nuevo Ftam_Ctl(%.33s i=%d)\n", clave.texto, indice);
  // OFFSPRING is the process created last, so no other SDL_Create may come between the creation
  // above and this line.
  Ocupar(indice, clave, OFFSPRING);
}

void FtamMon::Reenviar(const Senal& senal) {
  SDL_Output(senal.Copia(), Slot(indice).pid[0]);
}

void FtamMon::A7I(const Session_Type& sesion, const Session_Type& presentacion, char letra, int32_t codigo) {
  auto a7i = xGetSignal<sig::A7I>();
  a7i->param.sesion = sesion;
  a7i->param.presentacion = presentacion;
  a7i->param.letra = letra;
  a7i->param.codigo = codigo;
  SDL_Output(std::move(a7i));
}

void FtamMon::Transicion(int numero, Senal& senal) {
  if (numero == 0) {
    indice = 0;
    encontrado = 0;
    SDL_Output(xGetSignal<sig::Ftam_Monitor_Id>());
    SDL_NextState(ESTADO_Wait);
    return;
  }
  // Every record of the user signals begins with the session name.
  Session_Type clave{};
  // A signal shorter than a name leaves the key zeroed instead of reading past its data.
  if (senal.Tamano() >= sizeof clave) std::memcpy(&clave, senal.Datos(), sizeof clave);
  clave.texto[Session_Type::kLongitud - 1] = '\0';

  switch (numero) {
    case kRespuesta: {
      Ftam_Alta(clave, 0);
      if (encontrado) {
        Reenviar(senal);
      } else if (EsSenal<sig::A1R>(senal) || EsSenal<sig::A2R>(senal)) {
        // The server waits for an answer to its request: tell it the request
        // failed instead of leaving it waiting.
        const T_AXR& axr = EsSenal<sig::A1R>(senal) ? Param<sig::A1R>(senal) : Param<sig::A2R>(senal);
        A7I(axr.sesion, axr.presentacion, EsSenal<sig::A1R>(senal) ? 'E' : 'R', 140);
      }
      break;
    }
    case kA8R:
      EnviarEOI(clave, 146);
      break;
    case kE00: {
      // Taken as a copy because the refusal must carry the requester's PId back in E00_res.
      const T_SesionPId e00 = Param<sig::E00>(senal);
      Ftam_Alta(clave, 1);
      if (encontrado) {
        Reenviar(senal);
      } else {
        auto res = xGetSignal<sig::E00_res>();
        res->param.sesion = clave;
        res->param.valor = 1;
        res->param.pid = e00.pid;
        SDL_Output(std::move(res));
      }
      break;
    }
    case kOperador:
      Ftam_Alta(clave, 1);
      if (encontrado) Reenviar(senal);
      break;
    case kConfirmacion:
      Ftam_Alta(clave, 0);
      if (encontrado) {
        Reenviar(senal);
      } else {
        // Comes on top of the reason Ftam_Alta has already given: a TACK for a session without a
        // profile yields EOI 75, then EOI 77.
        EnviarEOI(clave, 77);
      }
      break;
    case kAssocInd:
      Ftam_Alta(clave, 0);
      if (encontrado) {
        Reenviar(senal);
      } else {
        auto abort = xGetSignal<sig::A_Abort_req>();
        abort->param.sesion = clave;
        abort->param.e11 = T_E11{0, 3, 0};
        SDL_Output(std::move(abort));
      }
      break;
    case kBuscar:
      Ftam_Buscar(clave);
      if (encontrado) {
        Reenviar(senal);
      } else {
        EnviarEOI(clave, 77);
      }
      break;
    case kFin: {
      Ftam_Buscar(clave);
      if (encontrado) {
        Reenviar(senal);
        break;
      }
      const bool emision = EsSenal<sig::EDP>(senal);
      const int32_t aviso = emision ? Param<sig::EDP>(senal).flag : Param<sig::EDR>(senal).flag;
      if (aviso != 0) {
        // No controller (an engine restart, say): the server still waits for
        // the end of its presentation, so find it from the session profile.
        Perfil_sesion p{};
        Session_Type presentacion{};
        if (LeerSesion(contexto(), clave.texto, nullptr, &p) == 1 && PresentacionDe(contexto(), p, &presentacion)) {
          A7I(clave, presentacion, emision ? 'E' : 'R', 10);
        }
      }
      // Sent whether or not a presentation was found; with one, the order is A7I, then EOI 77.
      EnviarEOI(clave, 77);
      break;
    }
    default:
      return;
  }
  SDL_NextState(ESTADO_Wait);
}

TipoProceso TipoFtamMon() {
  TipoProceso t("ftam_mon", {"Wait"}, [] { return std::make_unique<FtamMon>(); });
  using namespace sig;
  for (int s : {k_A1R, k_A2R, k_A3R, k_A4R}) t.Entrada(ESTADO_Wait, s, FtamMon::kRespuesta);
  t.Entrada(ESTADO_Wait, k_A8R, FtamMon::kA8R);
  t.Entrada(ESTADO_Wait, k_E00, FtamMon::kE00);
  for (int s : {k_ECP, k_ECR}) t.Entrada(ESTADO_Wait, s, FtamMon::kOperador);
  for (int s : {k_TACK, k_ACK}) t.Entrada(ESTADO_Wait, s, FtamMon::kConfirmacion);
  t.Entrada(ESTADO_Wait, k_A_Assoc_ind, FtamMon::kAssocInd);
  for (int s : {k_E11, k_EPE, k_EPR, k_EOP, k_EMP, k_EMR, k_EWR}) t.Entrada(ESTADO_Wait, s, FtamMon::kBuscar);
  for (int s : {k_EDP, k_EDR}) t.Entrada(ESTADO_Wait, s, FtamMon::kFin);
  return t;
}
