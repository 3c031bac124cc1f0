// hubsetup: shows and writes "quirvenhub.cfg" in the current directory.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::Hex;
using qvn::test::ReadFile;
using qvn::test::RunProgram;

// Compared whole with the program's output; its leading newline also ends a message printed before
// it without one.
const std::string kUso =
    "\nForma de uso:\nhubsetup <ip local> <puerto local>\ndonde:\n"
    "\t<ip local>:       (Obligatorio) Direccion IP Local de escucha.\n"
    "\t<puerto local>:   (Obligatorio) Puerto de escucha local.\n";

class HubsetupTest : public qvn::test::InstallationTest {
 protected:
  // hubsetup works on the current directory, which the child inherits, and the relative paths in
  // the tests resolve there too.
  void SetUp() override { ASSERT_EQ(chdir(inst_.home().c_str()), 0); }
  qvn::test::RunResult Hubsetup(const std::vector<std::string>& args) {
    std::vector<std::string> argv{qvn::test::BinPath("hubsetup")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
};

TEST_F(HubsetupTest, EscribeYMuestra) {
  auto r = Hubsetup({});
  EXPECT_EQ(r.exit_code, 254);
  EXPECT_EQ(r.out, "No hay entorno local definido\n" + kUso);
  EXPECT_EQ(r.err.rfind("hubsetup ", 0), 0u) << r.err;

  r = Hubsetup({"127.0.0.1", "2000"});
  EXPECT_EQ(r.exit_code, 0);
  // 66 bytes: the port low byte first (2000 = 0x07D0, so d007), the 9 characters of the address,
  // then 55 zero bytes filling the 64-byte field.
  EXPECT_EQ(Hex(ReadFile("quirvenhub.cfg")), "d007" + Hex("127.0.0.1") + std::string(2 * (64 - 9), '0'));
  // The old state is shown before the write and the new one after it, so a first write still
  // reports that none was defined.
  EXPECT_EQ(r.out,
            "No hay entorno local definido\n\nEntorno Local de QVNHub actualizado.\n"
            "\nConfiguracion actual del entorno local:\n"
            "Nombre (o IP) - puerto de escucha: 127.0.0.1 - 2000\n");

  r = Hubsetup({"solo-uno"});
  EXPECT_EQ(r.exit_code, 254);
  EXPECT_EQ(r.out,
            "\nConfiguracion actual del entorno local:\nNombre (o IP) - puerto de escucha: 127.0.0.1 - 2000\n" + kUso);

  // A name at the field's limit is stored whole; one past it is refused
  // naming the limit, never cut to another host's, and nothing changes.
  r = Hubsetup({std::string(63, 'h'), "65535"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string cfg = ReadFile("quirvenhub.cfg");
  ASSERT_EQ(cfg.size(), 66u);
  EXPECT_EQ(Hex(cfg.substr(0, 2)), "ffff");
  // 63 characters leave one byte of the 64 for the terminator.
  EXPECT_EQ(cfg.substr(2), std::string(63, 'h') + '\0');
  r = Hubsetup({std::string(64, 'g'), "2000"});
  EXPECT_EQ(r.exit_code, 254);
  EXPECT_NE(r.out.find("<ip local>: hasta 63 bytes (64 dados)\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile("quirvenhub.cfg"), cfg);
}

TEST_F(HubsetupTest, PuertoFueraDeRangoYFicheroInvalido) {
  ASSERT_EQ(Hubsetup({"127.0.0.1", "2000"}).exit_code, 0);
  const std::string antes = ReadFile("quirvenhub.cfg");
  // Cut to 16 bits, 70000 would become 4464 and 65536 would become 0; "20x" begins with a valid
  // number but must be refused whole.
  for (const char* puerto : {"70000", "65536", "0", "-1", "abc", "20x", ""}) {
    auto r = Hubsetup({"127.0.0.1", puerto});
    EXPECT_EQ(r.exit_code, 254) << puerto;
    // The reason, then the usage.
    EXPECT_NE(r.out.find(std::string("<puerto local> no valido: ") + puerto + " (un numero de 1 a 65535)\n" + kUso),
              std::string::npos)
        << puerto << r.out;
    EXPECT_EQ(ReadFile("quirvenhub.cfg"), antes) << puerto;
  }
  // One byte short of the 66 that a written cfg has.
  qvn::test::WriteFile("quirvenhub.cfg", std::string(65, 'x'));
  auto r = Hubsetup({});
  EXPECT_EQ(r.out, "Fichero de configuraci\xf3n inv\xe1lido" + kUso);
}

TEST_F(HubsetupTest, FicheroQueNoSePuedeCrear) {
  // A directory of that name makes the open for writing fail whatever the user's permissions, root
  // included.
  ASSERT_EQ(mkdir("quirvenhub.cfg", 0755), 0);
  auto r = Hubsetup({"127.0.0.1", "2000"});
  // 255 marks a failure to write, against 254 for bad arguments.
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.out.find("No se puede crear quirvenhub.cfg: Is a directory\n"), std::string::npos) << r.out;
}

}  // namespace
