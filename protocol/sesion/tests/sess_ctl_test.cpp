// The session layer in one kernel, between a probe presentation (pres_mon)
// and a probe transport (tran_mon, which also plays every tran_ctl), on
// virtual time: the connection phase as a table of cases (state, input,
// profile -> outputs, next state), the window and caller checks, collision,
// retransmission, STS, the data phase by PDU index, STA16 and the monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nucleo/kit.h"
#include "protocol/sesion/sesion.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/sap.h"

namespace {

// CID_New stops at 32767, so this value cannot be mistaken for an identifier it gave out.
constexpr int32_t kEntrante = 32769;  // identifier of the incoming calls

// Base profile that the cases alter before building a Banco. Three values decide many expected
// results: the local code A00000001 is below the remote B00000002, so this side yields in a
// collision; TIME OUT 30 with 2 retries gives a full wait of 30 x (2 + 1) = 90 s; and the start
// and end hours stay equal at zero, which the window rule takes as open all day.
Perfil_sesion PerfilS1(const char* nombre = "S1") {
  Perfil_sesion p{};
  std::strcpy(p.sesion, nombre);
  std::strcpy(p.codigo_local, "A00000001");
  std::strcpy(p.codigo_remoto, "B00000002");
  std::strcpy(p.aplic, "000001");
  p.extremo_llamante = 'X';
  p.time_out[0] = 30;
  p.reintentos = 2;
  p.num_version = 52;
  p.tipo_red = PS_RED_TCP;
  p.red.tipo = 1;
  p.red.validar_ip_remota = 'S';
  // This entry serves twice: it is the address an outgoing call goes to and the one an incoming
  // caller is checked against. The other entries stay empty unless a test fills them.
  std::strcpy(p.red.remotas[0].ip, "127.0.0.1");
  std::strcpy(p.red.remotas[0].puerto, "7002");
  return p;
}

// Local wall time of a day at hh:mm:ss.
time_t HoraLocal(int h, int m, int s) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 15;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // Lets mktime decide whether summer time applies, so the hour asked for is the one the local
  // clock shows.
  t.tm_isdst = -1;
  return mktime(&t);
}

// A SAP as the presentation builds it (code not yet written).
T_SSDU Sap(const Perfil_sesion& p) {
  T_SAP sap{};
  SetSapCodes(&sap, &p);
  T_SSDU u{};
  // The length written here counts the body alone. Once the code is in place the unit is three
  // bytes longer, which the retransmission test checks.
  SAP_StructToString(&sap, &u, &p);
  return u;
}
// A SAR as the presentation builds it: 0 accepted, 1 key change, 2 refused.
T_SSDU Sar(const Perfil_sesion& p, int clase = 0) {
  T_SAR sar{};
  SetSarCodes(&sar, &p);
  if (clase == 1) sar.cambio_clave = 1;
  if (clase == 2) sar.version_rechazada = 1;
  T_SSDU u{};
  SAR_StructToString(&sar, &u, &p);
  return u;
}
// A SAB with the given reason. Texto decodes the reason again, so Sab(9) passed down would read
// "SAB 9" in the expected lines.
T_SSDU Sab(int razon) {
  T_SAB sab{};
  sab.razon = razon;
  T_SSDU u{};
  SAB_StructToString(&sab, &u);
  return u;
}
// A unit of any other PDU with a short body.
T_SSDU Otra(int pdu) {
  T_SSDU u{};
  std::memcpy(u.datos, "---", 3);
  // The body depends on the index, so a unit swapped for another shows up in a byte comparison:
  // index 5 gives 55 to 59, index 6 gives 66 to 70. The first three bytes are room for the code.
  for (int i = 0; i < 5; ++i) u.datos[3 + i] = static_cast<uint8_t>(pdu * 11 + i);
  u.longitud = 5;
  return u;
}
// The unit as the transport hands it up: code written, PDU index set,
// length of the body.
T_SSDU Recibida(T_SSDU u, int pdu) {
  // The index goes in before ClaveToData, which is given no other sign of which code to write.
  u.pdu = pdu;
  ClaveToData(&u, pdu <= PDU_SAB ? 1 : 0);
  // A unit coming up counts its body alone, while one going down counts the code too. Without this
  // subtraction the session would read three bytes past the end of the body.
  u.longitud -= 3;
  return u;
}

// Gives "id/causa/diag": a disconnect of the incoming call with diag 15 reads "32769/0/15".
std::string E11(const T_E11& e) {
  return std::to_string(e.id) + "/" + std::to_string(e.causa) + "/" + std::to_string(e.diag);
}

// One output as a line: "<signal> <what matters>".
std::string Texto(const Senal& s) {
  std::string n = sig::Nombre(s.tipo);
  switch (s.tipo) {
    case sig::k_EOI: {
      const T_EOI& e = Param<sig::EOI>(s);
      // The text is added when there is one, so an expected "EOI 71" also states that the report
      // carried no text.
      std::string t = n + " " + std::to_string(e.codigo);
      if (e.texto[0] != '\0') t += " " + std::string(e.texto);
      return t;
    }
    case sig::k_EOI_sts: {
      const T_ISTS& e = Param<sig::EOI_sts>(s);
      return n + " " + e.letra + std::to_string(e.estado);
    }
    case sig::k_S_Abort_ind: {
      const T_SAbortInd& e = Param<sig::S_Abort_ind>(s);
      return n + " " + E11(e.e11) + " " + std::to_string(e.diag);
    }
    case sig::k_S_Connect_ind:
      return n + " " + LetrasPdu(Param<sig::S_Connect_ind>(s).unidad.pdu);
    case sig::k_S_Capability_Data_ind:
      return n + " " + Param<sig::S_Capability_Data_ind>(s).letra;
    case sig::k_S_Capability_Data_con: {
      const T_SCapacidadCon& c = Param<sig::S_Capability_Data_con>(s);
      return n + " " + c.letra + " " + LetrasPdu(c.unidad.pdu);
    }
    case sig::k_S_Data_Ready:
      return n + " " + std::to_string(Param<sig::S_Data_Ready>(s).valor);
    case sig::k_T_Connect_req:
      return n + " " + std::to_string(Param<sig::T_Connect_req>(s).con.id_conexion);
    case sig::k_T_Connect_res:
      return n + " " + std::to_string(Param<sig::T_Connect_res>(s).id);
    case sig::k_T_Disconnect_req:
      return n + " " + E11(Param<sig::T_Disconnect_req>(s).e11);
    case sig::k_T_Data_req: {
      const T_SSDU& u = Param<sig::T_Data_req>(s);
      std::string t = n + " " + LetrasPdu(u.pdu);
      // The reason is decoded so that the tests can tell a collision (40) from a time out (41).
      // The decoder wants the body length, hence the copy with three bytes less: a SAB of 5 bytes
      // on its way down is decoded as 2.
      if (u.pdu == PDU_SAB) {
        T_SAB sab{};
        T_SSDU r = u;
        r.longitud -= 3;
        SAB_StringToStruct(&r, &sab);
        t += " " + std::to_string(sab.razon);
      }
      return t;
    }
    default:
      // The size of the signal stands in for its payload type, which makes the cast below possible
      // for the many signals that carry a plain unit. A signal whose payload has another size
      // gives its name alone. A new payload type that happened to have this same size would be
      // misread here, and would need a case of its own above.
      if (s.Tamano() == sizeof(T_SSDU)) {
        return n + " " + LetrasPdu(static_cast<const SenalCon<T_SSDU>&>(s).param.pdu);
      }
      return n;
  }
}

