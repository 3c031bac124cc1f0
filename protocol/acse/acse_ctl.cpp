// acse_ctl: one association of a session, from FTAM's request or the
// peer's connection to its end, with the retry decisions of failed calls.
#include <cstdio>
#include <cstring>
#include <string>

#include "network/red/primitivas.h"
#include "protocol/acse/acse.h"
#include "protocol/soporte/direcciones.h"

namespace {

// EOI codes of ACSE.
namespace eoi_acse {
inline constexpr int32_t kConfirmada = 2;
inline constexpr int32_t kAceptada = 3;
inline constexpr int32_t kSinRed = 33;
inline constexpr int32_t kFallo = 56;
inline constexpr int32_t kFinOperador = 59;
inline constexpr int32_t kLlamando = 94;
inline constexpr int32_t kSinDireccionLlamable = 172;
inline constexpr int32_t kLlamadaSinPuerto = 173;
}  // namespace eoi_acse

// EOI_sts states.
inline constexpr int32_t kAsociado = 1;
inline constexpr int32_t kNoAsociado = 2;
inline constexpr int32_t kAsociando = 3;

inline constexpr int32_t kCausaReintento = 4;  // the call was refused or timed out
inline constexpr int32_t kReleaseOperador = 8;
inline constexpr int32_t kDiagSinAviso = 40;  // reported, state kept

}  // namespace

// Maps a diagnostic to the code reported to the operator. Values without a case or range of their
// own give 56, the general failure code, so an unknown diagnostic still yields a report.
int32_t GetAbortText(int32_t d) {
  switch (d) {
    case 1: return 20;
    case 2: return 57;
    // Sent by the peer's file-transfer controller when it ends the
    // association after an activity it refused or that failed there.
    case 3:
    case 6: return 55;
    case 17: return 132;
    case 18: return 131;
    case 30: return 31;
    case 40: return 58;
    case 41: return 38;
    case 42: return 73;
    case 50: return 102;
    case 89:
    case 99: return 32;
    case 202: return 193;
    default: break;
  }
  // Two bands of nine diagnostics share the codes 22 to 30: 83 gives 83 - 58 = 25 and 93 gives 93
  // - 68 = 25. The closing values 89 and 99 lie outside both bands and are handled by the switch.
  if (d >= 80 && d <= 88) return d - 58;
  if (d >= 90 && d <= 98) return d - 68;
  return 56;
}

// Keeps the code in eoi.codigo as well as sending it, so a caller that still needs the failure's
// code must not report another one through here first. The text is only passed on, not stored.
void AcseCtl::Eoi(int32_t codigo, const char* texto) {
  eoi.codigo = codigo;
  EnviarEOI(sesion, codigo, texto);
}

// Sends the whole sts record, so sts.sesion has to name the session before the call; the request,
// indication, abort and status handlers each fill it first.
void AcseCtl::Sts(int32_t estado) {
  sts.estado = estado;
  auto s = xGetSignal<sig::EOI_sts>();
  s->param = sts;
  SDL_Output(std::move(s));
}

// Hands RTSE both ends of the association, so usuario and presentacion must already be set.
// ConnectCon and AssocRes call it only after storing the one they learn from their signal.
void AcseCtl::AAEstab() {
  auto s = xGetSignal<sig::AA_Estab>();
  s->param.perfil = perfil;
  s->param.ftam = usuario;
  s->param.presentacion = presentacion;
  SDL_Output(std::move(s), rtse_mon);
}

void AcseCtl::AAAbort() {
  auto s = xGetSignal<sig::AA_Abort>();
  s->param = sesion;
  SDL_Output(std::move(s), rtse_mon);
}

// Builds the call purely from stored state. That is why the first attempt and each timed retry
// share it: AbortInd and SiguienteRed move tipo_red and the two indices, and the next call picks
// them up.
void AcseCtl::ConnectReq() {
  auto r = xGetSignal<sig::P_Connect_req>();
  r->param.perfil = perfil;
  r->param.red = tipo_red;
  r->param.indice_proxy = indice_proxy;
  r->param.indice_remoto = indice_remoto;
  r->param.pid = SELF;
  SDL_Output(std::move(r));
}

void AcseCtl::FinAcse() { FinControlador(NO_ASOCIADO); }

// ---- Association request ----

