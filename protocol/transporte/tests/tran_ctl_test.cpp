// The transport layer in one kernel: tran_ctl's transitions as a table of
// cases (state, input -> outputs, next state), the monitor's refusals, and
// the data transfer against a scripted channel (pieces, CRC, checks,
// WBLOCK).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nucleo/kit.h"
#include "protocol/soporte/ayudas.h"
#include "protocol/soporte/pdu.h"
#include "protocol/transporte/transporte.h"

namespace {

constexpr const char* kSesion = "S1";

Perfil_sesion PerfilS1(const char* local = "A00000001", const char* remoto = "B00000002", int crc = 0) {
  Perfil_sesion p{};
  std::strcpy(p.sesion, kSesion);
  std::strcpy(p.codigo_local, local);
  std::strcpy(p.codigo_remoto, remoto);
  std::strcpy(p.aplic, "APLIC1");
  p.prefijo = 'A';
  p.num_version = 52;
  p.crc = crc;
  p.tipo_red = PS_RED_TCP;
  p.red.validar_ip_remota = 'N';  // as the doors store it with no address
  return p;
}

// A call user data of S1 as the partner (codes swapped) sends it.
T_E00 Llamada(int32_t id, const char* local = "A00000001", const char* remoto = "B00000002", int version = 52) {
  Perfil_sesion remota = PerfilS1(remoto, local);
  remota.num_version = version;  // below 41: the short form
  T_CUD cud{};
  CUD_Format(&remota, PS_RED_TCP, &cud);
  T_E00 e{};
  e.red = 0x004;
  std::strcpy(e.remoto.host, "127.0.0.1");
  e.id_conexion = id;
  e.cud_len = cud.longitud;
  std::memcpy(e.cud, cud.datos, cud.longitud);
  return e;
}

class Transporte : public ::testing::Test {
 protected:
  int canales_ = 2;  // NUM MAX SESIONES
  void SetUp() override {
    Perfil_local local{};
    local.num_max_sesiones = canales_;
    kit.perfiles.PonerLocal(local);
    kit.perfiles.PonerSesion(perfil);
    kit.nucleo.SustituirPorSonda(proc::sess_mon);
    kit.Iniciar();
    ses = kit.nucleo.CrearSonda();
    mon = kit.nucleo.FirstPId(proc::tran_mon);
    sess_mon = kit.nucleo.FirstPId(proc::sess_mon);
  }

  // A controller for S1 made by the monitor.
  SDL_PId Controlador() {
    auto inicio = xGetSignal<sig::Inicio_tran_ctl>();
    std::memcpy(inicio->param.datos, kSesion, 3);
    ctl = kit.nucleo.Crear(proc::tran_ctl, std::move(inicio), mon);
    kit.Correr();
    return ctl;
  }
  TranCtl* Ctl() const { return kit.nucleo.Instancia<TranCtl>(ctl); }

  void A(std::unique_ptr<Senal> s, SDL_PId sender = SDL_NULL) {
    kit.nucleo.Inyectar(std::move(s), ctl, sender == SDL_NULL ? kit.nucleo.yEnvR_env() : sender, -1);
    kit.Correr();
  }
  std::unique_ptr<Senal> TConnectReq(int32_t id) {
    auto s = xGetSignal<sig::T_Connect_req>();
    s->param.perfil = perfil;
    s->param.pid = ses;
    s->param.con = Llamada(id);
    s->param.con.red = PS_RED_TCP;
    return s;
  }
  std::unique_ptr<Senal> NConnectInd(int32_t id) {
    auto s = xGetSignal<sig::N_Connect_ind>();
    s->param.perfil = perfil;
    s->param.con = Llamada(id);
    return s;
  }
  static std::unique_ptr<Senal> NConnectCon(int32_t id, int32_t tpl = 1024, int32_t n = 3) {
    auto s = xGetSignal<sig::N_Connect_con>();
    s->param = T_NConnectCon{id, tpl, T_ColaRed{122, n, 0}};
    return s;
  }
  static std::unique_ptr<Senal> NDisconnectInd(int32_t id, int32_t causa = 0, int32_t diag = 15) {
    auto s = xGetSignal<sig::N_Disconnect_ind>();
    s->param = T_E11{id, causa, diag};
    return s;
  }
  static std::unique_ptr<Senal> TConnectRes(int32_t id) {
    auto s = xGetSignal<sig::T_Connect_res>();
    s->param.id = id;
    return s;
  }
  static std::unique_ptr<Senal> TDisconnectReq(int32_t id, int32_t diag = 0) {
    auto s = xGetSignal<sig::T_Disconnect_req>();
    s->param.sesion.asignar(kSesion);
    s->param.e11 = T_E11{id, 0, diag};
    return s;
  }
  static std::unique_ptr<Senal> TDataReq(int pdu, int32_t largo) {
    auto s = xGetSignal<sig::T_Data_req>();
    for (int32_t i = 0; i < largo; ++i) s->param.datos[3 + i] = static_cast<uint8_t>(i * 7 + 1);
    s->param.longitud = largo;
    s->param.pdu = pdu;
    ClaveToData(&s->param, pdu <= PDU_SAB ? 1 : 0);
    return s;
  }

  // Brings the controller to a state: WFCC (outgoing call 7), OPEN (7
  // confirmed), WFTRESP (incoming call 32769), OPEN_ENTRANTE (32769 answered),
  // WFDISC (32769 withdrawn).
  void Llevar(const std::string& estado) {
    Controlador();
    if (estado == "CLOSED") return;
    if (estado == "WFCC" || estado == "OPEN") {
      A(TConnectReq(7), ses);
      if (estado == "OPEN") A(NConnectCon(7));
      return;
    }
    A(NConnectInd(32769));
    if (estado == "OPEN_ENTRANTE") A(TConnectRes(32769), ses);
    if (estado == "WFDISC") A(NDisconnectInd(32769));
  }

