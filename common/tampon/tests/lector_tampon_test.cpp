// Records read ahead by a thread: each read gives what LeerRegistroTampon
// gives for the same record, with the same messages (in order across blocks,
// control records written in between, back to an earlier record, a record
// rewritten, short and corrupt records, the end), and a failed read of the
// thread shows at the first record it touches.
#include "common/tampon/lector_tampon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/estado/alarma.h"
#include "common/tampon/tampon.h"
#include "common/testkit/testkit.h"
#include "platform/utiles/ficheros.h"

namespace {

using qvn::test::ReadFile;
using qvn::test::StderrCapture;
using qvn::test::WriteFile;

Resto_tampon Registro(int n, int32_t longitud, int version = 0) {
  Resto_tampon r{};
  r.longitud = longitud;
  for (int i = 0; i < longitud - 12; ++i) r.datos[i] = static_cast<unsigned char>('A' + (n * 7 + i + version) % 26);
  return r;
}

// The messages without their time stamps and the errno lines of alarms
// (errno holds whatever the last failed call left).
std::string Mensajes(const std::string& texto) {
  std::string r;
  size_t i = 0;
  while (i < texto.size()) {
    size_t fin = texto.find('\n', i);
    if (fin == std::string::npos) fin = texto.size();
    std::string linea = texto.substr(i, fin - i);
    i = fin + 1;
    if (linea.rfind("\terrno", 0) == 0) continue;
    const size_t ambito = linea.find(" [");
    r += (ambito == std::string::npos ? linea : linea.substr(ambito + 1)) + "\n";
  }
  return r;
}

// What one read gave: its result, the data part, and its messages.
struct Lectura {
  int rc;
  std::string datos;
  std::string mensajes;
  bool operator==(const Lectura&) const = default;
};

class LectorTamponTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { ELogOpen(2, inst_.path("log/tampon.log").c_str()); }
  void TearDown() override { ELogClose(); }

  // A buffer of records 1..total of `longitud` bytes, open for reading and writing.
  FILE* Crear(int total, int32_t longitud) {
    FILE* f = TMP_Crea(ruta_.c_str(), nullptr);
    EXPECT_NE(f, nullptr);
    Control_tampon c;
    TMP_NuevoRegistroControl(&c);
    c.longitud = longitud;
    c.total = total;
    EXPECT_EQ(EscribirRegistroControl(f, &c), TMP_OK);
    for (int n = 1; n <= total; ++n) {
      Resto_tampon r = Registro(n, longitud);
      EXPECT_EQ(EscribirRegistroTamponSeguido(f, n, &r, n == 1), TMP_OK);
    }
    EXPECT_EQ(fflush(f), 0);
    return f;
  }

  // Runs one read, noting its result, data and the messages it left.
  Lectura Leer(int32_t longitud, const std::function<int(Resto_tampon*)>& leer) {
    const std::string log = inst_.path("log/tampon.log");
    const size_t antes = ReadFile(log).size();
    Resto_tampon r{};
    r.longitud = longitud;
    StderrCapture cap(inst_.path("log/err.txt"));
    const int rc = leer(&r);
    Lectura l{rc, "", Mensajes(cap.Stop() + ReadFile(log).substr(antes))};
    if (rc == TMP_OK) l.datos.assign(reinterpret_cast<const char*>(r.datos), static_cast<size_t>(longitud - 12));
    return l;
  }
  // The same record by the thread (`f`'s descriptor) and by LeerRegistroTampon
  // on a stream of its own.
  void Comparar(LectorTampon& lector, FILE* f, unsigned n, int32_t longitud, bool situar) {
    SCOPED_TRACE("record " + std::to_string(n) + (situar ? " placed" : ""));
    const Lectura hilo = Leer(longitud, [&](Resto_tampon* r) { return lector.Lee(fileno(f), n, r, situar); });
    FILE* otro = AbrirFicheroTampon(ruta_.c_str());
    const Lectura flujo = Leer(longitud, [&](Resto_tampon* r) { return LeerRegistroTampon(otro, n, r); });
    FileClose(otro);
    EXPECT_EQ(hilo.rc, flujo.rc);
    EXPECT_EQ(hilo.mensajes, flujo.mensajes);
    EXPECT_TRUE(hilo.datos == flujo.datos);
  }

