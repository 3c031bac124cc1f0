// perfupd over real processes on fresh installations: matches, child runs
// of the real perfcfg and importers, reports, summaries and exit statuses.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin/perfiles/tests/kit.h"
#include "platform/perfil/perfil.h"

using perfadmin_test::PresentacionTexto;
using perfadmin_test::SesionTexto;
using qvn::test::ReadFile;

namespace {

class PerfUpd : public perfadmin_test::Base {
 protected:
  // A perfcfg found first on PATH: it notes its session or presentation
  // argument in "llamadas", fails for `falla`, and otherwise runs the real
  // one (or nothing with `real` false).
  std::vector<std::string> EnvEnvoltorio(const std::string& falla, bool real) {
    ::mkdir(inst_.path("envoltorio").c_str(), 0755);
    const std::string p = inst_.path("envoltorio/perfcfg");
    qvn::test::WriteFile(p, "#!/bin/sh\nfor a; do case \"$a\" in -Esesion=*|-Ipresent=*) echo \"$a\" >> " +
                                inst_.path("llamadas") + ";; esac; done\n" +
                                (falla.empty() ? "" : "for a; do [ \"$a\" = \"" + falla + "\" ] && exit 3; done\n") +
                                (real ? "exec " + qvn::test::BinPath("perfcfg") + " \"$@\"\n" : "exit 0\n"));
    ::chmod(p.c_str(), 0755);
    std::vector<std::string> env = Env();
    env.back() = "PATH=" + inst_.path("envoltorio") + ":" + env.back().substr(5);
    return env;
  }
  qvn::test::RunResult Upd(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> a = {qvn::test::BinPath("perfupd")};
    a.insert(a.end(), args.begin(), args.end());
    return qvn::test::RunProgram(a, "", env.empty() ? Env() : env, 300000);
  }
};

TEST_F(PerfUpd, ChangesEverySessionOfTheRemote) {
  Importa("qvnperfi", perfadmin_test::kTresSesiones + SesionTexto("OTRA", "B1111111C", "000121"));
  auto r = Upd({"-oP", "-rC7654321D", "-m-Etimeout=30 -Ereint=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Modificando la/s sesion/es... \n[OK][-Esesion=SES01]\n[OK][-Esesion=SES02]\n[OK][-Esesion=SES03]\n");
  EXPECT_NE(r.err.find("Se han modificado los perfiles de 3 sesiones.\n"), std::string::npos) << r.err;
  for (const char* s : {"SES01", "SES02", "SES03"}) {
    const std::string v = Volcado(s);
    EXPECT_NE(v.find("TIME OUT                 = 030 \n"), std::string::npos) << v;
    EXPECT_NE(v.find("REINTENTOS               = 1 \n"), std::string::npos) << v;
  }
  EXPECT_NE(Volcado("OTRA").find("REINTENTOS               = 2 \n"), std::string::npos);

  // A hyphen inside a value stays in it.
  r = Upd({"-oP", "-sSES01", "-m -Enomrem=A-B  -Etimeout=44 "});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Se ha modificado el perfil de una sesion.\n"), std::string::npos) << r.err;
  EXPECT_NE(Volcado("SES01").find("NOMBRE REMOTO            = A-B \n"), std::string::npos) << Volcado("SES01");
  EXPECT_NE(Volcado("SES01").find("TIME OUT                 = 044 \n"), std::string::npos);
}

TEST_F(PerfUpd, FailedRunsAreReportedAndEndWithOne) {
  Importa("qvnperfi", perfadmin_test::kTresSesiones);
  auto r = Upd({"-oP", "-m-Etimeout=20"}, EnvEnvoltorio("-Esesion=SES02", true));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out,
            "Modificando la/s sesion/es... \n[OK][-Esesion=SES01]\n[KO][-Esesion=SES02]\n[OK][-Esesion=SES03]\n");
  EXPECT_NE(r.err.find("Se han modificado los perfiles de 2 sesiones.\n"), std::string::npos) << r.err;
  // Every run refused: no summary line.
  r = Upd({"-oP", "-m-Ebogus=1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "Modificando la/s sesion/es... \n[KO][-Esesion=SES01]\n[KO][-Esesion=SES02]\n[KO][-Esesion=SES03]\n");
  EXPECT_EQ(r.err.find("Se ha"), std::string::npos) << r.err;
  // No perfcfg to run.
  std::vector<std::string> env = Env();
  env.back() = "PATH=/nonexistent";
  r = Upd({"-oP", "-sSES01", "-m-Etimeout=20"}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error al ejecutar el comando perfcfg: "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[KO][-Esesion=SES01]\n"), std::string::npos);
}

TEST_F(PerfUpd, RemovalsAndSyntax) {
  Importa("qvnperfi", perfadmin_test::kTresSesiones + SesionTexto("OTRA", "B1111111C", "000121"));
  struct Caso {
    std::vector<std::string> args;
    int estado;
    std::string mensaje;
  };
  const std::vector<Caso> casos = {
      {{"-oP", "-b", "-r123"}, 255, "\nperfupd: Sintaxis incorrecta, sobran argumentos.\nperfupd. Utilidad para"},
      {{"-oG", "-b", "-sX"}, 255, "Sintaxis incorrecta, sobran argumentos."},
      {{"-oP", "-m-Ea=b", "-b"}, 255, "Sintaxis incorrecta, sobran argumentos."},
      {{"-oP"}, 255, "Sintaxis incorrecta, faltan argumentos obligatorios."},
      {{"-m-Ea=b"}, 255, "Sintaxis incorrecta, faltan argumentos obligatorios."},
      {{"-oP", "-oG", "-b"}, 255, "Sintaxis incorrecta. Opcion -o ya establecida"},
      {{"-oP", "-sA", "-sB", "-b"}, 255, "Sintaxis incorrecta. Opcion -s ya establecida"},
      {{"-oP", "-m-Ia=b"}, 255, "Sintaxis incorrecta, argumentos incompatibles con el perfil."},
      {{"-oP", "-pX", "-m-Ea=b"}, 255, "Sintaxis incorrecta, argumentos incompatibles con el perfil."},
      {{"-oG", "-m-Ea=b"}, 255, "Sintaxis incorrecta, argumentos incompatibles con el perfil."},
      {{"-oF", "-b"}, 255, "Sintaxis incorrecta, argumentos incompatibles con el perfil."},
      {{"-oP", "-x"}, 255, "perfupd: Sintaxis incorrecta\n"},
      {{"-h"}, 255, "perfupd: Informacion de ayuda\n"},
      {{"-oX", "-m-Ea=b"}, 255, "Sintaxis incorrecta. -o: P, G o F"},
      // One letter: a longer value is not read by its first one.
      {{"-oGP", "-b", "-pPRES1"}, 255, "Sintaxis incorrecta. -o: P, G o F (valor 'GP' no admitido)"},
      {{"-oPres", "-b", "-sSES01"}, 255, "-o: P, G o F (valor 'Pres' no admitido)"},
      {{"-o", "-b", "-sSES01"}, 255, "-o: P, G o F (valor '' no admitido)"},
  };
  const std::string antes = Volcado();
  for (const Caso& c : casos) {
    auto r = Upd(c.args);
    EXPECT_EQ(r.exit_code, c.estado) << c.mensaje;
    EXPECT_NE(r.err.find(c.mensaje), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Volcado(), antes);

  auto r = Upd({"-oP", "-b", "-sSES0*"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Se est\xE1/n dando de baja la/s sesion/es... \n[OK][-Esesion=SES01]\n[OK][-Esesion=SES02]\n"
                   "[OK][-Esesion=SES03]\n");
  EXPECT_NE(r.err.find("Se han dado de baja 3 sesiones.\n"), std::string::npos) << r.err;
  const std::string v = Volcado();
  EXPECT_EQ(v.find("SES0"), std::string::npos) << v;
  EXPECT_NE(v.find("OTRA"), std::string::npos);
  r = Upd({"-oP", "-b", "-sSES0*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "\nNo se ha encontrado ningun perfil para el filtro introducido, ninguna sesion dada de baja.\n\n");
}

// A stored name holding a comment marker would reach the importer cut at
// the marker, naming another session: its run is refused, nothing else is
// touched.
TEST_F(PerfUpd, NameWithACommentMarkerIsRefused) {
  Importa("qvnperfi", perfadmin_test::kTresSesiones);
  Perfil_sesion s{};
  ASSERT_EQ(LeerPerfilSesion("SES01", nullptr, &s), 0);
  std::snprintf(s.sesion, sizeof s.sesion, "SES01 --x");
  std::snprintf(s.aplic, sizeof s.aplic, "000199");
  ASSERT_EQ(AnadirPerfilSesion("SES01 --x", &s), 0);
  auto r = Upd({"-oP", "-b", "-sSES01 -*"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "Se est\xE1/n dando de baja la/s sesion/es... \n[KO][-Esesion=SES01 --x]\n");
  EXPECT_EQ(LeerPerfilSesion("SES01", nullptr, &s), 0);
  EXPECT_EQ(LeerPerfilSesion("SES01 --x", nullptr, &s), 0);
}

TEST_F(PerfUpd, Filters) {
  Importa("qvnperfi", perfadmin_test::kLocal + SesionTexto("SESA", "000001230", "000121") +
                          SesionTexto("SESB", "000001234", "000125") + SesionTexto("XSES", "000001234", "000131") +
                          SesionTexto("SESC", "C7654321D", "000129"));
  const auto env = EnvEnvoltorio("", false);
  struct Caso {
    std::vector<std::string> filtros;
    std::string sesiones;
    int salida = 0;
  };
  const std::vector<Caso> casos = {
      {{"-r123"}, "SESA"},
      // Ten characters: refused, never cut to another entity's code.
      {{"-r0000012340"}, "", 255},
      {{"-a00012?"}, "SESA SESB SESC"},
      {{"-sSES*"}, "SESA SESB SESC"},
      // Names are found in either case, as perfcfg and the store find them.
      {{"-ssesa"}, "SESA"},
      {{"-sXs?S"}, "XSES"},
      {{"-sSES?", "-r000001234"}, "SESB"},
      {{"-r1234"}, ""},
      {{"-lA1234567B", "-a*1"}, "SESA XSES"},
      {{"-l1234"}, ""},
      {{}, "SESA SESB XSES SESC"},
  };
  for (const Caso& c : casos) {
    std::vector<std::string> args = {"-oP", "-m-Etimeout=30"};
    args.insert(args.end(), c.filtros.begin(), c.filtros.end());
    auto r = Upd(args, env);
    EXPECT_EQ(r.exit_code, c.salida) << r.err;
    std::string vistas;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("[OK][-Esesion=", 0) == 0) vistas += (vistas.empty() ? "" : " ") + l.substr(14, l.size() - 15);
    EXPECT_EQ(vistas, c.sesiones) << (c.filtros.empty() ? "" : c.filtros[0]);
  }
}

// A session pattern typed under a UTF-8 locale matches names as the
// commands store them (Latin-1) or, when that matches none, as typed (names
// an earlier build stored in UTF-8).
TEST_F(PerfUpd, ATypedPatternMatchesAsStoredThenAsTyped) {
  Importa("qvnperfi", perfadmin_test::kLocal + SesionTexto("N\xD3MINA1", "000001230", "000121") +
                          SesionTexto("N\xD3MINA2", "000001234", "000125"));
  SesionComoAntes("N\xD3MINA2", "N\xC3\x93MINA2");
  std::vector<std::string> env = EnvEnvoltorio("", false);
  env.insert(env.begin(), "LC_ALL=C.UTF-8");
  const struct {
    std::string patron, sesiones;
  } casos[] = {// The report is in the locale's (UTF-8) letters, on a pipe too.
               {"N\xC3\x93MINA*", "N\xC3\x93MINA1"},
               {"N\xC3\x93MINA2", "N\xC3\x93MINA2"},
               {"N\xC3\x93MINA3", ""}};
  for (const auto& c : casos) {
    auto r = Upd({"-oP", "-m-Etimeout=30", "-s" + c.patron}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string vistas;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("[OK][-Esesion=", 0) == 0) vistas += (vistas.empty() ? "" : " ") + l.substr(14, l.size() - 15);
    EXPECT_EQ(vistas, c.sesiones) << c.patron;
  }
}

TEST_F(PerfUpd, PresentationsAndTheirEntries) {
  Importa("qvnperfi", perfadmin_test::kTresSesiones);
  Importa("zopperfi", PresentacionTexto("PRES01", "C7654321D", "000121") +
                          PresentacionTexto("PRES02", "C7654321D", "000122"));
  auto r = Upd({"-oG", "-pPRES0?", "-m-Idstrec=/datos/otro"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Modificando la/s presentacion/es... \n[OK][-Ipresent=PRES01]\n[OK][-Ipresent=PRES02]\n");
  EXPECT_NE(r.err.find("Se han modificado los perfiles de 2 presentaciones.\n"), std::string::npos);
  EXPECT_NE(VolcadoG().find("DESTINO RECEPCION              = /datos/otro \n"), std::string::npos) << VolcadoG();

  // An entry that is not there: without -c the change fails, and so does
  // the run; -c adds it.
  r = Upd({"-oF", "-pPRES01", "-m-Inomfich=/datos/emi/x.dat"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "Modificando la/s presentacion/es... \nModificando fichero presentacion [PRES01] ...\n"
                   "[KO][-Ipresent=PRES01]\n");
  EXPECT_EQ(r.err.find("Se ha"), std::string::npos) << r.err;
  // An entry that is not there: -c adds it.
  r = Upd({"-oF", "-c", "-pPRES01", "-m-Inomfich=/datos/emi/x.dat"});
  // The entry is added at once: no change is tried first that could only
  // be refused (its importer's failure would stand before the OK).
  EXPECT_EQ(r.out, "Modificando la/s presentacion/es... \n"
                   "A\xF1" "adir fichero de presentacion [PRES01] ...\n[OK][-Ipresent=PRES01]\n") << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(VolcadoG().find("NOMBRE FICHERO                 = /datos/emi/x.dat \n"), std::string::npos);

  r = Upd({"-oG", "-b", "-pPRES02"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Se ha dado de baja una presentacion.\n"), std::string::npos);
  EXPECT_EQ(VolcadoG().find("PRES02"), std::string::npos);
}

TEST_F(PerfUpd, EachOfManySessionsIsChangedOnce) {
  std::string texto = perfadmin_test::kLocal;
  for (int i = 0; i < 50; ++i) {
    char n[16], a[8];
    std::snprintf(n, sizeof n, "S%02d", i);
    std::snprintf(a, sizeof a, "%06d", 200 + i);
    texto += SesionTexto(n, "C7654321D", a);
  }
  Importa("qvnperfi", texto);
  auto r = Upd({"-oP", "-m-Etimeout=33"}, EnvEnvoltorio("", true));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Se han modificado los perfiles de 50 sesiones.\n"), std::string::npos) << r.err;
  std::istringstream in(ReadFile(inst_.path("llamadas")));
  std::multiset<std::string> vistas;
  for (std::string l; std::getline(in, l);) vistas.insert(l);
  EXPECT_EQ(vistas.size(), 50u);
  EXPECT_EQ(std::set<std::string>(vistas.begin(), vistas.end()).size(), 50u);
  const std::string v = Volcado();
  size_t n = 0;
  for (size_t p = v.find("TIME OUT                 = 033 \n"); p != std::string::npos;
       p = v.find("TIME OUT                 = 033 \n", p + 1))
    ++n;
  EXPECT_EQ(n, 50u);
}

// A -m text that sets what perfupd sets for each selected profile (the
// operation, the profile kind, the profile's name or kind), or that is no
// change of the selected edition, is refused naming it before any run:
// otherwise the run would act on another record than the one reported.
TEST_F(PerfUpd, ChangesThatWouldActOnAnotherRecordAreRefused) {
  Importa("qvnperfi", perfadmin_test::kTresSesiones);
  Importa("zopperfi", PresentacionTexto("PRES1", "C7654321D", "000121") +
                          PresentacionTexto("PRES2", "C7654321D", "000122"));
  const struct {
    std::vector<std::string> args;
    std::string motivo;
  } casos[] = {
      {{"-oP", "-sSES01", "-m-Eop=B -Eperfil=QVN -Esesion=SES03"}, "-m no puede cambiar OPERACION (-Eop=B)"},
      {{"-oP", "-sSES01", "-m-Etimeout=30 -Esesion=SES03"}, "-m no puede cambiar SESION (-Esesion=SES03)"},
      {{"-oP", "-sSES01", "-m-Eperfil=LOC -Etimeout=30"}, "-m no puede cambiar PERFIL (-Eperfil=LOC)"},
      {{"-oG", "-pPRES1", "-m-Ipresent=PRES2"}, "-m no puede cambiar PRESENTACION (-Ipresent=PRES2)"},
      {{"-oG", "-pPRES1", "-m-Inomrem=X -Itipo=R"}, "-m no puede cambiar TIPO PERFIL (-Itipo=R)"},
      {{"-oF", "-c", "-pPRES1", "-m-Inomfich=/d/x -Iop=B"}, "-m no puede cambiar OPERACION (-Iop=B)"},
      {{"-oP", "-sSES01", "-m-Etimeout=30 -Inomrem=X"}, "-m: cambio que no es -E<campo>=<valor>: -Inomrem=X"},
      {{"-oP", "-sSES01", "-m-Etimeout=30 -e/bin/true"}, "-m: cambio que no es -E<campo>=<valor>: -e/bin/true"},
      {{"-oG", "-pPRES1", "-mInomrem=X"}, "-m: cambio que no es -I<campo>=<valor>: Inomrem=X"},
  };
  const std::string antes = Estado();
  for (const auto& c : casos) {
    const auto r = Upd(c.args);
    EXPECT_EQ(r.exit_code, 255) << c.motivo << r.err;
    EXPECT_NE(r.err.find("perfupd: Sintaxis incorrecta. " + c.motivo), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Estado() == antes) << c.motivo;
  }
  // The change named in the report is the one made.
  const auto r = Upd({"-oP", "-sses01", "-m-Etimeout=31"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Modificando la/s sesion/es... \n[OK][-Esesion=SES01]\n");
  EXPECT_NE(Volcado("SES01").find("TIME OUT                 = 031 \n"), std::string::npos);
  EXPECT_EQ(Volcado("SES03").find("TIME OUT                 = 031 \n"), std::string::npos);
}

}  // namespace
