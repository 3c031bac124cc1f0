// The emission road over real processes: quirveng, the engine played by the
// queue tool, zopcmd requesters, the converter and user-program doubles.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "common/estado/estado.h"
#include "common/testkit/cuenta_ajena.h"
#include "platform/perfil/log_operador.h"
#include "server/lib/diario_cierre.h"
#include "server/quirveng/tests/servidor_prueba.h"

namespace qvn::test {
namespace {

using Aviso = std::vector<std::string>;

// Engine rules: every A1R is answered with A3P, every TACK with ACK 0.
const char* kMotorCompleto = "on 29 reply 26 {req:0:54}; on 34 reply 35 {req:0:54}";

// What the engine does once a session is sent whole: marks it so in the
// control record of its buffer (before its A3P).
void MarcaEnviada(const std::string& tampon) {
  FILE* f = AbrirFicheroTampon(tampon.c_str());
  ASSERT_NE(f, nullptr);
  Control_tampon ctl{};
  ASSERT_EQ(LeerRegistroControl(f, &ctl), 0);
  ctl.completo = 'S';
  ASSERT_EQ(EscribirRegistroControl(f, &ctl), 0);
  std::fclose(f);
}

class Emision : public InstallationTest {
 protected:
  void SetUp() override { srv_ = std::make_unique<Servidor>(inst_); }
  void TearDown() override {
    if (arrancado_) srv_->Para();
  }
  void Arranca(const std::string& reglas = kMotorCompleto) {
    srv_->ArrancaMotor(reglas);
    srv_->ArrancaServidor();
    arrancado_ = true;
  }
  std::string Programas() const {
    return FileExists(inst_.path("log/programas.txt")) ? ReadFile(inst_.path("log/programas.txt")) : "";
  }
  // Kills the server under a waiting request, which ends 53, and removes
  // its queue file, as a crash leaves them.
  void MataServidor(Fondo& peticion) {
    kill(srv_->ProcesoServidor().Pid(), SIGKILL);
    EXPECT_EQ(srv_->ProcesoServidor().Termina(), -1);
    EXPECT_EQ(peticion.Termina(), 53);
    ::unlink(srv_->ColaServidor().c_str());
  }
  // The lines of the daily file report ("" when there is none).
  std::string Informe() const {
    std::string informe;
    if (DIR* d = opendir(inst_.path("log").c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).rfind("FicherosQuirven.", 0) == 0) informe = ReadFile(inst_.path("log/") + e->d_name);
      }
      closedir(d);
    }
    return informe;
  }
  std::unique_ptr<Servidor> srv_;
  bool arrancado_ = false;
};

TEST_F(Emision, StartAndStop) {
  // Without a live engine within the start-up wait (a short one here): the
  // line naming queue 78, on the error stream and in the server's log, the
  // error block and exit 1, without queue 79 ever made.
  setenv("QVN_ESPERA_ARRANQUE", "1", 1);
  srv_->ArrancaServidor();
  unsetenv("QVN_ESPERA_ARRANQUE");
  EXPECT_EQ(srv_->ProcesoServidor().Termina(), 1);
  const std::string error = srv_->ProcesoServidor().Error();
  EXPECT_NE(error.find("Descripcion : Servidor QUIRVEN/P no arrancado"), std::string::npos) << error;
  EXPECT_NE(error.find("La cola 78 no responde"), std::string::npos) << error;
  EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find("La cola 78 no responde"), std::string::npos);
  EXPECT_FALSE(FileExists(srv_->ColaServidor()));
  // With the engine: removing queue 79 ends the server in order.
  Arranca();
  EXPECT_TRUE(srv_->ProcesoServidor().Vivo());
  EXPECT_EQ(srv_->Para(), 0);
  arrancado_ = false;
  EXPECT_NE(srv_->ProcesoServidor().Salida().find("[QUIRVENG]:End"), std::string::npos);
}

// Start refusals that need no waiting: a start-up wait setting that is no
// whole number of seconds (1 to 3600), and queue 78 held by another
// account's process (bound while the directory was open to others), which
// is never taken for the engine. Each ends 1 with the error block, its line
// on the error stream and in the server's log, and no queue 79.
TEST_F(Emision, StartRefusedForABadWaitSettingOrAnotherAccountsEngineQueue) {
  struct Caso {
    const char* nombre;
    const char* espera;  // QVN_ESPERA_ARRANQUE, or null
    bool ajena;          // q78.0 of another account
    std::string linea;
  } casos[] = {
      {"setting 0", "0", false, "QVN_ESPERA_ARRANQUE=0 no valido: "},
      {"setting text", "1m", false, "QVN_ESPERA_ARRANQUE=1m no valido: "},
      {"another account's q78.0", nullptr, true,
       "Fichero de cola " + inst_.path("tmp/colas/q78.0") + " de otro usuario: es de nobody (uid 65534)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::unique_ptr<ColaDeOtraCuenta> ajena;
    if (c.ajena) {
      // The last case: without root the cases before it have run.
      if (const std::string r = ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
      ::mkdir(inst_.path("tmp/colas").c_str(), 0700);
      ajena = std::make_unique<ColaDeOtraCuenta>(inst_.path("tmp/colas"), "q78.0");
      ASSERT_TRUE(ajena->Lista());
    }
    if (c.espera != nullptr) setenv("QVN_ESPERA_ARRANQUE", c.espera, 1);
    srv_->ArrancaServidor();
    unsetenv("QVN_ESPERA_ARRANQUE");
    EXPECT_EQ(srv_->ProcesoServidor().Termina(), 1);
    const std::string error = srv_->ProcesoServidor().Error();
    EXPECT_NE(error.find("Descripcion : Servidor QUIRVEN/P no arrancado"), std::string::npos) << error;
    EXPECT_NE(error.find(c.linea), std::string::npos) << error;
    EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find("[QvgIpc]: " + c.linea), std::string::npos);
    EXPECT_FALSE(FileExists(srv_->ColaServidor()));
    if (ajena) {
      EXPECT_EQ(ajena->Terminar(), 0);
    }
  }
}

TEST_F(Emision, ProfileErrors) {
  // The profile names application APY, but no protocol session serves it.
  PerfilPresentacion("HUERFANA", "L00000001", "R00000001", {"APY"}).Guarda();
  // Stored before the rules asked for it: the third of three slots blank.
  auto hueco = srv_->Perfil("HUECO", {"AP1", "AP2"});
  Pon(hueco.r.num_sesiones_qvn, "3");
  hueco.Guarda();
  Arranca();
  auto [rc, avisos] = srv_->Peticion("LoadE", "NOEXISTE");
  EXPECT_EQ(rc, 87);
  EXPECT_EQ(avisos, Aviso({"_FIN()"}));
  // An application slot that names no session ends 93 with the reason the
  // presentation rules give: in the server's log, the operator log's entry
  // 16 and the requester's reason, before its final notice.
  struct Caso {
    const char* presentacion;
    const char* motivo;
  };
  for (const Caso& c : {Caso{"HUERFANA", "La sesion L00000001-R00000001-APY no existe"},
                        Caso{"HUECO", "Falta la aplicacion Quirven/P 3: NUMERO DE SESIONES 3"}}) {
    auto peticion = srv_->Pide("LoadE", c.presentacion);
    EXPECT_EQ(peticion->Termina(), 93) << c.presentacion;
    const std::string salida = peticion->Salida();
    EXPECT_EQ(Avisos(salida), Aviso({"_FIN()"})) << salida;
    EXPECT_NE(salida.find(std::string("Motivo = ") + c.motivo + "\nEstado = _FIN()"), std::string::npos) << salida;
    EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find(c.motivo), std::string::npos) << c.presentacion;
  }
  // The operator log holds entry 15 for the missing profile, 16 with its
  // reason for the others.
  const std::string log = ReadFile(inst_.path("log/quirveng.log"));
  EXPECT_NE(log.find("NOEXISTE"), std::string::npos);
  bool quince = false, dieciseis = false;
  for (std::size_t p = 0; p + sizeof(EntradaLog) <= log.size(); p += sizeof(EntradaLog)) {
    const EntradaLog* e = reinterpret_cast<const EntradaLog*>(log.data() + p);
    if (std::string(e->nombre, 8) == "NOEXISTE" && std::string(e->numero, 3) == "015") quince = true;
    if (std::string(e->nombre, 5) == "HUECO" && std::string(e->numero, 3) == "016" &&
        std::string(e->mensaje, sizeof e->mensaje).find("Falta la aplicacion Quirven/P 3") != std::string::npos)
      dieciseis = true;
  }
  EXPECT_TRUE(quince);
  EXPECT_TRUE(dieciseis);
}

