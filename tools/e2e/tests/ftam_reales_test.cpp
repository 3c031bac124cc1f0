// FTAM between two real installations: per side the engine, its TCP
// channel, the management server and a queue-tool menu on the engine's
// queue; the relay qvnrele joins the channels and journals both directions.
// Each case shows one behaviour of the file-transfer controller as the
// operators and the management servers see it: the menus' end-of-operation
// reports, the servers' events and the units on the wire.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "common/misc/hex.h"
#include "common/tampon/tampon.h"
#include "network/red/trama.h"
#include "network/tests/canal.h"
#include "protocol/entorno_quirvenp.h"
#include "tools/e2e/tests/camino.h"

namespace {

using namespace qvn::e2e;

class FtamReal : public Camino {
 public:
  void SetUp() override {
    Camino::SetUp();
    for (int* p : {&puerto_[0], &puerto_[1], &rele_[0], &rele_[1]}) *p = qvn::canal::PuertoLibre();
    Alta('A', {"local", qvn::pareja::kCodigoA, "ENTIDADA", "-p", std::to_string(puerto_[0])});
    Alta('B', {"local", qvn::pareja::kCodigoB, "ENTIDADB", "-p", std::to_string(puerto_[1])});
  }

  static int I(char lado) { return lado == 'A' ? 0 : 1; }
  static std::string Sesion() { return "SPAGOS"; }
  // The application of the session: six digits, as the profile importer
  // checks it.
  static std::string Aplic() { return "000001"; }

  // The presentation PAGOS on both sides over the session SPAGOS (each side
  // calling the other through the relay), with `datos` as A's emission file.
  void Pagos(const std::string& datos) {
    for (char lado : {'A', 'B'}) {
      Alta(lado, {"sesion", Sesion(), Codigo(lado), Otro(lado), Aplic(), "-r",
                  "127.0.0.1:" + std::to_string(rele_[I(lado)])});
      Perfil(lado, "");
    }
    Alta('A', {"presentacion", "PAGOS", Codigo('A'), Otro('A'), Aplic()});
    Alta('B', {"presentacion", "PAGOS", Codigo('B'), Otro('B'), Aplic(), "-d", Recibidos() + "/"});
    Alta('A', {"fichero", "PAGOS", inst_.path("entrada/datos.bin")});
    datos_ = datos;
    WriteFile(inst_.path("entrada/datos.bin"), datos);
  }

  // The operator changes fields of one side's session profile with the
  // profile importer ("CAMPO = valor" lines). REINTENTOS goes to a value
  // the importer's checks admit.
  void Perfil(char lado, const std::string& campos) const {
    const std::string orden =
        "OPERACION = M\nPERFIL = QVN\nSESION = " + Sesion() + "\nREINTENTOS = 2\n" + campos + "%%=\n";
    const RunResult r = qvn::test::RunProgram({qvn::test::BinPath("qvnperfi")}, orden, Env(lado));
    ASSERT_EQ(r.exit_code, 0) << orden << r.out << r.err;
  }

  // The relay (A's calls through rele_[0] to B, B's through rele_[1] to A)
  // with its faults, then per side the engine, the channel, the server and
  // a menu.
  void Arrancar(std::vector<std::string> fallos = {}) {
    std::vector<std::string> argv = {"qvnrele", "-j", inst_.path("diario")};
    argv.insert(argv.end(), fallos.begin(), fallos.end());
    for (const std::string& a : {std::to_string(rele_[0]), "127.0.0.1:" + std::to_string(puerto_[1]),
                                 std::to_string(rele_[1]), "127.0.0.1:" + std::to_string(puerto_[0])}) {
      argv.push_back(a);
    }
    rele_proc_ = Fondo('A', argv, "rele.log");
    ASSERT_TRUE(rele_proc_->Espera("LISTEN " + std::to_string(rele_[1]))) << rele_proc_->Salida();
    for (char lado : {'A', 'B'}) {
      ArrancarMotor(lado);
      ArrancaServidor(lado);
      Menu(lado);
    }
  }

  // A menu on one side's engine (again after an engine restart: the menu
  // attaches to the engine that runs; its output goes on in the same file).
  void Menu(char lado) {
    auto& m = menu_[I(lado)];
    const int antes = m ? m->Cuenta("READY") : 0;
    m = Fondo(lado, {"qvnq", "listen", "-m", "78"}, std::string("menu") + lado + ".log");
    ASSERT_TRUE(m->Espera("READY", qvn::test::kEsperaMs, antes + 1)) << m->Salida();
  }

