// The session layer over two engines: the real transport layers joined by
// the loopback channel, with a probe presentation on each side (pres_mon):
// a call with its reports, the SAP/SAR exchange, data units both ways, and
// the SAB of a silent peer as it goes on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "protocol/sesion/sesion.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/sap.h"
#include "protocol/transporte/prueba/arnes.h"

namespace {

using transporte_prueba::Arnes;

// The units each probe presentation received, and whether it answers a
// SAP with a SAR.
struct Presentacion {
  Sonda* sonda = nullptr;
  bool responder = true;
};

class ParejaSesion : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    arnes = std::make_unique<Arnes>(inst_.home(), /*probar_sesion=*/false);
    arnes->Sesion("S1", "000001", 0, "000000001", "000000002");
    for (int i = 0; i < 2; ++i) {
      Perfil_sesion p = arnes->Perfil(i, "S1");
      p.extremo_llamante = 'X';
      p.time_out[0] = 30;
      p.reintentos = 2;
      p.red.validar_ip_remota = 'S';
      arnes->lado[i]->perfiles.PonerSesion(p);
      arnes->lado[i]->nucleo.SustituirPorSonda(proc::pres_mon);
    }
    arnes->Iniciar();
    for (int i = 0; i < 2; ++i) {
      Nucleo& n = arnes->lado[i]->nucleo;
      pres[i].sonda = n.Instancia<Sonda>(n.FirstPId(proc::pres_mon));
      ASSERT_NE(pres[i].sonda, nullptr);
      Presentacion* yo = &pres[i];
      const Perfil_sesion perfil = arnes->Perfil(i, "S1");
      pres[i].sonda->al_recibir = [yo, perfil](Sonda& s, Senal& senal) {
        if (senal.tipo != sig::k_S_Connect_ind || !yo->responder) return;
        T_SAR sar{};
        SetSarCodes(&sar, &perfil);
        auto res = xGetSignal<sig::S_Connect_res>();
        SAR_StructToString(&sar, &res->param, &perfil);
        s.Enviar(std::move(res), Param<sig::S_Connect_ind>(senal).pid);
      };
    }
  }

  // The presentation of side `i` asks for the session.
  void Llamar(int i) {
    const Perfil_sesion perfil = arnes->Perfil(i, "S1");
    T_SAP sap{};
    SetSapCodes(&sap, &perfil);
    auto req = xGetSignal<sig::S_Connect_req>();
    req->param.perfil = perfil;
    req->param.red = PS_RED_TCP;
    req->param.pid = pres[i].sonda->SELF;
    SAP_StructToString(&sap, &req->param.unidad, &perfil);
    pres[i].sonda->Enviar(std::move(req));
  }
  SessCtl* Ctl(int i) const { return arnes->lado[i]->Controlador<SessCtl>(proc::sess_ctl, "S1"); }
  std::string Estado(int i) const {
    SessCtl* c = Ctl(i);
    return c == nullptr ? "FIN" : arnes->sistema.TipoDeProceso(proc::sess_ctl).NombreEstado(c->estado());
  }
  std::vector<const T_EOI*> Eois(int i) const {
    std::vector<const T_EOI*> r;
    for (const Senal* s : arnes->lado[i]->Salidas(sig::k_EOI)) r.push_back(&Param<sig::EOI>(*s));
    return r;
  }

  std::unique_ptr<Arnes> arnes;
  Presentacion pres[2];
};

