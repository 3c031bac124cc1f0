// The reception road over real processes: the test plays the engine (it
// writes the received buffer files and sends A2P, A4P, A7I and TACK), the
// unload converter is the converter double.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "convert/lib/plantilla.h"
#include "platform/perfil/log_operador.h"
#include "server/lib/diario_descarga.h"
#include "server/quirveng/tests/servidor_prueba.h"

namespace qvn::test {
namespace {

using Aviso = std::vector<std::string>;

// Whether process `pid` is stopped (state "T" in /proc/<pid>/stat): a server
// run with QVN_PRUEBA_PARADA has reached its stop point.
bool Detenido(pid_t pid) {
  const std::string s = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t p = s.rfind(')');
  return p != std::string::npos && p + 2 < s.size() && s[p + 2] == 'T';
}

class Recepcion : public InstallationTest {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<Servidor>(inst_);
    auto p = srv_->Perfil("PRES1", {"AP1", "AP2"});
    Pon(p.r.tipo_carga, "B");
    Pon(p.r.pst_recepcion, "posterior");
    Pon(p.r.excepcion, "excepcion");
    p.Guarda();
    setenv("QVN_PRUEBA_FICHEROS", "/recibidos/r1.dat", 1);
  }
  void TearDown() override { srv_->Para(); }
  void Arranca() {
    srv_->ArrancaMotor();
    srv_->ArrancaServidor();
  }
  // The engine has filled the buffers of both sessions; `cargado` 'C' as it
  // marks them at the activity's end.
  void Recibidos(int version = 52, char cargado = 0) {
    DatosTampon d;
    d.aplicaciones = {"AP1", "AP2"};
    d.version = version;
    d.cargado = cargado;
    d.completo = 'S';
    ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP1", 'R'), d));
    ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP2", 'R'), d));
  }
  void FinSesiones() {
    srv_->EnviaMotor(27, Protocolo("SAP1", "PRES1"));
    srv_->EnviaMotor(27, Protocolo("SAP2", "PRES1"));
  }
  // Both sessions offer PRES1 and are accepted, the first acceptance with
  // transfer number `numero`; the engine fills their buffers and ends them.
  void RecibeEntera(int numero) {
    srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
    srv_->EnviaMotor(25, Protocolo("SAP2", "PRES1"));
    ASSERT_TRUE(srv_->EsperaMotor(30, 2));
    EXPECT_EQ(srv_->Motor(30)[0].Codigo(2), numero);
    Recibidos();
    FinSesiones();
  }
  // A whole reception of PRES1, then its InitR; the server stops itself at
  // its test stop point, and the kill must find it stopped there. The InitR
  // request ends unanswered.
  void AnulaYMataEnLaParada() {
    ASSERT_NO_FATAL_FAILURE(RecibeEntera(1));
    ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "TRANSMITIDA"));
    auto anula = srv_->Pide("InitR", "PRES1");
    const pid_t pid = srv_->ProcesoServidor().Pid();
    ASSERT_TRUE(EsperaHasta([&] { return Detenido(pid); })) << ReadFile(inst_.path("log/PRES1R.log"));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(srv_->ProcesoServidor().Termina(), -1);
    unlink(srv_->ColaServidor().c_str());
    EXPECT_NE(anula->Termina(), 0);
  }
  // A numbered reception whose unload gives 73, given up and killed at the
  // closing's stop point `punto`.
  void AnuladaYMuertaEn(const char* punto) {
    Numera();
    WriteFile(inst_.path("log/salida.descargador52"), "73");
    setenv("QVN_PRUEBA_PARADA", punto, 1);
    Arranca();
    unsetenv("QVN_PRUEBA_PARADA");
    ASSERT_NO_FATAL_FAILURE(AnulaYMataEnLaParada());
  }
  std::string Programas() const {
    return FileExists(inst_.path("log/programas.txt")) ? ReadFile(inst_.path("log/programas.txt")) : "";
  }
  // Changes fields of the stored profile of PRES1.
  static void CambiaPerfil(const std::function<void(RegistroPerfilG&)>& cambio) {
    RegistroPerfilG r{};
    ASSERT_EQ(LeerPerfilPresentacion("PRES1", &r), 0);
    cambio(r);
    ASSERT_EQ(ModificarPerfilSesionZOP(kPerfilGPresentacion, r.presentacion, &r), 0);
  }
  // The profile of SetUp, numbering its transfers (INC SESION PRES).
  static void Numera() {
    CambiaPerfil([](RegistroPerfilG& r) { Pon(r.inc_sesion_pres, "S"); });
  }
  std::string Nsec() const {
    const std::string f = inst_.path("tmp/PRES1R.nsec");
    return FileExists(f) ? ReadFile(f) : "(ninguno)";
  }
  // Starts the server with the stop library preloaded (parada_borrado.c)
  // and `variable` naming where it stops itself; the engine double and
  // later servers run without it.
  void ArrancaServidorConParada(const char* variable, const std::string& valor) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string antes = asan != nullptr ? asan : "";
    const std::string bin = BinPath("");
    const std::string lib = bin.substr(0, bin.rfind('/', bin.size() - 2)) + "/lib/libparadaborrado.so";
    ASSERT_TRUE(FileExists(lib)) << lib;
    setenv("LD_PRELOAD", lib.c_str(), 1);
    setenv("ASAN_OPTIONS", (antes + ":verify_asan_link_order=0").c_str(), 1);
    setenv(variable, valor.c_str(), 1);
    srv_->ArrancaServidor();
    unsetenv(variable);
    unsetenv("LD_PRELOAD");
    if (asan != nullptr) {
      setenv("ASAN_OPTIONS", antes.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
  }
  std::unique_ptr<Servidor> srv_;
};

TEST_F(Recepcion, ReceiveAndUnload) {
  Arranca();
  auto recv = srv_->Pide("Recv", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  const auto a2r = srv_->Motor(30);
  EXPECT_EQ(a2r[0].Sesion(), "SAP1");
  EXPECT_EQ(a2r[1].Sesion(), "SAP2");
  EXPECT_EQ(a2r[0].Codigo(1), 0);
  EXPECT_EQ(a2r[0].Codigo(2), 1);
  const std::string tid = a2r[0].Texto();
  ASSERT_EQ(tid[0], 'R');
  EXPECT_EQ(a2r[1].Texto(), tid);
  Recibidos();
  FinSesiones();
  EXPECT_EQ(recv->Termina(), 0);
  EXPECT_EQ(Avisos(recv->Salida()), Aviso({"TRANSMITIENDO(" + tid + ")", "DESCARGANDO(" + tid + ")",
                                           "FINALIZADA(" + tid + ")", "_FIN(" + tid + ")"}));
  EXPECT_EQ(srv_->Motor(32).size(), 2u);
  EXPECT_NE(ReadFile(inst_.path("log/conversores.txt")).find("descargador52|PRES1"), std::string::npos);
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1R.ficheros")), "/recibidos/r1.dat\n");
  EXPECT_TRUE(FileExists(inst_.path("tmp/BD/log/" + tid + ".0000")));
  EXPECT_NE(Programas().find("posterior|PRES1|R|L00000001|R00000001|APLIC1|" + inst_.path("tmp/PRES1R.ficheros")),
            std::string::npos)
      << Programas();
  for (const char* ext : {".lck", ".rel", ".sts"}) EXPECT_FALSE(FileExists(inst_.path(std::string("tmp/PRES1R") + ext)));
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'R')));
}

