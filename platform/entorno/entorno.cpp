// The environment bridge: queue messages in, signals out through outboxes.
#include "platform/entorno/entorno.h"

#include <dirent.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/utiles/espera_activa.h"

namespace {

// Turns queue messages into kernel signals, and signals into queue messages, by looking their type
// up in the system's table. A poll, Sondear, first sends the outboxes and runs the periodic
// checks, then reads the own queue, either itself or through the receiving thread, and passes what
// it decodes to the kernel. Salida only fills outboxes; Vaciar hands them to the sender, erases
// the emptied ones and calls the notices whose limit is met. Abrir must succeed before a poll
// reads anything; Cerrar ends the receiver, then the sender, then the queue.
std::string Clave(ClaveCola c) {
  return std::string("{").append(std::to_string(c.modulo)).append(",").append(std::to_string(c.instancia)).append("}");
}

// One store per thread, so neither taking nor giving back needs a lock; a body serves the thread
// that gives it back.
std::vector<std::string>& CuerposGuardados() {
  thread_local std::vector<std::string> guardados;
  return guardados;
}

}  // namespace

std::string CuerpoMensaje(size_t capacidad) {
  std::vector<std::string>& g = CuerposGuardados();
  std::string c;
  // Only the last body given back is looked at; if it is too small it stays stored and a new one
  // is allocated.
  if (!g.empty() && g.back().capacity() >= capacidad) {
    c = std::move(g.back());
    g.pop_back();
    c.clear();
  }
  c.reserve(capacidad);
  return c;
}

void DevolverCuerpo(std::string&& cuerpo) {
  std::vector<std::string>& g = CuerposGuardados();
  // A refused body is not moved from, so the caller's string still owns its memory.
  if (cuerpo.capacity() < kCuerpoMinimo || g.size() >= kCuerposGuardados) return;
  g.push_back(std::move(cuerpo));
}

void EntregarAlSistema(Nucleo& nucleo, std::unique_ptr<Senal> senal) {
  // The receiver was read beforehand because the move empties `senal`.
  const SDL_PId receptor = senal->receiver == SDL_NULL ? xNotDefPId : senal->receiver;
  nucleo.EntradaEntorno(std::move(senal), receptor);
}

// ---- Enviador ----

Enviador::Resultado Enviador::EnviarCola(ClaveCola propia, std::deque<MensajeCola>* cola) {
  while (!cola->empty()) {
    const Resultado r = Enviar(propia, cola->front());
    // The front message is removed only once sent: with three queued and the second refused, two
    // remain, in order, for the next try.
    if (r != kEnviado) return r;
    cola->pop_front();
  }
  return kEnviado;
}

void EsperaDeListo(Enviador& enviador, ClaveCola destino, std::vector<pollfd>* p, int* espera_ms) {
  // With no descriptor, a wait of -1 or 500 ms becomes 10, while one of 4 stays 4.
  const Enviador::Listo l = enviador.FdListo(destino);
  if (l.fd >= 0) {
    p->push_back({l.fd, l.eventos, 0});
  } else if (*espera_ms < 0 || *espera_ms > kReintentoListoMs) {
    *espera_ms = kReintentoListoMs;
  }
}

// ---- EnviadorColas ----

Enviador::Resultado EnviadorColas::Enviar(ClaveCola propia, const MensajeCola& m) {
  auto clave = std::make_pair(m.destino.modulo, m.destino.instancia);
  auto it = qids_.find(clave);
  // The identifier is looked up once per destination and then reused until a send fails.
  int qid = it != qids_.end() ? it->second : GetQueueIDFromClient(m.destino);
  if (qid < 0) return kPerdido;
  qids_[clave] = qid;
  int r = SendMsgQueueIDNB(qid, &propia, m.tipo, m.cuerpo.data(), static_cast<int>(m.cuerpo.size()));
  if (r == 0) return kEnviado;
  if (r == COLAS_LLENA) return kLleno;
  // Any result but 0 or COLAS_LLENA counts as a loss. Forgetting the identifier makes the next
  // send look the destination up again, so a queue made anew can be found.
  CloseMsgQueueID(qid, &propia, m.destino.modulo);
  qids_.erase(clave);
  return kPerdido;
}