  // What came out since the mark, one text each: "env <signal> ...",
  // "ses <signal> ..." (the session probe), "mon <signal> ..." (sess_mon).
  void Marcar() {
    env_ = kit.entorno.salidas.size();
    ses_ = kit.SondaDe(ses) ? kit.SondaDe(ses)->recibidas.size() : 0;
    mon_ = kit.SondaDe(sess_mon)->recibidas.size();
  }
  static std::string Texto(const std::string& donde, const Senal& s) {
    std::string t = donde + " " + sig::Nombre(s.tipo);
    auto e11 = [&t](const T_E11& e) {
      t += " " + std::to_string(e.id) + "/" + std::to_string(e.causa) + "/" + std::to_string(e.diag);
    };
    switch (s.tipo) {
      case sig::k_N_Disconnect_req: e11(Param<sig::N_Disconnect_req>(s).e11); break;
      case sig::k_T_Disconnect_ind: e11(Param<sig::T_Disconnect_ind>(s)); break;
      case sig::k_N_Connect_req: t += " " + std::to_string(Param<sig::N_Connect_req>(s).con.id_conexion); break;
      case sig::k_N_Connect_res: t += " " + std::to_string(Param<sig::N_Connect_res>(s).id); break;
      case sig::k_T_Connect_con: t += " " + std::to_string(Param<sig::T_Connect_con>(s).id); break;
      case sig::k_T_Connect_ind: t += " " + std::to_string(Param<sig::T_Connect_ind>(s).con.id_conexion); break;
      case sig::k_T_Sync: t += " " + std::to_string(Param<sig::T_Sync>(s).listo); break;
      case sig::k_EOI: {
        const T_EOI& e = Param<sig::EOI>(s);
        t += " " + std::to_string(e.codigo);
        if (e.texto[0] != '\0') t += " " + std::string(e.texto);
        break;
      }
      default: break;
    }
    return t;
  }
  std::vector<std::string> Salidas() const {
    std::vector<std::string> r;
    for (size_t i = env_; i < kit.entorno.salidas.size(); ++i) r.push_back(Texto("env", *kit.entorno.salidas[i]));
    if (Sonda* so = kit.SondaDe(ses)) {
      for (size_t i = ses_; i < so->recibidas.size(); ++i) r.push_back(Texto("ses", *so->recibidas[i]));
    }
    Sonda* m = kit.SondaDe(sess_mon);
    for (size_t i = mon_; i < m->recibidas.size(); ++i) r.push_back(Texto("mon", *m->recibidas[i]));
    return r;
  }
  // The controller's state name, or "stopped".
  std::string Estado() const {
    if (kit.nucleo.IsStopped(ctl)) return "stopped";
    return kit.nucleo.sistema().TipoDeProceso(proc::tran_ctl).NombreEstado(Ctl()->estado());
  }
  // The N_Data_req pieces since the mark: lengths.
  std::vector<int32_t> Piezas() const {
    std::vector<int32_t> r;
    for (size_t i = env_; i < kit.entorno.salidas.size(); ++i) {
      const Senal& s = *kit.entorno.salidas[i];
      if (s.tipo == sig::k_N_Data_req) r.push_back(Param<sig::N_Data_req>(s).trozo.longitud);
    }
    return r;
  }
  // The unit the pieces since the mark carry.
  std::string Unidad() const {
    std::string u;
    for (size_t i = env_; i < kit.entorno.salidas.size(); ++i) {
      const Senal& s = *kit.entorno.salidas[i];
      if (s.tipo != sig::k_N_Data_req) continue;
      const T_Trozo& t = Param<sig::N_Data_req>(s).trozo;
      u.append(reinterpret_cast<const char*>(t.datos), static_cast<size_t>(t.longitud));
    }
    return u;
  }

  Sistema sistema = SistemaQuirvenp();
  KitNucleo kit{sistema};
  Perfil_sesion perfil = PerfilS1();
  SDL_PId ses = SDL_NULL, mon = SDL_NULL, sess_mon = SDL_NULL, ctl = SDL_NULL;

