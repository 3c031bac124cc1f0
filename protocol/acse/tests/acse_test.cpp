// ACSE against probes on virtual time: FTAM, RTSE's monitor and the
// presentation layer are probes; the controller's reports are read from
// the environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "network/red/primitivas.h"
#include "platform/nucleo/kit.h"
#include "protocol/acse/acse.h"

namespace {

class Acse : public ::testing::Test {
 protected:
  void SetUp() override {
    Perfil_local local{};
    local.num_max_sesiones = 4;
    kit.perfiles.PonerLocal(local);
    perfil = Perfil(kSesion);
    kit.Iniciar();
    Nucleo& n = kit.nucleo;
    ftam = n.CrearSonda();
    rtse = n.CrearSonda();
    pres = n.CrearSonda();
    n.Redirigir(sig::P_Connect_req::id, pres);
    n.Redirigir(sig::P_Abort_req::id, pres);
    for (int s : {sig::Ftam_Monitor_Id::id, sig::Rtse_Monitor_Id::id}) {
      auto m = std::make_unique<SenalCon<SinParametros>>();
      m->tipo = s;
      n.Inyectar(std::move(m), n.FirstPId(proc::acse_mon), s == sig::Ftam_Monitor_Id::id ? ftam : rtse,
                 proc::ftam_mon);
    }
    kit.Correr();
  }

  static Perfil_sesion Perfil(const char* nombre) {
    Perfil_sesion p{};
    std::strcpy(p.sesion, nombre);
    p.extremo_llamante = 'L';
    p.time_out[0] = 30;
    p.reintentos = 1;
    p.num_version = 52;
    p.red.tipo = 1;
    std::strcpy(p.red.remotas[0].ip, "10.0.0.1");
    std::strcpy(p.red.remotas[0].puerto, "5000");
    std::strcpy(p.red.remotas[1].ip, "10.0.0.2");
    std::strcpy(p.red.remotas[1].puerto, "5000");
    p.red.proxy_quirven = 'N';
    return p;
  }

  // FTAM asks for the association.
  void Asociar() {
    auto r = xGetSignal<sig::A_Assoc_req>();
    r->param.perfil = perfil;
    r->param.pid = ftam;
    kit.nucleo.Inyectar(std::move(r), kit.nucleo.FirstPId(proc::acse_mon), ftam, proc::ftam_ctl);
    kit.Correr();
  }
  // The presentation layer's abort of the attempt.
  void AbortoPres(int32_t causa, int32_t diag, int32_t liberacion = 0) {
    auto a = xGetSignal<sig::P_Abort_ind>();
    a->param.e11 = T_E11{0, liberacion, causa};
    a->param.diag = diag;
    kit.nucleo.Inyectar(std::move(a), Ctl(), pres, proc::pres_ctl);
    kit.Correr();
  }
  void Confirmar(const T_SAR& sar) {
    auto c = xGetSignal<sig::P_Connect_con>();
    c->param = sar;
    kit.nucleo.Inyectar(std::move(c), Ctl(), pres, proc::pres_ctl);
    kit.Correr();
  }
  void Entrante() {
    auto i = xGetSignal<sig::P_Connect_ind>();
    i->param.perfil = perfil;
    i->param.pid = pres;
    kit.nucleo.Inyectar(std::move(i), kit.nucleo.FirstPId(proc::acse_mon), pres, proc::pres_ctl);
    kit.Correr();
  }

  SDL_PId Ctl() const { return kit.nucleo.FirstPId(proc::acse_ctl); }
  AcseCtl* Control() const { return kit.nucleo.Instancia<AcseCtl>(Ctl()); }
  std::vector<int32_t> Eois() const {
    std::vector<int32_t> v;
    for (const auto& s : kit.entorno.salidas)
      if (s->tipo == sig::EOI::id) v.push_back(Param<sig::EOI>(*s).codigo);
    return v;
  }
  std::vector<int32_t> Estados() const {
    std::vector<int32_t> v;
    for (const auto& s : kit.entorno.salidas)
      if (s->tipo == sig::EOI_sts::id) v.push_back(Param<sig::EOI_sts>(*s).estado);
    return v;
  }
  int Llamadas() const { return kit.SondaDe(pres)->Cuenta(sig::P_Connect_req::id); }
  void Borrar() { kit.entorno.salidas.clear(); }

