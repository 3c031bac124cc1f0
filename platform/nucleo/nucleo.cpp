// The SDL kernel: instances, ports, timers and the scheduler.
#include "platform/nucleo/nucleo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Runs communicating state machines one transition at a time. A system description supplies the
// signal tables and routes; Entregar settles a signal's receiver, puts it in that process's port
// and queues the process, and Paso takes queued processes in turn, with Ejecutar1 choosing what
// each one does. Running timers are held both in a kernel-wide map and in their process, and both
// sides must change together; an expiry travels through the port like a signal. A stopped process
// leaves the live map at once but is destroyed later, since its own code may still be on the
// stack.
const std::string kEstadoInicio = "START";
const std::string kSonda = "sonda";

// A signal of no type: what a continuous transition receives.
class SenalVacia : public Senal {
 public:
  std::unique_ptr<Senal> Copia() const override { return std::make_unique<SenalVacia>(*this); }
  const void* Datos() const override { return nullptr; }
  size_t Tamano() const override { return 0; }
};

std::string Pid(SDL_PId p) { return std::to_string(p.referencia); }

// A (signal, sender) pair without a route entry.
constexpr int kSinRuta = INT32_MIN;

}  // namespace

// ---- TipoProceso ----

TipoProceso::TipoProceso(std::string nombre, std::vector<std::string> estados,
                         std::function<std::unique_ptr<Proceso>()> crear)
    : nombre_(std::move(nombre)),
      estados_(std::move(estados)),
      crear_(std::move(crear)),
      tabla_(estados_.size() + 1),
      continua_(estados_.size() + 1, false),
      condicionadas_(estados_.size() + 1) {}

void TipoProceso::Poner(int estado, int senal, Manejo m) {
  if (estado == TODOS_LOS_ESTADOS) {
    for (int e = 1; e <= estados(); ++e) Poner(e, senal, m);
    return;
  }
  if (estado < 1 || estado > estados() || senal < 0) {
    std::fprintf(stderr, "nucleo: %s: estado %d o senal %d fuera de la tabla\n", nombre_.c_str(), estado, senal);
    std::abort();
  }
  auto& fila = tabla_[static_cast<size_t>(estado)];
  if (static_cast<size_t>(senal) >= fila.size()) fila.resize(static_cast<size_t>(senal) + 1);
  fila[static_cast<size_t>(senal)] = m;
  // The list of conditional signals is rebuilt from the whole row, because this call may have
  // replaced a conditional entry with another kind. SondearContinuas relies on it to find
  // processes worth retrying.
  auto& cond = condicionadas_[static_cast<size_t>(estado)];
  cond.clear();
  for (size_t t = 0; t < fila.size(); ++t)
    if (fila[t].codigo == MANEJO_CONDICION) cond.push_back(static_cast<int>(t));
}

TipoProceso& TipoProceso::Entrada(int estado, int senal, int transicion) {
  Poner(estado, senal, {MANEJO_ENTRADA, transicion});
  return *this;
}
TipoProceso& TipoProceso::Guardar(int estado, int senal) {
  Poner(estado, senal, {MANEJO_GUARDAR, 0});
  return *this;
}
TipoProceso& TipoProceso::Condicionada(int estado, int senal, int transicion) {
  Poner(estado, senal, {MANEJO_CONDICION, transicion});
  return *this;
}
TipoProceso& TipoProceso::Descartar(int estado, int senal) {
  Poner(estado, senal, {MANEJO_DESCARTAR, 0});
  return *this;
}
TipoProceso& TipoProceso::ConContinua(int estado) {
  if (estado == TODOS_LOS_ESTADOS) {
    for (size_t e = 1; e < continua_.size(); ++e) continua_[e] = true;
  } else if (estado >= 1 && estado <= estados()) {
    continua_[static_cast<size_t>(estado)] = true;
  }
  return *this;
}

// Any number outside 1..estados(), 0 included, reads as START instead of failing.
const std::string& TipoProceso::NombreEstado(int n) const {
  if (n < 1 || n > estados()) return kEstadoInicio;
  return estados_[static_cast<size_t>(n - 1)];
}

const std::vector<int>& TipoProceso::Condicionadas(int estado) const {
  static const std::vector<int> ninguna;
  if (estado < 1 || estado > estados()) return ninguna;
  return condicionadas_[static_cast<size_t>(estado)];
}

