#include "platform/entorno/receptor_hilo.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/utiles/espera_activa.h"
#include "platform/utiles/hilos.h"

namespace {

// The longest the thread waits for a message before it looks at Termina
// and whether the queue is still there.
constexpr int kEsperaMs = 50;

}  // namespace

bool ReceptorEnHilo::Inicia(ClaveCola propia) {
  if (activo_) return true;
  propia_ = propia;
  fd_cola_ = MsgQueueFd(propia.modulo);
  if (fd_cola_ < 0) return false;
  lotes_ = std::make_unique<Lote[]>(kLotes);
  directo_ = std::make_unique<Lote>();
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
    bool despertar = false;
    int k;
    {
      // Taken and handed over under toma_, so that the caller, taking under
      // it as well, never gets a message ahead of one taken here.
      std::lock_guard<std::mutex> t(toma_);
      k = ReceiveMsgQueueLote(propia_, l->m, COLAS_MAX_LOTE);
      if (k > 0) despertar = Entrega(l, k);
    }
    if (k == 0) {
      // Nothing waits: wait for the queue to turn readable, without taking
      // (a sleeping caller polls it too and may take what comes itself).
      pollfd p{fd_cola_, POLLIN, 0};
      const int r = PollActivo(&p, 1, kEsperaMs);
      if ((r > 0 && (p.revents & POLLNVAL) == 0) || (r < 0 && errno == EINTR)) continue;
      // Quiet for a while (or the descriptor failed): a short wait through
      // the queue layer, which notices a removed queue.
      std::lock_guard<std::mutex> t(toma_);
      MensajeRecibido& m = l->m[0];
      m.remitente = propia_;
      const int r1 = ReceiveMsgQueue(&m.tipo, m.cuerpo, COLAS_MAX_MENSAJE, &m.remitente, 1);
      if (r1 == -2) continue;
      if (r1 >= 0) {
        m.longitud = r1;
        despertar = Entrega(l, 1);
      }
      k = r1 < 0 ? -1 : 1;
    }
    if (k < 0) {
      std::lock_guard<std::mutex> g(mu_);
      perdida_ = true;
      break;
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

bool ReceptorEnHilo::Entrega(Lote* l, int n) {
  l->n = n;
  std::lock_guard<std::mutex> g(mu_);
  ++llenos_;
  const bool despertar = esperando_;
  esperando_ = false;
  return despertar;
}

const ReceptorEnHilo::Lote* ReceptorEnHilo::TomaDirecta() {
  // The thread holds toma_ only for a look at the queue and a hand-over
  // (or a short wait when the queue was quiet).
  std::lock_guard<std::mutex> t(toma_);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (llenos_ > 0 || terminado_) return nullptr;
  }
  const int k = ReceiveMsgQueueLote(propia_, directo_->m, COLAS_MAX_LOTE);
  // A failure is met by the thread's next take as well.
  if (k <= 0) return nullptr;
  directo_->n = k;
  return directo_.get();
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
