// The load converters run as the management server runs them: command
// line, console, result codes, buffer files, ".rel" records, distribution
// over sessions, accumulating and request-file loads, and what a failed
// load leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/testkit/cuenta_ajena.h"
#include "convert/carga/carga.h"
#include "convert/carga/tests/entorno_carga.h"

namespace {

using namespace carga_test;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

const std::string kEstrellas(70, '*');

class CargadorTest : public qvn::test::InstallationTest {
 protected:
  std::string Data() const { return inst_.data(); }
  std::string Csb() const { return Data() + "/tmp/" + kLocal + "/" + kRemoto + "/" + kAplic + "E.csb"; }
  std::string App(const std::string& nombre) const { return inst_.path("app/" + nombre); }
  void SetUp() override { mkdir(inst_.path("app").c_str(), 0755); }

  // Lines of the console table (those that end with an application path).
  int LineasTabla(const std::string& out) {
    int n = 0;
    size_t i = 0;
    while ((i = out.find(inst_.path("app/"), i)) != std::string::npos) {
      ++n;
      ++i;
    }
    return n;
  }
};

TEST_F(CargadorTest, CommandLineAndUnknownPresentation) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"A", "B"}}) {
    std::vector<std::string> argv = {qvn::test::BinPath("cargador52")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = qvn::test::RunProgram(argv);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Sintaxis incorrecta"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  for (const char* id : {"NOEXISTE", "../PRES1", "."}) {
    auto r = Cargar("52", id);
    EXPECT_EQ(r.exit_code, 87) << id;
    const std::string resultado = "RESULTADO: No existe perfil de la presentacion [87]\n" + kEstrellas + "\n";
    EXPECT_EQ(r.out.substr(0, kEstrellas.size() + 1), kEstrellas + "\n");
    EXPECT_NE(r.out.find(resultado), std::string::npos) << r.out;
  }
}

TEST_F(CargadorTest, PlainLoadOfTwoFiles) {
  Presentacion p;
  p.sesiones = {{"SES001", 1024}};
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("*.txt"), 'V', 4000});
  const std::string a = "linea uno\nlinea dos\n\nfin\n";
  const std::string b(3000, 'x');
  WriteFile(App("a.txt"), a);
  WriteFile(App("b.txt"), b + "\n");

  auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("VERSION: [52]\n"), std::string::npos);
  EXPECT_NE(r.out.find("RESULTADO: Resultado correcto [0]\n" + kEstrellas), std::string::npos);
  EXPECT_EQ(LineasTabla(r.out), 2);
  EXPECT_FALSE(FileExists(Csb()));

  const std::string ruta = RutaTampon(Data(), "SES001");
  const std::string bytes = ReadFile(ruta);
  EXPECT_EQ(bytes.substr(0, 12), "000000000000");
  const Control_tampon ctl = LeerControl(ruta);
  EXPECT_EQ(ctl.formato, 520);
  EXPECT_EQ(ctl.longitud, 1024);
  EXPECT_EQ(ctl.cargado, 'C');
  EXPECT_EQ(ctl.cifrado, 'N');
  EXPECT_EQ(ctl.IDTransmision[0], 'E');
  EXPECT_GT(std::strlen(ctl.IDTransmision), 10u);
  EXPECT_EQ(bytes.size(), 132u + static_cast<size_t>(ctl.total) * 1024u);

  const auto rel = LeerRel(RutaRel(Data(), p.id));
  EXPECT_EQ(ReadFile(RutaRel(Data(), p.id)).size(), 1440u);
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_STREQ(rel[0].nombre, "a.txt");
  EXPECT_EQ(rel[0].registros, 4u);
  EXPECT_STREQ(rel[0].hash, "sha256");
  EXPECT_EQ(rel[1].bytes, 3000u);

  const auto csb = LeerCsb({ruta});
  RegistroCabecera cab;
  ASSERT_EQ(CAB_Leer(reinterpret_cast<const unsigned char*>(csb[0].cuerpo.data()), &cab), 0);
  EXPECT_EQ(cab.version, 52u);
  EXPECT_EQ(cab.ultimo_registro, csb.size());
  EXPECT_EQ(std::string(cab.sesiones, 12), "SES001      ");
  const auto fich = Ficheros(csb, false, "", 0, "");
  ASSERT_EQ(fich.size(), 2u);
  EXPECT_EQ(fich[0].flujo, FlujoEsperado(a, 'V', 4000, 'N', true));
  EXPECT_EQ(fich[0].hash, Digest(2, "linea unolinea dosfin"));
  // A record longer than the data chunk (1024 - 30) travels in pieces.
  EXPECT_EQ(fich[1].flujo, FlujoEsperado(b + "\n", 'V', 4000, 'N', true));
  EXPECT_EQ(fich[1].registros_datos, 4);
}