void AcseCtl::AssocReq(Senal& s) {
  // The profile is copied into the member because retries happen long after this signal is gone.
  // numero_red is not set here: it holds 1 from the start transition or from Abandonar.
  const T_AAssocReq& p = Param<sig::A_Assoc_req>(s);
  perfil = p.perfil;
  usuario = p.pid;
  sesion.asignar(perfil.sesion, sizeof perfil.sesion);
  eoi.sesion = sesion;
  sts.sesion = sesion;
  DameDatosRed(&perfil, numero_red, &red);
  tipo_red = red.tipo;
  Eoi(eoi_acse::kLlamando, "");
  Sts(kAsociando);
  ConnectReq();
  SDL_NextState(WFCC);
}

// Handles a peer's connection, also one that arrives in WFCC while our own call is under way or in
// NO_ASOCIADO during a retry wait. With `asociado` true, profile and presentation process are
// replaced, but sesion, the report records and the network data stay those of the existing
// association.
void AcseCtl::ConnectInd(Senal& s, bool asociado) {
  const T_PConnectInd& p = Param<sig::P_Connect_ind>(s);
  perfil = p.perfil;
  presentacion = p.pid;
  Session_Type nombre;
  nombre.asignar(perfil.sesion, sizeof perfil.sesion);
  if (!asociado) {
    sesion = nombre;
    eoi.sesion = sesion;
    sts.sesion = sesion;
    DameDatosRed(&perfil, numero_red, &red);
    tipo_red = red.tipo;
  }
  auto ind = xGetSignal<sig::A_Assoc_ind>();
  // FTAM is given the name from the incoming profile, which in the associated case may differ from
  // the stored sesion.
  ind->param.sesion = nombre;
  ind->param.pid = SELF;
  SDL_Output(std::move(ind), ftam_mon == SDL_NULL ? xNotDefPId : ftam_mon);
  SDL_NextState(WFURESP);
}

// FTAM's acceptance completes an incoming association: the presentation side is answered before
// RTSE learns of it through AA_Estab.
void AcseCtl::AssocRes(Senal& s) {
  usuario = Param<sig::A_Assoc_res>(s).pid;
  Eoi(eoi_acse::kAceptada, "");
  Sts(kAsociado);
  auto r = xGetSignal<sig::P_Connect_res>();
  r->param.pid = SELF;
  SDL_Output(std::move(r), presentacion);
  AAEstab();
  ciclos = 0;
  // The peer may have called while a retry wait was running. The timer is stopped so that our own
  // pending call does not follow the association just accepted.
  SDL_SimpleReset(sig::A_Connect_Timeout::id);
  SDL_NextState(ASOCIADO);
}

// The answer to our call has three outcomes: refused, which ends the controller without a retry;
// key renewal pending, which waits for a further P_Connect_con; or confirmed, which informs FTAM
// and RTSE.
void AcseCtl::ConnectCon(Senal& s) {
  respuesta = Param<sig::P_Connect_con>(s);
  presentacion = SENDER;
  // Runs before the refusal is examined, so the address and proxy that answered are passed on even
  // when the answer is a refusal.
  UpdateDirecciones(contexto(), &perfil, tipo_red, indice_proxy, indice_remoto);
  if (respuesta.rechazado != 0) {
    Eoi(eoi_acse::kFallo, "");
    Sts(kNoAsociado);
    // Comes after the general failure code, so the operator reads 56 first and then one code for
    // each parameter that caused it.
    Acse_Informar_SAR();
    auto ind = xGetSignal<sig::A_Abort_ind>();
    ind->param = T_AAbortInd{0, 15};
    SDL_Output(std::move(ind), usuario);
    auto ab = xGetSignal<sig::P_Abort_req>();
    ab->param.sesion = sesion;
    ab->param.e11 = T_E11{0, 0, 0};
    ab->param.diag = 42;
    SDL_Output(std::move(ab));
    FinAcse();
    return;
  }
  // The peer renews its key with a SAP of its own: the association is
  // confirmed when that exchange ends.
  if (respuesta.cambio_clave != 0) {
    // Nothing is reported and the state is kept, so the next P_Connect_con enters this same method
    // and can confirm the association.
    SDL_NextState(estado());
    return;
  }
  Eoi(eoi_acse::kConfirmada, "");
  Sts(kAsociado);
  auto con = xGetSignal<sig::A_Assoc_con>();
  con->param.pid = SELF;
  SDL_Output(std::move(con), usuario);
  AAEstab();
  ciclos = 0;
  SDL_SimpleReset(sig::A_Connect_Timeout::id);
  SDL_NextState(ASOCIADO);
}

