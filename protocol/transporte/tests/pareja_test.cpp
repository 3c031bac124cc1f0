// Two engines joined by the loopback channel (level 1): calls, crossing
// calls, data both ways through the bridge table and the channel's
// framing, flow control against a busy channel, and the wire's faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "protocol/entorno_quirvenp.h"
#include "protocol/soporte/pdu.h"
#include "protocol/transporte/prueba/arnes.h"
#include "protocol/transporte/transporte.h"

namespace transporte_prueba {
namespace {

const Session_Type& S1() {
  static Session_Type s = [] {
    Session_Type t;
    t.asignar("S1");
    return t;
  }();
  return s;
}

std::string Hex(const std::string& b) { return qvn::test::Hex(b); }

class Pareja : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    arnes = std::make_unique<Arnes>(inst_.home());
    arnes->Sesion("S1");
    arnes->Iniciar();
  }
  // A calls B and both ends are connected.
  void Conectar(int llamante = 0) {
    arnes->sesion[llamante]->Conectar(arnes->Perfil(llamante, "S1"), 7);
    arnes->Correr();
    ASSERT_EQ(arnes->sesion[llamante]->Cuenta(sig::k_T_Connect_con), 1);
    ASSERT_EQ(arnes->sesion[1 - llamante]->Cuenta(sig::k_T_Connect_ind), 1);
  }
  std::vector<Evento> Datos(int lado) const {
    std::vector<Evento> r;
    for (const Evento& e : arnes->sesion[lado]->eventos)
      if (e.senal == sig::k_T_Data_ind) r.push_back(e);
    return r;
  }
  std::unique_ptr<Arnes> arnes;
};

TEST_F(Pareja, UnitsOfEverySizeCrossBothWaysByteIdentical) {
  Conectar();
  const std::vector<int32_t> largos = {0, 1, 100, 101, 102, 997, 998, 999, 1000, 3000, 10481};
  for (int emisor = 0; emisor < 2; ++emisor) {
    SCOPED_TRACE(emisor == 0 ? "A to B" : "B to A");
    for (size_t k = 0; k < largos.size(); ++k) {
      ASSERT_TRUE(arnes->sesion[emisor]->Unidad(S1(), PDU_SFP, largos[k], static_cast<uint8_t>(k)));
    }
    arnes->Correr();
    const auto r = Datos(1 - emisor);
    ASSERT_EQ(r.size(), largos.size());
    for (size_t k = 0; k < largos.size(); ++k) {
      const std::string cuerpo = Cuerpo(largos[k], static_cast<uint8_t>(k));
      EXPECT_EQ(r[k].largo, largos[k]);
      EXPECT_EQ(r[k].pdu, PDU_SFP);
      EXPECT_EQ(r[k].resumen, Resumen(reinterpret_cast<const uint8_t*>(cuerpo.data()), cuerpo.size()));
    }
    EXPECT_EQ(arnes->sesion[emisor]->Cuenta(sig::k_T_Sync), static_cast<int>(largos.size()));
    arnes->sesion[1 - emisor]->eventos.clear();
  }
  // The wire: the call user data, its echo, then framed units whose last
  // six bytes are a trailer.
  const Lazo::Diario& d = arnes->lazo.diarios.at(0);
  EXPECT_EQ(Hex(d.enviado[0].substr(0, 2)), "13a4");
  EXPECT_EQ(d.enviado[1].substr(0, 20), d.enviado[0].substr(0, 20));
  // 27-byte empty unit: one block of 27.
  EXPECT_EQ(static_cast<uint8_t>(d.enviado[0][20]), 27);
  EXPECT_EQ(Hex(d.enviado[0].substr(21 + 21, 6)), "0000ed30000a");
  EXPECT_TRUE(arnes->lado[0]->EOIs().empty());
  EXPECT_TRUE(arnes->lado[1]->EOIs().empty());
}

