// Sends handed to a thread of their own, per destination, in order.
#include "platform/entorno/enviador_hilo.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/utiles/espera_activa.h"
#include "platform/utiles/hilos.h"

namespace {

using Crono = std::chrono::steady_clock;

}  // namespace

EnviadorEnHilo::EnviadorEnHilo(std::unique_ptr<Enviador> real, size_t tope, int espera_fin_ms)
    : real_(std::move(real)), tope_(tope > 0 ? tope : 1), bajo_(tope_ / 2), espera_fin_ms_(espera_fin_ms) {
  trabajo_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  aviso_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (trabajo_ < 0 || aviso_ < 0) return;
  activo_ = HiloSinSenales(&hilo_, [this] { Bucle(); });
}

EnviadorEnHilo::~EnviadorEnHilo() {
  std::vector<std::pair<ClaveCola, size_t>> retenidos;
  Terminar(&retenidos);
  if (trabajo_ >= 0) ::close(trabajo_);
  if (aviso_ >= 0) ::close(aviso_);
}

EnviadorEnHilo::Destino& EnviadorEnHilo::DestinoDe(ClaveCola clave) {
  auto [it, nuevo] = destinos_.try_emplace({clave.modulo, clave.instancia});
  if (nuevo) it->second.clave = clave;
  return it->second;
}

// ---- The caller's side ----

Enviador::Resultado EnviadorEnHilo::Tomar(Destino& d, ClaveCola propia, std::deque<MensajeCola>* cola,
                                          bool* despertar) {
  if (d.perdido) {
    d.perdido = false;
    return kPerdido;
  }
  bool tomado = false;
  while (!cola->empty() && d.retenidos < tope_) {
    d.entrantes.push_back(Pieza{propia, std::move(cola->front())});
    cola->pop_front();
    ++d.retenidos;
    tomado = true;
  }
  if (tomado) {
    entregado_ = true;
    if (durmiendo_) {
      durmiendo_ = false;
      *despertar = true;
    }
  }
  if (cola->empty()) return kEnviado;
  d.rechazado = true;
  return kLleno;
}

Enviador::Resultado EnviadorEnHilo::EnviarCola(ClaveCola propia, std::deque<MensajeCola>* cola) {
  if (!activo_) return real_->EnviarCola(propia, cola);
  if (cola->empty()) return kEnviado;
  // A room signal is being answered by this hand-over; a wait still owed
  // is signalled again by FdListo, which looks at the state itself.
  if (aviso_puesto_.exchange(false, std::memory_order_acquire)) ConsumirEventfd(aviso_);
  bool despertar = false;
  Resultado r;
  bool directo;
  {
    std::lock_guard<std::mutex> l(mu_);
    const Destino& d = DestinoDe(cola->front().destino);
    // Only the caller hands over, so a destination the thread holds
    // nothing toward stays so until the hand-over below.
    directo = !d.perdido && d.retenidos == 0;
    basura_.swap(enviadas_);
  }
  // The bodies were allocated on this thread: given back here, they serve
  // the next messages, with no lock shared with the thread.
  for (Pieza& p : basura_) DevolverCuerpo(std::move(p.mensaje.cuerpo));
  basura_.clear();
  if (directo) {
    // Nothing is ahead of the front messages: the first kDirectos go out
    // from here, so that a short burst (a confirmation, a small block's
    // records and its point) does not wait for the thread to wake; a longer
    // one wakes it while these go. A full peer leaves the rest to the
    // thread.
    std::lock_guard<std::mutex> l(envio_);
    for (size_t k = 0; k < kDirectos && !cola->empty(); ++k) {
      const Resultado e = real_->Enviar(propia, cola->front());
      if (e == kPerdido) return kPerdido;
      if (e == kLleno) break;
      DevolverCuerpo(std::move(cola->front().cuerpo));
      cola->pop_front();
    }
    if (cola->empty()) return kEnviado;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    r = Tomar(DestinoDe(cola->front().destino), propia, cola, &despertar);
  }
  if (despertar) SenalarEventfd(trabajo_);
  return r;
}

Enviador::Resultado EnviadorEnHilo::Enviar(ClaveCola propia, const MensajeCola& m) {
  std::deque<MensajeCola> una{m};
  return EnviarCola(propia, &una);
}

Enviador::Listo EnviadorEnHilo::FdListo(ClaveCola destino) {
  if (!activo_) return real_->FdListo(destino);
  bool ya = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    Destino& d = DestinoDe(destino);
    ya = d.perdido || d.retenidos <= bajo_;
    if (!ya) d.rechazado = true;
  }
  // Room (or the loss) is there already: the wait ends at once.
  if (ya) {
    SenalarEventfd(aviso_);
    aviso_puesto_.store(true, std::memory_order_release);
  }
  return {aviso_, POLLIN};
}