// Sends one EOI per nonzero field of the stored answer, in table order. An answer with tercero and
// crc set gives 124 and then 123; one with no field set gives none. The character set counts only
// for profiles with num_version below 51.
void AcseCtl::Acse_Informar_SAR() {
  Procedimiento("Acse_Informar_SAR");
  const T_SAR& r = respuesta;
  const struct {
    int32_t campo;
    int32_t codigo;
  } kCampos[] = {
      {r.version_rechazada, 130},
      {r.longitud_transmision, 128},
      {r.sincronismo, 126},
      {r.tercero, 124},
      {perfil.num_version < 51 ? r.caracter_set : 0, 122},
      {r.compresion, 125},
      {r.cifrado_respuesta, 127},
      {r.tipo_conexion, 129},
      {r.crc, 123},
      {r.confidencialidad, 155},
      {r.autenticacion, 156},
      {r.desconexion_automatica, 157},
  };
  for (const auto& c : kCampos)
    if (c.campo != 0) Eoi(c.codigo, "");
}

// ---- Aborts ----

void AcseCtl::AbortReq(Senal& s) {
  // FTAM's abort reaches the presentation side and RTSE only from WFCC or ASOCIADO. In
  // NO_ASOCIADO, for example during a retry wait, there is no connection to abort, and only an
  // operator release (cause 8) is reported.
  const T_AAbortReq& p = Param<sig::A_Abort_req>(s);
  sesion = p.sesion;
  // Forces a terminator, since the name comes from the signal and is used as text in the reports
  // that follow.
  sesion.texto[Session_Type::kLongitud - 1] = '\0';
  eoi.sesion = sesion;
  sts.sesion = sesion;
  const int32_t a = p.e11.id, b = p.e11.causa, c = p.e11.diag;
  causa = b;
  diagnostico = c;
  if (estado() == WFCC || estado() == ASOCIADO) {
    // The request's id and causa travel in the second and third places of the triple, and its diag
    // goes beside the triple in param.diag.
    aborto = T_E11{0, a, b};
    auto ab = xGetSignal<sig::P_Abort_req>();
    ab->param.sesion = sesion;
    ab->param.e11 = aborto;
    ab->param.diag = c;
    SDL_Output(std::move(ab));
    Eoi(b == kReleaseOperador ? eoi_acse::kFinOperador : eoi_acse::kFallo, "");
    Sts(kNoAsociado);
    AAAbort();
  } else if (b == kReleaseOperador) {
    Eoi(eoi_acse::kFinOperador, "");
  }
  // Stopping discards whatever is still queued, so the process ends only with an empty input port.
  // Otherwise it goes on in NO_ASOCIADO to serve those signals, with the retry timer stopped so
  // that the aborted call is not repeated.
  if (InputPortLength(SELF) == 0) {
    SDL_Stop();
    return;
  }
  SDL_SimpleReset(sig::A_Connect_Timeout::id);
  SDL_NextState(NO_ASOCIADO);
}

