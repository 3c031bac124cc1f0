// Keyword tables and address values of the profile language.
#include <gtest/gtest.h>

#include "profiles/importa/direccion.h"
#include "profiles/importa/tablas.h"

TEST(Tablas, LookupKeepsRowOrderAndFindsEveryKeyword) {
  const TablaClaves& p = TablaProtocolo();
  ASSERT_EQ(p.size(), 101u);
  EXPECT_STREQ(p.filas()[0].keyword, "SESION");
  EXPECT_STREQ(p.filas()[49].keyword, "PERFIL");
  for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p.Buscar(p.filas()[i].keyword), p.filas()[i].id) << p.filas()[i].keyword;
  EXPECT_EQ(p.Buscar("SESIO"), -1);
  EXPECT_EQ(p.Buscar("sesion"), -1);  // callers upper-case first
  EXPECT_EQ(P_LookupName("DIRECCION IP PROXY"), 91);
  EXPECT_EQ(P_LookupName("PIN"), 1000);
  ASSERT_EQ(TablaPerfilG().size(), 55u);
  ASSERT_EQ(TablaFileG().size(), 11u);
  ITbl_Set(ITBL_FILE_G);
  EXPECT_EQ(ITbl_LookupName("ORDEN FICHERO"), 41);
  EXPECT_EQ(ITbl_LookupName("APLIC QVN"), -1);
  ITbl_Set(ITBL_PERFIL_G);
  EXPECT_EQ(ITbl_LookupName("APLIC QVN"), 27);
  EXPECT_EQ(ITbl_LookupName("TIPO PERFIL"), 902);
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
