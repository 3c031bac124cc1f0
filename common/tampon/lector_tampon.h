// Records of a buffer file read ahead by a thread of their own, for a
// reader that goes through them in order and should not wait for the copy of
// every record out of the page cache (the sending engine). The reading
// counterpart of EscritorTampon (escritor_tampon.h).
//
// The thread reads the file with pread from the record the reader asks for
// on, in blocks of 1 MB a few blocks ahead (platform/utiles/lectura_hilo.h),
// so the descriptor's own offset is not used and a stream on the same file
// may read and write the control record meanwhile: the control record lies
// before the first record and is never in a block. Each record is parsed by
// TMP_LeerRegistroDe, the routine of LeerRegistroTampon.
//
// What the thread read ahead is the file as it was when it read it: a reader
// whose records may have changed since, or that goes elsewhere in the file,
// positions again (which drops the read-ahead), and stops the thread before
// the file is closed.
#pragma once

#include <cstddef>

#include "common/tampon/gancho_es.h"
#include "common/tampon/tampon.h"
#include "platform/utiles/lectura_hilo.h"

class LectorTampon {
 public:
  LectorTampon() = default;
  ~LectorTampon() { Termina(); }
  LectorTampon(const LectorTampon&) = delete;
  LectorTampon& operator=(const LectorTampon&) = delete;

  // Reads data record n (from 1) of the open descriptor `fd` (not owned: it
  // must stay open until Termina) as LeerRegistroTamponSeguido does: with
  // `situar`, or when no thread reads `fd`, the thread starts at the record's
  // offset, and what it had read ahead is dropped; without, the record is
  // the one after the last one read. Only the first L - 12 data bytes are
  // stored. The results and messages of LeerRegistroTampon (fd < 0: -2, a
  // closed stream; a thread that cannot start: -7). After a failure, or the
  // end of the file, the thread is stopped.
  int Lee(int fd, unsigned n, Resto_tampon* rec, bool situar);
  // Stops the thread and drops what it read ahead: after it, the descriptor
  // may be closed.
  void Termina();
  bool Activo() const { return lectura_.Activo(); }

  // Test hook of the thread's reads: when set, called before each read with
  // its file offset and size; a non-zero answer fails that read (EIO).
  // Null removes it. Process-wide; change it while no thread reads.
  using Gancho = GanchoES::Funcion;
  static void PonerGancho(Gancho gancho, void* dato);

 private:
  // The read-ahead as the parser's source.
  class Fuente final : public FuenteTampon {
   public:
    explicit Fuente(LectorTampon* l) : l_(l) {}
    bool Situa(long long posicion) override;
    size_t Lee(void* destino, size_t n) override { return l_->lectura_.Lee(destino, n); }
    bool Fin() const override { return l_->lectura_.Fin(); }
    bool Error() const override { return l_->lectura_.Error(); }

   private:
    LectorTampon* l_;
  };

  LecturaEnHilo lectura_;
  Fuente fuente_{this};
  int fd_ = -1;  // the descriptor the thread reads
};
