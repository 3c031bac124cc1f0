// RTSE between two systems back to back (tests/pareja.h): normal transfers,
// the property under cuts, crashes and random faults at every point, the
// named scenarios of the protocol, the faults it must report, and the
// common handling of both controllers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "protocol/rtse/rtse.h"
#include "protocol/rtse/tests/pareja.h"
#include "protocol/soporte/pdu.h"

namespace {

using rtse_prueba::Accion;
using rtse_prueba::Pareja;
using rtse_prueba::Unidad;

// A unit seen on the wire: its type at the receiver and its record number.
struct Visto {
  int tipo;
  int32_t numero;
  int32_t digito;
};

int32_t NumeroDe(const Unidad& u, int32_t* digito) {
  const Senal& s = *u.senal;
  *digito = 0;
  if (s.tipo == sig::P_Sync_Minor_ind::id) return Param<sig::P_Sync_Minor_ind>(s).numero;
  if (s.tipo == sig::P_Sync_Minor_con::id) {
    *digito = Param<sig::P_Sync_Minor_con>(s).digito;
    return Param<sig::P_Sync_Minor_con>(s).numero;
  }
  if (s.tipo == sig::P_Activ_Send_End_ind::id) return Param<sig::P_Activ_Send_End_ind>(s).numero;
  if (s.tipo == sig::P_Activ_Send_End_con::id) return Param<sig::P_Activ_Send_End_con>(s).numero;
  if (s.tipo == sig::P_Activ_Send_Start_con::id) return Param<sig::P_Activ_Send_Start_con>(s).numero;
  if (s.tipo == sig::P_Data_ind::id) return Param<sig::P_Data_ind>(s).numero;
  if (s.tipo == sig::P_Activ_Send_Abort_ind::id) {
    *digito = Param<sig::P_Activ_Send_Abort_ind>(s).digito;
    return Param<sig::P_Activ_Send_Abort_ind>(s).numero;
  }
  if (s.tipo == sig::P_Activ_Receive_Abort_ind::id) {
    *digito = Param<sig::P_Activ_Receive_Abort_ind>(s).digito;
    return Param<sig::P_Activ_Receive_Abort_ind>(s).numero;
  }
  return -1;
}

class Rtse : public qvn::test::InstallationTest {
 protected:
  // A pair on fresh directories; every delivered unit is noted in `vistos`.
  std::unique_ptr<Pareja> NuevaPareja(int32_t bloque, int32_t total, const std::string& nombre = "p") {
    auto p = std::make_unique<Pareja>(inst_.path(nombre + "a"), inst_.path(nombre + "b"), bloque);
    p->CrearEmision(total);
    return p;
  }
  // Notes each unit (after `antes` decided what to do with it).
  void Observar(Pareja& p, std::function<Accion(Unidad&)> antes = nullptr) {
    p.guion = [this, antes](Unidad& u) {
      Accion a = antes ? antes(u) : Accion::kEntregar;
      if (a == Accion::kEntregar || a == Accion::kDuplicar) {
        Visto v{u.senal->tipo, 0, 0};
        v.numero = NumeroDe(u, &v.digito);
        vistos.push_back(v);
      }
      return a;
    };
  }
  // A script that loses the first unit of type `tipo` (the first one with
  // the record number `numero`, when given) and delivers every other.
  static std::function<Accion(Unidad&)> PierdeLaPrimera(int tipo, int32_t numero = -1) {
    auto perdido = std::make_shared<bool>(false);
    return [=](Unidad& u) {
      int32_t digito;
      if (*perdido || u.senal->tipo != tipo || (numero >= 0 && NumeroDe(u, &digito) != numero)) {
        return Accion::kEntregar;
      }
      *perdido = true;
      return Accion::kPerder;
    };
  }
  std::vector<int32_t> Numeros(int tipo) const {
    std::vector<int32_t> r;
    for (const auto& v : vistos)
      if (v.tipo == tipo) r.push_back(v.numero);
    return r;
  }
  static std::vector<const T_EOI*> Eois(const rtse_prueba::Lado& l) {
    std::vector<const T_EOI*> r;
    for (const Senal* s : l.Salidas(sig::EOI::id)) r.push_back(&Param<sig::EOI>(*s));
    return r;
  }
  static std::vector<const T_ISTS*> Estados(const rtse_prueba::Lado& l) {
    std::vector<const T_ISTS*> r;
    for (const Senal* s : l.Salidas(sig::EOI_sts::id)) r.push_back(&Param<sig::EOI_sts>(*s));
    return r;
  }
  static bool Completa(Pareja& p) {
    auto a = p.Finales(0), b = p.Finales(1);
    return !a.empty() && a.back() == fin_rtse::kCompletada && !b.empty() && b.back() == fin_rtse::kCompletada;
  }

  std::vector<Visto> vistos;
};

using V = std::vector<int32_t>;

// "<prefix><n>" (a printf in place of string concatenation, which GCC 12
// at -O3 warns about).
std::string Con(const char* prefijo, long n) {
  char t[64];
  std::snprintf(t, sizeof t, "%s%ld", prefijo, n);
  return t;
}

// ---- Normal transfers ----

TEST_F(Rtse, BlocksOfATransferAndItsEnd) {
  struct Caso {
    int32_t total, bloque;
    V sbp, sep;
  } casos[] = {
      {120, 50, {50, 100, 120}, {120}},
      {100, 50, {50, 100}, {100}},
      {0, 50, {}, {0}},
      {1, 1, {1}, {1}},
      // A block size below 1 counts as 1: every record is confirmed.
      {3, 0, {1, 2, 3}, {3}},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.total);
    vistos.clear();
    auto p = NuevaPareja(c.bloque, c.total, Con("n", n++));
    Observar(*p);
    p->Asociar();
    p->Emitir();
    p->Correr();
    EXPECT_EQ(Numeros(sig::P_Sync_Minor_ind::id), c.sbp);
    EXPECT_EQ(Numeros(sig::P_Activ_Send_End_ind::id), c.sep);
    EXPECT_EQ(Numeros(sig::P_Activ_Send_End_con::id), c.sep);
    EXPECT_EQ(p->Finales(0), V{9});
    EXPECT_EQ(p->Finales(1), V{9});
    EXPECT_EQ(p->Identicos(), "");
    EXPECT_EQ(p->lado[0].Emi()->estado(), RtseEmi::E1);
    EXPECT_EQ(p->lado[1].Rec()->estado(), RtseRec::R1);
    EXPECT_EQ(p->lado[0].Emi()->fichero, nullptr);
    EXPECT_EQ(p->lado[1].Rec()->fichero, nullptr);
    // Both sides report the end with their counters.
    auto ea = Estados(p->lado[0]), eb = Estados(p->lado[1]);
    ASSERT_FALSE(ea.empty());
    ASSERT_FALSE(eb.empty());
    EXPECT_EQ(ea.back()->estado, sts_rtse::kFin);
    EXPECT_EQ(ea.back()->letra, 'E');
    EXPECT_EQ(ea.back()->valor1, c.total);
    EXPECT_EQ(eb.back()->estado, sts_rtse::kFin);
    EXPECT_EQ(eb.back()->letra, 'R');
    // The emission number travels in the SCP's copy only.
    EXPECT_EQ(p->ControlB().numero, 7);
    EXPECT_EQ(p->ControlA().numero, 0);
  }
}