TEST_F(CargadorTest, DistributionOverThreeSessions) {
  // By records: a CSB of 5000 records (header, start, 4997 data, sync).
  Presentacion p;
  p.criterio = 'V';
  p.sesiones = {{"SES001"}, {"SES002"}, {"SES003"}};
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("uno.dat"), 'F', 10});
  WriteFile(App("uno.dat"), std::string(4997 * 10, 'r'));
  auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> tampones;
  for (const Sesion& s : p.sesiones) tampones.push_back(RutaTampon(Data(), s.aplic));
  const size_t esperados[3] = {1 + 1666, 1 + 1666, 1 + 1667};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(LeerCsb({tampones[i]}, false).size(), esperados[i]) << tampones[i];
    const std::string reg1 = ReadFile(tampones[i]).substr(132 + 12 + 18, 222);
    EXPECT_EQ(reg1.substr(CAB_OFF_SESIONES, 24), "SES001SES002SES003      ");
  }
  const auto csb = LeerCsb(tampones);
  EXPECT_EQ(csb.size(), 5000u);
  EXPECT_EQ(Ficheros(csb, false, "", 0, "")[0].flujo, std::string(49970, 'r'));

  // By files: 7 files over 3 sessions, 2, 2 and 3 files.
  for (const Sesion& s : p.sesiones) std::remove(RutaTampon(Data(), s.aplic).c_str());
  Presentacion q = p;
  q.id = "PRES2";
  q.criterio = 'F';
  q.sesiones = {{"SESF01"}, {"SESF02"}, {"SESF03"}};
  CrearPresentacion(q);
  AnadirEntrada(q.id, {App("f*.dat"), 'B', 100});
  for (int i = 0; i < 7; ++i) WriteFile(App("f" + std::to_string(i) + ".dat"), std::string(250, 'a' + i));
  r = Cargar("52", q.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const int ficheros[3] = {2, 2, 3};
  std::vector<std::string> todos;
  for (int i = 0; i < 3; ++i) {
    todos.push_back(RutaTampon(Data(), q.sesiones[i].aplic));
    int n = 0;
    for (const RegCsb& reg : LeerCsb({todos.back()}, false)) n += reg.clave.id == CSB_INICIO;
    EXPECT_EQ(n, ficheros[i]);
  }
  const auto fich = Ficheros(LeerCsb(todos), false, "", 0, "");
  ASSERT_EQ(fich.size(), 7u);
  EXPECT_EQ(fich[6].flujo, std::string(250, 'g'));
}

TEST_F(CargadorTest, AccumulatingLoadAppendsAfterTheLastRecord) {
  Presentacion p;
  p.tipo_carga = 'A';
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("*.dat"), 'B', 500});
  const std::string ruta = RutaTampon(Data(), "SES001");
  WriteFile(App("a.dat"), std::string(3000, 'a'));
  ASSERT_EQ(Cargar("52", p.id).exit_code, 0);
  const Control_tampon antes = LeerControl(ruta);
  const std::string id_antes = antes.IDTransmision;

  std::remove(App("a.dat").c_str());
  WriteFile(App("b.dat"), std::string(1200, 'b'));
  auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Control_tampon despues = LeerControl(ruta);
  EXPECT_GT(despues.total, antes.total);
  EXPECT_NE(id_antes, despues.IDTransmision);
  const auto csb = LeerCsb({ruta});
  RegistroCabecera cab;
  ASSERT_EQ(CAB_Leer(reinterpret_cast<const unsigned char*>(csb[0].cuerpo.data()), &cab), 0);
  EXPECT_EQ(cab.ultimo_registro, csb.size());
  const auto fich = Ficheros(csb, false, "", 0, "");
  ASSERT_EQ(fich.size(), 2u);
  EXPECT_EQ(fich[0].flujo, std::string(3000, 'a'));
  EXPECT_EQ(fich[1].flujo, std::string(1200, 'b'));
  EXPECT_EQ(LeerRel(RutaRel(Data(), p.id)).size(), 2u);

  // Nothing new: the load succeeds and touches nothing.
  std::remove(App("b.dat").c_str());
  const std::string tampon = ReadFile(ruta);
  const std::string rel = ReadFile(RutaRel(Data(), p.id));
  r = Cargar("52", p.id);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(ruta), tampon);
  EXPECT_EQ(ReadFile(RutaRel(Data(), p.id)), rel);
}

