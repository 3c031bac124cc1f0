// The protocol system frame: yInit's monitors and tran_mon's start, the
// monitors' slot search with and without a channel limit, the controller
// end, xStrCmp and a golden level-2 trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nucleo/kit.h"
#include "protocol/quirvenp.h"
#include "protocol/entorno_local.h"
#include "protocol/transporte/transporte.h"

namespace {

// Every field but the channel count stays zero, so a test that uses this profile can depend on
// num_max_sesiones alone.
Perfil_local Local(int canales) {
  Perfil_local l{};
  l.num_max_sesiones = canales;
  return l;
}

TEST(MarcoTest, yInitCreaLosMonitoresEnOrdenYTranMonLeeLosCanales) {
  Sistema s = SistemaQuirvenp();
  KitNucleo kit(s);
  // The profile has to be in the store before Iniciar, because the start reads it; without one the
  // engine raises an alarm and halts, as the next test shows.
  kit.perfiles.PonerLocal(Local(12));
  kit.Iniciar();
  // Creation order, checked through the PId: the monitor at index i must have reference i + 1, so
  // ftam_mon gets 1 and tran_mon gets 6.
  const int orden[] = {proc::ftam_mon, proc::rtse_mon, proc::acse_mon, proc::pres_mon, proc::sess_mon,
                       proc::tran_mon};
  for (int i = 0; i < 6; ++i) {
    SDL_PId pid = kit.nucleo.FirstPId(orden[i]);
    EXPECT_EQ(pid.referencia, i + 1) << i;
    EXPECT_EQ(kit.nucleo.Instancia(pid)->estado(), ESTADO_Wait);
  }
  EXPECT_EQ(kit.nucleo.Instancia<TranMon>(kit.nucleo.FirstPId(proc::tran_mon))->total_canales, 12);
  EXPECT_FALSE(kit.nucleo.Detenido());
  // The whole log is compared, so order matters: all six start transitions run first, each without
  // a SIG line, and only then does acse_mon take the two identifier signals sent to it.
  EXPECT_EQ(kit.log.lineas,
            (std::vector<std::string>{"PRS ftam_mon\n", "STS(Wait)\n", "PRS rtse_mon\n", "STS(Wait)\n",
                                      "PRS acse_mon\n", "STS(Wait)\n", "PRS pres_mon\n", "STS(Wait)\n",
                                      "PRS sess_mon\n", "STS(Wait)\n", "PRS tran_mon\n", "STS(Wait)\n",
                                      // ftam_mon and rtse_mon make themselves known to acse_mon.
                                      "PRS acse_mon\n", "SIG(Ftam_Monitor_Id)\n", "STS(Wait)\n",
                                      "PRS acse_mon\n", "SIG(Rtse_Monitor_Id)\n", "STS(Wait)\n"}));
  EXPECT_TRUE(kit.log.alarmas.empty());
}

TEST(MarcoTest, SinPerfilLocalAlarmaYElMotorSeDetiene) {
  Sistema s = SistemaQuirvenp();
  KitNucleo kit(s);
  kit.Iniciar();
  EXPECT_TRUE(kit.nucleo.Detenido());
  EXPECT_EQ(kit.log.alarmas, (std::vector<std::string>{"[quirvenp] No existe perfil de entorno local\n"}));
  EXPECT_EQ(TotalCanales(kit.nucleo), 0);
}

TEST(MarcoTest, NombresDeSenalesYRutasAlEntorno) {
  Sistema s = SistemaQuirvenp();
  EXPECT_EQ(s.NombreSenal(sig::T_Connect_req::id), "T_Connect.req");
  EXPECT_EQ(s.NombreSenal(sig::N_Data_req::id), "N_Data_req");
  EXPECT_EQ(s.NombreSenal(sig::WBLOCK::id), "WBLOCK");
  // A route depends on the signal and on its sender. ORIGEN_CUALQUIERA gives the general
  // destination and a specific sender can have its own: EOP goes to ftam_mon in general, to
  // rtse_mon from ftam_ctl, and to the environment from rtse_emi.
  EXPECT_EQ(s.Destino(sig::A1R::id, ORIGEN_CUALQUIERA), proc::ftam_mon);
  EXPECT_EQ(s.Destino(sig::EOP::id, ORIGEN_CUALQUIERA), proc::ftam_mon);
  EXPECT_EQ(s.Destino(sig::EOP::id, proc::ftam_ctl), proc::rtse_mon);
  EXPECT_EQ(s.Destino(sig::EOP::id, proc::rtse_emi), DESTINO_ENTORNO);
  EXPECT_EQ(s.Destino(sig::EOI::id, proc::tran_mon), DESTINO_ENTORNO);
  EXPECT_EQ(s.Destino(sig::ESTS::id, ORIGEN_CUALQUIERA), proc::acse_mon);
  EXPECT_EQ(s.Destino(sig::ESTS::id, proc::acse_ctl), proc::rtse_mon);
  EXPECT_EQ(s.Destino(sig::T_Connect_req::id, proc::sess_ctl), proc::tran_mon);
  EXPECT_EQ(s.Destino(sig::N_Connect_ind::id, ORIGEN_CUALQUIERA), proc::tran_mon);
}

TEST(MarcoTest, xStrCmp) {
  struct {
    const char* a;
    const char* b;
    int signo;
  } casos[] = {
      {"", "", 0}, {"", "a", -1}, {"a", "", 1}, {"abc", "abc", 0}, {"abc", "abd", -1},
      {"b", "abc", 1}, {"123456789012345", "123456789012345", 0},
  };
  for (const auto& c : casos) {
    int r = xStrCmp(xTexto(c.a), xTexto(c.b));
    // Only the sign of the result is part of the contract; the expression reduces it to -1, 0 or
    // 1, so a result of -7 gives 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.signo) << c.a << " / " << c.b;
  }
}

// ---- A small layer: a monitor that uses Alta, and a controller ----

struct Con { static constexpr int id = 1; using Param = Session_Type; };
// The ids follow the order in which SistemaCapa registers the signal names, counting from 1; a
// change in one place needs the same change in the other.
struct Fin { static constexpr int id = 2; using Param = SinParametros; };
struct Eoi { static constexpr int id = 3; using Param = T_EOI; };
struct Otra { static constexpr int id = 4; using Param = SinParametros; };
enum { kMon = 0, kCtl = 1 };
enum { C1 = 1, C2 = 2 };

// Mon reads this at each connection request. With 0 there is no limit on channels, and only the
// size of the slot table bounds the sessions.
int g_limite = 0;

// Answers each Con according to what Alta finds: a live session's request goes on to its
// controller, a new session gets a slot and a controller, and a refusal leaves as an EOI with the
// session and a code.
class Mon : public MonitorQuirvenp {
 protected:
  void Transicion(int t, Senal& s) override {
    if (t == 0) {
      SDL_NextState(ESTADO_Wait);
      return;
    }
    const Session_Type& clave = Param<Con>(s);
    ResultadoAlta r = Alta(clave, g_limite);
    if (r.tipo == ResultadoAlta::kEncontrado) {
      auto c = xGetSignal<Con>();
      c->param = clave;
      SDL_Output(std::move(c), Slot(r.slot).pid[0]);
    } else if (r.tipo == ResultadoAlta::kNuevo) {
      auto inicio = xGetSignal<Con>();
      inicio->param = clave;
      // The signal passed here only accompanies the creation and is not delivered as an input. The
      // controller's first transition to C2 comes from the second Con, sent below.
      SDL_Create(kCtl, std::move(inicio));
      // Must follow SDL_Create, since OFFSPRING names the controller just created and the slot has
      // to record that PId for later requests to reach it.
      Ocupar(r.slot, clave, OFFSPRING);
      auto c = xGetSignal<Con>();
      c->param = clave;
      SDL_Output(std::move(c), OFFSPRING);
    } else {
      auto e = xGetSignal<Eoi>();
      e->param.sesion = clave;
      // 76 means that no slot was free; 99 covers the remaining result, the channel limit.
      e->param.codigo = r.tipo == ResultadoAlta::kNoHay ? 76 : 99;
      SDL_Output(std::move(e));
    }
    SDL_NextState(ESTADO_Wait);
  }
};

// Serves one Con in C1, then holds further ones in C2 until Fin ends the connection; the saved
// ones decide whether it stops or starts again.
class Ctl : public ProcesoQuirvenp {
 public:
  int atendidas = 0;