// ---- The property under cuts and crashes at every point ----

// Runs one transfer that is interrupted before unit k (by a cut, or by the
// crash of one side), then started again until both sides end it.
void CortarEnYReanudar(Rtse* t, Pareja& p, int k, int caida, int32_t bloque) {
  p.guion = [k](Unidad& u) { return u.numero == k ? Accion::kCortar : Accion::kEntregar; };
  p.Asociar();
  p.Emitir();
  bool cortado = p.Correr();
  ASSERT_TRUE(cortado);
  const int32_t hasta = p.enviados.empty() ? 0 : *std::max_element(p.enviados.begin(), p.enviados.end());
  const size_t antes = p.enviados.size();
  if (caida < 0) {
    p.Cortar();
  } else {
    p.Caer(caida);
  }
  p.guion = nullptr;
  p.Asociar();
  p.Emitir();
  EXPECT_FALSE(p.Correr());
  (void)t;
  EXPECT_EQ(p.Finales(0).back(), 9);
  EXPECT_EQ(p.Finales(1).back(), 9);
  EXPECT_EQ(p.Identicos(), "");
  const auto dos_veces =
      std::count_if(p.enviados.begin() + static_cast<long>(antes), p.enviados.end(), [&](int32_t n) { return n <= hasta; });
  EXPECT_LE(dos_veces, bloque);
}

// The units of a transfer of 120 records in blocks of 50: association,
// activity start, the records, the three minor syncs, the three
// confirmations, the end and its confirmation.
constexpr int kUnidades = 1 + 1 + 120 + 3 + 3 + 1 + 1;

TEST_F(Rtse, TheMatrixTransferCrossesEveryUnitItCuts) {
  auto p = NuevaPareja(50, 120, "ref");
  p->Asociar();
  p->Emitir();
  p->Correr();
  EXPECT_EQ(p->unidades, kUnidades);
  EXPECT_EQ(p->Identicos(), "");
}

// One stretch of the matrix of cuts and crashes: the transfer is stopped
// before each unit from `desde` to `hasta` by a cut of the association
// (caida -1) or by the crash of side 0 or 1, and must resume and end
// identical. The matrix is split into stretches so that each test carries a
// share of it, however slow the machine.
struct Tramo {
  int caida;
  int desde, hasta;
};

void PrintTo(const Tramo& t, std::ostream* os) { *os << "stop " << t.caida << ", units " << t.desde << "-" << t.hasta; }

class RtseMatriz : public Rtse, public ::testing::WithParamInterface<Tramo> {};

TEST_P(RtseMatriz, StopAtEveryUnitBoundaryResumesAndEndsIdentical) {
  const Tramo& t = GetParam();
  for (int k = t.desde; k <= t.hasta; ++k) {
    SCOPED_TRACE(Con("stopped before unit ", k));
    auto p = NuevaPareja(50, 120, Con("k", k));
    CortarEnYReanudar(this, *p, k, t.caida, 50);
  }
}

std::vector<Tramo> Tramos() {
  constexpr int kPorTramo = 22;
  std::vector<Tramo> r;
  for (int caida : {-1, 0, 1}) {
    for (int k = 1; k <= kUnidades; k += kPorTramo) r.push_back({caida, k, std::min(k + kPorTramo - 1, kUnidades)});
  }
  return r;
}

INSTANTIATE_TEST_SUITE_P(CutAndCrash, RtseMatriz, ::testing::ValuesIn(Tramos()),
                         [](const ::testing::TestParamInfo<Tramo>& i) {
                           const char* que = i.param.caida < 0 ? "cut" : i.param.caida == 0 ? "crash_a" : "crash_b";
                           return std::string(que) + "_" + std::to_string(i.param.desde) + "_" +
                                  std::to_string(i.param.hasta);
                         });

TEST_F(Rtse, RandomDropsDuplicatesDelaysAndBusyTransportNeverEndInASilentSuccess) {
  for (unsigned semilla = 1; semilla <= 12; ++semilla) {
    SCOPED_TRACE(Con("seed ", semilla));
    auto p = NuevaPareja(50, 400, Con("r", semilla));
    std::mt19937 azar(semilla);
    p->guion = [&azar](Unidad&) {
      unsigned r = azar() % 100;
      if (r < 3) return Accion::kPerder;
      if (r < 6) return Accion::kDuplicar;
      if (r < 9) return Accion::kRetrasar;
      return Accion::kEntregar;
    };
    p->listo = [&azar](int32_t) { return azar() % 100 < 2 ? 0 : 1; };
    int intentos = 0;
    while (!Completa(*p) && intentos < 40) {
      ++intentos;
      p->Asociar();
      p->Emitir();
      p->Correr();
      // A sender that marks its buffer complete, or a receiver that reports
      // the end, has the whole buffer on the other side.
      if (p->ControlA().completo == 'S' || (!p->Finales(1).empty() && p->Finales(1).back() == 9)) {
        ASSERT_EQ(p->Identicos(), "") << "after attempt " << intentos;
      }
      // Every activity that did not complete says why to FTAM.
      if (!Completa(*p)) {
        EXPECT_FALSE(p->Finales(0).empty() && p->Finales(1).empty());
        p->Cortar();
      }
    }
    EXPECT_TRUE(Completa(*p)) << intentos << " attempts";
    EXPECT_EQ(p->Identicos(), "");
  }
}

// ---- Named scenarios ----

TEST_F(Rtse, LostRecordIsReportedOnceAndSentAgainFromThePoint) {
  auto p = NuevaPareja(50, 120);
  int32_t resultado_en_sbr = -1;
  auto pierde = PierdeLaPrimera(sig::P_Data_ind::id, 37);
  Observar(*p, [&](Unidad& u) {
    if (u.senal->tipo == sig::P_Sync_Minor_con::id && Param<sig::P_Sync_Minor_con>(*u.senal).digito == 4) {
      resultado_en_sbr = p->ControlB().resultado;
    }
    return pierde(u);
  });
  p->Asociar();
  p->Emitir();
  p->Correr();
  std::vector<std::string> textos84;
  for (const T_EOI* e : Eois(p->lado[1]))
    if (e->codigo == 84) textos84.push_back(e->texto);
  EXPECT_EQ(textos84, std::vector<std::string>{"00000036/00000038"});
  int sts5 = 0;
  for (const T_ISTS* s : Estados(p->lado[1])) sts5 += s->estado == sts_rtse::kRecibiendo;
  EXPECT_EQ(sts5, 1);
  bool visto = false;
  for (const Visto& v : vistos) visto |= v.tipo == sig::P_Sync_Minor_con::id && v.digito == 4 && v.numero == 36;
  EXPECT_TRUE(visto);
  EXPECT_EQ(resultado_en_sbr, 91);
  // After the first block the sender goes back to record 37.
  ASSERT_GT(p->enviados.size(), 51u);
  EXPECT_EQ(p->enviados[50], 37);
  EXPECT_EQ(p->Identicos(), "");
  EXPECT_EQ(p->Finales(0), V{9});
}