// An accumulating load with files loaded before whose only entry gives no
// new file ends well, touching nothing, and still names that entry (no file
// there, or a link another account owns, not followed) in the listing and
// for the server.
TEST_F(CargadorTest, AccumulatingLoadWithOnlyARefusedLinkNamesIt) {
  struct Caso {
    const char* nombre;
    bool enlace;  // else: the file is gone
    std::string aviso;
  };
  const Caso casos[] = {
      {"a missing file", false,
       "ningun fichero responde a " + App("b.dat") + " en " + inst_.path("app") + " (fichero 1)"},
      {"another account's link", true,
       "no se carga " + App("b.dat") +
           ": enlace simbolico de nobody (uid 65534), no de root: no se sigue (fichero 1)"},
  };
  std::string saltadas;
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.enlace && !qvn::test::ColaDeOtraCuenta::SinPermiso().empty()) {
      saltadas += std::string(" [") + c.nombre + "]";
      continue;
    }
    Presentacion p;
    p.id = "PACUM" + std::to_string(++n);
    p.tipo_carga = 'A';
    CrearPresentacion(p);
    AnadirEntrada(p.id, {App("b.dat"), 'B', 500});
    std::remove(App("b.dat").c_str());
    WriteFile(App("b.dat"), std::string(1200, 'b'));
    ASSERT_EQ(Cargar("52", p.id).exit_code, 0);
    std::remove(App("b.dat").c_str());
    if (c.enlace) {
      WriteFile(App("otro.dat"), "de otro");
      ASSERT_EQ(symlink(App("otro.dat").c_str(), App("b.dat").c_str()), 0);
      ASSERT_EQ(lchown(App("b.dat").c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    }
    const std::string tampon = ReadFile(RutaTampon(Data(), "SES001"));
    const std::string rel = ReadFile(RutaRel(Data(), p.id));
    const auto r = Cargar("52", p.id);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string aviso = c.aviso + "; cargados los demas";
    EXPECT_NE(r.out.find("AVISO: " + aviso + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), aviso + "\n");
    EXPECT_EQ(ReadFile(RutaTampon(Data(), "SES001")), tampon);
    EXPECT_EQ(ReadFile(RutaRel(Data(), p.id)), rel);
  }
  if (!saltadas.empty()) GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso() << ":" << saltadas;
}

TEST_F(CargadorTest, FailedLoadLeavesEarlierStateAlone) {
  // Accumulating load: every buffer it touched gets back its control
  // record, its record 1 and its size; E.rel is not touched. Here the first
  // buffer gets the new header, then the second is refused (its session's
  // buffer record length changed since the earlier load).
  Presentacion p;
  p.tipo_carga = 'A';
  p.criterio = 'F';
  p.sesiones = {{"SES001"}, {"SES002"}};
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("*.dat"), 'B', 500});
  WriteFile(App("a.dat"), std::string(3000, 'a'));
  WriteFile(App("b.dat"), std::string(3000, 'b'));
  ASSERT_EQ(Cargar("52", p.id).exit_code, 0);
  const std::string ruta1 = RutaTampon(Data(), "SES001");
  const std::string ruta2 = RutaTampon(Data(), "SES002");
  ASSERT_TRUE(FileExists(ruta2));
  const std::string tampon1 = ReadFile(ruta1);
  const std::string tampon2 = ReadFile(ruta2);
  const std::string rel = ReadFile(RutaRel(Data(), p.id));
  std::remove(App("a.dat").c_str());
  std::remove(App("b.dat").c_str());
  for (const char* n : {"c.dat", "d.dat"}) WriteFile(App(n), std::string(2000, n[0]));
  p.sesiones[1].L = 2048;
  CrearPresentacion(p);
  auto r = Cargar("52", p.id);
  EXPECT_EQ(r.exit_code, 93) << r.out << r.err;
  EXPECT_EQ(ReadFile(ruta1), tampon1);
  EXPECT_EQ(ReadFile(ruta2), tampon2);
  EXPECT_EQ(ReadFile(RutaRel(Data(), p.id)), rel);
  EXPECT_FALSE(FileExists(Csb()));

  // Plain load: the buffers it made are deleted.
  Presentacion q = p;
  q.id = "PRES2";
  q.tipo_carga = 'N';
  q.sesiones = {{"SESQ01"}, {"SESQ02"}};
  CrearPresentacion(q);
  AnadirEntrada(q.id, {App("*.dat"), 'B', 500});
  ASSERT_EQ(mkdir(RutaTampon(Data(), "SESQ02").c_str(), 0755), 0);
  r = Cargar("52", q.id);
  EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
  EXPECT_FALSE(FileExists(RutaTampon(Data(), "SESQ01")));
  EXPECT_FALSE(FileExists(Csb()));
  EXPECT_FALSE(FileExists(RutaRel(Data(), q.id)));
}