TEST_F(Recepcion, OfferAndConfirmationWhileUnloading) {
  // The unload runs until the test has had the answer to its TACK.
  const std::string puerta = inst_.path("tmp/puerta");
  setenv("QVN_PRUEBA_PUERTA", puerta.c_str(), 1);
  Arranca();
  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  srv_->EnviaMotor(25, Protocolo("SAP2", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  EXPECT_EQ(srv_->Motor(30)[1].Texto(), srv_->Motor(30)[0].Texto());
  Recibidos();
  FinSesiones();
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "DESCARGANDO"));
  srv_->EnviaMotor(34, Protocolo("SAP2", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(35, 1));
  WriteFile(puerta, "");
  unsetenv("QVN_PRUEBA_PUERTA");
  ASSERT_TRUE(srv_->EsperaMotor(35, 2));
  const auto ack = srv_->Motor(35);
  EXPECT_EQ(ack[0].Sesion(), "SAP2");
  EXPECT_EQ(ack[0].Codigo(1), 1);
  EXPECT_EQ(ack[1].Sesion(), "SAP1");  // the presentation's first session
  EXPECT_EQ(ack[1].Codigo(1), 0);
  EXPECT_EQ(srv_->Motor(35).size(), 2u);
}

// An offer that arrives while a delivered reception still closes (its post
// program runs) starts the machine again at "INICIO": a presentation that
// numbers its transfers then expects the next number, so that the sender's
// resumption of the transfer just delivered is refused instead of being
// delivered twice.
TEST_F(Recepcion, OfferWhileTheDeliveryClosesExpectsTheNextNumber) {
  const std::string puerta = inst_.path("tmp/puerta");
  const std::string dentro = inst_.path("tmp/dentro");
  WriteFile(inst_.path("bin/lento"), "#!/bin/sh\n: > " + dentro + "\nwhile [ ! -e " + puerta +
                                         " ]; do sleep 0.05; done\n");
  chmod(inst_.path("bin/lento").c_str(), 0755);
  PerfilPresentacion p("PRES1", "L00000001", "R00000001", {"AP1", "AP2"});
  Pon(p.r.tipo_carga, "B");
  Pon(p.r.inc_sesion_pres, "S");
  Pon(p.r.pst_recepcion, "lento");
  ASSERT_EQ(ModificarPerfilSesionZOP(kPerfilGPresentacion, p.r.presentacion, &p.r), 0);
  Arranca();
  ASSERT_NO_FATAL_FAILURE(RecibeEntera(1));
  ASSERT_TRUE(EsperaHasta([&] { return FileExists(dentro); }));
  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));  // the sender resumes
  WriteFile(puerta, "");
  ASSERT_TRUE(srv_->EsperaMotor(30, 3));
  EXPECT_EQ(srv_->Motor(30)[2].Codigo(2), 2);
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1R.nsec")), "1");
  EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find("Entro en estado INICIO (secuencia=2)"), std::string::npos);
}

TEST_F(Recepcion, FailedUnloadThenUnloadAgain) {
  WriteFile(inst_.path("log/salida.descargador52"), "73");
  Arranca();
  auto recv = srv_->Pide("Recv", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  Recibidos();
  FinSesiones();
  EXPECT_EQ(recv->Termina(), 73);
  EXPECT_EQ(Avisos(recv->Salida()).back().rfind("TRANSMITIDA(R", 0), 0u);
  EXPECT_NE(Programas().find("excepcion|PRES1|R|0073|"), std::string::npos) << Programas();
  EXPECT_TRUE(FileExists(srv_->Tampon("AP1", 'R')));
  // The sender's confirmation request hears the failure's code.
  srv_->EnviaMotor(34, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(35, 1));
  EXPECT_EQ(srv_->Motor(35)[0].Codigo(1), 73);
  WriteFile(inst_.path("log/salida.descargador52"), "0");
  auto [rc, avisos] = srv_->Peticion("UnloadR", "PRES1");
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(avisos.size(), 3u);
  EXPECT_EQ(avisos[0].rfind("DESCARGANDO(R", 0), 0u);
  EXPECT_EQ(avisos[2].rfind("_FIN(R", 0), 0u);
  EXPECT_EQ(Fondo::Cuenta(ReadFile(inst_.path("log/conversores.txt")), "descargador52|PRES1"), 2);
  // The unload done, the closing sends the final confirmation.
  ASSERT_TRUE(srv_->EsperaMotor(35, 2));
  EXPECT_EQ(srv_->Motor(35)[1].Codigo(1), 0);
}

// An unload that refuses a file gives the converter's reason (which file,
// what was wrong) where the operator looks: the server's log, the operator
// log's entry 022 beside the code, and each requester before its final
// notice, the reception's own "Recv" and each "UnloadR" that fails again.
// A run that gives no reason prints none: an earlier one is not reused.
TEST_F(Recepcion, UnloadFailureReasonReachesLogAndEveryRequester) {
  const std::string primero = "fichero /recibidos/r1.dat (numero 1) rechazado: bloque de cabecera de fichero no valido";
  const std::string segundo = "fichero /recibidos/r1.dat (numero 1) rechazado: registro INICIO no valido";
  WriteFile(inst_.path("log/salida.descargador52"), "99");
  WriteFile(inst_.path("log/motivo.descargador52"), primero + "\n");
  Arranca();
  auto recv = srv_->Pide("Recv", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  Recibidos();
  FinSesiones();
  EXPECT_EQ(recv->Termina(), 99);
  EXPECT_NE(recv->Salida().find("Motivo = " + primero + "\nEstado = TRANSMITIDA(R"), std::string::npos)
      << recv->Salida();
  EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find("Motivo: " + primero), std::string::npos);
  EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1R.mot")));

  WriteFile(inst_.path("log/salida.descargador52"), "66");
  WriteFile(inst_.path("log/motivo.descargador52"), segundo + "\n");
  auto otra = srv_->Pide("UnloadR", "PRES1");
  EXPECT_EQ(otra->Termina(), 66);
  EXPECT_NE(otra->Salida().find("Motivo = " + segundo + "\nEstado = TRANSMITIDA(R"), std::string::npos)
      << otra->Salida();

  std::remove(inst_.path("log/motivo.descargador52").c_str());
  auto sin = srv_->Pide("UnloadR", "PRES1");
  EXPECT_EQ(sin->Termina(), 66);
  EXPECT_EQ(sin->Salida().find("Motivo"), std::string::npos) << sin->Salida();

  // The operator log: entry 022 with the code and the reason, once per
  // failure that gave one.
  std::vector<std::string> entradas;
  for (const std::string& e : EntradasOperador(inst_.path("log/quirveng.log"), "PRES1"))
    if (e.rfind("022 ", 0) == 0) entradas.push_back(e.substr(4));
  ASSERT_EQ(entradas.size(), 3u);
  int con_motivo = 0;
  for (const std::string& m : entradas) {
    if (m.rfind("Error en la descarga: HDRFILE: " + primero.substr(0, 30), 0) == 0) ++con_motivo;
    if (m.rfind("Error en la descarga: READ_CTRL: " + segundo.substr(0, 30), 0) == 0) ++con_motivo;
  }
  EXPECT_EQ(con_motivo, 2);
}

TEST_F(Recepcion, ReceivedButNotUnloadedRefusesOffersAndCancels) {
  WriteFile(inst_.path("log/salida.descargador52"), "73");
  Arranca();
  auto recv = srv_->Pide("Recv", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  Recibidos();
  FinSesiones();
  ASSERT_EQ(recv->Termina(), 73);
  // A new offer while the data wait for their unload: refused, no text.
  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 3));
  EXPECT_EQ(srv_->Motor(30)[2].Codigo(1), 1);
  EXPECT_EQ(srv_->Motor(30)[2].Texto(), "");
  // A confirmation request: the unload's failure now, the final ACK at the
  // end.
  srv_->EnviaMotor(34, Protocolo("SAP2", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(35, 1));
  EXPECT_EQ(srv_->Motor(35)[0].Codigo(1), 73);
  for (const char* op : {"Recv", "EndR"}) EXPECT_EQ(srv_->Peticion(op, "PRES1").first, 201) << op;
  auto [rc, avisos] = srv_->Peticion("InitR", "PRES1");
  EXPECT_EQ(rc, 94);
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(avisos[0].rfind("FINALIZADA(R", 0), 0u);
  ASSERT_TRUE(srv_->EsperaMotor(35, 2));
  EXPECT_EQ(srv_->Motor(35)[1].Sesion(), "SAP1");
  EXPECT_EQ(srv_->Motor(35)[1].Codigo(1), 0);
  EXPECT_EQ(Fondo::Cuenta(ReadFile(inst_.path("log/conversores.txt")), "descargador52|PRES1"), 1);
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'R')));
}