// One kernel with the session layer between its two probes.
class Banco {
 public:
  // The order matters: the probes must replace the real processes before Iniciar creates them, and
  // the PIds can be looked up only afterwards. Resetting g_uid makes the first outgoing call of
  // each bench number 0, whatever ran before. The wall clock starts at noon, and tests of the time
  // window move it after construction.
  explicit Banco(const Perfil_sesion& p = PerfilS1()) : perfil(p) {
    g_uid = 0;
    kit.nucleo.SustituirPorSonda(proc::pres_mon);
    kit.nucleo.SustituirPorSonda(proc::tran_mon);
    kit.reloj.PonerPared(HoraLocal(12, 0, 0));
    kit.Iniciar();
    pres = kit.nucleo.FirstPId(proc::pres_mon);
    tran = kit.nucleo.FirstPId(proc::tran_mon);
    mon = kit.nucleo.FirstPId(proc::sess_mon);
  }

  // ---- Inputs ----
  void DePresentacion(std::unique_ptr<Senal> s, bool al_controlador = false) {
    // Without `al_controlador` the receiver is left undefined and the signal is routed by its
    // type, which takes connect and abort requests to the monitor. Answers and data requests have
    // to name the controller.
    kit.nucleo.Inyectar(std::move(s), al_controlador ? ctl : xNotDefPId, pres, proc::pres_mon);
    kit.Correr();
    // The run may have created a controller or replaced a stopped one, so `ctl` is refreshed
    // before the test goes on.
    Ctl();
  }
  // Here the controller is the default receiver, the reverse of DePresentacion; a first
  // T_Connect.ind has no controller to go to and passes false. The sender is the probe's PId under
  // the type tran_ctl, because the probe plays the controllers of the transport too.
  void DeTransporte(std::unique_ptr<Senal> s, bool al_controlador = true) {
    kit.nucleo.Inyectar(std::move(s), al_controlador ? ctl : xNotDefPId, tran, proc::tran_ctl);
    kit.Correr();
    Ctl();
  }
  std::unique_ptr<Senal> SConnectReq(int32_t red = PS_RED_TCP, int32_t remoto = 0) {
    auto s = xGetSignal<sig::S_Connect_req>();
    s->param.perfil = perfil;
    s->param.red = red;
    s->param.indice_remoto = remoto;
    s->param.pid = pres;
    s->param.unidad = Sap(perfil);
    return s;
  }
  std::unique_ptr<Senal> SConnectRes(int clase = 0) {
    auto s = xGetSignal<sig::S_Connect_res>();
    s->param = Sar(perfil, clase);
    return s;
  }
  // The two values surface in different places. Once a SAP has been sent, `diag` is the reason of
  // the SAB: SAbortReq(9) gives "SAB 9". While still calling there is no peer to tell, and `causa`
  // goes out in the disconnect: SAbortReq(0, 7) gives "T_Disconnect.req 0/0/7".
  std::unique_ptr<Senal> SAbortReq(int32_t diag, int32_t causa = 0) {
    auto s = xGetSignal<sig::S_Abort_req>();
    s->param.sesion = NombreSesion(perfil);
    s->param.e11 = T_E11{0, 0, causa};
    s->param.diag = diag;
    return s;
  }
  std::unique_ptr<Senal> TConnectInd(const T_E00& con) {
    auto s = xGetSignal<sig::T_Connect_ind>();
    s->param.perfil = perfil;
    s->param.pid = tran;
    s->param.con = con;
    return s;
  }
  // By default a direct TCP/IP caller from the listed address. `nombre` is the caller's name as
  // given by a proxy; the checks take it into account when `red` carries the bit 0x200 and
  // otherwise go by the address.
  static T_E00 Llamante(const char* ip = "127.0.0.1", int32_t red = PS_RED_TCP, const char* nombre = "") {
    T_E00 c{};
    c.red = red;
    std::strcpy(c.remoto.host, ip);
    std::strcpy(c.segunda.host, nombre);
    c.id_conexion = kEntrante;
    return c;
  }
  static std::unique_ptr<Senal> TConnectCon(int32_t id) {
    auto s = xGetSignal<sig::T_Connect_con>();
    s->param.id = id;
    return s;
  }
  static std::unique_ptr<Senal> TDisconnectInd(int32_t id, int32_t causa, int32_t diag) {
    auto s = xGetSignal<sig::T_Disconnect_ind>();
    s->param = T_E11{id, causa, diag};
    return s;
  }
  static std::unique_ptr<Senal> TDataInd(const T_SSDU& u) {
    auto s = xGetSignal<sig::T_Data_ind>();
    s->param = u;
    return s;
  }
  // Builds a unit as if the peer had sent it. The connection units go through their real encoders
  // because the session decodes them; for the others an arbitrary body will do. The SAB has reason
  // 9, which is the 9 at the end of "S_Abort.ind 0/0/15 9".
  std::unique_ptr<Senal> Pdu(int pdu) {
    switch (pdu) {
      case PDU_SAP: return TDataInd(Recibida(Sap(perfil), PDU_SAP));
      case PDU_SAR: return TDataInd(Recibida(Sar(perfil), PDU_SAR));
      case PDU_SAB: return TDataInd(Recibida(Sab(9), PDU_SAB));
      default: return TDataInd(Recibida(Otra(pdu), pdu));
    }
  }

  // Brings the session S1 to a state: "STA01B" (outgoing call asked),
  // "STA02A" (its SAP sent), "STA01C" (incoming call accepted), "STA08"
  // (the peer's SAP passed up), "STA713" (this side answered), "STA713L"
  // (this side called and got the SAR), "STA16" (aborted from STA713).
  void Llevar(const std::string& estado) {
    if (estado == "STA01B" || estado == "STA02A" || estado == "STA713L") {
      DePresentacion(SConnectReq());
      // The confirmation must carry the identifier of this very call, since one with another
      // number is ignored and the session would stay in STA01B.
      if (estado != "STA01B") DeTransporte(TConnectCon(Ctl()->id_conexion));
      if (estado == "STA713L") DeTransporte(Pdu(PDU_SAR));
    } else {
      // No controller exists yet, so the monitor has to receive the call and create one.
      DeTransporte(TConnectInd(Llamante()), false);
      if (estado != "STA01C") DeTransporte(Pdu(PDU_SAP));
      if (estado == "STA713" || estado == "STA16") DePresentacion(SConnectRes(), true);
      if (estado == "STA16") DePresentacion(SAbortReq(9), true);
    }
    // The mark comes last, so the outputs of the way to the state do not count in the test that
    // follows.
    Marcar();
  }

  // ---- Outputs ----
  SessCtl* Ctl() {
    // A live controller is kept; the search runs when the remembered one has stopped. If no other
    // is found, `ctl` goes on naming the stopped process, and that is how Estado comes to answer
    // "FIN".
    if (IsStoppedCtl()) {
      SDL_PId p = kit.nucleo.FirstPId(proc::sess_ctl);
      if (!(p == SDL_NULL)) ctl = p;
    }
    return kit.nucleo.Instancia<SessCtl>(ctl);
  }
  bool IsStoppedCtl() const { return kit.nucleo.IsStopped(ctl) != 0; }
  // "FIN" when the controller has stopped.
  std::string Estado() {
    SessCtl* c = kit.nucleo.Instancia<SessCtl>(ctl);
    if (c == nullptr) return "FIN";
    // Indexed by the number of the state, so the names must follow the order in which the
    // controller numbers its states.
    static const char* const kNombres[] = {"START", "STA01", "STA01B", "STA01C", "STA02A", "STA08", "STA16", "STA713"};
    return kNombres[c->estado()];
  }
  // Stores how many signals each list holds instead of emptying the lists, so searches such as
  // Ultima still reach those that came before the mark.
  void Marcar() {
    env_ = kit.entorno.salidas.size();
    pres_ = kit.SondaDe(pres)->recibidas.size();
    tran_ = kit.SondaDe(tran)->recibidas.size();
  }
  // Outputs since the mark: the environment's, then the presentation's,
  // then the transport's, each "env|pres|tran <line>".
  std::vector<std::string> Salidas() const {
    // Order is kept within each of the three groups but not between them. A line "pres" ahead of a
    // line "tran" does not mean that the presentation was told first.
    std::vector<std::string> r;
    for (size_t i = env_; i < kit.entorno.salidas.size(); ++i) r.push_back("env " + Texto(*kit.entorno.salidas[i]));
    const auto& p = kit.SondaDe(pres)->recibidas;
    for (size_t i = pres_; i < p.size(); ++i) r.push_back("pres " + Texto(*p[i]));
    const auto& t = kit.SondaDe(tran)->recibidas;
    for (size_t i = tran_; i < t.size(); ++i) r.push_back("tran " + Texto(*t[i]));
    return r;
  }
  // The transport's T_Data.req units since the mark.
  std::vector<T_SSDU> Unidades() const {
    std::vector<T_SSDU> r;
    const auto& t = kit.SondaDe(tran)->recibidas;
    for (size_t i = tran_; i < t.size(); ++i)
      if (t[i]->tipo == sig::k_T_Data_req) r.push_back(Param<sig::T_Data_req>(*t[i]));
    return r;
  }
  void Avanzar(int64_t s) { kit.Avanzar(SDL_Duration_Lit(s, 0)); }

