// What goes on by itself after a failure, over two real installations
// (engine, channel and real server each, through the relay): an emission
// whose "Send" ended 140 while B's engine was stopped waits for A's
// operator, whatever B's engine does once it runs again; a reception that
// B's engine completes after B's server was killed is unloaded, once, as
// it would have been without the kill. B appends each received file to one
// destination, so a copy too many shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;

// Sends SIGCONT to a process the test stopped when it goes, however the
// test ends, so that the process can be stopped at the end.
struct Continua {
  pid_t pid;
  ~Continua() { ::kill(pid, SIGCONT); }
};

// Whether process `pid` is stopped by a signal.
bool Parado(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  const size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'T';
}

std::string Pagos(int lineas) {
  std::string c;
  for (int i = 0; i < lineas; ++i) {
    c += "Pago " + std::to_string(i) + " cuenta ES" + std::to_string(1000000007LL * i) + " importe " +
         std::to_string(i * 37 % 10000) + ",00 EUR\n";
  }
  return c;
}

class TrasFallo : public qvn::pareja::Instalaciones {
 protected:
  // Presentation PAGOS of one file, which B appends to recibidos/todo.dat.
  void Prepara(const std::vector<std::string>& opc, const std::string& contenido) {
    Sesion("000001", opc, opc);
    SoloPresentacion("PAGOS", "000001", {"-v", "52"}, {"-v", "52", "-d", Recibidos() + "/+todo.dat"});
    Fichero("PAGOS", "pagos.dat", contenido);
  }
  std::string Destino() const { return Recibidos() + "/todo.dat"; }
  std::string Recibido() const { return FileExists(Destino()) ? ReadFile(Destino()) : ""; }
  bool Inactiva(char lado) const { return EstadoMaquina(lado, "PAGOS").empty(); }
};

// A's "Send" ends 140 while B's engine is stopped under an open
// association (a first file went through it, no automatic disconnection);
// B's engine, continued, finds A's activity waiting, long given up by A. It
// neither takes the file nor calls A to carry the emission on: A's emission
// waits in "INTERRUMPIDA" for A's operator, whose "Send" delivers the file
// once.
TEST_F(TrasFallo, EmisionQueAcaboEn140EsperaAlSendDelOperador) {
  const std::string primero = Pagos(300), contenido = Pagos(2000);
  Prepara({"-k", "-t", "5", "-y", "5", "-w", "1"}, primero);
  ArrancarRele();
  for (char lado : {'A', 'B'}) ASSERT_NO_FATAL_FAILURE(Arrancar(lado));
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  ASSERT_EQ(Zop('A', "Send", "PAGOS").exit_code, 0) << Diagnostico();
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Inactiva('B') && Recibido() == primero; })) << Diagnostico();
  Fichero("PAGOS", "pagos.dat", contenido);
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();

  const pid_t motor_b = Motor('B').Pid();
  Motor('B').Senal(SIGSTOP);
  // Continued however the test ends, so that it can be stopped.
  const Continua continua{motor_b};
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Parado(motor_b); }));
  const auto envio = Zop('A', "Send", "PAGOS");
  // The fault hit its target: the engine was stopped all through the Send.
  EXPECT_TRUE(Parado(motor_b)) << "B's engine ran before A's Send ended";
  EXPECT_NE(envio.out.find("Resultado = 140 "), std::string::npos) << envio.out << Diagnostico();
  EXPECT_NE(envio.exit_code, 0) << envio.out;
  // The state's record may follow the requester's last notice.
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('A', "PAGOS") == "INTERRUMPIDA"; }))
      << EstadoMaquina('A', "PAGOS") << Diagnostico();

  Motor('B').Senal(SIGCONT);
  // B's engine serves what waited for it: A's activity reaches B's server,
  // whose reception is then interrupted (the activity's association has
  // ended). Without the fault's fix the file arrives here instead.
  ASSERT_TRUE(qvn::test::EsperaHasta(
      [&] { return EstadoMaquina('B', "PAGOS") == "INTERRUMPIDA" || Recibido() != primero; }))
      << EstadoMaquina('B', "PAGOS") << Diagnostico();
  EXPECT_TRUE(Recibido() == primero) << "B took the file without A's operator's Send";
  EXPECT_EQ(EstadoMaquina('A', "PAGOS"), "INTERRUMPIDA") << Diagnostico();

  const auto otra = Zop('A', "Send", "PAGOS");
  ASSERT_EQ(otra.exit_code, 0) << otra.out << Diagnostico();
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Inactiva('A') && Inactiva('B'); })) << Diagnostico();
  EXPECT_TRUE(Recibido() == primero + contenido)
      << "B holds " << Recibido().size() << " bytes, expected " << (primero + contenido).size()
      << " (each file once)";
}

// B's server killed during a reception. `tras_arranque`: the engine
// completes the reception after the server was started again (the relay
// holds the data meanwhile, and the new server finds the reception
// incomplete); otherwise while no server runs (A's Send ends first).
// Either way B unloads the file once, with no request at B.
class ServidorMuerto : public TrasFallo, public ::testing::WithParamInterface<bool> {};

TEST_P(ServidorMuerto, LaRecepcionCompletadaSeDescargaUnaVez) {
  const bool tras_arranque = GetParam();
  const std::string contenido = Pagos(6000);
  // Timers that outlast the relay's hold.
  Prepara({"-k", "-b", "10", "-t", "120", "-y", "120", "-w", "1"}, contenido);
  ArrancarRele({"-d", "20"});
  for (char lado : {'A', 'B'}) ASSERT_NO_FATAL_FAILURE(Arrancar(lado));
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  auto envio = ZopFondo('A', "Send", "PAGOS");
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    return EstadoMaquina('A', "PAGOS") == "TRANSMITIENDO" && EstadoMaquina('B', "PAGOS") == "TRANSMITIENDO";
  })) << Diagnostico();

  const std::string aviso = "recepcion PAGOS incompleta, en espera de que su emisor la reanude";
  const std::string log_b = Dir('B') + "/log/log_g.txt";
  if (tras_arranque) {
    Rele().Senal(SIGSTOP);
    const Continua continua{Rele().Pid()};
    Matar('B', kServidor);
    ASSERT_NO_FATAL_FAILURE(ArrancarServidor('B'));
    // The fault hit its target: the new server found the reception
    // incomplete, so the engine completes it under this server.
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Cuenta(ReadFile(log_b), aviso) == 1; })) << Diagnostico();
    Rele().Senal(SIGCONT);
    ASSERT_EQ(envio->Fin(), 0) << envio->Salida() << Diagnostico();
  } else {
    Matar('B', kServidor);
    ASSERT_EQ(envio->Fin(), 0) << envio->Salida() << Diagnostico();
    ASSERT_NO_FATAL_FAILURE(ArrancarServidor('B'));
    EXPECT_EQ(Cuenta(ReadFile(log_b), aviso), 0) << Diagnostico();
  }

  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Inactiva('A') && Inactiva('B'); }))
      << EstadoMaquina('B', "PAGOS") << Diagnostico();
  EXPECT_TRUE(Recibido() == contenido) << "B holds " << Recibido().size() << " bytes, expected "
                                       << contenido.size() << " (the file once)";
  EXPECT_EQ(Cuenta(ReadFile(log_b), "[FIN PRESENTACION][PAGOS][RECEPCION]: RESULTADO [0]"), 1) << Diagnostico();
}

INSTANTIATE_TEST_SUITE_P(Casos, ServidorMuerto, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
  return i.param ? std::string("CompletadaTrasArrancar") : std::string("CompletadaSinServidor");
});

}  // namespace