Enviador::Listo EnviadorColas::FdListo(ClaveCola destino) {
  auto it = qids_.find({destino.modulo, destino.instancia});
  // A destination without an open identifier gives fd -1, which EsperaDeListo turns into a timed
  // retry.
  if (it == qids_.end()) return {};
  return {MsgQueueIDFdEnvio(it->second), POLLOUT};
}

std::vector<ClaveCola> EnviadorColas::Partes(int modulo) {
  std::vector<ClaveCola> partes;
  const char* dir = ColasDirectorio();
  if (dir == nullptr || *dir == '\0') return partes;
  DIR* d = opendir(dir);
  if (d == nullptr) return partes;
  // The closing dot keeps module 7 from matching the files of module 75.
  const std::string prefijo = std::string("q").append(std::to_string(modulo)).append(".");
  while (dirent* e = readdir(d)) {
    std::string nombre = e->d_name;
    if (nombre.compare(0, prefijo.size(), prefijo) != 0) continue;
    const char* num = nombre.c_str() + prefijo.size();
    char* fin = nullptr;
    long instancia = std::strtol(num, &fin, 10);
    // For module 75, "q75.3" gives instance 3, while "q75.", "q75.3x" and "q75.-1" are passed
    // over.
    if (fin == num || *fin != '\0' || instancia < 0) continue;
    partes.push_back({modulo, static_cast<int32_t>(instancia)});
  }
  closedir(d);
  return partes;
}

// ---- EntornoColas ----

EntornoColas::EntornoColas(int modulo, const TablaEntorno& tabla, const Contexto& contexto,
                           std::unique_ptr<Enviador> enviador)
    : modulo_(modulo), tabla_(tabla), contexto_(contexto), enviador_(std::move(enviador)) {
  // The maps point into the caller's table, which must outlive this object with its rows unmoved.
  // Of two rows for one type the later wins.
  for (const auto& e : tabla_.entradas) por_tipo_[e.tipo] = &e;
  for (const auto& s : tabla_.salidas) por_senal_[s.senal] = &s;
}

EntornoColas::~EntornoColas() { Cerrar(); }

int EntornoColas::Abrir() {
  if (CreateMsgQueue(modulo_) != 0) return -1;
  // Set only on success, so that Cerrar never removes a queue this object did not create.
  abierta_ = true;
  return 0;
}

bool EntornoColas::RecibirEnHilo() {
  if (!abierta_) return false;
  if (receptor_) return true;
  auto r = std::make_unique<ReceptorEnHilo>();
  // The receiver is stored only once started; after a failure Sondear goes on reading the queue
  // directly.
  if (!r->Inicia(ClaveCola{modulo_, 0})) return false;
  receptor_ = std::move(r);
  return true;
}

void EntornoColas::Cerrar() {
  // The receiving thread stops before the queue goes, so that it does not
  // take the removal for a loss.
  if (receptor_) receptor_->Termina();
  std::vector<std::pair<ClaveCola, size_t>> retenidos, perdidos;
  enviador_->Terminar(&retenidos);
  for (const auto& [d, n] : retenidos) {
    if (d.modulo != MODULO_MENU && n > 0) {
      Alarma("Cola " + Clave(d) + " llena al terminar: se pierden " + std::to_string(n) + " mensajes");
    }
  }
  // Asked after Terminar, so that losses found during the sender's last sends are reported too.
  enviador_->TomarPerdidos(&perdidos);
  for (const auto& [d, n] : perdidos) AlarmaPerdidos(d, n);
  if (!abierta_) return;
  abierta_ = false;
  RemoveMsgQueue(modulo_);
}

// The text goes in as an argument, so a percent sign in it is not read as a format.
void EntornoColas::Alarma(const std::string& texto) const { contexto_.Alarma("entorno", "%s", texto.c_str()); }

void EntornoColas::AlarmaPerdidos(ClaveCola destino, size_t n) const {
  if (destino.modulo == MODULO_MENU || n == 0) return;
  Alarma("Cola " + Clave(destino) + " inexistente: se pierden " + std::to_string(n) + " mensajes");
}