  std::string ruta_ = inst_.path("tmp/APLICE");
};

TEST_F(LectorTamponTest, EveryReadGivesTheRecordOfThePositionedRead) {
  // Steps: 'R' records n..hasta (the first placed when `situar`), 'C' the
  // control record written through the stream, 'W' records n..hasta
  // rewritten through the stream.
  struct Paso {
    char que;
    unsigned n, hasta;
    bool situar;
  };
  struct Caso {
    int32_t longitud;
    int total;
    std::vector<Paso> pasos;
  };
  const Caso casos[] = {
      // In order over five blocks with control records in between, back to
      // an earlier record in a block already given back, on to the end.
      {10011, 520, {{'R', 1, 150, true}, {'C', 0, 0, false}, {'R', 151, 300, false}, {'C', 0, 0, false},
                    {'R', 101, 521, true}, {'R', 522, 522, false}}},
      // Back inside the block being read; records rewritten after they
      // were read ahead are read afresh once placed again.
      {4020, 700, {{'R', 1, 40, true}, {'R', 20, 300, true}, {'W', 290, 320, false}, {'R', 290, 701, true}}},
      // Records without data; a record that is not the next one, placed.
      {12, 50, {{'R', 1, 50, true}, {'R', 51, 51, false}, {'R', 7, 9, true}, {'R', 30, 51, true}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.longitud);
    FILE* f = Crear(c.total, c.longitud);
    ASSERT_NE(f, nullptr);
    LectorTampon lector;
    Control_tampon ctl;
    for (const Paso& p : c.pasos) {
      if (p.que == 'C') {
        ASSERT_EQ(LeerRegistroControl(f, &ctl), TMP_OK);
        ctl.confirmados += 1;
        ASSERT_EQ(EscribirRegistroControl(f, &ctl), TMP_OK);
        continue;
      }
      for (unsigned n = p.n; n <= p.hasta; ++n) {
        if (p.que == 'W') {
          Resto_tampon r = Registro(static_cast<int>(n), c.longitud, 1);
          ASSERT_EQ(EscribirRegistroTampon(f, static_cast<int>(n), &r), TMP_OK);
        } else {
          Comparar(lector, f, n, c.longitud, p.situar && n == p.n);
        }
      }
    }
    EXPECT_FALSE(lector.Activo());  // stopped at the end of the file
    ASSERT_EQ(LeerRegistroControl(f, &ctl), TMP_OK);
    FileClose(f);
  }
}

// Short, corrupt and refused records: the same result and messages as
// LeerRegistroTampon, whether placed or reached in order, and the thread is
// stopped after each.
TEST_F(LectorTamponTest, FailuresAreThoseOfThePositionedRead) {
  const int32_t L = 10011;
  FILE* f = Crear(300, L);
  ASSERT_NE(f, nullptr);
  // Record 110 (across the first block's end) with a wrong number, 200 with
  // a letter in it; the file cut 3 bytes into the data of record 300.
  const long long p110 = fichero_tampon::PosicionRegistro(110, L);
  const long long p200 = fichero_tampon::PosicionRegistro(200, L);
  ASSERT_EQ(fseeko(f, p110, SEEK_SET), 0);
  ASSERT_EQ(fwrite("000000000111", 1, 12, f), 12u);
  ASSERT_EQ(fseeko(f, p200 + 5, SEEK_SET), 0);
  ASSERT_EQ(fwrite("x", 1, 1, f), 1u);
  ASSERT_EQ(fflush(f), 0);
  ASSERT_EQ(ftruncate(fileno(f), fichero_tampon::PosicionRegistro(300, L) + 15), 0);
  struct Caso {
    unsigned n;
    int32_t longitud;
    int rc;
  };
  const Caso casos[] = {
      {110, L, TMP_ERR_LECTURA},      {200, L, TMP_ERR_LECTURA},       {300, L, TMP_ERR_LECTURA},
      {301, L, TMP_ERR_EOF},          {0, L, TMP_ERR_CLAVE},           {50, 11, TMP_ERR_LECTURA},
      {50, 12 + 10000, TMP_ERR_LECTURA}, {50, 20, TMP_ERR_LECTURA},
  };
  LectorTampon lector;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.n);
    Comparar(lector, f, c.n, c.longitud, true);
    EXPECT_FALSE(lector.Activo());
    if (c.n < 2 || c.longitud != L) continue;
    // Reached in order from the record before it.
    Comparar(lector, f, c.n - 1, L, true);
    Comparar(lector, f, c.n, L, false);
    EXPECT_FALSE(lector.Activo());
  }
  // No descriptor: a closed stream.
  const Lectura cerrado = Leer(L, [&](Resto_tampon* r) { return lector.Lee(-1, 1, r, false); });
  EXPECT_EQ(cerrado.rc, TMP_ERR_CERRADO);
  EXPECT_NE(cerrado.mensajes.find("[TMP][LeerRegistro]: Fichero tampon cerrado"), std::string::npos);
  FileClose(f);
}

