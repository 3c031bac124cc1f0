// Accumulating loads ('A') over several sessions: three loads in a row add
// their files to the buffers the first one spread over the sessions; the
// buffers, copied to the receiver, unload into every file of every load,
// identical to its source, in load order.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "convert/descarga/tests/pareja.h"
#include "platform/perfil/perfil.h"

namespace fs = std::filesystem;

namespace {

using namespace descarga_test;
using qvn::test::ReadFile;

struct CasoAcumulada {
  const char* nombre;
  const char* version;
  char criterio;
  const char* vcripto;
  const char* cifrado;
  const char* aut;
  bool comprimir;
};

void PrintTo(const CasoAcumulada& c, std::ostream* os) { *os << c.nombre; }

class AcumuladaTest : public Pareja, public testing::WithParamInterface<CasoAcumulada> {
 protected:
  // Drops the emission-file entries of the presentation (the sources of
  // the previous load), so the next load takes only the new ones.
  void BorrarEntradas(const std::string& id) {
    LadoA();
    std::vector<unsigned long> numeros;
    unsigned long n = 0;
    RegistroFicheroG reg;
    while (LeerFicheroZOP(id.c_str(), &n, &reg) == 0) numeros.push_back(n - 1);
    for (unsigned long k : numeros) ASSERT_EQ(BorrarFicheroZOP(k, id.c_str()), 0) << k;
  }
};

TEST_P(AcumuladaTest, EveryLoadComesBackAfterTheEarlierOnes) {
  const CasoAcumulada& c = GetParam();
  Perfil p;
  p.version = c.version;
  p.criterio = c.criterio;
  p.vcripto = c.vcripto;
  p.cifrado = c.cifrado;
  p.aut = c.aut;
  p.tipo_carga = 'A';
  p.sesiones = {"SES001", "SES002", "SES003"};
  if (std::string(c.aut) == "RSA") ClavesRsa();
  if (std::string(c.vcripto) == "22") AlmacenesDes();
  PerfilA(p);
  PerfilB(p);

  // The first load spreads four files over the three sessions; the next
  // two add three files and one file.
  const std::vector<int> por_carga = {4, 3, 1};
  std::vector<std::pair<std::string, std::string>> enviados;
  int k = 0;
  for (size_t carga = 0; carga < por_carga.size(); ++carga) {
    SCOPED_TRACE("load " + std::to_string(carga + 1));
    if (carga > 0) {
      BorrarEntradas(p.id);
      for (const auto& f : enviados) std::remove(A("app/" + f.first).c_str());
    }
    for (int i = 0; i < por_carga[carga]; ++i, ++k) {
      const std::string nombre = "f" + std::to_string(k) + ".dat";
      enviados.push_back({nombre, Fijos(300 + 50 * k, 40, "")});
      Fichero(p.id, {nombre, 'F', 40, 'A', false, c.comprimir && k % 2 == 1, 'N'}, enviados.back().second);
    }
    const auto r = Cargar(c.version);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    if (carga == 0) {
      for (const std::string& s : p.sesiones) ASSERT_TRUE(fs::exists(TamponA(s))) << s << ": every session has a share";
    }
  }
  Trasladar(p.sesiones);
  const auto r = Descargar(c.version);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto rel = RelB();
  ASSERT_EQ(rel.size(), enviados.size());
  for (size_t i = 0; i < enviados.size(); ++i) {
    SCOPED_TRACE(enviados[i].first);
    EXPECT_EQ(ReadFile(B("recv/" + enviados[i].first)), enviados[i].second);
    EXPECT_STREQ(rel[i].nombre, enviados[i].first.c_str());
    EXPECT_EQ(rel[i].resultado, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Acumulada, AcumuladaTest,
    testing::Values(CasoAcumulada{"v52_por_registros", "52", 'V', "", "", "", false},
                    CasoAcumulada{"v41_por_ficheros_des22", "41", 'F', "22", "", "", false},
                    CasoAcumulada{"v52_por_ficheros_aes40_comprimido", "52", 'F', "40", "AES", "RSA", true}),
    [](const testing::TestParamInfo<CasoAcumulada>& i) -> std::string { return i.param.nombre; });

}  // namespace
