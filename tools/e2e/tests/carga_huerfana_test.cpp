// A's server killed during "LoadE" while its load converter is stopped (a
// converter on a stalled disk), then started again as the guide says; the
// application replaces the file; the old converter is continued. Whenever it
// is continued, it writes nothing more: either it sees that its server died
// (continued before any new load) or the restarted server ended it before
// loading anew. B gets the new version, whole, once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tools/e2e/tests/camino.h"

namespace {

using qvn::e2e::EstadoProceso;
using qvn::e2e::HijoDe;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::RunResult;
using qvn::test::WriteFile;

constexpr const char* kId = "PLANO";
constexpr const char* kAplic = "000001";

// When the stopped converter of the dead server is continued.
enum class Continua {
  kAntesDeCargar,  // right after the restart: a plain "Send" loads and sends
  kTrasLaCarga,    // after the restarted server's "LoadE", before its "Send"
};

struct Caso {
  const char* nombre;
  Continua cuando;
};
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nombre; }

class CargaHuerfana : public qvn::e2e::Camino, public ::testing::WithParamInterface<Caso> {
 public:
  void SetUp() override {
    // The dead server's converter becomes this process's child, as under a
    // supervisor: its process group is not orphaned, so the kernel neither
    // hangs it up nor continues it; only the test does.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Camino::SetUp();
    Presenta(kId, kAplic, "plano.bin", {"-z"}, {}, {});
    motor_ = Fondo('A', {"qvnenlace", Dir('A'), Dir('B')}, "enlace.log");
    ASSERT_TRUE(motor_->Espera("LISTO")) << motor_->Salida();
    // A's converters stop themselves once they have listed their files.
    ArrancaServidor('A', {"QVN_PRUEBA_PARADA=CargaListada"});
    ArrancaServidor('B');
  }

  std::string Entrada() const { return inst_.path("entrada/plano.bin"); }
  std::string TamponA() const { return Dir('A') + "/tmp/" + Codigo('A') + "/" + Codigo('B') + "/" + kAplic + "E"; }

  // Continues process `pid` and waits until it has ended.
  bool ContinuaHastaElFin(pid_t pid) {
    ::kill(pid, SIGCONT);
    return qvn::test::EsperaHasta([&] {
      ::waitpid(pid, nullptr, WNOHANG);  // reaped when it became this process's
      const char e = EstadoProceso(pid);
      return e == 0 || e == 'Z';
    }, 60000);
  }
};

TEST_P(CargaHuerfana, ElConversorDelServidorMuertoNoEscribeMas) {
  const Caso c = GetParam();
  const std::string viejo = qvn::e2e::Texto(3000), nuevo = qvn::e2e::Binario(300000);
  WriteFile(Entrada(), viejo);

  // The load begins; its converter lists the old file and stops.
  auto carga = ZopFondo('A', "LoadE", kId, "carga1.log");
  pid_t conversor = 0;
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    conversor = HijoDe(srv_a_->Pid(), "cargador52");
    return conversor > 0 && EstadoProceso(conversor) == 'T';
  })) << "el conversor no se paro" << Diagnostico();

  // A's server is killed with its converter stopped, and started again.
  srv_a_->Senal(SIGKILL);
  ASSERT_GE(srv_a_->Fin(30000), -1);
  EXPECT_GE(carga->Fin(60000), 0) << carga->Salida();
  ASSERT_EQ(EstadoProceso(conversor), 'T') << "el conversor no sigue parado tras matar su servidor";
  // The dead server's queue file goes, so that the start's wait sees the
  // new server's.
  ::unlink((Dir('A') + "/tmp/colas/q79.0").c_str());
  ArrancaServidor('A');

  // The application replaces the file by a new version.
  WriteFile(Entrada() + ".nuevo", nuevo);
  ASSERT_EQ(std::rename((Entrada() + ".nuevo").c_str(), Entrada().c_str()), 0);

  auto recv = ZopFondo('B', "Recv", kId, "recv.log");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida() << Diagnostico();
  if (c.cuando == Continua::kAntesDeCargar) {
    ASSERT_TRUE(ContinuaHastaElFin(conversor)) << Diagnostico();
    // It saw its server gone: it made no buffer of the old version.
    EXPECT_FALSE(FileExists(TamponA())) << "el conversor del servidor muerto cargo su tampon" << Diagnostico();
  } else {
    const RunResult r = Zop('A', "LoadE", kId);
    ASSERT_EQ(r.exit_code, 0) << r.out << Diagnostico();
    // The restarted server ended the old converter before its load, and
    // says so.
    EXPECT_NE(EstadoProceso(conversor), 'T') << "el conversor del servidor muerto sigue parado";
    EXPECT_NE(Diagnostico().find("conversor de carga " + std::to_string(conversor) + " de un servidor anterior"),
              std::string::npos)
        << Diagnostico();
    ASSERT_TRUE(ContinuaHastaElFin(conversor)) << Diagnostico();
  }

  const RunResult envio = Zop('A', "Send", kId);
  ASSERT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
  ASSERT_EQ(recv->Fin(120000), 0) << recv->Salida() << Diagnostico();
  const std::string recibido = Recibidos() + "/plano.bin";
  ASSERT_TRUE(FileExists(recibido)) << Diagnostico();
  const std::string llegado = ReadFile(recibido);
  EXPECT_TRUE(llegado == nuevo) << "recibidos " << llegado.size() << " bytes, esperados " << nuevo.size()
                                << (llegado == viejo ? " (la version anterior)" : "") << Diagnostico();
}

INSTANTIATE_TEST_SUITE_P(Casos, CargaHuerfana,
                         ::testing::Values(Caso{"ContinuadoAntesDeCargar", Continua::kAntesDeCargar},
                                           Caso{"ContinuadoTrasLaCarga", Continua::kTrasLaCarga}),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nombre); });

}  // namespace
