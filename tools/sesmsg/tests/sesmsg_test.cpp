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

class Sesmsg : public InstallationTest {
 protected:
  // Stores the sessions, each with an application of its own: sesmsg
  // sends only a session the profiles hold.
  void Sesiones(const std::vector<std::string>& nombres) {
    ASSERT_EQ(RunProgram({BinPath("qvnpareja"), "local", "000000001"}).exit_code, 0);
    int aplic = 0;
    for (const std::string& n : nombres) {
      const std::string a = "00000" + std::to_string(++aplic);
      const auto r = RunProgram({BinPath("qvnpareja"), "sesion", n, "000000001", "000000002", a, "-r", "127.0.0.2:7102"});
      ASSERT_EQ(r.exit_code, 0) << n << r.err;
    }
  }
};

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
  ASSERT_NO_FATAL_FAILURE(Sesiones({"S1", s26, "SES7"}));
  const struct {
    std::vector<std::string> args;
    int tipo;
    std::string cuerpo;
  } casos[] = {
      {{"E11", "S1"}, 16, Campo("S1", 33)},
      {{"E11", s26}, 16, Campo(s26, 33)},
      {{"E00", s26}, 15, Campo(s26, 34)},
      {{"E00", "SES7"}, 15, Campo("SES7", 34)},
      // A name typed in another case is sent as the store spells it: the
      // engine compares the bytes.
      {{"E00", "ses7"}, 15, Campo("SES7", 34)},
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
  ASSERT_NO_FATAL_FAILURE(Sesiones({"S1"}));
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

// What sesmsg could not do it says, and ends 255: a session the profiles
// do not hold is not sent (the engine would find none), and with no engine
// there is no queue to send to.
TEST_F(Sesmsg, NoStoredSessionOrNoEngineExits255WithTheReason) {
  ASSERT_NO_FATAL_FAILURE(Sesiones({"S1"}));
  {
    Fondo motor({BinPath("qvnq"), "serve", "78", "-t", "60000"}, inst_.path("motor.out"));
    ASSERT_TRUE(motor.EsperarTexto("READY 78.0", 30000));
    for (const char* id : {"E00", "E11"}) {
      const auto r = RunProgram({BinPath("sesmsg"), id, "NADIE"});
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.err, "sesmsg: no existe la sesion NADIE\n");
    }
    const auto r = RunProgram({BinPath("sesmsg"), "EOP", "NADIE", "Hola"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "sesmsg: no existe la sesion NADIE\n");
    EXPECT_EQ(motor.Salida().find("MSG "), std::string::npos) << motor.Salida();
  }
  const auto r = RunProgram({BinPath("sesmsg"), "E00", "S1"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sesmsg: el motor de protocolo no esta arrancado (no hay cola del motor): mensaje no enviado\n");
}

}  // namespace