  // The engine of one side and its channel (again after a stop).
  void ArrancarMotor(char lado) {
    const int i = I(lado);
    const std::string n = std::to_string(++arranques_[i]);
    auto env = Env(lado);
    env.push_back("QVN_DBGL=2");
    motores_[i] = std::make_unique<qvn::test::Proceso>(std::vector<std::string>{qvn::test::BinPath("motorp")}, env,
                                          inst_.path(std::string("motor") + lado + n + ".log"));
    // Its own start line: a killed engine leaves its queue file behind.
    ASSERT_TRUE(motores_[i]->Espera("motor arrancado")) << motores_[i]->Salida();
    canal_[i] = std::make_unique<qvn::test::Proceso>(std::vector<std::string>{qvn::test::BinPath("qvntcpth")}, env,
                                          inst_.path(std::string("canal") + lado + n + ".log"));
    ASSERT_TRUE(canal_[i]->Espera("LISTEN (127.0.0.1:" + std::to_string(puerto_[i]) + "-ipv4) - OK"))
        << canal_[i]->Salida();
  }

  // The texts of the end-of-operation reports that one side's menu has
  // received for the session, in order.
  std::vector<std::string> Informes(char lado) const {
    std::vector<std::string> r;
    std::istringstream in(menu_[I(lado)]->Salida());
    std::string linea;
    while (std::getline(in, linea)) {
      if (linea.rfind("MSG type=10 ", 0) != 0) continue;
      const size_t p = linea.find("body=");
      if (p == std::string::npos) continue;
      const std::string c = qvn::test::Unhex(linea.substr(p + 5));
      if (c.size() != InformeMenu::kLongitud || c[InformeMenu::kOffTipo] != 0) continue;
      const std::string sesion = c.substr(InformeMenu::kOffSesion, InformeMenu::kAnchoSesion);
      if (sesion.substr(0, sesion.find('\0')) != Sesion()) continue;
      const std::string texto = c.substr(InformeMenu::kOffTexto, InformeMenu::kAnchoTexto);
      r.push_back(texto.substr(0, texto.find('\0')));
    }
    return r;
  }
  int CuentaEoi(char lado, int32_t codigo, const char* texto = "") const {
    const std::string t = TextoEOI(codigo, texto);
    const auto v = Informes(lado);
    return static_cast<int>(std::count(v.begin(), v.end(), t));
  }
  // Waits until one side's menu has the report (code and own text) `veces` times.
  bool Eoi(char lado, int32_t codigo, const char* texto = "", int veces = 1) const {
    return qvn::test::EsperaHasta([&] { return CuentaEoi(lado, codigo, texto) >= veces; });
  }
  // The incident report A7I (letter, code) of the session as one side's
  // server logs the event: the server's result is the code plus 100.
  std::string A7I(char letra, int codigo) const {
    return "Evento A7I#" + std::string(1, letra) + "#" + Sesion() + "#" + std::to_string(codigo + 100);
  }
  std::string LogServidor(char lado) const {
    const std::string f = Dir(lado) + "/log/log_g.txt";
    return FileExists(f) ? ReadFile(f) : "";
  }
  int CuentaServidor(char lado, const std::string& texto) const {
    const std::string s = LogServidor(lado);
    int n = 0;
    for (size_t p = s.find(texto); p != std::string::npos; p = s.find(texto, p + 1)) ++n;
    return n;
  }
  bool Servidor(char lado, const std::string& texto) const {
    return qvn::test::EsperaHasta([&] { return CuentaServidor(lado, texto) > 0; });
  }

  // Every unit that crossed the relay (both directions, every connection).
  std::vector<std::string> Unidades() const {
    std::map<std::string, std::string> flujos;
    std::istringstream in(FileExists(inst_.path("diario")) ? ReadFile(inst_.path("diario")) : "");
    std::string linea;
    while (std::getline(in, linea)) {
      const size_t p = linea.find(' ', linea.find(' ') + 1);
      if (p == std::string::npos) continue;
      flujos[linea.substr(0, p)] += qvn::test::Unhex(linea.substr(p + 1));
    }
    std::vector<std::string> r;
    for (const auto& [clave, bytes] : flujos) {
      if (bytes.size() < 20) continue;  // the call user data comes first, unframed
      std::string u;
      red::Desenmarcador d;
      d.Alimentar(reinterpret_cast<const uint8_t*>(bytes.data()) + 20, bytes.size() - 20,
                  [&](const red::Desenmarcador::Bloque& b) {
                    u.append(reinterpret_cast<const char*>(b.datos), b.len);
                    if (!b.mas) {
                      r.push_back(u);
                      u.clear();
                    }
                  });
    }
    return r;
  }
  int CuentaPdu(const std::string& pdu) const {
    int n = 0;
    for (const std::string& u : Unidades()) n += u.rfind(pdu, 0) == 0 ? 1 : 0;
    return n;
  }