// Turns aborto, causa and diagnostico, which AbortInd must set first, into a code and text in eoi
// and a retry choice in decision. It sends nothing: Esperar, SiguienteRed or Abandonar report the
// result.
void AcseCtl::Acse_Diagnosticos() {
  Procedimiento("Acse_Diagnosticos");
  eoi.texto[0] = '\0';
  // decision is left untouched here, which is harmless because AbortInd gives up on a nonzero
  // diagnostic without reading it.
  if (diagnostico != 0) {
    eoi.codigo = GetAbortText(diagnostico);
    return;
  }
  eoi.codigo = eoi_acse::kFallo;
  decision = reintento_acse::kDireccion;
  // Proxies and address rotation apply to TCP only; another kind of network has nothing to rotate,
  // so the next network is tried.
  if (tipo_red != PS_RED_TCP) {
    decision = reintento_acse::kRed;
    return;
  }
  const long c = causa;
  if (EsLiberacionPX(aborto.causa)) {
    // The cause is shown in hexadecimal with at least two digits: 10 appears as 0A and 258 as 102.
    std::snprintf(eoi.texto, sizeof eoi.texto, "proxy C=%2.2lX", c);
    return;
  }
  // With a proxy in use the rotation moves over proxies, and the check for a remote address
  // without a port below is skipped.
  if (red.bloque.proxy_quirven == 'S') decision = reintento_acse::kProxy;
  // A remote address without a port (stored by an earlier build as a first
  // slot) was called: nothing could answer there, and that is the reason,
  // whatever the channel met. The rotation goes on to the slots with one.
  if (decision == reintento_acse::kDireccion && indice_remoto >= 0 && indice_remoto < kSlotsDireccion) {
    const DireccionRed& d = red.bloque.remotas[indice_remoto];
    // The address field may fill its array without a terminator, hence the bounded length when it
    // is printed.
    if (d.ip[0] != '\0' && d.puerto[0] == '\0') {
      eoi.codigo = eoi_acse::kLlamadaSinPuerto;
      std::snprintf(eoi.texto, sizeof eoi.texto, "(%.*s)", static_cast<int>(strnlen(d.ip, sizeof d.ip)), d.ip);
      return;
    }
  }
  // Why the channel's call failed, when it says so, beside the code.
  if (aborto.causa == red::kCausaNadaEscucha) {
    std::snprintf(eoi.texto, sizeof eoi.texto, "(nada escucha en la direccion llamada)");
  } else if (aborto.causa == red::kCausaCortada) {
    std::snprintf(eoi.texto, sizeof eoi.texto, "(el remoto corto la conexion sin responder a la llamada)");
  }
  if (causa == 0) return;
  // A code found by TCP_EOI is final: the text set above and the decision made so far stand. Only
  // a result of 0 leads to the table below, where the hexadecimal cause replaces that text.
  eoi.codigo = TCP_EOI(causa);
  if (eoi.codigo != 0) return;
  std::snprintf(eoi.texto, sizeof eoi.texto, "C=%2.2lX", c);
  switch (causa) {
    case 256: eoi.codigo = 190; break;
    case 257: eoi.codigo = 191, decision = reintento_acse::kCausa; break;
    case 258: decision = reintento_acse::kRed; break;
    case 4: eoi.codigo = 58, decision = reintento_acse::kCausa; break;
    case 5: eoi.codigo = 61, decision = reintento_acse::kCausa; break;
    case 8: eoi.codigo = 57, decision = reintento_acse::kCausa; break;
    case 12: eoi.codigo = 62; break;
    case 13:
      // The called side's refusal of the call: its address check or an
      // unknown session.
      eoi.codigo = 109;
      std::snprintf(eoi.texto, sizeof eoi.texto, "C=%2.2lX: el remoto no admite la direccion del llamante o la sesion",
                    c);
      break;
    case 14: eoi.codigo = 42; break;
    case 15: decision = reintento_acse::kCausa; break;
    default: break;
  }
}

