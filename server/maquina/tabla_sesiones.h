// The protocol sessions that carry one presentation, as its state machine
// sees them: per session its application, its buffer file, whether the
// application is in the transfer's CSB, whether the engine asked to send on
// it, and how far it got. The table also holds the transfer identifier and,
// once read, the CSB header of a loaded or received buffer.
//
// EstadoInicial turns the sessions into a presentation state name;
// EstadoTampones first refreshes every session from its buffer's control
// record, which is how a machine that starts over a pending request finds
// where the previous run of the server left the transfer.
//
// A table belongs to one machine and is used on that machine's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "server/maquina/cabecera_csb.h"

namespace qvn::srv {

enum EstadoSesion : uint32_t {
  INACTIVA = 0,
  EN_ESPERA = 1,
  EN_CURSO = 2,
  FINALIZADA = 3,
  INTERRUMPIDA = 4,
};

// "INACTIVA", "EN_ESPERA", "EN_CURSO", "FINALIZADA", "INTERRUMPIDA", or
// "(desconocida)".
std::string TextoEstadoSesion(EstadoSesion e);
// "True" or "False".
std::string TextoBooleano(bool b);

struct EntradaSesion {
  std::string aplicacion;
  bool enCsb = false;          // the application is listed in the CSB header
  bool a1p = false;            // the engine asked to send on this session
  EstadoSesion estado = INACTIVA;
  std::string tampon;          // path of the session's buffer file
  bool tamponCargado = false;  // complete load ('C') or complete reception
};

// Longest transfer identifier taken from a buffer's control record.
inline constexpr std::size_t kTidMax = 31;

// True when `tid` may be taken from a buffer: 1 to 31 characters, upper-case
// letters and digits only (it names the transfer record's file).
bool TidAdmisible(const std::string& tid);

// Brings one session up to date from its buffer's control record:
// tamponCargado from offset 60 ('C'); estado FINALIZADA when the transfer is
// complete (offset 36 'S'), INTERRUMPIDA when records were confirmed
// (offset 32 above 0); an empty `tid` takes the record's identifier when the
// buffer is loaded, or interrupted with an identifier starting with 'R'
// (only an admissible identifier is taken). 1 when the record was read or
// the file opened, 0 when the file could not be opened.
int LeerControlTampon(EntradaSesion& sesion, std::string& tid);

// Resets one session: its buffer file (or the link to it) is removed, and
// enCsb, a1p, estado and tamponCargado are cleared; `tampon` stays.
void PSTS_Reset(EntradaSesion& sesion);

class TablaSesiones {
 public:
  using Mapa = std::map<std::string, EntradaSesion>;

  TablaSesiones() = default;
  virtual ~TablaSesiones() = default;
  TablaSesiones(const TablaSesiones&) = delete;
  TablaSesiones& operator=(const TablaSesiones&) = delete;

  // Adds a session ("INACTIVA", no buffer, flags clear); false when the
  // name exists (the first application stays).
  bool InsertaSesion(const std::string& sesion, const std::string& aplicacion);
  // The setters below answer false for an unknown name; the empty name
  // means every session (PonA1P, PonEstadoSesion).
  bool PonTampon(const std::string& sesion, const std::string& ruta);
  bool PonA1P(const std::string& sesion, bool valor);
  bool PonEstadoSesion(const std::string& sesion, EstadoSesion estado);
  bool PonEnCsb(const std::string& sesion, bool valor);
  bool BuscaSesion(const std::string& sesion, EntradaSesion& out) const;
  Mapa& Entradas() { return sesiones_; }
  const Mapa& Entradas() const { return sesiones_; }

  std::string Tid() const { return tid_; }
  // Forgets the transfer identifier (a new run or a new load must not show
  // the previous one).
  void LimpiaTid() { tid_.clear(); }
  // A new reception identifier: 'R' followed by tid_gen.
  void GeneraTid();
  // The CSB header's version, 0 without header.
  int VersionCsb() const { return cabecera_ ? cabecera_->Version() : 0; }
  bool HayCabecera() const { return cabecera_ != nullptr; }

  // Removes every session's buffer file, clears its flags, sets it
  // "INACTIVA" and drops the CSB header.
  void ReseteaSesiones();
  // End of a session's reception (A4P): "FINALIZADA" and received; the
  // first one reads the CSB header from its buffer and marks every session.
  void FinRecepcionSesion(const std::string& sesion);

  // The presentation state the sessions show (see the file comment).
  std::string EstadoInicial() const;
  // The state to restart from, read from the buffer files.
  std::string EstadoTampones();
  // The sequence number that received data carry: the number field of the
  // control record of the first session of the CSB whose buffer holds one
  // (the engine copies it from the sender's record, and takes only the
  // number this side expected), or `defecto` when no buffer holds one.
  uint16_t NumeroRecibido(uint16_t defecto) const;

  // "Sesion <name>: A1P=..; Cgda=..; Tx=..; Tampon=.." or
  // "Sesion <name> no encontrada".
  std::string TextoSesion(const std::string& sesion) const;
  // One log line per session.
  void Traza(const std::string& presentacion) const;

 private:
  void MarcaDesdeCabecera(bool con_traza);

  Mapa sesiones_;
  std::string tid_;
  std::unique_ptr<CabeceraCsb> cabecera_;
};

}  // namespace qvn::srv