bool EntornoColas::Recibido(Nucleo& nucleo, uint16_t tipo, const uint8_t* cuerpo, size_t len,
                            ClaveCola remitente) {
  auto it = por_tipo_.find(tipo);
  if (it == por_tipo_.end()) {
    Alarma("Mensaje de tipo desconocido " + std::to_string(tipo) + " de " + Clave(remitente) + " (" +
           std::to_string(len) + " bytes)");
    return false;
  }
  std::string error;
  std::unique_ptr<Senal> s = it->second->leer(cuerpo, len, remitente, &error);
  if (!s) {
    // A null signal without a reason gets no alarm here, but still counts as refused.
    if (!error.empty()) {
      Alarma("Mensaje " + std::to_string(tipo) + " de " + Clave(remitente) + " rechazado: " + error);
    }
    return false;
  }
  EntregarAlSistema(nucleo, std::move(s));
  return true;
}

void EntornoColas::Encolar(MensajeCola m) {
  if (m.destino.instancia == TODAS_LAS_INSTANCIAS) {
    // Each party gets its own copy in its own outbox, so a full one does not hold up the others.
    // With no party present the message goes nowhere.
    for (ClaveCola parte : enviador_->Partes(m.destino.modulo)) {
      MensajeCola copia = m;
      copia.destino = parte;
      Encolar(std::move(copia));
    }
    return;
  }
  Buzon& b = buzones_[{m.destino.modulo, m.destino.instancia}];
  // At 256 waiting messages the front one goes before the new one is added, so the count stays at
  // 256.
  if (m.destino.modulo == MODULO_MENU && b.mensajes.size() >= kMaxBuzonMenu) {
    contexto_.Log(1, "entorno", "Menu %s lleno: se descarta el mensaje %d mas antiguo\n", Clave(m.destino).c_str(),
                  b.mensajes.front().tipo);
    b.mensajes.pop_front();
  }
  b.mensajes.push_back(std::move(m));
}

void EntornoColas::Vaciar() {
  ClaveCola propia{modulo_, 0};
  std::vector<std::pair<ClaveCola, size_t>> perdidos;
  for (auto it = buzones_.begin(); it != buzones_.end();) {
    Buzon& b = it->second;
    if (!b.mensajes.empty() && enviador_->EnviarCola(propia, &b.mensajes) == Enviador::kPerdido) {
      perdidos.push_back({ClaveCola{it->first.first, it->first.second}, b.mensajes.size()});
      b.mensajes.clear();
    }
    // Erasing emptied outboxes leaves only destinations that still wait, which are the ones
    // EsperarColaOPeer polls for.
    it = b.mensajes.empty() ? buzones_.erase(it) : std::next(it);
  }
  // Messages the sender had taken toward a destination since found gone
  // count in that destination's alarm (or in one of their own).
  const size_t propios = perdidos.size();
  // Entries from `propios` on come from the sender. An own loss of 3 and a sender's loss of 5
  // toward one destination become one alarm for 8; the zeroed entry is then skipped by
  // AlarmaPerdidos.
  enviador_->TomarPerdidos(&perdidos);
  for (size_t i = propios; i < perdidos.size(); ++i) {
    for (size_t j = 0; j < propios; ++j) {
      if (perdidos[j].first.modulo == perdidos[i].first.modulo &&
          perdidos[j].first.instancia == perdidos[i].first.instancia) {
        perdidos[j].second += perdidos[i].second;
        perdidos[i].second = 0;
        break;
      }
    }
  }
  for (const auto& [d, n] : perdidos) AlarmaPerdidos(d, n);
  Avisar();
}

void EntornoColas::Avisar() {
  std::vector<std::function<void()>> listos;
  for (auto it = avisos_.begin(); it != avisos_.end();) {
    if (Pendientes(it->destino) < it->limite) {
      listos.push_back(std::move(it->aviso));
      it = avisos_.erase(it);
    } else {
      ++it;
    }
  }
  if (!listos.empty()) avisado_ = true;
  // Called only after the walk over avisos_ is done, since a notice may register another through
  // AvisarListo and so change the vector. Each is called once.
  for (auto& f : listos) f();
}