TEST_F(CargadorTest, RequestFileLoad) {
  Presentacion p;
  p.tipo_carga = 'B';
  CrearPresentacion(p);
  const std::string req = Data() + "/tmp/BD/" + p.id + ".req";
  // Each line is one path as it stands: blanks inside a name stay, a
  // wildcard is not expanded.
  WriteFile(App("con espacio.dat"), "uno");
  WriteFile(App("estrella*.dat"), "dos");
  WriteFile(App("estrellaX.dat"), "no se carga");
  WriteFile(req, "  " + App("con espacio.dat") + "  \n\n" + App("falta.dat") + "\n" + App("estrella*.dat") + "\r\n");
  auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(FileExists(req));
  const auto rel = LeerRel(RutaRel(Data(), p.id));
  ASSERT_EQ(rel.size(), 3u);
  for (const RegistroRel& x : rel) {
    EXPECT_EQ(x.formato, 'B');
    EXPECT_EQ(x.alfabeto_local, 'N');
    EXPECT_EQ(x.ln_registro, 4020u);
  }
  EXPECT_STREQ(rel[0].nombre, "con espacio.dat");
  EXPECT_EQ(rel[0].resultado, 0);
  EXPECT_STREQ(rel[1].path, App("falta.dat").c_str());  // missing: recorded with 64, skipped
  EXPECT_EQ(rel[1].resultado, 64);
  EXPECT_STREQ(rel[2].nombre, "estrella*.dat");
  EXPECT_EQ(rel[2].resultado, 0);
  const auto fich = Ficheros(LeerCsb({RutaTampon(Data(), "SES001")}), false, "", 0, "");
  ASSERT_EQ(fich.size(), 2u);
  EXPECT_EQ(fich[1].flujo, "dos");

  for (const std::string contenido : {"   \n\n", ""}) {
    WriteFile(req, contenido);
    r = Cargar("52", p.id);
    EXPECT_EQ(r.exit_code, 90);
    EXPECT_TRUE(FileExists(req));
  }
  std::remove(req.c_str());
  EXPECT_EQ(Cargar("52", p.id).exit_code, 90);
}