  // The control record of one side's buffer of the session.
  Control_tampon Control(char lado, char sentido) const {
    char ruta[512];
    Control_tampon c{};
    if (TMP_RutaEn(Dir(lado).c_str(), Codigo(lado).c_str(), Otro(lado).c_str(), Aplic().c_str(), sentido, ruta,
                   sizeof ruta) != 1) {
      ADD_FAILURE() << "no buffer path";
      return c;
    }
    FILE* f = AbrirFicheroTampon(ruta);
    if (f == nullptr) return c;
    if (LeerRegistroControl(f, &c) != 0) ADD_FAILURE() << "control record of " << ruta;
    std::fclose(f);
    return c;
  }

  bool Recibido() const {
    const std::string f = Recibidos() + "/datos.bin";
    return FileExists(f) && ReadFile(f) == datos_;
  }

  std::string Todo() const {
    std::string d = Diagnostico();
    for (char lado : {'A', 'B'}) {
      const int i = I(lado);
      d += std::string("\n--- motor ") + lado + "\n" + (motores_[i] ? motores_[i]->Salida() : "");
      d += std::string("\n--- menu ") + lado + "\n";
      for (const std::string& t : Informes(lado)) d += t + "\n";
    }
    return d;
  }

  int puerto_[2] = {0, 0};
  int rele_[2] = {0, 0};
  int arranques_[2] = {0, 0};
  std::string datos_;
  std::unique_ptr<qvn::test::Proceso> rele_proc_;
  std::unique_ptr<qvn::test::Proceso> motores_[2], canal_[2], menu_[2];
};

TEST_F(FtamReal, LongitudDeRegistroDistintaDeLongitudTamponNoLlama) {
  Pagos(Binario(100000));
  Arrancar();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Todo();
  // The session's buffer record length changes after the load.
  Perfil('A', "LONGITUD TAMPON = 8192\n");
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 240) << envio.out << Todo();
  EXPECT_TRUE(Eoi('A', 150)) << Todo();
  EXPECT_TRUE(Eoi('A', 158, "E140")) << Todo();
  EXPECT_TRUE(Servidor('A', A7I('E', 140))) << Todo();
  EXPECT_EQ(CuentaEoi('A', 94), 0) << Todo();
  EXPECT_EQ(CuentaEoi('A', 119), 0) << Todo();
  // Not even the call user data crossed the relay.
  EXPECT_EQ(ReadFile(inst_.path("diario")), "");
}


TEST_F(FtamReal, SesionIlegibleDevuelveA7I140) {
  Pagos(Binario(100000));
  Arrancar();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Todo();
  // The operator removes the session profile while the presentation is loaded.
  const RunResult baja = qvn::test::RunProgram({qvn::test::BinPath("qvnperfi")},
                                               "OPERACION = B\nPERFIL = QVN\nSESION = " + Sesion() + "\n%%=\n", Env('A'));
  ASSERT_EQ(baja.exit_code, 0) << baja.out << baja.err;
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 240) << envio.out << Todo();
  EXPECT_TRUE(Eoi('A', 75)) << Todo();
  EXPECT_TRUE(Servidor('A', A7I('E', 140))) << Todo();
  EXPECT_EQ(ReadFile(inst_.path("diario")), "");
}

