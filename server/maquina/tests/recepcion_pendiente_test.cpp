// The reception's first state driven in-process without the machine's
// thread: the test process owns the engine's queue and reads what the state
// sends it. A binary of its own, since the gateway is made once per process.
#include <gtest/gtest.h>

#include "server/lib/gsts.h"
#include "server/maquina/estado_base.h"
#include "server/maquina/tests/gestor_prueba.h"

namespace qvn::srv {
namespace {

// A reception accepted in "INICIO" (an offer's A2P, or "Recv" for every
// session) is pending on disk before the engine has its A2R: a server killed
// right after the A2R, before "TRANSMITIENDO" is entered, must still find
// the reception when it starts again, since the engine may complete it and
// the sender then counts the file as delivered.
TEST(RecepcionPendiente, MarcadaAntesDeAceptar) {
  qvn::test::Installation inst;
  ASSERT_NO_FATAL_FAILURE(PreparaMotorYPresentacion({"APP1", "APP2"}));
  GestorPrueba gestor(inst.path("tmp"));
  GSTS_SetPath(inst.data().c_str());
  const std::string marca = inst.path("tmp/P1R.lck");

  const struct {
    const char* caso;
    bool oferta;  // an A2P of S2; otherwise "Recv"
    int a2r;      // A2R the engine gets
  } casos[] = {
      {"oferta A2P", true, 1},
      {"Recv", false, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    MaquinaEstados_Transmision r(std::make_unique<Presentacion>("P1", 'R'), 'R', gestor);
    EstadoBase* inicio = r.BuscaEstado("INICIO");
    ASSERT_NE(inicio, nullptr);
    qvn::test::WriteFile(marca, "");
    inicio->Entrar();  // clears the last run's files
    ASSERT_FALSE(qvn::test::FileExists(marca));
    r.NuevoEvento(c.oferta ? new EventoQuirven(A2P, 'R', std::string("S2")) : new EventoQuirven(TRANSMITE, 'R', 7u));
    EXPECT_EQ(inicio->Procesar(), "TRANSMITIENDO");
    // Not the next state's entry: the first state wrote the marker.
    EXPECT_TRUE(qvn::test::FileExists(marca));
    for (int i = 0; i < c.a2r; ++i) {
      uint16_t tipo = 0;
      unsigned char cuerpo[kMensajeMax];
      ClaveCola clave{kModuloMotor, 0};
      const int n = ReceiveMsgQueue(&tipo, cuerpo, sizeof cuerpo, &clave, 5000);
      ASSERT_GE(n, 0);
      EXPECT_EQ(tipo, 30);  // A2R
      MensajeProtocolo m;
      ASSERT_TRUE(DecodificaProtocolo(cuerpo, static_cast<std::size_t>(n), m));
      EXPECT_EQ(m.codigo1, 0);  // accepted
    }
  }
  RemoveMsgQueue();
}

}  // namespace
}  // namespace qvn::srv
