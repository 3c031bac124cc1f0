// Records of a buffer file written by a thread of their own, for a writer
// that should not wait for the copy of every record into the page cache
// (the receiving engine).
//
// The caller hands each record over and goes on; the thread writes the
// records in blocks of 256 KB (platform/utiles/bloques_hilo.h) at their
// offsets with pwrite, so the descriptor's own offset is not used and a
// stream on the same file may write the control record meanwhile, and it
// starts their writeback every 256 KB, so that a sync has little left to
// write. A record handed over is in the file
// only once Drena or Termina returned true, and on disk once the file was
// synced after that.
#pragma once

#include <cstddef>

#include "common/tampon/gancho_es.h"
#include "common/tampon/tampon.h"
#include "platform/utiles/bloques_hilo.h"
#include "platform/utiles/ficheros.h"

class EscritorTampon {
 public:
  EscritorTampon() = default;
  // Stops the thread without writing what is still pending: the descriptor
  // may already be closed.
  ~EscritorTampon() { bloques_.Abandona(); }
  EscritorTampon(const EscritorTampon&) = delete;
  EscritorTampon& operator=(const EscritorTampon&) = delete;

  // Starts the thread writing to `fd` (not owned: it must stay open until
  // Termina). False when the thread cannot start.
  bool Inicia(int fd);
  bool Activo() const { return bloques_.Activo(); }

  // Hands data record n (from 1) over: the bytes of TMP_ImagenRegistro, as
  // EscribirRegistroTamponSeguido writes them. With `situar` the record goes
  // at its offset (when it does not follow the last record handed over, the
  // thread first writes everything before it); without, right after the last
  // record handed over. 0; -2 thread not running; -7 n < 1; -4 a length
  // whose data part is below 0 or above 9999, or a write of the thread that
  // failed (nothing is written after it). Each failure has its alarm.
  int Escribe(int n, const Resto_tampon* rec, bool situar);
  // Waits until every record handed over is written; the thread goes on.
  // True when all were.
  bool Drena();
  // Writes what was handed over and stops the thread, after which the
  // descriptor may be closed. True when every record was written.
  bool Termina();

  // Test hook of the thread's writes: when set, called before each write
  // with its file offset and size; a non-zero answer fails that write (EIO).
  // Null removes it. Process-wide; change it while no thread writes.
  using Gancho = GanchoES::Funcion;
  static void PonerGancho(Gancho gancho, void* dato);

 private:
  bool EscribeBloque(const unsigned char* datos, size_t n);  // in the thread

  BloquesEnHilo bloques_;
  int fd_ = -1;
  // The thread's: where its next block goes. Set by the caller only while
  // nothing is handed over (after a Drena), before the next block.
  long long posicion_ = 0;
  VolcadoPeriodico volcado_{1 << 18};
  // The caller's: offset after the last record handed over; -1 none yet.
  long long siguiente_ = -1;
};
