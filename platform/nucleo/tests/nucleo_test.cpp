// Kernel rules as one table of cases over a small test system: ports,
// saving, enabling conditions, continuous signals, creation, PIds, timers,
// stop, routes, probes, scheduling order and the level-2 log lines.
#include "platform/nucleo/nucleo.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/nucleo/kit.h"

namespace {

// Signal types of the test system.
struct SigA { static constexpr int id = 1; using Param = int32_t; };
struct SigB { static constexpr int id = 2; using Param = int32_t; };
struct SigC { static constexpr int id = 3; using Param = int32_t; };
struct SigD { static constexpr int id = 4; using Param = SinParametros; };
struct SigT { static constexpr int id = 5; using Param = SinParametros; };  // timer
struct SigCrea { static constexpr int id = 6; using Param = int32_t; };
struct SigFin { static constexpr int id = 7; using Param = SinParametros; };
struct SigEnv { static constexpr int id = 8; using Param = int32_t; };      // to the environment
struct SigArma { static constexpr int id = 9; using Param = int64_t; };     // arm T at +ms
struct SigDesarma { static constexpr int id = 10; using Param = SinParametros; };
struct SigHalt { static constexpr int id = 11; using Param = SinParametros; };
struct SigVia { static constexpr int id = 12; using Param = SinParametros; };
struct SigPasa { static constexpr int id = 13; using Param = int32_t; };   // passed on to the environment

// These numbers must follow the order of the Proceso calls in SistemaPrueba, because the system
// numbers process types by registration from 0.
enum { kPrueba = 0, kMonitor = 1 };
enum { S1 = 1, S2 = 2 };

// Where the processes of the running test write what they did. The factories take no arguments, so
// instances reach the test's vector through this pointer. They use it unchecked: it must be set
// before the first transition runs.
std::vector<std::string>* g_obs = nullptr;

// The process under test. The table in SistemaPrueba decides which signal leads to which
// transition number here, so both must change together. Transitions leave a line in g_obs where
// the order matters, and the tests set the two flags from outside through Instancia<Prueba>.
class Prueba : public Proceso {
 public:
  // Setting this flag sends no signal, so a C already saved is consumed only when the kernel runs
  // again and asks Condicion once more.
  bool permite_c = false;
  bool continua = false;