// An identifier typed in UTF-8 reaches the presentation stored in Latin-1
// under "C" as under a UTF-8 locale; one the server cannot serve, or one
// with no profile, ends 87 with the server's reason at the requester.
TEST_F(Emision, TypedIdentifierFoundUnderEveryLocaleAndA87SaysWhy) {
  srv_->Perfil("CAMI\xD3N", {"AP1"}).Guarda();
  Arranca();
  for (const char* locale : {"C", "C.UTF-8"}) {
    const ConLocale l(locale);
    auto [rc, avisos] = srv_->Peticion("LoadE", "CAMI\xC3\x93N");
    EXPECT_EQ(rc, 0) << locale;
    ASSERT_EQ(avisos.size(), 2u) << locale;
    EXPECT_EQ(avisos[1].rfind("CARGADA(E", 0), 0u) << avisos[1];
    // Given up, for the next locale's load (94: cancelled).
    auto [rc2, avisos2] = srv_->Peticion("InitE", "CAMI\xC3\x93N");
    EXPECT_EQ(rc2, 94) << locale;
  }
  const ConLocale l("C");
  const struct {
    std::string tecleado;
    std::string motivo;
  } casos[] = {
      // Nothing stored under it: sent as given, which the server refuses.
      {"OTRO\xC3\x93N", "identificador de presentacion no valido: caracter '\xD3' (U+00D3) escrito en UTF-8 (C3 93)"},
      {"NOEXISTE", "no existe la presentacion NOEXISTE"},
  };
  for (const auto& c : casos) {
    auto peticion = srv_->Pide("LoadE", c.tecleado);
    EXPECT_EQ(peticion->Termina(), 87) << c.tecleado;
    const std::string salida = peticion->Salida();
    EXPECT_NE(salida.find("Motivo = " + c.motivo), std::string::npos) << salida;
    EXPECT_NE(salida.find("Estado = _FIN()"), std::string::npos) << salida;
  }
}

TEST_F(Emision, LoadAndConverterFailure) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.excepcion, "excepcion");
  p.Guarda();
  auto q = srv_->Perfil("PRES2", {"AP2"});
  Pon(q.r.excepcion, "excepcion");
  Pon(q.r.ver_zop_remota, "41");
  q.Guarda();
  WriteFile(inst_.path("log/salida.cargador41"), "85");
  Arranca();

  auto [rc, avisos] = srv_->Peticion("LoadE", "PRES1");
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(avisos[0], "CARGANDO()");
  EXPECT_EQ(avisos[1].rfind("CARGADA(E", 0), 0u) << avisos[1];
  EXPECT_TRUE(srv_->EsperaSts("PRES1", 'E', "CARGADA"));
  EXPECT_TRUE(srv_->EsperaLck("PRES1", 'E'));
  EXPECT_NE(ReadFile(inst_.path("log/conversores.txt")).find("cargador52|PRES1"), std::string::npos);

  auto [rc2, avisos2] = srv_->Peticion("LoadE", "PRES2");
  EXPECT_EQ(rc2, 85);
  EXPECT_EQ(avisos2, Aviso({"CARGANDO()", "FINALIZADA()", "_FIN()"}));
  EXPECT_NE(Programas().find("excepcion|PRES2|E|0085|L00000001|R00000001|APLIC1"), std::string::npos)
      << Programas();
  EXPECT_FALSE(FileExists(srv_->Lck("PRES2", 'E')));
  EXPECT_FALSE(FileExists(srv_->Sts("PRES2", 'E')));
}

// A load that fails with a reason (the converter's, 600 characters: a long
// directory): the reason reaches the server's log on one line, the
// operator's record beside the code, and the requester, whole, before its
// final notice. An exception program that cannot start
// gives its 045 record before that one, so the load's result stays the
// operator's last notice.
TEST_F(Emision, ConverterReasonAndExceptionThatCannotStart) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.excepcion, "./utils/U_EXCEPCION");
  p.Guarda();
  std::string motivo = "ningun fichero responde a rel.v01 en /srv/quirven/A/bin";
  while (motivo.size() < 590) motivo += "/directorio_de_entrada";
  motivo = motivo.substr(0, 590) + "/ultimo.v0";
  ASSERT_EQ(motivo.size(), 600u);
  WriteFile(inst_.path("log/salida.cargador52"), "90");
  WriteFile(inst_.path("log/motivo.cargador52"), motivo + "\n");
  Arranca();
  auto peticion = srv_->Pide("LoadE", "PRES1");
  EXPECT_EQ(peticion->Termina(), 90);
  const std::string salida = peticion->Salida();
  EXPECT_EQ(Avisos(salida), Aviso({"CARGANDO()", "FINALIZADA()", "_FIN()"})) << salida;
  EXPECT_NE(salida.find("Motivo = " + motivo + "\nEstado = _FIN()"), std::string::npos) << salida;
  const std::string log = ReadFile(inst_.path("log/log_g.txt"));
  EXPECT_NE(log.find("Motivo: " + motivo + "\n"), std::string::npos) << log;
  EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1E.mot")));
  // The presentation's entries of the operator log, in order.
  const auto entradas = EntradasOperador(inst_.path("log/quirveng.log"), "PRES1");
  ASSERT_GE(entradas.size(), 2u);
  const std::string& penultima = entradas[entradas.size() - 2];
  const std::string& ultima = entradas.back();
  EXPECT_EQ(penultima.rfind("045 Error al lanzar programa de excepcion ./utils/U_EXCEPCION", 0), 0u) << penultima;
  EXPECT_EQ(ultima.rfind("021 Error en la carga: CFG_NO_FILES: " + motivo.substr(0, 30), 0), 0u) << ultima;
  // The operator's reader shows that entry whole: the directory looked in
  // included.
  const RunResult vista = RunProgram({BinPath("logview"), "-G", "-s", "PRES1"});
  EXPECT_EQ(vista.exit_code, 0) << vista.err;
  EXPECT_NE(vista.out.find(" E Error en la carga: CFG_NO_FILES: " + motivo + "\n"), std::string::npos) << vista.out;
  // A later load that fails without a reason gives none: the earlier one
  // was taken.
  WriteFile(inst_.path("log/salida.cargador52"), "85");
  std::remove(inst_.path("log/motivo.cargador52").c_str());
  auto otra = srv_->Pide("LoadE", "PRES1");
  EXPECT_EQ(otra->Termina(), 85);
  EXPECT_EQ(otra->Salida().find("Motivo"), std::string::npos) << otra->Salida();
}

