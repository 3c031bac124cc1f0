// The summary of a flood's connection lines: the first of each kind in an
// interval whole, the rest counted by address and told once the interval
// ends, whatever the number of connections or of addresses.
#include "network/red/resumen.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/testkit/espera.h"

namespace {

using red::ResumenConexiones;
using T = ResumenConexiones::Tipo;
using namespace std::chrono_literals;

const ResumenConexiones::Reloj::time_point t0 = ResumenConexiones::Reloj::time_point{} + 1000s;

// The lines written, as a summary's owner logs them.
struct Lineas {
  std::mutex m;
  std::vector<std::string> v;
  ResumenConexiones::Escritor Escritor() {
    return [this](const std::string& t) {
      std::lock_guard<std::mutex> g(m);
      v.push_back(t);
    };
  }
  std::vector<std::string> Todas() {
    std::lock_guard<std::mutex> g(m);
    return v;
  }
};

TEST(Resumen, TheFirstOfEachKindAreWholeAndTheRestAreCountedByAddressAndToldWhenTheIntervalEnds) {
  Lineas l;
  ResumenConexiones r(l.Escritor(), 60s, false, 3);
  int enteras = 0;
  for (int i = 0; i < 5; ++i) enteras += r.Anotar(T::Abierta, "127.0.0.1", "entrante", t0) ? 1 : 0;
  EXPECT_EQ(enteras, 3);
  // Another class of line of the same type has its own first ones.
  EXPECT_TRUE(r.Anotar(T::Cerrada, "127.0.0.1", "desalojo", t0 + 1s));
  EXPECT_TRUE(r.Anotar(T::Cerrada, "127.0.0.1", "tiempo", t0 + 1s));
  for (int i = 0; i < 4; ++i) r.Anotar(T::Rechazada, "127.0.0.2", "tabla llena", t0 + 2s);
  r.Vencer(t0 + 59s);
  EXPECT_TRUE(l.Todas().empty()) << "the interval is not over";
  r.Vencer(t0 + 60s);
  ASSERT_EQ(l.Todas().size(), 1u);
  EXPECT_EQ(l.Todas()[0],
            "resumen de conexiones de 60 s (3 sin linea propia): 127.0.0.1 5 abiertas, 0 rechazadas, 2 cerradas; "
            "127.0.0.2 0 abiertas, 4 rechazadas, 0 cerradas");
  // The next interval has its first ones whole again; one where every line
  // was written has no summary.
  EXPECT_TRUE(r.Anotar(T::Abierta, "127.0.0.1", "entrante", t0 + 61s));
  r.Vencer(t0 + 200s);
  r.Final(t0 + 300s);
  EXPECT_EQ(l.Todas().size(), 1u);
}

TEST(Resumen, CallsAreCountedByAddressAndSessionApartFromTheAddresssConnections) {
  Lineas l;
  ResumenConexiones r(l.Escritor(), 60s, false, 2);
  int enteras = 0;
  for (int i = 0; i < 5; ++i) {
    r.Anotar(T::Abierta, "127.0.0.8", "entrante", t0);
    enteras += r.AnotarSesion(T::Llamada, "127.0.0.8", "000000001-000000002-000001", "llamada", t0) ? 1 : 0;
    // Their ends follow the lines their calls were given: never a line of
    // their own, never a summary by themselves.
    r.Contar(i < 3 ? T::Rechazada : T::Cerrada, "127.0.0.8", "000000001-000000002-000001", t0 + 1s);
  }
  EXPECT_EQ(enteras, 2);
  r.AnotarSesion(T::Llamada, "127.0.0.8", "ilegible", "llamada", t0 + 2s);
  r.Final(t0 + 10s);
  ASSERT_EQ(l.Todas().size(), 1u);
  EXPECT_EQ(l.Todas()[0],
            "resumen de conexiones de 10 s (7 sin linea propia): 127.0.0.8 sesion 000000001-000000002-000001 "
            "5 llamadas, 3 rechazadas, 2 cerradas; 127.0.0.8 5 abiertas, 0 rechazadas, 0 cerradas; "
            "127.0.0.8 sesion ilegible 1 llamadas, 0 rechazadas, 0 cerradas");
  // Ends alone leave nothing to tell.
  ResumenConexiones solo(l.Escritor(), 60s, false, 0);
  solo.Contar(T::Cerrada, "127.0.0.8", "ilegible", t0);
  solo.Final(t0 + 1s);
  EXPECT_EQ(l.Todas().size(), 1u);
}

TEST(Resumen, AnEndedIntervalIsToldByTheNextEventOrAtTheEnd) {
  Lineas l;
  ResumenConexiones r(l.Escritor(), 60s, false, 1);
  r.Anotar(T::Cerrada, "10.0.0.1", "corte", t0);
  r.Anotar(T::Cerrada, "10.0.0.1", "corte", t0);
  // No Vencer: the first event after the end writes the summary first.
  EXPECT_TRUE(r.Anotar(T::Cerrada, "10.0.0.1", "corte", t0 + 90s));
  ASSERT_EQ(l.Todas().size(), 1u);
  EXPECT_EQ(l.Todas()[0], "resumen de conexiones de 90 s (1 sin linea propia): 10.0.0.1 0 abiertas, 0 rechazadas, "
                          "2 cerradas");
  EXPECT_FALSE(r.Anotar(T::Cerrada, "10.0.0.1", "corte", t0 + 91s));
  // The program ends inside the interval: what is counted is told.
  r.Final(t0 + 95s);
  ASSERT_EQ(l.Todas().size(), 2u);
  EXPECT_EQ(l.Todas()[1], "resumen de conexiones de 5 s (1 sin linea propia): 10.0.0.1 0 abiertas, 0 rechazadas, "
                          "2 cerradas");
}

TEST(Resumen, AddressesBeyondTheTableAreCountedTogetherAndTheLineStaysBounded) {
  for (int n : {100, 100000}) {
    SCOPED_TRACE(n);
    Lineas l;
    ResumenConexiones r(l.Escritor(), 60s, false, 0, 4);
    r.Anotar(T::Abierta, "10.9.9.9", "entrante", t0);
    r.Anotar(T::Abierta, "10.9.9.9", "entrante", t0);
    for (int i = 0; i < n; ++i) {
      const std::string ip = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                             std::to_string(i % 256);
      EXPECT_FALSE(r.Anotar(T::Rechazada, ip, "direccion", t0));
    }
    r.Final(t0 + 10s);
    ASSERT_EQ(l.Todas().size(), 1u);
    const std::string t = l.Todas()[0];
    EXPECT_EQ(t.rfind("resumen de conexiones de 10 s (" + std::to_string(n + 2) +
                          " sin linea propia): 10.9.9.9 2 abiertas, 0 rechazadas, 0 cerradas; ",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find("; otras direcciones 0 abiertas, " + std::to_string(n - 3) + " rechazadas, 0 cerradas"),
              std::string::npos)
        << t;
    EXPECT_LT(t.size(), 400u) << t;
  }
}

TEST(Resumen, TheSummaryIsWrittenWhenItsIntervalEndsThoughNothingMoreComes) {
  Lineas l;
  ResumenConexiones r(l.Escritor(), 50ms, true, 1);
  r.Anotar(T::Abierta, "127.0.0.9", "entrante", ResumenConexiones::Reloj::now());
  r.Anotar(T::Abierta, "127.0.0.9", "entrante", ResumenConexiones::Reloj::now());
  r.Anotar(T::Cerrada, "127.0.0.9", "corte", ResumenConexiones::Reloj::now());
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return !l.Todas().empty(); }));
  EXPECT_NE(l.Todas()[0].find("(1 sin linea propia): 127.0.0.9 2 abiertas, 0 rechazadas, 1 cerradas"),
            std::string::npos)
      << l.Todas()[0];
}

}  // namespace
