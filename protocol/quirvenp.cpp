// The protocol system quirvenp: signal names, process types, routes, yInit,
// the monitors' slot search and the process utilities.
#include "protocol/quirvenp.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/utiles/cadenas.h"
#include "protocol/acse/acse.h"
#include "protocol/entorno_local.h"
#include "protocol/ftam/ftam.h"
#include "protocol/presentacion/presentacion.h"
#include "protocol/sesion/sesion.h"
#include "protocol/rtse/rtse.h"
#include "protocol/transporte/transporte.h"

namespace sig {

namespace {
// Indexed by signal number. The empty entry at 0 shifts the list so that the first signal of
// QUIRVENP_SENALES lands on index 1, and 0 stays free as "no signal".
const char* const kNombres[] = {
    "",
#define QUIRVENP_NOMBRE(id, nombre, registro) nombre,
    QUIRVENP_SENALES(QUIRVENP_NOMBRE)
#undef QUIRVENP_NOMBRE
};
// Ties the table's length to kTotal, because Nombre accepts every n below kTotal as an index
// without a further check.
static_assert(sizeof kNombres / sizeof kNombres[0] == kTotal);
}  // namespace

// Numbers outside 1..kTotal-1 are formatted into a buffer kept per thread, so 0 gives "SGN-0". The
// next such call on the same thread overwrites that text; a caller that needs two of them at once
// must copy the first. Table names stay valid for the whole run.
const char* Nombre(int n) {
  static thread_local char otro[24];
  if (n > 0 && n < kTotal) return kNombres[n];
  std::snprintf(otro, sizeof otro, "SGN-%d", n);
  return otro;
}

}  // namespace sig

// ---- Texts ----

xTexto16 xTexto(const char* s) {
  // The zeroed array plus a copy of at most 15 bytes guarantees the final zero; a null `s` yields
  // the empty text.
  xTexto16 t{};
  if (s != nullptr) std::strncpy(t.c, s, sizeof t.c - 1);
  return t;
}

// The profile field may fill its whole width without a zero byte, so it is copied into a buffer
// one byte longer before being treated as a string. asignar then cuts to 32 characters and
// zero-fills the rest.
Session_Type NombreSesion(const Perfil_sesion& p) {
  char texto[sizeof p.sesion + 1] = {};
  std::memcpy(texto, p.sesion, sizeof p.sesion);
  StrTrimBlanks(texto, sizeof p.sesion);
  Session_Type s;
  s.asignar(texto);
  return s;
}

// Rely on the sign alone: an empty text yields exactly -1, 0 or 1, while strncmp may return other
// magnitudes. The 16-byte bound also covers a text that lacks its zero byte.
int xStrCmp(xTexto16 a, xTexto16 b) {
  bool va = a.c[0] == '\0';
  bool vb = b.c[0] == '\0';
  if (va || vb) return va == vb ? 0 : (va ? -1 : 1);
  return std::strncmp(a.c, b.c, sizeof a.c);
}

// ---- ProcesoQuirvenp ----

void ProcesoQuirvenp::FinControlador(int primer_estado) {
  // Stopping with signals still queued would lose them, so a non-empty port sends the instance
  // back to serve them.
  if (InputPortLength(SELF) == 0) {
    SDL_Stop();
  } else {
    SDL_NextState(primer_estado);
  }
}

// At most 255 characters are copied, and strncpy zero-fills a shorter text up to there. The last
// byte, or the whole field when `texto` is null, keeps what xGetSignal put in it. No receiver is
// named, so delivery follows the EOI routes toward the environment.
void ProcesoQuirvenp::EnviarEOI(const Session_Type& sesion, int32_t codigo, const char* texto) {
  auto eoi = xGetSignal<sig::EOI>();
  eoi->param.sesion = sesion;
  eoi->param.codigo = codigo;
  if (texto != nullptr) std::strncpy(eoi->param.texto, texto, sizeof eoi->param.texto - 1);
  SDL_Output(std::move(eoi));
}