 protected:
  void Transicion(int t, Senal&) override {
    switch (t) {
      case 0:
        SDL_NextState(C1);
        return;
      case 1:  // Con
        ++atendidas;
        SDL_NextState(C2);
        return;
      case 2:  // Fin: the connection is over
        Procedimiento("Ctl_Fin");
        // Stops the process if its input port is empty; otherwise it goes back to C1, where a
        // saved Con can be served.
        FinControlador(C1);
        return;
      default:
        return;
    }
  }
};

Sistema SistemaCapa() {
  Sistema s;
  s.Senal("Con");
  s.Senal("Fin");
  s.Senal("EOI");
  s.Senal("Otra");
  TipoProceso mon("mon", {"Wait"}, [] { return std::make_unique<Mon>(); });
  mon.Entrada(ESTADO_Wait, Con::id, 1);
  s.Proceso(std::move(mon));
  TipoProceso ctl("ctl", {"C1", "C2"}, [] { return std::make_unique<Ctl>(); });
  // The last argument of Entrada is the number Transicion receives as t, so it must match the
  // cases in Ctl. Saving Con in C2 keeps it in the port instead of discarding it.
  ctl.Entrada(C1, Con::id, 1).Guardar(C2, Con::id).Entrada(TODOS_LOS_ESTADOS, Fin::id, 2);
  s.Proceso(std::move(ctl));
  s.Ruta(Con::id, ORIGEN_CUALQUIERA, kMon);
  s.Ruta(Eoi::id, ORIGEN_CUALQUIERA, DESTINO_ENTORNO);
  s.yInit = [](Nucleo& n) { n.Crear(kMon); };
  return s;
}

std::unique_ptr<Senal> Conexion(const char* sesion) {
  auto c = xGetSignal<Con>();
  c->param.asignar(sesion);
  return c;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_limite = 0;
    kit_.Iniciar();
    mon_ = kit_.nucleo.Instancia<Mon>(kit_.nucleo.FirstPId(kMon));
  }
  void TearDown() override { g_limite = 0; }
  Sistema sistema_ = SistemaCapa();
  // Declared after sistema_ because it is built from it, and members are initialised in
  // declaration order.
  KitNucleo kit_{sistema_};
  Mon* mon_ = nullptr;
};

