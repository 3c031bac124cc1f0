/*
 * Queues buffer records for a writing thread: Escribe turns a record into its number and data and
 * adds them to the blocks, and the thread passes each full block to EscribeBloque, which writes it
 * at the running offset. The caller tracks where the next record falls, the thread where its next
 * block goes. The two meet only when the caller moves elsewhere, and then the blocks are drained
 * first.
 */
#include "common/tampon/escritor_tampon.h"

#include "common/estado/alarma.h"
#include "common/misc/es_fd.h"

namespace {
constexpr const char* kScope = "tampfich";

GanchoES gancho;
}  // namespace

void EscritorTampon::PonerGancho(Gancho g, void* dato) { gancho.Poner(g, dato); }

bool EscritorTampon::Inicia(int fd) {
  // The old thread must be gone before the descriptor and offsets it uses are changed.
  bloques_.Abandona();
  fd_ = fd;
  posicion_ = 0;
  siguiente_ = -1;
  volcado_.Reinicia();
  return bloques_.Inicia([this](const unsigned char* datos, size_t n) { return EscribeBloque(datos, n); });
}

bool EscritorTampon::EscribeBloque(const unsigned char* datos, size_t n) {
  if (gancho.Falla(posicion_, n) || FdEscribirTodo(fd_, datos, n, static_cast<off_t>(posicion_)) != 0) {
    ambito = kScope;
    _Alarma(0, "[TMP][EscribirRegistro]: fwrite");
    return false;
  }
  // Moves on only after a complete write, so the next block lands right behind this one.
  posicion_ += static_cast<long long>(n);
  volcado_.Escritos(fd_, static_cast<int64_t>(n));
  return true;
}

int EscritorTampon::Escribe(int n, const Resto_tampon* rec, bool situar) {
  if (!bloques_.Activo()) {
    ambito = kScope;
    _Alarma(1, "[TMP][EscribirRegistro]: Fichero tampon cerrado");
    return TMP_ERR_CERRADO;
  }
  char numero[fichero_tampon::DIGITOS_NUMERO];
  const int datos = TMP_ImagenRegistro(n, rec, numero);
  if (datos < 0) return datos;
  // The first record after Inicia is positioned even without `situar`, as there is no previous one
  // to follow.
  if (situar || siguiente_ < 0) {
    const long long donde = fichero_tampon::PosicionRegistro(static_cast<unsigned long long>(n), rec->longitud);
    if (donde != siguiente_) {
      // Blocks are written where the previous one ended: a record elsewhere
      // starts a new run once the thread holds nothing.
      if (!bloques_.Drena()) return TMP_ERR_ESCRITURA;
      posicion_ = donde;
      siguiente_ = donde;
    }
  }
  if (!bloques_.Anade(numero, sizeof numero) || !bloques_.Anade(rec->datos, static_cast<size_t>(datos))) {
    return TMP_ERR_ESCRITURA;
  }
  siguiente_ += static_cast<long long>(sizeof numero) + datos;
  return TMP_OK;
}

bool EscritorTampon::Drena() { return bloques_.Drena(); }

bool EscritorTampon::Termina() { return !bloques_.Activo() || bloques_.Termina(); }