TEST_F(FtamReal, FinDeEmisionAMitadYNuevoEnvioReanudaDesdeLoConfirmado) {
  Pagos(Binario(2000000));
  Arrancar();
  auto recv = ZopFondo('B', "Recv", "PAGOS", "recv.log");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida() << Todo();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Todo();
  const int total = Control('A', 'E').total;
  ASSERT_GT(total, 100);
  auto envio = ZopFondo('A', "Send", "PAGOS", "send.log");
  // Two blocks on the wire, then B's engine holds still: A cannot end the
  // activity while its next synchronisation point is unanswered.
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return CuentaPdu("SFP") >= 25; })) << Todo();
  motores_[1]->Senal(SIGSTOP);
  const RunResult fin = Zop('A', "EndE", "PAGOS");
  EXPECT_TRUE(Eoi('A', 47)) << fin.out << Todo();
  EXPECT_TRUE(Eoi('A', 158, "E010")) << Todo();
  EXPECT_EQ(envio->Fin(120000), 110) << envio->Salida() << Todo();
  motores_[1]->Senal(SIGCONT);
  EXPECT_TRUE(Eoi('B', 158, "R030")) << Todo();
  EXPECT_TRUE(Servidor('B', A7I('R', 30))) << Todo();
  EXPECT_EQ(recv->Fin(120000), 130) << recv->Salida() << Todo();
  const int confirmados = Control('B', 'R').confirmados;
  EXPECT_GT(confirmados, 0);
  EXPECT_LT(confirmados, total);
  const int enviados = CuentaPdu("SFP");

  auto recv2 = ZopFondo('B', "Recv", "PAGOS", "recv2.log");
  ASSERT_TRUE(recv2->Espera("TRANSMITIENDO")) << recv2->Salida() << Todo();
  const RunResult envio2 = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio2.exit_code, 0) << envio2.out << Todo();
  EXPECT_EQ(recv2->Fin(120000), 0) << recv2->Salida() << Todo();
  EXPECT_TRUE(Recibido()) << Todo();
  // The second activity starts at B's confirmed count: what was sent but
  // not confirmed goes again, never more than one block (BLOQUE EMISION 10).
  EXPECT_EQ(CuentaPdu("SFP") - enviados, total - confirmados);
  EXPECT_LE(enviados - confirmados, 10) << "sent " << enviados << ", confirmed " << confirmados;
}

TEST_F(FtamReal, TrasReiniciarElMotorEndEDevuelveA7I10YSendCompleta) {
  Pagos(Binario(2000000));
  Arrancar();
  auto recv = ZopFondo('B', "Recv", "PAGOS", "recv.log");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida() << Todo();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Todo();
  auto envio = ZopFondo('A', "Send", "PAGOS", "send.log");
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return CuentaPdu("SFP") >= 25; })) << Todo();
  // B's engine holds still so that the transfer cannot end; A's engine
  // dies, and its channel with it.
  motores_[1]->Senal(SIGSTOP);
  motores_[0]->Senal(SIGKILL);
  ASSERT_EQ(motores_[0]->Fin(), -1);
  EXPECT_GE(canal_[0]->Fin(), 0) << canal_[0]->Salida();
  motores_[1]->Senal(SIGCONT);
  EXPECT_EQ(recv->Fin(120000), 130) << recv->Salida() << Todo();
  ArrancarMotor('A');
  Menu('A');
  // The new engine has no controller for the session: the monitor itself
  // ends the presentation for the server.
  const RunResult fin = Zop('A', "EndE", "PAGOS");
  EXPECT_TRUE(Eoi('A', 77)) << fin.out << Todo();
  EXPECT_TRUE(Servidor('A', A7I('E', 10))) << Todo();
  EXPECT_EQ(envio->Fin(120000), 110) << envio->Salida() << Todo();

  auto recv2 = ZopFondo('B', "Recv", "PAGOS", "recv2.log");
  ASSERT_TRUE(recv2->Espera("TRANSMITIENDO")) << recv2->Salida() << Todo();
  const RunResult envio2 = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio2.exit_code, 0) << envio2.out << Todo();
  EXPECT_EQ(recv2->Fin(120000), 0) << recv2->Salida() << Todo();
  EXPECT_TRUE(Recibido()) << Todo();
}