 private:
  size_t env_ = 0, ses_ = 0, mon_ = 0;
};

struct Caso {
  const char* estado;
  const char* entrada;
  std::vector<std::string> salidas;
  const char* siguiente;
};

TEST_F(Transporte, TheControllersTransitionsFollowTheirTable) {
  const std::vector<Caso> casos = {
      {"CLOSED", "T_Connect.req 7", {"env N_Connect_req 7"}, "WFCC"},
      {"CLOSED", "N_Connect.ind 32769", {"mon T_Connect.ind 32769"}, "WFTRESP"},
      {"CLOSED", "N_Connect.con 9", {"env EOI 56 [CC]", "env N_Disconnect_req 9/0/15"}, "stopped"},
      {"CLOSED", "N_Disconnect.ind 9", {}, "stopped"},
      {"CLOSED", "T_Disconnect.req 9", {}, "stopped"},
      {"WFTRESP", "T_Connect.res 32769", {"env N_Connect_res 32769"}, "OPEN"},
      {"WFTRESP", "N_Connect.ind 32770", {"env N_Disconnect_req 32770/0/5"}, "WFTRESP"},
      {"WFTRESP", "T_Connect.req 7", {}, "WFTRESP"},
      {"WFTRESP", "N_Disconnect.ind 32769", {}, "WFDISC"},
      {"WFTRESP", "N_Disconnect.ind 5", {}, "WFTRESP"},
      {"WFTRESP", "N_Connect.con 7", {}, "WFTRESP"},
      {"WFTRESP", "T_Disconnect.req 32769", {"env N_Disconnect_req 32769/0/14"}, "stopped"},
      {"WFCC", "N_Connect.con 7", {"ses T_Connect.con 7"}, "OPEN"},
      {"WFCC", "N_Connect.con 8", {}, "WFCC"},
      {"WFCC", "T_Disconnect.req 7", {"env EOI 56", "env N_Disconnect_req 7/0/14"}, "stopped"},
      {"WFCC", "N_Disconnect.ind 7", {"ses T_Disconnect.ind 7/0/111"}, "stopped"},
      {"WFCC", "N_Disconnect.ind 8", {}, "WFCC"},
      {"WFCC", "T_Connect.res 7", {}, "WFCC"},
      {"OPEN", "N_Disconnect.ind 7", {"ses T_Disconnect.ind 7/0/111"}, "stopped"},
      {"OPEN", "N_Disconnect.ind 8", {}, "OPEN"},
      {"OPEN", "N_Connect.con 7", {}, "OPEN"},
      {"OPEN", "T_Disconnect.req 7", {"env N_Disconnect_req 7/0/14"}, "stopped"},
      {"OPEN", "T_Disconnect.req 8", {"env N_Disconnect_req 8/0/14"}, "stopped"},
      {"OPEN", "T_Connect.res 7", {}, "OPEN"},
      {"OPEN", "T_Connect.req 7", {}, "OPEN"},
      {"OPEN", "N_Connect.ind 32769", {"env N_Disconnect_req 32769/0/5"}, "OPEN"},
      {"OPEN_ENTRANTE", "N_Connect.ind 32770", {"env N_Disconnect_req 32770/0/5"}, "OPEN"},
      {"WFDISC", "T_Connect.res 32769", {"ses T_Disconnect.ind 32769/0/15"}, "stopped"},
      {"WFDISC", "T_Connect.res 32770", {}, "stopped"},
      {"WFDISC", "T_Disconnect.req 32769", {}, "stopped"},
      {"WFDISC", "N_Connect.ind 32770", {}, "WFDISC"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.estado) + " + " + c.entrada);
    kit.entorno.salidas.clear();
    Llevar(c.estado);
    Marcar();
    const std::string entrada = c.entrada;
    const int32_t id = std::stoi(entrada.substr(entrada.rfind(' ') + 1));
    const std::string senal = entrada.substr(0, entrada.rfind(' '));
    if (senal == "T_Connect.req") A(TConnectReq(id), ses);
    if (senal == "N_Connect.ind") A(NConnectInd(id));
    if (senal == "N_Connect.con") A(NConnectCon(id));
    if (senal == "N_Disconnect.ind") A(NDisconnectInd(id, 0, senal == "N_Disconnect.ind" && id == 9 ? 0 : 111));
    if (senal == "T_Connect.res") A(TConnectRes(id), ses);
    if (senal == "T_Disconnect.req") A(TDisconnectReq(id, 14), ses);
    EXPECT_EQ(Salidas(), c.salidas);
    EXPECT_EQ(Estado(), c.siguiente);
    if (!kit.nucleo.IsStopped(ctl)) kit.nucleo.Kill(ctl);
    kit.Correr();
  }
}

TEST_F(Transporte, CrossingCallsAreDecidedByTheLocalCode) {
  // Local code greater: keeps its call, refuses the remote one with 4.
  perfil = PerfilS1("B00000002", "A00000001");
  kit.perfiles.PonerSesion(perfil);
  Llevar("WFCC");
  Marcar();
  A(NConnectInd(32769));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env N_Disconnect_req 32769/0/4", "env EOI 68"}));
  EXPECT_EQ(Estado(), "WFCC");
  EXPECT_EQ(Ctl()->id_propio, 7);
  kit.nucleo.Kill(ctl);
  // Local code not greater: answers the remote call; its own call's late
  // confirmation is then dropped.
  perfil = PerfilS1("A00000001", "B00000002");
  Llevar("WFCC");
  Marcar();
  A(NConnectInd(32769));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"mon T_Connect.ind 32769"}));
  EXPECT_EQ(Estado(), "WFTRESP");
  EXPECT_EQ(Ctl()->id_propio, 32769);
  Marcar();
  A(NConnectCon(7));
  A(NDisconnectInd(7, 0, 4));
  EXPECT_EQ(Salidas(), std::vector<std::string>{});
  EXPECT_EQ(Estado(), "WFTRESP");
}

TEST_F(Transporte, ASecondCallWithinFiveSecondsIsRefusedLaterItReplacesTheConnection) {
  Llevar("OPEN");
  kit.Avanzar(SDL_Duration_Lit(4, 900000000));
  Marcar();
  A(NConnectInd(32769));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env N_Disconnect_req 32769/0/5"}));
  EXPECT_EQ(Ctl()->id_propio, 7);
  // The refusal ends the crossing window: the next call replaces.
  Marcar();
  A(NConnectInd(32770));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env N_Disconnect_req 7/0/5", "ses T_Disconnect.ind 7/0/257",
                                                 "mon T_Connect.ind 32770"}));
  EXPECT_EQ(Estado(), "WFTRESP");
  kit.nucleo.Kill(ctl);
  // After TCRUCE a call replaces the connection at once.
  Llevar("OPEN");
  kit.Avanzar(SDL_Duration_Lit(5, 0));
  EXPECT_EQ(Ctl()->cruce, 0);
  Marcar();
  A(NConnectInd(32771));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env N_Disconnect_req 7/0/5", "ses T_Disconnect.ind 7/0/257",
                                                 "mon T_Connect.ind 32771"}));
  EXPECT_EQ(Ctl()->id_propio, 32771);
}

TEST_F(Transporte, AConfirmationForAStoppedSessionAndAnEndWithSignalsWaiting) {
  Llevar("WFCC");
  kit.nucleo.Kill(ses);
  Marcar();
  A(NConnectCon(7));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env EOI 56", "env N_Disconnect_req 7/0/15"}));
  EXPECT_EQ(Estado(), "stopped");
  // Two inputs queued together: the end goes back to CLOSED, serves the
  // call, and the connection's variables start clean.
  ses = kit.nucleo.CrearSonda();
  Llevar("OPEN");
  Marcar();
  kit.nucleo.Inyectar(NDisconnectInd(7), ctl, kit.nucleo.yEnvR_env(), -1);
  kit.nucleo.Inyectar(NConnectInd(32769), ctl, kit.nucleo.yEnvR_env(), -1);
  kit.Correr();
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"ses T_Disconnect.ind 7/0/15", "mon T_Connect.ind 32769"}));
  EXPECT_EQ(Estado(), "WFTRESP");
  EXPECT_EQ(Ctl()->id_propio, 32769);
  EXPECT_EQ(Ctl()->cruce, 0);
}