  // Declared before `kit`, which is built from it: members are initialised in the order of
  // declaration.
  Sistema sistema = SistemaQuirvenp();
  KitNucleo kit{sistema};
  Perfil_sesion perfil;
  SDL_PId pres = SDL_NULL, tran = SDL_NULL, mon = SDL_NULL, ctl = SDL_NULL;

 private:
  size_t env_ = 0, pres_ = 0, tran_ = 0;
};

// The lengths are compared first; the comparison of bytes is reached with equal lengths, so it
// covers the whole of both units.
bool MismosBytes(const T_SSDU& a, const T_SSDU& b) {
  return a.longitud == b.longitud && a.pdu == b.pdu && std::memcmp(a.datos, b.datos, static_cast<size_t>(a.longitud)) == 0;
}

using Salidas = std::vector<std::string>;

// ---- Connection phase ----

struct CasoConexion {
  const char* nombre;
  const char* desde;                     // state reached first (Banco::Llevar), "" STA01
  // Changes the base profile before the bench is built, since the bench takes its own copy.
  std::function<void(Perfil_sesion&)> perfil;
  std::function<void(Banco&)> entrada;
  // Exact list of outputs caused by `entrada`. An empty list claims that nothing at all went out.
  Salidas salidas;
  const char* estado;
};

// Each row runs on a fresh bench, so the rows are independent and can be reordered. The last
// number of an S_Abort.ind or T_Disconnect.req line tells the refusals apart: 12 outside the
// window, 13 caller or network refused, 14 and 15 the wrong calling side, 258 no usable remote
// address. A loss of the connection passes on the diag it came with, as in the row with 256.
TEST(SesionConexion, StateTable) {
  const auto nada = [](Perfil_sesion&) {};
  const std::vector<CasoConexion> casos = {
      {"outgoing call", "", nada, [](Banco& b) { b.DePresentacion(b.SConnectReq()); },
       {"env EOI 119 IP 127.0.0.1:7002", "env EOI_sts X3", "tran T_Connect.req 0"}, "STA01B"},
      {"outgoing call, EXTREMO LLAMANTE R", "", [](Perfil_sesion& p) { p.extremo_llamante = 'R'; },
       [](Banco& b) { b.DePresentacion(b.SConnectReq()); }, {"env EOI 71", "pres S_Abort.ind 0/0/15 0"}, "FIN"},
      {"outgoing call, no remote address", "", [](Perfil_sesion& p) { p.red.remotas[0] = DireccionRed{}; },
       [](Banco& b) { b.DePresentacion(b.SConnectReq()); }, {"env EOI 71", "pres S_Abort.ind 0/0/258 0"}, "FIN"},
      {"outgoing call, remote index out of range", "", nada,
       [](Banco& b) { b.DePresentacion(b.SConnectReq(PS_RED_TCP, 6)); }, {"env EOI 71", "pres S_Abort.ind 0/0/258 0"},
       "FIN"},
      {"outgoing call, network kind 5", "", nada, [](Banco& b) { b.DePresentacion(b.SConnectReq(5)); },
       {"env EOI 65 Red 5", "pres S_Abort.ind 0/0/13 0"}, "FIN"},
      {"incoming call", "", nada, [](Banco& b) { b.DeTransporte(b.TConnectInd(Banco::Llamante()), false); },
       {"env EOI 66 127.0.0.1", "env EOI_sts X3", "tran T_Connect.res 32769"}, "STA01C"},
      {"own T_Connect.con", "STA01B", nada, [](Banco& b) { b.DeTransporte(Banco::TConnectCon(b.Ctl()->id_conexion)); },
       {"env EOI 5", "tran T_Data.req SAP"}, "STA02A"},
      {"foreign T_Connect.con", "STA01B", nada, [](Banco& b) { b.DeTransporte(Banco::TConnectCon(999)); }, {},
       "STA01B"},
      {"crossing incoming call", "STA01B", nada,
       [](Banco& b) { b.DeTransporte(b.TConnectInd(Banco::Llamante()), false); },
       {"env EOI 67 127.0.0.1", "env EOI_sts X3", "tran T_Connect.res 32769"}, "STA01C"},
      {"S_Abort.req while calling", "STA01B", nada, [](Banco& b) { b.DePresentacion(b.SAbortReq(0, 7)); },
       {"tran T_Disconnect.req 0/0/7"}, "FIN"},
      {"T_Disconnect.ind of another call", "STA01B", nada,
       [](Banco& b) { b.DeTransporte(Banco::TDisconnectInd(55, 0, 15)); }, {}, "STA01B"},
      {"T_Disconnect.ind of the call", "STA01B", nada,
       [](Banco& b) { b.DeTransporte(Banco::TDisconnectInd(b.Ctl()->id_conexion, 0, 256)); },
       {"pres S_Abort.ind 0/0/256 0"}, "FIN"},
      {"SAP while waiting for it", "STA01C", nada, [](Banco& b) { b.DeTransporte(b.Pdu(PDU_SAP)); },
       {"pres S_Connect.ind SAP"}, "STA08"},
      {"SAR while waiting for a SAP", "STA01C", nada, [](Banco& b) { b.DeTransporte(b.Pdu(PDU_SAR)); },
       {"tran T_Disconnect.req 32769/0/15"}, "FIN"},
      {"SAB while waiting for a SAP", "STA01C", nada, [](Banco& b) { b.DeTransporte(b.Pdu(PDU_SAB)); },
       {"tran T_Disconnect.req 32769/0/15"}, "FIN"},
      {"other unit while waiting for a SAP", "STA01C", nada, [](Banco& b) { b.DeTransporte(b.Pdu(PDU_SFP)); }, {},
       "STA01C"},
      {"this side sends the SAP", "STA01C", nada, [](Banco& b) { b.DePresentacion(b.SConnectReq()); },
       {"tran T_Data.req SAP"}, "STA02A"},
      {"transport drops a crossing connection", "STA01C", nada,
       [](Banco& b) { b.DeTransporte(Banco::TDisconnectInd(12, 0, 4)); }, {}, "STA01C"},
      {"transport lost before the SAP", "STA01C", nada,
       [](Banco& b) { b.DeTransporte(Banco::TDisconnectInd(kEntrante, 0, 15)); }, {"env EOI 56 127.0.0.1"}, "FIN"},
      {"SAR accepted", "STA02A", nada, [](Banco& b) { b.DeTransporte(b.Pdu(PDU_SAR)); }, {"pres S_Connect.con SAR"},
       "STA713"},
      {"SAR asking for a key change", "STA02A", nada,
       [](Banco& b) { b.DeTransporte(Banco::TDataInd(Recibida(Sar(b.perfil, 1), PDU_SAR))); },
       {"pres S_Connect.con SAR"}, "STA01C"},
      {"SAR refused", "STA02A", nada,
       [](Banco& b) { b.DeTransporte(Banco::TDataInd(Recibida(Sar(b.perfil, 2), PDU_SAR))); },
       {"pres S_Connect.con SAR", "tran T_Disconnect.req 0/0/15"}, "FIN"},
      {"peer's SAB", "STA02A", nada, [](Banco& b) { b.DeTransporte(b.Pdu(PDU_SAB)); },
       {"pres S_Abort.ind 0/0/15 9", "tran T_Disconnect.req 0/0/15"}, "FIN"},
      {"peer's collision SAB", "STA02A", nada, [](Banco& b) { b.DeTransporte(Banco::TDataInd(Recibida(Sab(40), PDU_SAB))); },
       {}, "STA02A"},
      {"S_Abort.req after the SAP", "STA02A", nada, [](Banco& b) { b.DePresentacion(b.SAbortReq(9)); },
       {"env EOI_sts X2", "tran T_Data.req SAB 9"}, "STA16"},
      {"transport lost after the SAP", "STA02A", nada,
       [](Banco& b) { b.DeTransporte(Banco::TDisconnectInd(0, 0, 15)); }, {"pres S_Abort.ind 0/0/15 0"}, "FIN"},
      {"SAR from the presentation", "STA08", nada, [](Banco& b) { b.DePresentacion(b.SConnectRes(), true); },
       {"tran T_Data.req SAR"}, "STA713"},
      {"SAR with a key change", "STA08", nada, [](Banco& b) { b.DePresentacion(b.SConnectRes(1), true); },
       {"tran T_Data.req SAR"}, "STA01C"},
      {"refusing SAR", "STA08", nada, [](Banco& b) { b.DePresentacion(b.SConnectRes(2), true); },
       {"tran T_Data.req SAR"}, "STA16"},
      {"date refused", "STA08", nada, [](Banco& b) { b.DePresentacion(b.SAbortReq(201)); }, {}, "STA01C"},
      {"S_Abort.req instead of a SAR", "STA08", nada, [](Banco& b) { b.DePresentacion(b.SAbortReq(5)); },
       {"env EOI_sts X2", "tran T_Data.req SAB 5"}, "STA16"},
      {"data before the SAR is kept", "STA08", nada, [](Banco& b) { b.DeTransporte(b.Pdu(PDU_SFP)); }, {}, "STA08"},
  };
  for (const CasoConexion& c : casos) {
    SCOPED_TRACE(c.nombre);
    Perfil_sesion p = PerfilS1();
    c.perfil(p);
    Banco b(p);
    // A row that starts from nothing sets no mark, so its outputs are counted from the start of
    // the kernel.
    if (c.desde[0] != '\0') b.Llevar(c.desde);
    c.entrada(b);
    EXPECT_EQ(b.Salidas(), c.salidas);
    EXPECT_EQ(b.Estado(), c.estado);
  }
}

