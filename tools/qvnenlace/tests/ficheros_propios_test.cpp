// Every door that writes a file the operator names refuses the files the
// installation keeps, however the operator reaches them: by their name,
// by another spelling of it, or by a hard link elsewhere. The refusal names
// the file, the command ends non-zero and no byte of the installation
// changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "admin/perfiles/tests/kit.h"

namespace {

using qvn::test::ReadFile;
using qvn::test::RunResult;
using qvn::test::WriteFile;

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

  // One door writing the file `salida`: its program and arguments, and its
  // exit status on a refusal.
  struct Puerta {
    const char* nombre;
    std::function<std::vector<std::string>(const std::string& salida)> args;
    int salida;
  };
  std::vector<Puerta> Puertas() {
    return {
        {"perfcfg", [](const std::string& s) { return std::vector<std::string>{"perfcfg", "-r", "-ae", "-o" + s}; }, 1},
        {"qvnperfi", [](const std::string& s) { return std::vector<std::string>{"qvnperfi", "-r", "-a", "-o" + s}; }, 2},
        {"zopperfi", [](const std::string& s) { return std::vector<std::string>{"zopperfi", "-r", "-a", "-o" + s}; }, 2},
        {"qvnpareja clave",
         [](const std::string& s) {
           return std::vector<std::string>{"qvnpareja", "clave", "CLAVEN", s, "-b", "1024"};
         },
         2},
        {"qvnpareja gestion",
         [](const std::string& s) {
           return std::vector<std::string>{"qvnpareja", "gestion", "Y", "000000002", s, "-b", "1024"};
         },
         2},
        {"gcinsert -g",
         [this](const std::string& s) {
           return std::vector<std::string>{"gcinsert", "-f", inst_.path("fuera/nada.claves"), "-g", s};
         },
         256 - 20},
        {"asciiebcdic -a",
         [this](const std::string& s) {
           return std::vector<std::string>{"asciiebcdic", "-a", inst_.path("fuera/texto"), s};
         },
         1},
        {"asciiebcdic -m",
         [this](const std::string& s) {
           return std::vector<std::string>{"asciiebcdic", "-m", "e", inst_.path("fuera/TABLAE"), s};
         },
         1},
    };
  }

  RunResult Abre(const std::vector<std::string>& args) {
    return Corre(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  }
};

TEST_F(FicherosPropios, NingunaPuertaEscribeSobreLoQueGuardaLaInstalacion) {
  const char* const guardados[] = {"cfg/perfiles.db", "cfg/.rsa/CLAVEA", "cfg/passwd.secret", "cfg/ckds.kek",
                                   "ckds.des",        "LCK.ckds",        "log/quirvenp.log",  "tmp/PRES01E.nsec"};
  int n = 0;
  for (const char* g : guardados) {
    ASSERT_TRUE(qvn::test::FileExists(inst_.path(g))) << g;
    const std::string duro = inst_.path("fuera/duro" + std::to_string(++n));
    ASSERT_EQ(::link(inst_.path(g).c_str(), duro.c_str()), 0) << g;
    // By its name, by another spelling of it, and by a hard link.
    for (const std::string& salida : {inst_.path(g), inst_.home() + "/./tmp/..//" + g, duro}) {
      for (const Puerta& p : Puertas()) {
        SCOPED_TRACE(std::string(p.nombre) + " " + salida);
        // A key door writes into the key directory, where the rule of key
        // files keeps a private key from a public one.
        const bool en_claves = std::string(p.nombre) == "qvnpareja clave" && salida != duro &&
                               std::string(g).rfind("cfg/.rsa/", 0) == 0;
        const auto antes = Todo();
        const RunResult r = Abre(p.args(salida));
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
}

// An output that is a symbolic link is not followed, and the refusal says
// it is one (a dump to /dev/stdout).
TEST_F(FicherosPropios, UnaSalidaQueEsUnEnlaceSeRechazaDiciendolo) {
  ASSERT_EQ(::symlink(inst_.path("fuera/destino").c_str(), inst_.path("fuera/enlace").c_str()), 0);
  for (const std::string& salida : {std::string("/dev/stdout"), inst_.path("fuera/enlace")}) {
    for (const Puerta& p : Puertas()) {
      const std::string nombre = p.nombre;
      if (nombre.rfind("qvnpareja", 0) == 0 || nombre.rfind("gcinsert", 0) == 0) continue;  // not opened in place
      SCOPED_TRACE(nombre + " " + salida);
      const RunResult r = Abre(p.args(salida));
      EXPECT_NE(r.exit_code, 0) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(salida + ": es un enlace simbolico"), std::string::npos) << r.out << r.err;
    }
  }
  EXPECT_FALSE(qvn::test::FileExists(inst_.path("fuera/destino")));
}

// The rule judges the file, not its links: the operator's own file with a
// second name is written as before, by every door.
TEST_F(FicherosPropios, UnFicheroDelOperadorConOtroNombreSeEscribe) {
  const std::string s = inst_.path("fuera/salida");
  for (const Puerta& p : Puertas()) {
    const std::string nombre = p.nombre;
    if (nombre.rfind("gcinsert", 0) == 0) continue;  // nothing to insert here
    SCOPED_TRACE(nombre);
    ::unlink(s.c_str());
    ::unlink((s + ".anterior").c_str());
    WriteFile(s, "");
    ASSERT_EQ(::link(s.c_str(), (s + ".otro").c_str()), 0);
    const RunResult r = Abre(p.args(s));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ::unlink((s + ".otro").c_str());
  }
}

}  // namespace