TEST_F(Rtse, LostConfirmationsAreRepeated) {
  struct Caso {
    int tipo;  // the first unit of this type is lost
    int repetido;
    V esperado;
  } casos[] = {
      {sig::P_Sync_Minor_con::id, sig::P_Sync_Minor_ind::id, {50, 50, 100, 120}},
      {sig::P_Activ_Send_End_con::id, sig::P_Activ_Send_End_ind::id, {120, 120}},
  };
  int n = 0;
  for (const Caso& c : casos) {
    vistos.clear();
    auto p = NuevaPareja(50, 120, Con("l", n++));
    Observar(*p, PierdeLaPrimera(c.tipo));
    p->Asociar();
    p->Emitir();
    p->Correr();
    EXPECT_EQ(Numeros(c.repetido), c.esperado);
    EXPECT_EQ(p->Finales(0), V{9});
    EXPECT_EQ(p->Finales(1), V{9});  // once, although the end came twice
    EXPECT_EQ(p->Identicos(), "");
  }
}

// The partner asks for the sender's buffer between two records of a block:
// the sender reads its control record there and goes on with the right
// record, also after a lost record made it go back to an earlier one.
TEST_F(Rtse, QueriesOfTheSendersBufferBetweenRecordsLeaveTheTransferIntact) {
  auto p = NuevaPareja(50, 120);
  auto& a = p->lado[0];
  p->listo = [&](int32_t n) {
    if (n == 20 || n == 21 || n == 66) {
      auto ind = xGetSignal<sig::P_Capability_Data_ind>();
      ind->param.letra = 'N';
      a.kit->nucleo.Inyectar(std::move(ind), a.emi, a.pres, proc::pres_ctl);
    }
    return 1;
  };
  p->guion = PierdeLaPrimera(sig::P_Data_ind::id, 65);
  p->Asociar();
  p->Emitir();
  p->Correr();
  V esperados;
  for (int32_t n = 1; n <= 100; ++n) esperados.push_back(n);
  for (int32_t n = 65; n <= 120; ++n) esperados.push_back(n);
  EXPECT_EQ(p->enviados, esperados);
  EXPECT_EQ(p->lado[1].Salidas(sig::ERE::id).size(), 4u);  // record 66 went twice
  EXPECT_EQ(p->Identicos(), "");
  EXPECT_EQ(p->Finales(0), V{9});
}

TEST_F(Rtse, BusyTransportAfterRecord37MakesThePointAnnounce36) {
  auto p = NuevaPareja(50, 120);
  bool ocupado = false;
  p->listo = [&](int32_t n) {
    if (n == 37 && !ocupado) {
      ocupado = true;
      return 0;
    }
    return 1;
  };
  Observar(*p);
  p->Asociar();
  p->Emitir();
  p->Correr();
  EXPECT_EQ(Numeros(sig::P_Sync_Minor_ind::id), (V{36, 86, 120}));
  const auto& lineas = p->lado[0].kit->log.lineas;
  EXPECT_NE(std::find(lineas.begin(), lineas.end(), "SBP(SESION1:36)\n"), lineas.end());
  EXPECT_EQ(p->Identicos(), "");
}

TEST_F(Rtse, AReceiverWithoutProgressEndsTheActivity) {
  // Record 81 never arrives: the receiver confirms 80 again and again.
  auto p = NuevaPareja(40, 200);
  Observar(*p, [](Unidad& u) {
    return u.senal->tipo == sig::P_Data_ind::id && Param<sig::P_Data_ind>(*u.senal).numero == 81 ? Accion::kPerder
                                                                                                 : Accion::kEntregar;
  });
  p->Asociar();
  p->Emitir();
  p->Correr();
  EXPECT_EQ(Numeros(sig::P_Sync_Minor_con::id), (V{40, 80, 80, 80, 80}));
  EXPECT_EQ(p->Finales(0), V{11});
  const Control_tampon a = p->ControlA();
  EXPECT_EQ(a.resultado, 91);
  EXPECT_EQ(a.confirmados, 80);
  EXPECT_NE(a.completo, 'S');
  // The receiver learns it from the SDP (reason 6).
  EXPECT_EQ(p->Finales(1), V{10});
  ASSERT_FALSE(Eois(p->lado[1]).empty());
  EXPECT_EQ(Eois(p->lado[1]).back()->codigo, 36);
}

TEST_F(Rtse, SilentReceiverAfterTheEnd) {
  auto p = NuevaPareja(50, 120);
  Observar(*p, [](Unidad& u) {
    return u.senal->tipo == sig::P_Activ_Send_End_ind::id ? Accion::kPerder : Accion::kEntregar;
  });
  p->Asociar();
  p->Emitir();
  p->Correr();
  int seps = 0;
  for (const std::string& t : p->tipos) seps += t == "P_Activ_Send_End.req";
  EXPECT_EQ(seps, 3);
  EXPECT_EQ(p->Finales(0), V{16});
  bool sdp6 = false;
  for (const Visto& v : vistos) sdp6 |= v.tipo == sig::P_Activ_Send_Abort_ind::id && v.digito == 6;
  EXPECT_TRUE(sdp6);
  EXPECT_NE(p->ControlA().completo, 'S');
  EXPECT_NE(p->ControlB().completo, 'S');
}

TEST_F(Rtse, EndOfActivityInsideABlockIsRefused) {
  auto p = NuevaPareja(50, 120);
  // Stop when record 11 is about to arrive: B is inside the first block.
  p->guion = [](Unidad& u) {
    return u.senal->tipo == sig::P_Data_ind::id && Param<sig::P_Data_ind>(*u.senal).numero == 11 ? Accion::kCortar
                                                                                                  : Accion::kEntregar;
  };
  p->Asociar();
  p->Emitir();
  ASSERT_TRUE(p->Correr());
  auto& b = p->lado[1];
  ASSERT_EQ(b.Rec()->estado(), RtseRec::R4);
  p->cable.clear();
  auto sep = xGetSignal<sig::P_Activ_Send_End_ind>();
  sep->param = T_SEX{0, 10, 52};
  b.kit->nucleo.Inyectar(std::move(sep), b.rec, b.pres, proc::pres_ctl);
  b.kit->Correr();
  ASSERT_FALSE(p->cable.empty());
  EXPECT_EQ(p->cable.back().senal->tipo, sig::P_Activ_Receive_Abort_ind::id);
  EXPECT_EQ(Param<sig::P_Activ_Receive_Abort_ind>(*p->cable.back().senal).digito, 1);
  EXPECT_EQ(p->ControlB().resultado, 91);
  EXPECT_EQ(p->Finales(1), V{8});
  // A repetition of that end is not answered as a completed one.
  p->cable.clear();
  sep = xGetSignal<sig::P_Activ_Send_End_ind>();
  sep->param = T_SEX{0, 10, 52};
  b.kit->nucleo.Inyectar(std::move(sep), b.rec, b.pres, proc::pres_ctl);
  b.kit->Correr();
  ASSERT_FALSE(p->cable.empty());
  EXPECT_EQ(p->cable.back().senal->tipo, sig::P_Activ_Receive_Abort_ind::id);
  EXPECT_EQ(p->Finales(1), (V{8, 8}));
}

