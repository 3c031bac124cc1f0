// The load converters run as the management server runs them: command
// line, console, result codes, buffer files, ".rel" records, distribution
// over sessions, accumulating and request-file loads, and what a failed
// load leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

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

}  // namespace