TEST_F(CargadorTest, ReportedFailures) {
  Presentacion p;
  p.sesiones = {{"SES001", 252}};
  CrearPresentacion(p);
  // A file of the list that does not exist is recorded with 64 and skipped.
  AnadirEntrada(p.id, {App("uno.dat"), 'B', 100});
  AnadirEntrada(p.id, {App("falta.dat"), 'B', 100});
  AnadirEntrada(p.id, {App("dos.dat"), 'B', 100});
  WriteFile(App("uno.dat"), "1");
  WriteFile(App("dos.dat"), "2");
  auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto rel = LeerRel(RutaRel(Data(), p.id));
  ASSERT_EQ(rel.size(), 2u);  // GetNextFile gives no name for the missing file

  Presentacion f = p;
  f.id = "PRESF";
  CrearPresentacion(f);
  AnadirEntrada(f.id, {App("fijo.dat"), 'F', 10, 'A', false, false, 'U'});
  WriteFile(App("fijo.dat"), "0123456789\nabcdefghij");
  r = Cargar("52", f.id);
  EXPECT_EQ(r.exit_code, 83) << "fixed record without its delimiter";
  EXPECT_FALSE(FileExists(Csb()));
  EXPECT_FALSE(FileExists(RutaRel(Data(), f.id)));

  // A 5.2 start record that does not fit the data chunk (252 - 30).
  Presentacion n = p;
  n.id = "PRESN";
  CrearPresentacion(n);
  const std::string largo = std::string(200, 'n') + ".dat";
  AnadirEntrada(n.id, {App(largo), 'B', 100});
  WriteFile(App(largo), "x");
  r = Cargar("52", n.id);
  EXPECT_EQ(r.exit_code, 67);
  EXPECT_FALSE(FileExists(Csb()));

  // The other program's layout, and a scheme the layout cannot carry.
  Presentacion v = p;
  v.id = "PRESV";
  v.version = "41";
  CrearPresentacion(v);
  AnadirEntrada(v.id, {App("uno.dat"), 'B', 100});
  EXPECT_EQ(Cargar("52", v.id).exit_code, 93);
  Presentacion c = v;
  c.id = "PRESC";
  c.cripto = true;
  c.vcripto = "40";
  c.confidencialidad = "AES";
  c.autenticacion = "RSA";
  CrearPresentacion(c);
  AnadirEntrada(c.id, {App("uno.dat"), 'B', 100});
  // The reason reaches the installation's log, which the server opened.
  const std::string log_g = inst_.path("log/log_g.txt");
  WriteFile(log_g, "");
  EXPECT_EQ(Cargar("41", c.id).exit_code, 93);
  EXPECT_FALSE(FileExists(Csb()));
  const std::string log = ReadFile(log_g);
  EXPECT_NE(log.find("[cargador41 PRESC] [csb_load] [CSB PRESC][CFG][V41]:Version cifrado 40 incompatible.\n"),
            std::string::npos)
      << log;
}

// A load that finds no file names, for the operator, each pattern and the
// directory it was looked for in (a relative one: the working directory,
// the server's), in its listing and in the reason it leaves for the server;
// a presentation without entries says so.
TEST_F(CargadorTest, NoFileNamesThePatternsAndTheirDirectories) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  Presentacion p;
  p.sesiones = {{"SES001", 252}};
  CrearPresentacion(p);
  AnadirEntrada(p.id, {"rel_que_no_esta.v01", 'B', 100});
  AnadirEntrada(p.id, {App("otro*.dat"), 'B', 100});
  Presentacion v = p;
  v.id = "PRESV";
  CrearPresentacion(v);
  struct Caso {
    std::string id;
    std::string motivo;
  };
  for (const Caso& c : {Caso{p.id, "ningun fichero responde a rel_que_no_esta.v01 en " + std::string(cwd) + "; " +
                                       App("otro*.dat") + " en " + inst_.path("app")},
                        Caso{v.id, "la presentacion PRESV no tiene ficheros de emision"}}) {
    auto r = Cargar("52", c.id);
    EXPECT_EQ(r.exit_code, 90) << r.out << r.err;
    EXPECT_NE(r.out.find("[90]\nMOTIVO: " + c.motivo + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Data() + "/tmp/" + c.id + "E.mot"), c.motivo + "\n");
  }
}

