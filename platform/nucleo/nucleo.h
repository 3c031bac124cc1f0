// libnucleo: the SDL kernel that runs a protocol system.
//
// A kernel (class Nucleo) is one object with no process-wide state: it owns
// the process instances of one system, their input ports and timers, and
// schedules one transition at a time. The system describes itself once
// (Sistema: signal types, process types with their handling tables, routes
// of signals sent without receiver); its installation comes through the
// Contexto (profiles, settings, clock, log); its environment through an
// Entorno (the bridge to the engine's queue, or the test kit).
//
// Rules the kernel applies:
// - PIds {node, reference}: node is the stamp given at construction, and
//   references count from 1 and are never reused. IsStopped is 1 for every
//   PId that does not name a live instance (SDL_NULL, stopped, foreign).
// - Each process type has states numbered from 1 (state 0 is the start
//   state) and, per state and signal type, a handling code: 0 drop (also
//   every signal not listed), 1 input (run the transition with its number),
//   2 save, 3 input under the state's enabling condition (Condicion answers 1
//   or 2). Ports are FIFO; the port is scanned in arrival order, skipping
//   saved signals (which keep their order), and scanned again from the start
//   after every transition. With nothing consumable, a state marked with a
//   continuous signal asks Continua for a transition number (0: none).
// - SDL_Create queues the new instance's start transition (number 0, run
//   before anything in its port) and sets the creator's OFFSPRING and the new
//   PARENT at once, so the creator can create and forward in one transition.
// - Timers are signal types sent to SELF: one pending expiry per instance and
//   timer; SDL_Set again re-arms; SDL_SimpleReset also removes an expiry
//   already queued in the port; an expiry not in the future is queued at
//   once; SDL_Stop drops the port and the timers.
// - Scheduling is deterministic: a FIFO of ready instances. Due timers and
//   the environment's messages are taken between transitions, at least every
//   kTransicionesPorSondeo transitions and whenever nothing is ready.
// - Level-2 log lines through the context: "PRS %s\n" (process name) before
//   each transition, "SIG(%s)\n" for the consumed signal, "STS(%s)\n" at every
//   SDL_NextState. Procedures log "PRD %s\n" (Proceso::Procedimiento).
//
// Single-threaded: a kernel and its processes are used from one thread.
#pragma once

#include <cstdarg>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/nucleo/contexto.h"
#include "platform/nucleo/pid.h"
#include "platform/nucleo/senal.h"
#include "platform/nucleo/tiempo.h"

class Nucleo;
class Proceso;
class Sonda;

// "No receiver": SDL_Output along the route of the signal type.
inline constexpr SDL_PId xNotDefPId{-1, -1};

// Handling codes of a state's table.
enum CodigoManejo : uint8_t {
  MANEJO_DESCARTAR = 0,
  MANEJO_ENTRADA = 1,
  MANEJO_GUARDAR = 2,
  MANEJO_CONDICION = 3,
};

// Destination of a route: a process type (its first live instance, the
// monitor) or the environment.
inline constexpr int DESTINO_ENTORNO = -1;
// Sender of a route entry: any process type.
inline constexpr int ORIGEN_CUALQUIERA = -1;
// In handling-table calls: every state of the process type.
inline constexpr int TODOS_LOS_ESTADOS = -1;

// A signal type of the system.
struct TipoSenal {
  std::string nombre;  // as written in the log ("T_Connect.req", "WBLOCK")
};

// A process type: name, states, handling table and factory.
class TipoProceso {
 public:
  TipoProceso(std::string nombre, std::vector<std::string> estados,
              std::function<std::unique_ptr<Proceso>()> crear);

  // Handling of `senal` in `estado` (TODOS_LOS_ESTADOS: each state).
  TipoProceso& Entrada(int estado, int senal, int transicion);
  TipoProceso& Guardar(int estado, int senal);
  TipoProceso& Condicionada(int estado, int senal, int transicion);
  TipoProceso& Descartar(int estado, int senal);
  // The state has a continuous signal (Proceso::Continua is asked).
  TipoProceso& ConContinua(int estado);