TEST_F(ParejaSesion, CallReportsThenDataBothWays) {
  Llamar(0);
  arnes->Correr();
  ASSERT_EQ(Estado(0), "STA713");
  ASSERT_EQ(Estado(1), "STA713");
  const auto a = Eois(0);
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[0]->codigo, eoi_sess::kSolicitada);
  EXPECT_STREQ(a[0]->texto, "IP 127.0.0.1:7002");
  EXPECT_EQ(a[1]->codigo, eoi_sess::kConectada);
  const auto b = Eois(1);
  ASSERT_GE(b.size(), 1u);
  EXPECT_EQ(b[0]->codigo, eoi_sess::kAceptada);
  EXPECT_STREQ(b[0]->texto, "127.0.0.1");
  EXPECT_EQ(pres[1].sonda->Cuenta(sig::k_S_Connect_ind), 1);
  EXPECT_EQ(pres[0].sonda->Cuenta(sig::k_S_Connect_con), 1);

  // Units of several sizes both ways, each arriving whole as S_Data.ind.
  for (int emisor = 0; emisor < 2; ++emisor) {
    SCOPED_TRACE(emisor == 0 ? "A to B" : "B to A");
    const int receptor = 1 - emisor;
    std::vector<T_SSDU> enviadas;
    for (int32_t largo : {1, 254, 2047, 9000}) {
      auto s = xGetSignal<sig::S_Data_req>();
      for (int32_t k = 0; k < largo; ++k) s->param.datos[3 + k] = static_cast<uint8_t>(k * 13 + emisor);
      s->param.longitud = largo;
      s->param.pdu = PDU_SFP;
      ClaveToData(&s->param, 0);
      enviadas.push_back(s->param);
      pres[emisor].sonda->Enviar(std::move(s), Ctl(emisor)->SELF);
    }
    arnes->Correr();
    std::vector<T_SSDU> llegadas;
    for (const auto& r : pres[receptor].sonda->recibidas)
      if (r->tipo == sig::k_S_Data_ind) llegadas.push_back(Param<sig::S_Data_ind>(*r));
    ASSERT_EQ(llegadas.size(), enviadas.size());
    for (size_t k = 0; k < llegadas.size(); ++k) {
      EXPECT_EQ(llegadas[k].pdu, PDU_SFP);
      ASSERT_EQ(llegadas[k].longitud + 3, enviadas[k].longitud);
      EXPECT_EQ(std::memcmp(llegadas[k].datos, enviadas[k].datos, static_cast<size_t>(enviadas[k].longitud)), 0);
    }
    // Each SFP that went out is reported ready to the sender.
    EXPECT_EQ(pres[emisor].sonda->Cuenta(sig::k_S_Data_Ready), 4);
  }
}

TEST_F(ParejaSesion, BothCallAtOnceAndOneSessionRemains) {
  Llamar(0);
  Llamar(1);
  arnes->Correr();
  ASSERT_EQ(Estado(0), "STA713");
  ASSERT_EQ(Estado(1), "STA713");
  // The transport keeps the call of the greater code (B) and A accepts it
  // as the called side: A answers B's SAP, B gets the SAR.
  const std::string esperado[2] = {"S_Connect.ind; | EOI 119;67;", "S_Connect.con; | EOI 119;68;5;"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::string vistas;
    for (const auto& r : pres[i].sonda->recibidas) vistas += std::string(sig::Nombre(r->tipo)) + ";";
    vistas += " | EOI ";
    for (const T_EOI* e : Eois(i)) vistas += std::to_string(e->codigo) + ";";
    EXPECT_EQ(vistas, esperado[i]);
  }
  // Data still flows on the remaining connection.
  auto s = xGetSignal<sig::S_Data_req>();
  s->param.longitud = 10;
  s->param.pdu = PDU_SFP;
  ClaveToData(&s->param, 0);
  pres[0].sonda->Enviar(std::move(s), Ctl(0)->SELF);
  arnes->Correr();
  EXPECT_EQ(pres[1].sonda->Cuenta(sig::k_S_Data_ind), 1);
}

TEST_F(ParejaSesion, SilentPeerGetsTheSapThreeTimesThenSab41OnTheWire) {
  pres[1].responder = false;
  Llamar(0);
  arnes->Correr();
  ASSERT_EQ(Estado(0), "STA02A");
  ASSERT_EQ(Estado(1), "STA08");
  arnes->Avanzar(SDL_Duration_Lit(89, 0));
  EXPECT_EQ(Estado(0), "STA02A");
  arnes->Avanzar(SDL_Duration_Lit(1, 0));
  EXPECT_EQ(Estado(0), "STA16");
  const auto* ab = pres[0].sonda->Ultima<sig::S_Abort_ind>();
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->param.diag, diag_sess::kTiempo);
  EXPECT_EQ(ab->param.e11.diag, causa_sess::kProtocolo);

  const std::string cable = arnes->lazo.diarios.at(0).enviado[0];
  const uint8_t sab[] = {0xE2, 0xC1, 0xC2, 0x01, 0x41, 0x30, 0x00, 0x00, 0x00, 0x00, 0x31, 0x30, 0x00, 0x00, 0x00,
                         0x00, 0x32, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0xB6, 0xE3, 0xED, 0x30, 0x00, 0x0A};
  static_assert(sizeof sab == 29);
  // One block: its length byte, then the unit.
  const std::string bloque = std::string(1, '\x1d') + std::string(reinterpret_cast<const char*>(sab), sizeof sab);
  EXPECT_EQ(cable.size() - bloque.size(), cable.rfind(bloque));
  EXPECT_EQ(arnes->lazo.unidades[0], 4);  // three SAPs and the SAB
}

}  // namespace