TEST_F(Rtse, RestartFromTheReceiversPoint) {
  // A first association with blocks of 40 ends after the point at 120.
  auto p = NuevaPareja(40, 250);
  p->guion = [](Unidad& u) {
    return u.senal->tipo == sig::P_Data_ind::id && Param<sig::P_Data_ind>(*u.senal).numero == 121 ? Accion::kCortar
                                                                                                   : Accion::kEntregar;
  };
  p->Asociar();
  p->Emitir();
  ASSERT_TRUE(p->Correr());
  p->Cortar();
  // The next one, with blocks of 50, resumes at 121.
  p->perfil.bloque_emision = 50;
  const size_t antes = p->enviados.size();
  Observar(*p);
  p->Asociar();
  p->Emitir();
  p->Correr();
  EXPECT_EQ(Numeros(sig::P_Activ_Send_Start_con::id), V{120});
  EXPECT_EQ(p->enviados[antes], 121);
  ASSERT_FALSE(Numeros(sig::P_Sync_Minor_ind::id).empty());
  EXPECT_EQ(Numeros(sig::P_Sync_Minor_ind::id).front(), 170);
  EXPECT_EQ(p->Identicos(), "");
}

TEST_F(Rtse, ANewActivityReadsTheBufferNowAtItsPath) {
  auto p = NuevaPareja(50, 20);
  p->Asociar();
  p->Emitir();
  p->Correr();
  ASSERT_EQ(p->Identicos(), "");
  // A query from the partner leaves the last buffer open at A...
  auto& b = p->lado[1];
  auto epe = xGetSignal<sig::EPE>();
  epe->param.sesion.asignar("SESION1");
  b.kit->nucleo.Inyectar(std::move(epe), b.rec, b.ftam, proc::ftam_ctl);
  p->Correr();
  ASSERT_NE(p->lado[0].Emi()->fichero, nullptr);
  // ...and a new load puts another file at the same path.
  ASSERT_EQ(rename(p->ruta_emision.c_str(), (p->ruta_emision + ".anterior").c_str()), 0);
  p->CrearEmision(30, 99);
  p->Emitir();
  p->Correr();
  EXPECT_EQ(p->Finales(0), (V{9, 9}));
  EXPECT_EQ(p->Identicos(), "");
}

TEST_F(Rtse, AnAnnouncementThatReplacesTheReceptionBufferWritesTheNewFile) {
  auto p = NuevaPareja(50, 120);
  // Stop once the first point is confirmed: B is at the start of a block
  // with its buffer open.
  p->guion = [](Unidad& u) {
    return u.senal->tipo == sig::P_Data_ind::id && Param<sig::P_Data_ind>(*u.senal).numero == 51 ? Accion::kCortar
                                                                                                  : Accion::kEntregar;
  };
  p->Asociar();
  p->Emitir();
  ASSERT_TRUE(p->Correr());
  auto& b = p->lado[1];
  ASSERT_EQ(b.Rec()->estado(), RtseRec::R3);
  ASSERT_NE(b.Rec()->fichero, nullptr);
  p->cable.clear();
  // Another buffer is announced: FTAM removes the reception buffer and
  // answers; the new activity must write a file at the path.
  auto scp = xGetSignal<sig::P_Activ_Send_Start_ind>();
  TMP_NuevoRegistroControl(&scp->param.control);
  scp->param.control.total = 999;
  scp->param.control.longitud = p->perfil.longitud_tampon;
  scp->param.control.hora_creacion = 1;
  b.kit->nucleo.Inyectar(std::move(scp), b.rec, b.pres, proc::pres_ctl);
  b.kit->Correr();
  ASSERT_EQ(b.Rec()->estado(), RtseRec::R3);
  const Control_tampon c = p->ControlB();
  EXPECT_EQ(c.total, 999);
  EXPECT_EQ(c.confirmados, 0);
}

// ---- Faults ----

TEST_F(Rtse, UnreadableEmissionBufferAnnouncesNothing) {
  auto p = NuevaPareja(50, 10);
  p->ruta_emision = inst_.path("no/existe/APLICE");
  p->Asociar();
  p->Emitir();
  p->Correr();
  EXPECT_EQ(p->unidades, 0);
  EXPECT_EQ(p->Finales(0), V{3});
  EXPECT_EQ(p->lado[0].Emi()->estado(), RtseEmi::E1);

  // The partner asked to receive: it gets an SDP with reason 5.
  auto q = NuevaPareja(50, 10, "q");
  q->ruta_emision = inst_.path("no/existe/APLICE");
  q->Asociar();
  auto ecr = xGetSignal<sig::ECR_req>();
  ecr->param.sesion.asignar("SESION1");
  ecr->param.digito = 8;
  auto& b = q->lado[1];
  b.kit->nucleo.Inyectar(std::move(ecr), b.rec, b.ftam, proc::ftam_ctl);
  Observar(*q);
  q->Correr(false);
  ASSERT_NE(q->lado[0].Ftam()->Ultima<sig::ECR_ind>(), nullptr);
  EXPECT_EQ(q->lado[0].Emi()->estado(), RtseEmi::WFECPR);
  q->Emitir();
  q->Correr();
  bool sdp5 = false;
  for (const Visto& v : vistos) sdp5 |= v.tipo == sig::P_Activ_Send_Abort_ind::id && v.digito == 5;
  EXPECT_TRUE(sdp5);
  EXPECT_EQ(q->Finales(0), V{3});
  EXPECT_EQ(q->Finales(1), V{10});
  EXPECT_EQ(q->lado[0].Emi()->estado(), RtseEmi::E1);
}

TEST_F(Rtse, NumbersOutsideTheSendersBufferAbort) {
  struct Caso {
    int tipo;
    int32_t numero;
  } casos[] = {{sig::P_Activ_Send_Start_con::id, 200}, {sig::P_Activ_Send_Start_con::id, -1},
               {sig::P_Sync_Minor_con::id, -5}};
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.numero);
    vistos.clear();
    auto p = NuevaPareja(50, 120, Con("f", n++));
    Observar(*p, [&](Unidad& u) {
      if (u.senal->tipo == sig::P_Activ_Send_Start_con::id && c.tipo == u.senal->tipo)
        Param<sig::P_Activ_Send_Start_con>(*u.senal).numero = c.numero;
      if (u.senal->tipo == sig::P_Sync_Minor_con::id && c.tipo == u.senal->tipo)
        Param<sig::P_Sync_Minor_con>(*u.senal).numero = c.numero;
      return Accion::kEntregar;
    });
    p->Asociar();
    p->Emitir();
    p->Correr();
    EXPECT_EQ(p->Finales(0), V{3});
    bool sdp5 = false;
    for (const Visto& v : vistos) sdp5 |= v.tipo == sig::P_Activ_Send_Abort_ind::id && v.digito == 5;
    EXPECT_TRUE(sdp5);
    EXPECT_NE(p->ControlA().completo, 'S');
    EXPECT_NE(p->ControlB().completo, 'S');
  }
}

TEST_F(Rtse, ReceptionBufferThatCannotBeCreatedRefusesAtOnce) {
  auto p = NuevaPareja(50, 120);
  qvn::test::WriteFile(inst_.path("pb"), "not a directory");
  Observar(*p);
  p->Asociar();
  p->Emitir();
  p->Correr();
  auto eois = Eois(p->lado[1]);
  ASSERT_EQ(eois.size(), 1u);
  EXPECT_EQ(eois[0]->codigo, 17);
  EXPECT_EQ(std::string(eois[0]->texto), p->RutaB());
  EXPECT_EQ(p->Finales(1), V{11});
  EXPECT_TRUE(Numeros(sig::P_Activ_Send_Start_con::id).empty());
  bool sdr6 = false;
  for (const Visto& v : vistos) sdr6 |= v.tipo == sig::P_Activ_Receive_Abort_ind::id && v.digito == 6;
  EXPECT_TRUE(sdr6);
  EXPECT_EQ(p->Finales(0), V{10});
}

