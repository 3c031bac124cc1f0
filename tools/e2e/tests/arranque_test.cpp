// The restart after a power cut, made as the operator's guide says: every
// process of both installations killed with -9 (their queue files stay
// behind), then each side started with the guide's commands: the engine,
// `qvnq wait 78`, the channel, `qvnq wait 122`, the server, `qvnq wait 79`, with nothing
// removed first. Each wait ends 0 only for the new process, the channels
// listen, and A's LoadE and Send end 0 with the file at B, whole, once.
#include <gtest/gtest.h>

#include <string>

#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;

class Arranque : public qvn::pareja::Instalaciones {};

TEST_F(Arranque, TrasUnApagonLosMandatosDeLaGuiaArrancanCanalYServidorYElEnvioAcaba0) {
  Sesion("000001", {"-k"}, {"-k"});
  PresentacionDe("PAGOS", "000001", {"-v", "52"}, {"-v", "52"});
  std::string contenido;
  for (int i = 0; i < 2000; ++i) contenido += "Pago " + std::to_string(i) + " cuenta ES" + std::to_string(7919LL * i) + "\n";
  Fichero("PAGOS", "pagos.txt", contenido);
  ArrancarRele();
  for (char lado : {'A', 'B'}) ASSERT_NO_FATAL_FAILURE(Arrancar(lado));

  for (char lado : {'A', 'B'}) {
    for (Pieza p : {kServidor, kCanal, kMotor}) Matar(lado, p);
    // The fault's mark: the dead engine's and server's queue files are there.
    for (const char* cola : {"/tmp/colas/q78.0", "/tmp/colas/q79.0"}) {
      ASSERT_TRUE(FileExists(Dir(lado) + cola)) << lado << cola;
    }
  }
  for (char lado : {'A', 'B'}) {
    SCOPED_TRACE(lado);
    const int escuchas = EscuchasDelCanal(lado);
    const auto esperas = ArrancarComoGuia(lado);
    EXPECT_EQ(esperas.cola78, 0) << Diagnostico();
    EXPECT_EQ(esperas.cola122, 0) << Diagnostico();
    EXPECT_EQ(esperas.cola79, 0) << Diagnostico();
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EscuchasDelCanal(lado) > escuchas || !Canal(lado).Vivo(); }));
    ASSERT_TRUE(Canal(lado).Vivo()) << Diagnostico();
    ASSERT_TRUE(Servidor(lado).Vivo()) << Diagnostico();
  }

  const auto carga = Zop('A', "LoadE", "PAGOS");
  ASSERT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
  const auto envio = Zop('A', "Send", "PAGOS");
  ASSERT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
  const std::string recibido = Recibidos() + "/pagos.txt";
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', "PAGOS").empty() && FileExists(recibido); }))
      << Diagnostico();
  EXPECT_TRUE(ReadFile(recibido) == contenido) << "the received file differs from the one sent";
}

}  // namespace