  static constexpr const char* kSesion = "SESION_ACSE";
  Sistema sistema = SistemaQuirvenp();  // outlives the kernel
  KitNucleo kit{sistema};
  Perfil_sesion perfil{};
  SDL_PId ftam = SDL_NULL, rtse = SDL_NULL, pres = SDL_NULL;
};

TEST(AcseTablas, GetAbortText) {
  const struct {
    int32_t diag, codigo;
  } kCasos[] = {{1, 20},  {2, 57},  {3, 55},   {6, 55},   {17, 132}, {18, 131}, {30, 31}, {40, 58}, {41, 38},
                {42, 73}, {50, 102}, {80, 22}, {88, 30},  {89, 32},  {90, 22},  {98, 30}, {99, 32}, {100, 56},
                {202, 193}, {0, 56}};
  for (const auto& c : kCasos) EXPECT_EQ(GetAbortText(c.diag), c.codigo) << c.diag;
}

// The diagnosis of a failed call on a TCP network: the code and text that
// are reported (a calling end 'R' gives up at once, so each case reports
// once and tells FTAM).
TEST_F(Acse, Diagnosticos) {
  perfil.extremo_llamante = 'R';
  const struct {
    int32_t causa, diag, liberacion, codigo;
    const char* texto;
  } kCasos[] = {
      {15, 0, 0, 0, "C=0F"}, {110, 0, 0, 167, ""}, {0, 0, 0, 56, ""}, {0, 99, 0, 32, ""},
      {4, 0, 0, 58, "C=04"}, {256, 0, 0, 190, "C=100"}, {7, 0, 254, 56, "proxy C=07"},
      // The called side refused the call (its address check); the channel
      // found nothing listening, or the called side cut the call.
      {13, 0, 0, 109, "C=0D: el remoto no admite la direccion del llamante o la sesion"},
      {111, 0, red::kCausaNadaEscucha, 163, "(nada escucha en la direccion llamada)"},
      {0, 0, red::kCausaCortada, 56, "(el remoto corto la conexion sin responder a la llamada)"},
      {104, 0, red::kCausaCortada, 159, "(el remoto corto la conexion sin responder a la llamada)"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.causa);
    Borrar();
    Asociar();
    ASSERT_EQ(Control()->estado(), AcseCtl::WFCC);
    AbortoPres(c.causa, c.diag, c.liberacion);
    const auto* eoi = kit.SalidaDe<sig::EOI>();
    ASSERT_NE(eoi, nullptr);
    EXPECT_EQ(eoi->param.codigo, c.codigo);
    EXPECT_STREQ(eoi->param.texto, c.texto);
    const auto* ind = kit.SondaDe(ftam)->Ultima<sig::A_Abort_ind>();
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->param.diag, c.diag);
    EXPECT_EQ(ind->param.causa, c.causa);
    EXPECT_EQ(Ctl(), SDL_NULL);
  }
  EXPECT_EQ(Llamadas(), 11);
}

// A crypto failure of the presentation layer, here or at the partner,
// comes with its reason: the report of its code carries it.
TEST_F(Acse, AbortoCriptograficoLlevaSuMotivo) {
  Asociar();
  auto a = xGetSignal<sig::P_Abort_ind>();
  a->param.e11 = T_E11{0, 0, 15};
  a->param.diag = 95;
  std::snprintf(a->param.motivo, sizeof a->param.motivo, "remoto: firma o incertidumbre invalida");
  kit.nucleo.Inyectar(std::move(a), Ctl(), pres, proc::pres_ctl);
  kit.Correr();
  const auto* eoi = kit.SalidaDe<sig::EOI>();
  ASSERT_NE(eoi, nullptr);
  EXPECT_EQ(eoi->param.codigo, 27);
  EXPECT_STREQ(eoi->param.texto, "remoto: firma o incertidumbre invalida");
}