// A failed unload: the exception program runs before the unload's record, so
// that the operator's last notice is the unload's result, even when that
// program cannot start (its 045 record comes first).
TEST_F(Recepcion, FailedUnloadsRecordComesAfterTheExceptionProgram) {
  CambiaPerfil([](RegistroPerfilG& r) { Pon(r.excepcion, "./utils/U_EXCEPCION"); });
  WriteFile(inst_.path("log/salida.descargador52"), "73");
  Arranca();
  ASSERT_NO_FATAL_FAILURE(RecibeEntera(1));
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "TRANSMITIDA"));
  const auto entradas = EntradasOperador(inst_.path("log/quirveng.log"), "PRES1");
  ASSERT_GE(entradas.size(), 2u);
  const std::string& penultima = entradas[entradas.size() - 2];
  const std::string& ultima = entradas.back();
  EXPECT_EQ(penultima.rfind("045 Error al lanzar programa de excepcion ./utils/U_EXCEPCION", 0), 0u) << penultima;
  EXPECT_EQ(ultima.rfind("022 Error en la descarga: WRITE_OUT", 0), 0u) << ultima;
}

// A server killed while it closes a reception given up with "InitR", right
// after the closing's end-of-transfer line: the next server completes that
// closing at start, without a request and with the give-up's result, and
// says so; a second "InitR" hears that the first one gave the reception up,
// after the sender's confirmation request too, and the next offer is a new
// transfer, numbered after the one given up.
TEST_F(Recepcion, GiveUpKilledWhileClosingIsCompletedByTheNextServer) {
  ASSERT_NO_FATAL_FAILURE(AnuladaYMuertaEn("NotificaFin"));
  const std::string log = inst_.path("log/PRES1R.log");
  EXPECT_NE(ReadFile(log).find("[NotificaFin]:94"), std::string::npos) << ReadFile(log);
  const std::string fin = "[FIN PRESENTACION][PRES1][RECEPCION]: RESULTADO [94]";
  EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin), 0);
  EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'R')));

  srv_->ArrancaServidor();
  EXPECT_TRUE(EsperaHasta([&] {
    return Fondo::Cuenta(ReadFile(log), fin) == 1 && !FileExists(srv_->Lck("PRES1", 'R'));
  })) << ReadFile(log);
  const std::string linea =
      "recepcion PRES1 finalizada con el resultado 94 sin cerrar al parar el servidor anterior: se completa su cierre";
  EXPECT_TRUE(srv_->ProcesoServidor().Espera(linea)) << srv_->ProcesoServidor().Salida();
  EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find(linea), std::string::npos);
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'R')));
  EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1R.dsc")));
  EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1R.cie")));
  EXPECT_EQ(Nsec(), "1");

  // The sender's confirmation request (its CONFIRMAR DESCARGAS) starts no
  // transfer: the give-ups asked after it still hear the first one's.
  const std::size_t acks = srv_->Motor(35).size();
  srv_->EnviaMotor(34, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(35, acks + 1));
  for (int i = 0; i < 2; ++i) {
    auto otra = srv_->Pide("InitR", "PRES1");
    EXPECT_EQ(otra->Termina(), 94);
    EXPECT_NE(otra->Salida().find("Motivo = recepcion PRES1 ya anulada por el InitR anterior"), std::string::npos)
        << otra->Salida();
  }
  EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin), 1);
  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 3));
  EXPECT_EQ(srv_->Motor(30)[2].Codigo(1), 0);
  EXPECT_EQ(srv_->Motor(30)[2].Codigo(2), 2);
}

// A server killed right after the closing of a give-up removed the pending
// mark: the mark goes last, after the give-up's "RESULTADO [94]" line, so
// the line is there and the next server has nothing left to close (the
// next offer is a new transfer).
TEST_F(Recepcion, GiveUpKilledAtThePendingMarksRemovalHasItsEndLine) {
  Numera();
  WriteFile(inst_.path("log/salida.descargador52"), "73");
  srv_->ArrancaMotor();
  // Only the server stops itself, right after it removed PRES1R.lck.
  ASSERT_NO_FATAL_FAILURE(ArrancaServidorConParada("QVN_PRUEBA_PARADA_BORRADO", "/PRES1R.lck"));
  ASSERT_NO_FATAL_FAILURE(AnulaYMataEnLaParada());
  // It stopped with the mark just removed.
  const std::string log = inst_.path("log/PRES1R.log");
  ASSERT_FALSE(FileExists(srv_->Lck("PRES1", 'R')));
  const std::string fin = "[FIN PRESENTACION][PRES1][RECEPCION]: RESULTADO [94]";
  EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin), 1) << ReadFile(log);
  EXPECT_EQ(Nsec(), "1");

  srv_->ArrancaServidor();
  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 3));
  EXPECT_EQ(srv_->Motor(30)[2].Codigo(1), 0);
  EXPECT_EQ(srv_->Motor(30)[2].Codigo(2), 2);
  EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin), 1);
}

// A server killed between the closing's end line and the journal's mark
// that says it is written: the next server finds the line where the
// journal says it went and completes the closing without writing it again.
TEST_F(Recepcion, GiveUpKilledBetweenTheEndLineAndItsMarkHasTheLineOnce) {
  ASSERT_NO_FATAL_FAILURE(AnuladaYMuertaEn("FinCierre"));
  // It stopped with the line written and its mark not.
  const std::string log = inst_.path("log/PRES1R.log");
  const std::string cie = inst_.path("tmp/PRES1R.cie");
  const std::string fin = "[FIN PRESENTACION][PRES1][RECEPCION]: RESULTADO [94]";
  EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin), 1) << ReadFile(log);
  ASSERT_TRUE(FileExists(cie));
  EXPECT_NE(ReadFile(cie).find("\nL "), std::string::npos) << ReadFile(cie);
  EXPECT_EQ(ReadFile(cie).find("\nF\n"), std::string::npos) << ReadFile(cie);
  EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'R')));

  srv_->ArrancaServidor();
  EXPECT_TRUE(EsperaHasta([&] { return !FileExists(srv_->Lck("PRES1", 'R')) && !FileExists(cie); }))
      << ReadFile(log);
  EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin), 1) << ReadFile(log);
  EXPECT_EQ(Nsec(), "1");
}

// A server killed while it writes a state record leaves the record's
// temporary beside it; the next server's start removes the temporaries of
// writers no longer running, and nothing else: not a running writer's, not
// a link of that name (nor what it names), not a name of another pattern.
TEST_F(Recepcion, ServerStartRemovesTheStateRecordTemporaryAKilledServerLeft) {
  srv_->ArrancaMotor();
  ASSERT_NO_FATAL_FAILURE(ArrancaServidorConParada("QVN_PRUEBA_PARADA_RENOMBRADO", "/PRES1R.sts.tmp."));
  auto recv = srv_->Pide("Recv", "PRES1");
  const pid_t pid = srv_->ProcesoServidor().Pid();
  ASSERT_TRUE(EsperaHasta([&] { return Detenido(pid); })) << srv_->ProcesoServidor().Salida();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(srv_->ProcesoServidor().Termina(), -1);
  unlink(srv_->ColaServidor().c_str());
  EXPECT_NE(recv->Termina(), 0);
  // What the killed server left: its temporary, named with its pid.
  std::vector<std::string> dejados;
  for (const auto& e : std::filesystem::directory_iterator(inst_.path("tmp"))) {
    const std::string n = e.path().filename().string();
    if (n.rfind("PRES1R.sts.tmp." + std::to_string(pid) + ".", 0) == 0) dejados.push_back(n);
  }
  ASSERT_EQ(dejados.size(), 1u);

  const std::string vivo = std::to_string(getpid()), muerto = std::to_string(pid);
  const std::string objetivo = inst_.path("objetivo");
  WriteFile(objetivo, "ajeno");
  struct Caso {
    std::string nombre;
    bool enlace;
    bool queda;
  };
  const Caso casos[] = {
      {dejados[0], false, false},
      {"PRES2E.sts.tmp." + muerto + ".7", false, false},
      {"PRES1R.sts.tmp." + vivo + ".1", false, true},  // a writer still running
      {"PRES3R.sts.tmp." + muerto + ".2", true, true},
      {"PRES1R.sts.tmp." + muerto, false, true},
      {"PRES1R.sts.tmp." + muerto + ".1x", false, true},
      {"PRES1X.sts.tmp." + muerto + ".1", false, true},
      {"PRES1R.rel.tmp." + muerto + ".1", false, true},
  };
  for (const Caso& c : casos) {
    const std::string ruta = inst_.path("tmp/" + c.nombre);
    if (c.enlace) {
      ASSERT_EQ(symlink(objetivo.c_str(), ruta.c_str()), 0);
    } else if (c.nombre != dejados[0]) {
      WriteFile(ruta, "x");
    }
  }
  srv_->ArrancaServidor();
  ASSERT_TRUE(srv_->ProcesoServidor().Espera("2 temporales de registros de estado de un servidor anterior borrados de " +
                                             inst_.path("tmp")))
      << srv_->ProcesoServidor().Salida();
  for (const Caso& c : casos) {
    struct stat st;
    EXPECT_EQ(lstat(inst_.path("tmp/" + c.nombre).c_str(), &st) == 0, c.queda) << c.nombre;
  }
  EXPECT_EQ(ReadFile(objetivo), "ajeno");
}

