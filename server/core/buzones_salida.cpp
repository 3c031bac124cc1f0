#include "server/core/buzones_salida.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "server/core/logger.h"
#include "server/lib/mensajes.h"

namespace qvn::srv {

namespace {

// An inbox the queue layer gives no descriptor for is tried again this
// often (and the server's end looks this often at what is left).
constexpr int kRevisionMs = 20;

int64_t AhoraMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The queue file of requester `instancia` (its inode tells one holder from
// the next); 0 when there is none.
ino_t InodoPeticionario(int32_t instancia) {
  const std::string ruta =
      std::string(ColasDirectorio()) + "/q" + std::to_string(kModuloPeticionario) + "." + std::to_string(instancia);
  struct stat st;
  return lstat(ruta.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

BuzonesSalida::BuzonesSalida(ClaveCola remitente, int plazo_ms)
    : remitente_(remitente), plazo_ms_(plazo_ms > 0 ? plazo_ms : 1),
      despertar_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BuzonesSalida::~BuzonesSalida() {
  {
    std::lock_guard<std::mutex> g(mu_);
    parar_ = true;
  }
  Despertar();
  if (hilo_.joinable()) hilo_.join();
  for (auto& [instancia, b] : buzones_) CloseMsgQueueID(b.qid, &remitente_, kModuloPeticionario);
  if (despertar_ >= 0) ::close(despertar_);
}

void BuzonesSalida::Despertar() {
  cv_.notify_all();
  const uint64_t uno = 1;
  if (despertar_ >= 0 && ::write(despertar_, &uno, sizeof uno) < 0) { /* already pending */ }
}

bool BuzonesSalida::Descargar(int32_t instancia, Buzon& b) {
  while (!b.mensajes.empty()) {
    const auto& [tipo, cuerpo] = b.mensajes.front();
    const int r = SendMsgQueueIDNB(b.qid, &remitente_, tipo, cuerpo.data(), static_cast<int>(cuerpo.size()));
    if (r == COLAS_LLENA) {
      if (b.lleno_desde == 0) b.lleno_desde = AhoraMs();
      return true;
    }
    if (r != 0) {
      Logger::LogMain(0, "[QvgIpc][77.%d]:peticionario no accesible, se descartan %zu avisos\n", static_cast<int>(instancia),
                  b.mensajes.size());
      return false;
    }
    b.mensajes.pop_front();
    b.lleno_desde = 0;
  }
  return true;
}

bool BuzonesSalida::Enviar(int32_t instancia, uint16_t tipo, const std::string& cuerpo) {
  std::lock_guard<std::mutex> g(mu_);
  auto s = silenciosos_.find(instancia);
  if (s != silenciosos_.end()) {
    const ino_t ahora = InodoPeticionario(instancia);
    if (ahora != 0 && ahora == s->second) return false;
    silenciosos_.erase(s);  // another requester holds the instance now
  }
  auto it = buzones_.find(instancia);
  if (it == buzones_.end() || it->second.mensajes.empty()) {
    // The identifier is looked up (and, for a new holder of the instance,
    // connected again) before each new run of notices.
    const int qid = GetQueueIDFromClient(ClaveCola{kModuloPeticionario, instancia});
    if (qid == -1) {
      if (it != buzones_.end()) buzones_.erase(it);
      return false;
    }
    it = buzones_.try_emplace(instancia).first;
    it->second.qid = qid;
    it->second.lleno_desde = 0;
  }
  Buzon& b = it->second;
  b.mensajes.emplace_back(tipo, cuerpo);
  if (b.mensajes.size() > 1) return true;  // the flusher sends it in its turn
  if (!Descargar(instancia, b)) {
    buzones_.erase(it);
    return false;
  }
  if (!b.mensajes.empty()) {
    if (!hilo_.joinable()) hilo_ = std::thread([this] { Hilo(); });
    Despertar();
  }
  return true;
}

void BuzonesSalida::Hilo() {
  std::unique_lock<std::mutex> g(mu_);
  std::vector<pollfd> espera;
  while (!parar_) {
    bool hay = false;
    // While inboxes are full: their send descriptors (writable when the
    // requester has read), the wake-up of a new notice or the end, and the
    // moment the first of them overstays its time.
    espera.assign(1, pollfd{despertar_, POLLIN, 0});
    int64_t hasta = -1;
    bool sin_descriptor = despertar_ < 0;
    for (auto it = buzones_.begin(); it != buzones_.end();) {
      Buzon& b = it->second;
      if (b.mensajes.empty()) {
        ++it;
        continue;
      }
      bool quitar = !Descargar(it->first, b);
      if (!quitar && !b.mensajes.empty() && b.lleno_desde != 0 && AhoraMs() - b.lleno_desde > plazo_ms_) {
        Logger::LogMain(0, "[QvgIpc][77.%d]:el peticionario no lee su cola en %d ms, se descarta con %zu avisos\n",
                    static_cast<int>(it->first), plazo_ms_, b.mensajes.size());
        silenciosos_[it->first] = InodoPeticionario(it->first);
        quitar = true;
      }
      if (quitar) {
        it = buzones_.erase(it);
        continue;
      }
      if (!b.mensajes.empty()) {
        hay = true;
        const int fd = MsgQueueIDFdEnvio(b.qid);
        if (fd < 0) sin_descriptor = true;
        else espera.push_back({fd, POLLOUT, 0});
        if (b.lleno_desde != 0) {
          const int64_t vence = b.lleno_desde + plazo_ms_ + 1;
          hasta = hasta < 0 ? vence : std::min(hasta, vence);
        }
      }
      ++it;
    }
    if (!hay) {
      cv_.wait(g);
      continue;
    }
    int ms = hasta < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, hasta - AhoraMs()));
    if (sin_descriptor && (ms < 0 || ms > kRevisionMs)) ms = kRevisionMs;
    g.unlock();
    int r;
    do {
      r = ::poll(espera.data(), static_cast<nfds_t>(espera.size()), ms);
    } while (r < 0 && errno == EINTR);
    uint64_t v;
    if (r > 0 && (espera[0].revents & POLLIN) && ::read(despertar_, &v, sizeof v) < 0) { /* nothing pending */ }
    bool invalido = false;
    for (const pollfd& p : espera) invalido = invalido || (p.revents & POLLNVAL) != 0;
    g.lock();
    // A descriptor that went away under the wait (a requester connected
    // again): look again after a short pause rather than spin.
    if (r < 0 || invalido) cv_.wait_for(g, std::chrono::milliseconds(kRevisionMs));
  }
}

void BuzonesSalida::Vaciar(int ms) {
  const int64_t limite = AhoraMs() + ms;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      bool hay = false;
      for (auto& [instancia, b] : buzones_) hay = hay || !b.mensajes.empty();
      if (!hay) return;
    }
    Despertar();
    if (AhoraMs() >= limite) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRevisionMs));
  }
}

std::size_t BuzonesSalida::Pendientes() {
  std::lock_guard<std::mutex> g(mu_);
  std::size_t n = 0;
  for (auto& [instancia, b] : buzones_) n += b.mensajes.size();
  return n;
}

}  // namespace qvn::srv