// A converter that cannot be started ends the load 1, and the reason says
// which program and why, in the server's log and to the requester.
TEST_F(Emision, ConverterThatCannotStart) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.ver_zop_remota, "99");  // no such converter on PATH
  p.Guarda();
  Arranca();
  auto peticion = srv_->Pide("LoadE", "PRES1");
  EXPECT_EQ(peticion->Termina(), 1);
  const std::string salida = peticion->Salida();
  EXPECT_EQ(Avisos(salida), Aviso({"CARGANDO()", "FINALIZADA()", "_FIN()"}));
  const std::string motivo = "conversor cargador99 no arrancado: ";
  const std::string causa = " (no esta en ningun directorio del PATH del servidor)";
  const size_t en = salida.find("Motivo = " + motivo);
  ASSERT_NE(en, std::string::npos) << salida;
  const std::string linea = salida.substr(en, salida.find('\n', en) - en);
  EXPECT_EQ(linea.rfind(causa), linea.size() - causa.size()) << linea;
  EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find("Motivo: " + linea.substr(9)), std::string::npos);
}

TEST_F(Emision, FullEmission) {
  auto p = srv_->Perfil("PRES1", {"AP2", "AP1"});
  Pon(p.r.confirmar_descargas, "S");
  Pon(p.r.tipo_carga, "B");
  Pon(p.r.inc_sesion_pres, "S");
  Pon(p.r.pst_emision, "posterior -x");
  Pon(p.r.comprobar_firmas, "S");
  p.Guarda();
  setenv("QVN_PRUEBA_FICHEROS", "/datos/f1.txt,/datos/f&2.txt", 1);
  setenv("QVN_PRUEBA_FF", "FFAPP", 1);
  WriteFile(inst_.path("cfg/ff.cfg"), "aplicacion FFAPP\n");
  Fondo ff({BinPath("ffstub"), inst_.path("cfg/ff.cfg"), inst_.path("log/ff.diario")}, inst_.path("log/ff"));
  ASSERT_TRUE(ff.Espera("LISTO"));
  Arranca();
  WriteFile(inst_.path("tmp/PRES1E.nsec"), "6");

  auto [rc, avisos] = srv_->Peticion("LoadE", "PRES1");
  ASSERT_EQ(rc, 0);
  const std::string tid = avisos.back().substr(8, avisos.back().size() - 9);
  ASSERT_EQ(tid[0], 'E');
  const auto inicio = std::chrono::steady_clock::now();
  auto [rc2, avisos2] = srv_->Peticion("Send", "PRES1");
  const auto segundos =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count() / 1000.0;
  EXPECT_EQ(rc2, 0);
  EXPECT_EQ(avisos2, Aviso({"TRANSMITIENDO(" + tid + ")", "TRANSMITIDA(" + tid + ")", "FINALIZADA(" + tid + ")",
                            "_FIN(" + tid + ")"}));
  // The TACK leaves 5 to 6 s after "TRANSMITIDA", not earlier.
  EXPECT_GE(segundos, 5.0);

  // A1R per session in ascending session order, sequence 7 from ".nsec".
  const auto a1r = srv_->Motor(29);
  ASSERT_EQ(a1r.size(), 2u);
  EXPECT_EQ(a1r[0].Sesion(), "SAP1");
  EXPECT_EQ(a1r[1].Sesion(), "SAP2");
  EXPECT_EQ(a1r[0].Presentacion(), "PRES1");
  EXPECT_EQ(a1r[0].Codigo(1), 0);
  EXPECT_EQ(a1r[0].Codigo(2), 7);
  EXPECT_EQ(srv_->Motor(31).size(), 2u);
  const auto tack = srv_->Motor(34);
  ASSERT_EQ(tack.size(), 1u);
  EXPECT_EQ(tack[0].Sesion(), "SAP1");

  // Nothing of the transfer is left but its outputs.
  for (const char* ext : {".lck", ".rel", ".sts"}) EXPECT_FALSE(FileExists(inst_.path(std::string("tmp/PRES1E") + ext)));
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'E')));
  EXPECT_FALSE(FileExists(srv_->Tampon("AP2", 'E')));
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1E.ficheros")), "/datos/f1.txt\n/datos/f&2.txt\n");
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1E.nsec")), "7");
  EXPECT_NE(Programas().find("posterior|-x|PRES1|E|L00000001|R00000001|APLIC1|" + inst_.path("tmp/PRES1E.ficheros")),
            std::string::npos)
      << Programas();
  // Daily report: two whole lines.
  std::string informe;
  if (DIR* d = opendir(inst_.path("log").c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("FicherosQuirven.", 0) == 0) informe = ReadFile(inst_.path("log/") + e->d_name);
    }
    closedir(d);
  }
  EXPECT_EQ(Fondo::Cuenta(informe, "\n"), 2) << informe;
  EXPECT_NE(informe.find(",E,PRES1,L00000001,R00000001,APLIC1,/datos/f1.txt,F,A,N,,000000000240\n"),
            std::string::npos)
      << informe;
  // The transfer record, moved to BD/log under the transfer identifier.
  const std::string xml = inst_.path("tmp/BD/log/" + tid + ".0000");
  ASSERT_TRUE(FileExists(xml));
  const std::string doc = ReadFile(xml);
  EXPECT_NE(doc.find("<idTransmision>" + tid + "</idTransmision><presentacion>PRES1</presentacion><sentido>E</sentido>"
                     "<tipoConexion>cliente</tipoConexion>"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<version>5.2</version><estado>Finalizada</estado>"), std::string::npos);
  EXPECT_NE(doc.find("<nficheros>2</nficheros>"), std::string::npos);
  EXPECT_NE(doc.find("<pathFichero>/datos/f&amp;2.txt</pathFichero>"), std::string::npos);
  EXPECT_NE(doc.find("<alfabeto>ebcdic</alfabeto>"), std::string::npos);
  // The FF server heard of the emitted application once (consecutive
  // entries naming the same application).
  EXPECT_EQ(ReadFile(inst_.path("log/ff.diario")), "253 FFAPP\n");
  RunProgram({BinPath("qvnq"), "remove", "300"});
}

// The remote's unload fails: the requester of "Send" hears its code, and the
// emission waits in "TRANSMITIDA" for the remote's final confirmation, with
// which it closes as a completed transfer.
TEST_F(Emision, RemoteUnloadFailureReachesTheRequesterAndTheLaterConfirmationCloses) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.confirmar_descargas, "S");
  Pon(p.r.inc_sesion_pres, "S");
  p.Guarda();
  // Every TACK is answered with the remote's failure, 98.
  Arranca(std::string("on 29 reply 26 {req:0:54}; on 34 reply 35 {req:0:54}") +
          Protocolo("SAP1", "PRES1", 98).substr(2 * 54));
  WriteFile(inst_.path("tmp/PRES1E.nsec"), "6");
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  auto [rc, avisos] = srv_->Peticion("Send", "PRES1");
  EXPECT_EQ(rc, 98);
  ASSERT_EQ(avisos.size(), 3u);
  EXPECT_EQ(avisos[1].rfind("TRANSMITIDA(E", 0), 0u);
  EXPECT_EQ(avisos[2].rfind("_FIN(E", 0), 0u);
  // Still waiting, with everything it sent.
  EXPECT_TRUE(srv_->EsperaSts("PRES1", 'E', "TRANSMITIDA"));
  EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'E')));
  EXPECT_TRUE(FileExists(srv_->Tampon("AP1", 'E')));
  EXPECT_EQ(srv_->Peticion("Send", "PRES1").first, 201);
  // The remote unloads later and confirms: the emission closes completed.
  srv_->EnviaMotor(35, Protocolo("SAP1", "PRES1", 0));
  EXPECT_TRUE(EsperaHasta([&] { return !FileExists(srv_->Lck("PRES1", 'E')); }, kEsperaMs));
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'E')));
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1E.nsec")), "7");
}

