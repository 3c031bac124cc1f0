// Test kit of the SDL kernel: one protocol system in a test, on a virtual
// clock, with in-memory profiles and a recorded environment.
//
//   KitNucleo kit(MiSistema());          // the system description
//   kit.perfiles.PonerLocal(local);      // profiles it will read
//   kit.Iniciar();                       // yInit; runs until idle
//   kit.Entrada(std::move(senal));       // an environment signal, as a record
//   kit.Correr();                        // run until idle (steps: kit.nucleo.Paso())
//   auto* eoi = kit.SalidaDe<sig::EOI>(); // last environment output of a type
//   kit.Avanzar(SDL_Duration_Lit(30, 0)); // virtual time; due timers fire
//
// Probes stand in for any process: kit.nucleo.SustituirPorSonda(tipo) before
// Iniciar makes every instance of that type a Sonda (records inputs, answers
// with Sonda::al_recibir, sends with a chosen SENDER via Sonda::Enviar);
// kit.nucleo.CrearSonda() makes one of no type, and kit.nucleo.Redirigir
// sends a routed signal type to it. Inspection: kit.nucleo.Instancia<T>(pid)
// for variables, estado(), Puerto(pid); kit.nucleo.Trazar(true) records the
// kernel's events; kit.log.lineas holds the log lines (level 2 and 1).
#pragma once

#include <memory>
#include <vector>

#include "platform/nucleo/nucleo.h"

// An environment that keeps every output and can hold inputs until polled.
class EntornoPrueba : public Entorno {
 public:
  void Salida(Nucleo&, std::unique_ptr<Senal> senal) override { salidas.push_back(std::move(senal)); }
  void Sondear(Nucleo& nucleo, int) override {
    auto pendientes = std::move(entradas);
    entradas.clear();
    for (auto& s : pendientes) nucleo.EntradaEntorno(std::move(s));
  }
  int OutReady(int, int, int) override { return listo; }
  void AvisarListo(int, int, std::function<void()> aviso) override {
    if (listo != 0) {
      aviso();
      return;
    }
    avisos.push_back(std::move(aviso));
  }
  void CancelarAvisos() override { avisos.clear(); }
  // The way takes messages again: xOutReady answers 1 and the waits on it end.
  void Liberar() {
    listo = 1;
    auto pendientes = std::move(avisos);
    avisos.clear();
    for (auto& f : pendientes) f();
  }

  std::vector<std::unique_ptr<Senal>> salidas;  // outputs toward the environment, oldest first
  std::vector<std::unique_ptr<Senal>> entradas; // queued inputs, delivered at the next poll
  int listo = 1;                                // what xOutReady answers
  std::vector<std::function<void()>> avisos;     // waits for xOutReady, owed until Liberar
};

class KitNucleo {
 public:
  explicit KitNucleo(const Sistema& sistema, int64_t nodo = 7) : nucleo(sistema, contexto, entorno, nodo) {
    contexto.perfiles = &perfiles;
    contexto.reloj = &reloj;
    contexto.registro = &log;
    contexto.directorio_datos = "/nonexistent";
  }

  // yInit, then runs until idle.
  void Iniciar() {
    nucleo.Iniciar();
    Correr();
  }
  // Runs until idle; returns the transitions run.
  int Correr() { return nucleo.EjecutarHastaInactivo(); }
  // Delivers an environment signal at once (routed unless a receiver is given).
  void Entrada(std::unique_ptr<Senal> senal, SDL_PId receptor = xNotDefPId) {
    nucleo.EntradaEntorno(std::move(senal), receptor);
  }
  // Moves the virtual clock and runs until idle (due timers fire).
  int Avanzar(SDL_Duration d) {
    reloj.Avanzar(d);
    return Correr();
  }
  // The last environment output of type Def, or null.
  template <class Def>
  const SenalCon<typename Def::Param>* SalidaDe() const {
    for (auto it = entorno.salidas.rbegin(); it != entorno.salidas.rend(); ++it)
      if ((*it)->tipo == Def::id) return static_cast<const SenalCon<typename Def::Param>*>(it->get());
    return nullptr;
  }
  // The probe named by `pid` (null when it is not one).
  Sonda* SondaDe(SDL_PId pid) const { return nucleo.Instancia<Sonda>(pid); }

  RelojVirtual reloj;
  PerfilesMemoria perfiles;
  RegistroMemoria log{2};
  Contexto contexto;
  EntornoPrueba entorno;
  Nucleo nucleo;
};