// Causes of a failed call on a TCP network from a calling end 'L': the
// report each gives and what the retry decision it sets does next. A cause
// that decides by itself (other than 4) gives up at once; "next network"
// finds none left (33); "next address" calls the session's second address
// after 1 s; with PROXY QUIRVEN 'S' the same causes call through the next
// proxy instead, from the first address.
TEST_F(Acse, CausasYDecisionDeReintento) {
  enum Despues { kAbandona, kSinRed, kSiguienteDireccion, kSiguienteProxy };
  const struct {
    int32_t causa;
    char proxy;
    int32_t codigo;
    const char* texto;
    Despues despues;
  } kCasos[] = {
      {257, 'N', 191, "C=101", kAbandona},
      {258, 'N', 0, "C=102", kSinRed},
      {5, 'N', 61, "C=05", kAbandona},
      {8, 'N', 57, "C=08", kAbandona},
      {12, 'N', 62, "C=0C", kSiguienteDireccion},
      {14, 'N', 42, "C=0E", kSiguienteDireccion},
      {12, 'S', 62, "C=0C", kSiguienteProxy},
      {14, 'S', 42, "C=0E", kSiguienteProxy},
      {257, 'S', 191, "C=101", kAbandona},
      {258, 'S', 0, "C=102", kSinRed},
  };
  int n = 0;
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::to_string(c.causa) + " proxy " + c.proxy);
    perfil = Perfil(("SESION_" + std::to_string(n++)).c_str());
    perfil.red.proxy_quirven = c.proxy;
    std::strcpy(perfil.red.proxies[0].ip, "10.0.1.1");
    std::strcpy(perfil.red.proxies[0].puerto, "6000");
    std::strcpy(perfil.red.proxies[1].ip, "10.0.1.2");
    std::strcpy(perfil.red.proxies[1].puerto, "6000");
    Borrar();
    const int antes = Llamadas();
    const int abortos = kit.SondaDe(ftam)->Cuenta(sig::A_Abort_ind::id);
    Asociar();
    ASSERT_EQ(Llamadas(), antes + 1);
    AbortoPres(c.causa, 0);
    const auto* eoi = kit.SalidaDe<sig::EOI>();
    ASSERT_NE(eoi, nullptr);
    std::vector<int32_t> eois{94, c.codigo};
    if (c.despues == kSinRed) eois.push_back(33);
    EXPECT_EQ(Eois(), eois);
    bool texto = false;
    for (const auto& sal : kit.entorno.salidas)
      texto |= sal->tipo == sig::EOI::id && std::strcmp(Param<sig::EOI>(*sal).texto, c.texto) == 0;
    EXPECT_TRUE(texto) << c.texto;
    kit.Avanzar(SDL_Duration_Lit(1, 0));
    if (c.despues == kAbandona || c.despues == kSinRed) {
      EXPECT_EQ(Ctl(), SDL_NULL);
      EXPECT_EQ(kit.SondaDe(ftam)->Cuenta(sig::A_Abort_ind::id), abortos + 1);
      EXPECT_EQ(kit.SondaDe(ftam)->Ultima<sig::A_Abort_ind>()->param.causa, c.causa);
      EXPECT_EQ(Llamadas(), antes + 1);
      continue;
    }
    EXPECT_EQ(kit.SondaDe(ftam)->Cuenta(sig::A_Abort_ind::id), abortos);
    ASSERT_EQ(Llamadas(), antes + 2);
    const auto& req = kit.SondaDe(pres)->Ultima<sig::P_Connect_req>()->param;
    EXPECT_EQ(req.indice_remoto, c.despues == kSiguienteDireccion ? 1 : 0);
    EXPECT_EQ(req.indice_proxy, c.despues == kSiguienteProxy ? 1 : 0);
    auto ab = xGetSignal<sig::A_Abort_req>();  // ends this session's attempts
    ab->param.sesion.asignar(perfil.sesion);
    ab->param.e11 = T_E11{0, 8, 0};
    kit.nucleo.Inyectar(std::move(ab), kit.nucleo.FirstPId(proc::acse_mon), ftam, proc::ftam_ctl);
    kit.Correr();
  }
}

// A refused response: 56, one report per refused field, FTAM and the
// presentation told; the character set counts only below version 51.
TEST_F(Acse, RespuestaRechazada) {
  for (int32_t version : {50, 51}) {
    SCOPED_TRACE(version);
    perfil.num_version = version;
    Borrar();
    Asociar();
    T_SAR sar{};
    sar.rechazado = 1;
    sar.caracter_set = 134;
    sar.crc = 134;
    Confirmar(sar);
    EXPECT_EQ(Eois(), version == 50 ? (std::vector<int32_t>{94, 56, 122, 123}) : (std::vector<int32_t>{94, 56, 123}));
    const auto* ind = kit.SondaDe(ftam)->Ultima<sig::A_Abort_ind>();
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->param.diag, 0);
    EXPECT_EQ(ind->param.causa, 15);
    const auto* ab = kit.SondaDe(pres)->Ultima<sig::P_Abort_req>();
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->param.diag, 42);
    EXPECT_EQ(Ctl(), SDL_NULL);
  }
}