// Loads and sends PRES1 with three sessions; the engine interrupts every
// session it is asked to end (A7I with code 10) and answers nothing else.
class Interrupcion : public Emision {
 protected:
  void SetUp() override {
    Emision::SetUp();
    srv_->Perfil("PRES1", {"AP1", "AP2", "AP3"}).Guarda();
    // A7I: the emission flag at 54, code 10 at 88.
    Arranca(std::string("on 19 reply 28 {req:0:54}01") + std::string(66, '0') + "0a000000");
    ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
    envio_ = srv_->Pide("Send", "PRES1");
    ASSERT_TRUE(srv_->EsperaMotor(29, 3));
    // The first session ends; the other two are sent until "EndE".
    srv_->EnviaMotor(26, Protocolo("SAP1", "PRES1"));
    ASSERT_TRUE(srv_->EsperaMotor(31, 1));
    auto [rc, avisos] = srv_->Peticion("EndE", "PRES1");
    EXPECT_EQ(rc, 110);
    EXPECT_EQ(avisos.back(), "INTERRUMPIDA(" + avisos.back().substr(13));
    EXPECT_EQ(envio_->Termina(), 110);
  }
  std::unique_ptr<Fondo> envio_;
};

TEST_F(Interrupcion, EndSendsOneInterruptPerSendingSessionAndSendResumes) {
  const auto fin = srv_->Motor(19);
  ASSERT_EQ(fin.size(), 2u);
  EXPECT_EQ(fin[0].cuerpo.size(), 2u * 54);
  EXPECT_EQ(fin[0].Sesion(), "SAP2");
  EXPECT_EQ(fin[1].Sesion(), "SAP3");
  EXPECT_TRUE(srv_->EsperaSts("PRES1", 'E', "INTERRUMPIDA"));

  auto envio = srv_->Pide("Send", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(29, 5));
  const auto a1r = srv_->Motor(29);
  EXPECT_EQ(a1r[3].Sesion(), "SAP2");
  EXPECT_EQ(a1r[4].Sesion(), "SAP3");
  srv_->EnviaMotor(26, Protocolo("SAP2", "PRES1"));
  srv_->EnviaMotor(26, Protocolo("SAP3", "PRES1"));
  EXPECT_EQ(envio->Termina(), 0);
  EXPECT_EQ(Avisos(envio->Salida()).back().rfind("_FIN(E", 0), 0u);
  EXPECT_EQ(srv_->Motor(29).size(), 5u);
}

TEST_F(Interrupcion, CancelWhileInterrupted) {
  auto [rc, avisos] = srv_->Peticion("InitE", "PRES1");
  EXPECT_EQ(rc, 94);
  EXPECT_EQ(avisos.front().rfind("FINALIZADA(", 0), 0u);
  EXPECT_EQ(avisos.back().rfind("_FIN(", 0), 0u);
  EXPECT_FALSE(FileExists(srv_->Lck("PRES1", 'E')));
  EXPECT_FALSE(FileExists(srv_->Tampon("AP2", 'E')));
}

// The profile store finds a presentation whatever the case of its name: two
// spellings at once reach one machine, one load runs, the other request is
// refused as not fitting, and the files carry the stored spelling.
TEST_F(Emision, TwoSpellingsOfOnePresentationReachOneMachine) {
  srv_->Perfil("BINARIOS", {"AP1"}).Guarda();
  setenv("QVN_PRUEBA_ESPERA", "1500", 1);
  Arranca();
  auto mayusculas = srv_->Pide("LoadE", "BINARIOS");
  ASSERT_TRUE(srv_->EsperaSts("BINARIOS", 'E', "CARGANDO", 20000));
  auto minusculas = srv_->Pide("LoadE", "binarios");
  const int rc1 = mayusculas->Termina(), rc2 = minusculas->Termina();
  unsetenv("QVN_PRUEBA_ESPERA");
  EXPECT_EQ(rc1, 0) << mayusculas->Salida();
  EXPECT_EQ(rc2, 201) << minusculas->Salida();
  // It names the state it met.
  EXPECT_NE(minusculas->Salida().find("Motivo = emision BINARIOS en estado CARGANDO, que no admite esta peticion\n"
                                      "Estado = _FIN()"),
            std::string::npos)
      << minusculas->Salida();
  EXPECT_EQ(Fondo::Cuenta(ReadFile(inst_.path("log/conversores.txt")), "cargador52|"), 1);
  EXPECT_NE(ReadFile(inst_.path("log/conversores.txt")).find("cargador52|BINARIOS"), std::string::npos);
  EXPECT_FALSE(FileExists(srv_->Lck("binarios", 'E')));
  EXPECT_FALSE(FileExists(srv_->Sts("binarios", 'E')));
  // The next request in the other spelling finds the loaded presentation.
  auto [rc, avisos] = srv_->Peticion("Send", "binarios");
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.front().rfind("TRANSMITIENDO(E", 0), 0u) << avisos.front();
}

// The engine killed and started again, while the server stays up: the next
// transfer reaches the new engine; with no engine at all the request ends
// with a failure code instead of waiting for ever.
TEST_F(Emision, RestartedEngineIsReachedAndAMissingOneEndsTheRequest) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  Arranca();
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  srv_->ArrancaMotor(kMotorCompleto);  // the old engine is killed first
  auto [rc, avisos] = srv_->Peticion("Send", "PRES1");
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.back().rfind("_FIN(E", 0), 0u) << avisos.back();
  EXPECT_EQ(srv_->Motor(29).size(), 1u);

  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  srv_->ProcesoMotor().Termina(1);  // killed, not started again
  auto [rc2, avisos2] = srv_->Peticion("Send", "PRES1");
  EXPECT_EQ(rc2, 96);
  ASSERT_FALSE(avisos2.empty());
  EXPECT_EQ(avisos2.back().rfind("_FIN(", 0), 0u) << avisos2.back();
  EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find("no se entrega al motor QUIRVEN/P"), std::string::npos);
  // The transfer is still there to be sent once the engine is back.
  srv_->ArrancaMotor(kMotorCompleto);
  EXPECT_EQ(srv_->Peticion("Send", "PRES1").first, 0);
}

