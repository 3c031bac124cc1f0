// FTAM between two real installations: per side the engine, its TCP
// channel, the management server and a queue-tool menu on the engine's
// queue; the relay between the channels journals both directions. Each case
// shows one behaviour of the file-transfer controller as the operators and
// the management servers see it: the menus' end-of-operation reports, the
// servers' events and the units on the wire.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/entorno_quirvenp.h"
#include "tools/e2e/tests/camino.h"
#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::e2e::Binario;
using qvn::pareja::Proceso;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::RunResult;

// The transfers that are stopped half way: the relay delays what A sends
// on the first connection by 50 ms, so that each of the file's 50 blocks
// waits that long for its confirmation and the transfer lasts seconds, not
// the few milliseconds in which it could end before the test stops it.
const std::vector<std::string> kReleLento = {"-d", "50", "-n", "1"};

class FtamTcp : public qvn::pareja::Instalaciones {
 public:
  // The application of the session: six digits, as the profile importer
  // checks it; the session is S<aplic>.
  static std::string Aplic() { return "000001"; }
  static std::string Ses() { return std::string("S") + Aplic(); }

  // The presentation PAGOS on both sides over the session (each side calling
  // the other through the relay; REINTENTOS within what the profile
  // importer admits), with `datos` as A's emission file. The blocks are
  // small (BLOQUE EMISION 10, LONGITUD TAMPON 4096): the cases stop, cut and
  // resume transfers between synchronisation points a few records apart.
  void Pagos(const std::string& datos, std::vector<std::string> opc_a = {}, std::vector<std::string> opc_b = {}) {
    for (auto* o : {&opc_a, &opc_b}) o->insert(o->end(), {"-w", "2", "-b", "10", "-l", "4096"});
    Sesion(Aplic(), opc_a, opc_b);
    PresentacionDe("PAGOS", Aplic());
    Fichero("PAGOS", "datos.bin", datos);
    datos_ = datos;
  }

