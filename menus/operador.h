// What both operator screens share: the attachment {75, GetInstance()} to a
// peer's queue with its receive thread, and the screen's entry loop.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "menus/marco.h"
#include "platform/colas/colas.h"

class ConexionOperador {
 public:
  // Receives one message into `buffer` (zeroed first, `tam` bytes): the
  // result of ReceiveMsgQueueID.
  int Recibe(uint16_t* tipo, char* buffer, int tam) const;
  // Attaches to `modulo_peer` and starts `receptor` on its own thread. 0, or
  // -1 when the peer's queue is not there, -2 when the thread cannot start
  // (nothing stays open).
  int Abre(int modulo_peer, std::function<void()> receptor);
  // Closes the attachment (its receive fails and the thread ends) and
  // waits for the thread; ends the library's threaded use.
  void Cierra();
  // Set by the receive thread when it ends.
  void Perdida() { qid = -1; }
  bool Conectada() const { return qid.load() != -1; }
  // The attachment the receive thread uses (fixed while it runs).
  int Id() const { return id_hilo_; }
  // Sends on the attachment; the result of SendMsgQueueID.
  int Envia(uint16_t tipo, const void* cuerpo, int largo) const;

  std::atomic<int> qid{-1};  // -1: not connected, or the receive thread ended

 private:
  int abierta_ = -1;  // the screen thread's id, for closing
  int id_hilo_ = -1;
  ClaveCola propia_{MODULO_MENU, 0};
  int modulo_ = 0;
  std::thread receptor_;
};

// A field of the status windows: shown from `buffer` (`ancho` positions),
// never entered.
void CampoVisible(Ventana& v, int fila, int columna, char* buffer, int ancho);

// The entry loop of an operator screen in a window at row 3 of 17 rows:
// `antes` runs before each entry; after an accepted one `registra` (the
// log line) runs, the record is kept as the last request and the item of
// the option's hot key runs with its target screen; then the screen and
// `redibuja` are drawn again. ESC or an item without handler ends it.
void BucleOperador(char* registro, DescriptorPantalla* d, const std::function<void()>& antes,
                   const std::function<void()>& registra, const std::function<void()>& redibuja);