TEST(SesionConexion, ForeignConfirmationIsLoggedAndTheWaitGoesOn) {
  Banco b;
  b.Llevar("STA01B");
  const int32_t id = b.Ctl()->id_conexion;
  // The first call has number 0, so this confirmation is for 100. The log line has to show both
  // numbers, and the right confirmation afterwards must still be accepted.
  b.DeTransporte(Banco::TConnectCon(id + 100));
  const std::string linea =
      "[INFO] [S_STA01B S1 ID" + std::to_string(id) + "] T_Connect.con ignorado ID" + std::to_string(id + 100) + "\n";
  EXPECT_NE(std::find(b.kit.log.lineas.begin(), b.kit.log.lineas.end(), linea), b.kit.log.lineas.end());
  b.DeTransporte(Banco::TConnectCon(id));
  EXPECT_EQ(b.Estado(), "STA02A");
}

TEST(SesionConexion, KeepsDataUntilTheSarThenHandsItOn) {
  Banco b;
  b.Llevar("STA08");
  b.DeTransporte(b.Pdu(PDU_SFP));
  // The unit stays in the input port of the controller: it is neither consumed nor refused while
  // the presentation has yet to answer.
  EXPECT_EQ(b.kit.nucleo.InputPortLength(b.ctl), 1);
  b.DePresentacion(b.SConnectRes(), true);
  // The list puts the presentation first, yet the data could move on only after the SAR had taken
  // the session to STA713.
  EXPECT_EQ(b.Salidas(), (Salidas{"pres S_Data.ind SFP", "tran T_Data.req SAR"}));
  EXPECT_EQ(b.Estado(), "STA713");
}

TEST(SesionConexion, TheOutgoingCallCarriesTheChosenAddressAndProxy) {
  Perfil_sesion p = PerfilS1();
  std::strcpy(p.red.remotas[2].ip, "10.0.0.3");
  std::strcpy(p.red.remotas[2].puerto, "9000");
  p.red.proxy_quirven = 'S';
  std::strcpy(p.red.proxies[1].ip, "10.0.0.9");
  Banco b(p);
  auto s = b.SConnectReq(PS_RED_TCP, 2);
  // SConnectReq returns the base type, so the cast is needed to reach the proxy index. Positions 2
  // and 1 differ from each other and from 0, so a mix-up of the two indexes or a fallback to the
  // first entry would fail below.
  static_cast<SenalCon<T_SConnectReq>&>(*s).param.indice_proxy = 1;
  b.DePresentacion(std::move(s));
  const auto* req = b.kit.SondaDe(b.tran)->Ultima<sig::T_Connect_req>();
  ASSERT_NE(req, nullptr);
  EXPECT_STREQ(req->param.con.remoto.host, "10.0.0.3");
  EXPECT_STREQ(req->param.con.remoto.servicio, "9000");
  EXPECT_EQ(req->param.con.red, PS_RED_TCP);
  EXPECT_EQ(req->param.con.reserva152, 'N');
  EXPECT_EQ(req->param.disp.proxy, 'S');
  EXPECT_EQ(req->param.disp.slot, 1);
  EXPECT_STREQ(req->param.disp.proxies[1].host, "10.0.0.9");
  EXPECT_EQ(req->param.pid, b.ctl);
  EXPECT_EQ(b.kit.SalidaDe<sig::EOI>()->param.codigo, eoi_sess::kSolicitada);
  EXPECT_STREQ(b.kit.SalidaDe<sig::EOI>()->param.texto, "IP 10.0.0.3:9000");
  const T_ISTS& e = b.kit.SalidaDe<sig::EOI_sts>()->param;
  EXPECT_EQ(e.sesion.str(), "S1");
  EXPECT_EQ(e.valor1, -1);
  EXPECT_EQ(e.valor2, -1);
}

// ---- Window and caller checks ----

TEST(SesionVentana, WindowRule) {
  // Times are whole numbers in the form hhmmss. In a window that crosses midnight, 220000 to
  // 60000, the exact end is still inside for an incoming call and already outside for an outgoing
  // one; in a daytime window both limits are inside for an outgoing call. Equal limits mean the
  // whole day. The time -1 has to be outside although it is below 60000, so a plain comparison
  // with the end would not be enough.
  struct Caso {
    int32_t inicio, fin, t;
    bool entrante, dentro;
  } casos[] = {
      {220000, 60000, 60000, true, true},    {220000, 60000, 60000, false, false},
      {220000, 60000, 55959, true, true},    {220000, 60000, 55959, false, true},
      {220000, 60000, 230000, true, true},   {220000, 60000, 230000, false, true},
      {220000, 60000, 120000, true, false},  {220000, 60000, 215959, false, false},
      {80000, 180000, 80000, false, true},   {80000, 180000, 180000, false, true},
      {80000, 180000, 180001, true, false},  {80000, 180000, 75959, true, false},
      {100000, 100000, 0, false, true},      {100000, 100000, 235959, true, true},
      {220000, 60000, -1, true, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.inicio) + "-" + std::to_string(c.fin) + " at " + std::to_string(c.t) +
                 (c.entrante ? " in" : " out"));
    EXPECT_EQ(DentroDeVentana(c.inicio, c.fin, c.t, c.entrante), c.dentro);
  }
}