TEST_F(MonitorTest, SesionVivaVaASuControladorSinCrearOtro) {
  kit_.Entrada(Conexion("S1"));
  kit_.Entrada(Conexion("S1"));
  kit_.Correr();
  EXPECT_EQ(kit_.nucleo.NoOfProcesses(kCtl), 1);
  SDL_PId ctl = mon_->Slot(1).pid[0];
  EXPECT_STREQ(mon_->Slot(1).sesion.c_str(), "S1");
  EXPECT_EQ(kit_.nucleo.Instancia<Ctl>(ctl)->atendidas, 1);
  EXPECT_EQ(kit_.nucleo.InputPortLength(ctl), 1);  // saved in C2
  EXPECT_TRUE(mon_->Slot(2).sesion == NULL_SESSION);
}

TEST_F(MonitorTest, TrasPararseLaSesionReusaSuSlotYLosParadosSeLiberanAlPasar) {
  kit_.Entrada(Conexion("S1"));
  kit_.Entrada(Conexion("S2"));
  kit_.Entrada(Conexion("S3"));
  kit_.Correr();
  SDL_PId s1 = mon_->Slot(1).pid[0];
  SDL_PId s2 = mon_->Slot(2).pid[0];
  kit_.Entrada(xGetSignal<Fin>(), s1);
  kit_.Entrada(xGetSignal<Fin>(), s2);
  kit_.Correr();
  EXPECT_EQ(kit_.nucleo.IsStopped(s1), 1);
  kit_.Entrada(Conexion("S2"));
  kit_.Correr();
  // Slot 1 (S1, stopped) was freed on the way; S2 reuses slot 2.
  EXPECT_TRUE(mon_->Slot(1).sesion == NULL_SESSION);
  EXPECT_EQ(mon_->Slot(1).pid[0], SDL_NULL);
  EXPECT_STREQ(mon_->Slot(2).sesion.c_str(), "S2");
  EXPECT_NE(mon_->Slot(2).pid[0], s2);
  EXPECT_EQ(kit_.nucleo.IsStopped(mon_->Slot(2).pid[0]), 0);
  EXPECT_EQ(kit_.nucleo.NoOfProcesses(kCtl), 2);
}

