// Keyword tables and address values of the profile language.
#include <gtest/gtest.h>

#include "profiles/importa/direccion.h"
#include "profiles/importa/tablas.h"

// Keywords of the profile language as profiles are written, with the field
// each names: live fields of every table, the two leading keywords, the
// management edition's profile kind, obsolete keywords (1000), keywords of
// the other table and near misses (-1).
TEST(Tablas, KeywordsNameTheirFields) {
  enum Tabla { kProtocolo, kPerfilG, kFileG };
  struct {
    Tabla tabla;
    const char* keyword;
    int id;
  } casos[] = {
      {kProtocolo, "SESION", 0},
      {kProtocolo, "CODIGO LOCAL", 55},
      {kProtocolo, "CODIGO REMOTO", 1},
      {kProtocolo, "TIMEOUT SINCRONIZACION", 82},
      {kProtocolo, "REINTENTOS", 33},
      {kProtocolo, "DIRECCION IP REMOTA", 51},
      {kProtocolo, "DIRECCION IP PROXY", 91},
      {kProtocolo, "USAR PASARELA SWIFT", 88},
      {kProtocolo, "OPERACION", 900},
      {kProtocolo, "PERFIL", 901},
      {kProtocolo, "PIN", 1000},
      {kProtocolo, "VALIDAR DIRECCION REMOTA", 1000},
      {kProtocolo, "PRESENTACION", -1},
      {kProtocolo, "SESIO", -1},
      {kProtocolo, "sesion", -1},  // callers upper-case first
      {kPerfilG, "PRESENTACION", 30},
      {kPerfilG, "CODIGO REMOTO", 0},
      {kPerfilG, "APLIC QVN", 27},
      {kPerfilG, "DESTINO RECEPCION", 28},
      {kPerfilG, "CONFIRMAR DESCARGAS", 12},
      {kPerfilG, "%%", 29},
      {kPerfilG, "TIPO PERFIL", 902},
      {kPerfilG, "COMPRESION", 1000},
      {kPerfilG, "ORDEN FICHERO", -1},
      {kFileG, "ORDEN FICHERO", 41},
      {kFileG, "NOMBRE FICHERO", 33},
      {kFileG, "DELIMITADOR", 39},
      {kFileG, "PERFIL", 901},
      {kFileG, "APLIC QVN", -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.keyword);
    switch (c.tabla) {
      case kProtocolo:
        EXPECT_EQ(P_LookupName(c.keyword), c.id);
        break;
      case kPerfilG:
        ITbl_Set(ITBL_PERFIL_G);
        EXPECT_EQ(ITbl_LookupName(c.keyword), c.id);
        break;
      case kFileG:
        ITbl_Set(ITBL_FILE_G);
        EXPECT_EQ(ITbl_LookupName(c.keyword), c.id);
        break;
    }
  }
  ITbl_Set(ITBL_PERFIL_G);
}

// The tables' sizes and the order the dumps write fields in: the protocol
// table's 50 live rows from SESION to PERFIL, then its 51 obsolete ones.
TEST(Tablas, RowsStayInTableOrder) {
  const TablaClaves& p = TablaProtocolo();
  ASSERT_EQ(p.size(), 101u);
  EXPECT_STREQ(p.filas()[0].keyword, "SESION");
  EXPECT_STREQ(p.filas()[1].keyword, "CODIGO LOCAL");
  EXPECT_STREQ(p.filas()[49].keyword, "PERFIL");
  EXPECT_EQ(p.filas()[50].id, 1000);
  EXPECT_STREQ(p.filas()[100].keyword, "PIN");
  ASSERT_EQ(TablaPerfilG().size(), 55u);
  EXPECT_STREQ(TablaPerfilG().filas()[0].keyword, "PRESENTACION");
  ASSERT_EQ(TablaFileG().size(), 11u);
  EXPECT_STREQ(TablaFileG().filas()[1].keyword, "ORDEN FICHERO");
}

TEST(Direcciones, ReadAndWriteEveryForm) {
  struct {
    const char* valor;
    const char* ip;
    const char* puerto;
    const char* escrito;
  } casos[] = {
      {"10.0.0.1:7777", "10.0.0.1", "7777", "10.0.0.1:7777"},
      {"host.example", "host.example", "", "host.example:"},
      {"host:", "host", "", "host:"},
      {"[fe80::1]:9000", "fe80::1", "9000", "[fe80::1]:9000"},
      {"[::1]", "::1", "", "::1"},
      {"fe80::2", "fe80::2", "", "fe80::2"},
  };
  for (const auto& c : casos) {
    DireccionTexto d;
    ASSERT_TRUE(LeeDireccion(c.valor, &d)) << c.valor;
    EXPECT_EQ(d.ip, c.ip) << c.valor;
    EXPECT_EQ(d.puerto, c.puerto) << c.valor;
    EXPECT_EQ(EscribeDireccion(d.ip, d.puerto), c.escrito) << c.valor;
  }
  DireccionTexto d;
  EXPECT_FALSE(LeeDireccion("[fe80::1", &d));
  EXPECT_FALSE(LeeDireccion("[fe80::1]x", &d));
}
