// The shell kit of two real installations (instalaciones.sh, on pareja.sh)
// as the main job uses it: what it starts (relay, engines, channels,
// servers) are the programs themselves, and nothing of the pair runs on
// once it has stopped them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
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

// A side cut off as a power cut leaves it (every process killed with -9,
// the queue files behind), then started with the guide's commands: the
// waits end 0 for the new processes, and the new server has the side's own
// settings (INST_ENTORNO_SERVIDOR_<side>), as at the first start, so that
// what they set up for its converters holds after the restart too.
TEST_F(InstalacionesSh, ElArranqueDeLaGuiaTrasUnApagonTomaLosAjustesDelServidor) {
  const std::string raiz = inst_.path("pareja");
  const std::string guion = Guion(raiz, "INST_ENTORNO_SERVIDOR_B='QVN_AJUSTE_UNO=1 QVN_AJUSTE_DOS=dos'\n",
      "trap instalaciones_para EXIT\n"
      "instalaciones_instala > /dev/null || exit 3\n"
      "instalaciones_sesion 000001 '' '' || exit 4\n"
      "instalaciones_arranca || exit 5\n"
      "ajustes() { tr '\\0' '\\n' < /proc/$INST_PID_SERVIDOR_B/environ | grep '^QVN_AJUSTE_' | sort | tr '\\n' ' '; }\n"
      "echo \"PRIMERO $(ajustes)\"\n"
      "viejos=\"$INST_PID_SERVIDOR_B $INST_PID_CANAL_B $INST_PID_MOTOR_B\"\n"
      "kill -9 $viejos; for p in $viejos; do wait $p 2> /dev/null; done\n"
      "[ -S \"$PAREJA_RAIZ/B/tmp/colas/q78.0\" ] && [ -S \"$PAREJA_RAIZ/B/tmp/colas/q79.0\" ] || exit 6\n"
      "instalaciones_arranca_como_guia B || { echo \"GUIA $INST_GUIA_FALLO\"; exit 7; }\n"
      "echo \"GUIA $(ajustes)\"\n");
  const auto r = qvn::test::RunProgram({"bash", "-c", guion}, "", {}, 300000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("PRIMERO QVN_AJUSTE_DOS=dos QVN_AJUSTE_UNO=1 \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("GUIA QVN_AJUSTE_DOS=dos QVN_AJUSTE_UNO=1 \n"), std::string::npos) << r.out;
}

// A whole pair under each umask: made by the kit (trees, profiles, RSA keys
// exported and imported, DES key stores, key management exchanged both
// ways, operator logs laid out), one transfer each way (A to B plain, B to
// A over a session ciphered with "40"), then stopped. No file or directory
// of either installation is then writable by the group or open to others:
// files 0640 (private keys and key stores 0600), directories 0750 (the
// queue and key store directories 0700), whatever the umask.
class ModosDeLaPareja : public InstalacionesSh, public testing::WithParamInterface<int> {};

TEST_P(ModosDeLaPareja, NadaDeLaInstalacionQuedaAbiertoAlGrupoNiAOtros) {
  const std::string raiz = inst_.path("pareja");
  char mascara[16];
  std::snprintf(mascara, sizeof mascara, "umask %03o\n", GetParam());
  const std::string guion = Guion(raiz, mascara,
      "trap instalaciones_para EXIT\n"
      "instalaciones_instala > /dev/null || exit 3\n"
      "pareja_des > /dev/null || exit 4\n"
      "pareja_gc A B > /dev/null || exit 5\n"
      "for l in A B; do en $l logdim > /dev/null || exit 6; done\n"
      "instalaciones_sesion 000001 '' '' || exit 7\n"
      "instalaciones_sesion 000002 '-c 40 -a AES -p CLAVEA -s CLAVEB' '-c 40 -a AES -p CLAVEB -s CLAVEA' || exit 8\n"
      "printf 'pago uno\\npago dos\\n' > \"$PAREJA_RAIZ/pagos.txt\"\n"
      "head -c 200000 /dev/urandom > \"$PAREJA_RAIZ/vuelta.bin\"\n"
      "pareja_solo_presentacion PAGOS 000001 \"$PAREJA_RAIZ/pagos.txt\" '' '' '' > /dev/null || exit 9\n"
      // The way back: B sends VUELTA, A delivers it into a directory of its own.
      "mkdir -m 750 \"$PAREJA_RAIZ/A/recibidos\" || exit 10\n"
      "en B qvnpareja presentacion VUELTA $PAREJA_CODIGO_B $PAREJA_CODIGO_A 000002 -v 52 || exit 11\n"
      "en A qvnpareja presentacion VUELTA $PAREJA_CODIGO_A $PAREJA_CODIGO_B 000002 -v 52 "
      "-d \"$PAREJA_RAIZ/A/recibidos/\" || exit 12\n"
      "en B qvnpareja fichero VUELTA \"$PAREJA_RAIZ/vuelta.bin\" -f B || exit 13\n"
      "instalaciones_arranca || exit 14\n"
      "instalaciones_envia PAGOS > /dev/null || exit 15\n"
      "instalaciones_espera_recepcion PAGOS || exit 16\n"
      "_pareja_zop B LoadE VUELTA > /dev/null || exit 17\n"
      "_pareja_zop B Send VUELTA > /dev/null || exit 18\n"
      "_pareja_espera \"grep -qsF '[FIN PRESENTACION][VUELTA][RECEPCION]: RESULTADO [0]' "
      "'$PAREJA_RAIZ/A/log/log_g.txt'\" 120 \"A's reception of VUELTA\" || exit 19\n"
      "instalaciones_para\n"
      "cmp \"$PAREJA_RAIZ/pagos.txt\" \"$PAREJA_RAIZ/B/recibidos/pagos.txt\" || exit 20\n"
      "cmp \"$PAREJA_RAIZ/vuelta.bin\" \"$PAREJA_RAIZ/A/recibidos/vuelta.bin\" || exit 21\n"
      "cd \"$PAREJA_RAIZ\"\n"
      "find A B ! -type l -printf '%m %p\\n'\n");
  const auto r = qvn::test::RunProgram({"bash", "-c", guion}, "", {}, 300000);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Every file and directory, with its mode ("640 A/log/log_g.txt").
  std::vector<std::string> abiertos;
  std::string linea;
  for (std::istringstream in(r.out); std::getline(in, linea);) {
    const size_t blanco = linea.find(' ');
    if (blanco == std::string::npos) continue;
    if ((std::stoul(linea.substr(0, blanco), nullptr, 8) & 0027) != 0) abiertos.push_back(linea);
  }
  EXPECT_TRUE(abiertos.empty()) << testing::PrintToString(abiertos);
  // What the umask would have opened and the walk must have seen.
  for (const char* esperado :
       {"750 A\n", "750 B\n", "750 A/log\n", "750 A/bin\n", "750 A/cfg\n", "750 B/cfg\n", "750 A/cfg/.rsa\n",
        "750 B/recibidos\n", "640 A/cfg/perfiles.db\n", "640 B/cfg/perfiles.db\n", "640 A/cfg/.rsa/CLAVEB\n",
        "640 B/cfg/.rsa/CLAVEA\n", "640 A/log/log_g.txt\n", "640 B/log/log_g.txt\n", "640 A/log/quirvenp.log\n",
        "640 B/log/quirvenp.log\n", "640 A/log/quirveng.log\n", "640 A/log/motorp.log\n", "640 B/log/motorp.log\n",
        "640 B/recibidos/pagos.txt\n", "640 A/recibidos/vuelta.bin\n"}) {
    EXPECT_NE(r.out.find(esperado), std::string::npos) << esperado << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Umask, ModosDeLaPareja, testing::Values(0000, 0022),
                         [](const testing::TestParamInfo<int>& i) {
                           char nombre[16];
                           std::snprintf(nombre, sizeof nombre, "umask%03o", i.param);
                           return std::string(nombre);
                         });

}  // namespace