TEST_F(MonitorTest, TablaLlenaDeVivosRechazaYDeParadosAcepta) {
  // 500 live controllers fill the table, so the next new session has no slot to take.
  for (int i = 1; i <= 500; ++i) kit_.Entrada(Conexion(std::string("S").append(std::to_string(i)).c_str()));
  kit_.Correr();
  EXPECT_EQ(kit_.nucleo.NoOfProcesses(kCtl), 500);
  kit_.Entrada(Conexion("NUEVA"));
  kit_.Correr();
  auto* eoi = kit_.SalidaDe<Eoi>();
  ASSERT_NE(eoi, nullptr);
  EXPECT_EQ(eoi->param.codigo, 76);
  EXPECT_STREQ(eoi->param.sesion.c_str(), "NUEVA");
  EXPECT_EQ(kit_.log.lineas.back(), "STS(Wait)\n");
  EXPECT_EQ(kit_.log.lineas[kit_.log.lineas.size() - 2], "Alta (NUEVA) - No_Hay\n");
  // With every controller stopped, the search can free the slots again, and NUEVA lands in slot 1.
  kit_.nucleo.KillAll(kCtl);
  // Removes the earlier refusal, which SalidaDe would otherwise still find.
  kit_.entorno.salidas.clear();
  kit_.Entrada(Conexion("NUEVA"));
  kit_.Correr();
  EXPECT_EQ(kit_.SalidaDe<Eoi>(), nullptr);
  EXPECT_STREQ(mon_->Slot(1).sesion.c_str(), "NUEVA");
  EXPECT_EQ(kit_.nucleo.NoOfProcesses(kCtl), 1);
}

TEST_F(MonitorTest, LimiteDeCanalesCuentaLosControladoresVivosDeOtrosSlots) {
  g_limite = 2;
  kit_.Entrada(Conexion("S1"));
  kit_.Entrada(Conexion("S2"));
  kit_.Entrada(Conexion("S3"));
  kit_.Correr();
  EXPECT_EQ(kit_.nucleo.NoOfProcesses(kCtl), 2);
  auto* eoi = kit_.SalidaDe<Eoi>();
  ASSERT_NE(eoi, nullptr);
  EXPECT_EQ(eoi->param.codigo, 99);
  // A live session is still found at the limit; after one ends a new one fits.
  kit_.entorno.salidas.clear();
  kit_.Entrada(Conexion("S1"));
  kit_.Entrada(xGetSignal<Fin>(), mon_->Slot(2).pid[0]);
  // Runs before S3 is sent, so that S2's controller has stopped and no longer counts towards the
  // limit of 2.
  kit_.Correr();
  kit_.Entrada(Conexion("S3"));
  kit_.Correr();
  EXPECT_EQ(kit_.SalidaDe<Eoi>(), nullptr);
  EXPECT_EQ(kit_.nucleo.NoOfProcesses(kCtl), 2);
}

TEST_F(MonitorTest, ControladorConSenalesEsperandoVuelveASuPrimerEstado) {
  kit_.Entrada(Conexion("S1"));
  kit_.Entrada(Conexion("S1"));  // saved in C2
  kit_.Correr();
  SDL_PId ctl = mon_->Slot(1).pid[0];
  kit_.Entrada(xGetSignal<Fin>(), ctl);
  kit_.Correr();
  // Not stopped: back in C1 it served the waiting Con and is in C2 again.
  ASSERT_EQ(kit_.nucleo.IsStopped(ctl), 0);
  EXPECT_EQ(kit_.nucleo.Instancia<Ctl>(ctl)->atendidas, 2);
  // No Con is waiting this time, so the same signal now stops the controller.
  kit_.Entrada(xGetSignal<Fin>(), ctl);
  kit_.Correr();
  EXPECT_EQ(kit_.nucleo.IsStopped(ctl), 1);
}

TEST_F(MonitorTest, TrazaDeNivelDosDeUnaConexion) {
  kit_.log.lineas.clear();
  kit_.Entrada(Conexion("S1"));
  kit_.Correr();
  kit_.Entrada(xGetSignal<Fin>(), mon_->Slot(1).pid[0]);
  // Queued behind Fin so that the port is not empty when the connection ends; the controller
  // therefore returns to C1 instead of stopping. C1 has no transition for Otra, which leaves no
  // line in the trace.
  kit_.Entrada(xGetSignal<Otra>(), mon_->Slot(1).pid[0]);
  kit_.Correr();
  EXPECT_EQ(kit_.log.lineas, (std::vector<std::string>{
                                 "PRS mon\n", "SIG(Con)\n", "Alta (S1) - No_Encontrado (1)\n", "STS(Wait)\n",
                                 "PRS ctl\n", "STS(C1)\n",
                                 "PRS ctl\n", "SIG(Con)\n", "STS(C2)\n",
                                 "PRS ctl\n", "SIG(Fin)\n", "PRD Ctl_Fin\n", "STS(C1)\n",
                             }));
}

}  // namespace
