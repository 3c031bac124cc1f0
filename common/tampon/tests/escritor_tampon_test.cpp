// Records written by a thread: the file's bytes against those the stream
// writer leaves for the same steps (in order across blocks, control records
// in between, restarts, gaps, a length change), bad input, and a failed write.
#include "common/tampon/escritor_tampon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/tampon/tampon.h"
#include "common/testkit/testkit.h"

namespace {

using qvn::test::ReadFile;

// One step of a writer: a record (n, its length, placed or not), a control
// record through the stream, or a wait for the thread.
struct Paso {
  char que;  // 'R' record, 'C' control record, 'D' wait
  int n;
  int32_t longitud;
  bool situar;
};

// Records n..hasta of one length, the first placed.
void Registros(std::vector<Paso>* pasos, int n, int hasta, int32_t longitud) {
  for (int i = n; i <= hasta; ++i) pasos->push_back({'R', i, longitud, i == n});
}

Resto_tampon Registro(int n, int32_t longitud) {
  Resto_tampon r{};
  r.longitud = longitud;
  for (int i = 0; i < longitud - 12; ++i) r.datos[i] = static_cast<unsigned char>('A' + (n * 7 + i) % 26);
  return r;
}

class EscritorTamponTest : public qvn::test::InstallationTest {
 protected:
  EscritorTamponTest() { TMP_NuevoRegistroControl(&control_); }
  std::string Ruta(const char* nombre) const { return inst_.path(nombre); }

  // Both files' control record, with one creation stamp: files made on
  // either side of a second would differ in it otherwise.
  Control_tampon control_;

  // The file the stream writer leaves for the steps.
  std::string PorElFlujo(const std::vector<Paso>& pasos) {
    const std::string ruta = Ruta("flujo");
    FILE* f = TMP_Crea(ruta.c_str(), nullptr);
    EXPECT_NE(f, nullptr);
    Control_tampon c = control_;
    EXPECT_EQ(EscribirRegistroControl(f, &c), TMP_OK);
    for (const Paso& p : pasos) {
      if (p.que == 'R') {
        const Resto_tampon r = Registro(p.n, p.longitud);
        EXPECT_EQ(EscribirRegistroTamponSeguido(f, p.n, &r, p.situar), TMP_OK);
      } else if (p.que == 'C') {
        c.confirmados = p.n;
        EXPECT_EQ(EscribirRegistroControl(f, &c), TMP_OK);
      }
    }
    FileClose(f);
    return ReadFile(ruta);
  }
  // The file the thread leaves for the same steps, the control records
  // written through a stream on the same file meanwhile.
  std::string PorElHilo(const std::vector<Paso>& pasos) {
    const std::string ruta = Ruta("hilo");
    FILE* f = TMP_Crea(ruta.c_str(), nullptr);
    EXPECT_NE(f, nullptr);
    Control_tampon c = control_;
    EXPECT_EQ(EscribirRegistroControl(f, &c), TMP_OK);
    EscritorTampon e;
    EXPECT_TRUE(e.Inicia(fileno(f)));
    for (const Paso& p : pasos) {
      if (p.que == 'R') {
        const Resto_tampon r = Registro(p.n, p.longitud);
        EXPECT_EQ(e.Escribe(p.n, &r, p.situar), TMP_OK);
      } else if (p.que == 'C') {
        c.confirmados = p.n;
        EXPECT_EQ(EscribirRegistroControl(f, &c), TMP_OK);
      } else {
        EXPECT_TRUE(e.Drena());
      }
    }
    EXPECT_TRUE(e.Termina());
    FileClose(f);
    return ReadFile(ruta);
  }
};

TEST_F(EscritorTamponTest, TheFileHoldsTheBytesOfTheStreamWriter) {
  struct Caso {
    const char* nombre;
    std::vector<Paso> pasos;
  };
  std::vector<Caso> casos;
  {
    // In order over several blocks, a control record and a wait in between.
    Caso c{"in order", {}};
    Registros(&c.pasos, 1, 150, 10011);
    c.pasos.push_back({'C', 150, 0, false});
    Registros(&c.pasos, 151, 250, 10011);
    c.pasos.push_back({'D', 0, 0, false});
    Registros(&c.pasos, 251, 420, 10011);
    casos.push_back(c);
  }
  {
    // A restart half way through a block, over records already written and
    // records still handed over.
    Caso c{"restart", {}};
    Registros(&c.pasos, 1, 230, 10011);
    c.pasos.push_back({'C', 100, 0, false});
    Registros(&c.pasos, 101, 330, 10011);
    casos.push_back(c);
  }
  {
    // A gap left and filled later; placed records that follow the last one.
    Caso c{"gap", {}};
    Registros(&c.pasos, 1, 10, 4020);
    Registros(&c.pasos, 20, 300, 4020);
    Registros(&c.pasos, 11, 19, 4020);
    Registros(&c.pasos, 301, 310, 4020);
    casos.push_back(c);
  }
  {
    // Another length right after a record (as the stream writer, where
    // the stream stands), records without data.
    Caso c{"lengths", {}};
    Registros(&c.pasos, 1, 5, 100);
    c.pasos.push_back({'R', 6, 40, false});
    c.pasos.push_back({'R', 7, 12, false});
    Registros(&c.pasos, 1, 3, 12);
    casos.push_back(c);
  }
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string flujo = PorElFlujo(c.pasos);
    const std::string hilo = PorElHilo(c.pasos);
    ASSERT_EQ(hilo.size(), flujo.size());
    EXPECT_TRUE(hilo == flujo);
  }
}

