// tran_mon: places each session's transport connection in its slot, creates
// the controllers, and refuses what it cannot place.
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/entorno_local.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/transporte/transporte.h"

// NUM MAX SESIONES 0 (a blank field) sets no limit rather than refusing
// every connection.
ResultadoAlta TranMon::AltaTran() {
  Procedimiento("AltaTran");
  // The search key is the member clave, so a caller must set it first. A negative total also
  // becomes 0: -1 passes 0, while 40 passes 40.
  return Alta(clave, total_canales > 0 ? total_canales : 0);
}

// Only a slot reported as new gets a process, which Ocupar then records; otherwise the pid already
// stored in the slot comes back. Callers rule out kNoHay and kLimite first, because r.slot is read
// either way.
SDL_PId TranMon::Controlador(const ResultadoAlta& r) {
  if (r.tipo == ResultadoAlta::kNuevo) {
    auto inicio = xGetSignal<sig::Inicio_tran_ctl>();
    std::memcpy(inicio->param.datos, clave.texto, sizeof clave.texto);
    Ocupar(r.slot, clave, SDL_Create(proc::tran_ctl, std::move(inicio)));
  }
  return Slot(r.slot).pid[0];
}

void TranMon::DesconectarRed(int32_t id, int32_t diag, int32_t red) {
  auto s = xGetSignal<sig::N_Disconnect_req>();
  s->param.e11 = T_E11{id, 0, diag};
  s->param.red = red;
  SDL_Output(std::move(s));
}

void TranMon::LlamadaEntrante(Senal& s) {
  con = Param<sig::N_Connect_ind>(s).con;
  T_CUD cud{};
  cud.longitud = con.cud_len;
  // The whole array is copied whatever cud_len says, and PeticionConexion copies the other way
  // with sizeof con.cud, so both arrays must have the same size.
  std::memcpy(cud.datos, con.cud, sizeof cud.datos);
  // The order matters: the scan fills tid, LeerSesion uses it to find the profile, and the profile
  // gives the session name for the slot search.
  if (CUD_Scan(&cud, &con, &tid) == 0) {
    DesconectarRed(con.id_conexion, diag_tran::kLlamadaInvalida, con.red);
    return;
  }
  if (LeerSesion(contexto(), nullptr, &tid, &perfil) == 0) {
    char texto[64] = {};
    TID_Sprint(texto, &tid);
    RechazoSesionDesconocida(texto);
    DesconectarRed(con.id_conexion, diag_tran::kLlamadaInvalida, con.red);
    return;
  }
  clave = NombreSesion(perfil);
  // A caller the session would refuse never reaches it: no slot, no
  // controller, the session's connection left as it is.
  if (std::string motivo; !LlamanteAdmitido(perfil, con, &motivo)) {
    EnviarEOI(clave, eoi_tran::kLlamanteNoAdmitido, TextoLlamanteNoAdmitido(con, motivo).c_str());
    DesconectarRed(con.id_conexion, diag_tran::kLlamanteNoAdmitido, con.red);
    return;
  }
  ResultadoAlta r = AltaTran();
  if (r.tipo == ResultadoAlta::kNoHay || r.tipo == ResultadoAlta::kLimite) {
    DesconectarRed(con.id_conexion, diag_tran::kSinCanal, con.red);
    EnviarEOI(clave, eoi_tran::kSinCanal);
    return;
  }
  slot = r.slot;
  SDL_PId ctl = Controlador(r);
  auto ind = xGetSignal<sig::N_Connect_ind>();
  ind->param.perfil = perfil;
  ind->param.con = con;
  SDL_Output(std::move(ind), ctl);
}

void TranMon::RechazoSesionDesconocida(const char* texto) {
  // The timer starts only when no interval is open; setting it on each call would push the end of
  // the minute away while calls keep coming.
  if (!rechazos_.Abierto()) {
    SDL_Set(xPlus_SDL_Duration(SDL_Now(), kIntervaloRechazos), sig::TRECHAZOS::id);
  }
  // The identifiers of sessions no one has are not the callers': the
  // minute counts them together.
  if (rechazos_.Anotar(GENERIC_SESSION.str(), eoi_tran::kSesionDesconocida, texto, SDL_Now().ns, false)) {
    EnviarEOI(GENERIC_SESSION, eoi_tran::kSesionDesconocida, texto);
  }
}

