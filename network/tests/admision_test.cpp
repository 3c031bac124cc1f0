// The admission policy of calls being set up: a table of cases, each a
// sequence of calls coming, speaking and going, with what each must get.
#include "network/red/admision.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using red::Admision;
using R = Admision::Resultado;
using namespace std::chrono_literals;

// One step: 'E' a call from `ip` (id `id`; `libre`: a free table entry),
// which must get `r` and close `victima` (0: none); 'S' the set-up `id` ends
// (its first exchange complete, or the caller gone), or its held entry does;
// 'R' (Ret) the set-up `id` is complete and its connection goes on (Retener).
struct Paso {
  char op;
  std::string ip;
  uint64_t id;
  R r = R::Admitida;
  uint64_t victima = 0;
  bool libre = true;
};

struct Caso {
  const char* nombre;
  Admision::Limites lim;
  std::vector<std::string> socios;
  std::vector<Paso> pasos;
  int en_curso;  // set-ups counted at the end
};

Paso E(const char* ip, uint64_t id, R r = R::Admitida, uint64_t victima = 0, bool libre = true) {
  return {'E', ip, id, r, victima, libre};
}
Paso S(uint64_t id) { return {'S', "", id}; }
Paso Ret(uint64_t id) { return {'R', "", id}; }

const char* const X = "127.0.0.5";
const char* const Y = "127.0.0.6";
const char* const Z = "127.0.0.7";
const char* const W = "127.0.0.8";
const char* const P = "127.0.0.1";  // a partner's address

const std::vector<Caso> kCasos = {
    {"OneAddressIsCappedAtItsShareByClosingItsOwnOldest",
     {6, 2, 0},
     {},
     {E(X, 1), E(Y, 2), E(X, 3), E(X, 4, R::Admitida, 1), E(X, 5, R::Admitida, 3), E(Y, 6)},
     4},
    {"APartnersAddressAtItsCapClosesItsOwnOldestNotAnothersOlder",
     {25, 8, 6},
     {P},
     {E(X, 1), E(X, 2), E(P, 3), E(P, 4), E(P, 5), E(P, 6), E(P, 7), E(P, 8), E(P, 9), E(P, 10),
      E(P, 11, R::Admitida, 3), S(4), E(P, 12), E(P, 13, R::Admitida, 5)},
     10},
    {"AnAddressAtItsCapWithoutAFreeTableEntryStillClosesItsOwnOldest",
     {8, 2, 0},
     {},
     {E(X, 1), E(Y, 2), E(Y, 3), E(Y, 4, R::Admitida, 2, false)},
     3},
    {"WithoutPartnersTheReserveIsNotKept", {4, 4, 1}, {}, {E(X, 1), E(Y, 2), E(Z, 3), E(W, 4)}, 4},
    {"FourAddressesFillTheSharedPlacesAndAPartnerTakesTheReserve",
     {4, 4, 1},
     {P},
     {E(X, 1), E(Y, 2), E(Z, 3), E(W, 4, R::Admitida, 1), E(P, 5)},
     4},
    {"ANewcomerClosesTheOldestSilentSetUpOfTheAddressHoldingMost",
     {6, 3, 0},
     {},
     {E(X, 1), E(X, 2), E(Y, 3), E(Y, 4), E(Y, 5), E(Z, 6), E(W, 7, R::Admitida, 3)},
     6},
    {"OfAddressesHoldingEqualNumbersTheOneWithTheOldestSetUpGivesWay",
     {6, 3, 0},
     {},
     {E(Y, 1), E(X, 2), E(X, 3), E(Y, 4), E(Z, 5), E(Z, 6), S(1), E(W, 7), E(W, 8, R::Admitida, 2)},
     6},
    {"SetUpsThatEndedLeaveNothingToCloseAndTheNewcomerIsRefused",
     {2, 2, 0},
     {},
     {E(X, 1), E(Y, 2), S(1), S(2), E(Z, 3, R::Llena, 0, false)},
     0},
    {"AnotherAddressNeverClosesAPartnersSetUp",
     {4, 4, 1},
     {P},
     {E(P, 1), E(P, 2), E(P, 3), E(P, 4), E(X, 5, R::Llena)},
     4},
    {"APartnerClosesAnotherAddressesSetUpBeforeAPartners",
     {4, 4, 1},
     {P},
     {E(P, 1), E(X, 2), E(X, 3), E(Y, 4), E("127.0.0.2", 5, R::Admitida, 2)},
     4},
    {"APartnerClosesAPartnersSilentSetUpWhenNoOtherIsLeft",
     {2, 2, 1},
     {P, "127.0.0.2"},
     {E(P, 1), E("127.0.0.2", 2), E(P, 3, R::Admitida, 1)},
     2},
    {"APrefixNamesEveryAddressBeginningWithIt",
     {2, 2, 1},
     {"10.1."},
     {E(X, 1), E(Y, 2, R::Admitida, 1), E("10.1.2.3", 3)},
     2},
    {"WithoutAFreeTableEntryACallComesOnlyInAnothersPlace",
     {8, 8, 0},
     {},
     {E(X, 1, R::Llena, 0, false), E(X, 2), E(Y, 3, R::Admitida, 2, false), S(3), E(Z, 4, R::Llena, 0, false)},
     0},
    // Connections of addresses no session names keep their places past
    // their set-ups (calls handed on, probes answered) until they end: they
    // never take the partners' reserve, nor more than their address's cap,
    // and cannot be closed for a newcomer.
    {"HeldEntriesOfOtherAddressesLeaveThePartnersReserveFree",
     {4, 4, 1},
     {P},
     {E(X, 1), E(X, 2), E(Y, 3), Ret(1), Ret(2), Ret(3), E(Z, 4, R::Llena), E(P, 5), S(1), E(Z, 6)},
     2},
    {"AHeldEntryCountsAgainstItsAddressesCap",
     {8, 2, 1},
     {P},
     {E(X, 1), Ret(1), E(X, 2), E(X, 3, R::Admitida, 2), Ret(3), E(X, 4, R::DireccionLlena), S(3), E(X, 5)},
     1},
    {"APartnersConnectionGivesItsPlaceBackPastItsSetUp",
     {2, 2, 1},
     {P},
     {E(P, 1), E(P, 2), Ret(1), Ret(2), E(P, 3), E(P, 4), E(X, 5, R::Llena, 0)},
     2},
    {"WithoutPartnersKnownNoPlaceIsHeld", {2, 2, 0}, {}, {E(X, 1), E(X, 2), Ret(1), Ret(2), E(X, 3), E(X, 4)}, 2},
    {"AClosedSetUpThatEndsLaterIsNotGivenBackTwice",
     {2, 2, 0},
     {},
     {E(X, 1), E(Y, 2), E(Z, 3, R::Admitida, 1), S(1), E(W, 4, R::Admitida, 2), S(3), S(4)},
     0},
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nombre; }

