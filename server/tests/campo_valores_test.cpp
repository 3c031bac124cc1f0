// Named multi-valued field: accessors, text form and its parser, XML form.
#include "server/core/campo_valores.h"

#include <gtest/gtest.h>

namespace qvn::srv {
namespace {

using V = std::vector<std::string>;

// Index -1 addresses the sole value: with two values held it reads as empty, and a write through
// it returns 0 and changes nothing.
TEST(CampoValores, SingleValueAccessorsOnFieldsOfTwoValues) {
  CampoValores c("tipo", V{"A", "B"});
  EXPECT_EQ(c.GetValor(-1), "");
  EXPECT_EQ(c.SetValor("X", -1), 0);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(c.GetValores(), (V{"A", "B"}));
  EXPECT_EQ(c.GetValor(1), "B");
  EXPECT_EQ(c.GetValor(2), "");
  // An index equal to the number of values is refused, so SetValor does not append by position.
  EXPECT_EQ(c.SetValor("Z", 2), 0);
  EXPECT_EQ(c.SetValor("Z", 1), 1);
  EXPECT_TRUE(c.EsMultiple());

  CampoValores vacio("n");
  EXPECT_EQ(vacio.GetValor(-1), "");
  // On an empty field a write at -1 adds the first value; the next one replaces it, so the field
  // still holds one.
  EXPECT_EQ(vacio.SetValor("v", -1), 1);
  EXPECT_EQ(vacio.GetValor(-1), "v");
  EXPECT_EQ(vacio.SetValor("w", -1), 1);
  EXPECT_EQ(vacio.GetValores(), V{"w"});

  CampoValores d("d", V{"a", "b", "a"});
  // Only the first match goes: a, b, a becomes b, a. The comparisons below show that order counts
  // in equality.
  EXPECT_EQ(d.BorrarValor("a"), 1);
  EXPECT_EQ(d.GetValores(), (V{"b", "a"}));
  EXPECT_EQ(d.BorrarValor("q"), 0);
  EXPECT_NE(d, CampoValores("d", V{"a", "b"}));
  EXPECT_EQ(d, CampoValores("d", V{"b", "a"}));
}

// Quotes appear for a blank at either end, a comma, an equals sign, a line break, a leading quote
// or a non-ASCII byte. An inner blank or inner quote needs none. Backslashes are doubled inside
// quotes.
TEST(CampoValores, TextFormQuotesWhatNeedsIt) {
  struct Caso {
    std::string valor;
    std::string texto;
  } casos[] = {
      {"a b", "a b"},
      {" a", "\" a\""},
      {"a ", "\"a \""},
      {"a,b", "\"a,b\""},
      {"a=b", "\"a=b\""},
      {"l1\nl2\r", "\"l1\\nl2\\r\""},
      {"di\"jo", "di\"jo"},
      {"\"q", "\"\\\"q\""},
      {"\xF1o", "\"\xF1o\""},
      {"c:\\x,", "\"c:\\\\x,\""},
  };
  for (const auto& c : casos) {
    CampoValores f("n", c.valor);
    EXPECT_EQ(f.Texto(), "n=" + c.texto) << c.valor;
    CampoValores leido;
    // Parsing the text back must give an equal field, so a change to the quoting needs the
    // matching change in the parser.
    leido.Analizar(f.Texto());
    EXPECT_EQ(leido, f) << f.Texto();
  }
  EXPECT_EQ(CampoValores("tipo", V{"A", "B"}).Texto(), "tipo=A,B");
  EXPECT_EQ(CampoValores("solo").Texto(), "solo");
}

// An empty value survives between commas but not at the end, and text between a closing quote and
// the next comma is dropped. With a second equals sign the name starts over: x=1=2 gives name 1
// and value 2.
TEST(CampoValores, ParserCases) {
  struct Caso {
    std::string texto;
    std::string nombre;
    V valores;
  } casos[] = {
      {"n=a,,b", "n", {"a", "", "b"}},
      {"n=a,", "n", {"a"}},
      {"a,b=c", "a,b", {"c"}},
      {"sin igual", "sin igual", {}},
      {"  n  =  a b  , c ", "n", {"a b", "c"}},
      {"n=\" a \"", "n", {" a "}},
      {"n=\"x\\ny\"", "n", {"x\ny"}},
      {"n=\"x\"resto,b", "n", {"x", "b"}},
      {"n=a\"b", "n", {"a\"b"}},
      {"n=\xF1", "n", {}},
      {"n=", "n", {}},
      {"", "", {}},
      {"x=1=2", "1", {"2"}},
  };
  for (const auto& c : casos) {
    // The field starts out filled, so each case also proves that parsing replaces the old name and
    // values, even for empty text.
    CampoValores f("viejo", V{"v"});
    f.Analizar(c.texto);
    EXPECT_EQ(f.GetNombre(), c.nombre) << c.texto;
    EXPECT_EQ(f.GetValores(), c.valores) << c.texto;
  }
}

TEST(CampoValores, XmlFormWithAndWithoutPrefixEscapesValues) {
  CampoValores c("campo", V{"1", "2"});
  EXPECT_EQ(c.ElementoXml("p"), "<p:campo>1</p:campo><p:campo>2</p:campo>");
  EXPECT_EQ(c.ElementoXml(), "<campo>1</campo><campo>2</campo>");
  EXPECT_EQ(CampoValores("f", "a&b<c>").ElementoXml(), "<f>a&amp;b&lt;c&gt;</f>");
  // A field without values yields no element at all, not an empty one.
  EXPECT_EQ(CampoValores("vacio").ElementoXml(), "");
  const std::string largo(70000, 'x');  // no fixed limits
  EXPECT_EQ(CampoValores("n", " " + largo).Texto(), "n=\" " + largo + "\"");
}

}  // namespace
}  // namespace qvn::srv
