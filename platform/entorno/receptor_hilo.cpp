#include "platform/entorno/receptor_hilo.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/utiles/hilos.h"

namespace {

// The longest the thread waits for a message before it looks at Termina.
constexpr int kEsperaMs = 50;

}  // namespace

bool ReceptorEnHilo::Inicia(ClaveCola propia) {
  if (activo_) return true;
  propia_ = propia;
  lotes_ = std::make_unique<Lote[]>(kLotes);
  aviso_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (aviso_ < 0) return false;
  activo_ = HiloSinSenales(&hilo_, [this] { Bucle(); });
  if (!activo_) {
    ::close(aviso_);
    aviso_ = -1;
  }
  return activo_;
}

void ReceptorEnHilo::Bucle() {
  for (;;) {
    Lote* l;
    {
      std::unique_lock<std::mutex> g(mu_);
      libre_.wait(g, [this] { return fin_ || llenos_ < kLotes; });
      if (fin_) break;
      l = &lotes_[(primero_ + llenos_) % kLotes];
    }
    int k = ReceiveMsgQueueLote(propia_, l->m, COLAS_MAX_LOTE);
    if (k == 0) {
      // Nothing waits: wait through the queue layer, which also notices a
      // removed queue.
      MensajeRecibido& m = l->m[0];
      m.remitente = propia_;
      const int r = ReceiveMsgQueue(&m.tipo, m.cuerpo, COLAS_MAX_MENSAJE, &m.remitente, kEsperaMs);
      if (r == -2) continue;
      m.longitud = r;
      k = r < 0 ? -1 : 1;
      // The message that ended the wait seldom comes alone (a unit's pieces,
      // a burst of records): what waited behind it goes in the same batch,
      // so that the caller is woken once for all of it. A failure here is
      // met again by the next take.
      if (k == 1) {
        const int mas = ReceiveMsgQueueLote(propia_, l->m + 1, COLAS_MAX_LOTE - 1);
        if (mas > 0) k += mas;
      }
    }
    if (k < 0) {
      std::lock_guard<std::mutex> g(mu_);
      perdida_ = true;
      break;
    }
    l->n = k;
    bool despertar;
    {
      std::lock_guard<std::mutex> g(mu_);
      ++llenos_;
      despertar = esperando_;
      esperando_ = false;
    }
    if (despertar) SenalarEventfd(aviso_);
  }
  bool despertar;
  {
    std::lock_guard<std::mutex> g(mu_);
    terminado_ = true;
    despertar = esperando_;
    esperando_ = false;
  }
  if (despertar) SenalarEventfd(aviso_);
}

const ReceptorEnHilo::Lote* ReceptorEnHilo::Toma() {
  std::lock_guard<std::mutex> g(mu_);
  return llenos_ > 0 ? &lotes_[primero_] : nullptr;
}

void ReceptorEnHilo::Devuelve() {
  bool lleno;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (llenos_ == 0) return;
    lleno = llenos_ == kLotes;
    primero_ = (primero_ + 1) % kLotes;
    --llenos_;
  }
  if (lleno) libre_.notify_one();
}

bool ReceptorEnHilo::Perdida() {
  std::lock_guard<std::mutex> g(mu_);
  return perdida_ && llenos_ == 0;
}

bool ReceptorEnHilo::Esperar() {
  std::lock_guard<std::mutex> g(mu_);
  if (llenos_ > 0 || terminado_) return false;
  esperando_ = true;
  return true;
}

void ReceptorEnHilo::Despierta() {
  {
    std::lock_guard<std::mutex> g(mu_);
    esperando_ = false;
  }
  ConsumirEventfd(aviso_);
}

void ReceptorEnHilo::Termina() {
  if (!activo_) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    fin_ = true;
  }
  libre_.notify_one();
  if (hilo_.joinable()) hilo_.join();
  activo_ = false;
  ::close(aviso_);
  aviso_ = -1;
}