// A file is read once per load: two entries that reach it (two patterns,
// a link), or one pattern that reaches it by two paths, refuse the load
// with a reason naming the entries and the file (files compared by device
// and inode); nothing is loaded.
TEST_F(CargadorTest, OneFileReachedByTwoEntriesRefusesTheLoad) {
  WriteFile(App("a.txt"), "uno\n");
  WriteFile(App("b.dat"), "dos\n");
  ASSERT_EQ(symlink(App("a.txt").c_str(), App("enlace.v01").c_str()), 0);
  mkdir(inst_.path("otra").c_str(), 0755);
  ASSERT_EQ(symlink(inst_.path("app").c_str(), inst_.path("otra/app").c_str()), 0);
  struct Caso {
    std::vector<std::string> patrones;
    std::string motivo;
  } casos[] = {
      {{App("a.txt"), App("*.txt")},
       "los ficheros de emision 1 (" + App("a.txt") + ") y 2 (" + App("*.txt") + ") llegan al mismo fichero " +
           App("a.txt")},
      {{App("b.dat"), App("a.txt"), App("enlace.v01")},
       "los ficheros de emision 2 (" + App("a.txt") + ") y 3 (" + App("enlace.v01") + ") llegan al mismo fichero " +
           App("a.txt") + " (tambien " + App("enlace.v01") + ")"},
      {{App("a.txt"), inst_.path("otra/app/a.txt")},
       "los ficheros de emision 1 (" + App("a.txt") + ") y 2 (" + inst_.path("otra/app/a.txt") +
           ") llegan al mismo fichero " + App("a.txt") + " (tambien " + inst_.path("otra/app/a.txt") + ")"},
      {{App("*.v01"), App("[ae]*")},
       "los ficheros de emision 1 (" + App("*.v01") + ") y 2 (" + App("[ae]*") + ") llegan al mismo fichero " +
           App("enlace.v01") + " (tambien " + App("a.txt") + ")"},
      {{App("[ae]*")},
       "el fichero de emision 1 (" + App("[ae]*") + ") llega dos veces al mismo fichero " + App("a.txt") +
           " (tambien " + App("enlace.v01") + ")"},
  };
  int i = 0;
  for (const Caso& c : casos) {
    Presentacion p;
    p.id = "PDOS" + std::to_string(++i);
    p.sesiones = {{"SES001", 1024}};
    CrearPresentacion(p);
    for (const std::string& patron : c.patrones) AnadirEntrada(p.id, {patron, 'V', 4000});
    SCOPED_TRACE(p.id);
    auto r = Cargar("52", p.id);
    const std::string motivo =
        c.motivo + ": cada fichero se carga una vez por presentacion; no se carga ninguno";
    EXPECT_EQ(r.exit_code, 93) << r.out << r.err;
    EXPECT_NE(r.out.find("[93]\nMOTIVO: " + motivo + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), motivo + "\n");
    EXPECT_FALSE(FileExists(RutaTampon(Data(), "SES001")));
    EXPECT_FALSE(FileExists(RutaRel(Data(), p.id)));
  }
}

// An entry that matches no file is skipped, and named (its pattern, the
// directory it was looked for in and its number) in the listing and in the
// notice the load leaves for the server; the other entries load. A free
// slot (a name beginning with a blank) lists no file and is not named.
TEST_F(CargadorTest, AnEntryThatMatchesNoFileIsNamed) {
  WriteFile(App("a.txt"), "uno\n");
  Presentacion p;
  p.sesiones = {{"SES001", 1024}};
  CrearPresentacion(p);
  for (const std::string& patron : {App("a.txt"), App("falta.txt"), App("otro*.dat"), std::string("   ")})
    AnadirEntrada(p.id, {patron, 'V', 4000});
  auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string aviso = "ningun fichero responde a " + App("falta.txt") + " en " + inst_.path("app") +
                            " (fichero 2); " + App("otro*.dat") + " en " + inst_.path("app") +
                            " (fichero 3); cargados los demas";
  EXPECT_NE(r.out.find("AVISO: " + aviso + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), aviso + "\n");
  const auto rel = LeerRel(RutaRel(Data(), p.id));
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_STREQ(rel[0].nombre, "a.txt");
}

// A file whose records do not fit its entry's format fails the load with
// 83, and the reason names the file, the record and what is wrong, in the
// listing and for the server, with either layout.
TEST_F(CargadorTest, RecordThatDoesNotFitTheFormatIsNamed) {
  const struct {
    const char* version;
    std::string contenido;
    Entrada entrada;  // its path set below
    std::string motivo;  // after "fichero <path>: "
  } casos[] = {
      {"52", "0123456789\nabc\n", {"", 'F', 10, 'A', false, false, 'U'},
       "registro 2 incompleto: el fichero acaba tras 4 de sus 10 bytes (longitud de registro fijo del perfil)"},
      {"41", "0123456789abc", {"", 'F', 10, 'A', false, false, 'N'},
       "registro 2 incompleto: el fichero acaba tras 3 de sus 10 bytes (longitud de registro fijo del perfil)"},
      {"41", "0123456789\nabcdefghij", {"", 'F', 10, 'A', false, false, 'U'},
       "el registro 2 no va seguido del fin de linea LF que da el perfil tras cada registro fijo de 10 bytes"},
      {"52", "0123456789\n", {"", 'F', 10, 'A', false, false, 'D'},
       "el registro 1 no va seguido del fin de linea CR LF que da el perfil tras cada registro fijo de 10 bytes"},
      {"52", "abc\nabcdef\n", {"", 'V', 5}, "el registro 2 es mas largo que la longitud de registro 5 del perfil"},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.motivo);
    Presentacion p;
    p.id = "PRESR" + std::to_string(++n);
    p.version = c.version;
    p.sesiones = {{"SES001", 1024}};
    CrearPresentacion(p);
    const std::string ruta = App("registros" + std::to_string(n) + ".dat");
    Entrada e = c.entrada;
    e.patron = ruta;
    AnadirEntrada(p.id, e);
    WriteFile(ruta, c.contenido);
    const auto r = Cargar(c.version, p.id);
    EXPECT_EQ(r.exit_code, 83) << r.out << r.err;
    const std::string motivo = "fichero " + ruta + ": " + c.motivo;
    EXPECT_NE(r.out.find("[83]\nMOTIVO: " + motivo + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), motivo + "\n");
    EXPECT_FALSE(FileExists(Csb()));
  }
}