// Decides what follows a failed call or a lost association: give up, try the same address again,
// rotate, or change network. The analysis has to run first, because each branch relies on the
// decision, code and text it leaves.
void AcseCtl::AbortInd(Senal& s) {
  const T_PAbortInd& p = Param<sig::P_Abort_ind>(s);
  aborto = p.e11;
  causa = p.e11.diag;
  diagnostico = p.diag;
  Acse_Diagnosticos();
  // A crypto failure's reason, here or at the partner, goes with its report.
  if (diagnostico != 0 && p.motivo[0] != '\0') {
    // The precision limits the read to the array, so a reason that fills it without a terminator
    // is still printed correctly.
    std::snprintf(eoi.texto, sizeof eoi.texto, "%.*s", static_cast<int>(sizeof p.motivo), p.motivo);
  }
  // An association with extremo_llamante 'R' is not called again from this side, and any nonzero
  // diagnostic is final too.
  if (perfil.extremo_llamante == 'R' || diagnostico != 0) {
    Abandonar(false);
    return;
  }
  const SDL_Duration time_out = SDL_Duration_Lit(perfil.time_out[0], 0);
  const SDL_Duration segundo = SDL_Duration_Lit(1, 0);
  switch (decision) {
    case reintento_acse::kCausa:
      // Of the causes that select kCausa only 4 is retried; 5, 8, 15 and 257 give up at once. The
      // address is not rotated. With reintentos at 2, the first two failures wait TIME OUT and the
      // third makes ciclos 3 and moves to the next network.
      if (causa != kCausaReintento) {
        Abandonar(false);
      } else if (++ciclos > perfil.reintentos) {
        SiguienteRed();
      } else {
        Esperar(time_out);
      }
      return;
    case reintento_acse::kRed: SiguienteRed(); return;
    default: {
      // Saved because RotarDirecciones receives a pointer to the index and moves it, while
      // SoloLlamantes needs the slot that failed.
      const int32_t remoto_previo = indice_remoto;
      const bool completo = RotarDirecciones(&red, &indice_proxy, &indice_remoto,
                                             decision == reintento_acse::kProxy ? 1 : 0) != 0;
      // The addresses after the one that failed admit callers only: the
      // rotation passed them over; told once per request.
      if (decision != reintento_acse::kProxy && indice_remoto == 0 && ciclos == 0) {
        const std::string solo = SoloLlamantes(remoto_previo, red.bloque.remotas);
        // Uses EnviarEOI directly: Eoi would overwrite eoi.codigo, which still holds the failure's
        // code that Esperar or SiguienteRed has to report.
        if (!solo.empty()) EnviarEOI(sesion, eoi_acse::kSinDireccionLlamable, ("(sin puerto: " + solo + ")").c_str());
      }
      // Counted after the notice above, so the rotation that closes the first cycle still finds
      // ciclos at 0. With reintentos at 1, the first full cycle waits TIME OUT and the second
      // makes ciclos 2 and changes network; steps within a cycle wait one second.
      if (completo) ++ciclos;
      if (ciclos > perfil.reintentos) {
        SiguienteRed();
      } else {
        Esperar(completo ? time_out : segundo);
      }
      return;
    }
  }
}

// A tipo_red of 0 means the profile has no further network. The last failure is then reported
// before code 33, and Abandonar is told not to report it again. Otherwise indices and cycle count
// restart, since they belong to the network just left.
void AcseCtl::SiguienteRed() {
  ++numero_red;
  DameDatosRed(&perfil, numero_red, &red);
  tipo_red = red.tipo;
  if (tipo_red == 0) {
    Eoi(eoi.codigo, eoi.texto);
    eoi.texto[0] = '\0';
    Eoi(eoi_acse::kSinRed, "");
    Abandonar(true);
    return;
  }
  indice_proxy = indice_remoto = 0;
  ciclos = 0;
  Esperar(SDL_Duration_Lit(1, 0));
}

// Schedules the next call and reports the failure that led to it. The wait is spent in
// NO_ASOCIADO, the only state with an entry for the timer, where a peer's connection or FTAM's
// abort can still come in.
void AcseCtl::Esperar(SDL_Duration d) {
  SDL_Set(xPlus_SDL_Duration(SDL_Now(), d), sig::A_Connect_Timeout::id);
  Eoi(eoi.codigo, eoi.texto);
  eoi.texto[0] = '\0';
  // For cause 4 neither status 2 nor AA_Abort is sent, so the same attempt simply goes on later;
  // other causes announce the end before retrying.
  if (causa != kCausaReintento) {
    Sts(kNoAsociado);
    if (!IsStopped(rtse_mon)) AAAbort();
  }
  SDL_NextState(NO_ASOCIADO);
}

// Gives up: reports, then (unless the diagnostic only asks for a report)
// tells FTAM and RTSE. `desde_estado`: the report was already sent.
void AcseCtl::Abandonar(bool desde_estado) {
  if (!desde_estado) {
    Eoi(eoi.codigo, eoi.texto);
    eoi.texto[0] = '\0';
  }
  // The retry state goes back to its first network and cycle, and the timer is stopped so that no
  // call follows the decision to give up.
  ciclos = 0;
  numero_red = 1;
  SDL_SimpleReset(sig::A_Connect_Timeout::id);
  Sts(kNoAsociado);
  if (diagnostico == kDiagSinAviso) {
    SDL_NextState(estado());
    return;
  }
  // The user process may have ended before the failure arrived, so it is signalled only while it
  // exists.
  if (!IsStopped(usuario)) {
    auto ind = xGetSignal<sig::A_Abort_ind>();
    ind->param = T_AAbortInd{diagnostico, causa};
    SDL_Output(std::move(ind), usuario);
  }
  if (!IsStopped(rtse_mon)) AAAbort();
  FinAcse();
}