// Takes the same rule through the clock and the profile. At 06:00:00 the two sides differ: the
// incoming call is accepted with EOI 66, the outgoing one is refused with EOI 64. One second
// earlier both go through.
TEST(SesionVentana, CallsAcrossMidnightByTheClock) {
  struct Caso {
    int h, m, s;
    bool entrante;
    std::string primera;
  } casos[] = {
      {6, 0, 0, true, "env EOI 66 127.0.0.1"},   {6, 0, 0, false, "env EOI 64"},
      {5, 59, 59, true, "env EOI 66 127.0.0.1"}, {5, 59, 59, false, "env EOI 119 IP 127.0.0.1:7002"},
      {23, 0, 0, true, "env EOI 66 127.0.0.1"},  {23, 0, 0, false, "env EOI 119 IP 127.0.0.1:7002"},
      {12, 0, 0, true, "env EOI 64 127.0.0.1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s) +
                 (c.entrante ? " in" : " out"));
    Perfil_sesion p = PerfilS1();
    p.hora_inicio = 220000;
    p.hora_fin = 60000;
    Banco b(p);
    // Set after the bench exists, because its constructor puts the clock at noon.
    b.kit.reloj.PonerPared(HoraLocal(c.h, c.m, c.s));
    if (c.entrante) {
      b.DeTransporte(b.TConnectInd(Banco::Llamante()), false);
    } else {
      b.DePresentacion(b.SConnectReq());
    }
    const Salidas s = b.Salidas();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0], c.primera);
    // True when the line starts with this text. A refusal for the hour must also end the session
    // and tell whoever asked: the transport for an incoming call, the presentation for an outgoing
    // one, both with 12.
    if (c.primera.rfind("env EOI 64", 0) == 0) {
      EXPECT_EQ(s.back(), c.entrante ? "tran T_Disconnect.req 32769/0/12" : "pres S_Abort.ind 0/0/12 0");
      EXPECT_EQ(b.Estado(), "FIN");
    }
  }
}

TEST(SesionLlamante, CallerChecks) {
  struct Caso {
    const char* nombre;
    char validar;
    char extremo;
    T_E00 con;
    Salidas salidas;
    bool sin_direcciones = false;  // a session stored so by an earlier build
  } casos[] = {
      {"VALIDAR IP REMOTA N", 'N', 'X', Banco::Llamante("10.9.9.9"),
       {"env EOI 66 10.9.9.9", "env EOI_sts X3", "tran T_Connect.res 32769"}},
      {"direct caller in the list", 'S', 'X', Banco::Llamante("127.0.0.1"),
       {"env EOI 66 127.0.0.1", "env EOI_sts X3", "tran T_Connect.res 32769"}},
      {"direct caller not in the list", 'S', 'X', Banco::Llamante("10.9.9.9"),
       {"env EOI 65 10.9.9.9", "tran T_Disconnect.req 32769/0/13"}},
      {"proxied, name listed", 'S', 'X', Banco::Llamante("10.9.9.9", PS_RED_TCP | 0x200, "10.7.7.7"),
       {"env EOI 66 10.9.9.9", "env EOI_sts X3", "tran T_Connect.res 32769"}},
      {"proxied, name not listed", 'S', 'X', Banco::Llamante("10.9.9.9", PS_RED_TCP | 0x200, "10.7.7.8"),
       {"env EOI 65 10.9.9.9", "tran T_Disconnect.req 32769/0/13"}},
      {"name given without a proxy", 'S', 'X', Banco::Llamante("10.9.9.9", PS_RED_TCP, "10.7.7.7"),
       {"env EOI 65 10.9.9.9", "tran T_Disconnect.req 32769/0/13"}},
      {"network other than TCP/IP", 'N', 'X', Banco::Llamante("10.9.9.9", 5),
       {"env EOI 65", "tran T_Disconnect.req 32769/0/13"}},
      {"EXTREMO LLAMANTE L", 'S', 'L', Banco::Llamante("127.0.0.1"),
       {"env EOI 69 127.0.0.1", "tran T_Disconnect.req 32769/0/14"}},
      {"no address to check against", 'S', 'R', Banco::Llamante("127.0.0.1"),
       {"env EOI 65 127.0.0.1 (VALIDAR IP REMOTA S: falta la DIRECCION IP REMOTA)",
        "tran T_Disconnect.req 32769/0/13"},
       true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Perfil_sesion p = PerfilS1();
    p.red.validar_ip_remota = c.validar;
    p.extremo_llamante = c.extremo;
    // The name a proxy gives is written as an address, so no check resolves it.
    std::strcpy(p.red.remotas[1].ip, "10.7.7.7");
    // Comes after the line that fills entry 1, so the list really ends up empty.
    if (c.sin_direcciones) std::memset(p.red.remotas, 0, sizeof p.red.remotas);
    Banco b(p);
    b.DeTransporte(b.TConnectInd(c.con), false);
    EXPECT_EQ(b.Salidas(), c.salidas);
  }
}

// ---- Collision, retransmission, STS ----

TEST(SesionColision, TheGreaterCodeKeepsItsCallTheSmallerAnswers) {
  // B: local code greater than the remote one.
  Perfil_sesion pb = PerfilS1();
  // The codes of the base profile exchanged, which makes this bench the side with the greater
  // code.
  std::strcpy(pb.codigo_local, "B00000002");
  std::strcpy(pb.codigo_remoto, "A00000001");
  Banco b(pb);
  b.Llevar("STA02A");
  // The peer's SAP crosses ours. The greater code turns it down with SAB 40 and keeps waiting for
  // its own SAR, without a word to its presentation.
  b.DeTransporte(b.Pdu(PDU_SAP));
  EXPECT_EQ(b.Salidas(), (Salidas{"env EOI_sts X2", "tran T_Data.req SAB 40"}));
  EXPECT_EQ(b.Estado(), "STA02A");
  b.Marcar();
  b.DeTransporte(Banco::TDataInd(Recibida(Sab(40), PDU_SAB)));  // A's answer
  EXPECT_EQ(b.Salidas(), Salidas{});
  EXPECT_EQ(b.Estado(), "STA02A");
  b.DeTransporte(b.Pdu(PDU_SAR));
  EXPECT_EQ(b.Estado(), "STA713");

  // A: local code below the remote one.
  Banco a;
  a.Llevar("STA02A");
  // With the smaller code the own call is given up: the presentation first learns that its request
  // ended with 40, and then gets the peer's SAP as a new incoming session.
  a.DeTransporte(a.Pdu(PDU_SAP));
  EXPECT_EQ(a.Salidas(), (Salidas{"env EOI_sts X2", "pres S_Abort.ind 0/0/15 40", "pres S_Connect.ind SAP",
                                  "tran T_Data.req SAB 40"}));
  EXPECT_EQ(a.Estado(), "STA08");
  // Its SAP is no longer retransmitted.
  a.Marcar();
  // Longer than the 90 s that the retries and the final time out would have taken together, so a
  // timer left running would show up here.
  a.Avanzar(100);
  EXPECT_EQ(a.Salidas(), Salidas{});
  a.DePresentacion(a.SConnectRes(), true);
  EXPECT_EQ(a.Estado(), "STA713");
}

TEST(SesionReintentos, TheSameSapEveryTimeOutThenSab41) {
  Banco b;
  b.DePresentacion(b.SConnectReq());
  b.DeTransporte(Banco::TConnectCon(b.Ctl()->id_conexion));
  // A copy, so that the later units can be compared with it byte by byte.
  const T_SSDU primera = b.kit.SondaDe(b.tran)->Ultima<sig::T_Data_req>()->param;
  EXPECT_EQ(primera.longitud, Sap(b.perfil).longitud + 3);
  b.Marcar();
  // Stops one second before the time out and then crosses it. The SAP goes out at 0, 30 and 60 s,
  // and at 90 s the SAB takes the place of a fourth one.
  b.Avanzar(29);
  EXPECT_TRUE(b.Unidades().empty());
  b.Avanzar(1);
  ASSERT_EQ(b.Unidades().size(), 1u);
  EXPECT_TRUE(MismosBytes(b.Unidades()[0], primera));
  b.Avanzar(30);
  ASSERT_EQ(b.Unidades().size(), 2u);
  EXPECT_TRUE(MismosBytes(b.Unidades()[1], primera));
  b.Avanzar(29);
  EXPECT_EQ(b.Estado(), "STA02A");
  b.Marcar();
  b.Avanzar(1);
  // The time out reaches both sides with the same reason, 41: the presentation as the diag of the
  // abort, the peer inside the SAB.
  EXPECT_EQ(b.Salidas(), (Salidas{"env EOI_sts X2", "pres S_Abort.ind 0/0/15 41", "tran T_Data.req SAB 41"}));
  EXPECT_EQ(b.Estado(), "STA16");
  // The SAB: code, 1, reason 41 in one BCD byte.
  const T_SSDU sab = b.Unidades()[0];
  const std::vector<uint8_t> bytes(sab.datos, sab.datos + sab.longitud);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE2, 0xC1, 0xC2, 0x01, 0x41}));
  // The transport does not go: TEM disconnects it.
  b.Marcar();
  // The wait in STA16 is one TIME OUT of 30 s. The disconnect then carries 0, the number of the
  // outgoing call.
  b.Avanzar(30);
  EXPECT_EQ(b.Salidas(), Salidas{"tran T_Disconnect.req 0/0/15"});
  EXPECT_EQ(b.Estado(), "FIN");
}

