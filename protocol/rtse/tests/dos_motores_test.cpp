// RTSE over two engines: the connection is cut at chosen points of an
// activity (real ACSE, presentation, session and transport on both sides,
// the loopback channel of the transport harness, FTAM probes applying
// FTAM's resume rule). A new association and a new activity then resume
// from the records B has confirmed: both sides end completed with identical
// files, and no more than one block is sent twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "protocol/acse/tests/dos_motores.h"
#include "protocol/rtse/rtse.h"
#include "protocol/rtse/tests/pareja.h"

namespace {

using motores_prueba::kSesion;
using motores_prueba::ModoCripto;

class CortesDosMotores : public motores_prueba::DosMotores {
 protected:
  RtseRec* Rec() const { return arnes->lado[1]->Controlador<RtseRec>(proc::rtse_rec, kSesion); }
  // Bytes A has put on the wire over the current connection.
  int64_t BytesA() const {
    const auto& d = arnes->lazo.diarios;
    return d.empty() ? 0 : static_cast<int64_t>(d.back().enviado[0].size());
  }
};

enum class Punto {
  kMitadBloque,  // the wire ends inside a unit of the second block
  kTrasSbp,      // B has confirmed the first block; its SBR is lost
  kTrasSep,      // B has ended the activity; its SER is lost
};

TEST_F(CortesDosMotores, CorteYReanudacionTerminanIdenticos) {
  const ModoCripto kModos[] = {
      {"sin cifrado", PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO, -1},
      {"RSA 4.0 AES", PS_CRIPTO_V40, PS_AUT_RSA, PS_ALG_AES, 2},
  };
  const struct {
    const char* nombre;
    Punto punto;
  } kCortes[] = {
      {"a mitad de bloque", Punto::kMitadBloque},
      {"tras el SBP", Punto::kTrasSbp},
      {"tras el SEP, antes del SER", Punto::kTrasSep},
  };
  constexpr int32_t kTotal = 120;
  constexpr int32_t kBloque = 50;
  for (const ModoCripto& m : kModos) {
    for (const auto& c : kCortes) {
      SCOPED_TRACE(std::string(m.nombre) + ", " + c.nombre);
      Montar([&](Perfil_sesion& p, int i) {
        Cripto(p, i, m);
        p.bloque_emision = kBloque;
      });
      Asociar();
      ASSERT_TRUE(Asociada());
      CrearEmision(kTotal, 11);

      // First activity, watched after every run of B: the cut is made before
      // the wire moves what B has just sent. A's kernel notes every signal,
      // so that its sender's data units are counted over both activities.
      arnes->lado[0]->nucleo.Trazar(true);
      const int64_t inicio = BytesA();
      bool cortado = false;
      bool armado = false;
      arnes->tras_correr = [&](int lado) {
        RtseRec* r = Rec();
        if (lado == 0 || r == nullptr || cortado) return;
        switch (c.punto) {
          case Punto::kMitadBloque:
            // Once B confirmed the first block, the wire ends half a
            // block's bytes further on.
            if (!armado && r->control.confirmados == kBloque) {
              armado = true;
              const int64_t ahora = BytesA();
              arnes->lazo.fallos.cortar_en_byte[0] = ahora + (ahora - inicio) / 2;
            }
            if (armado && arnes->lazo.fallos.cortar_en_byte[0] < 0) cortado = true;
            break;
          case Punto::kTrasSbp:
            if (r->control.confirmados == kBloque) {
              cortado = true;
              arnes->lazo.CortarTodo(arnes->Ahora());
            }
            break;
          case Punto::kTrasSep:
            if (!Finales(1).empty()) {
              cortado = true;
              arnes->lazo.CortarTodo(arnes->Ahora());
            }
            break;
        }
      };
      Emitir();
      arnes->tras_correr = nullptr;
      ASSERT_TRUE(cortado);
      // Both FTAMs learn the end of the association; A's activity did not
      // end as a success, B's only when B had everything.
      EXPECT_EQ(Ftam(0)->Cuenta(sig::A_Abort_ind::id), 1);
      EXPECT_EQ(Ftam(1)->Cuenta(sig::A_Abort_ind::id), 1);
      EXPECT_TRUE(Finales(0).empty());
      const Control_tampon antes = rtse_prueba::LeerControlDe(RutaB());
      // Records in B's buffer, confirmed or not.
      const auto escritos = (qvn::test::ReadFile(RutaB()).size() - 132) / motores_prueba::kLongitud;
      switch (c.punto) {
        case Punto::kMitadBloque:
          EXPECT_EQ(antes.confirmados, kBloque);
          EXPECT_GT(escritos, static_cast<size_t>(kBloque));
          EXPECT_LT(escritos, static_cast<size_t>(2 * kBloque));
          break;
        case Punto::kTrasSbp:
          EXPECT_EQ(antes.confirmados, kBloque);
          break;
        case Punto::kTrasSep:
          EXPECT_EQ(Finales(1), std::vector<int32_t>{fin_rtse::kCompletada});
          EXPECT_EQ(antes.confirmados, kTotal);
          break;
      }

      // A new association and a new activity over the same buffers.
      Asociar();
      ASSERT_TRUE(Asociada());
      Emitir();
      ASSERT_FALSE(Finales(0).empty());
      EXPECT_EQ(Finales(0).back(), fin_rtse::kCompletada);
      EXPECT_EQ(Finales(1).back(), fin_rtse::kCompletada);
      EXPECT_EQ(Identicos(), "");
      // Records sent twice over the two activities: at most one block.
      const auto& traza = arnes->lado[0]->nucleo.Traza();
      const auto enviados = std::count_if(traza.begin(), traza.end(), [](const std::string& t) {
        return t.rfind("salida P_Data.req de rtse_emi", 0) == 0;
      });
      EXPECT_GE(enviados, kTotal);
      EXPECT_LE(enviados - kTotal, kBloque);
    }
  }
}

}  // namespace
