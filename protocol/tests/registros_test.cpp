// Shared records: session-name assignment and comparison, the fixed names.
#include "protocol/registros.h"

#include <gtest/gtest.h>

#include <string>

// Checks that a session name is cut to 32 characters and compared as text up to its first null.
TEST(RegistrosTest, NombreDeSesionSeCortaA32YSeComparaComoTexto) {
  Session_Type s;
  s.asignar(std::string(40, 'x').c_str());
  EXPECT_EQ(std::string(s.c_str()), std::string(32, 'x'));
  EXPECT_EQ(s.texto[32], '\0');
  Session_Type t;
  // The length 10 covers the bytes after the embedded null, yet the name must read as ABC and
  // equal u.
  t.asignar("ABC\0basura", 10);
  EXPECT_STREQ(t.c_str(), "ABC");
  Session_Type u;
  u.asignar("ABC");
  EXPECT_TRUE(t == u);
  u.asignar(nullptr);
  EXPECT_TRUE(u == NULL_SESSION);
  EXPECT_TRUE(u.vacia());
  EXPECT_EQ(std::string(GENERIC_SESSION.c_str()), std::string(26, '0'));
  T_SSDU unidad{};
  EXPECT_EQ(reinterpret_cast<char*>(&unidad.flag) - reinterpret_cast<char*>(unidad.datos), 10508);
}