bool TipoProceso::TieneContinua(int estado) const {
  return estado >= 1 && estado <= estados() && continua_[static_cast<size_t>(estado)];
}

// ---- Sistema ----

int Sistema::Senal(const std::string& nombre) {
  // Signal numbers start at 1, which leaves 0 free for signals of no type; process types, in
  // contrast, are numbered from 0.
  senales_.push_back({nombre});
  return static_cast<int>(senales_.size());
}

int Sistema::Proceso(TipoProceso tipo) {
  procesos_.push_back(std::move(tipo));
  return static_cast<int>(procesos_.size()) - 1;
}

void Sistema::Ruta(int senal, int origen, int destino) {
  if (senal < 0 || origen < ORIGEN_CUALQUIERA) {
    std::fprintf(stderr, "nucleo: ruta de la senal %d desde %d fuera de la tabla\n", senal, origen);
    std::abort();
  }
  if (static_cast<size_t>(senal) >= rutas_.size()) rutas_.resize(static_cast<size_t>(senal) + 1);
  auto& fila = rutas_[static_cast<size_t>(senal)];
  // Column 0 holds the route for any sender and sender type n sits in column n + 1, so type 2 uses
  // column 3. Columns skipped by the resize are marked kSinRuta and fall back to column 0 in
  // Destino.
  const size_t o = static_cast<size_t>(origen + 1);
  if (o >= fila.size()) fila.resize(o + 1, kSinRuta);
  fila[o] = destino;
}

// The sender's own route wins over the one for any sender; -2 means neither exists, and Entregar
// then drops the signal.
int Sistema::Destino(int senal, int origen) const {
  if (senal < 0 || static_cast<size_t>(senal) >= rutas_.size()) return -2;
  const auto& fila = rutas_[static_cast<size_t>(senal)];
  const size_t o = static_cast<size_t>(origen + 1);
  if (origen >= 0 && o < fila.size() && fila[o] != kSinRuta) return fila[o];
  return fila.empty() || fila[0] == kSinRuta ? -2 : fila[0];
}

std::string Sistema::NombreSenal(int n) const {
  if (n >= 1 && n <= NumSenales()) return senales_[static_cast<size_t>(n - 1)].nombre;
  return "SGN-" + std::to_string(n);
}

// ---- Proceso ----

void Proceso::AlPuerto(std::unique_ptr<Senal> s) {
  // en_puerto_ counts the queued signals by type, in step with AlPuerto, DelPuerto and
  // VaciarPuerto, which must stay the only ways to change the port.
  if (s->tipo >= 0) {
    const size_t t = static_cast<size_t>(s->tipo);
    if (t >= en_puerto_.size()) en_puerto_.resize(t + 1, 0);
    ++en_puerto_[t];
  }
  puerto_.push_back(std::move(s));
}

// Hands the signal over to the caller and moves *it to the following element, since erasing from
// the deque invalidates the old iterator. QuitarTimer depends on this to continue its scan.
std::unique_ptr<Senal> Proceso::DelPuerto(std::deque<std::unique_ptr<Senal>>::iterator* it) {
  std::unique_ptr<Senal> s = std::move(**it);
  if (s->tipo >= 0) --en_puerto_[static_cast<size_t>(s->tipo)];
  *it = puerto_.erase(*it);
  return s;
}

void Proceso::VaciarPuerto() {
  puerto_.clear();
  en_puerto_.clear();
}

const std::string& Proceso::nombre() const {
  if (tipo_ < 0) return kSonda;
  return nucleo_->sistema().TipoDeProceso(tipo_).nombre();
}

// Changes the state at once, but the new state's table is first consulted when Ejecutar1 next
// looks at this process; the running transition continues to its end.
void Proceso::SDL_NextState(int estado) {
  estado_ = estado;
  const std::string& n = nucleo_->sistema().TipoDeProceso(tipo_).NombreEstado(estado);
  nucleo_->Log2("STS(%s)\n", n);
  if (nucleo_->trazando_) nucleo_->Anotar("estado " + nombre() + " " + Pid(SELF) + " " + n);
}