TEST_F(Pareja, ASapIsCheckedWithTheCrcOffAFlippedByteLosesOnlyItsUnit) {
  Conectar();
  arnes->sesion[0]->Unidad(S1(), PDU_SAP, 400);
  arnes->Correr();
  ASSERT_EQ(Datos(1).size(), 1u);
  EXPECT_EQ(Datos(1)[0].pdu, PDU_SAP);
  arnes->lazo.fallos.voltear_unidad[0] = arnes->lazo.unidades[0] + 2;
  for (int k = 0; k < 3; ++k) arnes->sesion[0]->Unidad(S1(), k == 1 ? PDU_SAP : PDU_SCP, 500, static_cast<uint8_t>(k));
  arnes->Correr();
  const auto r = Datos(1);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].pdu, PDU_SCP);
  EXPECT_EQ(r[2].pdu, PDU_SCP);
  EXPECT_EQ(arnes->lado[1]->EOIs(), std::vector<int32_t>{eoi_tran::kCrcErroneo});
  EXPECT_EQ(arnes->sesion[0]->Cuenta(sig::k_T_Sync), 0);
  EXPECT_EQ(arnes->sesion[1]->Cuenta(sig::k_T_Disconnect_ind), 0);
}

TEST_F(Pareja, CrossingCallsLeaveOneConnection) {
  arnes->sesion[0]->Conectar(arnes->Perfil(0, "S1"), 7);
  arnes->sesion[1]->Conectar(arnes->Perfil(1, "S1"), 9);
  arnes->Correr();
  // B's CODIGO LOCAL (B00000002) sorts higher: B keeps its call.
  EXPECT_EQ(arnes->sesion[1]->Cuenta(sig::k_T_Connect_con), 1);
  EXPECT_EQ(arnes->sesion[0]->Cuenta(sig::k_T_Connect_ind), 1);
  EXPECT_EQ(arnes->sesion[0]->Cuenta(sig::k_T_Connect_con), 0);
  EXPECT_EQ(arnes->sesion[0]->Cuenta(sig::k_T_Disconnect_ind), 0);
  EXPECT_EQ(arnes->lado[1]->EOIs(), std::vector<int32_t>{eoi_tran::kCruceRechazado});
  EXPECT_EQ(arnes->lazo.Abiertas(0), 1);
  EXPECT_EQ(arnes->lazo.Abiertas(1), 1);
  bool rechazo = false;
  for (const auto& d : arnes->lazo.diarios) rechazo |= Hex(d.enviado[1]) == "03130004";
  EXPECT_TRUE(rechazo);
  // The surviving connection carries data both ways.
  arnes->sesion[0]->Unidad(S1(), PDU_SFP, 2000);
  arnes->sesion[1]->Unidad(S1(), PDU_SFP, 2000);
  arnes->Correr();
  EXPECT_EQ(Datos(0).size(), 1u);
  EXPECT_EQ(Datos(1).size(), 1u);
}