// A closing journal beside a pending reception is taken at start only when
// its number is the reception's: the number its buffers carry or, once the
// closing removed them, the number it stored or the next one. One of
// another transfer is set aside and the reception goes on as if no closing
// had begun (received whole: unloaded; without buffers: waiting); one
// whose end line is marked written is closed without writing it again.
TEST_F(Recepcion, ClosingJournalIsTakenOnlyWithTheReceptionsNumber) {
  Numera();
  struct Caso {
    const char* nombre;
    int tampones;         // the number the buffers carry; -1: no buffers
    const char* nsec;     // the last number stored
    const char* diario;   // the closing journal beside the pending mark
    bool suyo;            // taken: the give-up is completed
    int lineas_fin;       // "RESULTADO [94]" lines its completion writes
  };
  const Caso casos[] = {
      {"its own number, in its buffers", 5, "4", "C 94 5\nS\nP\n", true, 1},
      {"another transfer's number, buffers received whole", 5, "4", "C 94 3\nS\nP\n", false, 0},
      {"buffers removed, its number stored", -1, "5", "C 94 5\nS\nP\n", true, 1},
      {"buffers removed, its number not stored", -1, "4", "C 94 5\nS\nP\n", true, 1},
      {"buffers removed, another transfer's number", -1, "5", "C 94 3\nS\nP\n", false, 0},
      {"its own, its end line written", 5, "4", "C 94 5\nS\nP\nF\n", true, 0},
  };
  const std::string log = inst_.path("log/PRES1R.log");
  const std::string cie = inst_.path("tmp/PRES1R.cie");
  const std::string fin94 = "[FIN PRESENTACION][PRES1][RECEPCION]: RESULTADO [94]";
  const std::string fin0 = "[FIN PRESENTACION][PRES1][RECEPCION]: RESULTADO [0]";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    for (const std::string& f : {log, cie + ".ajeno", inst_.path("log/conversores.txt")}) unlink(f.c_str());
    if (c.tampones >= 0) {
      DatosTampon d;
      d.aplicaciones = {"AP1", "AP2"};
      d.completo = 'S';
      d.numero = c.tampones;
      ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP1", 'R'), d));
      ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP2", 'R'), d));
    }
    WriteFile(srv_->Lck("PRES1", 'R'), "");
    WriteFile(inst_.path("tmp/PRES1R.nsec"), c.nsec);
    WriteFile(cie, c.diario);
    Arranca();
    if (c.suyo) {
      EXPECT_TRUE(EsperaHasta([&] { return !FileExists(srv_->Lck("PRES1", 'R')) && !FileExists(cie); }))
          << ReadFile(log);
      EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin94), c.lineas_fin) << ReadFile(log);
      EXPECT_FALSE(FileExists(cie + ".ajeno"));
      EXPECT_FALSE(FileExists(inst_.path("log/conversores.txt")));
    } else {
      // Waited for until the reception goes on, or its give-up is closed.
      const auto salida = [&] { return srv_->ProcesoServidor().Salida(); };
      EXPECT_TRUE(EsperaHasta([&] {
        const bool sigue = c.tampones >= 0 ? Fondo::Cuenta(ReadFile(log), fin0) > 0
                                           : salida().find("recepcion PRES1 incompleta") != std::string::npos;
        return sigue || Fondo::Cuenta(ReadFile(log), fin94) > 0;
      })) << salida();
      EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin94), 0) << ReadFile(log);
      EXPECT_NE(salida().find("diario de cierre " + cie + " de la recepcion PRES1 es de la transferencia 3, no de "
                              "esta"),
                std::string::npos)
          << salida();
      EXPECT_EQ(ReadFile(cie + ".ajeno"), c.diario);
      if (c.tampones >= 0) {
        EXPECT_EQ(Fondo::Cuenta(ReadFile(log), fin0), 1) << ReadFile(log);
        EXPECT_NE(ReadFile(inst_.path("log/conversores.txt")).find("descargador52|PRES1"), std::string::npos);
        EXPECT_EQ(Nsec(), "5");
      } else {
        EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'R')));
      }
    }
    srv_->Para();
    for (const char* ext : {".lck", ".sts", ".rel", ".dsc", ".cie"}) unlink(inst_.path(std::string("tmp/PRES1R") + ext).c_str());
    for (const char* a : {"AP1", "AP2"}) unlink(srv_->Tampon(a, 'R').c_str());
  }
}

// A presentation that numbers its transfers: "InitR" of a reception whose
// data arrived whole (its unload failed) spends its number, as the sender
// did when the activity ended, so the next offer is expected with the next
// number; "InitR" of one stopped half way spends none, so that its sender's
// new attempt under the same number is taken.
TEST_F(Recepcion, InitRSpendsTheNumberOnlyOfAReceptionThatArrivedWhole) {
  Numera();
  WriteFile(inst_.path("log/salida.descargador52"), "73");
  Arranca();
  ASSERT_NO_FATAL_FAILURE(RecibeEntera(1));
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "TRANSMITIDA"));
  EXPECT_EQ(srv_->Peticion("InitR", "PRES1").first, 94);
  EXPECT_EQ(Nsec(), "1");
  EXPECT_NE(ReadFile(inst_.path("log/PRES1R.log")).find("se guarda su numero 1"), std::string::npos);

  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 3));
  EXPECT_EQ(srv_->Motor(30)[2].Codigo(1), 0);
  EXPECT_EQ(srv_->Motor(30)[2].Codigo(2), 2);
  srv_->EnviaMotor(28, Protocolo("SAP1", "PRES1", 40));
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "INTERRUMPIDA"));
  EXPECT_EQ(srv_->Peticion("InitR", "PRES1").first, 94);
  EXPECT_EQ(Nsec(), "1");

  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 4));
  EXPECT_EQ(srv_->Motor(30)[3].Codigo(2), 2);
}