// ---- Status ----

void AcseCtl::Estado(Senal& s) {
  sts.sesion = Param<sig::ESTS>(s);
  sts.sesion.texto[Session_Type::kLongitud - 1] = '\0';
  // States other than ASOCIADO and WFCC answer as not associated, including the pause between
  // retries.
  const int32_t e = estado() == ASOCIADO ? kAsociado : estado() == WFCC ? kAsociando : kNoAsociado;
  Sts(e);
  if (estado() == ASOCIADO) {
    // Only an existing association has something to ask RTSE about, so the query is passed on just
    // in ASOCIADO.
    auto q = xGetSignal<sig::ESTS>();
    q->param = sts.sesion;
    SDL_Output(std::move(q), rtse_mon);
  }
  SDL_NextState(estado());
}

void AcseCtl::Transicion(int numero, Senal& s) {
  switch (numero) {
    case 0: {
      // Start transition: the creating signal brings the two monitors, and it must run before any
      // other because AA_Estab and AA_Abort go to rtse_mon.
      const T_InicioAcse& p = Param<sig::Inicio_acse_ctl>(s);
      rtse_mon = p.rtse_mon;
      ftam_mon = p.ftam_mon;
      numero_red = 1;
      SDL_NextState(NO_ASOCIADO);
      return;
    }
    case kAssocReq: AssocReq(s); return;
    case kConnectInd: ConnectInd(s, false); return;
    case kConnectIndAsociado: ConnectInd(s, true); return;
    case kAssocRes: AssocRes(s); return;
    case kConnectCon: ConnectCon(s); return;
    case kAbortReq: AbortReq(s); return;
    case kAbortInd: AbortInd(s); return;
    case kTimeout:
      // The retry itself: the indices and network were already moved when the failure was handled,
      // so the call only has to be sent.
      ConnectReq();
      SDL_NextState(WFCC);
      return;
    case kESTS: Estado(s); return;
    default: SDL_NextState(estado()); return;
  }
}

// Builds the table that links state and signal to a transition. The state names follow the order
// of Estado_, whose values start at 1, so both lists must change together.
TipoProceso TipoAcseCtl() {
  using A = AcseCtl;
  TipoProceso t("acse_ctl", {"NO_ASOCIADO", "WFCC", "ASOCIADO", "WFURESP", "WFURES"},
                [] { return std::make_unique<AcseCtl>(); });
  t.Entrada(A::NO_ASOCIADO, sig::A_Assoc_req::id, A::kAssocReq);
  t.Entrada(A::NO_ASOCIADO, sig::P_Connect_ind::id, A::kConnectInd);
  t.Entrada(A::NO_ASOCIADO, sig::A_Abort_req::id, A::kAbortReq);
  t.Entrada(A::NO_ASOCIADO, sig::A_Connect_Timeout::id, A::kTimeout);
  t.Entrada(A::NO_ASOCIADO, sig::ESTS::id, A::kESTS);
  t.Entrada(A::WFCC, sig::P_Connect_con::id, A::kConnectCon);
  t.Entrada(A::WFCC, sig::P_Connect_ind::id, A::kConnectInd);
  t.Entrada(A::WFCC, sig::P_Abort_ind::id, A::kAbortInd);
  t.Entrada(A::WFCC, sig::A_Abort_req::id, A::kAbortReq);
  t.Entrada(A::WFCC, sig::ESTS::id, A::kESTS);
  // The same signal has another transition here than in NO_ASOCIADO and WFCC, so that a connection
  // arriving during an association keeps the stored session.
  t.Entrada(A::ASOCIADO, sig::P_Connect_ind::id, A::kConnectIndAsociado);
  t.Entrada(A::ASOCIADO, sig::P_Connect_con::id, A::kConnectCon);
  t.Entrada(A::ASOCIADO, sig::P_Abort_ind::id, A::kAbortInd);
  t.Entrada(A::ASOCIADO, sig::A_Abort_req::id, A::kAbortReq);
  t.Entrada(A::ASOCIADO, sig::ESTS::id, A::kESTS);
  t.Entrada(A::WFURESP, sig::A_Assoc_res::id, A::kAssocRes);
  t.Entrada(A::WFURESP, sig::P_Abort_ind::id, A::kAbortInd);
  return t;
}
