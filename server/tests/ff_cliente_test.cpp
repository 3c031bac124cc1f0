// FF server client against an FF server double on real queues.
#include "server/lib/ff_cliente.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "common/estado/alarma.h"
#include "platform/colas/colas.h"
#include "server/lib/mensajes.h"
#include "server/tests/apoyo.h"

namespace qvn::srv {
namespace {

using qvn::test::Entrada;
using qvn::test::Hex;
using qvn::test::Rel;
using qvn::test::WriteFile;

struct Respuesta {
  uint16_t tipo;
  std::string cuerpo;
};

// The FF server on module 300: each request goes to `guion`, whose answers
// are sent back to the requester in order. Requests are recorded.
class ServidorFF {
 public:
  using Guion = std::function<std::vector<Respuesta>(uint16_t tipo, const std::string& cuerpo)>;
  explicit ServidorFF(Guion guion) : guion_(std::move(guion)) {
    EXPECT_EQ(CreateMsgQueue(kModuloFF), 0);
    hilo_ = std::thread([this] { Sirve(); });
  }
  ~ServidorFF() {
    RemoveMsgQueue(kModuloFF);
    hilo_.join();
  }
  std::vector<Respuesta> Peticiones() {
    std::lock_guard<std::mutex> l(m_);
    return peticiones_;
  }