// A server killed while it closed a reception whose data arrived whole,
// before or after it stored the reception's number: the closing done again
// (by "InitR" after a failed unload, or at start after an unload that
// ended whole) stores the number that transfer's data carry, never the
// next one.
TEST_F(Recepcion, ClosingDoneAgainAfterAKillStoresTheTransfersOwnNumber) {
  Numera();
  struct Caso {
    const char* nombre;
    const char* diario;  // what the unload journal shows
    const char* nsec;    // the ".nsec" the killed server left
  };
  const Caso casos[] = {
      {"failed unload given up, killed before its number", "E 73\n", "4"},
      {"failed unload given up, killed after its number", "E 73\n", "5"},
      {"unload ended whole, killed before its number", "F\n", "4"},
      {"unload ended whole, killed after its number", "F\n", "5"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    DatosTampon d;
    d.aplicaciones = {"AP1", "AP2"};
    d.completo = 'S';
    d.numero = 5;
    ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP1", 'R'), d));
    ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP2", 'R'), d));
    WriteFile(srv_->Lck("PRES1", 'R'), "");
    WriteFile(inst_.path("tmp/PRES1R.dsc"), c.diario);
    WriteFile(inst_.path("tmp/PRES1R.nsec"), c.nsec);
    Arranca();
    if (c.diario[0] == 'E') {
      EXPECT_EQ(srv_->Peticion("InitR", "PRES1").first, 94);
    }
    // The pending mark goes last of the reception's files, after its number.
    EXPECT_TRUE(EsperaHasta([&] { return !FileExists(srv_->Lck("PRES1", 'R')); }));
    EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1R.dsc")));
    EXPECT_EQ(Nsec(), "5");
    srv_->Para();
  }
}

TEST_F(Recepcion, InterruptResumeAndCancel) {
  Arranca();
  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 1));
  const std::string tid = srv_->Motor(30)[0].Texto();
  // An incident on the only receiving session (engine code 40).
  srv_->EnviaMotor(28, Protocolo("SAP1", "PRES1", 40));
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "INTERRUMPIDA"));
  EXPECT_NE(Programas().find("excepcion|PRES1|R|0140|"), std::string::npos) << Programas();
  // The remote resumes with the same transfer identifier.
  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  EXPECT_EQ(srv_->Motor(30)[1].Texto(), tid);
  EXPECT_EQ(srv_->Motor(30)[1].Codigo(1), 0);
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "TRANSMITIENDO"));
  // "EndR": one end order (20) per receiving session; the engine reports it.
  auto fin = srv_->Pide("EndR", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(20, 1));
  EXPECT_EQ(srv_->Motor(20)[0].cuerpo.size(), 2u * 54);
  EXPECT_EQ(srv_->Motor(20)[0].Sesion(), "SAP1");
  srv_->EnviaMotor(28, Protocolo("SAP1", "PRES1", 10));
  EXPECT_EQ(fin->Termina(), 110);
  // "UnloadR" on an incomplete reception is refused; "InitR" cancels.
  EXPECT_EQ(srv_->Peticion("UnloadR", "PRES1").first, 201);
  auto [rc, avisos] = srv_->Peticion("InitR", "PRES1");
  EXPECT_EQ(rc, 94);
  EXPECT_EQ(avisos, Aviso({"FINALIZADA(" + tid + ")", "_FIN(" + tid + ")"}));
  EXPECT_FALSE(FileExists(srv_->Lck("PRES1", 'R')));
}

TEST_F(Recepcion, LocalResumeOfTheUnfinishedSessionOnly) {
  Arranca();
  srv_->EnviaMotor(25, Protocolo("SAP1", "PRES1"));
  srv_->EnviaMotor(25, Protocolo("SAP2", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  const std::string tid = srv_->Motor(30)[0].Texto();
  // SAP1 ends its reception, SAP2 breaks off.
  Recibidos();
  srv_->EnviaMotor(27, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(32, 1));
  srv_->EnviaMotor(28, Protocolo("SAP2", "PRES1", 40));
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "INTERRUMPIDA"));
  // Not complete: no unload, and an end order does not fit here.
  EXPECT_EQ(srv_->Peticion("UnloadR", "PRES1").first, 201);
  EXPECT_EQ(srv_->Peticion("EndR", "PRES1").first, 201);
  // "Recv" resumes SAP2 alone, under the transfer identifier of the start.
  auto recv = srv_->Pide("Recv", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(30, 3));
  const auto a2r = srv_->Motor(30);
  EXPECT_EQ(a2r[2].Sesion(), "SAP2");
  EXPECT_EQ(a2r[2].Codigo(1), 0);
  EXPECT_EQ(a2r[2].Texto(), tid);
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "TRANSMITIENDO"));
  srv_->EnviaMotor(27, Protocolo("SAP2", "PRES1"));
  EXPECT_EQ(recv->Termina(), 0);
  EXPECT_EQ(Avisos(recv->Salida()).back(), "_FIN(" + tid + ")");
  EXPECT_EQ(srv_->Motor(30).size(), 3u);
}

TEST_F(Recepcion, UnknownCsbVersionIsNotUnloaded) {
  Arranca();
  auto recv = srv_->Pide("Recv", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  Recibidos(40);
  FinSesiones();
  EXPECT_EQ(recv->Termina(), 1);
  EXPECT_EQ(Avisos(recv->Salida()).back().rfind("TRANSMITIDA(R", 0), 0u);
  EXPECT_FALSE(FileExists(inst_.path("log/conversores.txt")));
  EXPECT_NE(ReadFile(inst_.path("log/PRES1R.log")).find("Version CSB 40 sin conversor de descarga"),
            std::string::npos);
  EXPECT_NE(recv->Salida().find("Motivo = version CSB 40 de los tampones recibidos sin conversor de descarga\n"),
            std::string::npos)
      << recv->Salida();
}

TEST_F(Recepcion, PendingStateWithoutStateAnswers96) {
  // A pending reception whose buffers read as loaded but not received: a
  // state that a reception machine does not have.
  DatosTampon d;
  d.aplicaciones = {"AP1", "AP2"};
  ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP1", 'R'), d));
  ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP2", 'R'), d));
  WriteFile(srv_->Lck("PRES1", 'R'), "");
  Arranca();
  auto [rc, avisos] = srv_->Peticion("Recv", "PRES1");
  EXPECT_EQ(rc, 96);
  EXPECT_EQ(avisos, Aviso({"_FIN()"}));
}

TEST_F(Recepcion, ProfileWithoutSessionsDoesNotLeaveItsRequesterWaiting) {
  PerfilPresentacion("VACIA", "L00000001", "R00000001", {}).Guarda();
  Arranca();
  auto recv = srv_->Pide("Recv", "VACIA");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO"));
  ASSERT_TRUE(srv_->EsperaSts("VACIA", 'R', "TRANSMITIENDO"));
  EXPECT_TRUE(srv_->EsperaLck("VACIA", 'R'));
  srv_->EnviaMotor(27, Protocolo("SX", "VACIA"));
  EXPECT_EQ(recv->Termina(), 0);
  EXPECT_EQ(Avisos(recv->Salida()).back().rfind("_FIN(R", 0), 0u);
  EXPECT_FALSE(FileExists(srv_->Lck("VACIA", 'R')));
}

// A server killed once it had accepted a reception, before its next state
// (the pending marker and the first state's record left): the engine went on
// and received the whole file, and the sender counts it delivered, but the
// reception's end died with the server. The next server finds the reception
// whole from its buffers and unloads it at start, once; a reception still
// incomplete waits for its sender and unloads nothing.
TEST_F(Recepcion, AcceptedByAKilledServerAndUnloadedByTheNext) {
  DatosTampon parcial;
  parcial.aplicaciones = {"AP1", "AP2"};
  parcial.confirmados = 3;
  ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP1", 'R'), parcial));
  ASSERT_TRUE(EscribeTampon(srv_->Tampon("AP2", 'R'), parcial));
  WriteFile(srv_->Lck("PRES1", 'R'), "");
  WriteFile(srv_->Sts("PRES1", 'R'), "");
  Arranca();
  // A request answered by the main loop: the start-up scan is over.
  EXPECT_NE(srv_->Peticion("LoadE", "NOEXISTE").first, 0);
  EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'R')));
  EXPECT_TRUE(FileExists(srv_->Tampon("AP1", 'R')));
  EXPECT_FALSE(FileExists(inst_.path("log/conversores.txt")));
  srv_->Para();
  // The engine ends the reception while no server runs.
  Recibidos(52, 'C');
  srv_->ArrancaServidor();
  for (int i = 0; i < 3000 && FileExists(srv_->Lck("PRES1", 'R')); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(FileExists(srv_->Lck("PRES1", 'R')));
  EXPECT_EQ(Fondo::Cuenta(ReadFile(inst_.path("log/conversores.txt")), "descargador52|PRES1"), 1);
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1R.ficheros")), "/recibidos/r1.dat\n");
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'R')));
}

// A reception whose unload ended whole while no server watched it (the
// converter outlived a killed server): the next server completes it at
// start, with its end-of-transfer steps and without unloading again; a
// request afterwards starts a new reception.
TEST_F(Recepcion, ServerStartCompletesAReceptionWhoseUnloadEndedWhole) {
  Recibidos();
  WriteFile(srv_->Lck("PRES1", 'R'), "");
  WriteFile(srv_->Sts("PRES1", 'R'), "");
  WriteFile(inst_.path("tmp/PRES1R.dsc"), "F\n");
  Arranca();
  // The pending mark goes last of the presentation's files.
  EXPECT_TRUE(EsperaHasta([&] { return !FileExists(srv_->Lck("PRES1", 'R')); }));
  EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1R.dsc")));
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'R')));
  EXPECT_FALSE(FileExists(inst_.path("log/conversores.txt")));
  for (int i = 0; i < 2000 && Programas().find("posterior|PRES1|R|") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(Programas().find("posterior|PRES1|R|"), std::string::npos) << Programas();
  EXPECT_NE(ReadFile(inst_.path("log/PRES1R.log")).find("Descarga ya terminada"), std::string::npos);
}