TEST_F(Acse, ConfirmadaYAceptada) {
  Asociar();
  EXPECT_EQ(Estados(), std::vector<int32_t>{3});
  T_SAR sar{};
  sar.cambio_clave = 1;  // the peer's key change still to come
  Confirmar(sar);
  EXPECT_EQ(Control()->estado(), AcseCtl::WFCC);
  sar.cambio_clave = 0;
  Confirmar(sar);
  EXPECT_EQ(Eois(), (std::vector<int32_t>{94, 2}));
  EXPECT_EQ(Estados(), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(kit.SondaDe(ftam)->Cuenta(sig::A_Assoc_con::id), 1);
  EXPECT_EQ(kit.SondaDe(rtse)->Cuenta(sig::AA_Estab::id), 1);
  EXPECT_EQ(Control()->estado(), AcseCtl::ASOCIADO);
}

// A crossing call in WFCC makes the instance the responder; the late
// confirmation of its own call changes nothing.
TEST_F(Acse, CruceEnWFCC) {
  Asociar();
  Entrante();
  EXPECT_EQ(Control()->estado(), AcseCtl::WFURESP);
  const auto* ind = kit.SondaDe(ftam)->Ultima<sig::A_Assoc_ind>();
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(ind->param.pid, Ctl());
  Confirmar(T_SAR{});
  EXPECT_EQ(Control()->estado(), AcseCtl::WFURESP);
  EXPECT_EQ(Eois(), std::vector<int32_t>{94});
  auto res = xGetSignal<sig::A_Assoc_res>();
  res->param.pid = ftam;
  kit.nucleo.Inyectar(std::move(res), Ctl(), ftam, proc::ftam_ctl);
  kit.Correr();
  EXPECT_EQ(Eois(), (std::vector<int32_t>{94, 3}));
  EXPECT_EQ(kit.SondaDe(pres)->Cuenta(sig::P_Connect_res::id), 1);
  EXPECT_EQ(kit.SondaDe(rtse)->Cuenta(sig::AA_Estab::id), 1);
  EXPECT_EQ(Control()->estado(), AcseCtl::ASOCIADO);
}

// Retries: the next address after 1 s, TIME OUT after a complete cycle,
// at most REINTENTOS cycles, then no network is left.
TEST_F(Acse, ReintentosEnTiempoVirtual) {
  Asociar();
  ASSERT_EQ(Llamadas(), 1);
  AbortoPres(111, 0);  // refused: 163
  EXPECT_EQ(Control()->estado(), AcseCtl::NO_ASOCIADO);
  kit.Avanzar(SDL_Duration_Lit(0, 999999999));
  EXPECT_EQ(Llamadas(), 1);
  kit.Avanzar(SDL_Duration_Lit(0, 1));
  ASSERT_EQ(Llamadas(), 2);
  EXPECT_EQ(kit.SondaDe(pres)->Ultima<sig::P_Connect_req>()->param.indice_remoto, 1);
  AbortoPres(111, 0);  // both addresses tried: a cycle, TIME OUT
  kit.Avanzar(SDL_Duration_Lit(29, 0));
  EXPECT_EQ(Llamadas(), 2);
  kit.Avanzar(SDL_Duration_Lit(1, 0));
  ASSERT_EQ(Llamadas(), 3);
  EXPECT_EQ(kit.SondaDe(pres)->Ultima<sig::P_Connect_req>()->param.indice_remoto, 0);
  AbortoPres(111, 0);
  kit.Avanzar(SDL_Duration_Lit(1, 0));
  ASSERT_EQ(Llamadas(), 4);
  Borrar();
  AbortoPres(111, 0);  // second cycle above REINTENTOS 1: no network left
  EXPECT_EQ(Eois(), (std::vector<int32_t>{163, 33}));
  const auto* ind = kit.SondaDe(ftam)->Ultima<sig::A_Abort_ind>();
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(ind->param.causa, 111);
  EXPECT_EQ(Ctl(), SDL_NULL);
  kit.Avanzar(SDL_Duration_Lit(600, 0));
  EXPECT_EQ(Llamadas(), 4);
}

// An address without a port only admits the partner's calls: after the
// first address fails the rotation passes over it, so every retry calls the
// first address again, and one report names what was passed over.
TEST_F(Acse, UnaDireccionSinPuertoNoSeLlama) {
  std::strcpy(perfil.red.remotas[1].ip, "127.0.0.1");
  perfil.red.remotas[1].puerto[0] = '\0';
  Asociar();
  AbortoPres(111, 0);
  kit.Avanzar(SDL_Duration_Lit(30, 0));
  ASSERT_EQ(Llamadas(), 2);
  AbortoPres(111, 0);  // second cycle above REINTENTOS 1: no network left
  kit.Avanzar(SDL_Duration_Lit(600, 0));
  EXPECT_EQ(Llamadas(), 2);
  for (const auto& r : kit.SondaDe(pres)->recibidas) {
    if (r->tipo == sig::P_Connect_req::id) {
      EXPECT_EQ(Param<sig::P_Connect_req>(*r).indice_remoto, 0);
    }
  }
  EXPECT_EQ(Eois(), (std::vector<int32_t>{94, 172, 163, 163, 33}));
  for (const auto& sal : kit.entorno.salidas) {
    if (sal->tipo == sig::EOI::id && Param<sig::EOI>(*sal).codigo == 172) {
      EXPECT_STREQ(Param<sig::EOI>(*sal).texto, "(sin puerto: 127.0.0.1)");
      EXPECT_STREQ(Param<sig::EOI>(*sal).sesion.c_str(), kSesion);
    }
  }
  EXPECT_EQ(Ctl(), SDL_NULL);
}

// A first address without a port (stored by an earlier build) is called
// and fails: the report says the address has no port, not that nothing
// listens there, and the next call goes to the address that has one.
TEST_F(Acse, UnaPrimeraDireccionSinPuertoLoDice) {
  std::strcpy(perfil.red.remotas[0].ip, "127.0.0.62");
  perfil.red.remotas[0].puerto[0] = '\0';
  perfil.reintentos = 2;
  Asociar();
  ASSERT_EQ(Llamadas(), 1);
  EXPECT_EQ(kit.SondaDe(pres)->Ultima<sig::P_Connect_req>()->param.indice_remoto, 0);
  for (const int32_t liberacion : {red::kCausaNadaEscucha, 0}) {
    SCOPED_TRACE(liberacion);
    Borrar();
    AbortoPres(111, 0, liberacion);
    ASSERT_EQ(Eois(), (std::vector<int32_t>{173}));
    EXPECT_STREQ(kit.SalidaDe<sig::EOI>()->param.texto, "(127.0.0.62)");
    kit.Avanzar(SDL_Duration_Lit(1, 0));
    EXPECT_EQ(kit.SondaDe(pres)->Ultima<sig::P_Connect_req>()->param.indice_remoto, 1);
    // The second address fails as usual; the cycle starts again at the first.
    Borrar();
    AbortoPres(111, 0, red::kCausaNadaEscucha);
    EXPECT_EQ(Eois(), (std::vector<int32_t>{163}));
    kit.Avanzar(SDL_Duration_Lit(30, 0));
  }
}

TEST_F(Acse, SinReintentosPasaALaSiguienteRed) {
  perfil.reintentos = 0;
  perfil.red.remotas[1] = DireccionRed{};
  Asociar();
  AbortoPres(111, 0);
  EXPECT_EQ(Eois(), (std::vector<int32_t>{94, 163, 33}));
  EXPECT_EQ(kit.SondaDe(ftam)->Cuenta(sig::A_Abort_ind::id), 1);
  EXPECT_EQ(Ctl(), SDL_NULL);
}

TEST_F(Acse, AbortoEnNoAsociadoCancelaElReintento) {
  Asociar();
  AbortoPres(111, 0);
  auto ab = xGetSignal<sig::A_Abort_req>();
  ab->param.sesion.asignar(kSesion);
  ab->param.e11 = T_E11{0, 8, 0};
  kit.nucleo.Inyectar(std::move(ab), kit.nucleo.FirstPId(proc::acse_mon), ftam, proc::ftam_ctl);
  kit.Correr();
  EXPECT_EQ(kit.SalidaDe<sig::EOI>()->param.codigo, 59);
  EXPECT_EQ(Ctl(), SDL_NULL);
  kit.Avanzar(SDL_Duration_Lit(60, 0));
  EXPECT_EQ(Llamadas(), 1);
}

TEST_F(Acse, Diagnostico40SoloSeInforma) {
  Asociar();
  AbortoPres(0, 40);
  EXPECT_EQ(Eois(), (std::vector<int32_t>{94, 58}));
  EXPECT_EQ(Estados(), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(kit.SondaDe(ftam)->Cuenta(sig::A_Abort_ind::id), 0);
  EXPECT_EQ(kit.SondaDe(rtse)->Cuenta(sig::AA_Abort::id), 0);
  ASSERT_NE(Control(), nullptr);
  EXPECT_EQ(Control()->estado(), AcseCtl::WFCC);
}

TEST_F(Acse, ConsultasDeEstado) {
  Asociar();
  perfil = Perfil("OTRA");
  Asociar();
  Borrar();
  auto q = xGetSignal<sig::ESTS>();
  q->param = GENERIC_SESSION;
  kit.Entrada(std::move(q));
  kit.Correr();
  EXPECT_EQ(Estados(), (std::vector<int32_t>{3, 3}));
  Borrar();
  auto d = xGetSignal<sig::ESTS>();
  d->param.asignar("NINGUNA");
  kit.Entrada(std::move(d));
  kit.Correr();
  EXPECT_EQ(Eois(), std::vector<int32_t>{77});
}

}  // namespace
