// sesmsg against the queue tool playing the protocol engine (queue 78): the
// three bodies byte for byte, syntax errors, and no engine.
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "tools/qvnq/tests/fondo.h"

namespace {

using qvn::test::BinPath;
using qvn::test::Hex;
using qvn::test::InstallationTest;
using qvn::test::RunProgram;
using qvnq_test::Fondo;

class Sesmsg : public InstallationTest {};

// Field of `ancho` bytes: the text, then zero bytes.
std::string Campo(const std::string& texto, size_t ancho) {
  std::string r = texto.substr(0, ancho);
  r.resize(ancho, '\0');
  return r;
}

TEST_F(Sesmsg, SendsEachControlMessageWithItsTypeAndLayout) {
  // At their limits a session and a text travel whole (past them they are
  // refused, see the syntax errors).
  const std::string s26(26, 'S');
  const std::string t59(59, 'x');
  const struct {
    std::vector<std::string> args;
    int tipo;
    std::string cuerpo;
  } casos[] = {
      {{"E11", "S1"}, 16, Campo("S1", 33)},
      {{"E11", s26}, 16, Campo(s26, 33)},
      {{"E00", s26}, 15, Campo(s26, 34)},
      {{"E00", "SES7"}, 15, Campo("SES7", 34)},
      {{"EOP", "S1", t59}, 21, Campo("S1", 33) + Campo(t59, 60)},
      {{"EOP", "S1", "Hola operador", "sobra"}, 21, Campo("S1", 33) + Campo("Hola operador", 60)},
  };
  int k = 0;
  for (const auto& c : casos) {
    const std::string salida = inst_.path("motor" + std::to_string(k++) + ".out");
    Fondo motor({BinPath("qvnq"), "serve", "78", "-n", "1", "-t", "60000"}, salida);
    ASSERT_TRUE(motor.EsperarTexto("READY 78.0", 30000));
    std::vector<std::string> argv{BinPath("sesmsg")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
    EXPECT_EQ(motor.Esperar(60000), 0);
    const std::string linea = "type=" + std::to_string(c.tipo) + " name=";
    const std::string s = motor.Salida();
    EXPECT_NE(s.find("MSG " + linea), std::string::npos) << s;
    EXPECT_NE(s.find(" from=70."), std::string::npos) << s;
    EXPECT_NE(s.find(" len=" + std::to_string(c.cuerpo.size()) + " body=" + Hex(c.cuerpo) + "\n"), std::string::npos)
        << c.args[0] << "\n" << s;
  }
}

TEST_F(Sesmsg, SyntaxErrorsAndUnknownIdentifiersExit255WithUsage) {
  // The engine's queue exists: nothing may be sent to it.
  Fondo motor({BinPath("qvnq"), "serve", "78", "-t", "60000"}, inst_.path("motor.out"));
  ASSERT_TRUE(motor.EsperarTexto("READY 78.0", 30000));
  const struct {
    std::vector<std::string> args;
    std::string mensaje;
  } casos[] = {
      {{}, "sesmsg: Sintaxis incorrecta: falta el identificador de mensaje (E00, E11 o EOP)"},
      {{"E99", "S1"}, "sesmsg: E99 : identificador de mensaje desconocido"},
      {{"e00", "S1"}, "sesmsg: e00 : identificador de mensaje desconocido"},
      {{"E00"}, "sesmsg: Sintaxis incorrecta: E00 necesita <sesion#>"},
      {{"E11"}, "sesmsg: Sintaxis incorrecta: E11 necesita <sesion#>"},
      {{"EOP", "S1"}, "sesmsg: Sintaxis incorrecta: EOP necesita <sesion#> y <texto>"},
      // One past the limit: cut, it would reach another session, or a
      // text the operator did not write.
      {{"E00", std::string(27, 'S')}, "sesmsg: <sesion#>: hasta 26 bytes (27 dados): " + std::string(27, 'S')},
      {{"E11", std::string(27, '0')}, "sesmsg: <sesion#>: hasta 26 bytes (27 dados): " + std::string(27, '0')},
      {{"EOP", "S1", std::string(60, 't')}, "sesmsg: <texto>: hasta 59 bytes (60 dados)"},
  };
  for (const auto& c : casos) {
    std::vector<std::string> argv{BinPath("sesmsg")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 255) << c.mensaje;
    EXPECT_EQ(r.err,
              c.mensaje + "\nUso   :\tsesmsg {E00|E11} <sesion#>\n" + "\n\tsesmsg EOP <sesion#> <texto>\n");
  }
  EXPECT_EQ(motor.Salida().find("MSG "), std::string::npos);
}

TEST_F(Sesmsg, NoEngineQueueExits255WithoutMessage) {
  const auto r = RunProgram({BinPath("sesmsg"), "E00", "S1"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
}

}  // namespace