// "UnloadR" of a reception left waiting after a failed run, whose unload
// then ended whole (a converter of an earlier server): no second unload.
TEST_F(Recepcion, UnloadRequestAfterAnUnloadThatEndedWholeDoesNotUnloadAgain) {
  WriteFile(inst_.path("log/salida.descargador52"), "73");
  Arranca();
  auto recv = srv_->Pide("Recv", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(30, 2));
  Recibidos();
  FinSesiones();
  EXPECT_EQ(recv->Termina(), 73);
  WriteFile(inst_.path("tmp/PRES1R.dsc"), "F\n");
  WriteFile(inst_.path("log/salida.descargador52"), "0");
  auto [rc, avisos] = srv_->Peticion("UnloadR", "PRES1");
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.back().rfind("_FIN(R", 0), 0u);
  EXPECT_EQ(Fondo::Cuenta(ReadFile(inst_.path("log/conversores.txt")), "descargador52|PRES1"), 1);
  EXPECT_FALSE(FileExists(srv_->Lck("PRES1", 'R')));
}

// An unload still running when the server starts (its journal locked) is
// waited for: the reception ends when it ends, judged by its journal.
TEST_F(Recepcion, AnUnloadStillRunningAtStartIsWaitedFor) {
  Recibidos();
  WriteFile(srv_->Lck("PRES1", 'R'), "");
  const std::string diario = inst_.path("tmp/PRES1R.dsc");
  const int fd = open(diario.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Arranca();
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'R', "DESCARGANDO", 20000));
  EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'R')));
  ASSERT_EQ(write(fd, "F\n", 2), 2);
  close(fd);  // the running unload ends
  for (int i = 0; i < 2000 && FileExists(srv_->Lck("PRES1", 'R')); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(FileExists(srv_->Lck("PRES1", 'R')));
  EXPECT_FALSE(FileExists(inst_.path("log/conversores.txt")));
}

// A journal that is not a regular file (a FIFO, a link) is never waited on
// nor followed: the server that starts over it answers requests, names the
// file and what it is on its log and output, and touches nothing. The
// presentation waits for the operator: the reception as after a failed
// unload (its journal set aside, listed, then unloaded by "UnloadR"), the
// emission with nothing of a closing done by itself.
TEST_F(Recepcion, JournalThatIsNotARegularFileNeverHoldsTheServer) {
  struct Caso {
    char direccion;
    bool fifo;  // else a link to a file of someone else's
    const char* que;
  };
  const Caso casos[] = {
      {'E', true, "FIFO"},
      {'E', false, "enlace simbolico"},
      {'R', true, "FIFO"},
      {'R', false, "enlace simbolico"},
  };
  const std::string ajeno = inst_.path("ajeno.txt");
  srv_->ArrancaMotor();
  for (const Caso& c : casos) {
    const std::string diario = inst_.path(c.direccion == 'E' ? "tmp/PRES1E.cie" : "tmp/PRES1R.dsc");
    SCOPED_TRACE(diario + " " + c.que);
    WriteFile(ajeno, "C 0 7\nS\n");
    for (const std::string& f : {diario, diario + ".rechazado", srv_->Lck("PRES1", 'E'), inst_.path("log/log_g.txt"),
                                 inst_.path("log/conversores.txt")}) {
      unlink(f.c_str());
    }
    WriteFile(srv_->Lck("PRES1", c.direccion), "");
    if (c.direccion == 'R') Recibidos(52, 'C');
    ASSERT_EQ(c.fifo ? mkfifo(diario.c_str(), 0640) : symlink(ajeno.c_str(), diario.c_str()), 0);
    srv_->ArrancaServidor();
    // Answered by the main loop: the start-up scan is over.
    ASSERT_EQ(srv_->Peticion("LoadE", "NOEXISTE").first, 87);
    const std::string motivo = "no es un fichero regular: " + std::string(c.que);
    for (const std::string& log : {ReadFile(inst_.path("log/log_g.txt")), srv_->ProcesoServidor().Salida()}) {
      EXPECT_NE(log.find(diario), std::string::npos) << log;
      EXPECT_NE(log.find(motivo), std::string::npos) << log;
    }
    EXPECT_EQ(ReadFile(ajeno), "C 0 7\nS\n");
    EXPECT_TRUE(FileExists(srv_->Lck("PRES1", c.direccion)));
    EXPECT_FALSE(FileExists(inst_.path("log/conversores.txt")));
    if (c.direccion == 'E') {
      EXPECT_TRUE(FileExists(diario));
      EXPECT_FALSE(FileExists(inst_.path("log/programas.txt")));
    } else {
      // Set aside as it is, the failure recorded in its place.
      struct stat st;
      ASSERT_EQ(lstat((diario + ".rechazado").c_str(), &st), 0);
      EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
      EXPECT_EQ(ReadFile(diario), "E 71\n");
      EXPECT_NE(srv_->ProcesoServidor().Salida().find(
                    "recepcion PRES1 en espera de UnloadR: su descarga termino con el resultado 71"),
                std::string::npos);
      auto [rc, avisos] = srv_->Peticion("UnloadR", "PRES1");
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Fondo::Cuenta(ReadFile(inst_.path("log/conversores.txt")), "descargador52|PRES1"), 1);
      EXPECT_FALSE(FileExists(srv_->Lck("PRES1", 'R')));
      EXPECT_EQ(ReadFile(ajeno), "C 0 7\nS\n");
    }
    srv_->Para();
  }
}

// The unload double under the reception's journal (QVN_PRUEBA_DESTINO), held
// at its gate once it has written half of the file: a test kills it there,
// as a power cut or a kill -9 would, with or without its server.
class DescargaInterrumpida : public Recepcion {
 protected:
  void SetUp() override {
    Recepcion::SetUp();
    CreaDirectorios(inst_.path("recibidos/x"));
    setenv("QVN_PRUEBA_PUERTA", Puerta().c_str(), 1);
  }
  void TearDown() override {
    Recepcion::TearDown();
    unsetenv("QVN_PRUEBA_PUERTA");
    unsetenv("QVN_PRUEBA_DESTINO");
  }
  std::string Puerta() const { return inst_.path("tmp/puerta"); }
  std::string Destino() const { return inst_.path("recibidos/r1.dat"); }
  // The destination the double writes, and the profile's DESTINO
  // RECEPCION that gives it: appended to, or replaced through a temporary
  // file.
  void PonDestino(bool anadir) {
    std::string destino = Destino();
    if (anadir) destino.insert(0, 1, '+');
    setenv("QVN_PRUEBA_DESTINO", destino.c_str(), 1);
    destino_perfil_ = inst_.path(anadir ? "recibidos/+r1.dat" : "recibidos/r1.dat");
    CambiaPerfil([&](RegistroPerfilG& r) { Pon(r.destino_recepcion, destino_perfil_); });
  }
  // The journal judged as the server judges it.
  srv::AdmiteRuta Admite() const { return std::bind_front(Tmp_RutaDeDestino, destino_perfil_); }
  std::string destino_perfil_;
  static std::string Entero() { return ContenidoDescarga(true) + ContenidoDescarga(false); }
  // A reception whose unload starts (its buffers marked as the engine
  // leaves them at the activity's end, so that a later server reads them
  // received whole).
  std::unique_ptr<Fondo> Recibe() {
    auto recv = srv_->Pide("Recv", "PRES1");
    EXPECT_TRUE(srv_->EsperaMotor(30, 2));
    Recibidos(52, 'C');
    FinSesiones();
    return recv;
  }
  // Waits until a converter other than `antes` has written half of the
  // file; its pid.
  pid_t Escribiendo(pid_t antes = 0) const {
    const std::string ruta = inst_.path("log/descarga.pid");
    pid_t pid = 0;
    EsperaHasta([&] {
      pid = FileExists(ruta) ? static_cast<pid_t>(std::atoi(ReadFile(ruta).c_str())) : 0;
      return pid > 0 && pid != antes;
    });
    return pid;
  }
  // The temporary files of unloads beside the destination.
  std::vector<std::string> Temporales() const {
    std::vector<std::string> r;
    if (DIR* d = opendir(inst_.path("recibidos").c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).rfind(".qvn", 0) == 0) r.push_back(e->d_name);
      }
      closedir(d);
    }
    return r;
  }
  int Descargas() const {
    const std::string c = inst_.path("log/conversores.txt");
    return FileExists(c) ? Fondo::Cuenta(ReadFile(c), "descargador52|PRES1") : 0;
  }
  std::string LogG() const { return ReadFile(inst_.path("log/log_g.txt")); }
  // kill -9 of the server. Its queue file stays; it is removed, so that the
  // wait for the next server sees that server's (a new file may get the
  // number of the one it replaces).
  void MataServidor() {
    ASSERT_EQ(kill(srv_->ProcesoServidor().Pid(), SIGKILL), 0);
    EXPECT_EQ(srv_->ProcesoServidor().Termina(), -1);
    unlink(srv_->ColaServidor().c_str());
  }
  // Once the start-up scan of a new server is over (a request answered by
  // its main loop).
  void ArrancadoDeNuevo() {
    srv_->ArrancaServidor();
    EXPECT_NE(srv_->Peticion("LoadE", "NOEXISTE").first, 0);
  }
};

