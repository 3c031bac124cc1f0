/*
 * Runs a digest on a block thread whose callback does the updates; the caller touches md_ and
 * error_ only before that thread starts or after it is stopped, so they carry no lock.
 */
#include "convert/lib/huella_hilo.h"

#include <cstdio>

namespace {

// Frees an unwanted context by finalising it into a scratch buffer.
void Suelta(EVP_MD_CTX* md) {
  unsigned char basura[64];
  size_t ln = sizeof basura;
  char err[QVNCR_ERR_SIZE];
  QVNCR_MD_final(md, basura, &ln, err);
}

}  // namespace

bool HuellaEnHilo::Inicia(EVP_MD_CTX* md, char err[QVNCR_ERR_SIZE]) {
  Abandona();
  md_ = md;
  error_.clear();
  // Only the thread touches the context until the end.
  if (bloques_.Inicia([this](const unsigned char* datos, size_t n) {
        char e[QVNCR_ERR_SIZE] = {};
        if (QVNCR_MD_update(md_, datos, n, e) == 1) return true;
        // The failed update already freed the context; null keeps Termina and Abandona from
        // finalising it again.
        md_ = nullptr;
        error_ = e;
        return false;
      })) {
    return true;
  }
  Suelta(md_);
  md_ = nullptr;
  std::snprintf(err, QVNCR_ERR_SIZE, "[MD_hilo]:no arranca");
  return false;
}

bool HuellaEnHilo::Anade(const void* datos, size_t n, char err[QVNCR_ERR_SIZE]) {
  if (bloques_.Anade(datos, n)) return true;
  bloques_.Termina();  // the thread is done with the text
  std::snprintf(err, QVNCR_ERR_SIZE, "%s", error_.c_str());
  return false;
}

int HuellaEnHilo::Termina(unsigned char* out, size_t* length, char err[QVNCR_ERR_SIZE]) {
  const bool ok = bloques_.Termina();
  // Read only after the wait above, since the callback may still null md_ until then.
  EVP_MD_CTX* md = md_;
  md_ = nullptr;
  if (!ok || md == nullptr) {
    std::snprintf(err, QVNCR_ERR_SIZE, "%s", error_.c_str());
    return 0;
  }
  return QVNCR_MD_final(md, out, length, err);
}

void HuellaEnHilo::Abandona() {
  bloques_.Abandona();
  if (md_ != nullptr) Suelta(md_);
  md_ = nullptr;
}