// After accepting a call the session waits 30 x (2 + 1) = 90 s for the SAP, the time in which a
// peer with the same settings sends all of its own. No line for the presentation is expected,
// because it has not yet heard of this call.
TEST(SesionSTS, NoSapAfterAcceptingACall) {
  Banco b;
  b.Llevar("STA01C");
  b.Avanzar(89);
  EXPECT_EQ(b.Salidas(), Salidas{});
  b.Avanzar(1);
  EXPECT_EQ(b.Salidas(), (Salidas{"env EOI 171", "env EOI_sts X2", "tran T_Data.req SAB 41"}));
  EXPECT_EQ(b.Estado(), "STA16");
}

// A SAR asking for a key change leads back to STA01C, and the same 90 s count from there. Here the
// presentation does get an abort, since it already took part in the session.
TEST(SesionSTS, KeyChangeWaitIsGuarded) {
  Banco b;
  b.Llevar("STA02A");
  b.DeTransporte(Banco::TDataInd(Recibida(Sar(b.perfil, 1), PDU_SAR)));
  b.Marcar();
  b.Avanzar(90);
  EXPECT_EQ(b.Salidas(), (Salidas{"env EOI 171", "env EOI_sts X2", "pres S_Abort.ind 0/0/15 41",
                                  "tran T_Data.req SAB 41"}));
}

// With no retries the full wait is 30 x (0 + 1) = 30 s. One refusal takes away 30 s and nothing is
// left, so the SAB goes out with no time passing.
TEST(SesionSTS, DateRefusalWithoutRetriesAbortsAtOnce) {
  Perfil_sesion p = PerfilS1();
  p.reintentos = 0;
  Banco b(p);
  b.Llevar("STA08");
  b.DePresentacion(b.SAbortReq(201));
  EXPECT_EQ(b.Salidas(), (Salidas{"env EOI 171", "env EOI_sts X2", "tran T_Data.req SAB 41"}));
  EXPECT_EQ(b.Estado(), "STA16");
}

TEST(SesionSTS, DateRefusalShortensTheWait) {
  Banco b;  // REINTENTOS 2, TIME OUT 30: 90 s, then 60 s after one refusal
  b.Llevar("STA08");
  b.DePresentacion(b.SAbortReq(201));
  b.Avanzar(59);
  EXPECT_EQ(b.Estado(), "STA01C");
  b.DeTransporte(b.Pdu(PDU_SAP));  // the peer's next SAP in time
  EXPECT_EQ(b.Estado(), "STA08");
  // The second refusal leaves 30 s of the original 90, counted from this moment. Repeated refusals
  // therefore cannot keep the session waiting for ever.
  b.DePresentacion(b.SAbortReq(201));
  b.Marcar();
  b.Avanzar(29);
  EXPECT_EQ(b.Salidas(), Salidas{});
  b.Avanzar(1);
  EXPECT_EQ(b.Estado(), "STA16");
}

// ---- Data phase ----

TEST(SesionDatos, EveryPduIndexInSTA713) {
  const std::vector<std::pair<int, Salidas>> tabla = {
      {PDU_SAP, {"pres S_Connect.ind SAP"}},
      {PDU_SAR, {"pres S_Connect.con SAR"}},
      {PDU_SAB, {"pres S_Abort.ind 0/0/15 9", "tran T_Disconnect.req 32769/0/15"}},
      {PDU_SBP, {"pres S_Sync_Minor.ind SBP"}},
      {PDU_SBR, {"pres S_Sync_Minor.con SBR"}},
      {PDU_SDP, {"pres S_Activ_Send_Abort.ind SDP"}},
      {PDU_SDR, {"pres S_Activ_Receive_Abort.ind SDR"}},
      {PDU_SEP, {"pres S_Activ_Send_End.ind SEP"}},
      {PDU_SER, {"pres S_Activ_Send_End.con SER"}},
      {PDU_ECP, {"pres S_Activ_Receive_Start.ind ECP"}},
      {PDU_SCP, {"pres S_Activ_Send_Start.ind SCP"}},
      {PDU_SCR, {"pres S_Activ_Send_Start.con SCR"}},
      {PDU_SRE, {"pres S_Capability_Data.con E SRE"}},
      {PDU_SRR, {"pres S_Capability_Data.con R SRR"}},
      {PDU_SPE, {"pres S_Capability_Data.ind E"}},
      {PDU_SPR, {"pres S_Capability_Data.ind R"}},
      {PDU_SOP, {"pres S_Typed_Data.ind SOP"}},
      {PDU_SFP, {"pres S_Data.ind SFP"}},
      {PDU_SMP, {"pres S_Expedited_Data.ind SMP"}},
      {PDU_SMR, {"pres S_Expedited_Data.con SMR"}},
      {PDU_SWR, {"pres S_Expedited_Data.con SWR"}},
      {PDU_SWP, {"pres S_Expedited_Data.ind SWP"}},
      {PDU_SPC, {"pres S_Expedited_Data.ind SPC"}},
      {PDU_SRC, {"pres S_Expedited_Data.con SRC"}},
      {PDU_NINGUNO, {}},
  };
  // A row dropped by mistake would otherwise go unnoticed. A new index needs a row and a new
  // count.
  ASSERT_EQ(tabla.size(), 25u);
  for (const auto& [pdu, salidas] : tabla) {
    SCOPED_TRACE(LetrasPdu(pdu));
    Banco b;
    b.Llevar("STA713");
    // SAP, SAR and SAB are decoded on arrival and so need a body from their encoders; 9 is the
    // reason expected back in the table.
    T_SSDU u = Recibida(pdu <= PDU_SAB ? (pdu == PDU_SAP ? Sap(b.perfil) : pdu == PDU_SAR ? Sar(b.perfil) : Sab(9))
                                       : Otra(pdu),
                        pdu);
    b.DeTransporte(Banco::TDataInd(u));
    EXPECT_EQ(b.Salidas(), salidas);
    // Two units change the state: a SAP opens the connection phase again in STA08 and a SAB ends
    // the session. The rest leave it in the data phase.
    EXPECT_EQ(b.Estado(), pdu == PDU_SAP ? "STA08" : pdu == PDU_SAB ? "FIN" : "STA713");
    // Whatever carries a unit carries it whole.
    const auto& r = b.kit.SondaDe(b.pres)->recibidas;
    // Two cases carry no unit to compare: a SAB is turned into an abort with its reason, and
    // S_Capability_Data.ind holds just a letter.
    if (!salidas.empty() && pdu != PDU_SAB && r.back()->tipo != sig::k_S_Capability_Data_ind) {
      const Senal& s = *r.back();
      // The unit sits in a different place according to the signal: inside a larger parameter for
      // the first two, and as the parameter itself for the others.
      const T_SSDU& llegada = s.tipo == sig::k_S_Connect_ind               ? Param<sig::S_Connect_ind>(s).unidad
                              : s.tipo == sig::k_S_Capability_Data_con ? Param<sig::S_Capability_Data_con>(s).unidad
                                                                       : static_cast<const SenalCon<T_SSDU>&>(s).param;
      EXPECT_TRUE(MismosBytes(llegada, u));
    }
  }
}