// A read of the thread fails from the block at 2 MB on: the records before
// it come whole, the first record that reaches into it fails with the
// alarm of a short read, and nothing after it is given; placed again once
// the disk reads, the same record comes.
TEST_F(LectorTamponTest, AFailedReadOfTheThreadShowsAtTheFirstRecordItTouches) {
  const int32_t L = 10011;
  FILE* f = Crear(400, L);
  ASSERT_NE(f, nullptr);
  struct Fallo {
    long long desde;
    int fallos = 0;
    static int Gancho(long long posicion, size_t, void* dato) {
      auto* g = static_cast<Fallo*>(dato);
      if (posicion < g->desde) return 0;
      ++g->fallos;
      return 1;
    }
  } fallo{fichero_tampon::OFF_PRIMER_REGISTRO + (2LL << 20)};
  // The first record past the failure, and whether its number is before it.
  unsigned primero = 1;
  while (fichero_tampon::PosicionRegistro(primero, L) + L <= fallo.desde) ++primero;
  const bool numero_leido = fichero_tampon::PosicionRegistro(primero, L) + 12 <= fallo.desde;
  LectorTampon::PonerGancho(&Fallo::Gancho, &fallo);
  LectorTampon lector;
  unsigned n = 1;
  Lectura l;
  for (; n <= 400; ++n) {
    l = Leer(L, [&](Resto_tampon* r) { return lector.Lee(fileno(f), n, r, n == 1); });
    if (l.rc != TMP_OK) break;
    const Resto_tampon r = Registro(static_cast<int>(n), L);
    EXPECT_TRUE(l.datos == std::string(reinterpret_cast<const char*>(r.datos), L - 12)) << n;
  }
  LectorTampon::PonerGancho(nullptr, nullptr);
  EXPECT_EQ(n, primero);
  EXPECT_EQ(l.rc, TMP_ERR_LECTURA);
  const std::string esperado = "[TMP][LeerRegistro][Datos][Bytes=9999]: fread (registro " + std::to_string(primero) + "(" +
                               std::to_string(numero_leido ? primero : 0) + "))";
  EXPECT_NE(l.mensajes.find(esperado), std::string::npos) << l.mensajes;
  EXPECT_EQ(fallo.fallos, 1);
  EXPECT_FALSE(lector.Activo());
  Comparar(lector, f, primero, L, true);
  Comparar(lector, f, primero + 1, L, false);
  FileClose(f);
}

}  // namespace