// The engine a transfer runs on is found gone, or new, while the server waits
// for its sessions: the emission is interrupted at once with 96 and the
// waiting requester has its final notice; a Send then starts the sessions
// again on the engine there now. A session started on the new engine is
// left alone.
TEST_F(Emision, EngineGoneOrNewInterruptsTheEmissionInProgress) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  for (const bool nuevo : {true, false}) {
    SCOPED_TRACE(nuevo ? "new engine" : "engine gone");
    // This round's server logs after what the last one left.
    const std::string log_g = inst_.path("log/log_g.txt");
    const std::size_t desde = FileExists(log_g) ? ReadFile(log_g).size() : 0;
    Arranca("");  // an engine that takes A1R and never answers
    ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
    auto envio = srv_->Pide("Send", "PRES1");
    ASSERT_TRUE(srv_->EsperaMotor(29));
    ASSERT_TRUE(srv_->EsperaSts("PRES1", 'E', "TRANSMITIENDO"));
    if (nuevo) {
      srv_->ArrancaMotor();  // the old engine is killed first
    } else {
      srv_->ProcesoMotor().Termina(1);
    }
    EXPECT_EQ(envio->Termina(), 96);
    const Aviso avisos = Avisos(envio->Salida());
    ASSERT_FALSE(avisos.empty());
    EXPECT_EQ(avisos.back().rfind("INTERRUMPIDA(E", 0), 0u) << avisos.back();
    EXPECT_TRUE(srv_->EsperaSts("PRES1", 'E', "INTERRUMPIDA"));
    if (!nuevo) srv_->ArrancaMotor();

    // Sent again on the engine there now: it stays in progress until the
    // engine answers (no second interruption for the engine it runs on).
    // The server has looked at that engine once it has told the
    // presentations of its generation, before or after this Send started;
    // a notice queued then is taken before the engine's answer below.
    auto otra = srv_->Pide("Send", "PRES1");
    ASSERT_TRUE(srv_->EsperaMotor(29));
    ASSERT_TRUE(EsperaHasta([&] {
      const std::string log = ReadFile(log_g).substr(desde);
      const std::size_t p = log.rfind("motor QUIRVEN/P nuevo (generacion ");
      if (p == std::string::npos) return false;
      const std::string g = log.substr(p + 34, log.find(')', p) - p - 34);
      return log.find("(generacion " + g + "): avisadas las presentaciones") != std::string::npos;
    }));
    // (The record follows the A1R.)
    EXPECT_TRUE(srv_->EsperaSts("PRES1", 'E', "TRANSMITIENDO"));
    srv_->EnviaMotor(26, Protocolo("SAP1", "PRES1"));
    EXPECT_EQ(otra->Termina(), 0);
    srv_->Para();
    arrancado_ = false;
  }
}

// The engine is gone while the emission waits in "TRANSMITIDA" for the
// remote's confirmation: a question it cannot take is asked again at the
// next round, and once an engine is back the confirmation closes the
// emission and its requester hears it, instead of the machine ending with
// 96 and leaving the emission pending.
TEST_F(Emision, EngineGoneInTransmittedTheQuestionIsAskedAgain) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.confirmar_descargas, "S");
  p.Guarda();
  Arranca("on 29 reply 26 {req:0:54}");  // sends, but no answer to the TACK
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  auto envio = srv_->Pide("Send", "PRES1");
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'E', "TRANSMITIDA"));
  srv_->ProcesoMotor().Termina(1);  // killed, not started again yet
  ASSERT_TRUE(EsperaHasta([&] {
    return ReadFile(inst_.path("log/PRES1E.log")).find("TACK no enviado") != std::string::npos;
  }));
  EXPECT_TRUE(envio->Vivo());
  srv_->ArrancaMotor(kMotorCompleto);  // this one confirms
  EXPECT_EQ(envio->Termina(), 0);
  const Aviso avisos = Avisos(envio->Salida());
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.back().rfind("_FIN(E", 0), 0u) << avisos.back();
  EXPECT_TRUE(EsperaHasta([&] { return !FileExists(srv_->Lck("PRES1", 'E')); }));
}

// A server killed while the emission waits in "TRANSMITIDA" for the remote's
// confirmation of the unload: the next server carries it on at start, with
// no request, asking the remote again and closing on its answer. A pending
// emission that was only loaded waits for its request, as before.
TEST_F(Emision, KilledInTransmittedTheNextServerAsksForTheConfirmationAgain) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.confirmar_descargas, "S");
  p.Guarda();
  srv_->Perfil("PRES2", {"AP2"}).Guarda();
  Arranca("on 29 reply 26 {req:0:54}");  // sends, but no answer to the TACK
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES2").first, 0);
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  auto envio = srv_->Pide("Send", "PRES1");
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'E', "TRANSMITIDA"));
  MataServidor(*envio);
  ASSERT_NO_FATAL_FAILURE(MarcaEnviada(srv_->Tampon("AP1", 'E')));

  srv_->ArrancaMotor(kMotorCompleto);  // this one confirms
  srv_->ArrancaServidor();
  ASSERT_TRUE(srv_->EsperaMotor(34));
  EXPECT_EQ(srv_->Motor(34)[0].Sesion(), "SAP1");
  EXPECT_TRUE(EsperaHasta([&] { return !FileExists(srv_->Lck("PRES1", 'E')); }));
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'E')));
  // Nothing was sent again, and the loaded one was left alone.
  EXPECT_TRUE(srv_->Motor(29).empty());
  EXPECT_EQ(srv_->EstadoSts("PRES2", 'E'), "CARGADA");
  auto [rc, avisos] = srv_->Peticion("Send", "PRES2");
  EXPECT_EQ(rc, 0);
}

// A server killed while the emission is sent: the next one does not leave
// the record saying TRANSMITIENDO with nothing sending; it rewrites it with
// the state the buffers show, and a Send then resumes.
TEST_F(Emision, KilledWhileSendingTheNextServerRewritesTheStaleState) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  Arranca("");  // takes A1R and never answers
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  auto envio = srv_->Pide("Send", "PRES1");
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'E', "TRANSMITIENDO"));
  MataServidor(*envio);
  srv_->ArrancaMotor(kMotorCompleto);
  srv_->ArrancaServidor();
  EXPECT_TRUE(EsperaHasta([&] { return srv_->EstadoSts("PRES1", 'E') != "TRANSMITIENDO"; }));
  EXPECT_EQ(srv_->EstadoSts("PRES1", 'E'), "CARGADA");
  EXPECT_EQ(srv_->Peticion("Send", "PRES1").first, 0);
}

// A server killed just after the engine took the sessions, before its
// record said TRANSMITIENDO: the record still says CARGADA, and the engine
// carries the sessions to their end on its own. Ended before the next server
// starts, the emission is closed at start; ended after, the "Send" that makes
// the server take the emission up hears that emission's end. Either way the
// file is not loaded and sent a second time; a Send after the end is a new
// transfer.
TEST_F(Emision, EmissionSentWholeWhileTheServerWasDownIsNotSentAgain) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  Arranca("");  // takes A1R and never answers
  for (const bool antes : {true, false}) {
    SCOPED_TRACE(antes ? "ended before the restart" : "ended after the restart");
    ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
    // The requester hears "CARGADA" as the load's state is left, before the
    // next state's record is written: the record kept is the loaded one.
    ASSERT_TRUE(srv_->EsperaSts("PRES1", 'E', "CARGADA"));
    const std::string cargada = ReadFile(srv_->Sts("PRES1", 'E'));
    auto envio = srv_->Pide("Send", "PRES1");
    ASSERT_TRUE(srv_->EsperaSts("PRES1", 'E', "TRANSMITIENDO"));
    MataServidor(*envio);
    WriteFile(srv_->Sts("PRES1", 'E'), cargada);
    if (antes) {
      ASSERT_NO_FATAL_FAILURE(MarcaEnviada(srv_->Tampon("AP1", 'E')));
    }
    srv_->ArrancaMotor(kMotorCompleto);
    srv_->ArrancaServidor();
    if (!antes) {
      // A request answered: the server's start, which looks at pending
      // emissions, is over.
      EXPECT_NE(srv_->Peticion("LoadE", "NADA").first, 0);
      ASSERT_NO_FATAL_FAILURE(MarcaEnviada(srv_->Tampon("AP1", 'E')));
      EXPECT_EQ(srv_->Peticion("Send", "PRES1").first, 0);
    }
    // The record goes just after the pending mark.
    EXPECT_TRUE(EsperaHasta(
        [&] { return !FileExists(srv_->Lck("PRES1", 'E')) && !FileExists(srv_->Sts("PRES1", 'E')); }));
    EXPECT_TRUE(srv_->Motor(29).empty());

    EXPECT_EQ(srv_->Peticion("Send", "PRES1").first, 0);
    EXPECT_EQ(srv_->Motor(29).size(), 1u);
    srv_->ArrancaMotor("");  // the next round's engine never answers
  }
}