TEST(SesionDatos, RequestsGoDownUnchanged) {
  const int peticiones[] = {
      sig::k_S_Data_req,          sig::k_S_Typed_Data_req,          sig::k_S_Capability_Data_req,
      sig::k_S_Capability_Data_res, sig::k_S_Sync_Minor_req,        sig::k_S_Sync_Minor_res,
      sig::k_S_Activ_Send_Start_req, sig::k_S_Activ_Send_Start_res, sig::k_S_Activ_Receive_Start_req,
      sig::k_S_Activ_Send_End_req, sig::k_S_Activ_Send_End_res,     sig::k_S_Activ_Receive_Abort_req,
      sig::k_S_Activ_Send_Abort_req, sig::k_S_Expedited_Data_req,   sig::k_S_Expedited_Data_res,
  };
  Banco b;
  b.Llevar("STA713L");
  int n = 0;
  for (int tipo : peticiones) {
    SCOPED_TRACE(sig::Nombre(tipo));
    // The requests share the same payload type, so one signal object serves for all of them once
    // its type is overwritten.
    auto s = std::make_unique<SenalCon<T_SSDU>>();
    s->tipo = tipo;
    // Just the body varies here, through five patterns: the eighth request, with n = 7, uses
    // PDU_SFP + 2. The next line puts the index back to SFP, and it has to do so before the code
    // is written.
    s->param = Otra(PDU_SFP + n % 5);
    s->param.pdu = PDU_SFP;
    ClaveToData(&s->param, 0);
    // Copied now, because the signal is given away two lines below.
    const T_SSDU u = s->param;
    b.Marcar();
    b.DePresentacion(std::move(s), true);
    ASSERT_EQ(b.Unidades().size(), 1u);
    EXPECT_TRUE(MismosBytes(b.Unidades()[0], u));
    EXPECT_EQ(b.Estado(), "STA713");
    ++n;
  }
}

TEST(SesionDatos, SyncCollisionAnswerAndAborts) {
  Banco b;
  b.Llevar("STA713L");
  auto sync = xGetSignal<sig::T_Sync>();
  // The value must come out unchanged in S_Data_Ready. A 0 also shows that it is passed up even
  // when it is zero.
  sync->param.listo = 0;
  b.DeTransporte(std::move(sync));
  EXPECT_EQ(b.Salidas(), Salidas{"pres S_Data_Ready 0"});
  b.Marcar();
  // Reason 40 belongs to a collision already settled, so a late one must not end a session that is
  // in its data phase, unlike a SAB with reason 9.
  b.DeTransporte(Banco::TDataInd(Recibida(Sab(40), PDU_SAB)));
  EXPECT_EQ(b.Salidas(), Salidas{});
  EXPECT_EQ(b.Estado(), "STA713");
  b.DePresentacion(b.SAbortReq(7));
  EXPECT_EQ(b.Salidas(), (Salidas{"env EOI_sts X2", "tran T_Data.req SAB 7"}));
  EXPECT_EQ(b.Estado(), "STA16");

  Banco c;
  c.Llevar("STA713");
  c.DeTransporte(Banco::TDisconnectInd(kEntrante, 0, 15));
  // When the transport itself is lost there is no STA16: the presentation is told, with the
  // identifiers received, and the controller stops at once.
  EXPECT_EQ(c.Salidas(), Salidas{"pres S_Abort.ind 32769/0/15 0"});
  EXPECT_EQ(c.Estado(), "FIN");
}

// The limit counts the time since this side last sent a sync point. Traffic received does not
// extend it.
TEST(SesionDatos, IdleTimeOutOnlyWithoutOwnSyncPoints) {
  Perfil_sesion p = PerfilS1();
  p.desconexion_automatica = 1;
  {
    SCOPED_TRACE("receiving only");
    Banco b(p);
    // Set before the session reaches its data phase, so that the limit of 100 s is in place when
    // the count starts.
    b.kit.contexto.ajustes["QVN_TIDLE"] = "100";
    b.Llevar("STA713L");
    // After 40 and 80 s a data unit and a sync point arrive from the peer. The remaining 20 s
    // complete the 100, which would not be enough if either of them had restarted the count.
    for (int i = 0; i < 2; ++i) {
      b.Avanzar(40);
      b.DeTransporte(b.Pdu(PDU_SFP));
      b.DeTransporte(b.Pdu(PDU_SBP));
    }
    b.Marcar();
    b.Avanzar(20);
    // The two sides see different numbers for the same event: 202 in the abort for the
    // presentation and 2 in the SAB for the peer.
    EXPECT_EQ(b.Salidas(), (Salidas{"env EOI_sts X2", "pres S_Abort.ind 0/0/15 202", "tran T_Data.req SAB 2"}));
    EXPECT_EQ(b.Estado(), "STA16");
  }
  {
    SCOPED_TRACE("sending sync points");
    Banco b(p);
    b.kit.contexto.ajustes["QVN_TIDLE"] = "100";
    b.Llevar("STA713L");
    // Runs for 300 s, three times the limit, with a sync request at 60, 180 and 300 s and an
    // answer at 120 and 240 s. Both kinds have to restart the count: with requests alone, the 120
    // s between 60 and 180 would exceed the limit.
    for (int i = 0; i < 5; ++i) {
      b.Avanzar(60);
      auto s = std::make_unique<SenalCon<T_SSDU>>();
      s->tipo = i % 2 == 0 ? sig::k_S_Sync_Minor_req : sig::k_S_Sync_Minor_res;
      s->param = Otra(PDU_SBP);
      b.DePresentacion(std::move(s), true);
    }
    EXPECT_EQ(b.Estado(), "STA713");
  }
  {
    SCOPED_TRACE("without DESCONEXION AUTOMATICA");
    Banco b;
    b.kit.contexto.ajustes["QVN_TIDLE"] = "100";
    b.Llevar("STA713");
    // The limit is set but the profile leaves the automatic disconnection at zero, so ten times
    // that limit passes with no effect.
    b.Avanzar(1000);
    EXPECT_EQ(b.Estado(), "STA713");
  }
}

// ---- STA16 ----

