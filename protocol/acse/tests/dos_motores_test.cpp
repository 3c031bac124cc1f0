// Associations over two engines: real ACSE, presentation, session and
// transport on both sides, joined by the loopback channel of the transport
// harness; FTAM's monitor is a probe that accepts every incoming
// association. Both sides share one key store (the crypto fixture's side A),
// so the DES22 slots of both profiles are made under its EMK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/acse/acse.h"
#include "protocol/pres_crypto/tests/dos_lados.h"
#include "protocol/rtse/rtse.h"
#include "protocol/transporte/prueba/arnes.h"

namespace {

class DosMotores : public pres_prueba::DosLados {
 protected:
  void Montar(const std::function<void(Perfil_sesion&, int)>& ajuste) {
    arnes = std::make_unique<transporte_prueba::Arnes>(a_.dir, false);
    arnes->Sesion("S1");
    for (int i = 0; i < 2; ++i) {
      Perfil_sesion p = arnes->Perfil(i, "S1");
      p.extremo_llamante = 'X';
      p.llamada_automatica = 'S';
      p.longitud_tampon = 4096;
      p.reintentos = 0;
      p.time_out[0] = 30;
      p.hora_inicio = 0;
      p.hora_fin = 235959;
      ajuste(p, i);
      arnes->lado[i]->perfiles.PonerSesion(p);
      Nucleo& n = arnes->lado[i]->nucleo;
      n.SustituirPorSonda(proc::ftam_mon);
      n.AlCrearSonda([](Sonda& s) {
        s.al_recibir = [](Sonda& yo, Senal& e) {
          if (!EsSenal<sig::A_Assoc_ind>(e)) return;
          auto r = xGetSignal<sig::A_Assoc_res>();
          r->param.pid = yo.SELF;
          yo.Enviar(std::move(r), Param<sig::A_Assoc_ind>(e).pid);
        };
      });
    }
    Usar(a_);
    arnes->Iniciar();
  }

  // A's FTAM asks for the association.
  void Asociar() {
    Nucleo& n = arnes->lado[0]->nucleo;
    auto r = xGetSignal<sig::A_Assoc_req>();
    r->param.perfil = arnes->Perfil(0, "S1");
    const SDL_PId ftam = n.FirstPId(proc::ftam_mon);
    r->param.pid = ftam;
    n.Inyectar(std::move(r), n.FirstPId(proc::acse_mon), ftam, proc::ftam_ctl);
    arnes->Correr(true, SDL_Duration_Lit(20, 0));
  }

  std::unique_ptr<transporte_prueba::Arnes> arnes;
};

struct ModoCripto {
  const char* nombre;
  int32_t cripto, autenticacion, confidencialidad;
};

TEST_F(DosMotores, AsociacionConfirmadaEnCadaModo) {
  const ModoCripto kModos[] = {
      {"sin cifrado", PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO},
      {"DES22", PS_CRIPTO_V22, PS_AUT_DES, PS_ALG_DES},
      {"DES30", PS_CRIPTO_V30, PS_AUT_DES, PS_ALG_TD2},
  };
  for (const ModoCripto& m : kModos) {
    SCOPED_TRACE(m.nombre);
    Montar([&](Perfil_sesion& p, int i) {
      p.version_cripto = m.cripto;
      p.autenticacion = m.autenticacion;
      p.confidencialidad = m.confidencialidad;
      std::strcpy(p.label_clave_local, i == 0 ? pres_prueba::kLabelAB : pres_prueba::kLabelBA);
      std::strcpy(p.label_clave_remota, i == 0 ? pres_prueba::kLabelBA : pres_prueba::kLabelAB);
      if (m.cripto == PS_CRIPTO_V22) {
        Ranura(a_, i == 0 ? pres_prueba::kDes22 : pres_prueba::kDes22Otra, p.clave_emision);
        Ranura(a_, i == 0 ? pres_prueba::kDes22Otra : pres_prueba::kDes22, p.clave_recepcion);
        std::memcpy(p.clave_kek, a_.perfil.clave_kek, 8);
      }
    });
    Asociar();
    const auto ea = arnes->lado[0]->EOIs();
    const auto eb = arnes->lado[1]->EOIs();
    EXPECT_NE(std::find(ea.begin(), ea.end(), 2), ea.end());
    EXPECT_NE(std::find(eb.begin(), eb.end(), 3), eb.end());
    for (int i = 0; i < 2; ++i) {
      EXPECT_NE(arnes->lado[i]->Controlador<RtseEmi>(proc::rtse_emi, "S1"), nullptr) << i;
      AcseCtl* c = arnes->lado[i]->Controlador<AcseCtl>(proc::acse_ctl, "S1");
      ASSERT_NE(c, nullptr) << i;
      EXPECT_EQ(c->estado(), AcseCtl::ASOCIADO) << i;
    }
  }
}

TEST_F(DosMotores, CrcDistintoSeRechaza) {
  Montar([](Perfil_sesion& p, int i) { p.crc = i == 0 ? 1 : 0; });
  Asociar();
  const auto ea = arnes->lado[0]->EOIs();
  const auto eb = arnes->lado[1]->EOIs();
  EXPECT_NE(std::find(eb.begin(), eb.end(), 123), eb.end());
  const auto p56 = std::find(ea.begin(), ea.end(), 56);
  ASSERT_NE(p56, ea.end());
  EXPECT_NE(std::find(p56, ea.end(), 123), ea.end());
  EXPECT_EQ(arnes->lado[0]->Controlador<AcseCtl>(proc::acse_ctl, "S1"), nullptr);
}

}  // namespace
