// The shell kit of two real installations (instalaciones.sh, on pareja.sh)
// as the main job uses it: what it starts (relay, engines, channels,
// servers) are the programs themselves, and nothing of the pair runs on
// once it has stopped them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"

namespace {

// The processes whose environment names the directory `raiz` as home.
std::vector<std::string> ProcesosDe(const std::string& raiz) {
  std::vector<std::string> r;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return r;
  while (const dirent* e = ::readdir(d)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string ruta = "/proc/" + pid + "/environ";
    if (!qvn::test::FileExists(ruta)) continue;
    std::string env;
    try {
      env = qvn::test::ReadFile(ruta);
    } catch (...) {
      continue;
    }
    if (env.find(std::string("QVN_HOME=") + raiz + "/", 0) == std::string::npos) continue;
    std::string comm = qvn::test::FileExists("/proc/" + pid + "/comm") ? qvn::test::ReadFile("/proc/" + pid + "/comm") : "";
    r.push_back(pid + " " + comm);
  }
  ::closedir(d);
  return r;
}

class InstalacionesSh : public qvn::test::InstallationTest {
 protected:
  // A script that sources the kit for a pair under `raiz`, with `antes`
  // (settings the kit reads) first, then runs `cuerpo`.
  static std::string Guion(const std::string& raiz, const std::string& antes, const std::string& cuerpo) {
    const std::string bin = qvn::test::BinPath("x").substr(0, qvn::test::BinPath("x").size() - 2);
    return "set -u\n" + antes + "PAREJA_BIN=" + bin + "\nPAREJA_RAIZ=" + raiz +
           "\nmkdir -p \"$PAREJA_RAIZ\"\nsource " QVN_SOURCE_DIR "/tools/qvnenlace/instalaciones.sh\n" + cuerpo;
  }
};

TEST_F(InstalacionesSh, ParaTodoLoQueArranca) {
  const std::string raiz = inst_.path("pareja");
  const std::string guion = Guion(raiz, "INST_RELE=1\n",
      "instalaciones_instala > /dev/null || exit 3\n"
      "instalaciones_sesion 000001 '' '' || exit 4\n"
      "instalaciones_rele || exit 5\n"
      "instalaciones_arranca || exit 6\n"
      "for v in RELE MOTOR_A CANAL_A SERVIDOR_A MOTOR_B CANAL_B SERVIDOR_B; do\n"
      "  eval p=\\$INST_PID_$v\n"
      "  echo \"PID $v $(cat /proc/$p/comm)\"\n"
      "done\n"
      "instalaciones_para\n"
      "echo PARADO\n");
  const auto r = qvn::test::RunProgram({"bash", "-c", guion}, "", {}, 300000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* esperado : {"PID RELE qvnrele", "PID MOTOR_A motorp", "PID CANAL_A qvntcpth",
                               "PID SERVIDOR_A quirveng", "PID MOTOR_B motorp", "PID CANAL_B qvntcpth",
                               "PID SERVIDOR_B quirveng"}) {
    EXPECT_NE(r.out.find(esperado), std::string::npos) << esperado << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("PARADO"), std::string::npos) << r.out;
  // Nothing of the pair runs on (a program still ending gets the time).
  std::vector<std::string> quedan;
  EXPECT_TRUE(qvn::test::EsperaHasta([&] {
    quedan = ProcesosDe(raiz);
    return quedan.empty();
  })) << testing::PrintToString(quedan);
}

// Under umask 000, a pair set up by the kit and one transfer leave the logs
// (the server's and the engine's) and the delivered file 0640, and the
// directories of the profiles and of the keys signatures are checked
// against 0750: what the umask would open, the installation closes.
TEST_F(InstalacionesSh, BajoUmaskCeroLosModosNoSeAbren) {
  const std::string raiz = inst_.path("pareja");
  const std::string guion = Guion(raiz, "umask 000\n",
      "trap instalaciones_para EXIT\n"
      "instalaciones_instala > /dev/null || exit 3\n"
      "instalaciones_sesion 000001 '' '' || exit 4\n"
      "printf 'pago uno\\npago dos\\n' > \"$PAREJA_RAIZ/pagos.txt\"\n"
      "pareja_solo_presentacion PAGOS 000001 \"$PAREJA_RAIZ/pagos.txt\" '' '' '' > /dev/null || exit 5\n"
      "instalaciones_arranca || exit 6\n"
      "instalaciones_envia PAGOS > /dev/null || exit 7\n"
      "instalaciones_espera_recepcion PAGOS || exit 8\n"
      "instalaciones_para\n"
      "cd \"$PAREJA_RAIZ\"\n"
      "stat -c '%a %n' A/log/log_g.txt B/log/log_g.txt A/log/quirvenp.log B/log/quirvenp.log A/log/motorp.log "
      "B/log/motorp.log A/cfg B/cfg "
      "A/cfg/.rsa B/cfg/.rsa B/recibidos/*\n");
  const auto r = qvn::test::RunProgram({"bash", "-c", guion}, "", {}, 300000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* esperado : {"640 A/log/log_g.txt", "640 B/log/log_g.txt", "640 A/log/quirvenp.log",
                               "640 B/log/quirvenp.log", "640 A/log/motorp.log", "640 B/log/motorp.log", "750 A/cfg\n", "750 B/cfg\n", "750 A/cfg/.rsa",
                               "750 B/cfg/.rsa", "640 B/recibidos/pagos.txt"}) {
    EXPECT_NE(r.out.find(esperado), std::string::npos) << esperado << "\n" << r.out;
  }
}

}  // namespace
