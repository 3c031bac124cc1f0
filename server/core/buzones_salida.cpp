#include "server/core/buzones_salida.h"

#include <sys/stat.h>

#include <chrono>

#include "server/core/logger.h"
#include "server/lib/mensajes.h"

namespace qvn::srv {

namespace {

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
    : remitente_(remitente), plazo_ms_(plazo_ms > 0 ? plazo_ms : 1) {}

BuzonesSalida::~BuzonesSalida() {
  {
    std::lock_guard<std::mutex> g(mu_);
    parar_ = true;
  }
  cv_.notify_all();
  if (hilo_.joinable()) hilo_.join();
  for (auto& [instancia, b] : buzones_) CloseMsgQueueID(b.qid, &remitente_, kModuloPeticionario);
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
    cv_.notify_all();
  }
  return true;
}

void BuzonesSalida::Hilo() {
  std::unique_lock<std::mutex> g(mu_);
  while (!parar_) {
    bool hay = false;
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
      hay = hay || !b.mensajes.empty();
      ++it;
    }
    if (hay) {
      cv_.wait_for(g, std::chrono::milliseconds(kRevisionMs));
    } else {
      cv_.wait(g);
    }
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
    cv_.notify_all();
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
