// Buffer-file routines: the reception control record of a session, progress
// reports, transfer-identifier binding, the complete-buffer test and the
// restart units.
#include "protocol/rtse/tampon_rtse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/testkit/testkit.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/ficheros.h"
#include "protocol/soporte/pdu.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

class TamponRtse : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    ctx_.registro = &log_;
    ctx_.directorio_datos = inst_.data();
    std::memset(&perfil_, 0, sizeof perfil_);
    std::strcpy(perfil_.sesion, "SESION1");
    std::strcpy(perfil_.codigo_local, "000000001");
    std::strcpy(perfil_.codigo_remoto, "000000002");
    std::strcpy(perfil_.aplic, "APLIC1");
    perfil_.longitud_tampon = 4050;
  }
  bool Logged(const std::string& linea) const {
    for (const auto& l : log_.lineas)
      if (l == linea) return true;
    return false;
  }
  // A buffer file at `ruta` with the given control record.
  static void Escribir(const std::string& ruta, const Control_tampon& c) {
    FILE* f = xAbrirTamponR(Contexto{}, 1, ruta.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(EscribirRegistroControl(f, &c), TMP_OK);
    FileClose(f);
  }

  RegistroMemoria log_{2};
  Contexto ctx_;
  Perfil_sesion perfil_;
};

TEST_F(TamponRtse, ControlRecordOfTheReceptionBuffer) {
  char ruta[kLongRutaTampon];
  Control_tampon c;
  std::memset(&c, 0x55, sizeof c);
  // Missing buffer: a new record, the path filled in, no file made.
  ASSERT_EQ(xLeerControlTamponR(ctx_, perfil_, ruta, sizeof ruta, &c), 1);
  EXPECT_EQ(std::string(ruta), inst_.path("tmp/000000001/000000002/APLIC1R"));
  EXPECT_EQ(c.completo, 'N');
  EXPECT_EQ(c.longitud, 4050);
  EXPECT_EQ(c.formato, 52);
  EXPECT_EQ(c.confirmados, 0);
  EXPECT_NE(c.siglo_creacion, 0);
  EXPECT_FALSE(FileExists(ruta));
  EXPECT_TRUE(Logged("[SESION1]:TMP_NuevoRegistroControl\n"));

  // An existing buffer reads; a damaged first 12 digits gives 0.
  c.confirmados = 40;
  Escribir(ruta, c);
  Control_tampon leido{};
  EXPECT_EQ(xLeerControlTamponR(ctx_, perfil_, ruta, sizeof ruta, &leido), 1);
  EXPECT_EQ(leido.confirmados, 40);
  std::string bytes = ReadFile(ruta);
  bytes[3] = 'x';
  WriteFile(ruta, bytes);
  EXPECT_EQ(xLeerControlTamponR(ctx_, perfil_, ruta, sizeof ruta, &leido), 0);

  // A file too short for a control record (its engine died between making it
  // and writing the record) holds nothing: a new record, the file left for the
  // engine to write over. One with a whole record that cannot be read is held.
  for (size_t tamano : {size_t{0}, size_t{1}, size_t{131}}) {
    WriteFile(ruta, std::string(tamano, '0'));
    Control_tampon nuevo{};
    nuevo.confirmados = 7;
    EXPECT_EQ(xLeerControlTamponR(ctx_, perfil_, ruta, sizeof ruta, &nuevo), 1) << tamano;
    EXPECT_EQ(nuevo.confirmados, 0) << tamano;
    EXPECT_EQ(nuevo.longitud, 4050) << tamano;
    EXPECT_EQ(ReadFile(ruta).size(), tamano);
  }
  WriteFile(ruta, std::string(132, 'x'));
  EXPECT_EQ(xLeerControlTamponR(ctx_, perfil_, ruta, sizeof ruta, &leido), 0);

  // A path that does not fit the caller's buffer, or codes that cannot name one.
  char corta[20];
  EXPECT_EQ(xLeerControlTamponR(ctx_, perfil_, corta, sizeof corta, &leido), 0);
  std::strcpy(perfil_.aplic, "..");
  EXPECT_EQ(xLeerControlTamponR(ctx_, perfil_, ruta, sizeof ruta, &leido), 0);
}

