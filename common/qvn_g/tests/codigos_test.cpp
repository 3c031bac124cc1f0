// Result-code table lookups and byte order.
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/qvn_g/codigos.h"
#include "common/qvn_g/endian.h"

namespace {

// A handful of rows as operators read them in the table of result codes,
// one or more per category: the repeated identifier, both non-ASCII letters
// (single Latin-1 bytes), the trailing blanks, the codes the request
// library itself returns and the first and last rows of the search.
struct Fila {
  int codigo;
  int categoria;
  const char* id;
  const char* texto;  // ISO-8859-1 bytes
  int recuperable;
} const kFilas[] = {
    {0, 50, "", "Resultado correcto", 0},
    {1, 61, "CMD_EXEC", "Error en creacion de proceso", 0},
    {62, 54, "NO_TAMPON", "Formato de Tampon incorrecto", 0},
    {84, 51, "NO_TAMPON", "No hay ficheros TAMPON recibidos", 1},
    {73, 54, "WRITE_OUT", "Error al escribir fichero de aplicacion", 1},
    {91, 53, "USER_SCRIPT", "Error al ejecutar script de usuario", 1},
    {94, 56, "CANCELED_REQ", "Transmision cancelada", 0},
    {93, 51, "PROFILES", "Perfil de la Presentaci\xF3n incompatible con el proceso de carga/descarga", 0},
    {98, 54, "CRYPT_ERROR", "Error al cifrar/descifrar el fichero de aplicacion ", 0},
    {124, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (control n\xBA registros)", 0},
    {170, 55, "EXCEPT_P", "Excepcion - exceso reintentos de sincronismo ", 1},
    {200, 58, "NO_ACK", "No se ha podido confirmar la descarga remota", 0},
    {201, 59, "NO_STATE", "Peticion incompatible con estado de la transmision", 1},
    {203, 59, "NO_SESSION", "No hay sesion disponible", 1},
    {50, 61, "SYNTAX", "Sintaxis incorrecta", 0},
    {51, 60, "GINIT", "Sistema QUIrven/G no iniciado o no accesible", 1},
    {53, 60, "GRES", "Error al comunicar con QUIrven/G (response)", 1},
};

// Each row is asked for as its code and as the negated code, so a lookup has to drop the sign
// before it searches. Row 84, for example, must answer the same for 84 and -84; row 0 just repeats
// itself.
TEST(Codigos, RowsAnswerEveryLookupWithEitherSign) {
  for (const Fila& f : kFilas) {
    // Names the row in a failure, since the expectations below are the same for all rows.
    SCOPED_TRACE(f.codigo);
    for (int c : {f.codigo, -f.codigo}) {
      EXPECT_STREQ(GetCodeText(c), f.texto);
      EXPECT_STREQ(GetErrorText(c), f.texto);
      EXPECT_STREQ(GetIdCode(c), f.id);
      EXPECT_EQ(GetCategoria(c), f.categoria);
      EXPECT_EQ(esRecuperable(c), f.recuperable);
    }
  }
}

TEST(Codigos, UnknownCodesAndExtremes) {
  // 86 lies inside the range of known codes but has no row. INT_MIN has no positive counterpart in
  // an int, so a lookup that simply negated its argument would overflow here.
  for (int c : {86, 9999, -9999, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(c);
    EXPECT_STREQ(GetCodeText(c), "Codigo de resultado desconocido");
    EXPECT_STREQ(GetIdCode(c), "UNKNOWN");
    EXPECT_EQ(GetCategoria(c), 0);
    EXPECT_EQ(esRecuperable(c), 0);
  }
  EXPECT_STREQ(GetIdCode(0), "");
  // Category 50 tells the known code 0 apart from an unknown code, whose category is 0.
  EXPECT_EQ(GetCategoria(0), 50);
  EXPECT_EQ(esRecuperable(0), 0);
  // 84 shares its identifier with 62 but has category 51 instead of 54, so an identifier alone
  // does not tell which code it came from.
  EXPECT_STREQ(GetIdCode(84), "NO_TAMPON");
}

// 49 and 62 lie just outside the run 50 to 61, and 0xFFFFFFFF is what -1 becomes as unsigned. 52
// gives the unknown literal from inside the run.
TEST(Codigos, CategoryLiterals) {
  const struct {
    unsigned cat;
    const char* literal;
  } casos[] = {
      {0, "QVG.Null"},          {50, "QVG.Ok"},          {51, "QVG.Profiles"},
      {52, "QVG.Unknown"},      {53, "QVG.UserScript"},  {54, "QVG.ConvCmd"},
      {55, "QVG.Excepction.P"}, {56, "QVG.Cancel.User"}, {57, "QVG.Recv.Rejected"},
      {58, "QVG.Send.NoAck"},   {59, "QVG.Request.Rejected"}, {60, "QVG.Server"},
      {61, "QVG.Runtime"},      {49, "QVG.Unknown"},     {62, "QVG.Unknown"},
      {0xFFFFFFFFu, "QVG.Unknown"},
  };
  for (const auto& c : casos) EXPECT_STREQ(GStrCode(c.cat), c.literal) << c.cat;
}

TEST(Codigos, BoundedTextCopy) {
  char buf[10];
  // Filled with a non-zero byte, so that a missing terminator would show in the comparison.
  std::memset(buf, 'X', sizeof buf);
  GetErrText(51, buf, sizeof buf);
  // Ten bytes take nine characters and the terminator, so the text is cut after the Q.
  EXPECT_STREQ(buf, "Sistema Q");
  char grande[64];
  GetErrText(0, grande, sizeof grande);
  EXPECT_STREQ(grande, "Resultado correcto");
  // A size of 1 leaves room for the terminator alone.
  char uno[1] = {'X'};
  GetErrText(0, uno, 1);
  EXPECT_EQ(uno[0], '\0');
  GetErrText(0, nullptr, 5);  // nothing to write into
}

TEST(ByteOrder, SwapsAndFlag) {
  EXPECT_EQ(whatEndian(), 1);
  // 1 is 0x00000001; with its four bytes reversed it is 0x01000000, that is 16777216.
  EXPECT_EQ(swap_uint32(1u), 16777216u);
  EXPECT_EQ(swap_uint32(swap_uint32(0x12345678u)), 0x12345678u);
  EXPECT_EQ(swap_uint32(0x12345678u), 0x78563412u);
  // Only the two low bytes change places: 0x5678 becomes 0x7856 and the upper half 0x1234 stays.
  // The next case checks the same on a negative value.
  EXPECT_EQ(changeEndian_s(0x12345678), 0x12347856);
  EXPECT_EQ(changeEndian_s(static_cast<int>(0xFFFF0102u)), static_cast<int>(0xFFFF0201u));
  // Still 0 after the calls above; the first quirvenEndian sets it. The check needs a process in
  // which nothing called quirvenEndian earlier.
  EXPECT_EQ(m_endian, 0);
  int16_t v = 0x0102;
  EXPECT_EQ(quirvenEndian(&v), 1);
  EXPECT_EQ(v, 0x0201);
  EXPECT_EQ(m_endian, 1);
  // A second call swaps again, back to 0x0102: the flag does not stop later swaps.
  EXPECT_EQ(quirvenEndian(&v), 1);
  EXPECT_EQ(v, 0x0102);
}

}  // namespace