TEST_F(Pareja, AChannelBusyForLessThanTenSecondsDelaysTheUnitsInOrder) {
  Conectar();
  arnes->lazo.fallos.ocupado_tras_piezas[0] = 2;
  arnes->lazo.fallos.ocupado_por[0] = SDL_Duration_Lit(4, 0);
  for (int k = 0; k < 3; ++k) arnes->sesion[0]->Unidad(S1(), PDU_SFP, 5000, static_cast<uint8_t>(k));
  const SDL_Duration usado = arnes->Correr(true);
  EXPECT_GE(usado.ns, SDL_Duration_Lit(4, 0).ns);
  const auto r = Datos(1);
  ASSERT_EQ(r.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const std::string c = Cuerpo(5000, static_cast<uint8_t>(k));
    EXPECT_EQ(r[k].resumen, Resumen(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
  }
  EXPECT_EQ(arnes->sesion[0]->Cuenta(sig::k_T_Sync), 3);
  EXPECT_EQ(arnes->sesion[0]->Ultimo(sig::k_T_Sync)->valor, 1);
  EXPECT_TRUE(arnes->lazo.log.empty());
}

TEST_F(Pareja, AChannelBusyLongerAbandonsTheUnitAndTheChannelReportsIt) {
  // A channel of 2 KB pieces, busy after the first piece of a unit.
  arnes->lazo.fallos.pieza_max = 2048;
  Conectar();
  arnes->lazo.fallos.ocupado_tras_piezas[0] = 1;
  arnes->lazo.fallos.ocupado_por[0] = SDL_Duration_Lit(12, 0);
  arnes->sesion[0]->Unidad(S1(), PDU_SFP, 5000, 1);
  arnes->sesion[0]->Unidad(S1(), PDU_SFP, 300, 2);
  arnes->Correr(true);
  const auto syncs = arnes->sesion[0]->eventos;
  std::vector<int32_t> valores;
  for (const Evento& e : syncs)
    if (e.senal == sig::k_T_Sync) valores.push_back(e.valor);
  EXPECT_EQ(valores, (std::vector<int32_t>{0, 1}));
  bool alarma = false;
  for (const auto& a : arnes->lado[0]->log.alarmas)
    alarma |= a == "[quirvenp] [INFO] [T_OPEN S1] T_Sync(FALSE) ID7 SDU17)\n";
  EXPECT_TRUE(alarma);
  ASSERT_EQ(arnes->lazo.log.size(), 1u);
  EXPECT_EQ(arnes->lazo.log[0].rfind("SSDU incompleta (UId = 7", 0), 0u) << arnes->lazo.log[0];
  const auto r = Datos(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].largo, 300);
}

TEST_F(Pareja, ACutEndsBothSidesAndLeavesNoConnection) {
  for (int modo = 0; modo < 2; ++modo) {
    SCOPED_TRACE(modo == 0 ? "cut at a unit" : "cut at a byte");
    Conectar();
    if (modo == 0) {
      arnes->lazo.fallos.cortar_en_unidad[0] = arnes->lazo.unidades[0] + 2;
    } else {
      arnes->lazo.fallos.cortar_en_byte[0] = 20 + 1500;
    }
    for (int k = 0; k < 3; ++k) arnes->sesion[0]->Unidad(S1(), PDU_SFP, 1000);
    arnes->Correr();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(arnes->sesion[i]->Cuenta(sig::k_T_Disconnect_ind), 1) << i;
      EXPECT_EQ(arnes->sesion[i]->Ultimo(sig::k_T_Disconnect_ind)->diag, 15);
      EXPECT_EQ(arnes->lazo.Abiertas(i), 0);
      EXPECT_EQ(arnes->lado[i]->nucleo.NoOfProcesses(proc::tran_ctl), 0);
      arnes->sesion[i]->eventos.clear();
    }
    EXPECT_EQ(Datos(1).size(), 0u);
  }
}