TEST(SesionSTA16, WaitsForTheTransportToGo) {
  {
    Banco b;
    b.Llevar("STA16");
    // Late data and the peer's SAB are swallowed, because this side has already ended the session.
    // A SAP is different: it would start another session on a connection being closed, so the
    // connection is ended at once without waiting for the time out.
    b.DeTransporte(b.Pdu(PDU_SFP));
    b.DeTransporte(b.Pdu(PDU_SAB));
    EXPECT_EQ(b.Salidas(), Salidas{});
    EXPECT_EQ(b.Estado(), "STA16");
    b.DeTransporte(b.Pdu(PDU_SAP));
    EXPECT_EQ(b.Salidas(), Salidas{"tran T_Disconnect.req 32769/0/15"});
    EXPECT_EQ(b.Estado(), "FIN");
  }
  {
    Banco b;
    b.Llevar("STA16");
    b.Avanzar(30);
    EXPECT_EQ(b.Salidas(), Salidas{"tran T_Disconnect.req 32769/0/15"});
    EXPECT_EQ(b.Estado(), "FIN");
  }
  {
    // A connect request during the wait is served once the session ended.
    Banco b;
    b.Llevar("STA16");
    // No output yet: the request is held until the old connection has gone, and no refusal reaches
    // the presentation.
    b.DePresentacion(b.SConnectReq());
    EXPECT_EQ(b.Salidas(), Salidas{});
    b.DeTransporte(Banco::TDisconnectInd(kEntrante, 0, 15));
    EXPECT_EQ(b.Estado(), "STA01B");
    // The number of the new call is left out of the comparison; what matters is that the last
    // output is a call.
    EXPECT_EQ(b.Salidas().back().rfind("tran T_Connect.req", 0), 0u);
    // TEM of the ended session does not reach the new call.
    b.Avanzar(30);
    EXPECT_EQ(b.Estado(), "STA01B");
  }
}

// ---- Monitor and lifecycle ----

TEST(SesionMonitor, FullTableRefusesWithCause3) {
  Banco b;
  for (int i = 0; i < 500; ++i) {
    char nombre[16];
    std::snprintf(nombre, sizeof nombre, "S%d", i);
    Perfil_sesion p = PerfilS1(nombre);
    // SConnectReq builds both the profile and the SAP from this member, so it has to change before
    // each call.
    b.perfil = p;
    // Injected straight into the kernel and run together after the loop, which avoids a run of the
    // kernel for each of the 500 requests.
    b.kit.nucleo.Inyectar(b.SConnectReq(), xNotDefPId, b.pres, proc::pres_mon);
  }
  b.kit.Correr();
  ASSERT_EQ(b.kit.nucleo.NoOfProcesses(proc::sess_ctl), 500);
  b.Marcar();
  b.perfil = PerfilS1("OTRA");
  b.DePresentacion(b.SConnectReq());
  EXPECT_EQ(b.Salidas(), Salidas{"pres S_Abort.ind 0/0/3 0"});
  b.Marcar();
  b.DeTransporte(b.TConnectInd(Banco::Llamante()), false);
  EXPECT_EQ(b.Salidas(), Salidas{"tran T_Disconnect.req 32769/0/3"});
  const auto* d = b.kit.SondaDe(b.tran)->Ultima<sig::T_Disconnect_req>();
  // The refusal of an incoming call has no controller behind it, so it has to name the session
  // itself.
  EXPECT_EQ(d->param.sesion.str(), "OTRA");
  EXPECT_EQ(b.kit.nucleo.NoOfProcesses(proc::sess_ctl), 500);
}

TEST(SesionMonitor, AbortForAnUnknownSessionOnlyLogs) {
  Banco b;
  // Removes the lines of the start, so that the comparison below can demand the exact trace of
  // this one signal.
  b.kit.log.lineas.clear();
  b.perfil = PerfilS1("NADIE");
  b.DePresentacion(b.SAbortReq(5));
  EXPECT_EQ(b.Salidas(), Salidas{});
  EXPECT_EQ(b.kit.nucleo.NoOfProcesses(proc::sess_ctl), 0);
  // The trace ends in Wait without a line for any output or new process: the search fails and the
  // monitor is ready for the next signal.
  EXPECT_EQ(b.kit.log.lineas,
            (std::vector<std::string>{"PRS sess_mon\n", "SIG(S_Abort.req)\n", "Alta (NADIE) - No_Encontrado (1)\n",
                                      "STS(Wait)\n"}));
}

TEST(SesionMonitor, StoppedControllersSlotIsReused) {
  Banco b;
  b.Llevar("STA01B");
  // Kept so that the test can tell a new controller from the stopped one, since both serve the
  // same session name.
  const SDL_PId primero = b.ctl;
  b.DePresentacion(b.SAbortReq(0, 7));
  EXPECT_TRUE(b.IsStoppedCtl());
  b.DePresentacion(b.SConnectReq());
  const SessMon* mon = b.kit.nucleo.Instancia<SessMon>(b.mon);
  // The session keeps slot 1 after its controller stopped. If the stopped one still held it, the
  // new request would be sent to a process that no longer exists.
  EXPECT_EQ(mon->Slot(1).sesion.str(), "S1");
  EXPECT_FALSE(mon->Slot(1).pid[0] == primero);
  EXPECT_EQ(mon->Slot(1).pid[0], b.ctl);
  // 1 means that a controller was created. The repeated request further down gives 0, found, and
  // the number of controllers stays at one.
  EXPECT_EQ(mon->resultado, 1);
  EXPECT_EQ(b.Estado(), "STA01B");
  // A second request while it lives reaches the same controller.
  b.DePresentacion(b.SConnectReq());
  EXPECT_EQ(mon->resultado, 0);
  EXPECT_EQ(b.kit.nucleo.NoOfProcesses(proc::sess_ctl), 1);
}

TEST(SesionMonitor, AQueuedCallIsAcceptedAfterTheSessionEnds) {
  Banco b;
  b.Llevar("STA16");
  // Both signals are injected before the kernel runs, so the end of the old connection and the new
  // call wait in the same port, in that order. The controller must not lose the call when the
  // first of them ends the session.
  b.kit.nucleo.Inyectar(Banco::TDisconnectInd(kEntrante, 0, 15), b.ctl, b.tran, proc::tran_ctl);
  T_E00 otra = Banco::Llamante();
  // Different from kEntrante, so the final T_Connect.res shows which of the two connections was
  // accepted.
  otra.id_conexion = 40000;
  b.kit.nucleo.Inyectar(b.TConnectInd(otra), b.ctl, b.tran, proc::tran_ctl);
  b.kit.Correr();
  EXPECT_EQ(b.Estado(), "STA01C");
  EXPECT_EQ(b.Ctl()->id_conexion, 40000);
  EXPECT_EQ(b.Salidas().back(), "tran T_Connect.res 40000");
}

// The transport replaces the connection while the session waits for the
// presentation's SAR: the end of the old one and the new call are both kept,
// and once the SAR has gone the session ends the old connection and accepts
// the new call (not left to the transport's TIME OUT).
TEST(SesionMonitor, ACallThatReplacesTheConnectionBeforeTheSarIsAccepted) {
  Banco b;
  b.Llevar("STA08");
  b.DeTransporte(Banco::TDisconnectInd(kEntrante, 0, 257));
  T_E00 otra = Banco::Llamante();
  otra.id_conexion = 40000;
  // Passes through the monitor, which finds the controller still alive and hands it the call
  // instead of creating a second one for the session.
  b.DeTransporte(b.TConnectInd(otra), false);
  EXPECT_EQ(b.Estado(), "STA08");
  // The disconnect and the call are both held, in order of arrival. Serving the disconnect now
  // would end the session while the presentation is still preparing its answer.
  EXPECT_EQ(b.kit.nucleo.InputPortLength(b.ctl), 2);
  b.DePresentacion(b.SConnectRes(), true);
  EXPECT_EQ(b.Estado(), "STA01C");
  EXPECT_EQ(b.Ctl()->id_conexion, 40000);
  EXPECT_EQ(b.Salidas().back(), "tran T_Connect.res 40000");
}

TEST(SesionMonitor, ConnectionIdentifiersWrapAfter32767) {
  // The counter is global, so the test puts it back at the end and leaves the others unaffected.
  const int32_t guardado = g_uid;
  g_uid = 32766;
  EXPECT_EQ(CID_New(), 32766);
  // This call leaves 32768 stored. The next one reduces it to 0, so 32768 itself is not handed
  // out.
  EXPECT_EQ(CID_New(), 32767);
  EXPECT_EQ(CID_New(), 0);
  EXPECT_EQ(CID_New(), 1);
  g_uid = guardado;
}

}  // namespace
