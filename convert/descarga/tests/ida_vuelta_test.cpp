// Round trips: what a load on the sending installation wrote into its
// buffers, copied to the receiving installation's reception buffers,
// unloads into files identical to the sources, for every CSB layout, cipher
// scheme and record format.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "convert/descarga/tests/pareja.h"

namespace {

using namespace descarga_test;
using qvn::test::ReadFile;

struct Esquema {
  const char* nombre;
  const char* vcripto;
  const char* cifrado;
  const char* aut;
};

const Esquema kEsquemas[] = {
    {"plano", "", "", ""},
    {"des22", "22", "", ""},
    {"rsa22", "22", "", "RSA"},
    {"rsa30", "30", "DES", "RSA"},
    {"rsa30_intercambio", "30", "", "RSA"},
    {"des30", "30", "TD3", "DES"},
    {"aes40", "40", "AES", "RSA"},
    {"td240", "40", "TD2", "RSA"},
};

struct Caso {
  std::string version;
  Esquema esquema;
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.version << "/" << c.esquema.nombre; }

std::vector<Caso> Casos() {
  std::vector<Caso> v;
  for (const char* version : {"41", "52"}) {
    for (const Esquema& e : kEsquemas) {
      if (std::string(version) == "41" && std::string(e.vcripto) == "40") continue;  // "40" needs 5.2
      v.push_back({version, e});
    }
  }
  return v;
}

struct Fuente {
  Entrada e;
  std::string contenido;
  uint64_t registros;
  uint64_t bytes;
};

class IdaVueltaTest : public Pareja, public testing::WithParamInterface<Caso> {};

TEST_P(IdaVueltaTest, EveryFileComesBackIdentical) {
  const Caso& c = GetParam();
  const Esquema& e = c.esquema;
  Perfil p;
  p.version = c.version;
  p.vcripto = e.vcripto;
  p.cifrado = e.cifrado;
  p.aut = e.aut;
  // The smallest buffer records with 4.1: the header fills record 1 and the
  // 4.1 header-file block of a signed file spans two data records.
  p.L = c.version == "41" ? 252 : 1024;
  p.delimitador = 'D';
  if (std::string(e.aut) == "RSA") ClavesRsa();
  if (std::string(e.vcripto) == "22" || std::string(e.aut) == "DES") AlmacenesDes();
  PerfilA(p);
  PerfilB(p);

  const std::string fijos = Fijos(200, 30, "\r\n");
  const std::string fijos_z = Fijos(300, 30, "\r\n");
  const std::string variables = Variables(300, 120);
  // Built one by one: GCC 12 at -O3 takes the temporaries of a braced
  // list of these for possibly uninitialised.
  std::vector<Fuente> fuentes;
  auto anade = [&](Entrada e, std::string contenido, uint64_t registros, uint64_t bytes) {
    fuentes.push_back(Fuente{std::move(e), std::move(contenido), registros, bytes});
  };
  anade({"fijo.dat", 'F', 30, 'A', false, false, 'D'}, fijos, 200, 200 * 30);
  anade({"fijoz.dat", 'F', 30, 'A', false, true, 'D'}, fijos_z, 300, 300 * 30);
  anade({"var.txt", 'V', 120, 'A', false, false, 'N'}, variables, 300, variables.size() - 300);
  anade({"varz.txt", 'V', 120, 'A', false, true, 'N'}, variables, 300, variables.size() - 300);
  // Three records of which the last is short; each spans several chunks.
  anade({"bin.dat", 'B', 4020, 'N', false, false, 'N'}, Binario(10000, 7), 3, 10000);
  // Long enough for the LZW dictionary to fill and recycle its entries.
  anade({"binz.dat", 'B', 4020, 'N', false, true, 'N'}, Texto(200000), 50, 200000);
  anade({"vacio.dat", 'B', 4020, 'N', false, false, 'N'}, "", 0, 0);
  anade({"uno.dat", 'B', 4020, 'N', false, false, 'N'}, "x", 1, 1);
  for (const Fuente& f : fuentes) Fichero(p.id, f.e, f.contenido);

  const auto r = Ida(c.version);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("RESULTADO: Resultado correcto [0]"), std::string::npos) << r.out;
  const auto rel = RelB();
  ASSERT_EQ(rel.size(), fuentes.size());
  for (size_t i = 0; i < fuentes.size(); ++i) {
    const Fuente& f = fuentes[i];
    SCOPED_TRACE(f.e.nombre);
    EXPECT_EQ(ReadFile(B("recv/" + f.e.nombre)), f.contenido);
    EXPECT_STREQ(rel[i].nombre, f.e.nombre.c_str());
    EXPECT_NE(std::string(rel[i].path).find("/recv/"), std::string::npos);
    EXPECT_EQ(rel[i].resultado, 0);
    EXPECT_EQ(rel[i].registros, f.registros);
    EXPECT_EQ(rel[i].bytes, f.bytes);
    EXPECT_EQ(rel[i].tamano, f.contenido.size());
    EXPECT_EQ(rel[i].formato, f.e.formato);
    EXPECT_EQ(rel[i].comprimido, f.e.comprimir && !f.contenido.empty() ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Matriz, IdaVueltaTest, testing::ValuesIn(Casos()),
                         [](const testing::TestParamInfo<Caso>& i) {
                           return "v" + i.param.version + "_" + i.param.esquema.nombre;
                         });

}  // namespace
