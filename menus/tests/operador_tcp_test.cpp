// pmenu's operator screen on the real engines of two installations over TCP
// (engine, channel and server per side, the channels joined through the
// relay), one pmenu per side on its own terminal: option 2 connects a
// session (B's channel takes the call, A's status window shows the
// session's report), option 8 puts A's text on B's screen, option 3
// releases the session; "E" and "R" show the partner's buffer records.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "menus/tests/terminal.h"
#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

class OperadorTcp : public qvn::pareja::Instalaciones {
 protected:
  std::unique_ptr<Terminal> Pmenu(char lado) {
    auto t = std::make_unique<Terminal>(Dir(lado), Dir(lado) + "/tmp/colas", "pmenu");
    EXPECT_TRUE(t->Espera("- GESTOR DE QUIrven/P -")) << t->Pantalla();
    t->Linea("1");
    EXPECT_TRUE(t->Espera("R.- CONSULTA FICHERO RECEPCION REMOTO")) << t->Pantalla();
    return t;
  }
  // An option for a session.
  static void Opcion(Terminal& t, const std::string& opcion, const std::string& sesion) {
    t.Linea(opcion);
    t.Linea(sesion);
  }
  static void Sale(Terminal& t) {
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
};

TEST_F(OperadorTcp, ConectaHablaYLibera) {
  Sesion("000001");
  ArrancarRele();
  for (char lado : {'A', 'B'}) Arrancar(lado);
  auto a = Pmenu('A');
  auto b = Pmenu('B');
  ASSERT_FALSE(HasFailure());

  // Option 2: A calls, B's channel takes the call, both associate; A's
  // status window shows the session and its report.
  Opcion(*a, "2", "S000001");
  ASSERT_TRUE(EsperaEoi('B', "Llamada entrante aceptada")) << Diagnostico();
  ASSERT_TRUE(EsperaEoi('A', "Asociacion confirmada")) << Diagnostico();
  EXPECT_FALSE(Diario(1, '>').empty());
  EXPECT_TRUE(a->Espera("SESION: S000001")) << a->Pantalla();
  EXPECT_TRUE(a->Espera("Conexion establecida")) << a->Pantalla();
  EXPECT_TRUE(b->Espera("SESION: S000001")) << b->Pantalla();

  // Option 8: the text crosses to B's operator.
  a->Linea("8");
  a->Linea("S000001");
  ASSERT_TRUE(a->Espera("MENSAJE :")) << a->Pantalla();
  a->Linea("Cierre del lote 42 a las 18:00");
  EXPECT_TRUE(b->Espera("EOP[Cierre del lote 42 a las 18:00")) << b->Pantalla() << Diagnostico();
  // The longest text (59 characters of the 60 typed) crosses whole.
  const std::string largo = "Lote " + std::string(50, 'x') + "1234Z";
  a->Linea("8");
  a->Linea("S000001");
  ASSERT_TRUE(a->Espera("MENSAJE :")) << a->Pantalla();
  a->Linea(largo);
  EXPECT_TRUE(b->Espera("EOP[" + largo.substr(0, 59))) << b->Pantalla() << Diagnostico();
  EXPECT_EQ(b->Pantalla().find("1234Z"), std::string::npos) << b->Pantalla();

  // Option 3: released at both ends; A's window shows the report, and a
  // second release finds no active session.
  Opcion(*a, "3", "S000001");
  EXPECT_TRUE(EsperaEoi('B', "Conexion abortada por el remoto")) << Diagnostico();
  EXPECT_TRUE(a->Espera("Asociacion terminada por el operador")) << a->Pantalla() << Diagnostico();
  Opcion(*a, "3", "S000001");
  EXPECT_TRUE(a->Espera("La sesion no esta activa")) << a->Pantalla() << Diagnostico();

  Sale(*a);
  Sale(*b);
}

// "R" on A and "E" on B after an emission from A to B (both servers
// played, so both buffers stay): each side's register screen shows the
// other's buffer control record as its engine read it.
TEST_F(OperadorTcp, RegistrosDelRemoto) {
  EmisionJugada("000001", 25, 4096);
  ArrancarRele();
  for (char lado : {'A', 'B'}) {
    ArrancarMotor(lado);
    ArrancarCanal(lado);
  }
  ServidoresEmision("000001", "RTID77");
  ASSERT_TRUE(Servidor('A').Espera("name=ACK", qvn::test::kEsperaMs, 2)) << Diagnostico();
  auto a = Pmenu('A');
  auto b = Pmenu('B');
  ASSERT_FALSE(HasFailure());
  const struct {
    Terminal* t;
    const char *opcion, *titulo, *estado;
  } casos[] = {{a.get(), "R", "- RECEPTOR REMOTO -", "RECIBIDO COMPLETO"},
               {b.get(), "E", "- EMISOR REMOTO -", "EMITIDO COMPLETO"}};
  for (const auto& c : casos) {
    Opcion(*c.t, c.opcion, "S000001");
    ASSERT_TRUE(c.t->Espera("NUMERO TOTAL REGISTROS : 000000000025")) << c.t->Pantalla() << Diagnostico();
    const std::string p = c.t->Pantalla();
    const std::string lineas[] = {c.titulo, "FICHERO : " + std::string(c.opcion) + "                SESION : S000001",
                                  "N. REG. CONFIRMADOS    : 000000000025",
                                  "ESTADO TRANSMISION     : " + std::string(c.estado),
                                  "CODIGO RESULTADO       : SATISFACTORIO"};
    for (const std::string& linea : lineas) {
      EXPECT_NE(p.find(linea), std::string::npos) << linea << "\n" << p;
    }
    c.t->Teclas({"Escape"});
    ASSERT_TRUE(c.t->Espera("R.- CONSULTA FICHERO RECEPCION REMOTO")) << c.t->Pantalla();
  }
  Sale(*a);
  Sale(*b);
}

}  // namespace