  // A's Send of a 2 MB PAGOS under way through a slow relay: `*envio` is
  // the waiting zopcmd, once 25 data units have crossed.
  void EnvioEnCurso(std::unique_ptr<qvn::test::Proceso>* envio) {
    Pagos(Binario(2000000));
    Todo(kReleLento);
    ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
    *envio = ZopFondo('A', "Send", "PAGOS");
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return CuentaPdu("SFP") >= 25; })) << Diagnostico();
  }

  // The operator changes fields of one side's session profile with the
  // profile importer ("CAMPO = valor" lines).
  void Perfil(char lado, const std::string& campos) const {
    const std::string orden = "OPERACION = M\nPERFIL = QVN\nSESION = " + Ses() + "\n" + campos + "%%=\n";
    const RunResult r = qvn::test::RunProgram({qvn::test::BinPath("qvnperfi")}, orden, Env(lado));
    ASSERT_EQ(r.exit_code, 0) << orden << r.out << r.err;
  }

  // The relay (with qvnrele's fault options), then per side the engine (its
  // controllers' creations in its log), the channel, the real server and a
  // menu.
  void Todo(const std::vector<std::string>& rele = {}) {
    ArrancarRele(rele);
    for (char lado : {'A', 'B'}) {
      ArrancarMotor(lado, {"QVN_DBGL=2"});
      ArrancarCanal(lado);
      ArrancarServidor(lado);
      menu_[I(lado)] = Menu(lado);
    }
  }

  // The texts of the end-of-operation reports of the session that one
  // side's menu has received, in order.
  std::vector<std::string> Informes(char lado) const {
    std::vector<std::string> r;
    if (!menu_[I(lado)]) return r;
    std::istringstream in(menu_[I(lado)]->Salida());
    for (std::string linea; std::getline(in, linea);) {
      const size_t p = linea.find("body=");
      if (linea.rfind("MSG type=10 ", 0) != 0 || p == std::string::npos) continue;
      const std::string c = qvn::test::Unhex(linea.substr(p + 5));
      if (c.size() != InformeMenu::kLongitud || c[InformeMenu::kOffTipo] != 0) continue;
      const std::string sesion = c.substr(InformeMenu::kOffSesion, InformeMenu::kAnchoSesion);
      if (sesion.substr(0, sesion.find('\0')) != Ses()) continue;
      const std::string texto = c.substr(InformeMenu::kOffTexto, InformeMenu::kAnchoTexto);
      r.push_back(texto.substr(0, texto.find('\0')));
    }
    return r;
  }
  int CuentaEoi(char lado, int32_t codigo, const char* texto = "") const {
    const auto v = Informes(lado);
    return static_cast<int>(std::count(v.begin(), v.end(), TextoEOI(codigo, texto)));
  }
  // Waits until one side's menu has had the report (code, own text).
  bool MenuVe(char lado, int32_t codigo, const char* texto = "") const {
    return qvn::test::EsperaHasta([&] { return CuentaEoi(lado, codigo, texto) > 0; });
  }

  // The incident report A7I (letter, code) of the session as a server logs
  // the event: the server's result is the code plus 100.
  static std::string A7I(char letra, int codigo) {
    return "Evento A7I#" + std::string(1, letra) + "#" + Ses() + "#" + std::to_string(codigo + 100);
  }
  std::string LogServidor(char lado) const {
    const std::string f = Dir(lado) + "/log/log_g.txt";
    return FileExists(f) ? ReadFile(f) : "";
  }
  bool ServidorVe(char lado, const std::string& texto) const {
    return qvn::test::EsperaHasta([&] { return Cuenta(LogServidor(lado), texto) > 0; });
  }

  // Every unit that crossed the relay, connection by connection, each
  // direction in order.
  std::vector<std::string> Unidades() const {
    std::vector<std::string> r;
    for (int n = 1; !Diario(n, '>').empty(); ++n) {
      for (char sentido : {'>', '<'}) {
        const auto u = Instalaciones::Unidades(n, sentido);
        r.insert(r.end(), u.begin(), u.end());
      }
    }
    return r;
  }
  int CuentaPdu(const std::string& pdu) const {
    int n = 0;
    for (const std::string& u : Unidades()) n += u.rfind(pdu, 0) == 0 ? 1 : 0;
    return n;
  }

  Control_tampon ControlDe(char lado, char sentido) const {
    return qvn::pareja::Control(RutaTampon(lado, Aplic(), sentido));
  }
  bool Recibido() const {
    const std::string f = Recibidos() + "/datos.bin";
    return FileExists(f) && ReadFile(f) == datos_;
  }

  // A loads (unless an interrupted emission is taken up again) and sends;
  // A calls, B's server takes the offered reception (or takes its
  // interrupted one up again) and unloads the file.
  void EnviaYRecibe(bool cargar = true) {
    if (cargar) {
      ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
    }
    const RunResult envio = Zop('A', "Send", "PAGOS");
    ASSERT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return Recibido(); })) << Diagnostico();
  }
  // A new content for A's file; B's earlier copy goes.
  void OtroFichero(const std::string& datos) {
    ::unlink((Recibidos() + "/datos.bin").c_str());
    qvn::test::WriteFile(inst_.path("entrada/datos.bin"), datos);
    datos_ = datos;
  }

  std::string datos_;
  std::unique_ptr<Proceso> menu_[2];
};