// The text is formatted here, cut to 1023 characters, and handed on through "%s" so that a percent
// sign inside it is not read as a format again.
void ProcesoQuirvenp::Alarma(const char* formato, ...) const {
  va_list ap;
  va_start(ap, formato);
  char texto[1024];
  std::vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  contexto().Alarma("quirvenp", "%s", texto);
}

// ---- Monitors ----

ResultadoAlta MonitorQuirvenp::Alta(const Session_Type& clave, int limite_canales) {
  // Alta only chooses a slot; the caller must store the session with Ocupar. Example: slot 1 holds
  // A with a stopped controller, slot 2 holds B alive, and C is requested. The first pass frees
  // slot 1, the second picks it, and the result is kNuevo with slot 1.
  int nuevo = 0;
  for (int n = 1; n <= Datos_Monitor::kSlots; ++n) {
    Info_Monitor& s = Slot(n);
    // Free slots carry NULL_SESSION, so without the second condition an empty key would match the
    // first free slot as if it were its own.
    if (s.sesion == clave && !(clave == NULL_SESSION)) {
      if (!IsStopped(s.pid[0])) {
        Log(2, "Alta (%.33s) - Si_Encontrado (%d)\n", clave.texto, n);
        return {ResultadoAlta::kEncontrado, n};
      }
      // The slot keeps its old name and PId until Ocupar overwrites them.
      nuevo = n;
      break;
    }
    // Only the name and pid[0] are reset; pid[1] to pid[3] keep their old values. Slots after a
    // match are not visited, so stopped ones there stay taken for now.
    if (!(s.sesion == NULL_SESSION) && IsStopped(s.pid[0])) {
      s.sesion = NULL_SESSION;
      s.pid[0] = SDL_NULL;
    }
  }
  // A separate pass is needed because the session's own slot may lie beyond the first free one;
  // taking a free slot earlier could give one session two slots.
  if (nuevo == 0) {
    for (int n = 1; n <= Datos_Monitor::kSlots; ++n) {
      if (Slot(n).sesion == NULL_SESSION) {
        nuevo = n;
        break;
      }
    }
  }
  if (nuevo == 0) {
    Log(2, "Alta (%.33s) - No_Hay\n", clave.texto);
    return {ResultadoAlta::kNoHay, 0};
  }
  Log(2, "Alta (%.33s) - No_Encontrado (%d)\n", clave.texto, nuevo);
  // IsStopped is asked again because the first pass may have ended early and left stopped
  // controllers in later slots. With a limit of 2, one other live slot still gives kNuevo and two
  // give kLimite. The No_Encontrado line has already been logged in either case.
  if (limite_canales > 0) {
    int vivos = 0;
    for (int n = 1; n <= Datos_Monitor::kSlots; ++n) {
      if (n != nuevo && !(Slot(n).sesion == NULL_SESSION) && !IsStopped(Slot(n).pid[0])) ++vivos;
    }
    if (vivos >= limite_canales) return {ResultadoAlta::kLimite, nuevo};
  }
  return {ResultadoAlta::kNuevo, nuevo};
}

// `n` must be 1..500: a kNoHay result carries slot 0, which Slot would turn into index -1.
void MonitorQuirvenp::Ocupar(int n, const Session_Type& sesion, SDL_PId controlador) {
  Slot(n).sesion = sesion;
  Slot(n).pid[0] = controlador;
}

