// The management server's own exception: a runtime error that also carries
// the class and function where it arose, a severity, the number of the
// operator-log message that reports it (0 = none) and a description.
// Its log-message number decides what the operator log, the menus and a
// waiting requester are told.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qvn::srv {

enum NivelError : uint32_t {
  kNoDefinido = 0,
  kInfo = 1,
  kWarning = 2,
  kError = 3,
  kCritico = 4,
};

// "NO_DEFINIDO", "INFO", "WARNING", "ERROR", "CRITICO"; empty above 4.
std::string NombreDeNivel(unsigned nivel);
// The value whose name equals `nombre` exactly; NO_DEFINIDO otherwise.
NivelError NivelDeNombre(const std::string& nombre);

class ErrorQuirven : public std::runtime_error {
 public:
  // Empty error: message " ", everything empty or 0.
  ErrorQuirven();
  ErrorQuirven(const std::string& clase, const std::string& funcion, const std::string& descripcion,
               uint32_t numero_log, NivelError nivel);
  // The form the server throws (no class or function).
  ErrorQuirven(const std::string& descripcion, uint32_t numero_log, NivelError nivel);
  ErrorQuirven(const ErrorQuirven&) = default;
  ~ErrorQuirven() override;

  // The field, or "<desconocida>" when empty.
  virtual std::string Clase() const;
  virtual std::string Funcion() const;
  virtual std::string Descripcion() const { return descripcion_; }
  virtual NivelError Nivel() const { return nivel_; }
  virtual uint32_t NumeroLog() const { return numero_log_; }
  // Short form: ["Categoria : <level>\n"]<class>[::]<function>[->]<description>.
  virtual std::string Describir() const;
  // One line per present field ("Categoria   : ", "Clase       : ",
  // "Funcion     : ", "Descripcion : "), joined by "\n".
  virtual std::string DescribirCompleto() const;

  bool EsVacio() const { return vacio_; }
  void SetClase(const std::string& c) { clase_ = c; }
  void SetFuncion(const std::string& f) { funcion_ = f; }
  void SetNumeroLog(uint32_t n) { numero_log_ = n; }
  void SetNivel(NivelError n) { nivel_ = n; }
  void SetDescripcion(const std::string& d) { descripcion_ = d; }
  // The cause in the operator's words (what to fix), beside the
  // description: the text of the numbered record and the requester's
  // reason. Empty when none is known; not part of the report block.
  const std::string& Motivo() const { return motivo_; }
  void SetMotivo(const std::string& m) { motivo_ = m; }

  // Moves the error to a new origin, keeping the old one in brackets after
  // the function: class A function f moved to B::g gives B, g[A::f].
  void NuevoOrigen(const std::string& clase, const std::string& funcion);

  // Writes the report block to the error stream, one block at a time.
  void Informe() const;
  // The report block as text, with the given time text (for tests).
  std::string TextoInforme(const std::string& hora) const;

 private:
  std::string clase_;
  std::string funcion_;
  NivelError nivel_ = kNoDefinido;
  uint32_t numero_log_ = 0;
  std::string descripcion_;
  std::string motivo_;
  bool vacio_ = false;
};

}  // namespace qvn::srv
