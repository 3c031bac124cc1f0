// The protocol system quirvenp: its process types, the base of its processes
// (process utilities, controller end, EOI), the monitors' slot search and
// the system description that the kernel runs.
//
// Layers add their processes' transitions to the process types declared
// here; the frame gives the monitors with their start transitions (the
// transport monitor, protocol/transporte, reads the local profile at start).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/nucleo/nucleo.h"
#include "protocol/registros.h"
#include "protocol/senales.h"

// Process types, numbered in the order of the system's table.
namespace proc {
enum Tipo : int {
  ftam_mon,
  ftam_ctl,
  rtse_mon,
  rtse_emi,
  rtse_rec,
  acse_mon,
  acse_ctl,
  pres_mon,
  pres_ctl,
  sess_mon,
  sess_ctl,
  tran_mon,
  tran_ctl,
  kTotal
};
}  // namespace proc

// The monitors' single state.
inline constexpr int ESTADO_Wait = 1;

// A text passed by value in 16 bytes (up to 15 characters and a zero byte).
struct xTexto16 {
  char c[16];
};
// As strcmp over the two texts (at most 16 bytes each), except that an empty
// text sorts before any other and two empty texts are equal.
int xStrCmp(xTexto16 a, xTexto16 b);
// A 16-byte text of `s` (cut to 15 characters).
xTexto16 xTexto(const char* s);

// The session name of a profile: SESION with its blanks trimmed (the key of
// every monitor's slot).
Session_Type NombreSesion(const Perfil_sesion& p);

// Base of every process of quirvenp.
class ProcesoQuirvenp : public Proceso {
 protected:
  // ---- Process utilities ----
  int GetIdNode(SDL_PId pid) const { return nucleo().GetIdNode(pid); }
  SDL_PId Kill(SDL_PId pid) { return nucleo().Kill(pid); }
  int KillAll(int tipo) { return nucleo().KillAll(tipo); }
  SDL_PId FirstPId(int tipo) const { return nucleo().FirstPId(tipo); }
  SDL_PId SucPId(SDL_PId pid) const { return nucleo().SucPId(pid); }
  int InputPortLength(SDL_PId pid) const { return nucleo().InputPortLength(pid); }
  int InputPortLengthI(SDL_PId pid, int senal) const { return nucleo().InputPortLengthI(pid, senal); }
  int NoOfProcesses(int tipo) const { return nucleo().NoOfProcesses(tipo); }
  int IsStopped(SDL_PId pid) const { return nucleo().IsStopped(pid); }
  int Broadcast(int tipo, int senal, SDL_PId sender) { return nucleo().Broadcast(tipo, senal, sender); }
  // The kernel keeps no free lists: nothing to release.
  int FreePrsAvailList(int) { return 0; }
  int FreePrdAvailList(int) { return 0; }
  int FreeSignalAvailList(int) { return 0; }
  int xOutReady(int flags, int identidad, int limite) { return nucleo().xOutReady(flags, identidad, limite); }
  SDL_Duration getTIdle() const { return nucleo().getTIdle(); }
  int xenv_get(int clave) const { return nucleo().xenv_get(clave); }

  // Controller end: with nothing waiting in the port the instance stops;
  // otherwise it goes back to `primer_estado` to serve what waits.
  void FinControlador(int primer_estado);
  // Outputs a copy of the signal `s` (of type Def) to `receptor`: a monitor
  // forwarding a request to its controller.
  template <class Def>
  void Reenviar(const Senal& s, SDL_PId receptor) {
    auto c = xGetSignal<Def>();
    c->param = Param<Def>(s);
    SDL_Output(std::move(c), receptor);
  }
  // Sends an EOI (session, code, text) toward the environment.
  void EnviarEOI(const Session_Type& sesion, int32_t codigo, const char* texto = "");
  // An alarm with the scope "quirvenp".
  void Alarma(const char* formato, ...) const __attribute__((format(printf, 2, 3)));
};

// Result of a monitor's slot search.
struct ResultadoAlta {
  enum Tipo { kEncontrado, kNuevo, kNoHay, kLimite };
  Tipo tipo;
  int slot;  // 1..500 for kEncontrado, kNuevo and kLimite; 0 for kNoHay
};

// Base of the six monitors: the 500-slot table and its searches.
class MonitorQuirvenp : public ProcesoQuirvenp {
 public:
  MonitorQuirvenp() { std::memset(&tabla_, 0, sizeof tabla_); }
  // Slot n (1..500).
  Info_Monitor& Slot(int n) { return tabla_.slot[n - 1]; }
  const Info_Monitor& Slot(int n) const { return tabla_.slot[n - 1]; }

 protected:
  // "Alta": the slot of the session `clave`. A slot of that name with a live
  // controller is found; one whose controller stopped is taken as new; any
  // other taken slot with a stopped controller met on the way is freed;
  // without a slot of that name the first free slot is new; none: kNoHay.
  // With `limite_canales` > 0 a new slot is refused (kLimite) when the live
  // controllers of the other slots are already that many. Logs
  // "Alta (%s) - Si_Encontrado (%d)\n", "Alta (%s) - No_Encontrado (%d)\n"
  // or "Alta (%s) - No_Hay\n" at level 2.
  ResultadoAlta Alta(const Session_Type& clave, int limite_canales = 0);
  // Stores the session and its controller in slot n (1..500).
  void Ocupar(int n, const Session_Type& sesion, SDL_PId controlador);

  Datos_Monitor tabla_;
};

// A monitor whose transitions its layer adds (start: enter Wait).
class MonitorBasico : public MonitorQuirvenp {
 protected:
  void Transicion(int numero, Senal& senal) override;
};

// What the six monitors hold, one line per layer, for an operator's dump:
// "Ranuras <monitor>: ocupadas=<n> vivas=<n> controladores=<n>\n" (slots
// with a session name, those whose controller is alive, and the layer's live
// controller instances), the transport's line ending in " limite=<n>" (NUM
// MAX SESIONES as read at start).
std::string VolcadoRanuras(const Nucleo& nucleo);

// The system description of quirvenp: signals, process types with their
// tables, routes, and yInit (the six monitors in the order ftam_mon,
// rtse_mon, acse_mon, pres_mon, sess_mon, tran_mon).
Sistema SistemaQuirvenp();