  const std::string& nombre() const { return nombre_; }
  int estados() const { return static_cast<int>(estados_.size()); }
  // Name of state n (1..estados()); "START" for 0.
  const std::string& NombreEstado(int n) const;
  struct Manejo {
    uint8_t codigo = MANEJO_DESCARTAR;
    int transicion = 0;
  };
  Manejo Buscar(int estado, int senal) const {
    if (estado < 1 || estado > estados() || senal < 0) return {};
    const auto& fila = tabla_[static_cast<size_t>(estado)];
    return static_cast<size_t>(senal) < fila.size() ? fila[static_cast<size_t>(senal)] : Manejo{};
  }
  bool TieneContinua(int estado) const;
  // The signal types handled under the enabling condition in `estado`.
  const std::vector<int>& Condicionadas(int estado) const;
  std::unique_ptr<Proceso> Crear() const { return crear_ ? crear_() : nullptr; }

 private:
  void Poner(int estado, int senal, Manejo m);
  std::string nombre_;
  std::vector<std::string> estados_;
  std::function<std::unique_ptr<Proceso>()> crear_;
  // [estado][senal], dense (signal types are numbered densely from 1): a
  // lookup per scanned signal is one index.
  std::vector<std::vector<Manejo>> tabla_;
  std::vector<bool> continua_;
  std::vector<std::vector<int>> condicionadas_;  // [estado]: types with MANEJO_CONDICION
};

// The description of a protocol system: its signal types (numbered from 1 in
// the order of Senal), process types (numbered from 0 in the order of
// Proceso), routes, and the start function (yInit) that creates the first
// instances.
class Sistema {
 public:
  // Adds a signal type; returns its number (1, 2, ...).
  int Senal(const std::string& nombre);
  // Adds a process type; returns its number (0, 1, ...).
  int Proceso(TipoProceso tipo);
  // A signal of type `senal` sent without receiver by an instance of type
  // `origen` (ORIGEN_CUALQUIERA: any, the environment too) goes to the first
  // live instance of `destino`, or to the environment (DESTINO_ENTORNO).
  // The most specific entry (the sender's own type) wins.
  void Ruta(int senal, int origen, int destino);

  const TipoSenal& TipoDeSenal(int n) const { return senales_.at(static_cast<size_t>(n - 1)); }
  int NumSenales() const { return static_cast<int>(senales_.size()); }
  const TipoProceso& TipoDeProceso(int n) const { return procesos_.at(static_cast<size_t>(n)); }
  TipoProceso& TipoDeProceso(int n) { return procesos_.at(static_cast<size_t>(n)); }
  int NumProcesos() const { return static_cast<int>(procesos_.size()); }
  // Route of `senal` from `origen`: a process type, DESTINO_ENTORNO, or -2 none.
  int Destino(int senal, int origen) const;
  // Name of a signal type ("SGN-<n>" for an unknown number).
  std::string NombreSenal(int n) const;

  // Start of the system (the kernel calls it once from Iniciar).
  std::function<void(Nucleo&)> yInit;

 private:
  std::vector<TipoSenal> senales_;
  std::vector<TipoProceso> procesos_;
  // [senal][origen + 1] -> destino; origen -1 is any sender.
  std::vector<std::vector<int>> rutas_;
};

// The environment of a system: the far end of the channels to the
// environment (libentorno in the engine, the test kit in tests).
class Entorno {
 public:
  virtual ~Entorno() = default;
  // A signal output toward the environment (receiver yEnvR_env).
  virtual void Salida(Nucleo& nucleo, std::unique_ptr<Senal> senal) = 0;
  // Takes what the environment has for the system (Nucleo::EntradaEntorno)
  // without waiting beyond `espera_ms` (0: do not wait).
  virtual void Sondear(Nucleo& nucleo, int espera_ms) = 0;
  // xOutReady: non-zero while the way toward `identidad` takes a message.
  virtual int OutReady(int flags, int identidad, int limite) {
    (void)flags, (void)identidad, (void)limite;
    return 1;
  }
  // Calls `aviso` once, as soon as OutReady(flags, identidad, limite) would
  // answer non-zero (an environment without that event never calls it, and
  // the caller's own time-out stays its longest wait). Calls still owed are
  // dropped by CancelarAvisos (the kernel's end).
  virtual void AvisarListo(int identidad, int limite, std::function<void()> aviso) {
    (void)identidad, (void)limite, (void)aviso;
  }
  virtual void CancelarAvisos() {}
};

// Base of every process instance. A process type's class derives from it,
// keeps the instance's variables as members, and implements Transicion.
class Proceso {
 public:
  virtual ~Proceso() = default;

  // The instance's identity and partners, as SDL names them.
  SDL_PId SELF = SDL_NULL;
  SDL_PId PARENT = SDL_NULL;
  SDL_PId OFFSPRING = SDL_NULL;
  SDL_PId SENDER = SDL_NULL;  // sender of the signal being consumed
  int estado() const { return estado_; }
  int tipo() const { return tipo_; }
  Nucleo& nucleo() const { return *nucleo_; }
  const std::string& nombre() const;