// ---- Monitor ----

TEST_F(Transporte, TheMonitorRefusesWhatItCannotPlace) {
  auto ind = [&](T_E00 e) {
    auto s = xGetSignal<sig::N_Connect_ind>();
    s->param.con = e;
    kit.Entrada(std::move(s));
    kit.Correr();
  };
  // Unreadable call user data.
  Marcar();
  T_E00 mala = Llamada(32769);
  mala.cud_len = 14;
  ind(mala);
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env N_Disconnect_req 32769/0/13"}));
  // A transfer identifier of no session: EOI 188 named GENERIC_SESSION.
  Marcar();
  ind(Llamada(32770, "A00000001", "C00000003"));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env EOI 188 A00000001-C00000003-APLIC1",
                                                 "env N_Disconnect_req 32770/0/13"}));
  EXPECT_TRUE(Param<sig::EOI>(*kit.entorno.salidas[kit.entorno.salidas.size() - 2]).sesion == GENERIC_SESSION);
  // In the short form, told as it came: prefix, the caller's code and the
  // application.
  Marcar();
  ind(Llamada(32772, "A00000001", "C00000003", 40));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env EOI 188 31-C00000003-APLIC1",
                                                 "env N_Disconnect_req 32772/0/13"}));
  // NUM MAX SESIONES (2) live controllers: a third session is refused.
  for (const char* nombre : {"S2", "S3"}) {
    Perfil_sesion p = PerfilS1();
    std::strcpy(p.sesion, nombre);
    auto req = xGetSignal<sig::T_Connect_req>();
    req->param.perfil = p;
    req->param.pid = ses;
    req->param.con.red = PS_RED_TCP;
    req->param.con.id_conexion = nombre[1];
    kit.nucleo.Inyectar(std::move(req), mon, ses, -1);
    kit.Correr();
  }
  EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::tran_ctl), 2);
  Marcar();
  ind(Llamada(32771));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env N_Disconnect_req 32771/0/3", "env EOI 190"}));
  EXPECT_STREQ(Param<sig::EOI>(*kit.entorno.salidas.back()).sesion.c_str(), "S1");
  Marcar();
  kit.nucleo.Inyectar(TConnectReq(9), mon, ses, -1);
  kit.Correr();
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"ses T_Disconnect.ind 9/0/256"}));
  // A T_Disconnect.req for a session without a live controller is dropped.
  Marcar();
  kit.nucleo.Inyectar(TDisconnectReq(9), mon, ses, -1);
  kit.Correr();
  EXPECT_EQ(Salidas(), std::vector<std::string>{});
  EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::tran_ctl), 2);
}

// Calls of no known session from a flood: the first ten of a minute get
// their EOI 188, the others one EOI 188 with their count when the minute
// ends; every one is refused at once; the next minute starts over.
TEST_F(Transporte, CallsOfNoKnownSessionAreCountedIntoALineAMinute) {
  auto ind = [&](int32_t id, const char* remoto) {
    auto s = xGetSignal<sig::N_Connect_ind>();
    s->param.con = Llamada(id, "A00000001", remoto);
    kit.Entrada(std::move(s));
    kit.Correr();
  };
  auto cuenta = [&](const std::string& prefijo) {
    const auto v = Salidas();
    return std::count_if(v.begin(), v.end(), [&](const std::string& t) { return t.rfind(prefijo, 0) == 0; });
  };
  Marcar();
  for (int i = 0; i < 25; ++i) ind(32770 + i, i == 24 ? "C00000009" : "C00000003");
  EXPECT_EQ(cuenta("env EOI 188 A00000001-C00000003-APLIC1"), TranMon::kRechazosEnteros);
  EXPECT_EQ(cuenta("env EOI 188"), TranMon::kRechazosEnteros);
  EXPECT_EQ(cuenta("env N_Disconnect_req "), 25);
  // The minute ends: one line with the count and the last one refused.
  Marcar();
  kit.Avanzar(SDL_Duration_Lit(60, 0));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{
                           "env EOI 188 A00000001-C00000009-APLIC1 (y 15 llamadas mas en 60 s sin linea "
                           "propia)"}));
  EXPECT_TRUE(Param<sig::EOI>(*kit.entorno.salidas.back()).sesion == GENERIC_SESSION);
  // A quiet minute writes nothing; the next refusal has its own line.
  Marcar();
  kit.Avanzar(SDL_Duration_Lit(120, 0));
  EXPECT_EQ(Salidas(), std::vector<std::string>{});
  ind(32800, "C00000003");
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"env EOI 188 A00000001-C00000003-APLIC1",
                                                 "env N_Disconnect_req 32800/0/13"}));
  Marcar();
  kit.Avanzar(SDL_Duration_Lit(60, 0));
  EXPECT_EQ(Salidas(), std::vector<std::string>{});
}

// NUM MAX SESIONES as a limit of live controllers, 0 (a blank field) being
// none; the operator's dump counts what the monitor holds.
struct Limite {
  int canales;
  int sesiones;
  int placed;
};
class TransporteLimite : public Transporte, public ::testing::WithParamInterface<Limite> {
 protected:
  void SetUp() override {
    canales_ = GetParam().canales;
    Transporte::SetUp();
  }
};

TEST_P(TransporteLimite, TheLimitCountsLiveControllersAndZeroMeansNone) {
  const Limite& l = GetParam();
  Marcar();
  for (int i = 1; i <= l.sesiones; ++i) {
    Perfil_sesion p = PerfilS1();
    std::snprintf(p.sesion, sizeof p.sesion, "S%d", i);
    auto req = xGetSignal<sig::T_Connect_req>();
    req->param.perfil = p;
    req->param.pid = ses;
    req->param.con.red = PS_RED_TCP;
    req->param.con.id_conexion = i;
    kit.nucleo.Inyectar(std::move(req), mon, ses, -1);
    kit.Correr();
  }
  EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::tran_ctl), l.placed);
  const std::vector<std::string> salidas = Salidas();
  EXPECT_EQ(std::count(salidas.begin(), salidas.end(), "ses T_Disconnect.ind " + std::to_string(l.sesiones) + "/0/256"),
            l.placed < l.sesiones ? 1 : 0);
  const std::string volcado = VolcadoRanuras(kit.nucleo);
  const std::string linea = "Ranuras tran_mon: ocupadas=" + std::to_string(l.placed) + " vivas=" +
                            std::to_string(l.placed) + " controladores=" + std::to_string(l.placed) +
                            " limite=" + std::to_string(l.canales) + "\n";
  EXPECT_NE(volcado.find(linea), std::string::npos) << volcado;
}