// Reads the tables without freeing anything, so a slot whose controller stopped counts in ocupadas
// but not in vivas until a later Alta reuses or frees it. controladores comes from the kernel's
// instance count, not from the slots, and may differ from vivas.
std::string VolcadoRanuras(const Nucleo& nucleo) {
  struct Capa {
    const char* nombre;
    int monitor;
    std::vector<int> controladores;
  };
  const Capa capas[] = {{"ftam_mon", proc::ftam_mon, {proc::ftam_ctl}},
                        {"rtse_mon", proc::rtse_mon, {proc::rtse_emi, proc::rtse_rec}},
                        {"acse_mon", proc::acse_mon, {proc::acse_ctl}},
                        {"pres_mon", proc::pres_mon, {proc::pres_ctl}},
                        {"sess_mon", proc::sess_mon, {proc::sess_ctl}},
                        {"tran_mon", proc::tran_mon, {proc::tran_ctl}}};
  std::string r;
  for (const Capa& c : capas) {
    const auto* m = nucleo.Instancia<MonitorQuirvenp>(nucleo.FirstPId(c.monitor));
    if (m == nullptr) continue;
    int ocupadas = 0, vivas = 0, controladores = 0;
    for (int n = 1; n <= Datos_Monitor::kSlots; ++n) {
      if (m->Slot(n).sesion == NULL_SESSION) continue;
      ++ocupadas;
      if (!nucleo.IsStopped(m->Slot(n).pid[0])) ++vivas;
    }
    for (int t : c.controladores) controladores += nucleo.NoOfProcesses(t);
    char linea[160];
    std::snprintf(linea, sizeof linea, "Ranuras %s: ocupadas=%d vivas=%d controladores=%d", c.nombre, ocupadas, vivas,
                  controladores);
    r += linea;
    // The cast succeeds just for the transport monitor, the one that holds a session limit; the
    // newline is added afterwards so the limit stays on its line.
    if (const auto* t = dynamic_cast<const TranMon*>(m)) r += " limite=" + std::to_string(t->total_canales);
    r += "\n";
  }
  return r;
}

void MonitorBasico::Transicion(int numero, Senal&) {
  // Number 0 is the start transition; any other number does nothing here.
  if (numero == 0) SDL_NextState(ESTADO_Wait);
}

// ---- The system ----

namespace {

using proc::Tipo;

// Each block's processes (the senders of its routes).
const std::vector<int> kFtam = {proc::ftam_mon, proc::ftam_ctl};
const std::vector<int> kRtse = {proc::rtse_mon, proc::rtse_emi, proc::rtse_rec};
const std::vector<int> kAcse = {proc::acse_mon, proc::acse_ctl};
const std::vector<int> kPres = {proc::pres_mon, proc::pres_ctl};
const std::vector<int> kSess = {proc::sess_mon, proc::sess_ctl};
const std::vector<int> kTran = {proc::tran_mon, proc::tran_ctl};

// Adds one route per pair of signal and sender: three signals from the two acse processes make six
// routes.
void Rutas(Sistema& s, const std::vector<int>& origenes, std::initializer_list<int> senales, int destino) {
  for (int senal : senales) {
    for (int o : origenes) s.Ruta(senal, o, destino);
  }
}
// One route per signal, open to any origin rather than tied to a list of senders.
void RutasEntorno(Sistema& s, std::initializer_list<int> senales, int destino) {
  for (int senal : senales) s.Ruta(senal, ORIGEN_CUALQUIERA, destino);
}

template <class T>
std::function<std::unique_ptr<Proceso>()> Fabrica() {
  return [] { return std::make_unique<T>(); };
}

}  // namespace

