// The server's outboxes toward its requesters ({77, instance}): one queue of
// notices per requester, sent without ever waiting, so that a requester that
// does not read its inbox never holds up the server's main loop or another
// requester's answer.
//
// Enviar queues a notice behind the ones still waiting for that requester and
// sends at once what its inbox takes (the queue layer's non-blocking send);
// a flusher thread sends the rest, in order, as soon as room appears (it
// waits on the full inboxes' send descriptors, not on a timer). An outbox whose
// requester's inbox stays full longer than the allowed time is dropped with a
// log line, and that requester (the same queue file) is refused from then
// on; a new requester that takes the same instance starts afresh.
//
// All members may be called from any thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/colas/colas.h"

namespace qvn::srv {

class BuzonesSalida {
 public:
  // `remitente`: the identity the notices carry; `plazo_ms`: how long an
  // outbox may stay full before its requester is dropped.
  BuzonesSalida(ClaveCola remitente, int plazo_ms);
  ~BuzonesSalida();
  BuzonesSalida(const BuzonesSalida&) = delete;
  BuzonesSalida& operator=(const BuzonesSalida&) = delete;

  // Queues one message of type `tipo` for requester `instancia` and sends
  // what its inbox takes now. False (nothing queued) when the requester has
  // no live queue, a send to it failed for good, or it was dropped as
  // silent; true when sent or queued.
  bool Enviar(int32_t instancia, uint16_t tipo, const std::string& cuerpo);
  // Sends what is queued, waiting at most `ms` in all (the server's end).
  void Vaciar(int ms);
  // Messages still queued (for tests and traces).
  std::size_t Pendientes();

 private:
  struct Buzon {
    int qid = -1;
    std::deque<std::pair<uint16_t, std::string>> mensajes;
    int64_t lleno_desde = 0;  // ms since when its inbox has been full; 0: not full
  };
  // Sends what the inbox takes; false when the requester is gone (the
  // outbox is then to be dropped). With the mutex held.
  bool Descargar(int32_t instancia, Buzon& b);
  void Hilo();
  // Wakes the flusher, waiting or polling.
  void Despertar();

  const ClaveCola remitente_;
  const int plazo_ms_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int32_t, Buzon> buzones_;
  std::map<int32_t, ino_t> silenciosos_;  // dropped requesters: their queue file
  int despertar_ = -1;  // eventfd: a new notice or the end while the flusher polls
  std::thread hilo_;
  bool parar_ = false;
};

}  // namespace qvn::srv