INSTANTIATE_TEST_SUITE_P(Canales, TransporteLimite,
                         ::testing::Values(Limite{2, 3, 2}, Limite{0, 5, 5}, Limite{1, 1, 1}));

TEST_F(Transporte, TheMonitorBuildsTheCallUserDataAndFindsTheControllerAgain) {
  Marcar();
  kit.nucleo.Inyectar(TConnectReq(7), mon, ses, -1);
  kit.Correr();
  ASSERT_EQ(Salidas(), (std::vector<std::string>{"env N_Connect_req 7"}));
  const T_NConnectReq& req = Param<sig::N_Connect_req>(*kit.entorno.salidas.back());
  ASSERT_EQ(req.con.cud_len, 20);
  EXPECT_EQ(req.con.cud[0], 0x13);
  EXPECT_EQ(req.con.cud[1], 0xA4);
  EXPECT_EQ(req.version, 52);
  EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::tran_ctl), 1);
  // The incoming call of the same session reaches the same controller
  // (a crossing call in WFCC).
  auto ind = xGetSignal<sig::N_Connect_ind>();
  ind->param.con = Llamada(32769);
  kit.Entrada(std::move(ind));
  kit.Correr();
  EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::tran_ctl), 1);
  ctl = kit.nucleo.FirstPId(proc::tran_ctl);
  EXPECT_EQ(Estado(), "WFTRESP");
}

// A call of a known session from a caller its address check refuses is
// refused by the monitor before it reaches the session: the open connection
// stays, no controller is made. Without the check (VALIDAR IP REMOTA N), or
// from an admitted address, a call after the crossing window replaces the
// connection.
TEST_F(Transporte, ACallerTheSessionWouldRefuseNeverTouchesItsConnection) {
  struct Caso {
    char validar;
    const char* llamante;
    std::vector<std::string> salidas;
  };
  const std::vector<std::string> reemplazo = {"env N_Disconnect_req 7/0/5", "ses T_Disconnect.ind 7/0/257",
                                              "mon T_Connect.ind 32769"};
  const std::vector<Caso> casos = {
      {'S', "127.0.0.8", {"env EOI 65 127.0.0.8", "env N_Disconnect_req 32769/0/13"}},
      {'S', "127.0.0.1", reemplazo},
      {'N', "127.0.0.8", reemplazo},
  };
  auto llamada = [&](const char* host) {
    auto s = xGetSignal<sig::N_Connect_ind>();
    s->param.con = Llamada(32769);
    std::strcpy(s->param.con.remoto.host, host);
    kit.Entrada(std::move(s));
    kit.Correr();
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(1, c.validar) + " " + c.llamante);
    perfil = PerfilS1();
    perfil.red.validar_ip_remota = c.validar;
    std::strcpy(perfil.red.remotas[0].ip, "127.0.0.1");
    std::strcpy(perfil.red.remotas[0].puerto, "7000");
    kit.perfiles.PonerSesion(perfil);
    // No connection: a refused call makes no controller.
    if (c.salidas != reemplazo) {
      Marcar();
      llamada(c.llamante);
      EXPECT_EQ(Salidas(), c.salidas);
      EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::tran_ctl), 0);
    }
    // An open connection past its crossing window.
    kit.nucleo.Inyectar(TConnectReq(7), mon, ses, -1);
    kit.Correr();
    ctl = kit.nucleo.FirstPId(proc::tran_ctl);
    A(NConnectCon(7));
    kit.Avanzar(SDL_Duration_Lit(6, 0));
    ASSERT_EQ(Estado(), "OPEN");
    Marcar();
    llamada(c.llamante);
    EXPECT_EQ(Salidas(), c.salidas);
    EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::tran_ctl), 1);
    EXPECT_EQ(Estado(), c.salidas == reemplazo ? "WFTRESP" : "OPEN");
    EXPECT_EQ(Ctl()->id_propio, c.salidas == reemplazo ? 32769 : 7);
    kit.nucleo.Kill(ctl);
    kit.Correr();
  }
}

