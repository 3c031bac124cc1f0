// Remote address lists: caller checks, rotation, swap.
#include "protocol/soporte/direcciones.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/testkit/espera.h"
#include "common/testkit/resolutor.h"
#include "common/testkit/testkit.h"

namespace qvn::test {
namespace {

struct Lista {
  DireccionRed d[kSlotsDireccion] = {};
  explicit Lista(const std::vector<std::pair<int, std::string>>& slots) {
    for (const auto& [i, host] : slots) {
      std::strncpy(d[i].ip, host.c_str(), sizeof d[i].ip - 1);
      std::strcpy(d[i].puerto, "1234");
    }
  }
};

struct CasoIp {
  const char* nombre;
  std::vector<std::pair<int, std::string>> slots;
  const char* llamante;
  int ipv6;
  int resultado;
  bool linea_addr;
};

void ComprobarCheckIp(const std::vector<CasoIp>& casos, Installation& inst) {
  for (const auto& k : casos) {
    Lista l(k.slots);
    StderrCapture err(inst.path("err"));
    EXPECT_EQ(CheckIp(l.d, k.llamante, k.ipv6), k.resultado) << k.nombre;
    const std::string texto = err.Stop();
    EXPECT_EQ(texto.find("ADDR(no-existe.invalid): [") != std::string::npos, k.linea_addr) << k.nombre << texto;
  }
}

// The process's threads, by their identifiers.
std::set<std::string> Hilos() {
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}

// Whether the thread `id` holds signal `s` back (its mask in /proc).
bool Bloquea(const std::string& id, int s) {
  std::ifstream f("/proc/self/task/" + id + "/status");
  for (std::string linea; std::getline(f, linea);)
    if (linea.rfind("SigBlk:", 0) == 0) return (std::stoull(linea.substr(7), nullptr, 16) >> (s - 1)) & 1;
  return false;
}

TEST(Direcciones, CheckIpTable) {
  const std::vector<CasoIp> casos = {
      {"numerica igual", {{0, "10.1.2.7"}}, "10.1.2.7", 0, 1, false},
      {"numerica no admite prefijo", {{0, "10.1.2.7"}}, "10.1.2.77", 0, 0, false},
      {"prefijo explicito", {{0, "10.1.2."}}, "10.1.2.77", 0, 1, false},
      {"prefijo no casa", {{0, "10.1.2."}}, "10.1.3.1", 0, 0, false},
      {"prefijo ipv6", {{2, "fd00:1:"}}, "fd00:1::5", 1, 1, false},
      {"ipv6 numerica", {{0, "::1"}}, "::1", 1, 1, false},
      {"lista vacia", {}, "10.9.9.9", 0, 0, false},
      {"llamante vacio", {}, "", 0, 0, false},
      {"llamante vacio con lista", {{0, "10.1.2."}}, "", 0, 0, false},
  };
  Installation inst;
  ComprobarCheckIp(casos, inst);
}

// Host names are looked up apart from the check, which judges by what was
// resolved: a name resolved admits its addresses once its answer came.
TEST(Direcciones, CheckIpAdmitsANameOnceItIsResolved) {
  Lista l({{1, "localhost"}});
  EXPECT_TRUE(EsperaHasta([&] { return CheckIp(l.d, "127.0.0.1", 0) == 1; }));
  EXPECT_EQ(CheckIp(l.d, "127.0.0.2", 0), 0);
}

// A slot whose name does not resolve: the check goes on with the next
// slots, names it as not resolved, and its lookup's line names it once, also
// when the name is asked again and fails the same way. The
// test process moves to a mount namespace of its own whose resolver asks
// only a server of the test on loopback, which answers that no such name
// exists.
TEST(Direcciones, CheckIpGoesOnPastANameThatDoesNotResolve) {
  if (!HayEspacioDeMontaje()) GTEST_SKIP() << "no mount namespace for the test's own resolver settings";
  Installation inst;
  Resolutor dns(Resolutor::kNoExiste, inst.path("resolv.conf"));
  ASSERT_TRUE(dns.listo());
  ASSERT_TRUE(dns.AislarEsteProceso()) << "errno " << errno;
  StderrCapture err(inst.path("err"));
  Lista sigue({{0, "no-existe.invalid"}, {3, "10.0.0.1"}});
  EXPECT_EQ(CheckIp(sigue.d, "10.0.0.1", 0), 1);
  Lista sola({{0, "no-existe.invalid"}});
  std::string motivo;
  EXPECT_TRUE(EsperaHasta([&] {
    return CheckIp(sola.d, "10.0.0.1", 0, &motivo) == 0 && motivo.rfind("no-existe.invalid: ", 0) == 0 &&
           motivo.find("resolviendose") == std::string::npos;
  })) << motivo;
  // Asked anew once its failure is old, the name fails the same way: its
  // line is not written again.
  const int consultas = dns.consultas();
  EXPECT_TRUE(EsperaHasta([&] {
    CheckIp(sola.d, "10.0.0.1", 0);
    return dns.consultas() > consultas && CheckIp(sola.d, "10.0.0.1", 0, &motivo) == 0 &&
           motivo.find("resolviendose") == std::string::npos;
  })) << "the name was not asked again";
  const std::string texto = err.Stop();
  const size_t linea = texto.find("ADDR(no-existe.invalid): [");
  EXPECT_NE(linea, std::string::npos) << texto;
  EXPECT_EQ(texto.find("ADDR(no-existe.invalid): [", linea + 1), std::string::npos) << texto;
  EXPECT_GT(dns.consultas(), 0) << "the lookups did not reach the test's server";
}

// A name server that never answers: the check does not wait for it. It
// answers while the server still holds the question, naming the name as
// being resolved.
TEST(Direcciones, CheckIpNeverWaitsForALookup) {
  if (!HayEspacioDeMontaje()) GTEST_SKIP() << "no mount namespace for the test's own resolver settings";
  Installation inst;
  Resolutor dns(Resolutor::kCalla, inst.path("resolv.conf"));
  ASSERT_TRUE(dns.listo());
  ASSERT_TRUE(dns.AislarEsteProceso()) << "errno " << errno;
  Lista l({{0, "callado.invalid"}, {2, "10.0.0.2"}});
  std::string motivo;
  const std::set<std::string> antes = Hilos();
  EXPECT_EQ(CheckIp(l.d, "10.0.0.1", 0, &motivo), 0);
  EXPECT_EQ(motivo, "callado.invalid: resolviendose");
  ASSERT_TRUE(EsperaHasta([&] { return dns.consultas() >= 1; }));
  // The lookup's thread, still waiting for the server, holds a stop request
  // back: it reaches the engine's own thread.
  std::vector<std::string> nuevos;
  for (const std::string& id : Hilos())
    if (!antes.count(id)) nuevos.push_back(id);
  ASSERT_FALSE(nuevos.empty()) << "no lookup thread found";
  for (const std::string& id : nuevos) {
    EXPECT_TRUE(Bloquea(id, SIGTERM)) << "thread " << id;
    EXPECT_TRUE(Bloquea(id, SIGCHLD)) << "thread " << id;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CheckIp(l.d, "10.0.0.1", 0, &motivo), 0);
    EXPECT_EQ(CheckIp(l.d, "10.0.0.2", 0), 1);
  }
  EXPECT_NE(motivo.find("callado.invalid: "), std::string::npos) << motivo;
}

TEST(Direcciones, CheckHostTable) {
  struct Caso {
    std::vector<std::pair<int, std::string>> slots;
    const char* nombre;
    int resultado;
  };
  const Caso casos[] = {
      {{{0, "alpha.example.com"}}, "ALPHA.example.COM", 1},
      {{{0, "alpha.example.com"}}, "a", 0},
      {{{0, "alpha.example.com"}}, "alpha.example.com.evil", 0},
      {{{0, "x"}, {4, "beta"}}, "Beta", 1},
      {{}, "quien-sea", 0},
      {{}, "", 0},
      {{{0, "beta"}}, "", 0},
  };
  for (const auto& k : casos) {
    Lista l(k.slots);
    EXPECT_EQ(CheckHost(l.d, k.nombre), k.resultado) << k.nombre;
  }
}

TEST(Direcciones, RotationAndSwap) {
  Lista a({{0, "a"}, {2, "b"}, {5, "c"}});
  EXPECT_EQ(RotarIP(0, a.d), 2);
  EXPECT_EQ(RotarIP(2, a.d), 5);
  EXPECT_EQ(RotarIP(5, a.d), 0);
  Lista b({{0, "a"}});
  EXPECT_EQ(RotarIP(0, b.d), 0);
  Lista c({{3, "d"}});
  EXPECT_EQ(RotarIP(0, c.d), 3);
  EXPECT_EQ(RotarIP(3, c.d), 0);
  EXPECT_EQ(HayIpRemota(c.d), 1);
  EXPECT_EQ(HayIpRemota(Lista({}).d), 0);
  // A slot without a port only admits a caller: the rotation passes over it.
  Lista d({{0, "a"}, {1, "127.0.0.1"}, {3, "b"}, {4, "10.0.0.9"}});
  d.d[1].puerto[0] = d.d[4].puerto[0] = '\0';
  EXPECT_EQ(RotarIP(0, d.d), 3);
  EXPECT_EQ(RotarIP(3, d.d), 0);
  EXPECT_EQ(RotarIP(-1, d.d), 0);
  EXPECT_EQ(SoloLlamantes(0, d.d), "127.0.0.1, 10.0.0.9");
  EXPECT_EQ(SoloLlamantes(3, d.d), "10.0.0.9");
  EXPECT_EQ(SoloLlamantes(4, d.d), "");
  EXPECT_EQ(SoloLlamantes(0, a.d), "");
  EXPECT_EQ(HayIpRemota(d.d), 1);

  Lista s({{0, "primera"}, {3, "cuarta"}});
  std::strcpy(s.d[3].puerto, "99");
  UpdateIp(0, s.d);
  EXPECT_STREQ(s.d[0].ip, "primera");
  UpdateIp(3, s.d);
  EXPECT_STREQ(s.d[0].ip, "cuarta");
  EXPECT_STREQ(s.d[0].puerto, "99");
  EXPECT_STREQ(s.d[3].ip, "primera");
  EXPECT_STREQ(s.d[3].puerto, "1234");
  UpdateIp(6, s.d);
  EXPECT_STREQ(s.d[0].ip, "cuarta");
}

}  // namespace
}  // namespace qvn::test