// Only marks the process. CorrerTransicion calls Parar once Transicion has returned, so the object
// is not taken apart under its own code; meanwhile Vivo already treats it as gone.
void Proceso::SDL_Stop() { parado_ = true; }

// Gives access to the kernel's own pointer to the signal being consumed, not to a copy. It is null
// outside this process's running transition, and start and continuous transitions do not set it.
std::unique_ptr<Senal>* Proceso::EntradaEnCurso() const {
  return nucleo_ != nullptr && nucleo_->actual_ == this ? nucleo_->entrada_ : nullptr;
}

void Proceso::SDL_Halt() { nucleo_->detenido_ = true; }

void Proceso::SDL_Output(std::unique_ptr<Senal> senal, SDL_PId receptor) {
  senal->sender = SELF;
  nucleo_->Entregar(std::move(senal), receptor, tipo_);
}

void Proceso::SDL_OutputVia(std::unique_ptr<Senal> senal, int tipo_destino) {
  senal->sender = SELF;
  nucleo_->Entregar(std::move(senal), xNotDefPId, tipo_, tipo_destino);
}

// OFFSPRING becomes SDL_NULL when no instance could be made. The child's start transition has not
// run on return; it is only queued.
SDL_PId Proceso::SDL_Create(int tipo, std::unique_ptr<Senal> inicio) {
  OFFSPRING = nucleo_->Crear(tipo, std::move(inicio), SELF);
  return OFFSPRING;
}

void Proceso::SDL_Set(SDL_Time expira, int timer) {
  Nucleo& n = *nucleo_;
  // Setting a timer again replaces it: both the running timer and an expiry still waiting in the
  // port are removed first, so an old expiry cannot be taken for the new one.
  n.QuitarTimer(*this, timer);
  if (n.trazando_) n.Anotar("timer " + nombre() + " " + Pid(SELF) + " " + n.sistema().NombreSenal(timer));
  // A time already reached bypasses the timer map and queues the expiry directly, behind whatever
  // the port already holds.
  if (expira <= n.Ahora()) {
    auto s = std::make_unique<SenalVacia>();
    s->tipo = timer;
    s->sender = SELF;
    s->receiver = SELF;
    if (n.trazando_) n.Anotar("expira " + nombre() + " " + Pid(SELF) + " " + n.sistema().NombreSenal(timer));
    AlPuerto(std::move(s));
    n.Encolar(*this);
    return;
  }
  // The running number keeps two timers due at the same instant apart in the map. The process
  // stores the same pair, so the entry can be found again when the timer is reset.
  Nucleo::ClaveTimer clave{expira, n.orden_timer_++};
  n.timers_[clave] = {SELF.referencia, timer};
  timers_[timer] = {clave.cuando, clave.orden};
}

void Proceso::SDL_SimpleReset(int timer) { nucleo_->QuitarTimer(*this, timer); }

void Proceso::xAvisoOutReady(int identidad, int limite, int timer) {
  Nucleo* n = nucleo_;
  const auto clave = std::make_tuple(identidad, SELF.referencia, timer);
  // One wait per identity, process and timer: a repeated request is ignored while the first is
  // pending. The key goes in before AvisarListo because an environment may call back immediately,
  // and the callback must find the key to erase it.
  if (!n->avisos_.insert(clave).second) return;
  // The callback keeps the PId rather than `this`, as the process may have ended by the time the
  // notice arrives; AdelantarTimer then finds nobody and does nothing.
  const SDL_PId pid = SELF;
  n->entorno_.AvisarListo(identidad, limite, [n, clave, pid, timer] {
    n->avisos_.erase(clave);
    n->AdelantarTimer(pid, timer);
  });
}

SDL_Time Proceso::SDL_Now() const { return nucleo_->Ahora(); }

void Proceso::Procedimiento(const char* nombre) const { nucleo_->Log2("PRD %s\n", nombre); }

const Contexto& Proceso::contexto() const { return nucleo_->contexto(); }

void Proceso::Log(unsigned nivel, const char* formato, ...) const {
  va_list ap;
  va_start(ap, formato);
  nucleo_->contexto().LogV(nivel, "quirvenp", formato, ap);
  va_end(ap);
}

// ---- Sonda ----