TEST_F(FtamTcp, DesconexionAutomaticaTrasA3PYLaSiguienteA1RLlamaDeNuevo) {
  Pagos(Binario(300000), {"-d"}, {"-d"});
  Todo();
  // B has not asked to receive: A calls, and B's server takes the offer.
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  const RunResult envio = Zop('A', "Send", "PAGOS");
  ASSERT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
  EXPECT_TRUE(qvn::test::EsperaHasta([&] { return Recibido(); })) << Diagnostico();
  // Released after A3P: the server's A3R finds no controller; a new one
  // takes it (97) and stops.
  EXPECT_TRUE(MenuVe('A', 114)) << Diagnostico();
  EXPECT_TRUE(MenuVe('A', 97)) << Diagnostico();
  EXPECT_EQ(Cuenta(Motor('A').Salida(), "Nuevo Ftam_Ctl(" + Ses()), 2) << Diagnostico();
  EXPECT_EQ(CuentaEoi('A', 94), 1) << Diagnostico();

  OtroFichero(Binario(200000));
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  const RunResult envio2 = Zop('A', "Send", "PAGOS");
  ASSERT_EQ(envio2.exit_code, 0) << envio2.out << Diagnostico();
  EXPECT_TRUE(qvn::test::EsperaHasta([&] { return Recibido(); })) << Diagnostico();
  // The next A1R took a third controller, which called again.
  EXPECT_EQ(CuentaEoi('A', 94), 2) << Diagnostico();
  EXPECT_GE(Cuenta(Motor('A').Salida(), "Nuevo Ftam_Ctl(" + Ses()), 3) << Diagnostico();
  EXPECT_EQ(CuentaEoi('B', 94), 0) << Diagnostico();
}

TEST_F(FtamTcp, FinDeEmisionAMitadYNuevoEnvioReanudaDesdeLoConfirmado) {
  Pagos(Binario(2000000));
  Todo(kReleLento);
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  const int total = ControlDe('A', 'E').total;
  ASSERT_GT(total, 100);
  auto envio = ZopFondo('A', "Send", "PAGOS");
  // Two blocks on the wire, then B's engine holds still: A cannot end the
  // activity while its next synchronisation point is unanswered.
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return CuentaPdu("SFP") >= 25; })) << Diagnostico();
  Motor('B').Senal(SIGSTOP);
  const RunResult fin = Zop('A', "EndE", "PAGOS");
  EXPECT_TRUE(MenuVe('A', 47)) << fin.out << Diagnostico();
  EXPECT_TRUE(MenuVe('A', 158, "E010")) << Diagnostico();
  EXPECT_EQ(envio->Fin(), 110) << envio->Salida() << Diagnostico();
  Motor('B').Senal(SIGCONT);
  EXPECT_TRUE(MenuVe('B', 158, "R030")) << Diagnostico();
  EXPECT_TRUE(ServidorVe('B', A7I('R', 30))) << Diagnostico();
  const int confirmados = ControlDe('B', 'R').confirmados;
  EXPECT_GT(confirmados, 0);
  EXPECT_LT(confirmados, total);
  const int enviados = CuentaPdu("SFP");

  EnviaYRecibe(false);
  // The second activity starts at B's confirmed count: what was sent but
  // not confirmed goes again, never more than one block (BLOQUE EMISION 10).
  EXPECT_EQ(CuentaPdu("SFP") - enviados, total - confirmados);
  EXPECT_LE(enviados - confirmados, 10) << "sent " << enviados << ", confirmed " << confirmados;
}

