// What the server needs of one presentation's profile for one direction:
// identifier, entity codes, application, remote version, the direction's user
// programs, six flags and the protocol-edition sessions that carry its buffer
// files. Built by the presentation manager when it creates the state machine
// of a presentation and direction; read by that machine's thread only
// (nothing is written after construction but the TACK flag).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvn::srv {

// Session name of the protocol edition (first) and its application (second).
using SesionAplicacion = std::pair<std::string, std::string>;

// Most APLIC QVN slots of a profile.
inline constexpr int kMaxSesionesPresentacion = 20;

// The profile store finds a presentation whatever the case of its name and
// the blanks around it; the server keys its machines, files and locks by one
// spelling: the identifier the stored profile holds. Returns it, or
// `identificador` itself when it is refused, has no profile, or the record
// names another presentation.
std::string IdentificadorCanonico(const std::string& identificador);

class Presentacion {
 public:
  // Reads the presentation profile. Throws ErrorQuirven
  // "[<id>]:error lectura perfil" (log message 15, severity ERROR) when the
  // identifier is refused (IdentificadorValido) or the profile cannot be
  // read, and "Error en perfil (aplicacion QUIRVEN/P)" (log message 16) when
  // an application slot has no protocol-edition session, with the
  // presentation rules' reason as its Motivo (a blank slot within NUM
  // SESIONES QVN, or the session that does not exist). A NUM SESIONES QVN
  // above 20 is taken as 20, with a log line. Identificador() is the
  // stored spelling (IdentificadorCanonico).
  Presentacion(const std::string& identificador, char direccion);
  virtual ~Presentacion();
  Presentacion(const Presentacion&) = delete;
  Presentacion& operator=(const Presentacion&) = delete;

  std::string Identificador() const { return identificador_; }
  std::string CodigoLocal() const { return codigo_local_; }
  std::string CodigoRemoto() const { return codigo_remoto_; }
  std::string Aplicacion() const { return aplicacion_; }
  std::string VersionRemota() const { return version_remota_; }
  std::string ProgramaPrevio() const { return programa_previo_; }
  std::string ProgramaPosterior() const { return programa_posterior_; }
  std::string ProgramaExcepcion() const { return programa_excepcion_; }
  // DESTINO RECEPCION as the profile holds it: what the unload converter
  // writes to, and so what the unload journal's paths are judged by.
  std::string DestinoRecepcion() const { return destino_recepcion_; }

  bool CargaAcumulada() const { return carga_acumulada_; }
  bool CargaBD() const { return carga_bd_; }
  bool ComprobarFirmas() const { return comprobar_firmas_; }
  bool ConfirmarDescargas() const { return confirmar_descargas_; }
  bool IncrementaSecuencia() const { return incrementa_secuencia_; }
  bool TackRecibido() const { return tack_recibido_; }
  void PonTackRecibido(int valor) { tack_recibido_ = valor != 0; }

  std::size_t NumSesiones() const { return sesiones_.size(); }
  // The pair at `indice` (below NumSesiones).
  const SesionAplicacion& Sesion(std::size_t indice) const { return sesiones_.at(indice); }
  // The first pair whose application equals `aplicacion` exactly.
  std::optional<SesionAplicacion> BuscaAplicacion(const std::string& aplicacion) const;
  // The protocol-edition session that serves this presentation's codes and
  // `aplicacion`; throws the log-message-16 error when there is none.
  std::string LeeSesion(const std::string& aplicacion) const;

 private:
  std::string identificador_;
  std::string codigo_local_;
  std::string codigo_remoto_;
  std::string aplicacion_;
  std::string version_remota_;
  std::string programa_previo_;
  std::string programa_posterior_;
  std::string programa_excepcion_;
  std::string destino_recepcion_;
  bool carga_acumulada_ = false;
  bool carga_bd_ = false;
  bool comprobar_firmas_ = false;
  bool confirmar_descargas_ = false;
  bool tack_recibido_ = false;
  bool incrementa_secuencia_ = false;
  std::vector<SesionAplicacion> sesiones_;
};

}  // namespace qvn::srv