// Every wait for the session's answer to an incoming call ends after TIME
// OUT: the call is given up with a line naming the state, and the
// controller's slot is free for the next call.
TEST_F(Transporte, AnIncomingCallTheSessionNeverAnswersIsGivenUpAfterTheTimeOut) {
  perfil.time_out[0] = 30;
  kit.perfiles.PonerSesion(perfil);
  struct Caso {
    const char* como;
    std::vector<std::string> salidas;
  };
  const std::vector<Caso> casos = {
      {"WFTRESP", {"env EOI 56 (sin respuesta en T_WFTRESP tras 30 s)", "env N_Disconnect_req 32769/0/15"}},
      {"WFDISC", {"env EOI 56 (sin respuesta en T_WFDISC tras 30 s)"}},
      {"replaced", {"env EOI 56 (sin respuesta en T_WFTRESP tras 30 s)", "env N_Disconnect_req 32769/0/15"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.como);
    if (std::string(c.como) == "replaced") {
      // Through the monitor: a call replaces the open connection and its
      // answer never comes.
      kit.nucleo.Inyectar(TConnectReq(7), mon, ses, -1);
      kit.Correr();
      ctl = kit.nucleo.FirstPId(proc::tran_ctl);
      A(NConnectCon(7));
      kit.Avanzar(SDL_Duration_Lit(6, 0));
      kit.Entrada(NConnectInd(32769));
      kit.Correr();
      ASSERT_EQ(Estado(), "WFTRESP");
    } else {
      Llevar(c.como);
    }
    Marcar();
    kit.Avanzar(SDL_Duration_Lit(29, 0));
    EXPECT_EQ(Estado(), std::string(c.como) == "WFDISC" ? "WFDISC" : "WFTRESP");
    kit.Avanzar(SDL_Duration_Lit(1, 0));
    EXPECT_EQ(Salidas(), c.salidas);
    EXPECT_EQ(Estado(), "stopped");
  }
  // The session's slot was freed: its next call gets a controller again.
  kit.Entrada(NConnectInd(32800));
  kit.Correr();
  ctl = kit.nucleo.FirstPId(proc::tran_ctl);
  ASSERT_NE(ctl, SDL_NULL);
  EXPECT_EQ(Estado(), "WFTRESP");
  EXPECT_EQ(Ctl()->id_propio, 32800);
}

// ---- Data transfer ----

TEST_F(Transporte, UnitsAreCutAt128BeforeTheConfirmationAndAtTheConfirmedSizeAfter) {
  Llevar("OPEN_ENTRANTE");
  Marcar();
  A(TDataReq(PDU_SFP, 300), ses);
  // 3 + 300 + 18 + 6 = 327 bytes.
  EXPECT_EQ(Piezas(), (std::vector<int32_t>{128, 128, 71}));
  const T_NDataReq& p = Param<sig::N_Data_req>(*kit.entorno.salidas[kit.entorno.salidas.size() - 2]);
  EXPECT_EQ(p.cola.instancia, 0);
  A(NConnectCon(32769, 1024, 4));
  Marcar();
  A(TDataReq(PDU_SFP, 10481), ses);
  EXPECT_EQ(Piezas(), (std::vector<int32_t>{1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 268}));
  const std::string u = Unidad();
  EXPECT_EQ(u.size(), 10508u);
  EXPECT_EQ(u.substr(0, 3), "SFP");
  // The confirmed size cuts the unit; at the channel's largest piece the
  // largest unit goes whole, and a size above it is bounded by it.
  for (int32_t tpl : {2048, 4064, red::kMaxPieza, 16384}) {
    SCOPED_TRACE(tpl);
    A(NConnectCon(32769, tpl, 4));
    Marcar();
    A(TDataReq(PDU_SFP, 10481), ses);
    EXPECT_EQ(Piezas(), tpl == 2048   ? (std::vector<int32_t>{2048, 2048, 2048, 2048, 2048, 268})
                        : tpl == 4064 ? (std::vector<int32_t>{4064, 4064, 2380})
                                      : (std::vector<int32_t>{10508}));
    EXPECT_EQ(Unidad(), u);
  }
}

TEST_F(Transporte, ASapCarriesACrcWithTheSessionsCrcOffAndSyncFollowsOnlySfp) {
  Llevar("OPEN");
  for (int pdu : {PDU_SAP, PDU_SFP, PDU_SCP}) {
    SCOPED_TRACE(LetrasPdu(pdu));
    Marcar();
    A(TDataReq(pdu, 40), ses);
    const std::string u = Unidad();
    ASSERT_EQ(u.size(), 3u + 40 + 18 + 6);
    const uint16_t crc = Crc16(reinterpret_cast<const unsigned char*>(u.data()), u.size() - 6);
    const uint16_t trailer = static_cast<uint16_t>((static_cast<uint8_t>(u[u.size() - 6]) << 8) |
                                                   static_cast<uint8_t>(u[u.size() - 5]));
    EXPECT_EQ(trailer, pdu == PDU_SAP ? crc : 0);
    const auto s = Salidas();
    EXPECT_EQ(std::count(s.begin(), s.end(), "ses T_Sync 1"), pdu == PDU_SFP ? 1 : 0);
  }
}

// A received unit as the partner builds it, cut into pieces of 255.
std::vector<T_Trozo> Recibida(const Perfil_sesion& emisor, int pdu, int32_t largo, const char* codigo = nullptr) {
  T_SSDU u{};
  for (int32_t i = 0; i < largo; ++i) u.datos[3 + i] = static_cast<uint8_t>(i);
  u.longitud = largo;
  u.pdu = pdu;
  ClaveToData(&u, 0);
  if (codigo != nullptr) std::memcpy(u.datos, codigo, 3);
  InsertSession(&u, &emisor);
  InsertCrc(emisor.crc != 0 || LlevaCrcSiempre(pdu) ? 1 : 0, &u, 0, 0);
  std::vector<T_Trozo> r;
  int32_t off = 0;
  do {
    T_Trozo t{};
    const int mas = Segmentar(&u, &t, &off, 255);
    t.flags = mas ? kTrozoMas : 0;
    r.push_back(t);
  } while (off < u.longitud);
  return r;
}

TEST_F(Transporte, ReceivedUnitsAreCheckedBeforeTheyGoUp) {
  Llevar("OPEN");
  auto recibir = [&](const std::vector<T_Trozo>& trozos) {
    for (const T_Trozo& t : trozos) {
      auto s = xGetSignal<sig::N_Data_ind>();
      s->param = t;
      A(std::move(s));
    }
  };
  const Perfil_sesion socio = PerfilS1("B00000002", "A00000001", 1);
  struct Caso {
    const char* nombre;
    std::vector<T_Trozo> trozos;
    std::vector<std::string> salidas;
  };
  Perfil_sesion otra = socio;
  std::strcpy(otra.aplic, "OTRA01");
  auto volteada = Recibida(PerfilS1("B00000002", "A00000001", 0), PDU_SAP, 600);
  volteada[1].datos[17] ^= 0x01;
  auto corta = Recibida(socio, PDU_SFP, 0);
  corta[0].longitud = 22;  // code + 18 + 1: too short for a session code and trailer
  const std::vector<Caso> casos = {
      {"a valid SFP unit goes up", Recibida(socio, PDU_SFP, 700), {"ses T_Data.ind"}},
      {"the empty unit", Recibida(socio, PDU_SCP, 0), {"ses T_Data.ind"}},
      {"a flipped byte of a SAP", volteada, {"env EOI 105"}},
      {"a foreign session code", Recibida(otra, PDU_SFP, 10), {}},
      {"an unknown PDU code", Recibida(socio, PDU_SFP, 10, "XYZ"), {}},
      {"a unit too short for its session code", corta, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Marcar();
    recibir(c.trozos);
    EXPECT_EQ(Salidas(), c.salidas);
    EXPECT_EQ(Ctl()->EnCurso(), 0);
  }
  const T_SSDU& u = Param<sig::T_Data_ind>(*kit.SondaDe(ses)->recibidas.back());
  EXPECT_EQ(u.longitud, 0);
  EXPECT_EQ(u.pdu, PDU_SCP);
  const T_SSDU& v = Param<sig::T_Data_ind>(**(kit.SondaDe(ses)->recibidas.end() - 2));
  EXPECT_EQ(v.longitud, 700);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(v.datos[3 + i], static_cast<uint8_t>(i));
}

// A flood of units of an unknown PDU on one connection: a line a second at
// most, each later one with the count of the units since the line before,
// and the end of the connection reports what is left. Driven by the units
// and the virtual clock: 1,000 units with no time passing give two lines;
// 1,000 units over 4 s give at most six; either way every unit is counted.
TEST_F(Transporte, JunkUnitsGiveALineASecondWithTheirCount) {
  const std::vector<T_Trozo> basura = Recibida(PerfilS1("B00000002", "A00000001"), PDU_SFP, 200, "XYZ");
  ASSERT_EQ(basura.size(), 1u);
  struct Caso {
    int64_t paso_ns;  // virtual time after every 100 units
    size_t max_lineas;
  };
  for (const Caso& c : {Caso{0, 2}, Caso{400'000'000, 6}}) {
    SCOPED_TRACE(c.paso_ns);
    Llevar("OPEN");
    kit.log.alarmas.clear();
    for (int k = 1; k <= 1000; ++k) {
      auto s = xGetSignal<sig::N_Data_ind>();
      s->param = basura[0];
      A(std::move(s));
      if (k % 100 == 0) kit.Avanzar(SDL_Duration{c.paso_ns});
    }
    A(NDisconnectInd(7));
    ASSERT_EQ(Estado(), "stopped");
    const std::string linea = "[quirvenp] S1: PDU desconocida (ln=227)";
    int unidades = 0;
    for (size_t i = 0; i < kit.log.alarmas.size(); ++i) {
      const std::string& a = kit.log.alarmas[i];
      ASSERT_EQ(a.rfind(linea, 0), 0u) << a;
      int n = 1;
      if (i > 0) {
        ASSERT_EQ(std::sscanf(a.c_str() + linea.size(), " (%d veces)", &n), 1) << a;
      }
      unidades += n;
    }
    EXPECT_GE(kit.log.alarmas.size(), 2u);
    EXPECT_LE(kit.log.alarmas.size(), c.max_lineas);
    EXPECT_EQ(unidades, 1000);
  }
}

TEST_F(Transporte, ABusyChannelDelaysTheUnitAndAfterTenWaitsAbandonsIt) {
  Llevar("OPEN");
  kit.entorno.listo = 0;
  Marcar();
  A(TDataReq(PDU_SFP, 3000), ses);
  A(TDataReq(PDU_SFP, 10), ses);
  EXPECT_EQ(Piezas().size(), 0u);
  EXPECT_EQ(Ctl()->puede_enviar, 0);
  // The second request waits in the port while the first waits for the channel.
  EXPECT_EQ(kit.nucleo.InputPortLengthI(ctl, sig::T_Data_req::id), 1);
  for (int k = 0; k < 3; ++k) kit.Avanzar(SDL_Duration_Lit(1, 0));
  EXPECT_EQ(Ctl()->ocupado, 3);
  kit.entorno.listo = 1;
  kit.Avanzar(SDL_Duration_Lit(1, 0));
  EXPECT_EQ(Piezas(), (std::vector<int32_t>{1024, 1024, 979, 37}));
  {
    const auto s = Salidas();
    EXPECT_EQ(std::count(s.begin(), s.end(), "ses T_Sync 1"), 2);
  }
  // Busy for good: ten waits of one second, then the unit is abandoned.
  kit.entorno.listo = 0;
  Marcar();
  A(TDataReq(PDU_SFP, 20), ses);
  for (int k = 0; k < 9; ++k) kit.Avanzar(SDL_Duration_Lit(1, 0));
  EXPECT_EQ(Salidas(), std::vector<std::string>{});
  EXPECT_EQ(Ctl()->ocupado, 9);
  kit.Avanzar(SDL_Duration_Lit(1, 0));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"ses T_Sync 0"}));
  ASSERT_FALSE(kit.log.alarmas.empty());
  EXPECT_EQ(kit.log.alarmas.back(), "[quirvenp] [INFO] [T_OPEN S1] T_Sync(FALSE) ID7 SDU17)\n");
  EXPECT_EQ(Ctl()->puede_enviar, 1);
}

