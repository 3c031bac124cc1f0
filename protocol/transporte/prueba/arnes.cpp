// The level-1 harness.
#include "protocol/transporte/prueba/arnes.h"

#include <cstring>

#include "protocol/entorno_quirvenp.h"

namespace transporte_prueba {

// Runs two protocol kernels in one process on a shared virtual clock, joined by a loopback wire.
// Salida turns a kernel's signals into message bodies through the bridge table and hands them to
// the wire, while Sondear decodes what the wire has queued for its side and delivers it. Quieto
// alternates the kernels and the wire until nothing moves. Correr and Avanzar build on it, jumping
// the clock from event to event, so no real time has to pass.
EntornoLazo::EntornoLazo(int lado, Lazo& lazo, const TablaEntorno& tabla, Reloj& reloj)
    : lado_(lado), lazo_(lazo), tabla_(tabla), reloj_(reloj) {}

void EntornoLazo::Salida(Nucleo&, std::unique_ptr<Senal> senal) {
  for (const auto& s : tabla_.salidas) {
    if (s.senal != senal->tipo) continue;
    std::vector<MensajeCola> out;
    s.escribir(*senal, &out);
    for (auto& m : out) {
      if (m.destino.modulo == MODULO_TCP) {
        lazo_.DelMotor(lado_, m.tipo, m.cuerpo, reloj_.Ahora());
      } else {
        mensajes.push_back(std::move(m));
      }
    }
    break;
  }
  // Kept whether or not a row matched, and moved only now because the row's writer reads the
  // signal above.
  salidas.push_back(std::move(senal));
}

void EntornoLazo::Sondear(Nucleo& nucleo, int) {
  auto& cola = lazo_.hacia[lado_];
  while (!cola.empty()) {
    MensajeRed m = std::move(cola.front());
    cola.pop_front();
    bool leido = false;
    for (const auto& e : tabla_.entradas) {
      if (e.tipo != m.tipo) continue;
      std::string error;
      auto s = e.leer(reinterpret_cast<const uint8_t*>(m.cuerpo.data()), m.cuerpo.size(),
                      ClaveCola{MODULO_TCP, m.instancia}, &error);
      if (s) {
        EntregarAlSistema(nucleo, std::move(s));
        leido = true;
      }
      break;
    }
    // Counts both types without a row and messages whose reader gave no signal, including those
    // dropped on purpose, such as a disconnect without a PId.
    if (!leido) ++rechazados;
  }
}

int EntornoLazo::OutReady(int, int, int) { return lazo_.Listo(lado_, reloj_.Ahora()); }

Lado::Lado(int indice, const Sistema& sistema, Reloj& reloj, Lazo& lazo, const std::string& dir)
    : tabla(), entorno(indice, lazo, tabla, reloj), nucleo(sistema, contexto, entorno, 100 + indice) {
  contexto.perfiles = &perfiles;
  contexto.reloj = &reloj;
  contexto.registro = &log;
  contexto.directorio_datos = dir;
  // The environment already holds a reference to this member, so the table is assigned in place
  // once the context it is built from is filled.
  tabla = TablaQuirvenp({dir + "/quirvenp" + std::to_string(indice) + ".log", dir + "/motorp" + std::to_string(indice) + ".log"},
                        contexto);
}

std::vector<const Senal*> Lado::Salidas(int tipo) const {
  std::vector<const Senal*> r;
  // The pointers are borrowed: the environment still owns the signals, and they last as long as
  // its list keeps them.
  for (const auto& s : entorno.salidas)
    if (s->tipo == tipo) r.push_back(s.get());
  return r;
}

std::vector<int32_t> Lado::EOIs() const {
  std::vector<int32_t> r;
  for (const Senal* s : Salidas(sig::EOI::id)) r.push_back(Param<sig::EOI>(*s).codigo);
  return r;
}

Arnes::Arnes(const std::string& dir, bool probar_sesion, int canales) {
  for (int i = 0; i < 2; ++i) {
    lado[i] = std::make_unique<Lado>(i, sistema, reloj, lazo, dir);
    Perfil_local local{};
    std::strcpy(local.codigo_local, i == 0 ? "A00000001" : "B00000002");
    local.num_max_sesiones = canales;
    lado[i]->perfiles.PonerLocal(local);
    if (probar_sesion) sesion[i] = std::make_unique<SesionSonda>(lado[i]->nucleo);
  }
}

void Arnes::Sesion(const std::string& nombre, const std::string& aplic, int crc, const std::string& codigo_a,
                   const std::string& codigo_b) {
  for (int i = 0; i < 2; ++i) {
    Perfil_sesion p{};
    // Copying one byte less than the field into a zeroed profile cuts long names and keeps the
    // final null.
    std::strncpy(p.sesion, nombre.c_str(), sizeof p.sesion - 1);
    // The codes are mirrored: with the defaults, side 0 has A00000001 as local and B00000002 as
    // remote, and side 1 the reverse.
    std::strncpy(p.codigo_local, (i == 0 ? codigo_a : codigo_b).c_str(), sizeof p.codigo_local - 1);
    std::strncpy(p.codigo_remoto, (i == 0 ? codigo_b : codigo_a).c_str(), sizeof p.codigo_remoto - 1);
    std::strncpy(p.aplic, aplic.c_str(), sizeof p.aplic - 1);
    p.prefijo = 'A';
    p.num_version = 52;
    p.crc = crc;
    p.compresion = PS_COMPRESION_NO;
    p.tipo_red = PS_RED_TCP;
    p.red.tipo = 1;
    std::strcpy(p.red.remotas[0].ip, "127.0.0.1");
    std::strcpy(p.red.remotas[0].puerto, i == 0 ? "7002" : "7001");
    lado[i]->perfiles.PonerSesion(p);
  }
}

Perfil_sesion Arnes::Perfil(int i, const std::string& nombre) const {
  const Perfil_sesion* p = lado[i]->perfiles.Sesion(nombre.c_str());
  return p != nullptr ? *p : Perfil_sesion{};
}

void Arnes::Iniciar() {
  for (int i = 0; i < 2; ++i) {
    if (antes_de_correr) antes_de_correr(i);
    lado[i]->nucleo.Iniciar();
    // Side 0 runs until idle before side 1 starts; the wire is not moved here, so that waits for
    // the first Correr or Avanzar.
    CorrerLado(i);
  }
}

int Arnes::CorrerLado(int i) {
  if (antes_de_correr) antes_de_correr(i);
  const int n = lado[i]->nucleo.EjecutarHastaInactivo();
  if (tras_correr) tras_correr(i);
  return n;
}

bool Arnes::Quieto() {
  bool hubo = false;
  // The cap ends an exchange that never settles; reaching it returns true, like any run in which
  // something moved.
  for (int vuelta = 0; vuelta < 100000; ++vuelta) {
    int n = 0;
    for (int i = 0; i < 2; ++i) n += CorrerLado(i);
    const bool movio = lazo.Mover(reloj.Ahora());
    if (n == 0 && !movio && lazo.hacia[0].empty() && lazo.hacia[1].empty()) return hubo;
    hubo = true;
  }
  return hubo;
}

SDL_Duration Arnes::Correr(bool con_tiempo, SDL_Duration hasta) {
  const SDL_Time inicio = reloj.Ahora();
  const SDL_Time limite = xPlus_SDL_Duration(inicio, hasta);
  Quieto();
  while (con_tiempo) {
    SDL_Time proximo{0};
    bool hay = false;
    for (auto& l : lado) {
      SDL_Time t;
      if (l->nucleo.ProximoTimer(&t) && (!hay || t < proximo)) {
        proximo = t;
        hay = true;
      }
    }
    SDL_Time t;
    if (lazo.Proximo(&t) && (!hay || t < proximo)) {
      proximo = t;
      hay = true;
    }
    // An event exactly at the limit still runs. With timers at 3 s and 5 s and a wire event at 4
    // s, the clock goes to 3 s first.
    if (!hay || limite < proximo) break;
    // An event already due leaves the clock alone, as it must not go back.
    if (reloj.Ahora() < proximo) reloj.Avanzar(SDL_Duration{proximo.ns - reloj.Ahora().ns});
    Quieto();
  }
  return SDL_Duration{reloj.Ahora().ns - inicio.ns};
}

void Arnes::Avanzar(SDL_Duration d) {
  const SDL_Time limite = xPlus_SDL_Duration(reloj.Ahora(), d);
  Correr(true, d);
  // Correr leaves the clock at the last event it reached: for 6 s with a last event at 4 s, the
  // remaining 2 s are added here.
  if (reloj.Ahora() < limite) reloj.Avanzar(SDL_Duration{limite.ns - reloj.Ahora().ns});
  Quieto();
}

}  // namespace transporte_prueba