 protected:
  int Condicion(int, int) override { return permite_c ? MANEJO_ENTRADA : MANEJO_GUARDAR; }
  // The flag is cleared before 9 is returned, so one setting gives one continuous transition. If
  // it stayed set, transition 9, which keeps the state, would be chosen again without end.
  int Continua(int) override {
    if (!continua) return 0;
    continua = false;
    return 9;
  }
  void Transicion(int t, Senal& s) override {
    auto anota = [&](const std::string& x) { g_obs->push_back(x); };
    switch (t) {
      case 0:
        // The type is tested before the record is read because Param stops the program on a signal
        // of another type. An instance created without a start signal logs "inicio", one created
        // with SigCrea 7 logs "inicio:7".
        anota("inicio" + (EsSenal<SigCrea>(s) ? ":" + std::to_string(Param<SigCrea>(s)) : std::string()));
        SDL_NextState(S1);
        return;
      case 1:  // A in S1
        anota("A" + std::to_string(Param<SigA>(s)));
        SDL_NextState(S2);
        return;
      case 2:  // B in S2
        anota("B" + std::to_string(Param<SigB>(s)));
        SDL_NextState(S1);
        return;
      case 3:  // C under condition
        anota("C" + std::to_string(Param<SigC>(s)));
        // Transitions reachable from both states name the current state as the next one, so they
        // leave the S1/S2 alternation of A and B untouched.
        SDL_NextState(estado());
        return;
      case 4:  // T
        anota("T@" + std::to_string(SDL_Now().ns / 1000000));
        SDL_NextState(estado());
        return;
      case 5: {  // arm T
        // The parameter is in milliseconds and 64 bits wide, so the product in nanoseconds is also
        // computed in 64 bits: 100 becomes 100000000. A negative value gives an expiry in the
        // past.
        SDL_Set(xPlus_SDL_Duration(SDL_Now(), SDL_Duration_Lit(0, Param<SigArma>(s) * 1000000)), SigT::id);
        SDL_NextState(estado());
        return;
      }
      case 6:
        SDL_SimpleReset(SigT::id);
        SDL_NextState(estado());
        return;
      case 7:  // stop
        anota("fin");
        SDL_Stop();
        return;
      case 8: {  // to the environment, without receiver
        auto e = xGetSignal<SigEnv>();
        e->param = 5;
        SDL_Output(std::move(e));
        SDL_NextState(estado());
        return;
      }
      case 9:
        anota("continua");
        SDL_NextState(estado());
        return;
      case 10:
        SDL_Halt();
        SDL_NextState(estado());
        return;
      case 11: {  // A toward the monitor and the environment along their channels
        // The monitor answers this SigCrea with a new instance and a SigA carrying the same
        // number, which is why "inicio:6" and "A6" appear in the log of the case.
        auto a = xGetSignal<SigCrea>();
        a->param = 6;
        SDL_OutputVia(std::move(a), kMonitor);
        auto e = xGetSignal<SigEnv>();
        e->param = 8;
        SDL_OutputVia(std::move(e), DESTINO_ENTORNO);
        SDL_NextState(estado());
        return;
      }
      case 12: {  // the input itself goes on, retyped, to the environment
        // Asking for the wrong type returns null and leaves the signal with the kernel, so the
        // next call can still take it. A further call, after it was taken, finds nothing.
        anota(TomarEntrada<SigA>() == nullptr ? "no es A" : "tomada como A");
        auto e = TomarEntrada<SigPasa>();
        // Changing only the number is valid because SigPasa and SigEnv have the same Param, so
        // both are the same SenalCon<int32_t>. From the output on, `s` must not be read, since it
        // refers to the signal given away.
        e->tipo = SigEnv::id;
        e->param += 1;
        SDL_Output(std::move(e));
        anota(TomarEntrada<SigPasa>() == nullptr ? "ya tomada" : "tomada dos veces");
        SDL_NextState(estado());
        return;
      }
      default:
        return;
    }
  }
};

// A monitor that creates a Prueba for each SigCrea and forwards a SigA to it
// in the same transition.
class Monitor : public Proceso {
 protected:
  // The table lists only SigCrea for this type, so any number other than 0 means a SigCrea and its
  // record can be read without a test.
  void Transicion(int t, Senal& s) override {
    if (t == 0) {
      SDL_NextState(1);
      return;
    }
    auto inicio = xGetSignal<SigCrea>();
    inicio->param = Param<SigCrea>(s);
    // The creation must come before the output, which takes its receiver from OFFSPRING. The child
    // has not run yet, but its start transition goes ahead of the A queued here.
    SDL_Create(kPrueba, std::move(inicio));
    auto a = xGetSignal<SigA>();
    a->param = Param<SigCrea>(s);
    SDL_Output(std::move(a), OFFSPRING);
    // The child is already live, so its PARENT can be looked up. The monitor has reference 1 and
    // the instance made by the test 2, so the first child gives "hijo3padre1".
    g_obs->push_back("hijo" + std::to_string(OFFSPRING.referencia) + "padre" +
                     std::to_string(nucleo().Instancia(OFFSPRING)->PARENT.referencia));
    SDL_NextState(1);
  }
};

Sistema SistemaPrueba() {
  Sistema s;
  // The position in this list fixes the type number, counted from 1, and must agree with the ids
  // of the Sig structs. A name inserted in the middle would shift all the later ones.
  for (const char* n : {"A", "B", "C", "D", "T", "Crea", "Fin", "Env", "Arma", "Desarma", "Halt", "Via", "Pasa"})
    s.Senal(n);
  TipoProceso p("prueba", {"S1", "S2"}, [] { return std::make_unique<Prueba>(); });
  // The two states mirror each other: S1 consumes A and saves B, S2 consumes B and saves A. C
  // depends on the condition in both, and D is listed in neither, so it is dropped.
  p.Entrada(S1, SigA::id, 1).Guardar(S1, SigB::id).Condicionada(S1, SigC::id, 3);
  p.Entrada(S2, SigB::id, 2).Guardar(S2, SigA::id).Condicionada(S2, SigC::id, 3);
  p.Entrada(TODOS_LOS_ESTADOS, SigT::id, 4).Entrada(TODOS_LOS_ESTADOS, SigArma::id, 5);
  p.Entrada(TODOS_LOS_ESTADOS, SigDesarma::id, 6).Entrada(TODOS_LOS_ESTADOS, SigFin::id, 7);
  p.Entrada(TODOS_LOS_ESTADOS, SigEnv::id, 8).Entrada(TODOS_LOS_ESTADOS, SigHalt::id, 10);
  p.Entrada(TODOS_LOS_ESTADOS, SigVia::id, 11).Entrada(TODOS_LOS_ESTADOS, SigPasa::id, 12);
  p.ConContinua(S2);
  s.Proceso(std::move(p));
  TipoProceso m("monitor", {"Wait"}, [] { return std::make_unique<Monitor>(); });
  m.Entrada(1, SigCrea::id, 1);
  s.Proceso(std::move(m));
  // SigCrea accepts any sender, so the environment can reach the monitor without naming a
  // receiver. SigEnv has a route only from kPrueba; the tests that feed it in must address an
  // instance.
  s.Ruta(SigCrea::id, ORIGEN_CUALQUIERA, kMonitor);
  s.Ruta(SigEnv::id, kPrueba, DESTINO_ENTORNO);
  s.Ruta(SigA::id, ORIGEN_CUALQUIERA, kPrueba);
  // Only the monitor is created at the start, so it holds reference 1 in each test and the first
  // instance a test creates holds 2.
  s.yInit = [](Nucleo& n) { n.Crear(kMonitor); };
  return s;
}

template <class Def>
std::unique_ptr<Senal> Con(typename Def::Param v) {
  auto s = xGetSignal<Def>();
  s->param = v;
  return s;
}
template <class Def>
std::unique_ptr<Senal> Sin() {
  return xGetSignal<Def>();
}

// The expected list covers the whole test, so it begins with the "inicio" logged by the instance
// that the fixture creates before the steps run.
struct Caso {
  const char* nombre;
  std::function<void(KitNucleo&, SDL_PId p)> pasos;
  std::vector<std::string> esperado;
};

class NucleoTest : public ::testing::TestWithParam<Caso> {};

TEST_P(NucleoTest, Caso) {
  std::vector<std::string> obs;
  g_obs = &obs;
  Sistema sistema = SistemaPrueba();
  KitNucleo kit(sistema);
  kit.Iniciar();
  SDL_PId p = kit.nucleo.Crear(kPrueba);
  // Running here consumes the start transition, so the steps begin with `p` in S1 and an empty
  // port.
  kit.Correr();
  GetParam().pasos(kit, p);
  EXPECT_EQ(obs, GetParam().esperado);
  g_obs = nullptr;
}

const Caso kCasos[] = {
    {"PuertoFifo",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Con<SigA>(1), p);
       k.Entrada(Con<SigB>(2), p);
       k.Entrada(Con<SigA>(3), p);
       k.Entrada(Con<SigB>(4), p);
       k.Correr();
     },
     {"inicio", "A1", "B2", "A3", "B4"}},
    {"GuardadasConservanOrdenYSeReexaminanTrasCadaTransicion",
     [](KitNucleo& k, SDL_PId p) {
       // In S1 both B are passed over and A3 leads to S2. The scan restarts at the front and finds
       // B1, which leads back to S1; there B2 is saved again and A4 is taken, then B2. Going on
       // from the old position would miss B1.
       k.Entrada(Con<SigB>(1), p);
       k.Entrada(Con<SigB>(2), p);
       k.Entrada(Con<SigA>(3), p);
       k.Entrada(Con<SigA>(4), p);
       k.Correr();
     },
     {"inicio", "A3", "B1", "A4", "B2"}},
    {"InputPortLengthCuentaLasGuardadas",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Con<SigB>(1), p);
       k.Entrada(Con<SigB>(2), p);
       k.Correr();
       g_obs->push_back("len" + std::to_string(k.nucleo.InputPortLength(p)) + "/" +
                        std::to_string(k.nucleo.InputPortLengthI(p, SigB::id)));
     },
     {"inicio", "len2/2"}},
    {"NoListadaSeDescartaYElEstadoSeMantiene",
     [](KitNucleo& k, SDL_PId p) {
       // D disappears without a transition, so it logs nothing and leaves S1 in force; A1 is then
       // consumed and leads to S2 with an empty port.
       k.Entrada(Sin<SigD>(), p);
       k.Entrada(Con<SigA>(1), p);
       k.Correr();
       g_obs->push_back("estado" + std::to_string(k.nucleo.Instancia(p)->estado()) + "len" +
                        std::to_string(k.nucleo.InputPortLength(p)));
     },
     {"inicio", "A1", "estado2len0"}},
    {"CondicionGuardaHastaQuePermite",
     [](KitNucleo& k, SDL_PId p) {
       // C is ahead of A but saved, as the condition refuses it, and stays in the port after A2
       // leads to S2. No new signal arrives before the second run: the changed flag alone releases
       // it.
       k.Entrada(Con<SigC>(1), p);
       k.Entrada(Con<SigA>(2), p);
       k.Correr();
       k.nucleo.Instancia<Prueba>(p)->permite_c = true;
       k.Correr();  // the condition is asked again when the system is idle
     },
     {"inicio", "A2", "C1"}},
    {"CondicionadaTrasConsumidasGuardadasYDescartadas",
     [](KitNucleo& k, SDL_PId p) {
       // In S1, C and B2 are saved, D is dropped and A3 leads to S2. There C is refused again and
       // B2 leads back to S1, where B4 stays saved: one C, one B and no D are left. Consuming C
       // later keeps S1, so B4 still waits at the end.
       k.Entrada(Con<SigC>(1), p);
       k.Entrada(Con<SigB>(2), p);
       k.Entrada(Sin<SigD>(), p);
       k.Entrada(Con<SigA>(3), p);
       k.Entrada(Con<SigB>(4), p);
       k.Correr();
       auto cuentas = [&] {
         g_obs->push_back("C" + std::to_string(k.nucleo.InputPortLengthI(p, SigC::id)) + "/B" +
                          std::to_string(k.nucleo.InputPortLengthI(p, SigB::id)) + "/D" +
                          std::to_string(k.nucleo.InputPortLengthI(p, SigD::id)));
       };
       cuentas();
       k.nucleo.Instancia<Prueba>(p)->permite_c = true;
       k.Correr();  // the waiting C is found behind the saved B when idle
       cuentas();
     },
     {"inicio", "A3", "B2", "C1/B1/D0", "C1", "C0/B1/D0"}},
    {"ContinuaSoloSinNadaConsumible",
     [](KitNucleo& k, SDL_PId p) {
       // After A1 the state is S2 with the flag set, but B2 is waiting and goes first, back to S1,
       // which has no continuous signal. Only after A3 is the port empty in S2, and "continua"
       // appears.
       k.nucleo.Instancia<Prueba>(p)->continua = true;
       k.Entrada(Con<SigA>(1), p);  // to S2, where the continuous signal lives
       k.Entrada(Con<SigB>(2), p);
       k.Correr();
       k.nucleo.Instancia<Prueba>(p)->continua = true;
       k.Entrada(Con<SigA>(3), p);
       k.Correr();
     },
     {"inicio", "A1", "B2", "A3", "continua"}},
    {"CrearYReenviarEnUnaTransicionElInicioVaPrimero",
     [](KitNucleo& k, SDL_PId) {
       // No receiver is given, so the route takes it to the monitor. The monitor's line comes
       // first because its transition ends before the child runs.
       k.Entrada(Con<SigCrea>(7));
       k.Correr();
     },
     {"inicio", "hijo3padre1", "inicio:7", "A7"}},
    {"PIdsNuncaSeReutilizanYStoppedParaCualquierNoVivo",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Sin<SigFin>(), p);
       k.Correr();
       SDL_PId q = k.nucleo.Crear(kPrueba);
       k.Correr();
       // The stopped instance had reference 2 and the new one gets 3. The digits 10111 stand for
       // stopped, live, null, another node with a live reference, and a reference not yet given
       // out.
       g_obs->push_back("ref" + std::to_string(q.referencia) + "stop" + std::to_string(k.nucleo.IsStopped(p)) +
                        std::to_string(k.nucleo.IsStopped(q)) + std::to_string(k.nucleo.IsStopped(SDL_NULL)) +
                        std::to_string(k.nucleo.IsStopped(SDL_PId{99, q.referencia})) +
                        std::to_string(k.nucleo.IsStopped(SDL_PId{q.nodo, 1000})));
       k.Entrada(Con<SigA>(1), p);  // to a stopped instance: lost
       k.Correr();
     },
     {"inicio", "fin", "inicio", "ref3stop10111"}},
    {"TimerExpiraUnaVezYRearmarReemplaza",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Con<SigArma>(100), p);  // at 1000 ms: expiry 1100
       k.Correr();
       k.Avanzar(SDL_Duration_Lit(0, 50000000));
       k.Entrada(Con<SigArma>(100), p);  // at 1050 ms: re-armed to 1150
       k.Correr();
       // The clock now reads 1110, past the first expiry of 1100, and nothing may fire. The next
       // step reaches 1160, past 1150. The log shows 1160 because the transition reads the clock
       // when it runs, not the expiry time. The last second shows that the timer does not repeat.
       k.Avanzar(SDL_Duration_Lit(0, 60000000));
       k.Avanzar(SDL_Duration_Lit(0, 50000000));
       k.Avanzar(SDL_Duration_Lit(1, 0));
     },
     {"inicio", "T@1160"}},
    {"ResetQuitaTambienLaExpiracionEncolada",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Con<SigArma>(100), p);
       k.Correr();
       k.Entrada(Sin<SigDesarma>(), p);
       // Only the clock moves here, so the reset is still unconsumed when TomarTimers queues the
       // expiry behind it. Letting the kernel run first would cancel the timer before it was due
       // and leave the queued case untested.
       k.reloj.Avanzar(SDL_Duration_Lit(1, 0));
       k.nucleo.TomarTimers();  // the expiry now waits in the port behind the reset
       g_obs->push_back("puerto" + std::to_string(k.nucleo.InputPortLengthI(p, SigT::id)));
       k.Correr();
       g_obs->push_back("puerto" + std::to_string(k.nucleo.InputPortLength(p)));
     },
     {"inicio", "puerto1", "puerto0"}},
    {"ExpiracionPasadaDisparaEnSeguida",
     [](KitNucleo& k, SDL_PId p) {
       // The clock stands at 1000 ms, so the expiry lies at 995 and the timer signal is consumed
       // in the same run, without any advance.
       k.Entrada(Con<SigArma>(-5), p);
       k.Correr();
     },
     {"inicio", "T@1000"}},
    {"StopDescartaPuertoYTimers",
     [](KitNucleo& k, SDL_PId p) {
       // The timer is set for 1100 ms before the stop is consumed. Advancing a full second
       // afterwards must leave no "T@" line.
       k.Entrada(Con<SigArma>(100), p);
       k.Entrada(Sin<SigFin>(), p);
       k.Entrada(Con<SigB>(1), p);
       k.Correr();
       SDL_Time t;
       g_obs->push_back(k.nucleo.ProximoTimer(&t) ? "timer" : "sin timer");
       k.Avanzar(SDL_Duration_Lit(1, 0));
     },
     {"inicio", "fin", "sin timer"}},
    {"SalidaAlEntornoPorRuta",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Con<SigEnv>(0), p);
       k.Correr();
       // The output carries 5 while the input carried 0, so a signal merely passed through would
       // not satisfy the check. Sender and receiver were not set by the transition; the kernel
       // fills them in.
       auto* e = k.SalidaDe<SigEnv>();
       g_obs->push_back(e != nullptr && e->param == 5 && e->sender == p && e->receiver == k.nucleo.yEnvR_env()
                            ? "env ok"
                            : "env mal");
     },
     {"inicio", "env ok"}},
    {"EntradaTomadaSaleSinCopia",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Con<SigPasa>(41), p);
       // This A follows in the port to show that the kernel carries on normally after a transition
       // has taken its input away.
       k.Entrada(Con<SigA>(1), p);
       k.Correr();
       auto* e = k.SalidaDe<SigEnv>();
       g_obs->push_back(e != nullptr && e->param == 42 && e->sender == p ? "env 42" : "env mal");
     },
     {"inicio", "no es A", "ya tomada", "A1", "env 42"}},
    {"RedireccionASondaYSondaEnviaConSenderElegido",
     [](KitNucleo& k, SDL_PId p) {
       SDL_PId sonda = k.nucleo.CrearSonda();
       // The override wins over the route to the monitor, so no child is created and no "hijo"
       // line appears.
       k.nucleo.Redirigir(SigCrea::id, sonda);
       k.Entrada(Con<SigCrea>(4));
       k.Correr();
       Sonda* s = k.SondaDe(sonda);
       g_obs->push_back("sonda" + std::to_string(s->Cuenta(SigCrea::id)) + "sender_env" +
                        std::to_string(s->recibidas[0]->sender == k.nucleo.yEnvR_env()));
       // Reference 77 names no instance here; the sender is only stamped on the signal. The
       // receiver keeps it in SENDER after the transition, where it can still be read.
       SDL_PId falso{k.nucleo.nodo(), 77};
       s->Enviar(Con<SigA>(9), p, falso);
       k.Correr();
       g_obs->push_back("SENDER" + std::to_string(k.nucleo.Instancia(p)->SENDER.referencia));
     },
     {"inicio", "sonda1sender_env1", "A9", "SENDER77"}},
    {"SalidaPorCanalElegido",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Sin<SigVia>(), p);
       k.Correr();
       auto* e = k.SalidaDe<SigEnv>();
       g_obs->push_back(e != nullptr && e->param == 8 ? "env 8" : "sin env");
     },
     {"inicio", "hijo3padre1", "inicio:6", "A6", "env 8"}},
    {"HaltDetieneElPlanificador",
     [](KitNucleo& k, SDL_PId p) {
       k.Entrada(Sin<SigHalt>(), p);
       // This A stays unconsumed: the halt in the transition before it ends the scheduling, so no
       // "A1" is logged.
       k.Entrada(Con<SigA>(1), p);
       k.Correr();
       g_obs->push_back(k.nucleo.Detenido() ? "detenido" : "sigue");
     },
     {"inicio", "detenido"}},
    {"UtilidadesDeProcesos",
     [](KitNucleo& k, SDL_PId p) {
       SDL_PId q = k.nucleo.Crear(kPrueba);
       SDL_PId r = k.nucleo.Crear(kPrueba);
       k.Correr();
       // With three instances live this part gives "31110": three processes, p is the first, q
       // follows p, nothing follows r, and q is of type 0.
       std::string x = std::to_string(k.nucleo.NoOfProcesses(kPrueba)) +
                       std::to_string(k.nucleo.FirstPId(kPrueba) == p) + std::to_string(k.nucleo.SucPId(p) == q) +
                       std::to_string(k.nucleo.SucPId(r) == SDL_NULL) + std::to_string(k.nucleo.GetIdNode(q));
       k.nucleo.Kill(q);
       // With q gone, r follows p directly and the broadcast reaches two instances, which adds
       // "12". Both then stop on SigFin, so nothing is left to kill or count and r is stopped:
       // "001".
       x += std::to_string(k.nucleo.SucPId(p) == r) + std::to_string(k.nucleo.Broadcast(kPrueba, SigFin::id, SDL_NULL));
       k.Correr();
       x += std::to_string(k.nucleo.KillAll(kPrueba)) + std::to_string(k.nucleo.NoOfProcesses(kPrueba)) +
            std::to_string(k.nucleo.IsStopped(r));
       g_obs->push_back(x);
     },
     {"inicio", "inicio", "inicio", "fin", "fin", "3111012001"}},
};

