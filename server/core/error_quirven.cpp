/*
 * Turns an error into text and writes it as a report block on the error stream. Informe takes the
 * time and one process-wide lock, TextoInforme frames a copy of the error whose texts have gone
 * through SinControles, and DescribirCompleto lays out the fields that are present. NuevoOrigen
 * lets code that passes an error on put its own place in front of the earlier one, so the chain of
 * origins stays readable in the function field.
 */
#include "server/core/error_quirven.h"

#include <cstdio>
#include <ctime>

#include "common/estado/texto_log.h"
#include "server/core/hilos.h"

namespace qvn::srv {

namespace {

const char* const kNombresNivel[] = {"NO_DEFINIDO", "INFO", "WARNING", "ERROR", "CRITICO"};

// Allocated once and never deleted, so an error reported while static objects are being destroyed
// still finds a live lock.
Mutex& MutexInforme() {
  static Mutex* m = new Mutex;
  return *m;
}

// Built before main runs, as the process-wide lock of the report blocks.
[[maybe_unused]] Mutex& kMutexInformeTemprano = MutexInforme();

}  // namespace

std::string NombreDeNivel(unsigned nivel) { return nivel <= 4 ? kNombresNivel[nivel] : std::string(); }

NivelError NivelDeNombre(const std::string& nombre) {
  for (unsigned i = 0; i <= 4; ++i) {
    if (nombre == kNombresNivel[i]) return static_cast<NivelError>(i);
  }
  return kNoDefinido;
}

ErrorQuirven::ErrorQuirven() : std::runtime_error(" "), vacio_(true) {}

// The base class gets the description once, here: a later SetDescripcion changes Descripcion and
// the reports, while what() goes on giving the first text.
ErrorQuirven::ErrorQuirven(const std::string& clase, const std::string& funcion, const std::string& descripcion,
                           uint32_t numero_log, NivelError nivel)
    : std::runtime_error(descripcion),
      clase_(clase),
      funcion_(funcion),
      nivel_(nivel),
      numero_log_(numero_log),
      descripcion_(descripcion) {}

ErrorQuirven::ErrorQuirven(const std::string& descripcion, uint32_t numero_log, NivelError nivel)
    : ErrorQuirven(std::string(), std::string(), descripcion, numero_log, nivel) {}

ErrorQuirven::~ErrorQuirven() = default;

std::string ErrorQuirven::Clase() const { return clase_.empty() ? "<desconocida>" : clase_; }

std::string ErrorQuirven::Funcion() const { return funcion_.empty() ? "<desconocida>" : funcion_; }

std::string ErrorQuirven::Describir() const {
  std::string t;
  if (nivel_ != kNoDefinido) t = "Categoria : " + NombreDeNivel(nivel_) + "\n";
  t += clase_;
  if (!t.empty()) t += "::";
  t += funcion_;
  if (!t.empty()) t += "->";
  t += descripcion_;
  return t;
}

std::string ErrorQuirven::DescribirCompleto() const {
  std::string t;
  auto linea = [&t](const std::string& s) {
    // The line feed goes in front of each line but the first, so absent fields leave no blank line
    // and the text does not end in one.
    if (!t.empty()) t += "\n";
    t += s;
  };
  if (nivel_ != kNoDefinido) linea("Categoria   : " + NombreDeNivel(nivel_));
  if (!clase_.empty()) linea("Clase       : " + clase_);
  if (!funcion_.empty()) linea("Funcion     : " + funcion_);
  if (!descripcion_.empty()) linea("Descripcion : " + descripcion_);
  return t;
}

void ErrorQuirven::NuevoOrigen(const std::string& clase, const std::string& funcion) {
  // Only the part before the first bracket is compared, so naming the same origin again adds
  // nothing. From A::f, a move to B::g stores g[A::f]; B::g again returns here, and a move to C::h
  // then gives h[B::g[A::f]].
  const std::string funcion_base = funcion_.substr(0, funcion_.find('['));
  if (clase == clase_ && funcion == funcion_base) return;
  std::string viejo = clase_;
  if (!clase_.empty()) viejo += "::";
  viejo += funcion_;
  clase_ = clase;
  funcion_ = funcion;
  if (!viejo.empty()) funcion_ = funcion + "[" + viejo + "]";
}

std::string ErrorQuirven::TextoInforme(const std::string& hora) const {
  // The fields may carry outside text (an identifier a requester sent): they
  // go through the log rule, so that the block's own line feeds are the only
  // control bytes it holds.
  ErrorQuirven visible(*this);
  visible.clase_ = SinControles(clase_);
  visible.funcion_ = SinControles(funcion_);
  visible.descripcion_ = SinControles(descripcion_);
  return "++++ ERROR +++++++++++++++++++++++++++++++\nHora        : " + hora + "\n" + visible.DescribirCompleto() +
         "\n++++++++++++++++++++++++++++++++++++++++++\n";
}

void ErrorQuirven::Informe() const {
  BloqueoMutex b(MutexInforme());
  time_t ahora = time(nullptr);
  struct tm t;
  localtime_r(&ahora, &t);
  char hora[32];
  if (asctime_r(&t, hora) == nullptr) hora[0] = '\0';
  std::string h(hora);
  // asctime_r ends its text with a line feed; TextoInforme adds its own after the time, so this
  // one is dropped.
  if (!h.empty() && h.back() == '\n') h.pop_back();
  const std::string bloque = TextoInforme(h);
  std::fwrite(bloque.data(), 1, bloque.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qvn::srv
