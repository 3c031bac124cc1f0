// A text cut to a limit: whole when it fits, else its start and a mark that
// says how many characters were left out, never past the limit and never
// inside a UTF-8 sequence; a reader finds where the mark starts.
#include "common/misc/texto_cortado.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Marca(int n) { return " ... (" + std::to_string(n) + " caracteres mas no mostrados)"; }

TEST(TextoCortado, KeepsWhatFitsAndMarksWhatIsLeftOut) {
  const std::string cien(100, 'a');
  const std::string e_utf8 = "\xC3\xA9";  // one character, two bytes
  std::string utf8;
  for (int i = 0; i < 50; ++i) utf8 += e_utf8;
  const struct {
    const char* caso;
    std::string texto;
    size_t maximo;
    std::string esperado;
  } casos[] = {
      {"empty", "", 0, ""},
      {"exactly the limit", cien, 100, cien},
      // The mark is sized for the 100 characters (38 bytes): 61 kept.
      {"one past the limit", cien, 99, std::string(61, 'a') + Marca(39)},
      {"far past the limit", std::string(5000, 'r'), 2048, std::string(2048 - 39, 'r') + Marca(5000 - 2009)},
      // 100 bytes, 50 characters: the mark for 50 takes 37 bytes, 33 are
      // left for the start, which ends after 16 whole characters.
      {"no UTF-8 sequence split", utf8, 70, utf8.substr(0, 32) + Marca(34)},
      // A byte that starts no UTF-8 sequence is a character of its own.
      {"Latin-1 bytes", std::string(60, '\xE9'), 50, std::string(13, '\xE9') + Marca(47)},
      {"a limit the mark does not fit", cien, 20, std::string(20, 'a')},
      {"ditto, no sequence split", utf8, 5, utf8.substr(0, 4)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const std::string r = TextoCortado(c.texto, c.maximo);
    EXPECT_EQ(r, c.esperado);
    EXPECT_LE(r.size(), c.maximo);
    // A reader finds the mark where it starts.
    EXPECT_EQ(InicioMarcaDeCorte(r), c.esperado.find(" ... ("));
  }
  for (const char* sin_marca : {"", "abc ... (12 caracteres mas no mostrados", " ... (x caracteres mas no mostrados)",
                                "abc ... ( caracteres mas no mostrados)", "abc .. (12 caracteres mas no mostrados)"})
    EXPECT_EQ(InicioMarcaDeCorte(sin_marca), std::string::npos) << sin_marca;
}

// Every limit over a text of ASCII, UTF-8 and Latin-1 characters: the
// start kept ends between two characters, and the mark counts the ones
// after it.
TEST(TextoCortado, CountIsTheCharactersLeftOutAtEveryLimit) {
  std::vector<std::string> caracteres;
  for (char c : std::string("ningun fichero responde a /datos/N")) caracteres.emplace_back(1, c);
  for (const char* c : {"\xC3\x93", "M", "I", "N", "A", "\xE9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    caracteres.emplace_back(c);
  for (int i = 0; i < 30; ++i) caracteres.emplace_back("x");
  std::string texto;
  for (const std::string& c : caracteres) texto += c;
  for (size_t maximo = 0; maximo < texto.size(); ++maximo) {
    SCOPED_TRACE(maximo);
    const std::string r = TextoCortado(texto, maximo);
    ASSERT_LE(r.size(), maximo);
    const size_t marca = r.find(" ... (");
    const std::string inicio = r.substr(0, marca);
    std::string antes;
    size_t k = 0;
    while (k < caracteres.size() && antes.size() < inicio.size()) antes += caracteres[k++];
    ASSERT_EQ(antes, inicio) << "not cut between two characters";
    if (marca == std::string::npos) {  // the mark does not fit
      EXPECT_LT(maximo, Marca(static_cast<int>(caracteres.size())).size());
    } else {
      EXPECT_EQ(r.substr(marca), Marca(static_cast<int>(caracteres.size() - k)));
    }
  }
}

}  // namespace