// The case names become test names, so they must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Reglas, NucleoTest, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nombre); });

TEST(NucleoLogTest, LineasDeNivelDosYTraza) {
  std::vector<std::string> obs;
  g_obs = &obs;
  Sistema sistema = SistemaPrueba();
  KitNucleo kit(sistema);
  kit.Iniciar();
  SDL_PId p = kit.nucleo.Crear(kPrueba);
  // Tracing starts after the monitor has run and `p` has been created, so the trace begins with
  // the start transition of `p`, while the log also holds the monitor's lines.
  kit.nucleo.Trazar(true);
  kit.Correr();
  kit.Entrada(Con<SigA>(1), p);
  kit.Entrada(Sin<SigD>(), p);
  kit.Correr();
  // Start transitions have no "SIG" line, and the dropped D leaves nothing at all in the log; only
  // the trace below records it.
  EXPECT_EQ(kit.log.lineas, (std::vector<std::string>{"PRS monitor\n", "STS(Wait)\n", "PRS prueba\n", "STS(S1)\n",
                                                      "PRS prueba\n", "SIG(A)\n", "STS(S2)\n"}));
  EXPECT_EQ(kit.nucleo.Traza(),
            (std::vector<std::string>{"inicio prueba 2", "estado prueba 2 S1", "salida A de env a prueba 2",
                                      "salida D de env a prueba 2", "consume A en prueba 2", "estado prueba 2 S2",
                                      "descarta D en prueba 2"}));
  g_obs = nullptr;
}

