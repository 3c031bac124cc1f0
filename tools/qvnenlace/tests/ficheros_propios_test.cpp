// Every door that writes a file the operator names refuses the files the
// installation keeps, however the operator reaches them: by their name,
// by another spelling of it, or by a hard link elsewhere. The refusal names
// the file, the command ends non-zero and no byte of the installation
// changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "admin/perfiles/tests/kit.h"

namespace {

using qvn::test::ReadFile;
using qvn::test::RunResult;
using qvn::test::WriteFile;

// A door that writes a file the operator names: its program and arguments,
// and its exit status on a refusal.
struct Puerta {
  const char* nombre;
  std::vector<std::string> args;
  int salida;
};
const Puerta kPuertas[] = {
    {"perfcfg", {"perfcfg", "-r", "-ae", "-o{salida}"}, 1},
    {"qvnperfi", {"qvnperfi", "-r", "-a", "-o{salida}"}, 2},
    {"zopperfi", {"zopperfi", "-r", "-a", "-o{salida}"}, 2},
    {"qvnpareja_clave", {"qvnpareja", "clave", "CLAVEN", "{salida}", "-b", "1024"}, 2},
    {"qvnpareja_gestion", {"qvnpareja", "gestion", "Y", "000000002", "{salida}", "-b", "1024"}, 2},
    {"gcinsert", {"gcinsert", "-f", "{fuera}/nada.claves", "-g", "{salida}"}, 256 - 20},
    {"asciiebcdic_a", {"asciiebcdic", "-a", "{fuera}/texto", "{salida}"}, 1},
    {"asciiebcdic_m", {"asciiebcdic", "-m", "e", "{fuera}/TABLAE", "{salida}"}, 1},
};

// A case is shown by the door's name.
void PrintTo(const Puerta& p, std::ostream* os) { *os << p.nombre; }

std::string Sustituye(std::string a, const std::string& marca, const std::string& valor) {
  const size_t p = a.find(marca);
  return p == std::string::npos ? a : a.replace(p, marca.size(), valor);
}

class FicherosPropios : public perfadmin_test::Base {
 protected:
  void SetUp() override {
    perfadmin_test::Base::SetUp();
    ASSERT_EQ(::mkdir(inst_.path("fuera").c_str(), 0700), 0);
    // The store, a private key under the key-file secret, the DES store
    // with its key and lock, as an installation made by the kit holds them.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"local", "000000001"},
          std::vector<std::string>{"clave", "CLAVEA", inst_.path("fuera/a.pub"), "-b", "1024"}}) {
      const RunResult r = Corre("qvnpareja", args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    RunResult r = Corre("qvnpareja", {"secreto"}, "un secreto de prueba\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string hmk = "0123456789ABCDEF0123456789ABCDEF";
    r = Corre("qvnpareja", {"almacen"}, hmk + "\n" + hmk + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A log and a transfer number, as the server leaves them.
    WriteFile(inst_.path("log/quirvenp.log"), "18/12/2026 10:00:00 arranque\n");
    WriteFile(inst_.path("tmp/PRES01E.nsec"), "000017\n");
    WriteFile(inst_.path("fuera/texto"), "HOLA\n");
    WriteFile(inst_.path("fuera/TABLAE"), "41 C1\n42 C2\n");
    // The importers' lock file (bin/LCK.CFGCMD), made by their first dump.
    Volcado();
  }

  // Every regular file of the installation with its bytes.
  std::map<std::string, std::string> Todo() {
    std::map<std::string, std::string> todo;
    Ficheros(inst_.home(), &todo);
    return todo;
  }

  // Runs `puerta` writing `salida`: "{salida}" in its arguments stands for
  // it, "{fuera}" for the directory outside the installation.
  RunResult Abre(const struct Puerta& puerta, const std::string& salida);
};

RunResult FicherosPropios::Abre(const Puerta& puerta, const std::string& salida) {
  std::vector<std::string> args;
  for (size_t i = 1; i < puerta.args.size(); ++i)
    args.push_back(Sustituye(Sustituye(puerta.args[i], "{salida}", salida), "{fuera}", inst_.path("fuera")));
  return Corre(puerta.args[0], args);
}

// One door per case, each against every file the installation keeps.
class CadaPuerta : public FicherosPropios, public testing::WithParamInterface<Puerta> {};

TEST_P(CadaPuerta, NoEscribeSobreLoQueGuardaLaInstalacion) {
  const Puerta& p = GetParam();
  const char* const guardados[] = {"cfg/perfiles.db", "cfg/.rsa/CLAVEA", "cfg/passwd.secret", "cfg/ckds.kek",
                                   "ckds.des",        "LCK.ckds",        "log/quirvenp.log",  "tmp/PRES01E.nsec"};
  int n = 0;
  for (const char* g : guardados) {
    ASSERT_TRUE(qvn::test::FileExists(inst_.path(g))) << g;
    const std::string duro = inst_.path("fuera/duro" + std::to_string(++n));
    ASSERT_EQ(::link(inst_.path(g).c_str(), duro.c_str()), 0) << g;
    // By its name, by another spelling of it, and by a hard link.
    for (const std::string& salida : {inst_.path(g), inst_.home() + "/./tmp/..//" + g, duro}) {
      SCOPED_TRACE(salida);
      // A key door writes into the key directory, where the rule of key
      // files keeps a private key from a public one.
      const bool en_claves = std::string(p.nombre) == "qvnpareja_clave" && salida != duro &&
                             std::string(g).rfind("cfg/.rsa/", 0) == 0;
      const auto antes = Todo();
      const RunResult r = Abre(p, salida);
      EXPECT_EQ(r.exit_code, p.salida) << r.out << r.err;
      const std::string dicho = r.out + r.err;
      EXPECT_NE(dicho.find(salida + (en_claves ? " es una clave privada" : ": ")), std::string::npos) << dicho;
      if (!en_claves) {
        EXPECT_NE(dicho.find("la instalacion guarda"), std::string::npos) << dicho;
      }
      const auto despues = Todo();
      EXPECT_TRUE(despues == antes);
      for (const auto& [ruta, bytes] : despues) {
        const auto a = antes.find(ruta);
        EXPECT_TRUE(a != antes.end() && a->second == bytes) << ruta;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Puertas, CadaPuerta, testing::ValuesIn(kPuertas),
                         [](const testing::TestParamInfo<Puerta>& i) { return std::string(i.param.nombre); });

// An output that is a symbolic link is not followed, and the refusal says
// it is one (a dump to /dev/stdout).
TEST_F(FicherosPropios, UnaSalidaQueEsUnEnlaceSeRechazaDiciendolo) {
  ASSERT_EQ(::symlink(inst_.path("fuera/destino").c_str(), inst_.path("fuera/enlace").c_str()), 0);
  for (const std::string& salida : {std::string("/dev/stdout"), inst_.path("fuera/enlace")}) {
    for (const Puerta& p : kPuertas) {
      const std::string nombre = p.nombre;
      if (nombre.rfind("qvnpareja", 0) == 0 || nombre.rfind("gcinsert", 0) == 0) continue;  // not opened in place
      SCOPED_TRACE(nombre + " " + salida);
      const RunResult r = Abre(p, salida);
      EXPECT_NE(r.exit_code, 0) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(salida + ": es un enlace simbolico"), std::string::npos) << r.out << r.err;
    }
  }
  EXPECT_FALSE(qvn::test::FileExists(inst_.path("fuera/destino")));
}

// The rule judges the file, not its links: the operator's own file with a
// second name is written as before, by every door; the key doors keep the
// file they replace beside it, and say where.
TEST_F(FicherosPropios, UnFicheroDelOperadorConOtroNombreSeEscribe) {
  const std::string s = inst_.path("fuera/salida");
  for (const Puerta& p : kPuertas) {
    const std::string nombre = p.nombre;
    if (nombre.rfind("gcinsert", 0) == 0) continue;  // nothing to insert here
    SCOPED_TRACE(nombre);
    ::unlink(s.c_str());
    ::unlink((s + ".anterior").c_str());
    WriteFile(s, "");
    ASSERT_EQ(::link(s.c_str(), (s + ".otro").c_str()), 0);
    const RunResult r = Abre(p, s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    if (nombre.rfind("qvnpareja", 0) == 0) {
      EXPECT_TRUE(qvn::test::FileExists(s + ".anterior"));
      EXPECT_NE(r.err.find(s + ".anterior"), std::string::npos) << r.err;
    }
    ::unlink((s + ".otro").c_str());
  }
}

}  // namespace