TEST_F(Pareja, OneBytePiecesAndADelayedWireChangeNothing) {
  arnes->lazo.fallos.bytes_sueltos = true;
  arnes->lazo.fallos.retraso = SDL_Duration_Lit(2, 0);
  arnes->sesion[0]->Conectar(arnes->Perfil(0, "S1"), 7);
  arnes->Correr(true);
  ASSERT_EQ(arnes->sesion[0]->Cuenta(sig::k_T_Connect_con), 1);
  arnes->sesion[0]->Unidad(S1(), PDU_SFP, 3000, 5);
  arnes->sesion[1]->Unidad(S1(), PDU_SCP, 40, 6);
  arnes->Correr(true);
  ASSERT_EQ(Datos(1).size(), 1u);
  ASSERT_EQ(Datos(0).size(), 1u);
  const std::string c = Cuerpo(3000, 5);
  EXPECT_EQ(Datos(1)[0].resumen, Resumen(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
  // The release: T_Disconnect.req on one side, T_Disconnect.ind on the other.
  arnes->sesion[0]->Desconectar(S1(), 0);
  arnes->Correr(true);
  EXPECT_EQ(arnes->sesion[1]->Cuenta(sig::k_T_Disconnect_ind), 1);
  EXPECT_EQ(arnes->lazo.Abiertas(0) + arnes->lazo.Abiertas(1), 0);
}

TEST_F(Pareja, ACallLostBeforeItIsAnsweredReachesTheControllerOnlyWhenItAnswers) {
  arnes->sesion[1]->aceptar = false;
  arnes->sesion[0]->Conectar(arnes->Perfil(0, "S1"), 7);
  arnes->Correr();
  ASSERT_EQ(arnes->sesion[1]->Cuenta(sig::k_T_Connect_ind), 1);
  const Evento ind = *arnes->sesion[1]->Ultimo(sig::k_T_Connect_ind);
  arnes->lazo.CortarTodo(arnes->Ahora());
  arnes->Correr();
  // B's channel has no PId for the call: its indication is dropped.
  bool linea = false;
  for (const auto& l : arnes->lado[1]->log.lineas) linea |= l.find("sin PId") != std::string::npos;
  EXPECT_TRUE(linea);
  EXPECT_EQ(arnes->sesion[1]->Cuenta(sig::k_T_Disconnect_ind), 0);
  EXPECT_EQ(arnes->sesion[0]->Cuenta(sig::k_T_Disconnect_ind), 1);
  // B answers late: its channel no longer knows the UId and says so.
  auto res = xGetSignal<sig::T_Connect_res>();
  res->param.id = ind.id;
  arnes->sesion[1]->sonda->Enviar(std::move(res), ind.transporte);
  arnes->Correr();
  ASSERT_EQ(arnes->sesion[1]->Cuenta(sig::k_T_Disconnect_ind), 1);
  EXPECT_EQ(arnes->sesion[1]->Ultimo(sig::k_T_Disconnect_ind)->diag, 0);
  EXPECT_EQ(arnes->lado[1]->nucleo.NoOfProcesses(proc::tran_ctl), 0);
}

TEST(Puente, TheNetworkRowsWriteAndReadTheChannelsBodies) {
  Contexto ctx;
  RegistroMemoria log{2};
  ctx.registro = &log;
  const TablaEntorno t = TablaQuirvenp({"/nonexistent/quirvenp.log", "/nonexistent/motorp.log"}, ctx);
  auto escribir = [&t](const Senal& s) {
    std::vector<MensajeCola> out;
    for (const auto& f : t.salidas)
      if (f.senal == s.tipo) f.escribir(s, &out);
    return out;
  };
  auto leer = [&t](uint16_t tipo, const void* c, size_t n, std::string* error) {
    for (const auto& e : t.entradas)
      if (e.tipo == tipo) return e.leer(static_cast<const uint8_t*>(c), n, ClaveCola{122, 3}, error);
    return std::unique_ptr<Senal>();
  };
  const SDL_PId pid{0x1122334455667788LL, 42};
  auto req = xGetSignal<sig::N_Connect_req>();
  req->sender = pid;
  req->param.con.id_conexion = 77;
  req->param.con.cud_len = 3;
  req->param.disp.proxy = 'N';
  req->param.version = 52;
  auto m = escribir(*req);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].tipo, 38);
  EXPECT_EQ(m[0].destino.modulo, 122);
  EXPECT_EQ(m[0].destino.instancia, 0);
  ASSERT_EQ(m[0].cuerpo.size(), 796u);
  red::NConnectReq c;
  std::memcpy(&c, m[0].cuerpo.data(), sizeof c);
  EXPECT_EQ(std::memcmp(&c.pid, &pid, 16), 0);
  EXPECT_EQ(c.uid, 77);
  EXPECT_EQ(c.con.cud_len, 3);
  EXPECT_EQ(c.disp.proxy, 'N');
  EXPECT_EQ(c.extra, 52);
  for (int n : {0, 5}) {
    auto d = xGetSignal<sig::N_Data_req>();
    d->sender = pid;
    d->param.id = 77;
    d->param.trozo.longitud = 4;
    d->param.trozo.flags = kTrozoPrimero | kTrozoMas;
    d->param.cola = T_ColaRed{122, n, 0};
    m = escribir(*d);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].tipo, 42);
    EXPECT_EQ(m[0].destino.instancia, n);
    EXPECT_EQ(m[0].cuerpo.size(), 32u);
  }
  // In: 41 and 45 go to the PId they carry; a 45 without one is dropped.
  red::NConnectCon con;
  red::HacerConnectCon(*reinterpret_cast<const red::PId*>(&pid), 77, 5, &con);
  std::string error;
  auto s = leer(41, &con, sizeof con, &error);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->receiver == pid);
  EXPECT_EQ(Param<sig::N_Connect_con>(*s).cola.instancia, 5);
  EXPECT_EQ(Param<sig::N_Connect_con>(*s).tpl, red::kMaxPieza);
  red::NDisconnectInd d;
  red::HacerDisconnectInd(red::PId{}, 32769, 0, 15, &d);
  EXPECT_FALSE(leer(45, &d, sizeof d, &error));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(log.lineas.size(), 1u);
  EXPECT_FALSE(leer(45, &d, 20, &error));
  EXPECT_FALSE(error.empty());
}