TEST(NucleoEntornoTest, ValoresDeAjustes) {
  Sistema sistema = SistemaPrueba();
  KitNucleo kit(sistema);
  EXPECT_EQ(kit.nucleo.getTIdle(), SDL_Duration_Lit(600, 0));
  EXPECT_EQ(kit.nucleo.xenv_get(1), 10);
  // The settings are changed after the kernel was built and still take effect, since they are
  // looked up at each call. A value that is not a number, such as "x" below, gives the default
  // again.
  kit.contexto.ajustes["QVN_TIDLE"] = "30";
  kit.contexto.ajustes["QVN_AVANCE"] = "0";
  EXPECT_EQ(kit.nucleo.getTIdle(), SDL_Duration_Lit(30, 0));
  EXPECT_EQ(kit.nucleo.xenv_get(1), 0);
  kit.contexto.ajustes["QVN_TIDLE"] = "x";
  EXPECT_EQ(kit.nucleo.getTIdle(), SDL_Duration_Lit(600, 0));
  EXPECT_EQ(kit.nucleo.xenv_get(2), 0);
  kit.entorno.listo = 0;
  EXPECT_EQ(kit.nucleo.xOutReady(0, 5, 200), 0);
  EXPECT_EQ(xMult_SDL_Duration(SDL_Duration_Lit(2, 0), 1.5), SDL_Duration_Lit(3, 0));
}