// B's unload fails after the whole file arrived (its destination directory
// is missing) and B's operator gives the reception up with InitR. The
// transfer happened: A's number went on when its Send ended (at once, or,
// when A asks for the confirmation of the unload, once B's InitR confirmed
// the end), and so does B's, so that A's next transfer of the presentation
// is accepted and unloaded once.
TEST_F(FtamTcp, InitRDeUnaRecepcionEnteraNoDetieneLaSiguienteEmision) {
  struct Caso {
    const char* nombre;
    const char* id;
    const char* aplic;
    std::vector<std::string> opc_a;  // A's presentation options
    int primer_envio;                // what A's first Send ends with
  };
  const Caso casos[] = {
      {"sin confirmacion", "PAGOSA", "000001", {}, 0},
      {"con confirmacion de la descarga", "PAGOSB", "000002", {"-k"}, 65},  // B's OPEN_OUT
  };
  const std::vector<std::string> opc = {"-w", "2", "-b", "10", "-l", "4096"};
  for (const Caso& c : casos) {
    Sesion(c.aplic, opc, opc);
    SoloPresentacion(c.id, c.aplic, c.opc_a, {"-d", Recibidos() + "/" + c.id + "/"});
    Fichero(c.id, std::string(c.id) + ".bin", Binario(200000));
  }
  Todo();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string id = c.id;
    const std::string log_fin = "[FIN PRESENTACION][" + id + "][RECEPCION]: RESULTADO [";
    ASSERT_EQ(Zop('A', "LoadE", id).exit_code, 0) << Diagnostico();
    const RunResult envio = Zop('A', "Send", id);
    ASSERT_EQ(envio.exit_code, c.primer_envio) << envio.out << Diagnostico();
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', id) == "TRANSMITIDA"; }))
        << EstadoMaquina('B', id) << Diagnostico();
    const RunResult cancela = Zop('B', "InitR", id);
    EXPECT_EQ(cancela.exit_code, 94) << cancela.out << Diagnostico();
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Cuenta(LogServidor('B'), log_fin + "94]") == 1; }))
        << Diagnostico();
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('A', id).empty(); }))
        << EstadoMaquina('A', id) << Diagnostico();

    const std::string dir = Recibidos() + "/" + id;
    ASSERT_EQ(::mkdir(dir.c_str(), 0775), 0);
    const std::string otro = Binario(150000).substr(1000);
    qvn::test::WriteFile(inst_.path("entrada/" + id + ".bin"), otro);
    ASSERT_EQ(Zop('A', "LoadE", id).exit_code, 0) << Diagnostico();
    const RunResult envio2 = Zop('A', "Send", id);
    ASSERT_EQ(envio2.exit_code, 0) << envio2.out << Diagnostico();
    const std::string recibido = dir + "/" + id + ".bin";
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return FileExists(recibido) && ReadFile(recibido) == otro; }))
        << Diagnostico();
    // Its closing line is the last thing a reception logs: one clean end,
    // and one unload besides the one that failed.
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return Cuenta(LogServidor('B'), log_fin + "0]") == 1; }))
        << LogServidor('B');
    EXPECT_EQ(Cuenta(LogServidor('B'), "CONVERSION EN RECEPCION DE LA PRESENTACION [" + id + "]"), 2)
        << LogServidor('B');
    EXPECT_EQ(EstadoMaquina('B', id), "");
  }
  EXPECT_EQ(Cuenta(Motor('B').Salida(), "NSecuencia"), 0) << Motor('B').Salida();
}

// A reception stopped half way, given up with InitR by B's operator: the
// transfer did not happen, so its number is not spent. A's Send resumes
// its emission under the same number, B takes it as a new reception and
// receives the whole file, and the next transfer still meets B's number.
TEST_F(FtamTcp, InitRDeUnaRecepcionAMitadYElEmisorLaReanuda) {
  std::unique_ptr<qvn::test::Proceso> envio;
  ASSERT_NO_FATAL_FAILURE(EnvioEnCurso(&envio));
  Motor('B').Senal(SIGSTOP);
  Zop('A', "EndE", "PAGOS");
  EXPECT_EQ(envio->Fin(), 110) << envio->Salida() << Diagnostico();
  Motor('B').Senal(SIGCONT);
  ASSERT_TRUE(ServidorVe('B', A7I('R', 30))) << Diagnostico();
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', "PAGOS") == "INTERRUMPIDA"; }))
      << EstadoMaquina('B', "PAGOS") << Diagnostico();
  EXPECT_GT(ControlDe('B', 'R').confirmados, 0);
  const RunResult cancela = Zop('B', "InitR", "PAGOS");
  EXPECT_EQ(cancela.exit_code, 94) << cancela.out << Diagnostico();
  EXPECT_FALSE(FileExists(RutaTampon('B', Aplic(), 'R')));

  EnviaYRecibe(false);
  OtroFichero(Binario(250000));
  EnviaYRecibe();
  EXPECT_EQ(Cuenta(Motor('B').Salida(), "NSecuencia"), 0) << Motor('B').Salida();
}