// The converter killed alone while it writes: the server undoes what it
// left (the temporary file) and runs it again once, and the file is
// delivered whole, without a request.
TEST_F(DescargaInterrumpida, ConverterKilledWhileWritingIsRunAgainOnce) {
  PonDestino(false);
  Arranca();
  auto recv = Recibe();
  const pid_t primero = Escribiendo();
  ASSERT_GT(primero, 0);
  ASSERT_EQ(Temporales(), std::vector<std::string>{".qvn" + std::to_string(primero) + "_1.tmp"});
  ASSERT_EQ(kill(primero, SIGKILL), 0);
  const pid_t segundo = Escribiendo(primero);
  ASSERT_GT(segundo, 0);
  EXPECT_EQ(Temporales(), std::vector<std::string>{".qvn" + std::to_string(segundo) + "_1.tmp"});
  WriteFile(Puerta(), "");
  EXPECT_EQ(recv->Termina(), 0);
  EXPECT_EQ(Avisos(recv->Salida()).back().rfind("_FIN(R", 0), 0u);
  EXPECT_EQ(ReadFile(Destino()), Entero());
  EXPECT_TRUE(Temporales().empty());
  EXPECT_EQ(Descargas(), 2);
  const std::string muerte = "conversor descargador52 " + std::to_string(primero) + " de PRES1 terminado por la senal 9";
  for (const std::string& log : {LogG(), srv_->ProcesoServidor().Salida()}) {
    EXPECT_EQ(Fondo::Cuenta(log, muerte), 1) << log;
    EXPECT_EQ(Fondo::Cuenta(log, "descarga interrumpida de PRES1: se repite"), 1) << log;
  }
}

// Killed again, the reception fails with a killed process's code (-1), and
// nothing of either run is left; the journal keeps the code, so that a
// server started later leaves it waiting for the operator's "UnloadR".
TEST_F(DescargaInterrumpida, ConverterKilledTwiceFailsTheReceptionWithItsCode) {
  PonDestino(false);
  Arranca();
  auto recv = Recibe();
  const pid_t primero = Escribiendo();
  ASSERT_GT(primero, 0);
  ASSERT_EQ(kill(primero, SIGKILL), 0);
  const pid_t segundo = Escribiendo(primero);
  ASSERT_GT(segundo, 0);
  ASSERT_EQ(kill(segundo, SIGKILL), 0);
  EXPECT_EQ(recv->Termina(), 1);
  EXPECT_NE(recv->Salida().find("Resultado = -1 "), std::string::npos) << recv->Salida();
  EXPECT_EQ(Avisos(recv->Salida()).back().rfind("TRANSMITIDA(R", 0), 0u);
  EXPECT_NE(Programas().find("excepcion|PRES1|R|"), std::string::npos) << Programas();
  EXPECT_TRUE(Temporales().empty());
  EXPECT_FALSE(FileExists(Destino()));
  EXPECT_EQ(Descargas(), 2);
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1R.dsc")), "E -1\n");
  const std::string log = LogG();
  EXPECT_EQ(Fondo::Cuenta(log, "de PRES1 terminado por la senal 9"), 2) << log;
  EXPECT_EQ(Fondo::Cuenta(log, "descarga interrumpida de PRES1: se repite"), 1) << log;
  EXPECT_NE(log.find("descarga de PRES1 fallida: el conversor termino por la senal 9 por segunda vez (resultado -1)"),
            std::string::npos)
      << log;
  MataServidor();
  ArrancadoDeNuevo();
  EXPECT_EQ(Descargas(), 2);
  EXPECT_NE(srv_->ProcesoServidor().Salida().find(
                "recepcion PRES1 en espera de UnloadR: su descarga termino con el resultado -1"),
            std::string::npos)
      << srv_->ProcesoServidor().Salida();
}

// An unload that ended with a failure status (a wrong key, a full disk)
// waits for the operator across a restart: the new server does not run it
// again, and names it, with the request it needs, in its log and on its
// standard output. "UnloadR" then delivers it once.
TEST_F(DescargaInterrumpida, FailedUnloadWaitsForItsRequestAcrossARestartAndIsListed) {
  PonDestino(true);
  WriteFile(Destino(), "previo\n");
  WriteFile(Puerta(), "");
  WriteFile(inst_.path("log/salida.descargador52"), "73");
  Arranca();
  auto recv = Recibe();
  EXPECT_EQ(recv->Termina(), 73);
  EXPECT_EQ(ReadFile(Destino()), "previo\n");
  MataServidor();
  ArrancadoDeNuevo();
  const std::string linea = "recepcion PRES1 en espera de UnloadR: su descarga termino con el resultado 73";
  EXPECT_EQ(Fondo::Cuenta(srv_->ProcesoServidor().Salida(), linea), 1) << srv_->ProcesoServidor().Salida();
  EXPECT_EQ(Fondo::Cuenta(LogG(), linea), 1) << LogG();
  EXPECT_EQ(Descargas(), 1);
  EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'R')));
  WriteFile(inst_.path("log/salida.descargador52"), "0");
  auto [rc, avisos] = srv_->Peticion("UnloadR", "PRES1");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(Destino()), "previo\n" + Entero());
  EXPECT_EQ(Descargas(), 2);
}