void TranMon::FinMinutoRechazos() {
  // The timer is not restarted here; the next refusal that finds no interval open does that.
  for (const auto& r : rechazos_.Vencidos(SDL_Now().ns)) {
    EnviarEOI(GENERIC_SESSION, r.codigo, r.texto.c_str());
  }
}

void TranMon::PeticionConexion(Senal& s) {
  const T_TConnectReq& p = Param<sig::T_Connect_req>(s);
  perfil = p.perfil;
  solicitante = p.pid;
  con = p.con;
  disp = p.disp;
  clave = NombreSesion(perfil);
  ResultadoAlta r = AltaTran();
  if (r.tipo == ResultadoAlta::kNoHay || r.tipo == ResultadoAlta::kLimite) {
    auto ind = xGetSignal<sig::T_Disconnect_ind>();
    ind->param = T_E11{con.id_conexion, 0, diag_tran::kSinControlador};
    SDL_Output(std::move(ind), solicitante);
    return;
  }
  slot = r.slot;
  SDL_PId ctl = Controlador(r);
  T_CUD cud{};
  // Only the low byte of con.red is passed on: 258 (0x102) gives 2.
  CUD_Format(&perfil, con.red & 0xFF, &cud);
  con.cud_len = cud.longitud;
  std::memcpy(con.cud, cud.datos, sizeof con.cud);
  auto req = xGetSignal<sig::T_Connect_req>();
  req->param.perfil = perfil;
  // The controller gets this request from the monitor, so the session's own process has to travel
  // in the parameters.
  req->param.pid = solicitante;
  req->param.con = con;
  req->param.disp = disp;
  SDL_Output(std::move(req), ctl);
}

void TranMon::PeticionDesconexion(Senal& s) {
  const T_TDisconnectReq& p = Param<sig::T_Disconnect_req>(s);
  clave = p.sesion;
  e11 = p.e11;
  // The plain slot search: a live controller gets the request; otherwise
  // nothing is created and the request is dropped.
  ResultadoAlta r = Alta(clave);
  if (r.tipo != ResultadoAlta::kEncontrado) return;
  auto req = xGetSignal<sig::T_Disconnect_req>();
  req->param = p;
  SDL_Output(std::move(req), Slot(r.slot).pid[0]);
}

void TranMon::Transicion(int numero, Senal& senal) {
  switch (numero) {
    // Start transition, run before Wait. The memset requires tabla_ to hold plain data only, and a
    // stopped nucleus returns before SDL_NextState, so Wait is not entered.
    case 0:
      std::memset(&tabla_, 0, sizeof tabla_);
      con = T_E00{};
      e11 = T_E11{};
      disp = U_Device{};
      eoi = T_EOI{};
      eoi.sesion = GENERIC_SESSION;
      total_canales = TotalCanales(nucleo());
      if (nucleo().Detenido()) return;
      break;
    case kNConnectInd:
      LlamadaEntrante(senal);
      break;
    case kTConnectReq:
      PeticionConexion(senal);
      break;
    case kTDisconnectReq:
      PeticionDesconexion(senal);
      break;
    case kTRechazos:
      FinMinutoRechazos();
      break;
    default:
      return;
  }
  // Handlers that refuse a call return early but still come back here, so the monitor stays in
  // Wait for the next signal.
  SDL_NextState(ESTADO_Wait);
}

TipoProceso TipoTranMon() {
  TipoProceso t("tran_mon", {"Wait"}, [] { return std::make_unique<TranMon>(); });
  // Each entry ties a signal to the number Transicion switches on; a number without its own case
  // there falls into default and skips SDL_NextState.
  t.Entrada(ESTADO_Wait, sig::N_Connect_ind::id, TranMon::kNConnectInd);
  t.Entrada(ESTADO_Wait, sig::T_Connect_req::id, TranMon::kTConnectReq);
  t.Entrada(ESTADO_Wait, sig::T_Disconnect_req::id, TranMon::kTDisconnectReq);
  t.Entrada(ESTADO_Wait, sig::TRECHAZOS::id, TranMon::kTRechazos);
  return t;
}