// A load whose record of the files loaded cannot be written (a directory
// stands where it goes) fails with SAVE_REL: the server would otherwise
// send a transfer whose list of files is empty.
TEST_F(CargadorTest, UnwritableRecordOfFilesFailsTheLoad) {
  Presentacion p;
  p.sesiones = {{"SES001", 1024}};
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("*.txt"), 'V', 4000});
  WriteFile(App("a.txt"), "linea\n");
  ASSERT_EQ(mkdir(RutaRel(Data(), p.id).c_str(), 0700), 0);
  const auto r = Cargar("52", p.id);
  EXPECT_EQ(r.exit_code, 71) << r.out << r.err;
  EXPECT_NE(r.out.find("RESULTADO: Error al guardar ficheros transmitidos [71]\n"), std::string::npos) << r.out;
}

// A file whose status cannot be read for another reason than its absence
// (here a link that leads to itself) fails the load with 64; it is never
// dropped from the list as if it did not exist.
TEST_F(CargadorTest, UnreadableFileStatusFailsTheLoad) {
  Presentacion p;
  p.tipo_carga = 'B';
  CrearPresentacion(p);
  ASSERT_EQ(symlink(App("bucle.dat").c_str(), App("bucle.dat").c_str()), 0);
  WriteFile(App("bueno.dat"), "datos");
  const std::string req = Data() + "/tmp/BD/" + p.id + ".req";
  WriteFile(req, App("bueno.dat") + "\n" + App("bucle.dat") + "\n");
  const auto r = Cargar("52", p.id);
  EXPECT_EQ(r.exit_code, 64) << r.out << r.err;
  EXPECT_FALSE(FileExists(Csb()));
  EXPECT_FALSE(FileExists(RutaTampon(Data(), "SES001")));
  EXPECT_FALSE(FileExists(RutaRel(Data(), p.id)));
}

TEST(Reparto, SharesOfTheSessions) {
  struct Caso {
    int criterio, n;
    uint64_t ultimo;
    int ficheros;
    int g, d, e;
  };
  const Caso casos[] = {
      {CAB_CRITERIO_VOLUMEN, 3, 5000, 1, 3, 1667, 1},
      {CAB_CRITERIO_VOLUMEN, 3, 150, 1, 1, 200, 1},
      {CAB_CRITERIO_FICHEROS, 3, 5000, 7, 3, 1667, 2},
      {CAB_CRITERIO_FICHEROS, 3, 100, 1, 1, 200, 1},
      {CAB_CRITERIO_UNO, 3, 5000, 7, 1, 1667, 2},
      {CAB_CRITERIO_VOLUMEN, 1, 100000, 50, 1, 100000, 50},
  };
  for (const Caso& c : casos) {
    const Reparto r = CalcularReparto(c.criterio, c.n, c.ultimo, c.ficheros);
    EXPECT_EQ(r.sesiones, c.g) << c.ultimo << "/" << c.ficheros;
    EXPECT_EQ(r.registros, c.d);
    EXPECT_EQ(r.ficheros, c.e);
  }
}

}  // namespace