TEST_F(FtamTcp, ReceptorSoloEmisorRechazaLaActividadYAbortaLaAsociacion) {
  Pagos(Binario(100000), {}, {"-e", "E"});
  Todo();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 130) << envio.out << Diagnostico();
  EXPECT_TRUE(MenuVe('B', 86)) << Diagnostico();
  EXPECT_TRUE(MenuVe('A', 158, "E030")) << Diagnostico();
  EXPECT_TRUE(ServidorVe('A', A7I('E', 30))) << Diagnostico();
  // On the wire: B's refusal of the activity (SDR, end code 7), then its
  // abort of the association (SAB, its code in EBCDIC); not one record.
  const auto abortada = [&] {
    const auto u = Unidades();
    const auto sdr = std::find_if(u.begin(), u.end(), [](const std::string& x) { return x.rfind("SDR7", 0) == 0; });
    return sdr != u.end() && std::find_if(sdr, u.end(), [](const std::string& x) {
                               return x.rfind("\xE2\xC1\xC2", 0) == 0;
                             }) != u.end();
  };
  EXPECT_TRUE(qvn::test::EsperaHasta(abortada)) << Diagnostico();
  EXPECT_EQ(CuentaPdu("SFP"), 0);
  EXPECT_EQ(Cuenta(LogServidor('B'), "Evento A2P"), 0) << LogServidor('B');
}

// B's number for the presentation is ahead of A's (B holds a transfer A
// did not hear end): B refuses A's activity for its number and ends the
// association. A's reports say why: the refusal, then the end of the
// association as the peer's after a refused activity, not as a lack of
// resources.
TEST_F(FtamTcp, NumeroDeSecuenciaDistintoRechazaLaActividadYElFinNombraLaCausa) {
  Pagos(Binario(100000));
  qvn::test::WriteFile(Dir('B') + "/tmp/PAGOSR.nsec", "5");
  Todo();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 123) << envio.out << Diagnostico();
  EXPECT_TRUE(MenuVe('A', 140)) << Diagnostico();
  ASSERT_TRUE(EsperaEoi('A', "] 55 ")) << Eoi('A') << Diagnostico();
  EXPECT_EQ(Cuenta(Eoi('A'), "] 55 Conexion terminada por el remoto: actividad rechazada o fallida\n"), 1)
      << Eoi('A');
  for (char lado : {'A', 'B'}) EXPECT_EQ(Cuenta(Eoi(lado), "sin recursos"), 0) << lado << Eoi(lado);
  EXPECT_FALSE(Recibido());
}

TEST_F(FtamTcp, LongitudDeRegistroDistintaDeLongitudTamponNoLlama) {
  Pagos(Binario(100000));
  Todo();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  // The session's buffer record length changes after the load.
  Perfil('A', "LONGITUD TAMPON = 8192\n");
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 240) << envio.out << Diagnostico();
  EXPECT_TRUE(MenuVe('A', 150)) << Diagnostico();
  EXPECT_TRUE(MenuVe('A', 158, "E140")) << Diagnostico();
  EXPECT_TRUE(ServidorVe('A', A7I('E', 140))) << Diagnostico();
  EXPECT_EQ(CuentaEoi('A', 94), 0) << Diagnostico();
  EXPECT_EQ(CuentaEoi('A', 119), 0) << Diagnostico();
  // Not even the call user data crossed the relay.
  EXPECT_EQ(ReadFile(inst_.path("rele.diario")), "");
}

