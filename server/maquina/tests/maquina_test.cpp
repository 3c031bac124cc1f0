// The machine's event queue and pending requesters, driven in-process
// without its thread: the test process owns the engine's queue, so the
// gateway can start.
#include "server/maquina/maquina_estados.h"

#include <gtest/gtest.h>

#include "server/maquina/tests/gestor_prueba.h"

namespace qvn::srv {
namespace {

// One test only uses the gateway: it is made once per process.
TEST(Maquina, EventQueueAndPendingRequesters) {
  qvn::test::Installation inst;
  ASSERT_NO_FATAL_FAILURE(PreparaMotorYPresentacion({"APP2", "APP1"}));
  GestorPrueba gestor(inst.path("tmp"));

  MaquinaEstados_Transmision e(std::make_unique<Presentacion>("P1", 'E'), 'E', gestor);
  EXPECT_EQ(e.Sesiones().Entradas().at("S1").tampon, inst.path("tmp/L1/R1/APP1E"));
  EXPECT_FALSE(e.Sesiones().Entradas().at("S1").enCsb);
  EXPECT_NE(e.BuscaEstado("CARGADA"), nullptr);
  EXPECT_EQ(e.BuscaEstado("DESCARGANDO"), nullptr);
  MaquinaEstados_Transmision r(std::make_unique<Presentacion>("P1", 'R'), 'R', gestor);
  EXPECT_TRUE(r.Sesiones().Entradas().at("S2").enCsb);
  EXPECT_EQ(r.Sesiones().Entradas().at("S2").tampon, inst.path("tmp/L1/R1/APP2R"));
  EXPECT_NE(r.BuscaEstado("DESCARGANDO"), nullptr);

  // Two events of one requester list it once; its release removes it; a
  // release of another changes nothing and is not queued.
  e.NuevoEvento(new EventoQuirven(CARGA, 'E', 7u));
  e.NuevoEvento(new EventoQuirven(TRANSMITE, 'E', 7u));
  e.NuevoEvento(new EventoQuirven(A1P, 'E', std::string("S1")));
  EXPECT_EQ(e.NumPendientes(), 1u);
  e.NuevoEvento(new EventoQuirven(GREQFIN, 'E', 9u));
  EXPECT_EQ(e.NumPendientes(), 1u);

  // Handing out: the head stays queued until the next call.
  EventoQuirven* ev = nullptr;
  EXPECT_TRUE(e.HayEventosPendientes());
  ASSERT_TRUE(e.ObtenerSiguienteEvento(ev));
  EXPECT_EQ(ev->Tipo(), CARGA);
  EXPECT_TRUE(e.HayEventosPendientes());
  ASSERT_TRUE(e.ObtenerSiguienteEvento(ev));
  EXPECT_EQ(ev->Tipo(), TRANSMITE);
  ASSERT_TRUE(e.ObtenerSiguienteEvento(ev));
  EXPECT_EQ(ev->Tipo(), A1P);
  EXPECT_FALSE(e.HayEventosPendientes());
  ASSERT_TRUE(e.ObtenerSiguienteEvento(ev));
  EXPECT_EQ(ev, EventoQuirven::EventoNulo());
  EXPECT_FALSE(e.HayEventosPendientes());

  e.NuevoEvento(new EventoQuirven(GREQFIN, 'E', 7u));
  EXPECT_EQ(e.NumPendientes(), 0u);

  // The end event: false, and whoever still waits will read 96.
  e.NuevoEvento(new EventoQuirven(FIN, 0, 0u));
  EXPECT_FALSE(e.ObtenerSiguienteEvento(ev));
  EXPECT_EQ(e.Resultado(), 96u);
  RemoveMsgQueue();
}

}  // namespace
}  // namespace qvn::srv