TEST_F(TamponRtse, OpenOrCreateTheReceptionBuffer) {
  const std::string ruta = inst_.path("tmp/nuevo/dir/APLICR");
  FILE* f = xAbrirTamponR(ctx_, 0, ruta.c_str());
  EXPECT_EQ(f, nullptr);  // not created without the flag
  EXPECT_TRUE(Logged("[Abrir Tampon]:" + ruta + "\n"));
  // The missing directories are made, like the file, with the modes of
  // data whatever the umask.
  const mode_t previa = ::umask(0);
  f = xAbrirTamponR(ctx_, 1, ruta.c_str());
  ::umask(previa);
  ASSERT_NE(f, nullptr);
  FileClose(f);
  EXPECT_TRUE(Logged("[Crear Tampon]:" + ruta + "\n"));
  for (const auto& [camino, modo] : {std::pair<std::string, unsigned>{inst_.path("tmp/nuevo"), 0750u},
                                     {inst_.path("tmp/nuevo/dir"), 0750u}, {ruta, 0640u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(camino.c_str(), &st), 0) << camino;
    EXPECT_EQ(st.st_mode & 0777, modo) << camino;
  }
  f = xAbrirTamponR(ctx_, 1, ruta.c_str());
  ASSERT_NE(f, nullptr);
  FileClose(f);
  // A directory in the way cannot be made.
  WriteFile(inst_.path("fichero"), "x");
  EXPECT_EQ(xAbrirTamponR(ctx_, 1, inst_.path("fichero/sub/APLICR").c_str()), nullptr);
  // A path without its NUL inside the field.
  char sin_fin[8];
  std::memset(sin_fin, 'a', sizeof sin_fin);
  EXPECT_EQ(xAbrirTamponR(ctx_, 1, sin_fin, sizeof sin_fin), nullptr);
}

TEST_F(TamponRtse, ProgressReports) {
  Control_tampon c{};
  c.total = 1000;
  int acumulador = 0;
  // Step 10 on 1000 records: threshold 100; calls of 50 report at the third.
  EXPECT_EQ(xInformarAvance(10, c, 50, &acumulador), 0);
  EXPECT_EQ(acumulador, 50);
  EXPECT_EQ(xInformarAvance(10, c, 50, &acumulador), 0);
  EXPECT_EQ(acumulador, 100);
  EXPECT_EQ(xInformarAvance(10, c, 50, &acumulador), 1);
  EXPECT_EQ(acumulador, 0);
  EXPECT_EQ(xInformarAvance(10, c, 50, &acumulador), 0);
  // Step 0: every call reports.
  acumulador = 70;
  EXPECT_EQ(xInformarAvance(0, c, 5, &acumulador), 1);
  EXPECT_EQ(acumulador, 0);
  // The threshold does not overflow on a large buffer.
  c.total = 2000000000;
  acumulador = 1000;
  EXPECT_EQ(xInformarAvance(50, c, 1, &acumulador), 0);
  EXPECT_EQ(acumulador, 1001);
}

TEST_F(TamponRtse, TransferIdentifierBinding) {
  Control_tampon c{};
  EXPECT_EQ(xValidaTid(ctx_, &c, "TID-UNO", "S1"), 1);
  EXPECT_STREQ(c.IDTransmision, "TID-UNO");
  EXPECT_TRUE(Logged("[S1]:[TID TID-UNO]\n"));
  EXPECT_EQ(xValidaTid(ctx_, &c, "TID-UNO", "S1"), 1);
  Control_tampon antes = c;
  EXPECT_EQ(xValidaTid(ctx_, &c, "TID-DOS", "S1"), 0);
  EXPECT_EQ(std::memcmp(&antes, &c, sizeof c), 0);
  EXPECT_TRUE(Logged("[S1]:[Tampon-ID TID-UNO][Tid TID-DOS]\n"));
}

TEST_F(TamponRtse, RestartIdentifierAndCompleteBuffer) {
  Control_tampon c{};
  c.siglo_creacion = 20;
  c.fecha_creacion = 251203;
  c.hora_creacion = 90501;
  char id[kLongIdReinicio + 1];
  IdReinicio(c, id);
  EXPECT_STREQ(id, "20251203090501");

  const std::string ruta = inst_.path("tmp/a/b/APLICE");
  char salida[kLongIdReinicio];
  std::memset(salida, '#', sizeof salida);
  EXPECT_EQ(HayTamponSWR(ctx_, salida, ruta.c_str()), 0);  // no file
  struct {
    char estado;
    int32_t total, confirmados;
    int esperado;
  } casos[] = {{'S', 120, 100, 0}, {'N', 120, 120, 0}, {'S', 120, 120, 1}, {'S', 0, 0, 1}};
  for (const auto& k : casos) {
    c.completo = k.estado;
    c.total = k.total;
    c.confirmados = k.confirmados;
    Escribir(ruta, c);
    std::memset(salida, '#', sizeof salida);
    EXPECT_EQ(HayTamponSWR(ctx_, salida, ruta.c_str()), k.esperado) << k.estado << k.total << "/" << k.confirmados;
    EXPECT_EQ(std::string(salida, sizeof salida), k.esperado ? "20251203090501" : std::string(14, '#'));
  }
  EXPECT_TRUE(Logged("[SWR][IdTampon][20251203090501]\n"));
}

TEST_F(TamponRtse, RestartUnits) {
  Control_tampon c{};
  c.siglo_creacion = 20;
  c.fecha_creacion = 251203;
  c.hora_creacion = 90501;
  const std::string ruta = inst_.path("tmp/a/b/APLICE");
  Escribir(ruta, c);

  T_XMX x{};
  x.unidad.pdu = PDU_SWP;
  std::memset(x.unidad.datos, 'z', 200);
  ASSERT_EQ(MakeSWP(ctx_, &x, ruta.c_str()), 1);
  EXPECT_EQ(x.unidad.longitud, 76);
  char id[15] = {};
  std::memcpy(id, x.unidad.datos + 2, 14);
  EbcdicToAscii(id, 14);
  EXPECT_STREQ(id, "20251203090501");
  EXPECT_EQ(x.unidad.datos[0] | x.unidad.datos[1] | x.unidad.datos[16] | x.unidad.datos[75] | x.unidad.datos[199], 0);
  EXPECT_TRUE(Logged("[SWP][IdTampon][20251203090501]\n"));

  x.unidad.pdu = PDU_SPC;
  ASSERT_EQ(MakeSWP(ctx_, &x, ruta.c_str()), 1);
  EXPECT_EQ(x.unidad.longitud, 2);
  x.unidad.pdu = PDU_SWP;
  EXPECT_EQ(MakeSWP(ctx_, &x, inst_.path("no/hay").c_str()), 0);
  x.unidad.pdu = PDU_SMP;
  EXPECT_EQ(MakeSWP(ctx_, &x, ruta.c_str()), 0);

  // An SWR as the partner sends it: marks, identifier and text in EBCDIC.
  T_XMX r{};
  r.unidad.pdu = PDU_SWR;
  r.unidad.datos[0] = 'M';
  r.unidad.datos[1] = '3';
  AsciiToEbcdic(r.unidad.datos, 2);
  std::memcpy(r.unidad.datos + 2, "20251203090501", 14);
  std::string texto = "RECIBIDO" + std::string(52, ' ');
  std::memcpy(r.unidad.datos + 16, texto.data(), 60);
  AsciiToEbcdic(r.unidad.datos + 2, 74);
  r.unidad.longitud = 76;
  T_SWX w;
  MakeSWR(r, &w);
  EbcdicToAscii(&w.marca, 2);
  EXPECT_EQ(w.marca, 'M');
  EXPECT_EQ(w.estado, '3');
  EXPECT_EQ(std::string(w.id, 14), "20251203090501");
  EXPECT_EQ(std::string(w.texto, 9), std::string("RECIBIDO\0", 9));
  // A short unit: what it lacks counts as zero.
  r.unidad.longitud = 4;
  MakeSWR(r, &w);
  EXPECT_EQ(w.texto[0], '\0');

  T_XMX src{};
  src.unidad.pdu = PDU_SRC;
  src.unidad.longitud = 1;
  src.unidad.datos[0] = 'C';
  EXPECT_EQ(EsCancelacion(src), 1);
  src.unidad.datos[0] = 'A';
  EXPECT_EQ(EsCancelacion(src), 0);
  src.unidad.datos[0] = 'C';
  src.unidad.pdu = PDU_SWR;
  EXPECT_EQ(EsCancelacion(src), 0);
}

}  // namespace
