// A file's digest computed by a thread of its own (see bloques_hilo.h): the
// converter hands the bytes over in order and goes on, so its reading and
// writing do not wait for the digest.
#pragma once

#include <cstddef>
#include <string>

#include "platform/utiles/bloques_hilo.h"
#include "crypto/mdigest.h"

class HuellaEnHilo {
 public:
  HuellaEnHilo() = default;
  ~HuellaEnHilo() { Abandona(); }
  HuellaEnHilo(const HuellaEnHilo&) = delete;
  HuellaEnHilo& operator=(const HuellaEnHilo&) = delete;

  // Takes the digest context `md` (from QVNCR_MD_new; owned from now on) and
  // starts the thread. False (context freed, text in `err`) when it cannot.
  bool Inicia(EVP_MD_CTX* md, char err[QVNCR_ERR_SIZE]);
  bool Activa() const { return bloques_.Activo(); }
  // Adds `n` bytes, in order. False once an update has failed (its text in
  // `err`; the digest is lost).
  bool Anade(const void* datos, size_t n, char err[QVNCR_ERR_SIZE]);
  // Waits for every byte added and ends the digest into `out` as
  // QVNCR_MD_final does (room in *length on entry, size on return). 1, or 0
  // with the text of the failed update or of the final in `err`.
  int Termina(unsigned char* out, size_t* length, char err[QVNCR_ERR_SIZE]);
  // Stops the thread and drops the digest.
  void Abandona();

 private:
  BloquesEnHilo bloques_;
  EVP_MD_CTX* md_ = nullptr;  // null once an update failed (freed by the library)
  std::string error_;
};