// The wait for a busy channel ends with the room, not with the second: the
// held unit and the request behind it go out with no time passing, and no
// wait is left over; room that comes back after the controller gave up on a
// unit sends nothing of it.
TEST_F(Transporte, ABusyChannelResumesAsSoonAsItTakesPiecesAgain) {
  Llevar("OPEN");
  kit.entorno.listo = 0;
  Marcar();
  A(TDataReq(PDU_SFP, 3000), ses);
  A(TDataReq(PDU_SFP, 10), ses);
  EXPECT_EQ(Piezas().size(), 0u);
  kit.entorno.Liberar();
  kit.Correr();
  EXPECT_EQ(Piezas(), (std::vector<int32_t>{1024, 1024, 979, 37}));
  {
    const auto s = Salidas();
    EXPECT_EQ(std::count(s.begin(), s.end(), "ses T_Sync 1"), 2);
  }
  EXPECT_EQ(Ctl()->ocupado, 0);
  EXPECT_EQ(Ctl()->puede_enviar, 1);
  Marcar();
  kit.Avanzar(SDL_Duration_Lit(11, 0));
  EXPECT_EQ(Salidas(), std::vector<std::string>{});
  // Busy for good: the unit is abandoned after its ten waits; the room that
  // comes later finds no wait.
  kit.entorno.listo = 0;
  A(TDataReq(PDU_SFP, 20), ses);
  for (int k = 0; k < 10; ++k) kit.Avanzar(SDL_Duration_Lit(1, 0));
  EXPECT_EQ(Salidas(), (std::vector<std::string>{"ses T_Sync 0"}));
  Marcar();
  kit.entorno.Liberar();
  kit.Correr();
  EXPECT_EQ(Salidas(), std::vector<std::string>{});
  EXPECT_EQ(Ctl()->puede_enviar, 1);
}