TEST_F(EscritorTamponTest, RefusedRecordsAndAFailedWrite) {
  const std::string ruta = Ruta("fallo");
  FILE* f = TMP_Crea(ruta.c_str(), nullptr);
  ASSERT_NE(f, nullptr);
  EscritorTampon e;
  Resto_tampon r = Registro(1, 10011);
  EXPECT_EQ(e.Escribe(1, &r, true), TMP_ERR_CERRADO);  // no thread
  ASSERT_TRUE(e.Inicia(fileno(f)));
  EXPECT_EQ(e.Escribe(0, &r, true), TMP_ERR_CLAVE);
  r.longitud = 11;
  EXPECT_EQ(e.Escribe(1, &r, true), TMP_ERR_ESCRITURA);
  r.longitud = 12 + 10000;
  EXPECT_EQ(e.Escribe(1, &r, true), TMP_ERR_ESCRITURA);
  r.longitud = 10011;
  EXPECT_TRUE(e.Drena());

  // Every write from the second block on fails: the failure shows at a
  // later record or at the wait, and nothing is written after it.
  struct Fallo {
    int escrituras = 0;
    static int Gancho(long long posicion, size_t, void* dato) {
      auto* f = static_cast<Fallo*>(dato);
      ++f->escrituras;
      return posicion > fichero_tampon::OFF_PRIMER_REGISTRO ? 1 : 0;
    }
  } fallo;
  EscritorTampon::PonerGancho(&Fallo::Gancho, &fallo);
  int n = 1, rc = TMP_OK;
  for (; n <= 2000 && rc == TMP_OK; ++n) rc = e.Escribe(n, &r, n == 1);
  const bool drenado = e.Drena();
  EscritorTampon::PonerGancho(nullptr, nullptr);
  EXPECT_EQ(rc, TMP_ERR_ESCRITURA);
  EXPECT_LT(n, 2000);
  EXPECT_FALSE(drenado);
  EXPECT_EQ(e.Escribe(n, &r, false), TMP_ERR_ESCRITURA);
  EXPECT_FALSE(e.Termina());
  EXPECT_EQ(fallo.escrituras, 2);
  FileClose(f);
  EXPECT_EQ(ReadFile(ruta).size(), fichero_tampon::OFF_PRIMER_REGISTRO + BloquesEnHilo::kBloque);
}

}  // namespace