void EntornoColas::AvisarListo(int identidad, int limite, std::function<void()> aviso) {
  // A negative limit becomes 0 rather than a huge unsigned number; no count is below 0, so such a
  // notice stays until cancelled.
  avisos_.push_back({ClaveCola{MODULO_TCP, identidad}, static_cast<size_t>(limite < 0 ? 0 : limite), std::move(aviso)});
  Avisar();
}

int EntornoColas::EsperarColaOPeer(int fd, int espera_ms, int fd2) {
  // The first two places are fixed for the own descriptors and peers follow. poll skips a negative
  // descriptor, so an `fd2` of -1 is harmless.
  std::vector<pollfd> p{{fd, POLLIN, 0}, {fd2, POLLIN, 0}};
  for (const auto& [k, b] : buzones_) EsperaDeListo(*enviador_, ClaveCola{k.first, k.second}, &p, &espera_ms);
  int r;
  do {
    r = PollActivo(p.data(), static_cast<nfds_t>(p.size()), espera_ms);
  } while (r < 0 && errno == EINTR);
  // This may come before the caller's full wait, when a peer without a descriptor has capped it at
  // 10 ms.
  if (r <= 0) return -1;
  // The own queue goes first: peers with room are then served by a later Vaciar.
  if (p[0].revents != 0 || p[1].revents != 0) return 1;
  Vaciar();
  return 0;
}

size_t EntornoColas::Pendientes(ClaveCola destino) const {
  auto it = buzones_.find({destino.modulo, destino.instancia});
  // Counts the outbox alone, not messages the sender has already taken over.
  return it == buzones_.end() ? 0 : it->second.mensajes.size();
}

void EntornoColas::Salida(Nucleo&, std::unique_ptr<Senal> senal) {
  auto it = por_senal_.find(senal->tipo);
  if (it == por_senal_.end()) {
    Alarma("Senal sin mensaje: " + std::to_string(senal->tipo));
    return;
  }
  // Nothing is sent here; the messages wait in their outboxes for the next Vaciar.
  it->second->escribir(*senal, &por_encolar_);
  for (auto& m : por_encolar_) Encolar(std::move(m));
  por_encolar_.clear();
}

void EntornoColas::RecibidoLote(Nucleo& nucleo, const MensajeRecibido* m, int n) {
  for (int i = 0; i < n; ++i) {
    // The result is ignored so that one refused message does not stop the rest of the batch.
    Recibido(nucleo, m[i].tipo, m[i].cuerpo, static_cast<size_t>(m[i].longitud), m[i].remitente);
  }
}

void EntornoColas::Vigilar(Nucleo& nucleo) {
  if (tabla_.vigias.empty()) return;
  const int64_t ahora = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  if (ahora - ultima_vigia_ms_ < kVigiaMs) return;
  ultima_vigia_ms_ = ahora;
  std::vector<std::unique_ptr<Senal>> senales;
  std::vector<MensajeCola> mensajes;
  // Results are gathered first, and the messages are queued before any signal reaches the kernel.
  for (const auto& v : tabla_.vigias) v(&senales, &mensajes);
  for (auto& m : mensajes) Encolar(std::move(m));
  for (auto& s : senales) EntregarAlSistema(nucleo, std::move(s));
}