TEST_F(FtamTcp, E00EnSesionServidoraRechazadoSinLlamar) {
  Pagos(Binario(1000), {"-o", "S"});
  Todo();
  // An operator's connection request, as a menu sends it: that menu gets
  // the report 96, as every menu does, and the refusal.
  std::string e00(34, '\0');
  e00.replace(0, Ses().size(), Ses());
  const RunResult r = En('A', {"qvnq", "send", "78", "15", qvn::test::Hex(e00), "-a", "75", "-r", "2"}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err << Diagnostico();
  std::string res(InformeMenu::kLongitud, '\0');
  res.replace(InformeMenu::kOffSesion, Ses().size(), Ses());
  res.replace(InformeMenu::kOffTexto, 18, "Conexion rechazada");
  EXPECT_NE(r.out.find("body=" + qvn::test::Hex(res)), std::string::npos) << r.out;
  EXPECT_TRUE(MenuVe('A', 96)) << Diagnostico();
  EXPECT_EQ(CuentaEoi('A', 94), 0) << Diagnostico();
  EXPECT_EQ(ReadFile(inst_.path("rele.diario")), "");
}

TEST_F(FtamTcp, SesionIlegibleDevuelveA7I140) {
  Pagos(Binario(100000));
  Todo();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  // The operator removes the session profile while the presentation is loaded.
  const RunResult baja = qvn::test::RunProgram({qvn::test::BinPath("qvnperfi")},
                                               "OPERACION = B\nPERFIL = QVN\nSESION = " + Ses() + "\n%%=\n", Env('A'));
  ASSERT_EQ(baja.exit_code, 0) << baja.out << baja.err;
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 240) << envio.out << Diagnostico();
  EXPECT_TRUE(MenuVe('A', 75)) << Diagnostico();
  EXPECT_TRUE(ServidorVe('A', A7I('E', 140))) << Diagnostico();
  EXPECT_EQ(ReadFile(inst_.path("rele.diario")), "");
}

TEST_F(FtamTcp, TrasReiniciarElMotorElSendPendienteAcabaYOtroSendCompleta) {
  std::unique_ptr<qvn::test::Proceso> envio;
  ASSERT_NO_FATAL_FAILURE(EnvioEnCurso(&envio));
  // B's engine holds still so that the transfer cannot end; A's engine
  // dies, and its channel with it.
  Motor('B').Senal(SIGSTOP);
  Matar('A', kMotor);
  EXPECT_GE(Canal('A').Fin(), 0) << Canal('A').Salida();
  Motor('B').Senal(SIGCONT);
  EXPECT_TRUE(ServidorVe('B', A7I('R', 30))) << Diagnostico();
  ArrancarMotor('A', {"QVN_DBGL=2"});
  ArrancarCanal('A');
  menu_[0] = Menu('A');
  // The server finds a new engine and ends the emission it had in progress
  // on the old one: the waiting Send hears it without an operator's EndE,
  // and a new Send completes the file.
  EXPECT_NE(envio->Fin(), 0) << envio->Salida() << Diagnostico();
  EXPECT_NE(envio->Salida().find("Resultado = 96 "), std::string::npos) << envio->Salida();
  EnviaYRecibe(false);
}

TEST_F(FtamTcp, CancelacionTrasElFinNoMataLaTransferenciaSiguiente) {
  Pagos(Binario(300000));
  Todo();
  EnviaYRecibe();
  ASSERT_TRUE(MenuVe('A', 114)) << Diagnostico();
  // An operator's cancel that crossed the completion reaches the controller
  // of the association that stays: there is nothing to cancel.
  std::string edp(33, '\0');
  edp.replace(0, Ses().size(), Ses());
  const RunResult r = En('A', {"qvnq", "send", "78", "19", qvn::test::Hex(edp), "-a", "75"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(MenuVe('A', 74)) << Diagnostico();
  // The next transfer on the same association is not touched by it.
  OtroFichero(Binario(250000));
  EnviaYRecibe();
  EXPECT_EQ(CuentaEoi('A', 47), 0) << Diagnostico();
  EXPECT_EQ(CuentaEoi('A', 158, "E010"), 0) << Diagnostico();
  EXPECT_EQ(CuentaEoi('A', 94), 1) << Diagnostico();  // the association stayed
}

}  // namespace