// The bridge's rows with the engine's queue and the watch: the channel's
// queues are played by queues this process holds.
class Vigia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(IPC_Init(inst_.path("colas").c_str(), 0, 0), 0);
    ASSERT_EQ(CreateMsgQueue(MODULO_MOTOR_P), 0);
    ctx_.registro = &log_;
  }
  void TearDown() override { RemoveMsgQueue(MODULO_MOTOR_P); }
  // The controllers the watch ends, "reference:uid/cause/diagnostic".
  std::vector<std::string> Vigilar() {
    std::vector<std::unique_ptr<Senal>> s;
    std::vector<MensajeCola> m;
    t_.vigias[0](&s, &m);
    std::vector<std::string> r;
    for (const auto& x : s) {
      const T_E11& e = Param<sig::N_Disconnect_ind>(*x);
      r.push_back(std::to_string(x->receiver.referencia) + ":" + std::to_string(e.id) + "/" +
                  std::to_string(e.causa) + "/" + std::to_string(e.diag));
    }
    return r;
  }
  void Salida(const Senal& s) {
    std::vector<MensajeCola> out;
    for (const auto& f : t_.salidas)
      if (f.senal == s.tipo) f.escribir(s, &out);
  }
  void Entrada(uint16_t tipo, const void* c, size_t n) {
    std::string error;
    for (const auto& e : t_.entradas) {
      if (e.tipo == tipo) {
        EXPECT_TRUE(e.leer(static_cast<const uint8_t*>(c), n, {}, &error)) << error;
      }
    }
  }
  // Controller {7, ref} asks the channel for call `uid`.
  void Llamar(int64_t ref, int32_t uid) {
    auto req = xGetSignal<sig::N_Connect_req>();
    req->sender = SDL_PId{7, ref};
    req->param.con.id_conexion = uid;
    Salida(*req);
  }
  // The channel confirms call `uid` of {7, ref} on its queue `instancia`.
  void Confirmar(int64_t ref, int32_t uid, int instancia) {
    red::NConnectCon con;
    const SDL_PId pid{7, ref};
    red::HacerConnectCon(*reinterpret_cast<const red::PId*>(&pid), uid, instancia, &con);
    Entrada(red::N_CONNECT_CON, &con, sizeof con);
  }
  // The channel (45) or the engine (44) ends connection `uid` of {7, ref}.
  void FinCanal(int64_t ref, int32_t uid) {
    red::NDisconnectInd d;
    const SDL_PId pid{7, ref};
    red::HacerDisconnectInd(*reinterpret_cast<const red::PId*>(&pid), uid, 0, 15, &d);
    Entrada(red::N_DISCONNECT_IND, &d, sizeof d);
  }
  void FinMotor(int64_t ref, int32_t uid) {
    auto fin = xGetSignal<sig::N_Disconnect_req>();
    fin->sender = SDL_PId{7, ref};
    fin->param.e11 = T_E11{uid, 0, 0};
    Salida(*fin);
  }
  // A queue of the channel, held by this process.
  static int Abrir(int instancia) {
    ClaveCola propia{MODULO_TCP, instancia};
    int qid = -1;
    EXPECT_EQ(GetMsgQueueID(&propia, MODULO_MOTOR_P, &qid), 0);
    return qid;
  }
  static void Cerrar(int qid) { CloseMsgQueueID(qid, nullptr, 0); }
  std::string UltimaLinea() const { return log_.lineas.empty() ? "" : log_.lineas.back(); }

  qvn::test::Installation inst_;
  Contexto ctx_;
  RegistroMemoria log_{1};
  const TablaEntorno t_ = TablaQuirvenp({"/nonexistent/quirvenp.log", "/nonexistent/motorp.log"}, ctx_);
};

