// The FF stand-in answered through the FF client: lists, counts, the
// emission notice, its fault switches and its journal.
#include <gtest/gtest.h>

#include <chrono>

#include "server/lib/ff_cliente.h"
#include "server/quirveng/tests/servidor_prueba.h"

namespace qvn::test {
namespace {

using qvn::srv::kFFNoHayMasDatos;
using qvn::srv::kFFSinRespuesta;

// Runs the real ffstub program per test and talks to it through the FF client, so both ends of the
// queue protocol are exercised together.
class StandIn : public InstallationTest {
 protected:
  // The configuration is on disk before the program starts, since ffstub reads it once. LISTO is
  // printed after queue 300 exists, so the client calls that follow find the queue.
  void Arranca(const std::string& configuracion) {
    WriteFile(inst_.path("cfg/ff.cfg"), configuracion);
    ff_ = std::make_unique<Fondo>(
        std::vector<std::string>{BinPath("ffstub"), inst_.path("cfg/ff.cfg"), inst_.path("log/ff.diario")},
        inst_.path("log/ff"));
    ASSERT_TRUE(ff_->Espera("LISTO")) << ff_->Error();
    FF_Init(inst_.data().c_str(), 0, 0);
  }
  void TearDown() override {
    if (ff_) RunProgram({BinPath("qvnq"), "remove", "300"});
  }
  std::string Diario() const { return ReadFile(inst_.path("log/ff.diario")); }
  std::unique_ptr<Fondo> ff_;
};

TEST_F(StandIn, AnswersFromItsConfiguration) {
  Arranca(
      "aplicacion FFA\naplicacion FFB\npendientes FFA 4\n"
      "fichero FFA /f/uno\nfichero FFA /f/dos\nnotifica FFB 7 rechazada\n");
  char apps[4][64];
  EXPECT_EQ(FF_ConsultaAplicaciones(apps, 4), 2);
  EXPECT_STREQ(apps[1], "FFB");
  int n = -1;
  EXPECT_EQ(FF_HayFicherosPendientes("FFA", &n), 0);
  EXPECT_EQ(n, 4);
  // An application without a pendientes line is answered with 0; n still held 4, so the 0 shows
  // that the call wrote it.
  EXPECT_EQ(FF_HayFicherosPendientes("OTRA", &n), 0);
  EXPECT_EQ(n, 0);
  int qid = -1;
  ASSERT_EQ(FF_ConsultaFicheros("FFA", &qid, &n, 1), 0);
  EXPECT_EQ(n, 2);
  char f[64];
  EXPECT_EQ(FF_ConsultaFicheros_Next(qid, f, sizeof f), 0);
  EXPECT_STREQ(f, "/f/uno");
  EXPECT_EQ(FF_ConsultaFicheros_Next(qid, f, sizeof f), 0);
  // Two elements were announced and read, so the third read meets the empty end message.
  EXPECT_EQ(FF_ConsultaFicheros_Next(qid, f, sizeof f), kFFNoHayMasDatos);
  FF_ConsultaFicheros_End(qid);
  // An empty list still ends with the empty message.
  qid = -1;
  EXPECT_EQ(FF_ConsultaFicheros("OTRA", &qid, &n, 1), 0);
  EXPECT_EQ(n, 0);
  FF_ConsultaFicheros_End(qid);
  WriteFile(inst_.path("tmp/P1E.rel"), Rel({Entrada("/a", 0), Entrada("/b", 0)}));
  // Entries naming FFA then FFB: two notices.
  std::string rel = ReadFile(inst_.path("tmp/P1E.rel"));
  std::memcpy(&rel[650], "FFA", 3);
  // Entries are 720 bytes long, so the second one has its application name at 720 + 650 = 1370.
  // Three bytes are overwritten in place and the file keeps its length.
  std::memcpy(&rel[720 + 650], "FFB", 3);
  WriteFile(inst_.path("tmp/P1E.rel"), rel);
  // FFB answers 7, yet the call returns 0: a refused notice does not fail it.
  EXPECT_EQ(FF_NotificaEmision(inst_.path("tmp/P1E.rel").c_str(), 1), 0);
  EXPECT_EQ(Diario(), "250 \n251 FFA\n251 OTRA\n252 FFA\n252 OTRA\n253 FFA\n253 FFB\n");
}

TEST_F(StandIn, FaultSwitches) {
  Arranca("aplicacion FFA\naplicacion FFB\naplicacion FFC\nfalla 250 incompleto\nfalla 251 negativo\n"
          "falla 253 silencio\n");
  char apps[4][64];
  // Three names are announced and two sent before the end message; the client returns the 2 it
  // received.
  EXPECT_EQ(FF_ConsultaAplicaciones(apps, 4), 2);
  int n = 0;
  EXPECT_EQ(FF_HayFicherosPendientes("FFA", &n), kFFSinRespuesta);
  std::string rel = Rel({Entrada("/a", 0)});
  std::memcpy(&rel[650], "FFA", 3);
  WriteFile(inst_.path("tmp/P1E.rel"), rel);
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(FF_NotificaEmision(inst_.path("tmp/P1E.rel").c_str(), 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(4900));
  EXPECT_EQ(Diario(), "250 \n251 FFA\n253 FFA\n");
}

}  // namespace
}  // namespace qvn::test