// A server killed while it closes an emission, here while the post-program
// runs: the next server completes that closing at start, with no request,
// and says so on the operator's lines. What the killed server did is not
// done again (the post-program, which outlives it, the daily report, the
// sequence number), nothing is sent again, and the next Send is a new
// transfer with the next sequence number.
TEST_F(Emision, KilledWhileClosingTheNextServerCompletesTheClosingOnce) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.inc_sesion_pres, "S");
  Pon(p.r.pst_emision, "posterior");
  p.Guarda();
  setenv("QVN_PRUEBA_FICHEROS", "/datos/f1.txt", 1);
  const std::string puerta = inst_.path("log/puerta");
  setenv("QVN_TEST_PUERTA", puerta.c_str(), 1);  // the post-program waits for it
  Arranca();
  unsetenv("QVN_TEST_PUERTA");
  WriteFile(inst_.path("tmp/PRES1E.nsec"), "6");
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  auto envio = srv_->Pide("Send", "PRES1");
  ASSERT_TRUE(EsperaHasta([&] { return Programas().find("posterior|") != std::string::npos; })) << Programas();
  EXPECT_EQ(srv_->EstadoSts("PRES1", 'E'), "FINALIZADA");
  MataServidor(*envio);
  WriteFile(puerta, "");  // the post-program ends on its own

  srv_->ArrancaServidor();
  EXPECT_TRUE(EsperaHasta(
      [&] { return !FileExists(srv_->Lck("PRES1", 'E')) && !FileExists(srv_->Sts("PRES1", 'E')); }));
  EXPECT_TRUE(srv_->ProcesoServidor().Espera("emision PRES1 finalizada con el resultado 0 sin cerrar"))
      << srv_->ProcesoServidor().Salida();
  EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find("emision PRES1 finalizada con el resultado 0 sin cerrar"),
            std::string::npos);
  EXPECT_TRUE(EsperaHasta([&] {
    return ReadFile(inst_.path("log/PRES1E.log")).find("[FIN PRESENTACION][PRES1][EMISION]: RESULTADO [0]") !=
           std::string::npos;
  }));
  EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'E')));
  EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1E.cie")));
  EXPECT_EQ(Fondo::Cuenta(Programas(), "posterior|"), 1) << Programas();
  EXPECT_EQ(Fondo::Cuenta(Informe(), "\n"), 1) << Informe();
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1E.nsec")), "7");
  EXPECT_EQ(srv_->Motor(29).size(), 1u);

  EXPECT_EQ(srv_->Peticion("Send", "PRES1").first, 0);
  const auto a1r = srv_->Motor(29);
  ASSERT_EQ(a1r.size(), 2u);
  EXPECT_EQ(a1r[1].Codigo(2), 8);
  EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1E.nsec")), "8");
}

// What a killed server left of a closing, as its journal records it: the
// next server does at start what is missing, once, with the transfer's own
// result and sequence number, whatever the buffers show.
TEST_F(Emision, ClosingLeftByAKilledServerIsCompletedFromWhereItStopped) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.inc_sesion_pres, "S");
  Pon(p.r.pst_emision, "posterior");
  p.Guarda();
  setenv("QVN_PRUEBA_FICHEROS", "/datos/f1.txt", 1);
  struct Caso {
    const char* nombre;
    uint32_t resultado;
    std::string marcas;    // journal marks after its first line
    const char* nsec;      // the ".nsec" the killed server left
    bool sin_tampones;     // it had removed the buffers
    int posteriores;       // post-programs the next server runs
    int lineas_informe;    // daily report lines it writes
    const char* nsec_fin;  // ".nsec" afterwards
  };
  const Caso casos[] = {
      {"nothing done", 0, "", "6", false, 1, 1, "7"},
      {"outputs done", 0, "S\n", "6", false, 1, 0, "7"},
      {"post-program started", 0, "S\nP\n", "6", false, 0, 0, "7"},
      {"sequence saved, buffers removed", 0, "S\nP\n", "7", true, 0, 0, "7"},
      {"cancelled", 94, "", "6", false, 0, 0, "6"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Arranca("");  // takes A1R and never answers
    ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
    auto envio = srv_->Pide("Send", "PRES1");
    ASSERT_TRUE(srv_->EsperaSts("PRES1", 'E', "TRANSMITIENDO"));
    MataServidor(*envio);
    ASSERT_NO_FATAL_FAILURE(MarcaEnviada(srv_->Tampon("AP1", 'E')));
    std::string tmp = inst_.path("tmp");
    RegistroEstado("PRES1", 'E', "FINALIZADA").EscribirRegistro(&tmp);
    WriteFile(inst_.path("tmp/PRES1E.cie"), qvn::srv::LineaInicioCierre(c.resultado, 7) + c.marcas);
    WriteFile(inst_.path("tmp/PRES1E.nsec"), c.nsec);
    if (c.sin_tampones) ::unlink(srv_->Tampon("AP1", 'E').c_str());
    const int posteriores = Fondo::Cuenta(Programas(), "posterior|");
    const int lineas = Fondo::Cuenta(Informe(), "\n");
    const std::string fin = "[FIN PRESENTACION][PRES1][EMISION]: RESULTADO [" + std::to_string(c.resultado) + "]";
    const int finales = Fondo::Cuenta(ReadFile(inst_.path("log/PRES1E.log")), fin);

    srv_->ArrancaServidor();
    EXPECT_TRUE(EsperaHasta([&] {
      return Fondo::Cuenta(ReadFile(inst_.path("log/PRES1E.log")), fin) == finales + 1 &&
             !FileExists(srv_->Lck("PRES1", 'E')) && !FileExists(srv_->Sts("PRES1", 'E'));
    }));
    EXPECT_TRUE(srv_->ProcesoServidor().Espera("emision PRES1 finalizada con el resultado " +
                                               std::to_string(c.resultado) + " sin cerrar"));
    EXPECT_FALSE(FileExists(srv_->Tampon("AP1", 'E')));
    EXPECT_FALSE(FileExists(inst_.path("tmp/PRES1E.cie")));
    EXPECT_EQ(Fondo::Cuenta(Programas(), "posterior|") - posteriores, c.posteriores) << Programas();
    EXPECT_EQ(Fondo::Cuenta(Informe(), "\n") - lineas, c.lineas_informe) << Informe();
    EXPECT_EQ(ReadFile(inst_.path("tmp/PRES1E.nsec")), c.nsec_fin);
    EXPECT_EQ(srv_->Motor(29).size(), 1u);  // nothing sent again
    srv_->Para();
    arrancado_ = false;
  }
}

// A requester that never reads its inbox: with a send time-out long enough
// to hold the server for good if it waited, another requester is still
// answered; notices to the silent one wait in its outbox.
TEST_F(Emision, SilentRequesterDoesNotHoldTheServer) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  setenv("QVN_COLAS_SNDTMO", "600000", 1);
  Arranca();
  unsetenv("QVN_COLAS_SNDTMO");
  Peticionario silencioso;
  for (int i = 0; i < 30; ++i) silencioso.Envia(100, "NOEXISTE");
  auto [rc, avisos] = srv_->Peticion("LoadE", "PRES1");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(avisos.size(), 2u);
  // It reads at last: every notice arrives, in order.
  int finales = 0;
  qvn::srv::MensajeEstado m;
  while (finales < 30 && silencioso.Aviso(m, 20000)) {
    if (m.estado == "MOTIVO") continue;  // the reason before each final notice
    EXPECT_EQ(m.estado, "_FIN");
    EXPECT_EQ(m.resultado, 87u);
    ++finales;
  }
  EXPECT_EQ(finales, 30);
}