TEST_F(FtamReal, CancelacionTrasElFinNoMataLaTransferenciaSiguiente) {
  Pagos(Binario(300000));
  Arrancar();
  EnviaYRecibe("PAGOS", "datos.bin", datos_);
  ASSERT_TRUE(Eoi('A', 114)) << Todo();
  // An operator's cancel that crossed the completion reaches the controller
  // of the association that stays: there is nothing to cancel.
  std::string edp(33, '\0');
  edp.replace(0, Sesion().size(), Sesion());
  const RunResult r = En('A', {"qvnq", "send", "78", "19", qvn::test::Hex(edp), "-a", "75"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Eoi('A', 74)) << Todo();
  // The next transfer on the same association is not touched by it.
  ::unlink((Recibidos() + "/datos.bin").c_str());
  EnviaYRecibe("PAGOS", "datos.bin", Binario(250000));
  EXPECT_EQ(CuentaEoi('A', 47), 0) << Todo();
  EXPECT_EQ(CuentaEoi('A', 158, "E010"), 0) << Todo();
  EXPECT_EQ(CuentaEoi('B', 94), 1) << Todo();  // the association stayed
}

TEST_F(FtamReal, E00EnSesionServidoraRechazadoSinLlamar) {
  Pagos(Binario(1000));
  Perfil('A', "SERVIDOR/CLIENTE = S\n");
  Arrancar();
  // An operator's connection request, as a menu sends it: that menu gets
  // the report 96, as every menu does, and the refusal.
  std::string e00(34, '\0');
  e00.replace(0, Sesion().size(), Sesion());
  const RunResult r = En('A', {"qvnq", "send", "78", "15", qvn::test::Hex(e00), "-a", "75", "-r", "2"}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err << Todo();
  std::string res(InformeMenu::kLongitud, '\0');
  res.replace(InformeMenu::kOffSesion, Sesion().size(), Sesion());
  res.replace(InformeMenu::kOffTexto, 18, "Conexion rechazada");
  EXPECT_NE(r.out.find("MSG type=10 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("body=" + qvn::test::Hex(res)), std::string::npos) << r.out;
  EXPECT_TRUE(Eoi('A', 96)) << Todo();
  EXPECT_EQ(CuentaEoi('A', 94), 0) << Todo();
  EXPECT_EQ(ReadFile(inst_.path("diario")), "");
}

TEST_F(FtamReal, DesconexionAutomaticaTrasA3PYLaSiguienteA1RLlamaDeNuevo) {
  Pagos(Binario(300000));
  for (char lado : {'A', 'B'}) Perfil(lado, "DESCONEXION AUTOMATICA = S\n");
  Arrancar();
  // B has not asked to receive: A calls, and B's server takes the offer.
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Todo();
  const RunResult envio = Zop('A', "Send", "PAGOS");
  ASSERT_EQ(envio.exit_code, 0) << envio.out << Todo();
  EXPECT_TRUE(qvn::test::EsperaHasta([&] { return Recibido(); })) << Todo();
  // Released after A3P: the server's A3R finds no controller, a new one
  // takes it (97) and stops.
  EXPECT_TRUE(Eoi('A', 114)) << Todo();
  EXPECT_TRUE(Eoi('A', 97)) << Todo();
  EXPECT_EQ(motores_[0]->Cuenta("Nuevo Ftam_Ctl(" + Sesion()), 2) << Todo();
  EXPECT_EQ(CuentaEoi('A', 94), 1) << Todo();

  ::unlink((Recibidos() + "/datos.bin").c_str());
  datos_ = Binario(200000);
  WriteFile(inst_.path("entrada/datos.bin"), datos_);
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Todo();
  const RunResult envio2 = Zop('A', "Send", "PAGOS");
  ASSERT_EQ(envio2.exit_code, 0) << envio2.out << Todo();
  EXPECT_TRUE(qvn::test::EsperaHasta([&] { return Recibido(); })) << Todo();
  // The next A1R took a third controller, which called again.
  EXPECT_EQ(CuentaEoi('A', 94), 2) << Todo();
  EXPECT_GE(motores_[0]->Cuenta("Nuevo Ftam_Ctl(" + Sesion()), 3) << Todo();
  EXPECT_EQ(CuentaEoi('B', 94), 0) << Todo();
}

TEST_F(FtamReal, ReceptorSoloEmisorRechazaLaActividadYAbortaLaAsociacion) {
  Pagos(Binario(100000));
  Perfil('B', "SENTIDO TRAFICO = E\n");
  Arrancar();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Todo();
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 130) << envio.out << Todo();
  EXPECT_TRUE(Eoi('B', 86)) << Todo();
  EXPECT_TRUE(Eoi('A', 158, "E030")) << Todo();
  EXPECT_TRUE(Servidor('A', A7I('E', 30))) << Todo();
  // On the wire: B's refusal of the activity (SDR, end code 7), then its
  // abort of the association (SAB, its code in EBCDIC); not one record.
  const auto abortada = [&] {
    const auto u = Unidades();
    const auto sdr = std::find_if(u.begin(), u.end(), [](const std::string& x) { return x.rfind("SDR7", 0) == 0; });
    return sdr != u.end() && std::find_if(sdr, u.end(), [](const std::string& x) {
                               return x.rfind("\xE2\xC1\xC2", 0) == 0;
                             }) != u.end();
  };
  EXPECT_TRUE(qvn::test::EsperaHasta(abortada)) << Todo();
  EXPECT_EQ(CuentaPdu("SFP"), 0);
  EXPECT_EQ(CuentaServidor('B', "Evento A2P"), 0) << LogServidor('B');
}

}  // namespace
