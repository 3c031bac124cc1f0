// Restoring the profiles of an earlier build: its dump may hold records
// that build stored and the rules now refuse. Every door that imports such
// a dump, or changes or copies what such a build left, refuses those
// records with their reason, stores the others, and ends non-zero.
#include <string>
#include <utility>
#include <vector>

#include "admin/perfiles/tests/kit.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/tests/fixtures.h"
#include "profiles/lib/tests/medias_entradas.h"

namespace {

using qvn::test::RunResult;

const std::string kRed = "Validando datos generales:Validando opciones:Validando datos red: ";
const std::string kSinPuerto = "La sesion llama (EXTREMO LLAMANTE X): su primera IP remota no tiene puerto";

class Restauracion : public perfadmin_test::Base {
 protected:
  // The earlier build's installation (the test's own): sessions BUENA1,
  // MALA and BUENA2 and their presentations PBUENA1, PMALA and PBUENA2, the
  // middle ones as that build stored them (a calling session whose first
  // address has no port; a presentation with a blank application slot);
  // and its dumps.
  void SetUp() override {
    Base::SetUp();
    Importa("qvnperfi", perfadmin_test::kLocal + perfadmin_test::SesionTexto("BUENA1", "C7654321D", "000121"));
    ImagenPerfilSesion img = perfiles::prueba::ImagenSesionValida("MALA", "000122");
    perfiles::prueba::MediasSesion()[0].deja(img);
    Perfil_sesion s{};
    VSes_TextToSesion(&img, &s);
    ASSERT_EQ(AnadirPerfilSesion("MALA", &s), 0);
    Importa("qvnperfi", perfadmin_test::SesionTexto("BUENA2", "C7654321D", "000143"));
    Importa("zopperfi", perfadmin_test::PresentacionTexto("PBUENA1", "C7654321D", "000121"));
    RegistroPerfilG p{};
    ASSERT_EQ(LeerPerfilSesionZOP('P', "PBUENA1", &p), 0);
    perfiles::prueba::Pon(p.presentacion, sizeof p.presentacion, "PMALA");
    perfiles::prueba::Pon(p.aplic, sizeof p.aplic, "000122");
    perfiles::prueba::PresentacionSinAplicaciones(p);
    ASSERT_EQ(AnadirPerfilSesionZOP('P', "PMALA", &p), 0);
    Importa("zopperfi", perfadmin_test::PresentacionTexto("PBUENA2", "C7654321D", "000143"));
    for (const char* prog : {"qvnperfi", "zopperfi"}) {
      const auto r = Corre(prog, {"-r", "-a", "-o" + inst_.path(std::string("volcado.") + prog)});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    qvn::test::WriteFile(inst_.path("volcado.todo"), qvn::test::ReadFile(inst_.path("volcado.qvnperfi")) +
                                                         qvn::test::ReadFile(inst_.path("volcado.zopperfi")));
  }
  // A new installation `nombre` below the test's, empty, with the importers
  // in its bin.
  std::string Nueva(const std::string& nombre) {
    const std::string d = inst_.path(nombre);
    for (const char* s : {"", "/cfg", "/bin", "/log", "/tmp", "/tmp/colas"}) ::mkdir((d + s).c_str(), 0750);
    for (const char* p : {"qvnperfi", "zopperfi"})
      ::symlink(qvn::test::BinPath(p).c_str(), (d + "/bin/" + p).c_str());
    return d;
  }
  // A program of the build on the installation `dir`, from `dir`.
  RunResult En(const std::string& dir, const std::string& prog, const std::vector<std::string>& args) {
    std::vector<std::string> a = {"env", "-C", dir, qvn::test::BinPath(prog)};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<std::string> env = Env();
    for (std::string& e : env) {
      for (const char* v : {"QVN_HOME=", "QVN_DATA="})
        if (e.rfind(v, 0) == 0) e = v + dir;
      if (e.rfind("QVN_COLAS_DIR=", 0) == 0) e = "QVN_COLAS_DIR=" + dir + "/tmp/colas";
    }
    return qvn::test::RunProgram(a, "", env);
  }
  // The dump of one profile of `dir` (presentations are named P...), or ""
  // when it is not there.
  std::string Perfil(const std::string& dir, const std::string& nombre) {
    const auto r = En(dir, nombre[0] == 'P' ? "zopperfi" : "qvnperfi", {"-r", "-s" + nombre});
    return r.exit_code == 0 ? r.out : "";
  }
};

TEST_F(Restauracion, LosPerfilesQueLasReglasRechazanNoEntranYLaPuertaAcabaMal) {
  const std::string origen = inst_.home();
  struct Puerta {
    const char* que;
    bool nueva;  // on a new installation, else on the earlier build's
    std::vector<std::pair<const char*, std::vector<std::string>>> ordenes;  // the last one is the door
    int estado;
    // Profiles the door stores or changes, each with a line of its dump
    // afterwards; those it refuses, each with a line its dump does not hold
    // ("": the profile is not there at all).
    std::vector<std::pair<std::string, std::string>> guardados, rechazados;
    std::vector<std::string> motivos;  // on its error stream or output
  };
  const std::string v = inst_.path("volcado.");
  const std::vector<Puerta> puertas = {
      {"qvnperfi -f", true, {{"qvnperfi", {"-f" + v + "qvnperfi"}}}, 4,
       {{"BUENA1", "SESION                   = BUENA1 \n"}, {"BUENA2", "SESION                   = BUENA2 \n"}},
       {{"MALA", ""}},
       {"\terror en actualizacion:\n\t(" + kRed + kSinPuerto + ")\n", "volcado.qvnperfi : Error(es) en ejecucion.\n"}},
      {"zopperfi -f, after the sessions", true,
       {{"qvnperfi", {"-f" + v + "qvnperfi"}}, {"zopperfi", {"-f" + v + "zopperfi"}}}, 4,
       {{"PBUENA1", "PRESENTACION                   = PBUENA1 \n"},
        {"PBUENA2", "PRESENTACION                   = PBUENA2 \n"}},
       {{"PMALA", ""}},
       {std::string("\terror en actualizacion:\n\t(") + perfiles::prueba::kMotivoSinAplicaciones + ")\n",
        "volcado.zopperfi : Error(es) en ejecucion.\n"}},
      {"perfcfg -f -w, both editions", true, {{"perfcfg", {"-f" + v + "todo", "-w"}}}, 5,
       {{"BUENA1", "SESION                   = BUENA1 \n"},
        {"BUENA2", "SESION                   = BUENA2 \n"},
        {"PBUENA1", "PRESENTACION                   = PBUENA1 \n"},
        {"PBUENA2", "PRESENTACION                   = PBUENA2 \n"}},
       {{"MALA", ""}, {"PMALA", ""}},
       {kRed + kSinPuerto, perfiles::prueba::kMotivoSinAplicaciones}},
      {"perfupd of the sessions", false, {{"perfupd", {"-oP", "-m-Ereint=1"}}}, 1,
       {{"BUENA1", "REINTENTOS               = 1 \n"}, {"BUENA2", "REINTENTOS               = 1 \n"}},
       {{"MALA", "REINTENTOS               = 1 \n"}},
       {"[KO][-Esesion=MALA]\n", kRed + kSinPuerto}},
      {"perfupd of the presentations", false, {{"perfupd", {"-oG", "-m-Inomaplic=COBROS"}}}, 1,
       {{"PBUENA1", "DESCRIPCION APLIC              = COBROS \n"},
        {"PBUENA2", "DESCRIPCION APLIC              = COBROS \n"}},
       {{"PMALA", "COBROS"}},
       {"[KO][-Ipresent=PMALA]\n", perfiles::prueba::kMotivoSinAplicaciones}},
      {"perfcopy of three, the first with the origin's codes", false,
       {{"perfcopy", {"-s", "BUENA1", "-d", "COPIA", "-n", "3", "-p"}}}, 1,
       {{"COPIA-2", "APLIC                    = 000122 \n"}, {"COPIA-3", "APLIC                    = 000123 \n"}},
       {{"COPIA-1", ""}},
       {"Error al anadir perfil sesion: COPIA-1 - CODIGO LOCAL ", " ya son de la sesion BUENA1\n"}},
  };
  int n = 0;
  for (const Puerta& p : puertas) {
    SCOPED_TRACE(p.que);
    const std::string dir = p.nueva ? Nueva("nueva" + std::to_string(++n)) : origen;
    RunResult r;
    for (const auto& [prog, args] : p.ordenes) r = En(dir, prog, args);
    EXPECT_EQ(r.exit_code, p.estado) << r.out << r.err;
    for (const std::string& m : p.motivos)
      EXPECT_NE((r.out + r.err).find(m), std::string::npos) << m << "\n" << r.out << r.err;
    for (const auto& [nombre, linea] : p.guardados) {
      EXPECT_NE(Perfil(dir, nombre).find(linea), std::string::npos) << nombre << ": " << linea;
    }
    for (const auto& [nombre, linea] : p.rechazados) {
      const std::string volcado = Perfil(dir, nombre);
      if (linea.empty()) {
        EXPECT_EQ(volcado, "") << nombre;
      } else {
        EXPECT_NE(volcado, "") << nombre;
        EXPECT_EQ(volcado.find(linea), std::string::npos) << nombre << ": " << volcado;
      }
    }
  }
}

}  // namespace