// An inbox that stays full past the send time-out: the requester is dropped
// with a log line, and the server goes on.
TEST_F(Emision, RequesterFullPastTheSendTimeOutIsDropped) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  setenv("QVN_COLAS_SNDTMO", "300", 1);
  Arranca();
  unsetenv("QVN_COLAS_SNDTMO");
  Peticionario silencioso;
  for (int i = 0; i < 30; ++i) silencioso.Envia(100, "NOEXISTE");
  bool descartado = false;
  for (int i = 0; i < 1000 && !descartado; ++i) {
    descartado = FileExists(inst_.path("log/log_g.txt")) &&
                 ReadFile(inst_.path("log/log_g.txt")).find("no lee su cola") != std::string::npos;
    if (!descartado) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(descartado);
  EXPECT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
}

// Identifiers with line ends, escape and other control bytes, from a
// requester (a presentation that does not exist: refused with 87) and from
// the engine (such a presentation, and the session identifier of one that
// exists): no log the installation wrote (the operator log, log_g.txt, the
// presentation logs, the server's own streams) holds a raw control byte or a
// line break of theirs, and the server goes on.
TEST_F(Emision, ControlBytesOfAnIdentifierNeverReachTheLogs) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  Arranca();
  const std::string malo = "MAL\n\x1b[2J\a\b\r\x7f\x01X";
  Peticionario p;
  p.Envia(100, malo);
  qvn::srv::MensajeEstado m;
  // The reason first, in pieces, its control bytes blanked.
  int piezas = 0;
  while (p.Aviso(m, 20000) && m.estado == "MOTIVO") {
    ++piezas;
    EXPECT_EQ(m.texto.find_first_of("\n\x1b\a\b\r\x7f\x01"), std::string::npos) << m.texto;
  }
  EXPECT_GT(piezas, 0);
  EXPECT_EQ(m.estado, "_FIN");
  EXPECT_EQ(m.resultado, 87u);
  p.Envia(109, malo, false);
  srv_->EnviaMotor(25, Protocolo("S1", malo));
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  srv_->EnviaMotor(24, Protocolo("S\x1b[1m\r\n\aZ", "PRES1"));
  EXPECT_TRUE(EsperaHasta([&] {
    return FileExists(inst_.path("log/PRES1E.log")) &&
           ReadFile(inst_.path("log/PRES1E.log")).find("Evento A1P#S") != std::string::npos;
  }));
  ASSERT_EQ(srv_->Peticion("LoadE", "NOEXISTE").first, 87);  // the server went on
  EXPECT_NE(ReadFile(inst_.path("log/log_g.txt")).find("MAL  [2J     X"), std::string::npos);
  EXPECT_NE(ReadFile(inst_.path("log/PRES1E.log")).find("Evento A1P#S [1m   Z"), std::string::npos);

  // Every file of the log directory but those of the test's engine double
  // and requesters.
  std::vector<std::string> vistos;
  DIR* dir = opendir(inst_.path("log").c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir)) {
    const std::string nombre = e->d_name;
    if (nombre == "." || nombre == ".." || nombre.rfind("motor.", 0) == 0 || nombre.rfind("req", 0) == 0) continue;
    vistos.push_back(nombre);
    const std::string texto = ReadFile(inst_.path("log/" + nombre));
    EXPECT_EQ(texto.find("MAL\n"), std::string::npos) << nombre;
    for (size_t i = 0; i < texto.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(texto[i]);
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
        ADD_FAILURE() << nombre << ": byte " << static_cast<int>(c) << " at " << i << "\n" << texto;
        break;
      }
    }
  }
  closedir(dir);
  std::sort(vistos.begin(), vistos.end());
  for (const char* log : {"PRES1E.log", "log_g.txt", "quirveng.log", "quirveng1.err", "quirveng1.out"})
    EXPECT_TRUE(std::binary_search(vistos.begin(), vistos.end(), log)) << log;
}

// The C1 bytes of an identifier (0x9d opens a terminal command as ESC ]
// does, 0x9c ends it) reach neither the server's error stream, which the
// guide sends to log/quirveng.out with its error blocks, nor its output or
// log: the request is refused as one of a presentation without profile.
TEST_F(Emision, C1BytesOfAnIdentifierNeverReachTheErrorStream) {
  Arranca();
  EXPECT_EQ(srv_->Peticion("Send", "\x9d" "0;T\x9c" "Q").first, 87);
  // A request the main loop answers after it: whatever the first wrote is
  // written.
  ASSERT_EQ(srv_->Peticion("Send", "NOEXISTE").first, 87);
  const std::string err = srv_->ProcesoServidor().Error();
  EXPECT_NE(err.find("[NOEXISTE]:error lectura perfil"), std::string::npos) << err;
  for (const std::string& texto : {err, srv_->ProcesoServidor().Salida(), ReadFile(inst_.path("log/log_g.txt"))}) {
    for (std::size_t i = 0; i < texto.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(texto[i]);
      if (c >= 0x80 && c < 0xa0) {
        ADD_FAILURE() << "byte " << static_cast<int>(c) << " at " << i << "\n" << texto;
        break;
      }
    }
  }
}

TEST_F(Emision, RefusedRequestAndRestartFromPending) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  Arranca();
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  ASSERT_TRUE(srv_->EsperaSts("PRES1", 'E', "CARGADA"));
  // "EndE" does not fit "CARGADA": that requester's only notice.
  auto [rc, avisos] = srv_->Peticion("EndE", "PRES1");
  EXPECT_EQ(rc, 201);
  EXPECT_EQ(avisos, Aviso({"_FIN()"}));
  // A stop leaves the presentation pending; the next server finds it loaded.
  EXPECT_EQ(srv_->Para(), 0);
  EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'E')));
  EXPECT_EQ(srv_->EstadoSts("PRES1", 'E'), "CARGADA");
  srv_->ArrancaServidor();
  auto [rc2, avisos2] = srv_->Peticion("Send", "PRES1");
  EXPECT_EQ(rc2, 0);
  ASSERT_FALSE(avisos2.empty());
  EXPECT_EQ(avisos2.front().rfind("TRANSMITIENDO(E", 0), 0u) << avisos2.front();
  EXPECT_EQ(srv_->Motor(29).size(), 1u);
}

TEST_F(Emision, StopDuringTransferAnswers96) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  Arranca("");
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  Peticionario envio;
  envio.Envia(qvn::srv::kMsgSend, "PRES1");
  qvn::srv::MensajeEstado m;
  ASSERT_TRUE(envio.Aviso(m));
  EXPECT_EQ(m.estado, "TRANSMITIENDO");
  EXPECT_EQ(srv_->Para(), 0);
  arrancado_ = false;
  ASSERT_TRUE(envio.Aviso(m));
  EXPECT_EQ(m.estado, "_FIN");
  EXPECT_EQ(m.resultado, 96u);
  EXPECT_EQ(srv_->EstadoSts("PRES1", 'E'), "INTERRUMPIDA");
  EXPECT_TRUE(FileExists(srv_->Lck("PRES1", 'E')));
}

