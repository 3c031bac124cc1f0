// An engine killed with -9 in the middle of a transfer, over two real
// installations (engine, channel and real server each, through the relay,
// which slows every chunk so that the transfer is caught in progress). The
// server of that side notices that its engine is gone (or new): the pending
// emission or reception is interrupted at once with a failure code, the
// waiting "Send" gets its final notice, and an ordinary "Send" then resumes
// again and delivers the file whole, once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;

struct Caso {
  char lado;             // whose engine dies
  bool arranca_despues;  // started again only after the waiting "Send" ended
};

class MotorPerdido : public qvn::pareja::Instalaciones, public ::testing::WithParamInterface<Caso> {
 protected:
  void ArrancaMotorYCanal(char lado) {
    ASSERT_NO_FATAL_FAILURE(ArrancarMotor(lado));
    ASSERT_NO_FATAL_FAILURE(ArrancarCanal(lado));
  }
};

TEST_P(MotorPerdido, LaEmisionPendienteAcabaYUnSendReanuda) {
  const Caso c = GetParam();
  const std::vector<std::string> opc = {"-k", "-b", "10", "-y", "2", "-w", "1", "-t", "5"};
  Sesion("000001", opc, opc);
  PresentacionDe("PAGOS", "000001", {"-v", "52"}, {"-v", "52"});
  std::string contenido;
  for (int i = 0; i < 3000; ++i) {
    contenido += "Pago " + std::to_string(i) + " cuenta ES" + std::to_string(1000000007LL * i) + " importe " +
                 std::to_string(i * 37 % 10000) + ",00 EUR\n";
  }
  Fichero("PAGOS", "pagos.txt", contenido);
  // Every chunk waits 20 ms in the relay: the transfer takes seconds.
  ArrancarRele({"-d", "20"});
  for (char lado : {'A', 'B'}) ASSERT_NO_FATAL_FAILURE(Arrancar(lado));
  const auto carga = Zop('A', "LoadE", "PAGOS");
  ASSERT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
  auto envio = ZopFondo('A', "Send", "PAGOS");
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    return EstadoMaquina('A', "PAGOS") == "TRANSMITIENDO" && EstadoMaquina('B', "PAGOS") == "TRANSMITIENDO";
  })) << Diagnostico();

  Matar(c.lado, kMotor);
  ::unlink((Dir(c.lado) + "/tmp/colas/q78.0").c_str());
  Canal(c.lado).Fin();  // the channel ends with its engine
  if (!c.arranca_despues) {
    ASSERT_NO_FATAL_FAILURE(ArrancaMotorYCanal(c.lado));
  }

  // The waiting request ends, the transfer interrupted with a failure code;
  // the side whose engine died does not stay "TRANSMITIENDO".
  const int rc = envio->Fin();
  ASSERT_NE(rc, -2) << "the waiting Send did not end\n" << Diagnostico();
  EXPECT_NE(rc, 0) << envio->Salida();
  EXPECT_NE(envio->Salida().find("Estado = INTERRUMPIDA"), std::string::npos) << envio->Salida();
  if (c.lado == 'A') {
    EXPECT_NE(envio->Salida().find("Resultado = 96 "), std::string::npos) << envio->Salida();
  }
  EXPECT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina(c.lado, "PAGOS") == "INTERRUMPIDA"; }))
      << EstadoMaquina(c.lado, "PAGOS") << Diagnostico();
  if (c.arranca_despues) {
    ASSERT_NO_FATAL_FAILURE(ArrancaMotorYCanal(c.lado));
  }

  // An ordinary Send resumes and delivers the file once.
  const auto otra = Zop('A', "Send", "PAGOS");
  ASSERT_EQ(otra.exit_code, 0) << otra.out << Diagnostico();
  const std::string recibido = Recibidos() + "/pagos.txt";
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', "PAGOS").empty(); })) << Diagnostico();
  ASSERT_TRUE(FileExists(recibido)) << Diagnostico();
  EXPECT_TRUE(ReadFile(recibido) == contenido) << "the received file differs from the one sent";
}

INSTANTIATE_TEST_SUITE_P(Casos, MotorPerdido,
                         ::testing::Values(Caso{'A', false}, Caso{'A', true}, Caso{'B', false}),
                         [](const ::testing::TestParamInfo<Caso>& i) {
                           return std::string("Motor") + i.param.lado +
                                  (i.param.arranca_despues ? "ArrancadoDespues" : "ArrancadoAntes");
                         });

}  // namespace