void Sonda::Transicion(int, Senal& senal) {
  // Keeps a copy because the kernel destroys the consumed signal after the transition. Signals of
  // no type are not recorded, though al_recibir still sees them.
  if (senal.tipo != 0) recibidas.push_back(senal.Copia());
  if (al_recibir) al_recibir(*this, senal);
}

// With no sender given the probe sends as itself. Routing uses the probe's own type, so one
// standing in for a process type follows that type's routes.
void Sonda::Enviar(std::unique_ptr<Senal> senal, SDL_PId receptor, SDL_PId sender) {
  nucleo().Inyectar(std::move(senal), receptor, sender == SDL_NULL ? SELF : sender, tipo());
}

int Sonda::Cuenta(int tipo) const {
  int n = 0;
  for (const auto& s : recibidas) n += s->tipo == tipo;
  return n;
}

// ---- Nucleo ----

Nucleo::Nucleo(const Sistema& sistema, const Contexto& contexto, Entorno& entorno, int64_t nodo)
    : sistema_(sistema), contexto_(contexto), entorno_(entorno), nodo_(nodo == 0 ? 1 : nodo) {}

// Pending notices hold a raw pointer to this kernel, so they must be dropped before it disappears.
Nucleo::~Nucleo() { entorno_.CancelarAvisos(); }

void Nucleo::Iniciar() {
  if (iniciado_) return;
  iniciado_ = true;
  if (sistema_.yInit) sistema_.yInit(*this);
}

void Nucleo::Anotar(const std::string& evento) {
  if (trazando_) traza_.push_back(evento);
}

void Nucleo::Log2(const char* formato, const std::string& texto) const {
  if (contexto_.registro == nullptr || !contexto_.registro->Activo(2)) return;
  contexto_.Log(2, nullptr, formato, texto.c_str());
}

std::string Nucleo::Nombre(SDL_PId pid) const {
  if (pid == yEnvR_env()) return "env";
  Proceso* p = Vivo(pid);
  return (p != nullptr ? p->nombre() : std::string("?")) + " " + Pid(pid);
}

// The common test for a usable PId: right node, still in the map and not marked as stopped. A
// process that stopped itself in the current transition is therefore already unreachable for
// deliveries.
Proceso* Nucleo::Vivo(SDL_PId pid) const {
  if (pid.nodo != nodo_) return nullptr;
  auto it = vivos_.find(pid.referencia);
  if (it == vivos_.end() || it->second->parado_) return nullptr;
  return it->second.get();
}

Proceso* Nucleo::Instancia(SDL_PId pid) const { return Vivo(pid); }

// en_cola_ keeps a process from standing in the ready queue twice, however many signals arrive;
// one turn handles one signal and Paso queues it again if more remain.
void Nucleo::Encolar(Proceso& p) {
  if (p.en_cola_ || p.parado_) return;
  p.en_cola_ = true;
  listos_.push_back(p.SELF.referencia);
}

SDL_PId Nucleo::Crear(int tipo, std::unique_ptr<Senal> inicio, SDL_PId padre) {
  std::unique_ptr<Proceso> p;
  // A substituted type gets a probe that still carries the replaced type's number, so FirstPId and
  // the routes find it as they would the real process.
  bool sonda = tipo < 0 || EsSustituido(tipo);
  if (sonda) {
    p = std::make_unique<Sonda>();
  } else {
    p = sistema_.TipoDeProceso(tipo).Crear();
  }
  if (!p) return SDL_NULL;
  p->nucleo_ = this;
  p->tipo_ = tipo;
  p->sonda_ = sonda;
  // References only grow, so the ordered map of live processes is also in order of creation;
  // FirstPId and SucPId rely on that.
  p->SELF = {nodo_, siguiente_ref_++};
  p->PARENT = padre;
  p->inicio_pendiente_ = true;
  if (inicio) {
    inicio->sender = padre;
    inicio->receiver = p->SELF;
  }
  p->inicio_ = std::move(inicio);
  Proceso& ref = *p;
  // The instance enters the map before the probe hook runs, so the hook can already look it up and
  // send to it. `ref` stays valid because only the owning pointer moves.
  vivos_[p->SELF.referencia] = std::move(p);
  if (sonda && al_crear_sonda_) al_crear_sonda_(static_cast<Sonda&>(ref));
  if (trazando_) Anotar("crea " + ref.nombre() + " " + Pid(ref.SELF) + " padre " + Pid(padre));
  Encolar(ref);
  return ref.SELF;
}