TEST_F(Transporte, AUnitWaitingForTheChannelNeverGoesOutOnTheNextConnection) {
  Llevar("OPEN");
  kit.entorno.listo = 0;
  A(TDataReq(PDU_SFP, 3000), ses);
  EXPECT_EQ(Ctl()->puede_enviar, 0);
  // The connection ends with a new call waiting: the controller serves it
  // from CLOSED and opens again within the second of the pending wait.
  kit.nucleo.Inyectar(NDisconnectInd(7), ctl, kit.nucleo.yEnvR_env(), -1);
  kit.nucleo.Inyectar(NConnectInd(32769), ctl, kit.nucleo.yEnvR_env(), -1);
  kit.Correr();
  A(TConnectRes(32769), ses);
  ASSERT_EQ(Estado(), "OPEN");
  kit.entorno.listo = 1;
  Marcar();
  kit.Avanzar(SDL_Duration_Lit(2, 0));
  EXPECT_EQ(Piezas(), std::vector<int32_t>{});
  // New data goes out whole on the new connection.
  A(TDataReq(PDU_SFP, 100), ses);
  EXPECT_EQ(Piezas(), std::vector<int32_t>{127});
}

TEST_F(Transporte, AUnitHalfReceivedIsNotJoinedToTheFirstOfTheNextConnection) {
  Llevar("OPEN");
  const auto trozos = Recibida(PerfilS1("B00000002", "A00000001", 1), PDU_SFP, 700);
  ASSERT_GT(trozos.size(), 1u);
  auto trozo = [&](const T_Trozo& t) {
    auto s = xGetSignal<sig::N_Data_ind>();
    s->param = t;
    return s;
  };
  // The connection ends after the unit's first piece, with a new call
  // waiting: the controller serves it from CLOSED.
  kit.nucleo.Inyectar(trozo(trozos[0]), ctl, kit.nucleo.yEnvR_env(), -1);
  kit.nucleo.Inyectar(NDisconnectInd(7), ctl, kit.nucleo.yEnvR_env(), -1);
  kit.nucleo.Inyectar(NConnectInd(32769), ctl, kit.nucleo.yEnvR_env(), -1);
  kit.Correr();
  A(TConnectRes(32769), ses);
  ASSERT_EQ(Estado(), "OPEN");
  Marcar();
  for (const T_Trozo& t : trozos) A(trozo(t));
  EXPECT_EQ(Salidas(), std::vector<std::string>{"ses T_Data.ind"});
  const T_SSDU& v = Param<sig::T_Data_ind>(*kit.SondaDe(ses)->recibidas.back());
  EXPECT_EQ(v.longitud, 700);
}

// A connection ends with its own data still queued behind the end (the
// peer's unit behind the session's T_Disconnect.req, the session's unit
// behind the channel's N_Disconnect.ind): that data belongs to the
// connection that ended, so the controller stops, freeing its slot, rather
// than wait in CLOSED for a signal that never comes. A call queued behind
// the data is still served.
TEST_F(Transporte, AnEndWithOnlyItsConnectionsDataWaitingStopsTheController) {
  const std::vector<T_Trozo> trozos = Recibida(PerfilS1("B00000002", "A00000001"), PDU_SFP, 300);
  struct Caso {
    const char* estado;
    const char* fin;
    std::vector<std::string> detras;
    const char* siguiente;
  };
  const std::vector<Caso> casos = {
      {"OPEN_ENTRANTE", "T_Disconnect.req", {"N_Data.ind"}, "stopped"},
      {"OPEN_ENTRANTE", "N_Disconnect.ind", {"T_Data.req", "N_Data.ind"}, "stopped"},
      {"OPEN", "N_Disconnect.ind", {"T_Data.req"}, "stopped"},
      {"OPEN", "T_Disconnect.req", {"T_Data.req", "T_Data.req"}, "stopped"},
      {"WFDISC", "T_Connect.res", {"T_Data.req"}, "stopped"},
      {"OPEN", "N_Disconnect.ind", {"T_Data.req", "N_Connect.ind"}, "WFTRESP"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.estado) + " + " + c.fin);
    Llevar(c.estado);
    const int32_t id = Ctl()->id_propio;
    auto poner = [&](std::unique_ptr<Senal> s, SDL_PId de) { kit.nucleo.Inyectar(std::move(s), ctl, de, -1); };
    const std::string fin = c.fin;
    if (fin == "T_Disconnect.req") poner(TDisconnectReq(id), ses);
    if (fin == "N_Disconnect.ind") poner(NDisconnectInd(id), kit.nucleo.yEnvR_env());
    if (fin == "T_Connect.res") poner(TConnectRes(id), ses);
    for (const std::string& d : c.detras) {
      if (d == "T_Data.req") poner(TDataReq(PDU_SFP, 100), ses);
      if (d == "N_Connect.ind") poner(NConnectInd(32770), kit.nucleo.yEnvR_env());
      if (d == "N_Data.ind") {
        auto s = xGetSignal<sig::N_Data_ind>();
        s->param = trozos[0];
        poner(std::move(s), kit.nucleo.yEnvR_env());
      }
    }
    kit.Correr();
    EXPECT_EQ(Estado(), c.siguiente);
    EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::tran_ctl), std::string(c.siguiente) == "stopped" ? 0 : 1);
    if (!kit.nucleo.IsStopped(ctl)) kit.nucleo.Kill(ctl);
    kit.Correr();
  }
}

}  // namespace