 protected:
  // Runs transition `numero` for the signal `senal` (the start signal for
  // number 0, a continuous transition with an empty signal of type 0).
  virtual void Transicion(int numero, Senal& senal) = 0;
  // Enabling condition of `estado` for a signal of type `senal`: 1 input, 2 save.
  virtual int Condicion(int estado, int senal) {
    (void)estado, (void)senal;
    return MANEJO_GUARDAR;
  }
  // Continuous signal of `estado`: a transition number, or 0 for none.
  virtual int Continua(int estado) {
    (void)estado;
    return 0;
  }

  // ---- Operations for transitions ----
  void SDL_NextState(int estado);
  void SDL_Stop();
  void SDL_Halt();
  // Queues `senal` at `receptor` (xNotDefPId: along the route of its type).
  void SDL_Output(std::unique_ptr<Senal> senal, SDL_PId receptor = xNotDefPId);
  // Queues `senal` along one channel: at the first live instance of
  // `tipo_destino`, or toward the environment with DESTINO_ENTORNO (for a
  // signal type whose route depends on the channel; route overrides apply).
  void SDL_OutputVia(std::unique_ptr<Senal> senal, int tipo_destino);
  // Creates an instance of `tipo` with the start signal (null: none).
  SDL_PId SDL_Create(int tipo, std::unique_ptr<Senal> inicio = nullptr);
  void SDL_Set(SDL_Time expira, int timer);
  void SDL_SimpleReset(int timer);
  SDL_Time SDL_Now() const;
  // Ends a wait on a busy way early: the timer `timer` of this instance,
  // when still set, expires as soon as the way toward `identidad` takes
  // messages again (xOutReady with `limite` non-zero). The timer stays the
  // longest wait; a repeated request for the same wait is one.
  void xAvisoOutReady(int identidad, int limite, int timer);
  // Takes the signal being consumed from the kernel when it is of the type
  // `Def` (else, and outside an input transition, null): a transition that
  // passes the record on retypes and outputs this signal instead of copying
  // the record into a new one. The transition's `senal` is not used after
  // the taken signal is output or dropped.
  template <class Def>
  std::unique_ptr<SenalCon<typename Def::Param>> TomarEntrada() {
    std::unique_ptr<Senal>* e = EntradaEnCurso();
    if (e == nullptr || !*e || (*e)->tipo != Def::id) return nullptr;
    return std::unique_ptr<SenalCon<typename Def::Param>>(
        static_cast<SenalCon<typename Def::Param>*>(e->release()));
  }
  // The record of `senal` (the signal being consumed) in a signal of the
  // type `Def`: the signal itself when it is one (taken as TomarEntrada
  // does), else a new one with a copy of the record, for a transition that
  // other input types carrying the same record reach too.
  template <class Def>
  std::unique_ptr<SenalCon<typename Def::Param>> TomarOCopiar(const Senal& senal) {
    std::unique_ptr<SenalCon<typename Def::Param>> s = TomarEntrada<Def>();
    if (s == nullptr) {
      s = xGetSignal<Def>();
      s->param = static_cast<const SenalCon<typename Def::Param>&>(senal).param;
    }
    return s;
  }
  // Logs "PRD %s\n" at level 2: the start of a procedure.
  void Procedimiento(const char* nombre) const;
  const Contexto& contexto() const;
  // printf-like line through the context's log.
  void Log(unsigned nivel, const char* formato, ...) const __attribute__((format(printf, 3, 4)));

 private:
  friend class Nucleo;
  std::unique_ptr<Senal>* EntradaEnCurso() const;
  Nucleo* nucleo_ = nullptr;
  int tipo_ = 0;
  int estado_ = 0;
  bool parado_ = false;
  bool inicio_pendiente_ = false;
  bool en_cola_ = false;
  bool sonda_ = false;  // a probe: consumes every signal with transition 1
  std::unique_ptr<Senal> inicio_;
  std::deque<std::unique_ptr<Senal>> puerto_;
  // Signals in the port per signal type (SondearContinuas asks whether one
  // of a state's conditioned types waits without scanning a deep port).
  std::vector<int> en_puerto_;
  void AlPuerto(std::unique_ptr<Senal> s);
  // Takes the signal at `it` out of the port; `it` then names the next one.
  std::unique_ptr<Senal> DelPuerto(std::deque<std::unique_ptr<Senal>>::iterator* it);
  void VaciarPuerto();
  bool EsperaTipo(int tipo) const {
    return tipo >= 0 && static_cast<size_t>(tipo) < en_puerto_.size() && en_puerto_[static_cast<size_t>(tipo)] > 0;
  }
  std::map<int, std::pair<SDL_Time, uint64_t>> timers_;  // timer -> key in Nucleo::timers_
};