// Signals whose storage is reused: a new one starts zeroed whatever the last
// one left, copies are independent, and signals made in a thread that has
// ended are freed in another.
struct Grande { static constexpr int id = 1; using Param = std::array<uint8_t, 8192>; };

// Freed blocks are handed back last in, first out. At the end of each round the copy is freed
// before `s`, so the next round gets the block that `s` left full of 0x5A, and only the
// constructor's zeroing makes the check hold. Under AddressSanitizer no block is kept, and the
// checks hold without reuse.
TEST(NucleoSenalesTest, AlmacenReutilizadoEmpiezaACeroYCruzaHilos) {
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    auto s = xGetSignal<Grande>();
    for (uint8_t b : s->param) ASSERT_EQ(b, 0);
    s->param.fill(0xA5);
    auto c = s->Copia();
    s->param.fill(0x5A);
    EXPECT_EQ(Param<Grande>(*c)[100], 0xA5);
  }
  std::vector<std::unique_ptr<Senal>> hechas;
  // The thread's own reserve ends with it, while its eight signals live on in the vector. The join
  // comes before any reading, so the two threads never use the vector at once.
  std::thread([&] {
    for (int i = 0; i < 8; ++i) {
      auto s = xGetSignal<Grande>();
      s->param.fill(static_cast<uint8_t>(i));
      hechas.push_back(std::move(s));
    }
  }).join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Param<Grande>(*hechas[static_cast<size_t>(i)])[8191], i);
  // These blocks were allocated in the ended thread and now go to the reserve of this one, so the
  // next signal is built on one of them and must again start zeroed.
  hechas.clear();
  auto s = xGetSignal<Grande>();
  for (uint8_t b : s->param) ASSERT_EQ(b, 0);
}

}  // namespace