// The sender's confirmation request (TACK) about a reception whose unload
// failed hears the failure's code from a restarted server as it did from
// the server that ran the unload (the code is in the journal); "UnloadR"
// then delivers it, and the closing sends the final confirmation.
TEST_F(DescargaInterrumpida, ConfirmationRequestHearsTheFailedUnloadsCodeAcrossARestart) {
  PonDestino(false);
  WriteFile(Puerta(), "");
  WriteFile(inst_.path("log/salida.descargador52"), "73");
  Arranca();
  auto recv = Recibe();
  EXPECT_EQ(recv->Termina(), 73);
  srv_->EnviaMotor(34, Protocolo("SAP1", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(35, 1));
  EXPECT_EQ(srv_->Motor(35)[0].Codigo(1), 73);
  MataServidor();
  ArrancadoDeNuevo();
  srv_->EnviaMotor(34, Protocolo("SAP2", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(35, 2));
  EXPECT_EQ(srv_->Motor(35)[1].Sesion(), "SAP2");
  EXPECT_EQ(srv_->Motor(35)[1].Codigo(1), 73);
  WriteFile(inst_.path("log/salida.descargador52"), "0");
  EXPECT_EQ(srv_->Peticion("UnloadR", "PRES1").first, 0);
  EXPECT_EQ(ReadFile(Destino()), Entero());
  ASSERT_TRUE(srv_->EsperaMotor(35, 3));
  EXPECT_EQ(srv_->Motor(35)[2].Codigo(1), 0);
}

// A journal restored from a backup or copied from another installation
// names paths its reception's destination does not give: the server that
// starts over it touches none of them, says why, sets the journal aside and
// leaves the reception waiting as after a failed unload, and "UnloadR" or
// "InitR" then work. A journal of the destination's own paths is still
// replayed: its delivery is completed.
TEST_F(DescargaInterrumpida, JournalNamingPathsItsDestinationDoesNotGiveTouchesNothing) {
  const std::string rec = inst_.path("recibidos"), fuera = inst_.path("fuera");
  CreaDirectorios(fuera + "/x");
  ASSERT_EQ(symlink(fuera.c_str(), (rec + "/enlace").c_str()), 0);
  struct Linea {
    char tipo;         // 'A' (the file absent before), 'T', 'R' (to the 'T' before it), 'P'
    std::string ruta;  // 'T': a file made with `contenido` first
  };
  struct Caso {
    const char* que;
    bool anadir;
    std::vector<Linea> lineas;
    const char* luego;  // the request afterwards; null: a journal replayed at start
  };
  const Caso casos[] = {
      {"an absolute path outside", true, {{'A', fuera + "/ajeno.dat"}}, "UnloadR"},
      {"a .. out of the destination", false, {{'T', rec + "/../fuera/.qvn1_1.tmp"}}, "InitR"},
      {"a temporary without the temporary prefix", false, {{'T', rec + "/otro.dat"}}, "UnloadR"},
      {"a directory linked outside", false, {{'T', rec + "/enlace/.qvn2_1.tmp"}}, "InitR"},
      {"a rename outside to outside", false,
       {{'T', fuera + "/.qvn3_1.tmp"}, {'R', fuera + "/entregado.dat"}, {'P', ""}}, "UnloadR"},
      {"the destination's own delivery", false,
       {{'T', rec + "/.qvn4_1.tmp"}, {'R', Destino()}, {'P', ""}}, nullptr},
  };
  const std::string diario = inst_.path("tmp/PRES1R.dsc");
  srv_->ArrancaMotor();
  WriteFile(Puerta(), "");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    for (const std::string& f : {diario, diario + ".rechazado", srv_->Lck("PRES1", 'R'), Destino(),
                                 inst_.path("log/log_g.txt"), inst_.path("log/conversores.txt"),
                                 fuera + "/entregado.dat"}) {
      unlink(f.c_str());
    }
    // Files of someone else's wherever a line points, and what the
    // journal's own temporary file holds.
    std::map<std::string, std::string> ajenos;
    std::string texto;
    uint64_t inodo = 0;
    for (const Linea& l : c.lineas) {
      srv::EntradaDiario e;
      e.tipo = l.tipo;
      e.ruta = l.ruta;
      if (l.tipo == 'A') {
        WriteFile(l.ruta, "ajeno");
        ajenos[l.ruta] = "ajeno";
      } else if (l.tipo == 'T') {
        const std::string contenido = c.luego != nullptr ? "ajeno " + l.ruta : Entero();
        WriteFile(l.ruta, contenido);
        if (c.luego != nullptr) ajenos[l.ruta] = contenido;
        struct stat st;
        ASSERT_EQ(stat(l.ruta.c_str(), &st), 0);
        inodo = st.st_ino;
      } else if (l.tipo == 'R') {
        e.inodo = inodo;
      }
      texto += srv::LineaDiarioDescarga(e);
    }
    PonDestino(c.anadir);
    Recibidos(52, 'C');
    WriteFile(srv_->Lck("PRES1", 'R'), "");
    WriteFile(diario, texto);
    srv_->ArrancaServidor();
    if (c.luego == nullptr) {
      // Replayed: the delivery completed, the reception closed, no unload.
      EXPECT_TRUE(EsperaHasta([&] { return !FileExists(srv_->Lck("PRES1", 'R')); }));
      EXPECT_EQ(ReadFile(Destino()), Entero());
      EXPECT_TRUE(Temporales().empty());
      EXPECT_EQ(Descargas(), 0);
      EXPECT_EQ(LogG().find("rechazado"), std::string::npos) << LogG();
      srv_->Para();
      continue;
    }
    // Answered by the main loop: the start-up scan is over.
    ASSERT_EQ(srv_->Peticion("LoadE", "NOEXISTE").first, 87);
    for (const auto& [ruta, contenido] : ajenos) EXPECT_EQ(ReadFile(ruta), contenido) << ruta;
    EXPECT_FALSE(FileExists(fuera + "/entregado.dat"));
    const std::string rechazo = "diario de descarga " + diario + " de la recepcion PRES1 rechazado";
    const std::string espera = "recepcion PRES1 en espera de UnloadR: su descarga termino con el resultado 71";
    for (const std::string& log : {LogG(), srv_->ProcesoServidor().Salida()}) {
      EXPECT_EQ(Fondo::Cuenta(log, rechazo), 1) << log;
      EXPECT_EQ(Fondo::Cuenta(log, espera), 1) << log;
    }
    EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'R')));
    EXPECT_EQ(ReadFile(diario + ".rechazado"), texto);
    EXPECT_EQ(ReadFile(diario), "E 71\n");
    EXPECT_EQ(Descargas(), 0);
    auto [rc, avisos] = srv_->Peticion(c.luego, "PRES1");
    EXPECT_EQ(rc, std::string(c.luego) == "UnloadR" ? 0 : 94);
    EXPECT_FALSE(FileExists(srv_->Lck("PRES1", 'R')));
    EXPECT_EQ(FileExists(Destino()), std::string(c.luego) == "UnloadR");
    for (const auto& [ruta, contenido] : ajenos) EXPECT_EQ(ReadFile(ruta), contenido) << ruta;
    srv_->Para();
  }
}

// The converter and its server killed together while it writes (a power
// cut): the next server undoes what the unload left and runs it again at
// start, once, and the reception ends without a request; appended or
// written through a temporary file, the file is there once.
class DescargaCortada : public DescargaInterrumpida, public ::testing::WithParamInterface<bool> {};

TEST_P(DescargaCortada, KilledWithItsServerIsRunAgainAtStartExactlyOnce) {
  const bool anadir = GetParam();
  if (anadir) WriteFile(Destino(), "previo\n");
  PonDestino(anadir);
  Arranca();
  auto recv = Recibe();
  const pid_t conversor = Escribiendo();
  ASSERT_GT(conversor, 0);
  MataServidor();
  ASSERT_EQ(kill(conversor, SIGKILL), 0);
  // The journal's lock goes with the process.
  ASSERT_TRUE(EsperaHasta(
      [&] { return srv::EstadoDiarioDescarga(inst_.path("tmp/PRES1R.dsc"), Admite()) == srv::EstadoDescarga::kInacabada; }));
  WriteFile(Puerta(), "");
  srv_->ArrancaServidor();
  // The reception's end is its closing line, logged once its files went but
  // the pending mark, which goes last (while it is there, the closing
  // journal tells a restarted server the reception ended).
  const std::string fin = "[FIN PRESENTACION][PRES1][RECEPCION]: RESULTADO [0]";
  const std::string log = inst_.path("log/PRES1R.log");
  EXPECT_TRUE(EsperaHasta([&] {
    return FileExists(log) && ReadFile(log).find(fin) != std::string::npos && !FileExists(srv_->Lck("PRES1", 'R'));
  }));
  EXPECT_EQ(ReadFile(Destino()), (anadir ? "previo\n" : "") + Entero());
  EXPECT_TRUE(Temporales().empty());
  EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1R.dsc")));
  EXPECT_EQ(Descargas(), 2);
  EXPECT_EQ(Fondo::Cuenta(LogG(), "descarga interrumpida de PRES1: se repite"), 1) << LogG();
  EXPECT_EQ(Fondo::Cuenta(srv_->ProcesoServidor().Salida(), "descarga interrumpida de PRES1: se repite"), 1);
  EXPECT_NE(Programas().find("posterior|PRES1|R|"), std::string::npos) << Programas();
}

INSTANTIATE_TEST_SUITE_P(Destinos, DescargaCortada, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Anadido" : "Temporal"; });

}  // namespace
}  // namespace qvn::test