// The kernel.
class Nucleo {
 public:
  // Transitions run between two looks at timers and the environment.
  static constexpr int kTransicionesPorSondeo = 32;

  // `nodo` stamps the PIds of this run (not 0); the engine uses a stamp of
  // its start. The system, context and environment outlive the kernel.
  Nucleo(const Sistema& sistema, const Contexto& contexto, Entorno& entorno, int64_t nodo);
  ~Nucleo();
  Nucleo(const Nucleo&) = delete;
  Nucleo& operator=(const Nucleo&) = delete;

  // Calls the system's yInit once.
  void Iniciar();
  // Runs until SDL_Halt: transitions, timers and the environment (which
  // waits at most `espera_max_ms` when nothing is ready).
  void Ejecutar(int espera_max_ms = 10);
  // One step: takes due timers when it is time, then runs one transition of
  // the first ready instance. False when nothing was ready.
  bool Paso();
  // Steps until nothing is ready (due timers taken, the environment asked
  // without waiting); returns the transitions run. Stops after `maximo`.
  int EjecutarHastaInactivo(int maximo = 1000000);
  bool Detenido() const { return detenido_; }
  void Detener() { detenido_ = true; }

  // ---- What the environment and the kit use ----
  // A signal from the environment: to `receptor`, or along its route from
  // the environment when xNotDefPId. Its sender is yEnvR_env unless set.
  void EntradaEntorno(std::unique_ptr<Senal> senal, SDL_PId receptor = xNotDefPId);
  // Queues a signal with a chosen sender (probes, tests).
  void Inyectar(std::unique_ptr<Senal> senal, SDL_PId receptor, SDL_PId sender, int tipo_origen);
  // The environment's process record: the far end of the environment channels.
  SDL_PId yEnvR_env() const { return {nodo_, 0}; }
  // Route overrides: every routed signal of type `senal` goes to `destino`.
  void Redirigir(int senal, SDL_PId destino) { redirecciones_[senal] = destino; }
  // Instances of `tipo` created from now on are probes (see kit.h).
  void SustituirPorSonda(int tipo) { sustituidos_[tipo] = true; }
  // Called with every probe made in place of a substituted type, before its
  // first input (to install its answers).
  void AlCrearSonda(std::function<void(Sonda&)> f) { al_crear_sonda_ = std::move(f); }
  bool EsSustituido(int tipo) const { return sustituidos_.count(tipo) != 0; }
  // Creates an instance of `tipo` outside any transition (yInit, tests).
  SDL_PId Crear(int tipo, std::unique_ptr<Senal> inicio = nullptr, SDL_PId padre = SDL_NULL);
  // Creates a probe of no process type (see Sonda); its routed outputs
  // follow the routes of senders of any type.
  SDL_PId CrearSonda();

  // ---- Inspection ----
  // The live instance named by `pid`, or null.
  Proceso* Instancia(SDL_PId pid) const;
  template <class T>
  T* Instancia(SDL_PId pid) const {
    return dynamic_cast<T*>(Instancia(pid));
  }
  // The signal types waiting in the port, in order.
  std::vector<int> Puerto(SDL_PId pid) const;
  // Kernel events, when tracing is on: "crea", "salida", "consume", "guarda",
  // "descarta", "estado", "para", "timer", "expira", "entorno" lines.
  void Trazar(bool si) { trazando_ = si; }
  const std::vector<std::string>& Traza() const { return traza_; }
  void BorrarTraza() { traza_.clear(); }
  // Queues the expiries that are due now in their instances' ports.
  void TomarTimers();
  // Expires the timer `timer` of `pid` now, when it is set.
  void AdelantarTimer(SDL_PId pid, int timer);
  // When the next timer expires (false: none pending).
  bool ProximoTimer(SDL_Time* cuando) const;

