// Context of a protocol system: in-memory profiles answer like the profile
// store (names trimmed and case-blind, look-ups by transfer identifier, field
// updates), settings with defaults, long log lines.
#include "platform/nucleo/contexto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Zeroing the record first and copying at most size - 1 bytes keeps each text field terminated,
// even when the argument is longer than the field. The fixed version 41 is the value the field
// update below replaces with 52.
Perfil_sesion Sesion(const char* nombre, const char* local, const char* remoto, const char* aplic, char prefijo) {
  Perfil_sesion s{};
  std::strncpy(s.sesion, nombre, sizeof s.sesion - 1);
  std::strncpy(s.codigo_local, local, sizeof s.codigo_local - 1);
  std::strncpy(s.codigo_remoto, remoto, sizeof s.codigo_remoto - 1);
  std::strncpy(s.aplic, aplic, sizeof s.aplic - 1);
  s.prefijo = prefijo;
  s.num_version = 41;
  return s;
}

T_Id_Transporte Id(char tipo, const char* a, const char* b, const char* aplic, char prefijo) {
  T_Id_Transporte id{};
  id.tipo = tipo;
  id.red = kIdTransporteRedTcp;
  std::strncpy(id.codigo_a, a, sizeof id.codigo_a - 1);
  std::strncpy(id.codigo_b, b, sizeof id.codigo_b - 1);
  std::strncpy(id.aplic, aplic, sizeof id.aplic - 1);
  id.prefijo = prefijo;
  return id;
}

TEST(PerfilesMemoriaTest, BusquedasPorNombreEIdentificadorYCampos) {
  PerfilesMemoria p;
  p.PonerSesion(Sesion("S1", "LOC1", "REM1", "AP1", 'X'));
  p.PonerSesion(Sesion("S2", "LOC2", "REM2", "AP2", 'Y'));
  Perfil_sesion r{};
  EXPECT_EQ(p.LeerPerfilSesion("  s1 ", nullptr, &r), PERFIL_OK);
  EXPECT_STREQ(r.sesion, "S1");
  EXPECT_EQ(p.LeerPerfilSesion("S3", nullptr, &r), PERFIL_NO_EXISTE);
  // Rows of type 'l' match with prefix 0, whatever prefix the profile has; rows of type 's' need
  // the right one, so 'Y' finds S2 and 'Z' finds nothing. An empty first code leaves the local
  // code open, while a wrong one ("OTRO") excludes the profile. Type 'x' finds nothing although
  // its other fields fit S1.
  struct {
    T_Id_Transporte id;
    const char* sesion;  // null: none
  } casos[] = {
      {Id('l', "LOC2", "REM2", "AP2", 0), "S2"},
      {Id('l', "", "rem1", "ap1", 0), "S1"},
      {Id('l', "OTRO", "REM1", "AP1", 0), nullptr},
      {Id('s', "", "REM2", "AP2", 'Y'), "S2"},
      {Id('s', "", "REM2", "AP2", 'Z'), nullptr},
      {Id('x', "LOC1", "REM1", "AP1", 'X'), nullptr},
  };
  for (const auto& c : casos) {
    Perfil_sesion s{};
    int rc = p.LeerPerfilSesion(nullptr, &c.id, &s);
    if (c.sesion == nullptr) {
      EXPECT_EQ(rc, PERFIL_NO_EXISTE) << c.id.tipo << c.id.codigo_b;
    } else {
      EXPECT_EQ(rc, PERFIL_OK);
      EXPECT_STREQ(s.sesion, c.sesion);
    }
  }
  // Only the selected field is written: an edit made in the store meanwhile stays.
  Perfil_sesion copia = *p.Sesion("S1");
  Perfil_sesion editada = copia;
  editada.bloque_emision = 77;
  ASSERT_EQ(p.ModificarPerfilSesion("S1", &editada), PERFIL_OK);
  // This copy was taken before the edit and still holds the old bloque_emision, so writing the
  // whole record back would undo the 77 checked below.
  copia.num_version = 52;
  ASSERT_EQ(p.ModificarCamposSesion(&copia, PERFIL_CAMPOS_VERSION), PERFIL_OK);
  EXPECT_EQ(p.Sesion("S1")->num_version, 52);
  EXPECT_EQ(p.Sesion("S1")->bloque_emision, 77);
  EXPECT_EQ(p.ModificarCamposSesion(&copia, 8), PERFIL_CLAVE);
  Perfil_local l{};
  EXPECT_EQ(p.LeerPerfilLocal(&l), PERFIL_NO_EXISTE);
  l.num_max_sesiones = 3;
  p.PonerLocal(l);
  Perfil_local leido{};
  EXPECT_EQ(p.LeerPerfilLocal(&leido), PERFIL_OK);
  EXPECT_EQ(leido.num_max_sesiones, 3);
}

TEST(ContextoTest, AjustesYLineasLargas) {
  RegistroMemoria log;
  Contexto c;
  c.registro = &log;
  c.ajustes["N"] = "12";
  c.ajustes["V"] = "";
  c.ajustes["X"] = "12x";
  EXPECT_EQ(c.AjusteEntero("N", 5), 12);
  // An empty text and a number with trailing characters both count as no number: "12x" gives the
  // default 5, not 12.
  EXPECT_EQ(c.AjusteEntero("V", 5), 5);
  EXPECT_EQ(c.AjusteEntero("X", 5), 5);
  EXPECT_EQ(c.Ajuste("falta", "d"), "d");
  // Comparing the complete 3000-character line shows a cut at any length, and the count of one
  // line shows that it was not split.
  std::string largo(3000, 'z');
  c.Log(1, "quirvenp", "[%s]\n", largo.c_str());
  ASSERT_EQ(log.lineas.size(), 1u);
  EXPECT_EQ(log.lineas[0], "[" + largo + "]\n");
}

}  // namespace
