// A flood of silent connections from a few addresses against the called
// side's channel, started under a small descriptor limit, while a partner
// that its session names calls over two real installations (engine,
// channel and server each): the partner's Send ends 0 at its first call,
// and the channel's log names the flood. The suite runs the short form
// (300 connections); network/tests/hostil.sh the full one
// (QVN_HOSTIL=completo: 1,000).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <regex>
#include <string>
#include <vector>

#include "network/tests/canal.h"
#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::canal::Par;

bool Completo() {
  const char* v = std::getenv("QVN_HOSTIL");
  return v != nullptr && std::string(v) == "completo";
}

struct Caso {
  int direcciones;  // flooding from 127.0.0.5 on
  int limite;       // descriptor limit of B's channel
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.direcciones << " addresses, limit " << c.limite; }

class Avalancha : public qvn::pareja::Instalaciones, public ::testing::WithParamInterface<Caso> {
 protected:
  void TearDown() override {
    if (canal_b_ && canal_b_->Vivo()) {
      canal_b_->Senal(SIGTERM);
      canal_b_->Fin();
    }
    Instalaciones::TearDown();
  }
  std::unique_ptr<qvn::test::Proceso> canal_b_;
};

TEST_P(Avalancha, APartnerNamedBySessionGetsInAtItsFirstCall) {
  const Caso c = GetParam();
  const int conexiones = Completo() ? 1000 : 300;
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  if (static_cast<long>(rl.rlim_cur) < conexiones + 256) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur;

  // A calls B's channel directly; B's session names A's calls' address
  // (127.0.0.1 on loopback).
  for (char lado : {'A', 'B'}) {
    const char otro = lado == 'A' ? 'B' : 'A';
    Alta(lado, {"sesion", "S000001", Codigo(lado), Otro(lado), "000001", "-r",
                "127.0.0.1:" + std::to_string(Puerto(otro))});
  }
  PresentacionDe("PAGOS", "000001", {"-v", "52"}, {"-v", "52"});
  std::string contenido;
  for (int i = 0; i < 2000; ++i) contenido += "Pago " + std::to_string(i) + " importe " + std::to_string(i * 37) + "\n";
  Fichero("PAGOS", "pagos.txt", contenido);

  ASSERT_NO_FATAL_FAILURE(Arrancar('A'));
  ASSERT_NO_FATAL_FAILURE(ArrancarMotor('B'));
  canal_b_ = Fondo('B', {"/bin/sh", "-c", "ulimit -n " + std::to_string(c.limite) + " && exec qvntcpth"},
                   "canalB.log");
  ASSERT_TRUE(canal_b_->Espera("LISTEN (127.0.0.1:" + std::to_string(Puerto('B')) + "-ipv4) - OK"))
      << canal_b_->Salida();
  ASSERT_NO_FATAL_FAILURE(ArrancarServidor('B'));

  // The flood, round robin over its addresses, left silent.
  std::vector<Par> silenciosas;
  for (int i = 0; i < conexiones; ++i) {
    const std::string ip = "127.0.0." + std::to_string(5 + i % c.direcciones);
    silenciosas.push_back(Par::Conectar(Puerto('B'), "127.0.0.1", ip.c_str()));
  }
  // The flood is named by its addresses, not the partner's.
  ASSERT_TRUE(canal_b_->Espera("demasiadas conexiones en establecimiento: ")) << canal_b_->Salida();
  EXPECT_TRUE(std::regex_search(canal_b_->Salida(), std::regex(R"(reservadas a las direcciones de las sesiones\): )"
                                                               R"(127\.0\.0\.([5-9]|1[0-5]) \d+ en curso, )")))
      << canal_b_->Salida();

  const auto carga = Zop('A', "LoadE", "PAGOS");
  ASSERT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
  const auto envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 0) << envio.out << Diagnostico() << canal_b_->Salida();
  // At its first call: one connection asked of A's channel, none refused.
  EXPECT_EQ(Canal('A').Cuenta("N_Connect_Req ("), 1) << Canal('A').Salida();
  EXPECT_EQ(Eoi('A').find("Conexion rechazada"), std::string::npos) << Eoi('A');
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', "PAGOS").empty(); })) << Diagnostico();
  EXPECT_EQ(qvn::test::ReadFile(Recibidos() + "/pagos.txt"), contenido);
  // The flood's places were never more than the channel has.
  EXPECT_EQ(canal_b_->Salida().find("Too many open files"), std::string::npos) << canal_b_->Salida();
}

INSTANTIATE_TEST_SUITE_P(Casos, Avalancha,
                         ::testing::Values(Caso{4, 1024}, Caso{11, 1024}, Caso{4, 256}, Caso{11, 256}),
                         [](const ::testing::TestParamInfo<Caso>& i) {
                           return std::to_string(i.param.direcciones) + "Direcciones" +
                                  std::to_string(i.param.limite) + "Descriptores";
                         });

}  // namespace
