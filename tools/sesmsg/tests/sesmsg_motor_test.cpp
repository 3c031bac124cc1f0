// sesmsg against the real engines of two installations over TCP (engine,
// channel and server per side, the channels joined through the relay): E00
// makes A's engine call B and associate the session, EOP reaches B's
// operator, E11 releases it, and the session can be connected again.
#include <gtest/gtest.h>

#include <string>

#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::test::Hex;

class SesmsgMotor : public qvn::pareja::Instalaciones {
 protected:
  void Sesmsg(const std::string& id, const std::string& sesion) {
    const auto r = En('A', {"sesmsg", id, sesion});
    ASSERT_EQ(r.exit_code, 0) << id << r.out << r.err;
  }
};

TEST_F(SesmsgMotor, E00ConectaLaSesionYE11LaLibera) {
  Sesion("000001");
  ArrancarRele();
  for (char lado : {'A', 'B'}) Arrancar(lado);
  auto menu_a = Menu('A');

  // The call goes through the relay to B's channel; both ends associate.
  Sesmsg("E00", "S000001");
  ASSERT_TRUE(EsperaEoi('A', "Asociacion confirmada")) << Diagnostico();
  ASSERT_TRUE(EsperaEoi('B', "Asociacion aceptada")) << Diagnostico();
  EXPECT_TRUE(EsperaEoi('B', "Llamada entrante aceptada")) << Eoi('B');
  EXPECT_FALSE(Diario(1, '>').empty()) << Diagnostico();
  // The requester is not a menu: the result reaches every menu.
  EXPECT_TRUE(menu_a->Espera(Hex("Conexion establecida"))) << menu_a->Salida();
  // A text for B's operator reaches B's menus.
  auto menu_b = Menu('B');
  const auto eop = En('A', {"sesmsg", "EOP", "S000001", "Lote 42 cerrado"});
  ASSERT_EQ(eop.exit_code, 0) << eop.err;
  EXPECT_TRUE(menu_b->Espera("type=11 ")) << menu_b->Salida() << Diagnostico();
  EXPECT_TRUE(menu_b->Espera(Hex("Lote 42 cerrado"))) << menu_b->Salida();
  // Asked again while associated: refused with its own report.
  Sesmsg("E00", "S000001");
  EXPECT_TRUE(EsperaEoi('A', "La sesion ya esta asociada")) << Eoi('A');

  // Released at both ends; a second release finds no active session.
  Sesmsg("E11", "S000001");
  EXPECT_TRUE(EsperaEoi('A', "Asociacion terminada por el operador")) << Diagnostico();
  EXPECT_TRUE(EsperaEoi('B', "Conexion abortada por el remoto")) << Diagnostico();
  Sesmsg("E11", "S000001");
  EXPECT_TRUE(EsperaEoi('A', "La sesion no esta activa")) << Diagnostico();

  // The released session connects again, over a second relayed call.
  Sesmsg("E00", "S000001");
  EXPECT_TRUE(EsperaEoi('A', "Asociacion confirmada", 2)) << Diagnostico();
  EXPECT_TRUE(EsperaEoi('B', "Asociacion aceptada", 2)) << Diagnostico();
  EXPECT_FALSE(Diario(2, '>').empty()) << Diagnostico();
}

}  // namespace