class Politica : public ::testing::TestWithParam<Caso> {};

TEST_P(Politica, Pasos) {
  const Caso& c = GetParam();
  Admision a(c.lim);
  red::Socios s;
  for (const auto& t : c.socios) s.Anadir(t);
  a.FijarSocios(s);
  for (size_t i = 0; i < c.pasos.size(); ++i) {
    const Paso& p = c.pasos[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    if (p.op == 'S') {
      a.Salir(p.id);
    } else if (p.op == 'R') {
      a.Retener(p.id);
    } else {
      const Admision::Decision d = a.Entrar(p.ip, p.id, p.libre);
      EXPECT_EQ(d.r, p.r);
      EXPECT_EQ(d.desalojo, p.victima != 0);
      EXPECT_EQ(d.victima, p.victima);
    }
  }
  EXPECT_EQ(a.EnCurso(), c.en_curso);
}

INSTANTIATE_TEST_SUITE_P(Casos, Politica, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nombre); });

// The set-up chosen to give way is closed by the caller, under its own
// lock, only when it still may be: one handed on meanwhile (its first
// exchange judged, so it left the count) or whose message has come whole and
// valid is left alone, and the choice moves on. The caller is asked in two
// passes: first only the set-ups whose bytes are already invalid may go,
// then the incomplete ones too.
struct CasoCierre {
  const char* nombre;
  Admision::Limites lim;
  std::vector<std::pair<const char*, uint64_t>> previas;
  const char* ip;
  uint64_t id;
  bool libre;
  // What the caller finds at each victim it is asked to close: 'h' handed on
  // just before (it leaves the count), 'n' its message whole and valid, not
  // yet handed on, 'i' its message invalid; any other: still incomplete.
  std::map<uint64_t, char> estado;
  std::vector<uint64_t> intentos;  // the victims asked of the caller, in order
  R r;
  uint64_t victima;
  int en_curso;
};

