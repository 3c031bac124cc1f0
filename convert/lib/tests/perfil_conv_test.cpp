#include "convert/lib/perfil_conv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/perfil/registro_perfil_g.h"

namespace {

// NUM SESIONES QVN is three characters of the profile, written by people:
// anything but a count of 0 to 20 must not make the converters walk
// session slots that hold nothing.
TEST(PerfilConv, NumberOfSessions) {
  const struct {
    const char* texto;
    int sesiones;
  } casos[] = {
      {"3", 3}, {"003", 3}, {" 7", 7}, {"20", 20}, {"21", 20}, {"999", 20},
      {"0", 0}, {"", 0},    {"abc", 0}, {"-1", 0}, {"-99", 0},
  };
  for (const auto& c : casos) {
    RegistroPerfilG p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.num_sesiones_qvn, c.texto, std::min(std::strlen(c.texto), sizeof p.num_sesiones_qvn));
    EXPECT_EQ(NumSesionesQvn(&p), c.sesiones) << "'" << c.texto << "'";
  }
}

}  // namespace