// The watch over confirmed connections: one whose queue at the channel is
// still held by the same party stays; one whose queue went, or was taken by
// another party, ends at its controller (cause 0, diagnostic 0), once, at
// the second look that finds it so; one the channel or the engine ended is
// no longer watched, also when the channel's end (with its own cause) comes
// between the two looks.
TEST_F(Vigia, AConnectionWhoseChannelQueueIsGoneEndsAtItsController) {
  // The transport's watch first, then the one of the EOI summaries.
  ASSERT_EQ(t_.vigias.size(), 2u);
  int q5 = Abrir(5);
  const int q6 = Abrir(6);
  Confirmar(1, 77, 5);
  Confirmar(2, 32770, 6);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  Cerrar(q5);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  EXPECT_EQ(Vigilar(), std::vector<std::string>{"1:77/0/0"});
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  EXPECT_NE(UltimaLinea().find("Cola {122,5} de la conexion UId77 terminada"), std::string::npos);
  // Another party takes the identity: the connection watched is over too.
  q5 = Abrir(5);
  Confirmar(3, 78, 5);
  Cerrar(q5);
  q5 = Abrir(5);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  EXPECT_EQ(Vigilar(), std::vector<std::string>{"3:78/0/0"});
  // The channel's own end comes after a look that found the queue gone
  // already: the connection is no longer watched.
  Confirmar(6, 82, 5);
  Cerrar(q5);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  FinCanal(6, 82);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  q5 = Abrir(5);
  // Ended by the channel (45) or by the engine (44): no longer watched.
  Confirmar(4, 79, 5);
  FinCanal(4, 79);
  FinMotor(2, 32770);
  Cerrar(q5);
  Cerrar(q6);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
}

// A call asked of the channel is watched until the channel answers it: asked
// while the channel's queue is not there (it is lost), or when the channel
// ends before answering, it ends at its controller, which would otherwise
// wait for its answer for ever. A call answered, or withdrawn, is not.
TEST_F(Vigia, ACallTheChannelCannotAnswerEndsAtItsController) {
  Llamar(1, 77);  // no channel
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  EXPECT_EQ(Vigilar(), std::vector<std::string>{"1:77/0/0"});
  EXPECT_NE(UltimaLinea().find("Cola {122,0} de la llamada UId77 terminada"), std::string::npos);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});

  int q0 = Abrir(0);
  const int q6 = Abrir(6);
  Llamar(2, 78);
  Llamar(3, 79);
  Llamar(4, 80);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  Confirmar(2, 78, 6);  // answered: now a connection on queue 6
  FinMotor(4, 80);      // withdrawn
  Cerrar(q0);           // the channel ends before answering 79
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  EXPECT_EQ(Vigilar(), std::vector<std::string>{"3:79/0/0"});
  // A channel started again does not know the call asked of the old one.
  q0 = Abrir(0);
  Llamar(5, 81);
  Cerrar(q0);
  q0 = Abrir(0);
  EXPECT_EQ(Vigilar(), std::vector<std::string>{});
  EXPECT_EQ(Vigilar(), std::vector<std::string>{"5:81/0/0"});
  FinMotor(2, 78);
  Cerrar(q0);
  Cerrar(q6);
}

}  // namespace
}  // namespace transporte_prueba
