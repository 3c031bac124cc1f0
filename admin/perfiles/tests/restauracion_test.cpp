// Restoring the profiles of an earlier build: its dump may hold records
// that build stored and the rules now refuse. Every door that imports such
// a dump, or changes or copies what such a build left, refuses those
// records with their reason, stores the others, and ends non-zero.
#include <algorithm>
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

// Installations beside the test's own, for a backup read back.
class ConNuevas : public perfadmin_test::Base {
 protected:
  // A new installation `nombre` below the test's, empty, with the importers
  // in its bin.
  std::string Nueva(const std::string& nombre) {
    const std::string d = inst_.path(nombre);
    for (const char* s : {"", "/cfg", "/bin", "/log", "/tmp", "/tmp/colas"}) ::mkdir((d + s).c_str(), 0750);
    for (const char* p : {"qvnperfi", "zopperfi"})
      ::symlink(qvn::test::BinPath(p).c_str(), (d + "/bin/" + p).c_str());
    return d;
  }
  // A program of the build on the installation `dir`, from `dir`, with
  // `extra` added to its environment and `entrada` on its standard input.
  RunResult En(const std::string& dir, const std::string& prog, const std::vector<std::string>& args,
               const std::vector<std::string>& extra = {}, const std::string& entrada = "") {
    std::vector<std::string> a = {"env", "-C", dir, qvn::test::BinPath(prog)};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<std::string> env = Env();
    for (std::string& e : env) {
      for (const char* v : {"QVN_HOME=", "QVN_DATA="})
        if (e.rfind(v, 0) == 0) e = v + dir;
      if (e.rfind("QVN_COLAS_DIR=", 0) == 0) e = "QVN_COLAS_DIR=" + dir + "/tmp/colas";
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return qvn::test::RunProgram(a, entrada, env);
  }
  // The dump of one profile of `dir` (presentations are named P...), or ""
  // when it is not there.
  std::string Perfil(const std::string& dir, const std::string& nombre) {
    const auto r = En(dir, nombre[0] == 'P' ? "zopperfi" : "qvnperfi", {"-r", "-s" + nombre});
    return r.exit_code == 0 ? r.out : "";
  }
};

class Restauracion : public ConNuevas {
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

// A name typed under C after the same name was stored under a UTF-8
// locale: "Ó" typed in UTF-8 (C3 93) holds a byte Latin-1 reads as a
// control, so every door that stores a name refuses it or takes it as the
// stored name it spells (D3), and none stores a second record beside that
// one. The guide's backup and restore then bring every record back.
TEST_F(ConNuevas, UnNombreTecleadoBajoCNoSeGuardaJuntoAlQueDeletrea) {
  const std::string camion = "CAMI\xC3\x93N", nomina = "N\xC3\x93MINA", pena = "PE\xC3\x91" "A";
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"}, c = {"LC_ALL=C"};
  const std::string aqui = home();
  Importa("qvnperfi", perfadmin_test::kLocal);
  for (const auto& [prog, args] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"qvnpareja", {"sesion", camion, "A1234567B", "C7654321D", "000121", "-r", "10.0.0.1:7777"}},
           {"qvnpareja", {"presentacion", nomina, "A1234567B", "C7654321D", "000121", "-d", "/datos/rec"}},
           {"depins", {"-u" + pena, "-s" + camion, "-wclave", "-m1"}}}) {
    const RunResult r = En(aqui, prog, args, utf8);
    ASSERT_EQ(r.exit_code, 0) << prog << " " << args[0] << ": " << r.err;
  }
  const std::string sesion_nueva = "OPERACION = A\nPERFIL = QVN\nSESION = " + camion +
                                   "\nCODIGO REMOTO = C7654321D\nAPLIC = 000125\nTIPO CONEXION = T\n"
                                   "DIRECCION IP REMOTA = 10.0.0.1:7777\n%%=\n";
  const std::string presentacion_nueva = perfadmin_test::PresentacionTexto(nomina, "C7654321D", "000121");
  const struct {
    const char* prog;
    std::vector<std::string> args;
    std::string entrada;
    int estado;
  } puertas[] = {
      {"qvnpareja", {"sesion", camion, "A1234567B", "C7654321D", "000125", "-r", "10.0.0.1:7777"}, "", 2},
      {"qvnpareja", {"presentacion", nomina, "A1234567B", "C7654321D", "000121"}, "", 2},
      {"perfcfg", {"-Eop=A", "-Eperfil=QVN", "-Esesion=" + camion, "-Ecodrem=C7654321D", "-Eaplic=000125"}, "", 1},
      {"perfcfg", {"-Iop=A", "-Iperfil=ZOP", "-Itipo=P", "-Ipresent=" + nomina, "-Iaplic=000121"}, "", 1},
      {"qvnperfi", {}, sesion_nueva, 4},
      {"zopperfi", {}, presentacion_nueva, 1},
      {"perfcopy", {"-s", "CAMI\xD3N", "-d", camion, "-n", "1", "-p", "-r", "C7654321E"}, "", 1},
      {"depins", {"-u" + pena, "-s" + camion, "-wclave", "-m1"}, "", 255},
      {"depins", {"-uOTRO", "-s" + camion + ";S*", "-wclave", "-m1"}, "", 0},
      {"depmod", {"-u" + pena, "-s" + camion}, "", 0},
  };
  for (const auto& p : puertas) {
    SCOPED_TRACE(std::string(p.prog) + " " + (p.args.empty() ? "" : p.args[0]));
    const RunResult r = En(aqui, p.prog, p.args, c, p.entrada);
    EXPECT_EQ(r.exit_code, p.estado) << r.out << r.err;
  }
  // One record for each name, under its Latin-1 spelling; the sessions of
  // the departments name the stored session.
  Perfil_sesion s{};
  EXPECT_EQ(LeerPerfilSesion(camion.c_str(), nullptr, &s), PERFIL_NO_EXISTE);
  ASSERT_EQ(LeerPerfilSesion("CAMI\xD3N", nullptr, &s), PERFIL_OK);
  EXPECT_STREQ(s.aplic, "000121");
  RegistroPerfilG g{};
  EXPECT_EQ(LeerPerfilPresentacion(nomina.c_str(), &g), PERFIL_NO_EXISTE);
  ASSERT_EQ(LeerPerfilPresentacion("N\xD3MINA", &g), PERFIL_OK);
  EXPECT_STREQ(g.aplic, "000121");
  RegistroDepartamento otro{};
  std::snprintf(otro.usuario, sizeof otro.usuario, "%s", pena.c_str());
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &otro), PERFIL_NO_EXISTE);
  for (const auto& [usuario, sesiones] : {std::pair<std::string, std::string>{"PE\xD1" "A", "CAMI\xD3N"},
                                          std::pair<std::string, std::string>{"OTRO", "CAMI\xD3N;S*"}}) {
    RegistroDepartamento d{};
    std::snprintf(d.usuario, sizeof d.usuario, "%s", usuario.c_str());
    ASSERT_EQ(DepartamentoLogin(kEdicionProtocolo, &d), PERFIL_OK) << usuario;
    EXPECT_STREQ(d.sesiones, sesiones.c_str());
  }

  // The guide's backup, read back into a new installation: every record,
  // but for a session an earlier build stored under a name in UTF-8, which
  // the importer names with its reason.
  ASSERT_EQ(En(aqui, "qvnpareja", {"sesion", "RUT\xC3\x93N", "A1234567B", "C7654321D", "000123", "-r", "10.0.0.1:7777"},
               utf8).exit_code,
            0);
  SesionComoAntes("RUT\xD3N", "RUT\xC3\x93N");
  const std::string copia = inst_.path("A.perfiles");
  for (const char* prog : {"qvnperfi", "zopperfi"}) {
    const RunResult r = En(aqui, prog, {"-r", "-a", "-o" + copia});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const std::string nueva = Nueva("restaurada");
  RunResult r = En(nueva, "qvnperfi", {"-f" + copia}, utf8);
  EXPECT_EQ(r.exit_code, 4);
  const std::string volcado = qvn::test::ReadFile(copia);
  const size_t fin_registro = volcado.find("%%=", volcado.find("RUT\xC3\x93N"));
  const size_t linea = std::count(volcado.begin(), volcado.begin() + fin_registro, '\n') + 1;
  EXPECT_NE(r.err.find("en linea " + std::to_string(linea) + ":\n\terror en actualizacion:\n\t(Validando datos "
                       "generales: Error en el nombre de la Sesi\xF3n)"),
            std::string::npos)
      << r.err;
  r = En(nueva, "zopperfi", {"-f" + copia}, utf8);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string esperado = En(aqui, "qvnperfi", {"-r", "-a"}).out;
  const size_t desde = esperado.find("--\n-- Comienzo de la sesion RUT\xC3\x93N");
  const std::string fin = "%%=  -- fin de la sesion  \n \n";
  ASSERT_NE(desde, std::string::npos) << esperado;
  esperado.erase(desde, esperado.find(fin, desde) + fin.size() - desde);
  EXPECT_EQ(En(nueva, "qvnperfi", {"-r", "-a"}).out, esperado);
  EXPECT_EQ(En(nueva, "zopperfi", {"-r", "-a"}).out, En(aqui, "zopperfi", {"-r", "-a"}).out);
}

}  // namespace