void PrintTo(const CasoCierre& c, std::ostream* os) { *os << c.nombre; }

class Cierre : public ::testing::TestWithParam<CasoCierre> {};

TEST_P(Cierre, OnlyASetUpStillClosableGivesWay) {
  const CasoCierre& c = GetParam();
  Admision a(c.lim);
  for (const auto& [ip, id] : c.previas) ASSERT_EQ(a.Entrar(ip, id, true).r, R::Admitida);
  std::vector<uint64_t> intentos;
  const Admision::Decision d = a.Entrar(c.ip, c.id, c.libre, [&](uint64_t v, Admision::Pasada p) {
    intentos.push_back(v);
    // The admission's lock is not held here: its reader can give the place
    // back, and the counts can be read.
    const auto e = c.estado.find(v);
    const char st = e == c.estado.end() ? 'c' : e->second;
    if (st == 'h') a.Salir(v);
    EXPECT_GE(a.EnCurso(), 0);
    if (st == 'h') return false;
    const Admision::Juicio j =
        st == 'n' ? Admision::Juicio::Valido : st == 'i' ? Admision::Juicio::Invalido : Admision::Juicio::Falta;
    return Admision::Cerrable(j, p);
  });
  EXPECT_EQ(intentos, c.intentos);
  EXPECT_EQ(d.r, c.r);
  EXPECT_EQ(d.desalojo, c.victima != 0);
  EXPECT_EQ(d.victima, c.victima);
  EXPECT_EQ(a.EnCurso(), c.en_curso);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Cierre,
    ::testing::Values(
        CasoCierre{"AHandedOnSetUpIsLeftAndItsPlaceTaken", {6, 3, 0}, {{X, 1}, {X, 2}, {X, 3}}, X, 4, true,
                   {{1, 'h'}}, {1}, R::Admitida, 0, 3},
        CasoCierre{"AWholeMessageWaitingPassesTheChoiceToTheNextOldest", {6, 3, 0}, {{X, 1}, {X, 2}, {X, 3}}, X, 4,
                   true, {{1, 'n'}}, {1, 2, 3, 1, 2}, R::Admitida, 2, 3},
        CasoCierre{"NothingClosableLeavesTheAddressFull", {6, 3, 0}, {{X, 1}, {X, 2}, {X, 3}}, X, 4, true,
                   {{1, 'n'}, {2, 'n'}, {3, 'n'}}, {1, 2, 3, 1, 2, 3}, R::DireccionLlena, 0, 3},
        CasoCierre{"WithoutAFreeEntryTheAddressHoldingMostGivesItsNextOldest", {8, 8, 0}, {{X, 1}, {X, 2}, {Y, 3}},
                   Z, 4, false, {{1, 'n'}}, {1, 2, 3, 1, 2}, R::Admitida, 2, 3},
        // Junk holds no place against a newcomer, and goes before the
        // incomplete set-ups older than it.
        CasoCierre{"AnInvalidMessageGoesBeforeOlderIncompleteOnes", {6, 3, 0}, {{X, 1}, {X, 2}, {X, 3}}, X, 4, true,
                   {{1, 'n'}, {3, 'i'}}, {1, 2, 3}, R::Admitida, 3, 3},
        CasoCierre{"AnInvalidMessageOfAnyAddressGoesBeforeAnIncompleteOneOfTheAddressHoldingMost", {8, 8, 0},
                   {{X, 1}, {X, 2}, {Y, 3}}, Z, 4, false, {{3, 'i'}}, {1, 2, 3}, R::Admitida, 3, 3},
        CasoCierre{"OnlyTheInvalidMessageGivesWayAmongWholeValidOnes", {6, 3, 0}, {{X, 1}, {X, 2}, {X, 3}}, X, 4,
                   true, {{1, 'i'}, {2, 'n'}, {3, 'n'}}, {1}, R::Admitida, 1, 3}),
    [](const ::testing::TestParamInfo<CasoCierre>& i) { return std::string(i.param.nombre); });