// Sync hook: counts the syncs, fails from call `falla_desde`, and notes how
// many confirmations were on the wire at each sync.
struct Sincros {
  int llamadas = 0;
  int falla_desde = 1 << 30;
  Pareja* pareja = nullptr;
  std::vector<int> confirmaciones;
  static int Gancho(FILE*, void* dato) {
    auto* s = static_cast<Sincros*>(dato);
    ++s->llamadas;
    int n = 0;
    for (const std::string& t : s->pareja->tipos) n += t == "P_Sync_Minor.res" || t == "P_Activ_Send_End.res";
    s->confirmaciones.push_back(n);
    return s->llamadas >= s->falla_desde ? 1 : 0;
  }
};

TEST_F(Rtse, ConfirmationsLeaveOnlyAfterTheirSync) {
  auto p = NuevaPareja(50, 120);
  Sincros s;
  s.pareja = p.get();
  TMP_PonerGanchoSincroniza(&Sincros::Gancho, &s);
  p->Asociar();
  p->Emitir();
  p->Correr();
  TMP_PonerGanchoSincroniza(nullptr, nullptr);
  EXPECT_EQ(p->Identicos(), "");
  // Activity start, then records and control record at each of the three
  // points and at the end, each pair before its confirmation.
  EXPECT_EQ(s.confirmaciones, (std::vector<int>{0, 0, 0, 1, 1, 2, 2, 3, 3}));
}

TEST_F(Rtse, AFailedSyncConfirmsNothing) {
  for (int falla : {2, 3, 8}) {  // first point's records, its control record, the end
    SCOPED_TRACE(falla);
    vistos.clear();
    auto p = NuevaPareja(50, 120, Con("s", falla));
    Sincros s;
    s.pareja = p.get();
    s.falla_desde = falla;
    TMP_PonerGanchoSincroniza(&Sincros::Gancho, &s);
    Observar(*p);
    p->Asociar();
    p->Emitir();
    p->Correr();
    TMP_PonerGanchoSincroniza(nullptr, nullptr);
    const size_t confirmadas = Numeros(sig::P_Sync_Minor_con::id).size() + Numeros(sig::P_Activ_Send_End_con::id).size();
    EXPECT_EQ(confirmadas, falla < 8 ? 0u : 3u);
    EXPECT_EQ(p->Finales(1), V{11});
    auto eois = Eois(p->lado[1]);
    ASSERT_FALSE(eois.empty());
    EXPECT_EQ(eois.back()->codigo, 17);
    EXPECT_NE(p->ControlA().completo, 'S');
    EXPECT_NE(p->ControlB().completo, 'S');
  }
}

// Records of 10011 bytes, over several blocks of the sender's read-ahead: a
// record lost after the reader went on to the next block makes the sender
// read again from an earlier block; a read of the buffer that fails makes it
// abort at the first record that reaches into the failed block (SDP 5, end
// code 3) with nothing sent past it, and a new activity resumes and ends
// the transfer.
TEST_F(Rtse, LongRecordsOverTheSendersReadAhead) {
  struct Fallo {
    long long desde;
    static int Gancho(long long posicion, size_t, void* dato) {
      return posicion >= static_cast<Fallo*>(dato)->desde ? 1 : 0;
    }
  };
  const int32_t L = 10011;
  struct Caso {
    int32_t perdido;  // the first SFP of this record is lost
    long long falla;  // reads from this offset on fail (-1: none)
    int32_t hasta;    // the last record of the first activity
    V finales;
  } casos[] = {
      {0, -1, 300, {9}},
      {105, -1, 300, {9}},
      {0, fichero_tampon::OFF_PRIMER_REGISTRO + (2LL << 20), 209, {3, 9}},
  };
  int k = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.perdido * 10 + (c.falla >= 0));
    vistos.clear();
    Pareja p(inst_.path(Con("la", k)), inst_.path(Con("lb", k)), 50, L);
    ++k;
    p.CrearEmision(300);
    Observar(p, c.perdido > 0 ? PierdeLaPrimera(sig::P_Data_ind::id, c.perdido) : nullptr);
    Fallo fallo{c.falla};
    if (c.falla >= 0) LectorTampon::PonerGancho(&Fallo::Gancho, &fallo);
    p.Asociar();
    p.Emitir();
    p.Correr();
    LectorTampon::PonerGancho(nullptr, nullptr);
    ASSERT_FALSE(p.enviados.empty());
    EXPECT_EQ(*std::max_element(p.enviados.begin(), p.enviados.end()), c.hasta);
    if (c.perdido > 0) {
      ASSERT_GT(p.enviados.size(), 151u);
      EXPECT_EQ(p.enviados[150], c.perdido);
      EXPECT_EQ(p.enviados[151], c.perdido + 1);
    }
    if (c.falla >= 0) {
      bool sdp5 = false;
      for (const Visto& v : vistos) sdp5 |= v.tipo == sig::P_Activ_Send_Abort_ind::id && v.digito == 5;
      EXPECT_TRUE(sdp5);
      EXPECT_NE(p.ControlA().completo, 'S');
      EXPECT_EQ(p.lado[0].Emi()->fichero, nullptr);
      // The disk reads again: the next activity resumes from B's point.
      const size_t antes = p.enviados.size();
      p.Emitir();
      p.Correr();
      ASSERT_GT(p.enviados.size(), antes);
      EXPECT_EQ(p.enviados[antes], 201);
    }
    EXPECT_EQ(p.Finales(0), c.finales);
    EXPECT_EQ(p.Identicos(), "");
  }
}

// Every data unit carries its record and nothing else: past the record's
// data part the unit is zero, whatever the memory it was made in held.
TEST_F(Rtse, DataUnitsHoldNothingPastTheirRecord) {
  for (const int32_t L : {100, 12, 10011}) {
    SCOPED_TRACE(L);
    Pareja p(inst_.path(Con("za", L)), inst_.path(Con("zb", L)), 50, L);
    p.CrearEmision(120);
    int unidades = 0, sucias = 0;
    p.guion = [&](Unidad& u) {
      if (u.senal->tipo != sig::P_Data_ind::id) return Accion::kEntregar;
      const T_SFP& sfp = Param<sig::P_Data_ind>(*u.senal);
      const auto* tras = reinterpret_cast<const unsigned char*>(sfp.resto.datos) + (L - 12);
      const auto* fin = reinterpret_cast<const unsigned char*>(&sfp + 1);
      ++unidades;
      sucias += sfp.digito != 0 || sfp.resto.longitud != L || std::any_of(tras, fin, [](unsigned char c) { return c != 0; });
      return Accion::kEntregar;
    };
    p.Asociar();
    p.Emitir();
    p.Correr();
    EXPECT_EQ(unidades, 120);
    EXPECT_EQ(sucias, 0);
    EXPECT_EQ(p.Identicos(), "");
  }
}

// ---- What FTAM orders ----