void EntornoColas::Sondear(Nucleo& nucleo, int espera_ms) {
  // Cleared before Vaciar, so that only notices called from here on cancel the wait.
  avisado_ = false;
  Vaciar();
  Vigilar(nucleo);
  if (!abierta_) return;
  // A wait that the sends just ended has work for the kernel: no waiting.
  if (avisado_) espera_ms = 0;
  if (receptor_) {
    SondearHilo(nucleo, espera_ms);
    return;
  }
  if (lote_.empty()) lote_.resize(COLAS_MAX_LOTE);
  for (int n = 0; n < kMaxPorSondeo;) {
    // What already waits is taken in batches (one system call each); only an
    // empty queue costs the wait.
    const int k = ReceiveMsgQueueLote(ClaveCola{modulo_, 0}, lote_.data(),
                                      std::min(COLAS_MAX_LOTE, kMaxPorSondeo - n));
    if (k < 0) {
      perdida_ = true;
      nucleo.Detener();
      return;
    }
    if (k > 0) {
      RecibidoLote(nucleo, lote_.data(), k);
      n += k;
      continue;
    }
    // Only a poll that has taken nothing yet may wait; after a message, an empty queue ends it.
    int espera = n == 0 ? espera_ms : 0;
    if (espera <= 0) return;
    int fd = MsgQueueFd(modulo_);
    if (fd < 0) {
      perdida_ = true;
      nucleo.Detener();
      return;
    }
    if (!buzones_.empty()) {
      // Outboxes wait for full peers: the wait also ends when one of them
      // takes messages again.
      const int e = EsperarColaOPeer(fd, espera);
      if (e == 0) return;
      // The time is used up, so 1 ms remains just to pass through ReceiveMsgQueue, which notices a
      // removed queue.
      if (e < 0) espera = 1;
    }
    // Wait through the queue layer, which also notices a removed queue.
    uint8_t* cuerpo = lote_[0].cuerpo;
    uint16_t tipo = 0;
    ClaveCola remitente{modulo_, 0};
    const int r = ReceiveMsgQueue(&tipo, cuerpo, COLAS_MAX_MENSAJE, &remitente, espera);
    // A result of -2 ends the poll quietly; other negative results stop the kernel as a loss.
    if (r == -2) return;
    if (r < 0) {
      perdida_ = true;
      nucleo.Detener();
      return;
    }
    Recibido(nucleo, tipo, cuerpo, static_cast<size_t>(r), remitente);
    ++n;
  }
  // Reached only when the poll's quota is used up; other exits leave the outboxes to the next
  // poll's first Vaciar.
  Vaciar();
}

void EntornoColas::SondearHilo(Nucleo& nucleo, int espera_ms) {
  bool despierto = false;
  for (int n = 0; n < kMaxPorSondeo;) {
    if (const ReceptorEnHilo::Lote* l = receptor_->Toma()) {
      RecibidoLote(nucleo, l->m, l->n);
      // A batch is taken whole, so `n` may end above kMaxPorSondeo.
      n += l->n;
      // Given back only after decoding, which reads the bodies in place.
      receptor_->Devuelve();
      continue;
    }
    // Woken by the queue itself: what arrived is taken here rather than
    // after the thread's own wake-up (a point's confirmation, the first
    // record after it). Otherwise the thread takes, beside this one's work.
    if (despierto) {
      despierto = false;
      if (const ReceptorEnHilo::Lote* l = receptor_->TomaDirecta()) {
        RecibidoLote(nucleo, l->m, l->n);
        n += l->n;
        continue;
      }
    }
    // Checked after the batches, so that what was handed over before the loss is still delivered.
    if (receptor_->Perdida()) {
      perdida_ = true;
      nucleo.Detener();
      return;
    }
    const int espera = n == 0 ? espera_ms : 0;
    if (espera <= 0) break;
    if (!receptor_->Esperar()) continue;
    const int e = EsperarColaOPeer(receptor_->Fd(), espera, receptor_->FdCola());
    // Pairs with the Esperar that returned true, whatever ended the wait.
    receptor_->Despierta();
    if (e != 1) return;
    despierto = true;
  }
  Vaciar();
}

// Asking can itself run notices, because Vaciar ends in Avisar.
int EntornoColas::OutReady(int, int identidad, int limite) {
  const ClaveCola destino{MODULO_TCP, identidad};
  // At the limit the outboxes first hand over what the peers take now, so
  // that the count is of what still waits rather than of what a burst of
  // transitions left between two polls.
  if (Pendientes(destino) >= static_cast<size_t>(limite)) Vaciar();
  // With a limit of 10 and 10 waiting, a peer that takes 3 leaves 7 and the answer is 1; if it
  // takes none the answer is 0.
  return Pendientes(destino) < static_cast<size_t>(limite) ? 1 : 0;
}