TEST(Admision, AnAddressNoLongerAPartnersClosesNoneOfItsSetUpsCountedAsAPartners) {
  // Set-ups keep the kind they were counted with: once the sessions stop
  // naming the address, its new calls may not take its partner set-ups'
  // places.
  Admision a({8, 2, 1});
  red::Socios s;
  s.Anadir(P);
  a.FijarSocios(s);
  EXPECT_EQ(a.Entrar(P, 1, true).r, R::Admitida);
  EXPECT_EQ(a.Entrar(P, 2, true).r, R::Admitida);
  a.FijarSocios(red::Socios{});
  const Admision::Decision d = a.Entrar(P, 3, true);
  EXPECT_EQ(d.r, R::DireccionLlena);
  EXPECT_FALSE(d.desalojo);
  EXPECT_EQ(a.EnCurso(P), 2);
}

TEST(Admision, LimitsFollowTheTableAndStayInRange) {
  struct {
    int capacidad, total, por_direccion, reservadas;
  } const tabla[] = {{162, 121, 40, 30}, {34, 25, 8, 6}, {3, 2, 1, 1}, {2, 1, 1, 0}, {1, 1, 1, 0}};
  for (const auto& t : tabla) {
    const auto l = Admision::DeTabla(t.capacidad);
    EXPECT_EQ(l.total, t.total) << t.capacidad;
    EXPECT_EQ(l.por_direccion, t.por_direccion) << t.capacidad;
    EXPECT_EQ(l.reservadas, t.reservadas) << t.capacidad;
  }
  const auto l = Admision({0, 9, 5}).Topes();
  EXPECT_EQ(l.total, 1);
  EXPECT_EQ(l.por_direccion, 1);
  EXPECT_EQ(l.reservadas, 0);
}

TEST(Admision, PartnersAreMatchedByCanonicalAddressOrPrefix) {
  red::Socios s;
  s.Anadir("0:0::1");
  s.Anadir("10.1.");
  s.Anadir("fe80:");
  s.Anadir("127.0.0.1");
  for (const char* si : {"::1", "10.1.7.7", "fe80::2", "127.0.0.1"}) EXPECT_TRUE(s.Contiene(si)) << si;
  for (const char* no : {"", "10.2.1.1", "127.0.0.2", "::2"}) EXPECT_FALSE(s.Contiene(no)) << no;
}

TEST(Admision, TheFloodIsReportedByItsAddressesAndCountsAtMostOnceAnInterval) {
  Admision a({4, 2, 1}, 60s);
  red::Socios s;
  s.Anadir(P);
  a.FijarSocios(s);
  const auto t0 = Admision::Reloj::time_point{} + 1000s;
  EXPECT_EQ(a.Informe(t0), "") << "nothing refused or closed";
  uint64_t id = 1;
  for (const char* ip : {X, X, X, Y, Z, P}) a.Entrar(ip, id++, true);
  EXPECT_EQ(a.Informe(t0),
            "demasiadas conexiones en establecimiento: 4 de 4 (1 reservadas a las direcciones de las sesiones): "
            "127.0.0.5 1 en curso, 0 rechazadas, 2 cerradas; 127.0.0.1 (sesion) 1 en curso, 0 rechazadas, 0 cerradas; "
            "127.0.0.6 1 en curso, 0 rechazadas, 0 cerradas; 127.0.0.7 1 en curso, 0 rechazadas, 0 cerradas");
  // More within the interval: one line when it has passed, with the counts
  // since the previous one.
  a.Entrar(W, id++, true);
  EXPECT_EQ(a.Informe(t0 + 30s), "");
  const std::string segundo = a.Informe(t0 + 60s);
  EXPECT_NE(segundo.find("127.0.0.8 1 en curso, 0 rechazadas, 0 cerradas"), std::string::npos) << segundo;
  EXPECT_NE(segundo.find("127.0.0.5 0 en curso, 0 rechazadas, 1 cerradas"), std::string::npos) << segundo;
  EXPECT_EQ(a.Informe(t0 + 200s), "") << "quiet since";
}

TEST(Admision, RefusalsFromEverNewAddressesAreSummedBeyondThoseCountedOneByOne) {
  // The one place is a partner's, which no other address may close.
  Admision a({1, 1, 0});
  red::Socios s;
  s.Anadir(X);
  a.FijarSocios(s);
  a.Entrar(X, 1, true);
  for (uint64_t i = 0; i < 5000; ++i) {
    const std::string ip = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                           std::to_string(i % 256);
    ASSERT_EQ(a.Entrar(ip, 2 + i, true).r, R::Llena);
  }
  const std::string t = a.Informe();
  EXPECT_NE(t.find("; y 4090 direcciones mas; 905 rechazadas de otras direcciones"), std::string::npos) << t;
}

}  // namespace