SDL_PId Nucleo::CrearSonda() { return Crear(-1); }

// Settles the receiver in this order: an explicit PId, a redirection by signal type, the `via`
// process type, then the route table. A signal whose receiver is not alive is dropped, and only
// the trace tells of it.
void Nucleo::Entregar(std::unique_ptr<Senal> senal, SDL_PId receptor, int tipo_origen, int via) {
  const std::string nombre = trazando_ ? sistema_.NombreSenal(senal->tipo) : std::string();
  if (receptor == xNotDefPId) {
    auto red = redirecciones_.find(senal->tipo);
    if (red != redirecciones_.end()) {
      receptor = red->second;
    } else {
      int destino = via != -2 ? via : sistema_.Destino(senal->tipo, tipo_origen);
      if (destino == DESTINO_ENTORNO) {
        senal->receiver = yEnvR_env();
        if (trazando_) Anotar("entorno " + nombre + " de " + Nombre(senal->sender));
        entorno_.Salida(*this, std::move(senal));
        return;
      }
      // A route names a process type, so the oldest live instance receives the signal; others of
      // that type need an explicit PId.
      receptor = destino >= 0 ? FirstPId(destino) : SDL_NULL;
    }
  }
  if (receptor == yEnvR_env()) {
    senal->receiver = receptor;
    if (trazando_) Anotar("entorno " + nombre + " de " + Nombre(senal->sender));
    entorno_.Salida(*this, std::move(senal));
    return;
  }
  Proceso* p = Vivo(receptor);
  if (p == nullptr) {
    if (trazando_) Anotar("perdida " + nombre + " de " + Nombre(senal->sender) + " a " + Pid(receptor));
    return;
  }
  senal->receiver = receptor;
  if (trazando_) Anotar("salida " + nombre + " de " + Nombre(senal->sender) + " a " + Nombre(receptor));
  p->AlPuerto(std::move(senal));
  Encolar(*p);
}

void Nucleo::EntradaEntorno(std::unique_ptr<Senal> senal, SDL_PId receptor) {
  // A sender already filled in is kept, so an environment can speak for a particular process.
  if (senal->sender == SDL_NULL) senal->sender = yEnvR_env();
  Entregar(std::move(senal), receptor, ORIGEN_CUALQUIERA);
}

void Nucleo::Inyectar(std::unique_ptr<Senal> senal, SDL_PId receptor, SDL_PId sender, int tipo_origen) {
  senal->sender = sender;
  Entregar(std::move(senal), receptor, tipo_origen);
}

void Nucleo::QuitarTimer(Proceso& p, int timer) {
  auto it = p.timers_.find(timer);
  if (it != p.timers_.end()) {
    timers_.erase(ClaveTimer{it->second.first, it->second.second});
    p.timers_.erase(it);
  }
  if (!p.EsperaTipo(timer)) return;  // no expiry queued: no scan of the port
  for (auto s = p.puerto_.begin(); s != p.puerto_.end();) {
    // A timer number may also arrive as an ordinary signal with data; only the empty signals made
    // for expiries are removed.
    if ((*s)->tipo == timer && dynamic_cast<SenalVacia*>(s->get()) != nullptr) {
      p.DelPuerto(&s);
    } else {
      ++s;
    }
  }
}

void Nucleo::Expirar(Proceso& p, int timer) {
  // The caller has already taken the entry out of the kernel's map; this removes the process's
  // half before the expiry is queued.
  p.timers_.erase(timer);
  auto s = std::make_unique<SenalVacia>();
  s->tipo = timer;
  s->sender = p.SELF;
  s->receiver = p.SELF;
  if (trazando_) Anotar("expira " + p.nombre() + " " + Pid(p.SELF) + " " + sistema_.NombreSenal(timer));
  p.AlPuerto(std::move(s));
  Encolar(p);
}

void Nucleo::TomarTimers() {
  SDL_Time ahora = Ahora();
  while (!timers_.empty() && timers_.begin()->first.cuando <= ahora) {
    auto it = timers_.begin();
    Timer t = it->second;
    timers_.erase(it);
    auto v = vivos_.find(t.referencia);
    if (v == vivos_.end()) continue;
    Expirar(*v->second, t.tipo);
  }
}