 private:
  void Sirve() {
    for (;;) {
      unsigned char buffer[4096];
      uint16_t tipo = 0;
      ClaveCola clave{kModuloFF, 0};
      const int n = ReceiveMsgQueue(&tipo, buffer, sizeof buffer, &clave, 0);
      if (n < 0) return;
      const std::string cuerpo(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
      {
        std::lock_guard<std::mutex> l(m_);
        peticiones_.push_back({tipo, cuerpo});
      }
      for (const Respuesta& r : guion_(tipo, cuerpo)) {
        SendMsgQueue(r.tipo, r.cuerpo.data(), static_cast<int>(r.cuerpo.size()), clave);
      }
    }
  }

  Guion guion_;
  std::thread hilo_;
  std::mutex m_;
  std::vector<Respuesta> peticiones_;
};

Respuesta Valor(uint16_t tipo, int32_t valor, const std::string& texto = "") {
  return {tipo, CodificaRespuestaFF(valor, texto)};
}

std::vector<Respuesta> Lista(uint16_t tipo, int anunciados, const std::vector<std::string>& nombres) {
  std::vector<Respuesta> r{Valor(tipo, anunciados)};
  for (const std::string& n : nombres) r.push_back(Valor(tipo, 0, n));
  r.push_back({tipo, ""});
  return r;
}

class FFTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { FF_Init(inst_.data().c_str(), 0, 0); }
};

TEST(FFCodec, RequestAndAnswerGoldenBytes) {
  const std::string p = CodificaPeticionFF("APP", 3);
  EXPECT_EQ(Hex(p), "00000007" + Hex("APP") + std::string(2 * 253, '0'));
  const std::string largo(300, 'n');
  const std::string q = CodificaPeticionFF(largo, 300);  // length counts all 300, text cut to 255
  EXPECT_EQ(Hex(q.substr(0, 4)), "00000130");
  EXPECT_EQ(q.substr(4, 256), std::string(255, 'n') + '\0');

  const std::string r = CodificaRespuestaFF(-2, "mal");
  EXPECT_EQ(Hex(r.substr(0, 11)), "fffffffe00000003" + Hex("mal"));
  RespuestaFF d;
  ASSERT_TRUE(DecodificaRespuestaFF(r.data(), r.size(), d));
  EXPECT_EQ(d.valor, -2);
  EXPECT_EQ(d.longitud, 3u);
  EXPECT_EQ(d.texto, "mal");
  EXPECT_FALSE(DecodificaRespuestaFF(r.data(), 7, d));
  ASSERT_TRUE(DecodificaRespuestaFF(r.data(), 9, d));  // text only as far as it arrived
  EXPECT_EQ(d.texto, "m");
}

TEST_F(FFTest, NoServerGivesMinusOne) {
  char apps[4][64];
  EXPECT_EQ(FF_ConsultaAplicaciones(apps, 4), -1);
  int n = 99;
  EXPECT_EQ(FF_HayFicherosPendientes("APP", &n), -1);
  int qid = -1;
  EXPECT_EQ(FF_ConsultaFicheros("APP", &qid, &n, 1), -1);
  char t[64];
  EXPECT_EQ(FF_ConsultaFicheros_Next(-1, t, sizeof t), -5);
  EXPECT_EQ(FF_ConsultaFicheros_End(-1), 0);
}

TEST_F(FFTest, ApplicationListCountsWhatArrives) {
  struct Caso {
    int anunciados;
    std::vector<std::string> enviados;
    int capacidad;
    int resultado;
    std::vector<std::string> guardados;
  } casos[] = {
      {2, {"APP1", "APP2"}, 10, 2, {"APP1", "APP2"}},
      {3, {"APP1", "APP2"}, 10, 2, {"APP1", "APP2"}},
      {5, {"A", "B", "C", "D", "E"}, 2, 2, {"A", "B"}},
      {0, {}, 10, 0, {}},
  };
  for (const Caso& c : casos) {
    ServidorFF ff([&](uint16_t tipo, const std::string&) {
      return c.anunciados == 0 ? std::vector<Respuesta>{Valor(tipo, 0)} : Lista(tipo, c.anunciados, c.enviados);
    });
    char apps[10][64] = {};
    EXPECT_EQ(FF_ConsultaAplicaciones(apps, c.capacidad), c.resultado);
    for (std::size_t i = 0; i < c.guardados.size(); ++i) EXPECT_STREQ(apps[i], c.guardados[i].c_str());
    ASSERT_EQ(ff.Peticiones().size(), 1u);
    EXPECT_EQ(ff.Peticiones()[0].tipo, kFFAplicaciones);
    EXPECT_EQ(ff.Peticiones()[0].cuerpo, "");
  }
}

TEST_F(FFTest, PendingFilesAndFailures) {
  ServidorFF ff([](uint16_t tipo, const std::string& cuerpo) -> std::vector<Respuesta> {
    const std::string app = LeeTexto(cuerpo.data(), PeticionFF::kOffTexto, PeticionFF::kAnchoTexto);
    if (app == "NEG") return {Valor(tipo, -7, "fallo del servidor")};
    if (app == "OTRO") return {Valor(static_cast<uint16_t>(tipo + 1), 4)};
    // An answer shorter than its value and length fields.
    if (app == "CORTO") return {{tipo, Valor(tipo, 4).cuerpo.substr(0, 7)}};
    return {Valor(tipo, 4)};
  });
  int n = 0;
  EXPECT_EQ(FF_HayFicherosPendientes("APP", &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(Hex(ff.Peticiones()[0].cuerpo.substr(0, 7)), "00000007" + Hex("APP"));
  EXPECT_EQ(FF_HayFicherosPendientes("NEG", &n), -3);
  EXPECT_EQ(FF_HayFicherosPendientes("OTRO", &n), -3);  // an answer of another type
  n = 99;
  EXPECT_EQ(FF_HayFicherosPendientes("CORTO", &n), -3);
  EXPECT_EQ(n, 99);
}

TEST_F(FFTest, FileListQueryAndLongElements) {
  ServidorFF ff([](uint16_t tipo, const std::string&) {
    auto r = Lista(tipo, 3, {"f1.dat", std::string(70, 'x')});
    r.insert(r.end() - 1, Valor(tipo, 0, "f3.dat"));
    return r;
  });
  int qid = -1, n = 0;
  ASSERT_EQ(FF_ConsultaFicheros("APP", &qid, &n, 1), 0);
  EXPECT_EQ(n, 3);
  char t[64] = "basura";
  EXPECT_EQ(FF_ConsultaFicheros_Next(qid, t, sizeof t), 0);
  EXPECT_STREQ(t, "f1.dat");
  EXPECT_EQ(FF_ConsultaFicheros_Next(qid, t, sizeof t), 0);  // too long for the buffer: empty
  EXPECT_STREQ(t, "");
  EXPECT_EQ(FF_ConsultaFicheros_Next(qid, t, sizeof t), 0);
  EXPECT_STREQ(t, "f3.dat");
  EXPECT_EQ(FF_ConsultaFicheros_Next(qid, t, sizeof t), -5);
  EXPECT_EQ(FF_ConsultaFicheros_End(qid), 0);
}

// The FF server ends every list with an empty message, also after a count
// of 0; a client that stops reading there leaves it behind, and the next
// conversation on the same identity finds it first. It is not the answer.
TEST_F(FFTest, LeftoverEndOfAnEarlierListIsNotTakenForTheAnswer) {
  ServidorFF ff([](uint16_t tipo, const std::string&) -> std::vector<Respuesta> {
    if (tipo == kFFFicheros) return {Valor(tipo, 0)};
    return {{kFFFicheros, ""}, Valor(tipo, tipo == kFFPendientes ? 3 : 0, "ok")};
  });
  int qid = -1, n = -1;
  EXPECT_EQ(FF_ConsultaFicheros("APP", &qid, &n, 1), 0);
  EXPECT_EQ(n, 0);
  FF_ConsultaFicheros_End(qid);
  EXPECT_EQ(FF_HayFicherosPendientes("APP", &n), 0);
  EXPECT_EQ(n, 3);
  auto x = Entrada("/a");
  std::snprintf(x.aplicacion_ff, 64, "X");
  const std::string rel = inst_.path("tmp/P1E.rel");
  WriteFile(rel, Rel({x}));
  qvn::test::StderrCapture captura(inst_.path("log/ff.err"));
  ELogOpen(1, nullptr);
  EXPECT_EQ(FF_NotificaEmision(rel.c_str(), 0), 0);
  ELogClose();
  const std::string log = captura.Stop();
  EXPECT_NE(log.find("[RC=0][Respuesta=ok"), std::string::npos) << log;
}

TEST_F(FFTest, EmissionNoticeOncePerRunOfApplications) {
  ServidorFF ff([](uint16_t tipo, const std::string&) { return std::vector<Respuesta>{Valor(tipo, 0, "ok")}; });
  auto x1 = Entrada("/a"), x2 = Entrada("/b"), y = Entrada("/c"), x3 = Entrada("/d"), fallo = Entrada("/e", 64),
       sin = Entrada("/f");
  std::snprintf(x1.aplicacion_ff, 64, "X");
  std::snprintf(x2.aplicacion_ff, 64, "X");
  std::snprintf(y.aplicacion_ff, 64, "Y");
  std::snprintf(x3.aplicacion_ff, 64, "X");
  std::snprintf(fallo.aplicacion_ff, 64, "Z");
  const std::string rel = inst_.path("tmp/P1E.rel");
  WriteFile(rel, Rel({x1, x2, fallo, y, sin, x3}));
  EXPECT_EQ(FF_NotificaEmision(rel.c_str(), 0), 0);
  const auto p = ff.Peticiones();
  ASSERT_EQ(p.size(), 3u);
  const char* esperadas[] = {"X", "Y", "X"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].tipo, kFFNotificaEmision);
    EXPECT_EQ(LeeTexto(p[i].cuerpo.data(), PeticionFF::kOffTexto, PeticionFF::kAnchoTexto), esperadas[i]);
  }
}

TEST_F(FFTest, EmissionNoticeWithNothingToNotify) {
  ServidorFF ff([](uint16_t tipo, const std::string&) { return std::vector<Respuesta>{Valor(tipo, 0)}; });
  auto fallo = Entrada("/e", 64);
  std::snprintf(fallo.aplicacion_ff, 64, "Z");
  const std::string rel = inst_.path("tmp/P1E.rel");
  WriteFile(rel, Rel({fallo, Entrada("/sin")}));
  EXPECT_EQ(FF_NotificaEmision(rel.c_str(), 0), -6);
  EXPECT_EQ(FF_NotificaEmision(inst_.path("tmp/no.rel").c_str(), 0), -6);
  EXPECT_TRUE(ff.Peticiones().empty());
}

TEST(FFTexto, ErrorTexts) {
  char t[128];
  EXPECT_EQ(FF_TextoError(-7, t, sizeof t), 18);
  EXPECT_STREQ(t, "[API Quirven-FF][]");
  FF_TextoError(-1, t, sizeof t);
  EXPECT_STREQ(t, "[API Quirven-FF][No hay conexion con servidor Quirven-FF]");
  FF_TextoError(-6, t, sizeof t);
  EXPECT_STREQ(t, "[API Quirven-FF][Dato inv\xE1lido]");
  EXPECT_EQ(FF_TextoError(-1, t, 10), 9);
  EXPECT_STREQ(t, "[API Quir");
}

}  // namespace
}  // namespace qvn::srv