TEST_F(Emision, StopDuringLoadAnswers96) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  // A load that outlasts the server: it runs until the test lets it go.
  const std::string puerta = inst_.path("tmp/puerta");
  setenv("QVN_PRUEBA_PUERTA", puerta.c_str(), 1);
  Arranca("");
  Peticionario carga;
  carga.Envia(qvn::srv::kMsgLoadE, "PRES1");
  qvn::srv::MensajeEstado m;
  ASSERT_TRUE(carga.Aviso(m));
  EXPECT_EQ(m.estado, "CARGANDO");
  EXPECT_EQ(srv_->Para(), 0);
  arrancado_ = false;
  ASSERT_TRUE(carga.Aviso(m));
  EXPECT_EQ(m.estado, "_FIN");
  EXPECT_EQ(m.resultado, 96u);
  WriteFile(puerta, "");
  unsetenv("QVN_PRUEBA_PUERTA");
}

TEST_F(Emision, EventQueuedWhileTheMachineEndsIsNotLost) {
  // "InitE" on an idle presentation ends its machine at once; a "LoadE"
  // right behind it either restarts that machine or makes a new one, and
  // the load happens in both cases.
  constexpr int kN = 5;
  for (int i = 0; i < kN; ++i) srv_->Perfil("PRES" + std::to_string(i), {"AP" + std::to_string(i)}).Guarda();
  Arranca();
  std::vector<std::unique_ptr<Peticionario>> p;
  for (int i = 0; i < kN; ++i) {
    p.push_back(std::make_unique<Peticionario>());
    p[i]->Envia(qvn::srv::kMsgInitE, "PRES" + std::to_string(i), false);
    p[i]->Envia(qvn::srv::kMsgLoadE, "PRES" + std::to_string(i));
  }
  for (int i = 0; i < kN; ++i) {
    qvn::srv::MensajeEstado m;
    EXPECT_TRUE(p[i]->EsperaAviso("CARGADA", m)) << i << " " << m.estado;
  }
}

TEST_F(Emision, RefusedWishWhileSendingKeepsTheSessionIdle) {
  srv_->Perfil("PRES1", {"AP1", "AP2"}).Guarda();
  setenv("QVN_PRUEBA_CSB", "AP1", 1);  // only AP1 is loaded
  Arranca("");
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  auto envio = srv_->Pide("Send", "PRES1");
  ASSERT_TRUE(srv_->EsperaMotor(29, 1));
  ASSERT_TRUE(envio->Espera("TRANSMITIENDO"));
  srv_->EnviaMotor(24, Protocolo("SAP2", "PRES1"));
  ASSERT_TRUE(srv_->EsperaMotor(29, 2));
  EXPECT_EQ(srv_->Motor(29)[1].Sesion(), "SAP2");
  EXPECT_EQ(srv_->Motor(29)[1].Codigo(1), 1);
  // The loaded session ends: the presentation is sent.
  srv_->EnviaMotor(26, Protocolo("SAP1", "PRES1"));
  EXPECT_EQ(envio->Termina(), 0);
  EXPECT_EQ(Avisos(envio->Salida()).back().rfind("_FIN(E", 0), 0u);
}

TEST_F(Emision, AccumulatedLoadShowsItsOwnTransfer) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.tipo_carga, "A");
  p.Guarda();
  Arranca();
  auto [rc, avisos] = srv_->Peticion("LoadE", "PRES1");
  ASSERT_EQ(rc, 0);
  const std::string primera = avisos.back();
  auto [rc2, avisos2] = srv_->Peticion("LoadE", "PRES1");
  EXPECT_EQ(rc2, 0);
  ASSERT_EQ(avisos2.size(), 2u);
  EXPECT_EQ(avisos2[1].rfind("CARGADA(E", 0), 0u);
  EXPECT_NE(avisos2[1], primera);
}

TEST_F(Emision, SendWithAFileListWritesTheRequestFile) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.tipo_carga, "B");
  p.Guarda();
  setenv("QVN_ROOTBD", "/bd", 1);
  Arranca();
  Peticionario envio;
  envio.Envia(qvn::srv::kMsgSend, "PRES1", true, "entrada/lista.txt");
  qvn::srv::MensajeEstado m;
  ASSERT_TRUE(envio.EsperaAviso("_FIN", m)) << m.estado;
  EXPECT_EQ(m.resultado, 0u);
  EXPECT_EQ(ReadFile(inst_.path("tmp/BD/PRES1.req")), "/bd/entrada/lista.txt\n");
  EXPECT_EQ(srv_->Motor(29).size(), 1u);
}

TEST_F(Emision, ResetWithoutMachineRemovesTheFiles) {
  Arranca();
  for (const char* ext : {".lck", ".rel", ".sts"}) WriteFile(inst_.path(std::string("tmp/PRES9E") + ext), "x");
  WriteFile(inst_.path("tmp/PRES9R.lck"), "");
  qvn::srv::MensajePeticion m;
  m.presentacion = "PRES9";
  srv_->EnviaMotor(qvn::srv::kMsgReset, Hex(qvn::srv::CodificaPeticion(m)));
  // The pending mark goes last.
  EsperaHasta([&] { return !FileExists(inst_.path("tmp/PRES9E.lck")); });
  for (const char* ext : {".lck", ".rel", ".sts"}) EXPECT_FALSE(FileExists(inst_.path(std::string("tmp/PRES9E") + ext)));
  EXPECT_TRUE(FileExists(inst_.path("tmp/PRES9R.lck")));
}

TEST_F(Emision, TwentyPresentationsAtOnce) {
  constexpr int kN = 20;
  std::vector<std::string> ids;
  for (int i = 0; i < kN; ++i) {
    char id[16], ap[8];
    std::snprintf(id, sizeof id, "PRES%02d", i);
    std::snprintf(ap, sizeof ap, "AP%02d", i);
    srv_->Perfil(id, {ap}).Guarda();
    ids.push_back(id);
  }
  setenv("QVN_PRUEBA_FICHEROS", "/datos/uno.txt", 1);
  setenv("QVN_PRUEBA_ESPERA", "300", 1);
  Arranca();
  // Twenty requesters that live through the whole test (so that no
  // requester identity is reused while the server still answers it).
  std::vector<std::unique_ptr<Peticionario>> p;
  for (int i = 0; i < kN; ++i) p.push_back(std::make_unique<Peticionario>());
  struct Paso {
    int tipo;
    const char* final;
  } pasos[] = {{qvn::srv::kMsgLoadE, "CARGADA"}, {qvn::srv::kMsgSend, "_FIN"}};
  for (const Paso& paso : pasos) {
    for (int i = 0; i < kN; ++i) p[i]->Envia(paso.tipo, ids[i]);
    for (int i = 0; i < kN; ++i) {
      qvn::srv::MensajeEstado m;
      do {
        ASSERT_TRUE(p[i]->Aviso(m, 30000)) << ids[i] << " " << paso.final;
        EXPECT_EQ(m.presentacion, ids[i]);
      } while (m.estado != paso.final && m.estado != "_FIN");
      EXPECT_EQ(m.estado, paso.final) << ids[i];
      EXPECT_EQ(m.resultado, 0u) << ids[i];
      p[i]->Envia(qvn::srv::kMsgFinPeticionE, ids[i]);
    }
  }
  std::string informe;
  if (DIR* d = opendir(inst_.path("log").c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("FicherosQuirven.", 0) == 0) informe = ReadFile(inst_.path("log/") + e->d_name);
    }
    closedir(d);
  }
  std::istringstream in(informe);
  std::string linea;
  int lineas = 0;
  while (std::getline(in, linea)) {
    ++lineas;
    EXPECT_EQ(Fondo::Cuenta(linea, ","), 11) << linea;
    EXPECT_NE(linea.find(",/datos/uno.txt,F,A,N,,000000000240"), std::string::npos) << linea;
  }
  EXPECT_EQ(lineas, kN);
}

}  // namespace
}  // namespace qvn::test
