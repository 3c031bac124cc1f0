// Entity-code normalisation and transfer identifiers.
#include "server/lib/codigos.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace qvn::srv {
namespace {

// Short codes become nine characters: a leading letter or 0, seven characters padded with zeros on
// the left, then a 0, or the final letter if the code began with a digit. So 12345 gives 0,
// 0012345, 0. Codes of nine or more stay as they are.
TEST(FormatCode, NormalisesCodesOfUpToEightCharacters) {
  struct Caso {
    const char* codigo;
    const char* esperado;
    int largo;
  } casos[] = {
      {"A1234567", "A12345670", 9}, {"1234567Z", "01234567Z", 9}, {"12345", "000123450", 9},
      {"12345678", "023456780", 9}, {"A12B", "A000012B0", 9},     {"1", "000000010", 9},
      {"Z", "Z00000000", 9},        {"", "000000000", 9},         {"12%4", "000012%40", 9},
      {"123456789", "123456789", 9}, {"ABCDEFGHIJ", "ABCDEFGHIJ", 10},
  };
  for (const auto& c : casos) {
    // The code is rewritten in place and may grow, as 1 does to nine characters, so the buffer
    // must be larger than the input.
    char buf[16] = {};
    std::snprintf(buf, sizeof buf, "%s", c.codigo);
    EXPECT_EQ(format_code(buf), c.largo) << c.codigo;
    EXPECT_STREQ(buf, c.esperado) << c.codigo;
  }
}

TEST(TidGen, FormOfAKnownInstant) {
  // 1609459200 is 5FEE6600 in hexadecimal; 5 follows as 005 and 42 as 0042.
  EXPECT_EQ(FormateaTid(1609459200, 5, 42), "5FEE66000050042");
  EXPECT_EQ(FormateaTid(0, 0, 0), "00000000");
}

TEST(TidGen, IdentifiersFromManyThreadsNeverCollide) {
  constexpr int kHilos = 4;
  constexpr int kPorHilo = 5000;
  // Sized before the threads start, so each one appends only to its own element and no lock is
  // needed.
  std::vector<std::vector<std::string>> hechos(kHilos);
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([h, &hechos] {
      for (int i = 0; i < kPorHilo; ++i) {
        char tid[kTidCapacidad];
        const int n = tid_gen(tid, 1234);  // the same seed everywhere
        // The returned length sets the string's size, so a wrong length would fail the pattern
        // check below.
        hechos[h].emplace_back(tid, n);
      }
    });
  }
  for (auto& t : hilos) t.join();
  std::set<std::string> todos;
  const std::regex forma("[0-9A-F]{8,}[0-9]{7}");
  for (const auto& v : hechos) {
    for (const auto& tid : v) {
      EXPECT_TRUE(std::regex_match(tid, forma)) << tid;
      todos.insert(tid);
    }
  }
  // The set drops duplicates, so it reaches 20000 only if no two identifiers match.
  EXPECT_EQ(todos.size(), static_cast<std::size_t>(kHilos * kPorHilo));
}

}  // namespace
}  // namespace qvn::srv
