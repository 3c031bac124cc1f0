// gmenu's operator screen against the real management server (with the
// engine played by the queue tool and the converter double): a load
// request shows the presentation's emission state as the server notifies
// it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "menus/tests/terminal.h"
#include "server/quirveng/tests/servidor_prueba.h"

namespace {

class OperadorServidor : public qvn::test::InstallationTest {};

TEST_F(OperadorServidor, CargaConElServidorReal) {
  qvn::test::Servidor srv(inst_);
  srv.Perfil("P1", {"AP1"}).Guarda();
  // The load converter waits for this file before it ends.
  const std::string puerta = inst_.path("log/puerta");
  ::setenv("QVN_PRUEBA_PUERTA", puerta.c_str(), 1);
  srv.ArrancaMotor("on 29 reply 26 {req:0:54}; on 34 reply 35 {req:0:54}");
  srv.ArrancaServidor();
  {
    Terminal t(inst_, "gmenu");
    ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
    t.Linea("1");
    ASSERT_TRUE(t.Espera("C.- CONSULTA DE ESTADOS DE PRESENTACION")) << t.Pantalla();
    t.Linea("1");
    t.Linea("P1");
    ASSERT_TRUE(t.Espera("PRESENTACION : P1                          EMISION   : CARGANDO")) << t.Pantalla();
    qvn::test::WriteFile(puerta, "");
    ASSERT_TRUE(t.Espera("PRESENTACION : P1                          EMISION   : CARGADA")) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  ::unsetenv("QVN_PRUEBA_PUERTA");
  EXPECT_EQ(srv.Para(), 0);
}

}  // namespace