// Stops the pair when record `n` is about to reach B.
void PararEnRegistro(Pareja& p, int32_t n) {
  p.guion = [n](Unidad& u) {
    return u.senal->tipo == sig::P_Data_ind::id && Param<sig::P_Data_ind>(*u.senal).numero == n ? Accion::kCortar
                                                                                                 : Accion::kEntregar;
  };
}

TEST_F(Rtse, StatusQueriesAndEndsOrderedByFtam) {
  auto p = NuevaPareja(50, 120);
  PararEnRegistro(*p, 30);
  p->Asociar();
  p->Emitir();
  ASSERT_TRUE(p->Correr());
  auto& a = p->lado[0];
  auto& b = p->lado[1];
  // A status query reaches both controllers through their monitors.
  for (auto* l : {&a, &b}) {
    auto q = xGetSignal<sig::ESTS>();
    q->param.asignar("SESION1");
    l->kit->nucleo.Inyectar(std::move(q), l->kit->nucleo.FirstPId(proc::rtse_mon), SDL_NULL, proc::acse_ctl);
    l->kit->Correr();
  }
  ASSERT_FALSE(Estados(a).empty());
  EXPECT_EQ(Estados(a).back()->estado, sts_rtse::kEmitiendo);
  EXPECT_EQ(Estados(a).back()->valor2, 120);
  EXPECT_GE(Estados(a).back()->valor1, 30);
  ASSERT_FALSE(Estados(b).empty());
  EXPECT_EQ(Estados(b).back()->estado, sts_rtse::kRecibiendo);
  EXPECT_EQ(Estados(b).back()->valor1, 29);
  // FTAM of A ends the emission: SDP with its code and sub-code.
  p->cable.clear();
  p->guion = nullptr;
  auto edp = xGetSignal<sig::EDP_req>();
  edp->param = T_FinActividad{3, 5};
  a.kit->nucleo.Inyectar(std::move(edp), a.emi, a.ftam, proc::ftam_ctl);
  Observar(*p);
  p->Correr();
  EXPECT_EQ(a.Emi()->estado(), RtseEmi::E1);
  EXPECT_EQ(a.Emi()->fichero, nullptr);
  EXPECT_EQ(Estados(a).back()->estado, sts_rtse::kFin);
  ASSERT_FALSE(Eois(b).empty());
  EXPECT_EQ(Eois(b).back()->codigo, 46);  // reason 3, sub-code 5 at the receiving side
  EXPECT_EQ(p->Finales(1), V{10});
  EXPECT_EQ(b.Rec()->estado(), RtseRec::R1);
  EXPECT_NE(p->ControlA().completo, 'S');

  // FTAM of B ends a reception: SDR with its code; A aborts with the table's EOI.
  auto q = NuevaPareja(50, 120, "q");
  PararEnRegistro(*q, 30);
  q->Asociar();
  q->Emitir();
  ASSERT_TRUE(q->Correr());
  q->cable.clear();
  q->guion = nullptr;
  auto& qb = q->lado[1];
  auto edr = xGetSignal<sig::EDR_req>();
  edr->param = T_FinActividad{7, 1};
  qb.kit->nucleo.Inyectar(std::move(edr), qb.rec, qb.ftam, proc::ftam_ctl);
  q->Correr();
  EXPECT_EQ(Estados(qb).back()->estado, sts_rtse::kFin);  // it was inside a block
  ASSERT_FALSE(Eois(q->lado[0]).empty());
  EXPECT_EQ(Eois(q->lado[0]).back()->codigo, 52);
  EXPECT_STREQ(Eois(q->lado[0]).back()->texto, "(version)");
  EXPECT_EQ(q->Finales(0), V{10});
  EXPECT_EQ(q->lado[0].Emi()->estado(), RtseEmi::E1);
}

TEST_F(Rtse, ReceptionRequests) {
  // Unanswered: the request goes REINTENTOS + 1 times, then SDR 6 and end 13.
  auto p = NuevaPareja(50, 10);
  p->Asociar();
  auto& b = p->lado[1];
  auto ecr = xGetSignal<sig::ECR_req>();
  ecr->param.sesion.asignar("SESION1");
  b.kit->nucleo.Inyectar(std::move(ecr), b.rec, b.ftam, proc::ftam_ctl);
  Observar(*p, [](Unidad& u) {
    return u.senal->tipo == sig::P_Activ_Receive_Start_ind::id ? Accion::kPerder : Accion::kEntregar;
  });
  p->Correr();
  int pedidas = 0;
  for (const std::string& t : p->tipos) pedidas += t == "P_Activ_Receive_Start.req";
  EXPECT_EQ(pedidas, 3);
  EXPECT_EQ(p->Finales(1), V{fin_rtse::kSinRespuestaPeticion});
  bool sdr6 = false;
  for (const Visto& v : vistos) sdr6 |= v.tipo == sig::P_Activ_Receive_Abort_ind::id && v.digito == 6;
  EXPECT_TRUE(sdr6);

  // Ended by FTAM after the request: SDR goes out and the request is not repeated.
  auto q = NuevaPareja(50, 10, "q");
  q->Asociar();
  auto& qb = q->lado[1];
  ecr = xGetSignal<sig::ECR_req>();
  ecr->param.sesion.asignar("SESION1");
  qb.kit->nucleo.Inyectar(std::move(ecr), qb.rec, qb.ftam, proc::ftam_ctl);
  auto edr = xGetSignal<sig::EDR_req>();
  edr->param = T_FinActividad{7, 0};
  qb.kit->nucleo.Inyectar(std::move(edr), qb.rec, qb.ftam, proc::ftam_ctl);
  q->guion = [](Unidad& u) {
    return u.senal->tipo == sig::P_Activ_Receive_Start_ind::id ? Accion::kPerder : Accion::kEntregar;
  };
  q->Correr();
  pedidas = 0;
  for (const std::string& t : q->tipos) pedidas += t == "P_Activ_Receive_Start.req";
  EXPECT_EQ(pedidas, 1);
  EXPECT_TRUE(q->Finales(1).empty());

  // A request that crosses the sender's own announcement is ignored (EOI 136).
  auto r = NuevaPareja(50, 10, "r");
  r->Asociar();
  r->Emitir();
  r->lado[0].kit->Correr();  // the SCP waits on the wire: A is in E2
  ASSERT_EQ(r->lado[0].Emi()->estado(), RtseEmi::E2);
  auto& ra = r->lado[0];
  auto ind = xGetSignal<sig::P_Activ_Receive_Start_ind>();
  ra.kit->nucleo.Inyectar(std::move(ind), ra.emi, ra.pres, proc::pres_ctl);
  ra.kit->Correr();
  ASSERT_FALSE(Eois(ra).empty());
  EXPECT_EQ(Eois(ra).back()->codigo, 136);
  EXPECT_EQ(ra.Emi()->estado(), RtseEmi::E2);
  r->Correr();
  EXPECT_EQ(r->Identicos(), "");
}

TEST_F(Rtse, SendingACompleteBufferFromTheStartIsReported) {
  auto p = NuevaPareja(50, 10);
  p->Asociar();
  p->Emitir();
  p->Correr();
  ASSERT_EQ(p->Identicos(), "");
  // B lost its buffer: the receiver asks for record 1 of a buffer A shows complete.
  ASSERT_EQ(unlink(p->RutaB().c_str()), 0);
  p->Emitir();
  p->Correr();
  auto eois = Eois(p->lado[0]);
  ASSERT_FALSE(eois.empty());
  EXPECT_EQ(eois.back()->codigo, 187);
  EXPECT_EQ(p->Identicos(), "");
}