// A load onto one session writes its buffer as the CSB is built; the bytes
// are those of the CSB file path (QVN_CARGA_CSB=1) for every record layout,
// record length (a header that fills record 1, records split at the
// boundary, the 4.1 header-file block rewritten across data records) and
// buffer directory. It leaves no CSB and no half-written file, and a load
// that fails keeps the buffer of the load before it.
TEST_F(CargadorTest, DirectLoadWritesTheBytesOfTheCsbPath) {
  struct Caso {
    const char* nombre;
    const char* version;
    int L;
    Entrada entrada;
    bool directorio;
  };
  const Caso casos[] = {
      {"5.2 variable", "52", 1024, {App("*.txt"), 'V', 4000}, false},
      {"5.2 compressed, header fills record 1", "52", 252, {App("*.txt"), 'B', 100, 'A', false, true}, false},
      {"5.2 fixed, buffer directory", "52", 300, {App("*.txt"), 'F', 10, 'A', false, false, 'U'}, true},
      {"4.1 compressed with its header-file block", "41", 252, {App("*.txt"), 'B', 80, 'A', false, true}, false},
      {"4.1 plain", "41", 4096, {App("*.txt"), 'B', 80}, false},
  };
  std::string texto;
  for (int i = 0; i < 3000; ++i) texto += "0123456789\n";
  WriteFile(App("a.txt"), texto);
  WriteFile(App("b.txt"), texto.substr(0, 110));
  WriteFile(App("c.txt"), "");
  ASSERT_EQ(mkdir(inst_.path("tampones").c_str(), 0700), 0);
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Presentacion p;
    p.id = "PRESD" + std::to_string(++n);
    p.version = c.version;
    p.sesiones = {{"SESD0" + std::to_string(n), c.L}};
    if (c.directorio) p.directorio_tampon = inst_.path("tampones");
    CrearPresentacion(p);
    AnadirEntrada(p.id, c.entrada);
    const std::string ruta = RutaTampon(Data(), p.sesiones[0].aplic);
    const std::string programa = std::string(c.version) == "41" ? "41" : "52";
    auto r = Cargar(programa, p.id, {"QVN_CARGA_CSB=1"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("[LoadTampon]"), std::string::npos);
    const std::string por_csb = ReadFile(ruta);
    const Control_tampon ctl_csb = LeerControl(ruta);
    r = Cargar(programa, p.id);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("[LoadTampon]"), std::string::npos) << "not the direct load";
    const std::string directa = ReadFile(ruta);
    const Control_tampon ctl = LeerControl(ruta);
    EXPECT_EQ(directa.substr(fichero_tampon::OFF_PRIMER_REGISTRO),
              por_csb.substr(fichero_tampon::OFF_PRIMER_REGISTRO));
    EXPECT_EQ(directa.substr(0, 12), "000000000000");
    EXPECT_EQ(ctl.formato, ctl_csb.formato);
    EXPECT_EQ(ctl.longitud, c.L);
    EXPECT_EQ(ctl.marca, ctl_csb.marca);
    EXPECT_EQ(ctl.cifrado, ctl_csb.cifrado);
    EXPECT_EQ(ctl.total, ctl_csb.total);
    EXPECT_EQ(ctl.cargado, 'C');
    EXPECT_EQ(ctl.IDTransmision[0], 'E');
    EXPECT_FALSE(FileExists(Csb()));
    struct stat st;
    EXPECT_EQ(lstat((ruta + ".carga").c_str(), &st), -1);
    if (c.directorio) {
      EXPECT_EQ(lstat(ruta.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(ReadFile(inst_.path("tampones/") + kLocal + "/" + kRemoto + "/" + p.sesiones[0].aplic + "E"),
                directa);
    }
  }
  // A failed load (a fixed record without its delimiter) leaves the buffer
  // of the last load as it was.
  const std::string ruta = RutaTampon(Data(), "SESD01");
  const std::string antes = ReadFile(ruta);
  // (Not a .txt: entry 1's pattern would reach it too, and a file is read
  // once per load.)
  WriteFile(App("d.dat"), "0123456789\nabcdefghij");
  AnadirEntrada("PRESD1", {App("d.dat"), 'F', 10, 'A', false, false, 'U'});
  const auto r = Cargar("52", "PRESD1");
  EXPECT_EQ(r.exit_code, 83);
  EXPECT_EQ(ReadFile(ruta), antes);
  struct stat st;
  EXPECT_EQ(lstat((ruta + ".carga").c_str(), &st), -1);
}