Sistema SistemaQuirvenp() {
  Sistema s;
  for (int n = 1; n < sig::kTotal; ++n) s.Senal(sig::Nombre(n));

  // Process types in the order of proc::Tipo; controllers get their classes
  // from their layers.
  s.Proceso(TipoFtamMon());
  // Routes and yInit name a process by its proc::Tipo number, so a new type must take the same
  // position in the enum and in this list.
  s.Proceso(TipoFtamCtl());
  s.Proceso(TipoRtseMon());
  s.Proceso(TipoRtseEmi());
  s.Proceso(TipoRtseRec());
  s.Proceso(TipoAcseMon());
  s.Proceso(TipoAcseCtl());
  s.Proceso(TipoPresMon());
  s.Proceso(TipoPresCtl());
  s.Proceso(TipoSessMon());
  s.Proceso(TipoSessCtl());
  s.Proceso(TipoTranMon());
  s.Proceso(TipoTranCtl());

  using namespace sig;
  const int ENV = DESTINO_ENTORNO;
  // User_Ftam and Ftam_User.
  RutasEntorno(s,
               {k_E00, k_E11, k_EPE, k_ECP, k_EOP, k_EDP, k_ECR, k_EPR, k_EDR, k_A1R, k_A2R, k_A3R, k_A4R, k_A8R,
                k_EMP, k_EMR, k_EWR, k_TACK, k_ACK},
               proc::ftam_mon);
  // EMP, EMR, EWR, TACK and ACK travel both ways: toward ftam_mon above, and from the ftam
  // processes to the environment here.
  Rutas(s, kFtam,
        {k_E00_res, k_A1P, k_A2P, k_A3P, k_A4P, k_A7I, k_EMP, k_EMR, k_EWP, k_EWR, k_TACK, k_ACK, k_EOI}, ENV);
  // Ftam_Rtse and Ftam_Acse.
  Rutas(s, kFtam,
        {k_ECP_req, k_ECP_res, k_ECR_req, k_EDP_req, k_EOP, k_EPR, k_EDR_req, k_EPE, k_EMP_req, k_EMP_res,
         k_EWP_req, k_EWP_res},
        proc::rtse_mon);
  Rutas(s, kFtam, {k_Ftam_Monitor_Id, k_A_Assoc_req, k_A_Assoc_res, k_A_Abort_req}, proc::acse_mon);
  // Rtse_Id also travels toward presentation: that one goes with
  // SDL_OutputVia(..., proc::pres_mon).
  Rutas(s, kRtse,
        {k_Rtse_Id, k_ECP_ind, k_ECP_con, k_ECR_ind, k_A_Activ_Send_End, k_A_Activ_Receive_End,
         k_A_Activ_Save_Version, k_EMP_ind, k_EMP_con, k_EWP_ind, k_EWP_con},
        proc::ftam_mon);
  Rutas(s, kAcse, {k_A_Assoc_con, k_A_Assoc_ind, k_A_Abort_ind}, proc::ftam_mon);
  // Ase_User, and the routes inside ase.
  Rutas(s, kRtse, {k_EOI, k_EOI_sts, k_EOP, k_ERE, k_ERR}, ENV);
  // EOP shows why routes depend on the sender: from ftam it goes to rtse_mon, from rtse or acse to
  // the environment.
  Rutas(s, kAcse, {k_EOI, k_EOI_sts, k_EOP, k_ERE, k_ERR}, ENV);
  // ESTS enters at acse_mon, and the next call gives the acse processes a route to pass it on to
  // rtse_mon.
  RutasEntorno(s, {k_ESTS}, proc::acse_mon);
  Rutas(s, kAcse, {k_ESTS, k_AA_Estab, k_AA_Abort}, proc::rtse_mon);
  Rutas(s, kRtse, {k_Rtse_Monitor_Id}, proc::acse_mon);
  // Ase_Presentation and Presentation_Ase.
  std::initializer_list<int> hacia_pres = {
      k_P_Connect_req, k_P_Connect_res, k_P_Data_req, k_P_Typed_Data_req, k_P_Capability_Data_req,
      k_P_Capability_Data_res, k_P_Sync_Minor_req, k_P_Sync_Minor_res, k_P_Activ_Send_Start_req,
      k_P_Activ_Send_Start_res, k_P_Activ_Receive_Start_req, k_P_Activ_Send_End_req, k_P_Activ_Send_End_res,
      k_P_Activ_Receive_Abort_req, k_P_Activ_Send_Abort_req, k_P_Abort_req, k_P_Expedited_Data_req,
      k_P_Expedited_Data_res};
  // Both rtse and acse may send every one of these requests, but presentation's indications and
  // confirmations are routed to acse_mon alone.
  Rutas(s, kAcse, hacia_pres, proc::pres_mon);
  Rutas(s, kRtse, hacia_pres, proc::pres_mon);
  Rutas(s, kPres,
        {k_P_Connect_ind, k_P_Connect_con, k_P_Data_ind, k_P_Typed_Data_ind, k_P_Capability_Data_ind,
         k_P_Capability_Data_con, k_P_Sync_Minor_ind, k_P_Sync_Minor_con, k_P_Activ_Send_Start_ind,
         k_P_Activ_Send_Start_con, k_P_Activ_Receive_Start_ind, k_P_Activ_Send_End_ind, k_P_Activ_Send_End_con,
         k_P_Activ_Receive_Abort_ind, k_P_Activ_Send_Abort_ind, k_P_Abort_ind, k_P_Expedited_Data_ind,
         k_P_Expedited_Data_con, k_P_Data_Ready},
        proc::acse_mon);
  Rutas(s, kPres, {k_EOI}, ENV);
  // Presentation_Session and Session_Presentation.
  Rutas(s, kPres,
        {k_S_Connect_req, k_S_Connect_res, k_S_Data_req, k_S_Typed_Data_req, k_S_Capability_Data_req,
         k_S_Capability_Data_res, k_S_Sync_Minor_req, k_S_Sync_Minor_res, k_S_Activ_Send_Start_req,
         k_S_Activ_Send_Start_res, k_S_Activ_Receive_Start_req, k_S_Activ_Send_End_req, k_S_Activ_Send_End_res,
         k_S_Activ_Receive_Abort_req, k_S_Activ_Send_Abort_req, k_S_Abort_req, k_S_Expedited_Data_req,
         k_S_Expedited_Data_res},
        proc::sess_mon);
  // Requests and responses go down, indications and confirmations come up; S_Data_Ready, like
  // P_Data_Ready above, has no downward counterpart.
  Rutas(s, kSess,
        {k_S_Connect_ind, k_S_Connect_con, k_S_Data_ind, k_S_Typed_Data_ind, k_S_Capability_Data_ind,
         k_S_Capability_Data_con, k_S_Sync_Minor_ind, k_S_Sync_Minor_con, k_S_Activ_Send_Start_ind,
         k_S_Activ_Send_Start_con, k_S_Activ_Receive_Start_ind, k_S_Activ_Send_End_ind, k_S_Activ_Send_End_con,
         k_S_Activ_Receive_Abort_ind, k_S_Activ_Send_Abort_ind, k_S_Abort_ind, k_S_Expedited_Data_ind,
         k_S_Expedited_Data_con, k_S_Data_Ready},
        proc::pres_mon);
  Rutas(s, kSess, {k_EOI, k_EOI_sts}, ENV);
  // Session_Transport, Transport_Session, Transport_User, Transport_Network,
  // Network_Transport.
  Rutas(s, kSess, {k_T_Connect_req, k_T_Connect_res, k_T_Data_req, k_T_Disconnect_req}, proc::tran_mon);
  Rutas(s, kTran, {k_T_Connect_con, k_T_Connect_ind, k_T_Disconnect_ind, k_T_Data_ind, k_T_Sync}, proc::sess_mon);
  Rutas(s, kTran, {k_EOI, k_N_Connect_req, k_N_Connect_res, k_N_Disconnect_req, k_N_Data_req}, ENV);
  // The network service lies outside the system: its requests leave through ENV and its
  // indications come back to tran_mon.
  RutasEntorno(s, {k_N_Connect_ind, k_N_Connect_con, k_N_Disconnect_ind, k_N_Data_ind}, proc::tran_mon);

  // Creates monitors only; no controller exists after start-up. The routes between layers end at
  // monitors, so these must be running before signals flow.
  s.yInit = [](Nucleo& n) {
    // Blocks in the order ftam, ase (rtse then acse), presenta, session,
    // transpor: each creates its monitor with an empty start-up signal.
    for (int tipo : {proc::ftam_mon, proc::rtse_mon, proc::acse_mon, proc::pres_mon, proc::sess_mon,
                     proc::tran_mon}) {
      n.Crear(tipo);
    }
  };
  return s;
}