// ---- Common handling ----

TEST_F(Rtse, PartnerAbortTable) {
  struct Caso {
    int32_t razon, sub, emisor, receptor;
  } casos[] = {{1, 0, 107, 108}, {2, 9, 48, 50},  {3, 2, 137, 142}, {3, 3, 138, 143}, {3, 4, 139, 144},
               {3, 5, 140, 46},  {3, 6, 141, 46}, {3, 7, 46, 46},   {4, 0, 83, 84},   {5, 0, 10, 11},
               {6, 0, 35, 36},   {7, 1, 52, 53},  {9, 0, 0, 0},     {0, 0, 0, 0}};
  for (const Caso& c : casos) {
    EXPECT_EQ(CodigoEOIAbortoPar(true, c.razon, c.sub), c.emisor) << c.razon << "/" << c.sub;
    EXPECT_EQ(CodigoEOIAbortoPar(false, c.razon, c.sub), c.receptor) << c.razon << "/" << c.sub;
  }
  // Through the controllers: reason 9 sends no EOI but still the end code
  // and the status; reason 7 carries the abort text of its sub-code.
  auto p = NuevaPareja(50, 10);
  p->Asociar();
  struct Aborto {
    int32_t razon, sub;
    int lado;
    int32_t eoi;
    const char* texto;
  } abortos[] = {{9, 4, 1, 0, ""}, {7, 1, 1, 53, "(version)"}, {3, 5, 0, 140, ""}, {3, 5, 1, 46, ""}};
  for (const Aborto& a : abortos) {
    auto& l = p->lado[a.lado];
    const size_t eois = Eois(l).size(), estados = Estados(l).size();
    if (a.lado == 0) {
      auto s = xGetSignal<sig::P_Activ_Receive_Abort_ind>();
      s->param = T_SDX{a.razon, 0, a.sub};
      l.kit->nucleo.Inyectar(std::move(s), l.emi, l.pres, proc::pres_ctl);
    } else {
      auto s = xGetSignal<sig::P_Activ_Send_Abort_ind>();
      s->param = T_SDX{a.razon, 0, a.sub};
      l.kit->nucleo.Inyectar(std::move(s), l.rec, l.pres, proc::pres_ctl);
    }
    l.kit->Correr();
    auto e = Eois(l);
    if (a.eoi == 0) {
      EXPECT_EQ(e.size(), eois);
    } else {
      ASSERT_EQ(e.size(), eois + 1);
      EXPECT_EQ(e.back()->codigo, a.eoi);
      EXPECT_STREQ(e.back()->texto, a.texto);
    }
    ASSERT_EQ(Estados(l).size(), estados + 1);
    EXPECT_EQ(Estados(l).back()->estado, sts_rtse::kFin);
    EXPECT_EQ(p->Finales(a.lado).back(), 10);
    const auto* fin = a.lado == 0 ? static_cast<const Senal*>(l.Ftam()->Ultima<sig::A_Activ_Send_End>())
                                  : static_cast<const Senal*>(l.Ftam()->Ultima<sig::A_Activ_Receive_End>());
    EXPECT_EQ(static_cast<const SenalCon<T_FinActividad>*>(fin)->param.subcodigo, a.sub);
  }
}

TEST_F(Rtse, QueriesOfThePartnersBuffer) {
  auto p = NuevaPareja(50, 120);
  p->Asociar();
  // Before any activity neither side has a buffer to show.
  auto epe = xGetSignal<sig::EPE>();
  epe->param.sesion.asignar("SESION1");
  auto& a = p->lado[0];
  auto& b = p->lado[1];
  b.kit->nucleo.Inyectar(std::move(epe), b.rec, b.ftam, proc::ftam_ctl);
  auto epr = xGetSignal<sig::EPR>();
  epr->param.sesion.asignar("SESION1");
  a.kit->nucleo.Inyectar(std::move(epr), a.emi, a.ftam, proc::ftam_ctl);
  p->Correr();
  auto eop_b = b.Salidas(sig::EOP::id);
  auto eop_a = a.Salidas(sig::EOP::id);
  ASSERT_EQ(eop_b.size(), 1u);
  ASSERT_EQ(eop_a.size(), 1u);
  std::string emisor(Param<sig::EOP>(*eop_b[0]).texto, 60);
  EXPECT_EQ(emisor, std::string("Fichero tampon emisor cerrado o no inicializado") + std::string(12, ' ') + '\0');
  std::string receptor(Param<sig::EOP>(*eop_a[0]).texto, 60);
  EXPECT_EQ(receptor, std::string("Fichero tampon receptor cerrado o no inicializado") + std::string(10, ' ') + '\0');

  // After a transfer each side answers with its control record.
  p->Emitir();
  p->Correr();
  epr = xGetSignal<sig::EPR>();
  epr->param.sesion.asignar("SESION1");
  a.kit->nucleo.Inyectar(std::move(epr), a.emi, a.ftam, proc::ftam_ctl);
  epe = xGetSignal<sig::EPE>();
  epe->param.sesion.asignar("SESION1");
  b.kit->nucleo.Inyectar(std::move(epe), b.rec, b.ftam, proc::ftam_ctl);
  p->Correr();
  auto err = a.Salidas(sig::ERR::id);
  auto ere = b.Salidas(sig::ERE::id);
  ASSERT_EQ(err.size(), 1u);
  ASSERT_EQ(ere.size(), 1u);
  EXPECT_STREQ(Param<sig::ERR>(*err[0]).sesion, "SESION1");
  EXPECT_EQ(Param<sig::ERR>(*err[0]).control.completo, 'S');
  EXPECT_EQ(Param<sig::ERR>(*err[0]).control.cargado, 'C');
  EXPECT_EQ(Param<sig::ERE>(*ere[0]).control.confirmados, 120);
  // The sending side's buffer of the last activity stays open after a query.
  EXPECT_NE(a.Emi()->fichero, nullptr);
}

