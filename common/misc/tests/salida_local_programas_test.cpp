// A command stores the same bytes whether a person runs it on a terminal or
// a script runs it with its output redirected, under a locale whose ctype
// would upper-case and classify the bytes from 0x80 up otherwise than "C"
// does: the programs keep the "C" ctype whatever their locale and
// descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/espera.h"
#include "common/testkit/locale_latin1.h"
#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::BinPath;
using qvn::test::RunProgram;
using qvn::test::RunResult;

// Runs the program with its standard input, output and error on a new
// pseudo-terminal, the environment entries added. When `pregunta` is given,
// `entrada` is typed once the program has shown it and turned the echo off
// (as it does before reading a key). The result's `out` is what the
// terminal showed.
RunResult EnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& entorno,
                     const std::string& pregunta, const std::string& entrada) {
  RunResult r;
  int maestro = -1;
  const pid_t hijo = forkpty(&maestro, nullptr, nullptr, nullptr);
  if (hijo < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return r;
  }
  if (hijo == 0) {
    for (const std::string& e : entorno) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto limite = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(qvn::test::kEsperaMs * qvn::test::FactorCarga());
  bool escrita = pregunta.empty();
  for (;;) {
    if (!escrita && r.out.find(pregunta) != std::string::npos) {
      termios t{};
      if (tcgetattr(maestro, &t) == 0 && (t.c_lflag & ECHO) == 0) {
        escrita = write(maestro, entrada.data(), entrada.size()) == static_cast<ssize_t>(entrada.size());
      }
    }
    if (std::chrono::steady_clock::now() > limite) {
      ADD_FAILURE() << argv[0] << " did not end; the terminal showed: " << r.out;
      kill(hijo, SIGKILL);
      break;
    }
    pollfd p{maestro, POLLIN, 0};
    if (poll(&p, 1, 10) == 0) continue;
    char buf[256];
    const ssize_t n = read(maestro, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has ended
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(maestro);
  int estado = 0;
  if (waitpid(hijo, &estado, 0) == hijo && WIFEXITED(estado)) r.exit_code = WEXITSTATUS(estado);
  return r;
}

// The labels of the application keys of the DES key store, each record's
// first 14 bytes (the master-key records "SI0..." left out).
std::string LabelsDes(const std::string& almacen) {
  const std::string t = qvn::test::ReadFile(almacen);
  std::string r;
  for (size_t i = 0; i + 47 <= t.size(); i += 47) {
    if (t.compare(i, 3, "SI0") == 0) continue;
    r += (r.empty() ? "" : ",") + t.substr(i, 14);
  }
  return r;
}

std::string SesionesDepartamento(const std::string& usuario) {
  RegistroDepartamento d{};
  std::snprintf(d.usuario, sizeof d.usuario, "%s", usuario.c_str());
  if (DepartamentoLogin(kEdicionProtocolo, &d) != PERFIL_OK) return "(no department " + usuario + ")";
  return d.sesiones;
}

class SalidaLocalProgramas : public qvn::test::InstallationTest {};

// Each command runs twice under the 8-bit locale, redirected and then on a
// terminal; both runs store the text upper-cased by the "C" rules (0xE9
// stays 0xE9, not 0xC9), and the terminal run shows that its output did go
// to the terminal.
TEST_F(SalidaLocalProgramas, UnaOrdenGuardaLoMismoEnTerminalYRedirigida) {
  const qvn::test::LocaleLatin1 latin1(inst_.path("locale"));
  if (!latin1.motivo().empty()) GTEST_SKIP() << latin1.motivo();
  const std::string hmk = "0123456789ABCDEF0123456789ABCDEF";
  ASSERT_EQ(RunProgram({BinPath("qvnpareja"), "local", "000000001"}).exit_code, 0);
  const RunResult a = RunProgram({BinPath("qvnpareja"), "almacen"}, hmk + "\n" + hmk + "\n");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const struct {
    std::string que;
    std::function<std::vector<std::string>(int vuelta)> orden;
    std::string pregunta, entrada;  // what is typed, and after which prompt
    std::string en_terminal;        // shown on the terminal run
    std::function<std::string(int vuelta)> guardado;
    std::string esperado;
  } casos[] = {
      {"DES key label",
       [](int) { return std::vector<std::string>{BinPath("qvnpareja"), "clavedes", "clave\xE9" "abcdefgh"}; },
       "Clave: ", "13579BDF02468ACE\n", "Clave: ",
       [&](int) { return LabelsDes(inst_.path("ckds.des")); }, "CLAVE\xE9" "ABCDEFGH"},
      {"department sessions",
       [](int vuelta) {
         return std::vector<std::string>{BinPath("depins"), "-uDEP" + std::to_string(vuelta), "-ss\xE9sion*;n\xF1",
                                         "-wclave", "-m3"};
       },
       "", "", "incorporado", [](int vuelta) { return SesionesDepartamento("DEP" + std::to_string(vuelta)); },
       "S\xE9SION*;N\xF1"},
  };
  for (const auto& c : casos) {
    const RunResult redirigida = RunProgram(c.orden(1), c.entrada, latin1.Entorno());
    EXPECT_EQ(redirigida.exit_code, 0) << c.que << ": " << redirigida.out << redirigida.err;
    EXPECT_EQ(qvn::test::Hex(c.guardado(1)), qvn::test::Hex(c.esperado)) << c.que << ", redirected";

    const RunResult terminal = EnTerminal(c.orden(2), latin1.Entorno(), c.pregunta, c.entrada);
    EXPECT_EQ(terminal.exit_code, 0) << c.que << ": " << terminal.out;
    EXPECT_NE(terminal.out.find(c.en_terminal), std::string::npos) << c.que << ": " << terminal.out;
    EXPECT_EQ(qvn::test::Hex(c.guardado(2)), qvn::test::Hex(c.esperado)) << c.que << ", on a terminal";
  }
}

}  // namespace