// Makes a running timer expire now instead of at its time. A timer that was reset or has already
// fired is left alone, so a late notice causes no second expiry.
void Nucleo::AdelantarTimer(SDL_PId pid, int timer) {
  Proceso* p = Vivo(pid);
  if (p == nullptr) return;
  auto it = p->timers_.find(timer);
  if (it == p->timers_.end()) return;
  timers_.erase(ClaveTimer{it->second.first, it->second.second});
  Expirar(*p, timer);
}

bool Nucleo::ProximoTimer(SDL_Time* cuando) const {
  if (timers_.empty()) return false;
  *cuando = timers_.begin()->first.cuando;
  return true;
}

// Removes timers, port and map entry, but keeps the object in por_borrar_ until a later Paso or
// the end of the run. Its reference may still be in listos_; Paso skips references it no longer
// finds.
void Nucleo::Parar(Proceso& p) {
  if (trazando_) Anotar("para " + p.nombre() + " " + Pid(p.SELF));
  for (auto& [timer, clave] : p.timers_) timers_.erase(ClaveTimer{clave.first, clave.second});
  p.timers_.clear();
  p.VaciarPuerto();
  auto it = vivos_.find(p.SELF.referencia);
  if (it != vivos_.end()) {
    por_borrar_.push_back(std::move(it->second));
    vivos_.erase(it);
  }
}

void Nucleo::CorrerTransicion(Proceso& p, int numero, Senal& senal) {
  actual_ = &p;
  p.SENDER = senal.sender;
  Log2("PRS %s\n", p.nombre());
  if (senal.tipo != 0 && numero != 0 && contexto_.registro != nullptr && contexto_.registro->Activo(2))
    Log2("SIG(%s)\n", sistema_.NombreSenal(senal.tipo));
  p.Transicion(numero, senal);
  actual_ = nullptr;
  if (p.parado_) Parar(p);
}

// Runs at most one transition of `p`; false when it had nothing to do.
bool Nucleo::Ejecutar1(Proceso& p) {
  // The start transition comes before anything in the port, even signals that arrived since
  // creation. Without a start signal an empty one is made, with the parent as sender.
  if (p.inicio_pendiente_) {
    p.inicio_pendiente_ = false;
    std::unique_ptr<Senal> inicio = std::move(p.inicio_);
    if (!inicio) {
      inicio = std::make_unique<SenalVacia>();
      inicio->sender = p.PARENT;
      inicio->receiver = p.SELF;
    }
    if (p.sonda_ && inicio->tipo == 0) {
      // A probe has no start transition of its own.
      return true;
    }
    if (trazando_) Anotar("inicio " + p.nombre() + " " + Pid(p.SELF));
    CorrerTransicion(p, 0, *inicio);
    return true;
  }
  // Takes the oldest signal the current state does not save. With A saved and B accepted, the port
  // [A, B] yields B and leaves A in front, so A is tried first in the next state.
  for (auto it = p.puerto_.begin(); it != p.puerto_.end(); ++it) {
    int tipo = (*it)->tipo;
    TipoProceso::Manejo m;
    if (p.sonda_) {
      m = {MANEJO_ENTRADA, 1};
    } else {
      m = sistema_.TipoDeProceso(p.tipo_).Buscar(p.estado_, tipo);
      if (m.codigo == MANEJO_CONDICION) {
        // A condition is evaluated afresh on each pass; unless it answers MANEJO_ENTRADA the
        // signal stays in the port.
        m.codigo = p.Condicion(p.estado_, tipo) == MANEJO_ENTRADA ? MANEJO_ENTRADA : MANEJO_GUARDAR;
      }
    }
    const std::string quien = trazando_ ? p.nombre() + " " + Pid(p.SELF) : std::string();
    if (m.codigo == MANEJO_GUARDAR) {
      if (trazando_) Anotar("guarda " + sistema_.NombreSenal(tipo) + " en " + quien);
      continue;
    }
    // The signal leaves the port before the transition runs and is owned here, so it survives even
    // if the process stops and its port is emptied.
    std::unique_ptr<Senal> s = p.DelPuerto(&it);
    if (m.codigo == MANEJO_ENTRADA) {
      if (trazando_) Anotar("consume " + sistema_.NombreSenal(tipo) + " en " + quien);
      entrada_ = &s;
      CorrerTransicion(p, m.transicion, *s);
      entrada_ = nullptr;
    } else {
      if (trazando_) Anotar("descarta " + sistema_.NombreSenal(tipo) + " en " + quien);
    }
    return true;
  }
  // Continuous signals have the lowest priority: they are asked for only when the port held
  // nothing to consume or discard. Continua answers 0 when none holds.
  if (!p.sonda_ && sistema_.TipoDeProceso(p.tipo_).TieneContinua(p.estado_)) {
    int t = p.Continua(p.estado_);
    if (t != 0) {
      if (trazando_) Anotar("continua " + p.nombre() + " " + Pid(p.SELF));
      SenalVacia vacia;
      vacia.sender = p.SELF;
      vacia.receiver = p.SELF;
      CorrerTransicion(p, t, vacia);
      return true;
    }
  }
  return false;
}