TEST_F(Rtse, ExpeditedUnitsAndOperatorTexts) {
  auto p = NuevaPareja(50, 10);
  p->Asociar();
  auto& a = p->lado[0];
  auto& b = p->lado[1];
  struct Caso {
    int senal;   // what FTAM of A sends
    int pdu;     // index it sets
    int llega;   // what reaches B's FTAM controller (0: nothing)
  } casos[] = {{sig::EWP_req::id, PDU_SPC, sig::EWP_ind::id},
               {sig::EWP_req::id, PDU_SWP, sig::EWP_ind::id},
               {sig::EWP_res::id, PDU_SWR, sig::EWP_con::id},
               {sig::EWP_res::id, PDU_SRC, sig::EWP_con::id},
               {sig::EWP_req::id, PDU_SMR, 0}};
  for (const Caso& c : casos) {
    const size_t antes = b.Ftam()->recibidas.size();
    std::unique_ptr<SenalCon<T_XMX>> s = c.senal == sig::EWP_req::id ? xGetSignal<sig::EWP_req>() : xGetSignal<sig::EWP_res>();
    s->param.unidad.pdu = c.pdu;
    s->param.unidad.longitud = 2;
    a.kit->nucleo.Inyectar(std::move(s), a.emi, a.ftam, proc::ftam_ctl);
    p->Correr();
    if (c.llega == 0) {
      EXPECT_EQ(b.Ftam()->recibidas.size(), antes) << c.pdu;
    } else {
      ASSERT_EQ(b.Ftam()->recibidas.size(), antes + 1) << c.pdu;
      EXPECT_EQ(b.Ftam()->recibidas.back()->tipo, c.llega);
    }
  }
  // EMP goes with index 18 and comes back unnamed (the route to FTAM).
  b.kit->nucleo.Redirigir(sig::EMP_ind::id, b.ftam);
  auto emp = xGetSignal<sig::EMP_req>();
  emp->param.unidad.longitud = 1;
  a.kit->nucleo.Inyectar(std::move(emp), a.emi, a.ftam, proc::ftam_ctl);
  p->Correr();
  ASSERT_NE(b.Ftam()->Ultima<sig::EMP_ind>(), nullptr);
  EXPECT_EQ(b.Ftam()->Ultima<sig::EMP_ind>()->param.unidad.pdu, PDU_SMP);
  // An operator text from A's FTAM reaches B's environment.
  auto eop = xGetSignal<sig::EOP>();
  eop->param.sesion.asignar("SESION1");
  std::strcpy(eop->param.texto, "HOLA");
  a.kit->nucleo.Inyectar(std::move(eop), a.emi, a.ftam, proc::ftam_ctl);
  p->Correr();
  ASSERT_EQ(b.Salidas(sig::EOP::id).size(), 1u);
  EXPECT_STREQ(Param<sig::EOP>(*b.Salidas(sig::EOP::id)[0]).texto, "HOLA");
  EXPECT_STREQ(Param<sig::EOP>(*b.Salidas(sig::EOP::id)[0]).sesion.texto, "SESION1");
}

TEST_F(Rtse, EndOfAssociationWithSignalsWaitingKeepsThePairInItsClosedState) {
  auto p = NuevaPareja(50, 10);
  p->Asociar();
  auto& b = p->lado[1];
  const SDL_PId rec = b.rec;
  auto ab = xGetSignal<sig::AA_Abort>();
  ab->param.asignar("SESION1");
  b.kit->nucleo.Inyectar(std::move(ab), rec, SDL_NULL, proc::rtse_mon);
  for (int i = 0; i < 2; ++i) {
    auto e = xGetSignal<sig::EPE>();
    b.kit->nucleo.Inyectar(std::move(e), rec, b.ftam, proc::ftam_ctl);
  }
  b.kit->Correr();
  EXPECT_EQ(b.kit->nucleo.IsStopped(rec), 0);
  EXPECT_EQ(b.Rec()->estado(), RtseRec::RCLOSED);
  // With nothing waiting it stops.
  ab = xGetSignal<sig::AA_Abort>();
  ab->param.asignar("SESION1");
  const SDL_PId emi = b.emi;
  b.kit->nucleo.Inyectar(std::move(ab), emi, SDL_NULL, proc::rtse_mon);
  b.kit->Correr();
  EXPECT_EQ(b.kit->nucleo.IsStopped(emi), 1);
}

TEST_F(Rtse, MonitorPairsPerSession) {
  Sistema s = SistemaQuirvenp();
  KitNucleo kit(s);
  Perfil_local local{};
  local.num_max_sesiones = 10;
  kit.perfiles.PonerLocal(local);
  kit.Iniciar();
  const SDL_PId mon = kit.nucleo.FirstPId(proc::rtse_mon);
  const SDL_PId ftam1 = kit.nucleo.CrearSonda(), pres1 = kit.nucleo.CrearSonda();
  const SDL_PId ftam2 = kit.nucleo.CrearSonda(), pres2 = kit.nucleo.CrearSonda();
  auto estab = [&](const char* sesion, SDL_PId f, SDL_PId pr) {
    auto e = xGetSignal<sig::AA_Estab>();
    std::strcpy(e->param.perfil.sesion, sesion);
    e->param.ftam = f;
    e->param.presentacion = pr;
    kit.nucleo.Inyectar(std::move(e), mon, SDL_NULL, proc::acse_ctl);
    kit.Correr();
  };
  auto rtse_id = [&](SDL_PId probe) { return kit.SondaDe(probe)->Ultima<sig::Rtse_Id>()->param; };
  estab("S1", ftam1, pres1);
  estab("S1", ftam2, pres2);
  EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::rtse_emi), 1);
  EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::rtse_rec), 1);
  EXPECT_EQ(rtse_id(ftam1).emisor, rtse_id(ftam2).emisor);
  EXPECT_EQ(rtse_id(pres1).receptor, rtse_id(pres2).receptor);
  const T_Rtse_Id par = rtse_id(ftam2);
  EXPECT_EQ(kit.nucleo.Instancia<RtseEmi>(par.emisor)->estado(), RtseEmi::E1);
  // The end of the association reaches the partners of the latest one.
  auto ab = xGetSignal<sig::AA_Abort>();
  ab->param.asignar("S1");
  kit.nucleo.Inyectar(std::move(ab), mon, SDL_NULL, proc::acse_ctl);
  kit.Correr();
  EXPECT_EQ(rtse_id(ftam2).emisor, SDL_NULL);
  EXPECT_EQ(rtse_id(pres2).receptor, SDL_NULL);
  EXPECT_EQ(kit.SondaDe(ftam1)->Cuenta(sig::Rtse_Id::id), 1);
  EXPECT_EQ(kit.nucleo.IsStopped(par.emisor), 1);
  EXPECT_EQ(kit.nucleo.IsStopped(par.receptor), 1);
  // A new pair in the stopped pair's slot.
  kit.log.lineas.clear();
  estab("S1", ftam1, pres1);
  EXPECT_NE(std::find(kit.log.lineas.begin(), kit.log.lineas.end(), "Alta (S1) - No_Encontrado (1)\n"),
            kit.log.lineas.end());
  EXPECT_NE(rtse_id(ftam1).emisor, par.emisor);
  // A status query reaches both live controllers of the slot.
  auto q = xGetSignal<sig::ESTS>();
  q->param.asignar("S1");
  kit.nucleo.Inyectar(std::move(q), mon, SDL_NULL, proc::acse_ctl);
  kit.Correr();
  // E1 and R1 drop ESTS; nothing is reported, nothing breaks.
  EXPECT_EQ(kit.SalidaDe<sig::EOI_sts>(), nullptr);
  // 500 live pairs: the next session gets none.
  for (int i = 2; i <= 500; ++i) estab(Con("S", i).c_str(), ftam1, pres1);
  const int antes = kit.SondaDe(ftam1)->Cuenta(sig::Rtse_Id::id);
  kit.log.lineas.clear();
  estab("S501", ftam1, pres1);
  EXPECT_EQ(kit.SondaDe(ftam1)->Cuenta(sig::Rtse_Id::id), antes);
  EXPECT_NE(std::find(kit.log.lineas.begin(), kit.log.lineas.end(), "Alta (S501) - No_Hay\n"), kit.log.lineas.end());
  EXPECT_EQ(kit.nucleo.NoOfProcesses(proc::rtse_emi), 500);
}

}  // namespace
