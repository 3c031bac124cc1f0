// Result-code table lookups and byte order.
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/qvn_g/codigos.h"
#include "common/qvn_g/endian.h"

namespace {

struct Fila {
  int codigo;
  int categoria;
  const char* id;
  const char* texto;  // ISO-8859-1 bytes
  int recuperable;
};

// Every row, in stored order, as operators see them.
const Fila kFilas[] = {
    {0, 50, "", "Resultado correcto", 0},
    {62, 54, "NO_TAMPON", "Formato de Tampon incorrecto", 0},
    {1, 61, "CMD_EXEC", "Error en creacion de proceso", 0},
    {64, 54, "OPEN_IN", "Error al abrir fichero de aplicacion origen", 1},
    {65, 54, "OPEN_OUT", "Error al abrir fichero de aplicacion destino", 1},
    {66, 54, "READ_CTRL", "Error al leer control en TAMPON o CSB", 1},
    {67, 54, "WRITE_CTRL", "Error al escribir control en TAMPON o CSB", 1},
    {68, 54, "WRITE_DATA", "Error al escribir datos en TAMPON o CSB", 1},
    {69, 54, "ZERO_REC", "Fichero tampon sin registros cargados", 0},
    {70, 61, "ALLOC_ERROR", "Error al solicitar memoria", 0},
    {95, 61, "PROC_ERROR", "Error al crear proceso", 1},
    {96, 61, "RUNTIME_EXCEPT", "Runtime exception", 1},
    {71, 54, "SAVE_REL", "Error al guardar ficheros transmitidos", 1},
    {72, 54, "READ_IN", "Error al leer el fichero de aplicacion", 1},
    {73, 54, "WRITE_OUT", "Error al escribir fichero de aplicacion", 1},
    {74, 54, "SEQUENCE_CSB", "Error de secuencia en CSB", 0},
    {75, 54, "TOTAL_FILES", "Error en el numero total de ficheros en CSB", 0},
    {76, 54, "TYPE_FILE", "Formato de fichero desconocido", 0},
    {77, 54, "LENGTH_CSBREC", "Error en la longitud de ficheros en CSB", 0},
    {78, 54, "HASH_FILE", "Error al calcular/verificar hash del fichero", 0},
    {79, 54, "SIZE_FILERECS", "Error en numero total de registros en fichero de aplicacion", 0},
    {80, 54, "TOTAL_CSBRECS", "Error en el numero total de registros en CSB", 0},
    {81, 54, "SIZE_FILEBYTES", "Error en el total de bytes del fichero de aplicacion", 0},
    {82, 54, "SYNCS_CSB", "Error en el numero total de sincronismos en CSB", 0},
    {83, 51, "CFG_LENGTH", "Fichero con registro menor que dado en perfil", 0},
    {84, 51, "NO_TAMPON", "No hay ficheros TAMPON recibidos", 1},
    {85, 54, "OPEN_CSB", "Error al abrir fichero TAMPON o CSB", 1},
    {87, 51, "NO_PERFILG", "No existe perfil de la presentacion", 0},
    {90, 51, "CFG_NO_FILES", "No hay ficheros de aplicacion para emitir", 0},
    {91, 53, "USER_SCRIPT", "Error al ejecutar script de usuario", 1},
    {92, 61, "PREVIOUS_REQ", "Hay pendiente una peticion previa", 1},
    {94, 56, "CANCELED_REQ", "Transmision cancelada", 0},
    {98, 54, "CRYPT_ERROR", "Error al cifrar/descifrar el fichero de aplicacion ", 0},
    {99, 54, "HDRFILE", "Cabecera de control incorrecta en fichero de aplicacion", 0},
    {93, 51, "PROFILES", "Perfil de la Presentaci\xF3""n incompatible con el proceso de carga/descarga", 0},
    {104, 55, "EXCEPT_P", "Excepcion - recibido aborto", 0},
    {110, 55, "EXCEPT_P", "Excepcion - operador", 0},
    {120, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (lanza previo)", 1},
    {121, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (no existe previo)", 1},
    {122, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (previo en ejecucion)", 1},
    {123, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (control numero sesion)", 0},
    {124, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (control n\xBA"" registros)", 0},
    {130, 55, "EXCEPT_P", "Excepcion - liberacion", 1},
    {140, 55, "EXCEPT_P", "Excepcion - exceso reintentos para emitir", 1},
    {160, 55, "EXCEPT_P", "Excepcion - descuadre de totales", 0},
    {170, 55, "EXCEPT_P", "Excepcion - exceso reintentos de sincronismo ", 1},
    {190, 55, "EXCEPT_P", "Excepcion - exceso reintentos de fin de emision ", 1},
    {240, 55, "EXCEPT_P", "Excepcion - perfiles", 0},
    {250, 55, "EXCEPT_P", "Excepcion - Tampon local no preparado", 1},
    {200, 58, "NO_ACK", "No se ha podido confirmar la descarga remota", 0},
    {201, 59, "NO_STATE", "Peticion incompatible con estado de la transmision", 1},
    {202, 61, "INVAL_TID", "Id de la transmision invalido", 0},
    {203, 59, "NO_SESSION", "No hay sesion disponible", 1},
    {50, 61, "SYNTAX", "Sintaxis incorrecta", 0},
    {51, 60, "GINIT", "Sistema QUIrven/G no iniciado o no accesible", 1},
    {52, 60, "GREQ", "Error al comunicar con QUIrven/G (request)", 1},
    {53, 60, "GRES", "Error al comunicar con QUIrven/G (response)", 1},
};

TEST(Codigos, EveryRowAnswersEveryLookupWithEitherSign) {
  size_t filas = 0;
  while (CodesTable[filas].id != nullptr) ++filas;
  ASSERT_EQ(filas, sizeof kFilas / sizeof kFilas[0]);
  for (size_t i = 0; i < filas; ++i) {
    const Fila& f = kFilas[i];
    SCOPED_TRACE(f.codigo);
    EXPECT_EQ(CodesTable[i].codigo, f.codigo);
    for (int c : {f.codigo, -f.codigo}) {
      EXPECT_STREQ(GetCodeText(c), f.texto);
      EXPECT_STREQ(GetErrorText(c), f.texto);
      EXPECT_STREQ(GetIdCode(c), f.id);
      EXPECT_EQ(GetCategoria(c), f.categoria);
      EXPECT_EQ(esRecuperable(c), f.recuperable);
    }
    EXPECT_STRNE(GStrCode(static_cast<unsigned>(f.categoria)), "QVG.Unknown");
  }
  // The two non-ASCII letters are single Latin-1 bytes.
  EXPECT_NE(std::string(GetCodeText(93)).find("Presentaci\xF3n"), std::string::npos);
  EXPECT_NE(std::string(GetCodeText(124)).find("n\xBA registros"), std::string::npos);
}

TEST(Codigos, UnknownCodesAndExtremes) {
  for (int c : {86, 9999, -9999, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(c);
    EXPECT_STREQ(GetCodeText(c), "Codigo de resultado desconocido");
    EXPECT_STREQ(GetIdCode(c), "UNKNOWN");
    EXPECT_EQ(GetCategoria(c), 0);
    EXPECT_EQ(esRecuperable(c), 0);
  }
  EXPECT_STREQ(GetIdCode(0), "");
  EXPECT_EQ(GetCategoria(0), 50);
  EXPECT_EQ(esRecuperable(0), 0);
  EXPECT_STREQ(GetIdCode(84), "NO_TAMPON");
}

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
  std::memset(buf, 'X', sizeof buf);
  GetErrText(51, buf, sizeof buf);
  EXPECT_STREQ(buf, "Sistema Q");
  char grande[64];
  GetErrText(0, grande, sizeof grande);
  EXPECT_STREQ(grande, "Resultado correcto");
  char uno[1] = {'X'};
  GetErrText(0, uno, 1);
  EXPECT_EQ(uno[0], '\0');
  GetErrText(0, nullptr, 5);  // nothing to write into
}

TEST(ByteOrder, SwapsAndFlag) {
  EXPECT_EQ(whatEndian(), 1);
  EXPECT_EQ(swap_uint32(1u), 16777216u);
  EXPECT_EQ(swap_uint32(swap_uint32(0x12345678u)), 0x12345678u);
  EXPECT_EQ(swap_uint32(0x12345678u), 0x78563412u);
  EXPECT_EQ(changeEndian_s(0x12345678), 0x12347856);
  EXPECT_EQ(changeEndian_s(static_cast<int>(0xFFFF0102u)), static_cast<int>(0xFFFF0201u));
  EXPECT_EQ(m_endian, 0);
  int16_t v = 0x0102;
  EXPECT_EQ(quirvenEndian(&v), 1);
  EXPECT_EQ(v, 0x0201);
  EXPECT_EQ(m_endian, 1);
  EXPECT_EQ(quirvenEndian(&v), 1);
  EXPECT_EQ(v, 0x0102);
}

}  // namespace