bool Nucleo::Paso() {
  // Between transitions no process code is running, so the instances stopped earlier can be
  // destroyed here.
  por_borrar_.clear();
  // A system that never falls idle would otherwise starve its timers and the environment, so both
  // are served every kTransicionesPorSondeo calls.
  if (++desde_sondeo_ >= kTransicionesPorSondeo) {
    desde_sondeo_ = 0;
    TomarTimers();
    entorno_.Sondear(*this, 0);
  }
  while (!listos_.empty() && !detenido_) {
    int64_t ref = listos_.front();
    listos_.pop_front();
    auto it = vivos_.find(ref);
    if (it == vivos_.end()) continue;
    Proceso& p = *it->second;
    // Cleared before the run so that a signal the process sends to itself can queue it again.
    p.en_cola_ = false;
    if (p.parado_) continue;
    if (Ejecutar1(p)) {
      // Rescan after every transition: the state may accept saved signals.
      if (vivos_.count(ref) != 0 &&
          (!p.puerto_.empty() || p.inicio_pendiente_ ||
           (!p.sonda_ && sistema_.TipoDeProceso(p.tipo_).TieneContinua(p.estado_))))
        Encolar(p);
      return true;
    }
  }
  return false;
}

// Conditions and continuous signals may depend on data that changes without any signal, so nothing
// would wake these processes. Conditional ones are queued only if such a signal is actually
// waiting.
void Nucleo::SondearContinuas() {
  for (auto& [ref, p] : vivos_) {
    if (p->parado_ || p->sonda_) continue;
    const TipoProceso& t = sistema_.TipoDeProceso(p->tipo_);
    bool condicionada = false;
    for (int tipo : t.Condicionadas(p->estado_)) {
      if (p->EsperaTipo(tipo)) {
        condicionada = true;
        break;
      }
    }
    if (condicionada || t.TieneContinua(p->estado_)) Encolar(*p);
  }
}

// Idle means that, after timers, environment and a retry of the conditions, no step had anything
// to do. `maximo` bounds the steps, so returning does not by itself prove idleness.
int Nucleo::EjecutarHastaInactivo(int maximo) {
  int n = 0;
  while (n < maximo && !detenido_) {
    if (Paso()) {
      ++n;
      continue;
    }
    // Nothing ready: due timers, the environment, then the conditions and
    // continuous signals once more.
    TomarTimers();
    entorno_.Sondear(*this, 0);
    if (listos_.empty()) {
      SondearContinuas();
      bool hubo = false;
      while (n < maximo && Paso()) {
        ++n;
        hubo = true;
      }
      if (!hubo) break;
    }
  }
  por_borrar_.clear();
  return n;
}

void Nucleo::Ejecutar(int espera_max_ms) {
  Iniciar();
  while (!detenido_) {
    EjecutarHastaInactivo(kTransicionesPorSondeo);
    if (detenido_) break;
    int espera = espera_max_ms;
    if (!listos_.empty()) {
      espera = 0;
    } else {
      SDL_Time t;
      if (ProximoTimer(&t)) {
        // Rounds up to whole milliseconds: 1500000 ns left gives 2499999 / 1000000 = 2. Rounding
        // down would wake the loop before the timer is due. An overdue timer gives no wait.
        int64_t ms = (t.ns - Ahora().ns + 999999) / 1000000;
        if (ms < espera) espera = ms < 0 ? 0 : static_cast<int>(ms);
      }
    }
    TomarTimers();
    entorno_.Sondear(*this, espera);
    SondearContinuas();
  }
}

