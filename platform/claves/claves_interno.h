// Internals of libclaves shared by its source files: the store file, its
// lock and the record helpers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/claves/claves.h"

namespace gcint {

// Length of a text field of `n` bytes (up to its NUL).
size_t Largo(const char* p, size_t n);
bool MismoTexto(const char* a, const char* b, size_t n);
// Same type, codes and letter.
bool MismaClave(const SubsistemaGC& a, const SubsistemaGC& b);
bool EsPropio(const SubsistemaGC& r);
// 18 for an own RSA subsystem, else 3.
int EstadoActivo(const SubsistemaGC& r);
// Slot of the active version (the last in slot order), or -1.
int SlotActivo(const SubsistemaGC& r);
// "%s%02d" of the record's label (trailing blanks dropped) and `version`.
int Label(const SubsistemaGC& r, int version, char* label);

// Reads every stored record (a missing store is an empty one).
int Lee(std::vector<SubsistemaGC>* regs);
// Replaces the store with `regs`.
int Escribe(const std::vector<SubsistemaGC>& regs);
// Checks a record before it is stored among `regs` (label form and
// uniqueness); 0 or a code.
int ValidaAlmacenable(const SubsistemaGC& r, const std::vector<SubsistemaGC>& regs);

// Holds the store lock (this process's writers and other processes).
class Bloqueo {
 public:
  Bloqueo();
  ~Bloqueo();
  Bloqueo(const Bloqueo&) = delete;
  Bloqueo& operator=(const Bloqueo&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  std::unique_lock<std::mutex> guard_;
  int fd_ = -1;
};

// A locked read-modify-write of the store: `cambio(&regs)` returns 0 to
// write the records back, else the code to return.
template <class Cambio>
int Modifica(const Cambio& cambio) {
  Bloqueo bloqueo;
  if (!bloqueo.ok()) return GC_ERR_BLOQUEO;
  std::vector<SubsistemaGC> regs;
  int rc = Lee(&regs);
  if (rc != 0) return rc;
  rc = cambio(&regs);
  if (rc != 0) return rc;
  return Escribe(regs);
}

// The stored subsystem {type, codes} (a copy). 0 or a negative code.
int Busca(char tipo, const CodigosSubsistemaGC* codigos, SubsistemaGC* out);

// The stored record with the key of `clave` within `regs`, or null.
SubsistemaGC* Encuentra(std::vector<SubsistemaGC>* regs, char tipo, const char* local, const char* remoto,
                        char letra);

// Records the detail of a failure for GCDameTextoError; returns `code`.
int Falla(int code, const std::string& detalle);

}  // namespace gcint
