// The two-engine harness, level 1: two protocol systems in one test
// process, each with its own kernel, context, in-memory profiles and
// bridge table, on one virtual clock, joined by the loopback channel
// (lazo.h) with its faults.
//
//   transporte_prueba::Arnes a(dir);     // dir: where each side's quirvenp<n>.log and motorp<n>.log go
//   a.Sesion("S1", ...);                 // the same session on both sides (codes mirrored)
//   a.Iniciar();                         // yInit on both sides
//   a.sesion[0]->Conectar(a.Perfil(0, "S1"), 7);   // A calls B
//   a.Correr();                          // runs both kernels and the wire until quiet
//   a.sesion[1]->Unidad(...);            // units both ways; a.sesion[i]->eventos records
//   a.lazo.fallos.voltear_unidad[0] = 1; // faults of the wire
//   a.Avanzar(SDL_Duration_Lit(6, 0));   // virtual time for both sides
//
// Each side's environment (EntornoLazo) runs the real bridge table
// (TablaQuirvenp): the engine's network signals become the channel's
// message bodies, handed to the loopback channel; the channel's messages
// are decoded by the same table and delivered (to the PId they name, or
// along their route); every environment output is also kept as a signal
// (Salidas) for assertions on EOI and the rest.
//
// Layers above transport: until the session layer exists, SesionSonda
// (sonda_sesion.h) plays sess_mon and sess_ctl on each side. A later layer
// replaces it: construct the Arnes with `probar_sesion = false`, install
// that layer's own probes on lado[i]->nucleo (SustituirPorSonda of the
// monitor above it, AlCrearSonda) before Iniciar, and drive it the same way;
// Correr, Avanzar, the channel's faults and the EOI outputs stay as they are.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/entorno/entorno.h"
#include "platform/nucleo/kit.h"
#include "protocol/quirvenp.h"
#include "protocol/transporte/prueba/lazo.h"
#include "protocol/transporte/prueba/sonda_sesion.h"

namespace transporte_prueba {

// The environment of one side: the bridge table over the loopback channel.
class EntornoLazo : public Entorno {
 public:
  EntornoLazo(int lado, Lazo& lazo, const TablaEntorno& tabla, Reloj& reloj);
  void Salida(Nucleo& nucleo, std::unique_ptr<Senal> senal) override;
  void Sondear(Nucleo& nucleo, int espera_ms) override;
  int OutReady(int flags, int identidad, int limite) override;

  std::vector<std::unique_ptr<Senal>> salidas;  // every output toward the environment
  std::vector<MensajeCola> mensajes;            // messages to other parties than the channel (menus ...)
  int rechazados = 0;                           // channel messages the table refused or dropped

 private:
  int lado_;
  Lazo& lazo_;
  const TablaEntorno& tabla_;
  Reloj& reloj_;
};

// One side: its installation as the system sees it.
struct Lado {
  Lado(int indice, const Sistema& sistema, Reloj& reloj, Lazo& lazo, const std::string& dir);
  PerfilesMemoria perfiles;
  RegistroMemoria log{2};
  Contexto contexto;
  TablaEntorno tabla;
  EntornoLazo entorno;
  Nucleo nucleo;
  // Environment outputs of a signal type so far.
  std::vector<const Senal*> Salidas(int tipo) const;
  // EOI codes sent so far, in order.
  std::vector<int32_t> EOIs() const;
  // The live controller of a process type for a session (null: none).
  template <class T>
  T* Controlador(int tipo, const char* sesion) const {
    for (SDL_PId p = nucleo.FirstPId(tipo); !(p == SDL_NULL); p = nucleo.SucPId(p)) {
      T* t = nucleo.Instancia<T>(p);
      if (t != nullptr && std::strcmp(t->sesion.c_str(), sesion) == 0) return t;
    }
    return nullptr;
  }
};

class Arnes {
 public:
  explicit Arnes(const std::string& dir, bool probar_sesion = true, int canales = 10);

  // The session `nombre` on both sides: side 0 has CODIGO LOCAL `codigo_a`,
  // side 1 the mirror; CRC option as given; NUM VERSION 52; network kind 4
  // with a remote address (the loopback channel does not use it).
  void Sesion(const std::string& nombre, const std::string& aplic = "APLIC1", int crc = 0,
              const std::string& codigo_a = "A00000001", const std::string& codigo_b = "B00000002");
  Perfil_sesion Perfil(int lado, const std::string& nombre) const;

  void Iniciar();
  // Runs both kernels and the wire until nothing moves; with `con_tiempo`
  // then moves the clock to the next timer or delayed byte and goes on,
  // up to `hasta` of virtual time from now. Returns the virtual time used.
  SDL_Duration Correr(bool con_tiempo = false, SDL_Duration hasta = SDL_Duration_Lit(60, 0));
  // Moves the clock by `d` (through every event on the way) and runs.
  void Avanzar(SDL_Duration d);
  SDL_Time Ahora() { return reloj.Ahora(); }

  // Called before a side's kernel runs (a test switches process-wide state
  // that belongs to one side, such as the key store) and after it has run
  // (a test may look at both sides and act, e.g. cut the wire, before the
  // wire moves what the side sent).
  std::function<void(int lado)> antes_de_correr;
  std::function<void(int lado)> tras_correr;

  Sistema sistema = SistemaQuirvenp();  // outlives both kernels
  RelojVirtual reloj;
  Lazo lazo;
  std::unique_ptr<Lado> lado[2];
  std::unique_ptr<SesionSonda> sesion[2];

 private:
  bool Quieto();
  int CorrerLado(int i);
};

}  // namespace transporte_prueba