// ---- Process utilities ----

int Nucleo::GetIdNode(SDL_PId pid) const {
  Proceso* p = Vivo(pid);
  return p != nullptr ? p->tipo_ : -1;
}

SDL_PId Nucleo::Kill(SDL_PId pid) {
  Proceso* p = Vivo(pid);
  if (p != nullptr) {
    // The running process is only marked, and CorrerTransicion finishes the job; any other process
    // is taken down at once.
    if (p == actual_) {
      p->parado_ = true;
    } else {
      p->parado_ = true;
      Parar(*p);
    }
  }
  return SDL_NULL;
}

int Nucleo::KillAll(int tipo) {
  // The PIds are collected first because Kill erases from the map being walked.
  std::vector<SDL_PId> pids;
  for (auto& [ref, p] : vivos_)
    if (!p->parado_ && p->tipo_ == tipo) pids.push_back(p->SELF);
  for (SDL_PId pid : pids) Kill(pid);
  return static_cast<int>(pids.size());
}

SDL_PId Nucleo::FirstPId(int tipo) const {
  for (auto& [ref, p] : vivos_)
    if (!p->parado_ && p->tipo_ == tipo) return p->SELF;
  return SDL_NULL;
}

// The given PId must still be alive to find its successor, so a loop that kills as it goes must
// ask for the next one before killing the current.
SDL_PId Nucleo::SucPId(SDL_PId pid) const {
  Proceso* actual = Vivo(pid);
  if (actual == nullptr) return SDL_NULL;
  for (auto it = vivos_.upper_bound(pid.referencia); it != vivos_.end(); ++it)
    if (!it->second->parado_ && it->second->tipo_ == actual->tipo_) return it->second->SELF;
  return SDL_NULL;
}

int Nucleo::InputPortLength(SDL_PId pid) const {
  Proceso* p = Vivo(pid);
  return p != nullptr ? static_cast<int>(p->puerto_.size()) : 0;
}

int Nucleo::InputPortLengthI(SDL_PId pid, int senal) const {
  Proceso* p = Vivo(pid);
  if (p == nullptr) return 0;
  return p->EsperaTipo(senal) ? p->en_puerto_[static_cast<size_t>(senal)] : 0;
}

std::vector<int> Nucleo::Puerto(SDL_PId pid) const {
  std::vector<int> tipos;
  if (Proceso* p = Vivo(pid)) {
    for (const auto& s : p->puerto_) tipos.push_back(s->tipo);
  }
  return tipos;
}

int Nucleo::NoOfProcesses(int tipo) const {
  int n = 0;
  for (auto& [ref, p] : vivos_) n += !p->parado_ && p->tipo_ == tipo;
  return n;
}

int Nucleo::IsStopped(SDL_PId pid) const { return Vivo(pid) == nullptr ? 1 : 0; }

int Nucleo::Broadcast(int tipo, int senal, SDL_PId sender) {
  std::vector<SDL_PId> pids;
  for (auto& [ref, p] : vivos_)
    if (!p->parado_ && p->tipo_ == tipo) pids.push_back(p->SELF);
  for (SDL_PId pid : pids) {
    // Each receiver needs its own signal object, as delivery hands over ownership.
    auto s = std::make_unique<SenalCon<SinParametros>>();
    s->tipo = senal;
    s->sender = sender;
    Entregar(std::move(s), pid, ORIGEN_CUALQUIERA);
  }
  return static_cast<int>(pids.size());
}

SDL_Duration Nucleo::getTIdle() const { return SDL_Duration_Lit(contexto_.AjusteEntero("QVN_TIDLE", 600), 0); }

int Nucleo::xenv_get(int clave) const {
  if (clave != 1) return 0;
  long v = contexto_.AjusteEntero("QVN_AVANCE", 10);
  // A negative setting counts as 0; an unset or non-numeric one gives 10.
  return v < 0 ? 0 : static_cast<int>(v);
}
