// Text forms and operator-log numbers of the events.
#include "server/core/evento.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvn::srv {
namespace {

TEST(EventoQuirven, TextFormLogNumberAndLogTextByType) {
  struct Caso {
    EventoQuirven* e;
    const char* texto;
    unsigned numero;
    const char* texto_log;
  };
  EventoQuirven cancela_reset(CANCELA, 'R', 0u);
  cancela_reset.FijarReset(true);
  EventoQuirven emite(EMITE, 'E', 3u);
  emite.FijarListaFicheros("/datos/l.txt");
  EventoQuirven carga_r(CARGA, 'R', 17u), carga_e(CARGA, 'E', 1u), transmite_r(TRANSMITE, 'R', 2u),
      interrumpe_e(INTERRUMPE, 'E', 4u), cancela_e(CANCELA, 'E', 5u), a1p(A1P, 'E', "S1"), a2p(A2P, 'R', "S1"),
      a3p(A3P, 'E', "S1"), a4p(A4P, 'R', "S1"), a7i(A7I, 'R', "S1", 104, 0, ""), a7i5(A7I, 'R', "S1", 5, 0, ""),
      a1r(A1R, 'E', "S1", 0, 2, "x"), a1r_err(A1R, 'E', "S1", 3, 0, ""), a2r(A2R, 'R', "S1", 0, 7, "R5FE"),
      a2r_err(A2R, 'R', "S1", 1, 0, ""), a3r(A3R, 'E', "S1"), a4r(A4R, 'R', "S1"), ed_e(ED, 'E', "S1"),
      ed_r(ED, 'R', "S1"), tack_e(TACK, 'E', ""), tack_r(TACK, 'R', ""), tack_0(TACK, 0, ""),
      ack0(ACK, 'E', "S1", 0, 0, ""), ack1(ACK, 'E', "S1", 1, 0, ""), ack2(ACK, 'E', "S1", 2, 0, ""),
      ackm(ACK, 'E', "S1", -1, 0, ""), greq(GREQFIN, 'E', 9u), fin(FIN, 0, 0u),
      motor(MOTOR_PERDIDO, 'E', 0u), desconocido(static_cast<TipoEvento>(21), 'E', 0u);
  const Caso casos[] = {
      {&carga_r, "CARGA#17", 9, ""},
      {&carga_e, "CARGA#1", 1, ""},
      {&emite, "EMITE#/datos/l.txt#", 3, ""},
      {&transmite_r, "TRANSMITE#2", 10, ""},
      {&interrumpe_e, "INTERRUMPE#4", 4, ""},
      {&cancela_e, "CANCELA#5", 5, ""},
      {&cancela_reset, "CANCELA#0", 7, "[Reset]"},
      {&a1p, "A1P#S1", 28, "S1"},
      {&a2p, "A2P#S1", 29, "S1"},
      {&a3p, "A3P#S1", 30, "S1"},
      {&a4p, "A4P#S1", 31, "S1"},
      {&a7i, "A7I#R#S1#104", 32, "R104 S1"},
      {&a7i5, "A7I#R#S1#5", 32, "R005 S1"},
      {&a1r, "A1R#S1#0#2#x#", 17, "S1"},
      {&a1r_err, "A1R#S1#3#0##", 36, "S1"},
      {&a2r, "A2R#S1#0#7#R5FE#", 25, "S1"},
      {&a2r_err, "A2R#S1#1#0##", 47, "S1"},
      {&a3r, "A3R#S1", 33, "S1"},
      {&a4r, "A4R#S1", 34, "S1"},
      {&ed_e, "EDE#S1", 19, "S1"},
      {&ed_r, "EDR#S1", 26, "S1"},
      {&tack_e, "TACK", 52, "[OUT]"},
      {&tack_r, "TACK", 52, "[IN]"},
      {&tack_0, "TACK", 52, ""},
      {&ack0, "ACK#S1#0", 53, "confirmada"},
      {&ack1, "ACK#S1#1", 53, "en curso"},
      {&ack2, "ACK#S1#2", 53, "error 2"},
      {&ackm, "ACK#S1#-1", 53, "error -1"},
      {&greq, "GREQFIN#9", 0, ""},
      {&fin, "FIN", 0, ""},
      {&motor, "MOTOR_PERDIDO", 0, ""},
      {&desconocido, "", 0, ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(c.e->TextoEvento(), c.texto);
    EXPECT_EQ(c.e->NumeroLog(), c.numero) << c.texto;
    EXPECT_EQ(c.e->TextoLog(), c.texto_log) << c.texto;
  }
  EXPECT_EQ(cancela_reset.Numero(), 0u);
  EXPECT_TRUE(cancela_reset.Reset());
}

TEST(EventoQuirven, FormattedFormsAreCutAt79AndConcatenatedOnesAreNot) {
  const std::string largo(100, 's');
  EventoQuirven a1p(A1P, 'E', largo);
  EXPECT_EQ(a1p.TextoEvento(), "A1P#" + largo.substr(0, 75));
  EventoQuirven a3r(A3R, 'E', largo);
  EXPECT_EQ(a3r.TextoEvento(), "A3R#" + largo);
  EventoQuirven emite(EMITE, 'E', 0u);
  emite.FijarListaFicheros(std::string("/a\n/b\0c", 7));
  EXPECT_EQ(emite.TextoEvento(), "EMITE#/a /b c#");
  EXPECT_EQ(emite.ListaFicheros().size(), 7u);  // the path itself is kept for the check
}

TEST(EventoQuirven, SharedNullEventIsOneForAllThreads) {
  EventoQuirven* vistos[4] = {};
  std::thread hilos[4];
  for (int i = 0; i < 4; ++i) hilos[i] = std::thread([&vistos, i] { vistos[i] = EventoQuirven::EventoNulo(); });
  for (auto& h : hilos) h.join();
  for (auto* v : vistos) EXPECT_EQ(v, vistos[0]);
  EXPECT_EQ(vistos[0]->Tipo(), NULO);
  EXPECT_EQ(vistos[0]->TextoEvento(), "NULO");
}

}  // namespace
}  // namespace qvn::srv