  // ---- Process utilities ----
  int GetIdNode(SDL_PId pid) const;  // process type, -1 when not live
  SDL_PId Kill(SDL_PId pid);
  int KillAll(int tipo);
  SDL_PId FirstPId(int tipo) const;
  SDL_PId SucPId(SDL_PId pid) const;
  int InputPortLength(SDL_PId pid) const;
  int InputPortLengthI(SDL_PId pid, int senal) const;
  int NoOfProcesses(int tipo) const;
  int IsStopped(SDL_PId pid) const;
  int Broadcast(int tipo, int senal, SDL_PId sender);

  // ---- Environment values ----
  int xOutReady(int flags, int identidad, int limite) { return entorno_.OutReady(flags, identidad, limite); }
  // Duration of the idle timer: setting QVN_TIDLE in seconds, default 600.
  SDL_Duration getTIdle() const;
  // xenv_get(1): progress-report step in percent (setting QVN_AVANCE,
  // default 10; 0 none). Other keys: 0.
  int xenv_get(int clave) const;

  const Sistema& sistema() const { return sistema_; }
  const Contexto& contexto() const { return contexto_; }
  Entorno& entorno() { return entorno_; }
  SDL_Time Ahora() const { return contexto_.reloj->Ahora(); }
  int64_t nodo() const { return nodo_; }

 private:
  friend class Proceso;
  struct ClaveTimer {
    SDL_Time cuando;
    uint64_t orden;
    auto operator<=>(const ClaveTimer&) const = default;
  };
  struct Timer {
    int64_t referencia;
    int tipo;
  };

  Proceso* Vivo(SDL_PId pid) const;
  void Encolar(Proceso& p);
  void Entregar(std::unique_ptr<Senal> senal, SDL_PId receptor, int tipo_origen, int via = -2);
  bool Ejecutar1(Proceso& p);
  void CorrerTransicion(Proceso& p, int numero, Senal& senal);
  void QuitarTimer(Proceso& p, int timer);
  void Expirar(Proceso& p, int timer);
  void Parar(Proceso& p);
  void Log2(const char* formato, const std::string& texto) const;
  void Anotar(const std::string& evento);
  void SondearContinuas();
  std::string Nombre(SDL_PId pid) const;

  const Sistema& sistema_;
  const Contexto& contexto_;
  Entorno& entorno_;
  int64_t nodo_;
  int64_t siguiente_ref_ = 1;
  bool detenido_ = false;
  bool iniciado_ = false;
  std::map<int64_t, std::unique_ptr<Proceso>> vivos_;  // by reference
  std::deque<int64_t> listos_;
  std::map<ClaveTimer, Timer> timers_;
  uint64_t orden_timer_ = 0;
  std::set<std::tuple<int, int64_t, int>> avisos_;  // (identidad, referencia, timer) owed by the environment
  int desde_sondeo_ = 0;
  Proceso* actual_ = nullptr;
  std::unique_ptr<Senal>* entrada_ = nullptr;  // the input signal of the transition running
  std::vector<std::unique_ptr<Proceso>> por_borrar_;
  std::map<int, SDL_PId> redirecciones_;
  std::map<int, bool> sustituidos_;
  std::function<void(Sonda&)> al_crear_sonda_;
  bool trazando_ = false;
  std::vector<std::string> traza_;
};

// A probe: an instance that consumes every signal in any state, keeps a copy
// of each (the start signal included, when there is one) and may answer from
// a script. It stands in place of a process of a substituted type
// (Nucleo::SustituirPorSonda), or alone (Nucleo::CrearSonda) as the target of
// route overrides and direct outputs.
class Sonda : public Proceso {
 public:
  // Inputs so far, oldest first.
  std::vector<std::unique_ptr<Senal>> recibidas;
  // Called after each input is recorded, inside the probe's transition, so
  // it may Enviar.
  std::function<void(Sonda&, Senal&)> al_recibir;

  // Outputs a signal from the probe: to `receptor` (xNotDefPId: routed as
  // from the probe's type) with SENDER `sender` (SDL_NULL: the probe itself).
  // Outside a transition the signal is queued directly.
  void Enviar(std::unique_ptr<Senal> senal, SDL_PId receptor = xNotDefPId, SDL_PId sender = SDL_NULL);
  // Number of recorded inputs of signal type `tipo`.
  int Cuenta(int tipo) const;
  // The last recorded input of type `Def`, or null.
  template <class Def>
  const SenalCon<typename Def::Param>* Ultima() const {
    for (auto it = recibidas.rbegin(); it != recibidas.rend(); ++it)
      if ((*it)->tipo == Def::id) return static_cast<const SenalCon<typename Def::Param>*>(it->get());
    return nullptr;
  }

 protected:
  void Transicion(int numero, Senal& senal) override;
};