void EnviadorEnHilo::TomarPerdidos(std::vector<std::pair<ClaveCola, size_t>>* perdidos) {
  if (!hay_perdidos_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> l(mu_);
  hay_perdidos_.store(false, std::memory_order_relaxed);
  for (auto& [k, d] : destinos_) {
    // The loss is told once: later messages (to a peer that may have come
    // back under the same identity) are tried afresh.
    d.perdido = false;
    if (d.perdidos == 0) continue;
    perdidos->push_back({d.clave, d.perdidos});
    d.perdidos = 0;
  }
}

void EnviadorEnHilo::Terminar(std::vector<std::pair<ClaveCola, size_t>>* retenidos) {
  if (!activo_) return;
  bool despertar = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    fin_ = true;
    if (durmiendo_) {
      durmiendo_ = false;
      despertar = true;
    }
  }
  if (despertar) SenalarEventfd(trabajo_);
  hilo_.join();
  activo_ = false;
  std::lock_guard<std::mutex> l(mu_);
  for (auto& [k, d] : destinos_) {
    const size_t n = d.entrantes.size() + d.propios.size();
    d.entrantes.clear();
    d.propios.clear();
    d.retenidos = 0;
    if (n > 0) retenidos->push_back({d.clave, n});
  }
}

// ---- The thread ----

size_t EnviadorEnHilo::EnviarPropios(Destino& d, bool* perdido) {
  size_t n = 0;
  d.lleno = false;
  while (!d.propios.empty()) {
    const Pieza& p = d.propios.front();
    Resultado r;
    {
      std::lock_guard<std::mutex> l(envio_);
      r = real_->Enviar(p.propia, p.mensaje);
    }
    if (r == kLleno) {
      d.lleno = true;
      break;
    }
    if (r == kPerdido) {
      *perdido = true;
      break;
    }
    hechas_.push_back(std::move(d.propios.front()));
    d.propios.pop_front();
    ++n;
  }
  return n;
}

void EnviadorEnHilo::Bucle() {
  struct Hecho {
    Destino* d;
    size_t enviados;
    bool perdido;
  };
  std::vector<Destino*> activos, llenos;
  std::vector<Hecho> hechos;
  bool terminando = false;
  Crono::time_point limite{};
  for (;;) {
    activos.clear();
    {
      std::lock_guard<std::mutex> l(mu_);
      entregado_ = false;
      for (auto& [k, d] : destinos_) {
        for (Pieza& p : d.entrantes) d.propios.push_back(std::move(p));
        d.entrantes.clear();
        if (!d.propios.empty()) activos.push_back(&d);
      }
      if (fin_ && !terminando) {
        terminando = true;
        limite = Crono::now() + std::chrono::milliseconds(espera_fin_ms_);
      }
    }
    if (terminando && (activos.empty() || Crono::now() >= limite)) return;

    llenos.clear();
    hechos.clear();
    bool avance = false;
    for (Destino* d : activos) {
      bool perdido = false;
      const size_t n = EnviarPropios(*d, &perdido);
      if (n > 0 || perdido) hechos.push_back({d, n, perdido});
      if (d->lleno) llenos.push_back(d);
    }
    if (!hechos.empty()) {
      avance = true;
      bool senal = false;
      std::lock_guard<std::mutex> l(mu_);
      if (enviadas_.empty()) {
        enviadas_.swap(hechas_);
      } else {
        for (Pieza& p : hechas_) enviadas_.push_back(std::move(p));
        hechas_.clear();
      }
      for (const Hecho& h : hechos) {
        Destino& d = *h.d;
        d.retenidos -= h.enviados;
        if (h.perdido) {
          // Gone: what it held and what was handed over since are lost.
          d.perdidos += d.propios.size() + d.entrantes.size();
          d.propios.clear();
          d.entrantes.clear();
          d.retenidos = 0;
          d.perdido = true;
          hay_perdidos_.store(true, std::memory_order_release);
          senal = senal || d.rechazado;
          d.rechazado = false;
        } else if (d.rechazado && d.retenidos <= bajo_) {
          d.rechazado = false;
          senal = true;
        }
      }
      if (senal) {
        SenalarEventfd(aviso_);
        aviso_puesto_.store(true, std::memory_order_release);
      }
    }
    if (avance) continue;
    Dormir(llenos, terminando, limite);
  }
}

void EnviadorEnHilo::Dormir(const std::vector<Destino*>& llenos, bool terminando, Crono::time_point limite) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (entregado_ || (fin_ && !terminando)) return;
    durmiendo_ = true;
  }
  std::vector<pollfd> p{{trabajo_, POLLIN, 0}};
  int espera = -1;
  {
    std::lock_guard<std::mutex> l(envio_);
    for (Destino* d : llenos) EsperaDeListo(*real_, d->clave, &p, &espera);
  }
  if (terminando) {
    const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Crono::now()).count() + 1;
    const int r = resto < 0 ? 0 : static_cast<int>(resto);
    if (espera < 0 || r < espera) espera = r;
  }
  // While work is dense the poll looks again a short while before it
  // sleeps: new work or a full peer's room seen soon costs no wake-up (a
  // full peer's reader would otherwise wake this thread at every message).
  int r;
  do {
    r = PollActivo(p.data(), static_cast<nfds_t>(p.size()), espera);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> l(mu_);
    durmiendo_ = false;
  }
  if (p[0].revents != 0) ConsumirEventfd(trabajo_);
}
