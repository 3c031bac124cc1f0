// The engine as a real process: its start, its ends and queue 78; the
// test-only engine (probe in place of ftam_mon) against the real management
// server, zopcmd and queue-tool menus; and the bridge's outboxes while the
// server is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/cuenta_ajena.h"
#include "platform/perfil/perfil.h"
#include "protocol/entorno_quirvenp.h"
#include "server/quirveng/tests/servidor_prueba.h"

namespace qvn::test {
namespace {

bool EsperaQue(const std::function<bool()>& cond, int ms = 30000) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < fin) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

void PerfilLocal() {
  Perfil_local l{};
  Pon(l.codigo_local, "L00000001");
  l.num_max_sesiones = 8;
  ASSERT_EQ(AnadirPerfilLocal(&l), 0);
}

// A 33-byte session body, in hexadecimal, for the queue tool.
std::string Sesion33(const std::string& s, size_t n = 33) {
  std::string b(n, '\0');
  b.replace(0, s.size(), s);
  return Hex(b);
}

class MotorTest : public InstallationTest {
 protected:
  std::string Cola78() const { return inst_.path("tmp/colas/q78.0"); }
  std::unique_ptr<Fondo> Motor(const std::string& programa, const std::string& base) {
    auto m = std::make_unique<Fondo>(std::vector<std::string>{BinPath(programa)}, inst_.path("log/" + base));
    EXPECT_TRUE(EsperaQue([&] { return FileExists(Cola78()) || !m->Vivo(); })) << m->Error();
    return m;
  }
};

TEST_F(MotorTest, SinPerfilLocalTerminaConUnoYSinCola) {
  RunResult r = RunProgram({BinPath("motorp")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("[quirvenp] No existe perfil de entorno local"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Perfil de entorno local buscado en " + inst_.path("cfg/perfiles.db") +
                       " (QVN_HOME=" + inst_.home() + ")"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(FileExists(Cola78()));
  RunResult uso = RunProgram({BinPath("motorp"), "x"});
  EXPECT_EQ(uso.exit_code, 1);
  EXPECT_NE(uso.err.find("Uso: motorp"), std::string::npos);
}

TEST_F(MotorTest, ConPerfilLocalSirveLaColaHastaSuFin) {
  PerfilLocal();
  auto motor = Motor("motorp", "motorp1");
  ASSERT_TRUE(motor->Vivo()) << motor->Error();
  // A second engine finds queue 78 held.
  RunResult otro = RunProgram({BinPath("motorp")});
  EXPECT_EQ(otro.exit_code, 1);
  EXPECT_NE(otro.err.find("La cola 78 esta en uso"), std::string::npos) << otro.err;
  EXPECT_TRUE(FileExists(Cola78()));
  // The management server starts against it.
  Servidor srv(inst_);
  srv.ArrancaServidor();
  ASSERT_TRUE(FileExists(srv.ColaServidor()));
  EXPECT_TRUE(srv.ProcesoServidor().Vivo()) << srv.ProcesoServidor().Error();
  EXPECT_EQ(srv.Para(), 0);
  kill(motor->Pid(), SIGTERM);
  EXPECT_EQ(motor->Termina(), 0) << motor->Error();
  EXPECT_FALSE(FileExists(Cola78()));
  // Queue 78 removed from outside ends the engine with 0.
  auto motor2 = Motor("motorp", "motorp2");
  ASSERT_EQ(RunProgram({BinPath("qvnq"), "remove", "78"}).exit_code, 0);
  EXPECT_EQ(motor2->Termina(), 0) << motor2->Error();
}

// A home that is no installation (mistyped; relative, read from the bin
// directory the start moved to): the engine names that home as an absolute
// path and the profile store looked for there, ends 1, and makes no queue
// directory (nor its lock file) under it.
TEST_F(MotorTest, UnHogarSinCfgSeNombraYNoSeCreanColas) {
  PerfilLocal();
  const struct {
    const char* nombre;
    std::string home;
    std::string abs;
  } casos[] = {
      {"mal escrito", inst_.path("QVN"), inst_.path("QVN")},
      {"relativo desde bin", "." + inst_.home(), inst_.path("bin") + inst_.home()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    RunResult r = RunProgram({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", inst_.path("bin"), BinPath("motorp")}, "",
                             {"QVN_HOME=" + c.home, "QVN_DATA=", "QVN_COLAS_DIR="});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("No existe perfil de entorno local. No hay instalacion en " + c.abs + " (QVN_HOME=" + c.home),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(" + c.abs + "/cfg/perfiles.db)"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(c.abs + "/tmp")) << r.err;
  }
  EXPECT_FALSE(FileExists(inst_.path("bin/tmp")));
  EXPECT_FALSE(FileExists(inst_.path("tmp/colas")));
}

// Queue 78 of another account (bound while the directory was open to
// others) with its process alive: the engine neither takes its place nor
// removes it; its log names the file and its owner, and it ends 1.
TEST_F(MotorTest, UnaCola78DeOtroUsuarioNoSeTomaYSeNombra) {
  if (const std::string r = ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  PerfilLocal();
  ASSERT_EQ(mkdir(inst_.path("tmp/colas").c_str(), 0700), 0);
  ColaDeOtraCuenta ajena(inst_.path("tmp/colas"), "q78.0");
  ASSERT_TRUE(ajena.Lista());
  RunResult r = RunProgram({BinPath("motorp")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Fichero de cola " + Cola78() + " de otro usuario: es de nobody (uid 65534)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("La cola 78 esta en uso"), std::string::npos) << r.err;
  EXPECT_EQ(ajena.Terminar(), 0);
  struct stat st {};
  ASSERT_EQ(lstat(Cola78().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUidAjeno);
}

// Pointed at a shared queue directory (sticky, as the system's temporary
// directory), the engine does not start: its log (the error stream) names
// the directory and what to do, and the directory keeps its mode.
TEST_F(MotorTest, UnDirectorioDeColasCompartidoNoArranca) {
  PerfilLocal();
  const std::string compartido = inst_.path("compartido");
  ASSERT_EQ(mkdir(compartido.c_str(), 0700), 0);
  ASSERT_EQ(chmod(compartido.c_str(), 01777), 0);
  char real[PATH_MAX];
  ASSERT_NE(realpath(compartido.c_str(), real), nullptr);
  RunResult r = RunProgram({BinPath("motorp")}, "", {"QVN_COLAS_DIR=" + compartido});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(std::string("Directorio de colas ") + real + " no valido: es un directorio compartido"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Indique en QVN_COLAS_DIR"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("La cola 78 esta en uso por otro motor o no se puede crear"), std::string::npos) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(compartido.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_FALSE(FileExists(compartido + "/q78.0"));
}

// The test-only engine and the real management server.
class MotorPrueba : public MotorTest {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<Servidor>(inst_);
    PerfilLocal();
  }
  void TearDown() override {
    if (servidor_) srv_->Para();
  }
  void Arranca(const std::string& guion, bool con_servidor = true) {
    setenv("QVN_PRUEBA_GUION", guion.c_str(), 1);
    motor_ = Motor("motorp_prueba", "prueba");
    ASSERT_TRUE(motor_->Vivo()) << motor_->Error();
    if (con_servidor) {
      srv_->ArrancaServidor();
      ASSERT_TRUE(srv_->ProcesoServidor().Vivo());
      servidor_ = true;
    }
  }
  std::unique_ptr<Servidor> srv_;
  std::unique_ptr<Fondo> motor_;
  bool servidor_ = false;
};

TEST_F(MotorPrueba, EnvioFinalizadoConA3PYConfirmacion) {
  auto p = srv_->Perfil("PRES1", {"AP1"});
  Pon(p.r.confirmar_descargas, "S");
  p.Guarda();
  Arranca("A1R A3P; TACK ACK codigo=0");
  auto [rc, avisos] = srv_->Peticion("LoadE", "PRES1");
  ASSERT_EQ(rc, 0);
  auto [rc2, avisos2] = srv_->Peticion("Send", "PRES1", 120000);
  EXPECT_EQ(rc2, 0) << motor_->Salida();
  ASSERT_GE(avisos2.size(), 2u);
  EXPECT_EQ(avisos2[avisos2.size() - 2].rfind("FINALIZADA(", 0), 0u);
  EXPECT_EQ(avisos2.back().rfind("_FIN(", 0), 0u);
  EXPECT_NE(motor_->Salida().find("IN A1R sesion=SAP1 presentacion=PRES1 resultado=0 numero="), std::string::npos)
      << motor_->Salida();
  EXPECT_NE(motor_->Salida().find("IN TACK sesion=SAP1 presentacion=PRES1"), std::string::npos);
}

TEST_F(MotorPrueba, FinDeEmisionLlegaComoEdpConAvisoYA7IInterrumpe) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  Arranca("EDP A7I letra=E codigo=10 presentacion=PRES1");
  ASSERT_EQ(srv_->Peticion("LoadE", "PRES1").first, 0);
  auto envio = srv_->Pide("Send", "PRES1");
  ASSERT_TRUE(motor_->Espera("IN A1R sesion=SAP1")) << motor_->Salida();
  auto [rc, avisos] = srv_->Peticion("EndE", "PRES1");
  EXPECT_EQ(rc, 110);
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.back().rfind("INTERRUMPIDA(", 0), 0u);
  EXPECT_NE(motor_->Salida().find("IN EDP sesion=SAP1 flag=1"), std::string::npos) << motor_->Salida();
  EXPECT_EQ(envio->Termina(), 110);
}

TEST_F(MotorPrueba, A2PDeLaSondaTraeA2RConSuIdentificador) {
  srv_->Perfil("PRES1", {"AP1"}).Guarda();
  Arranca("ECR A2P presentacion=PRES1");
  RunResult r = RunProgram({BinPath("qvnq"), "send", "78", "18", Sesion33("SAP1"), "-a", "75"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(motor_->Espera("IN A2R sesion=SAP1 presentacion=PRES1 resultado=0 numero=1 id=R"))
      << motor_->Salida();
}

TEST_F(MotorPrueba, EoiLlegaAUnMenuYAlLog) {
  Arranca("E11 EOI codigo=77", false);
  Fondo menu({BinPath("qvnq"), "listen", "-m", "78"}, inst_.path("log/menu"));
  ASSERT_TRUE(menu.Espera("READY"));
  RunResult r = RunProgram({BinPath("qvnq"), "send", "78", "16", Sesion33("SAP1"), "-a", "70"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(menu.Espera("MSG type=10 ")) << menu.Salida() << motor_->Error();
  std::string cuerpo(InformeMenu::kLongitud, '\0');
  cuerpo.replace(1, 4, "SAP1");
  cuerpo.replace(72, 24, "La sesion no esta activa");
  EXPECT_NE(menu.Salida().find("body=" + Hex(cuerpo)), std::string::npos) << menu.Salida();
  ASSERT_TRUE(EsperaQue([&] { return FileExists(inst_.path("log/motorp.log")); }));
  EXPECT_NE(ReadFile(inst_.path("log/motorp.log")).find(" [SAP1] 77 La sesion no esta activa\n"), std::string::npos);
  // logview reads the same end in the operator log.
  RunResult v = RunProgram({BinPath("logview"), "-P"});
  EXPECT_NE(v.out.find("La sesion no esta activa"), std::string::npos) << v.out << v.err;
}

TEST_F(MotorPrueba, ServidorParadoNoDetieneAlMotorYLosCienLleganEnOrden) {
  Fondo servidor({BinPath("qvnq"), "serve", "79"}, inst_.path("log/serve79"));
  ASSERT_TRUE(servidor.Espera("READY"));
  Arranca("ECP A1P repetir=100 codigo=1; E00 E00_res valor=0", false);
  ASSERT_EQ(kill(servidor.Pid(), SIGSTOP), 0);
  RunResult ecp = RunProgram({BinPath("qvnq"), "send", "78", "17", Sesion33("SAP1"), "-a", "70"});
  ASSERT_EQ(ecp.exit_code, 0) << ecp.err;
  ASSERT_TRUE(motor_->Espera("IN ECP sesion=SAP1"));
  // While the server sleeps, a menu's connection request is answered.
  RunResult e00 =
      RunProgram({BinPath("qvnq"), "send", "78", "15", Sesion33("SAP1", 34), "-a", "75", "-r", "1"}, "", {}, 60000);
  EXPECT_EQ(e00.exit_code, 0) << e00.err;
  EXPECT_NE(e00.out.find("MSG type=10 "), std::string::npos) << e00.out;
  ASSERT_EQ(kill(servidor.Pid(), SIGCONT), 0);
  ASSERT_TRUE(servidor.Espera("MSG type=24 ", 60000, 100)) << servidor.Salida();
  const auto a1p = MensajesMotor(servidor.Salida(), 24);
  ASSERT_EQ(a1p.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a1p[static_cast<size_t>(i)].Codigo(1), i + 1) << i;
  kill(servidor.Pid(), SIGKILL);
}

}  // namespace
}  // namespace qvn::test
