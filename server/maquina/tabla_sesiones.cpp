/*
 * Holds the sessions of one presentation and derives its state name from their flags. After a
 * restart, EstadoTampones refreshes the sessions from their buffer files; during a reception,
 * FinRecepcionSesion updates them one at a time. Both paths read the CSB header once, from the
 * first buffer that can give it, and then MarcaDesdeCabecera sets enCsb on the whole table.
 * EstadoInicial only reads those flags, so they must be up to date before it is called.
 * ReseteaSesiones drops the header so that the next transfer reads its own.
 */
#include "server/maquina/tabla_sesiones.h"

#include <pthread.h>

#include <cstring>

#include "common/tampon/tampon.h"
#include "server/core/logger.h"
#include "server/lib/gsts.h"
#include "server/lib/codigos.h"
#include "server/lib/identificador.h"

namespace qvn::srv {

std::string TextoEstadoSesion(EstadoSesion e) {
  switch (e) {
    case INACTIVA: return "INACTIVA";
    case EN_ESPERA: return "EN_ESPERA";
    case EN_CURSO: return "EN_CURSO";
    case FINALIZADA: return "FINALIZADA";
    case INTERRUMPIDA: return "INTERRUMPIDA";
  }
  return "(desconocida)";
}

std::string TextoBooleano(bool b) { return b ? "True" : "False"; }

bool TidAdmisible(const std::string& tid) {
  if (tid.empty() || tid.size() > kTidMax) return false;
  for (char c : tid) {
    // Explicit ASCII ranges keep the answer independent of the locale; lower case, '/' and '.' are
    // refused.
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The loaded flag is cleared first, so a buffer that cannot be opened counts as not loaded. The
// estado is changed only when the control record shows completion or confirmed records; otherwise
// it keeps its earlier value.
int LeerControlTampon(EntradaSesion& sesion, std::string& tid) {
  sesion.tamponCargado = false;
  FILE* f = AbrirFicheroTampon(sesion.tampon.c_str());
  if (f == nullptr) return 0;
  Control_tampon ctl{};
  if (LeerRegistroControl(f, &ctl) == 0) {
    sesion.tamponCargado = ctl.cargado == 'C';
    // Completion is tested first because a complete transfer can also have confirmed records, and
    // must not end up as INTERRUMPIDA.
    if (ctl.completo == 'S') {
      sesion.estado = FINALIZADA;
    } else if (ctl.confirmados > 0) {
      sesion.estado = INTERRUMPIDA;
    }
    const std::string id(ctl.IDTransmision, strnlen(ctl.IDTransmision, sizeof ctl.IDTransmision));
    // An identifier already held is not replaced, so when EstadoTampones walks the sessions the
    // first admissible one, in name order, wins. 'R' is the prefix that GeneraTid puts on
    // reception identifiers.
    if (tid.empty() && (sesion.tamponCargado || (sesion.estado == INTERRUMPIDA && !id.empty() && id[0] == 'R'))) {
      if (TidAdmisible(id)) {
        tid = id;
      } else if (!id.empty()) {
        Logger::Log("[TMP-%s]:identificador de transmision no valido, no se toma\n", sesion.tampon.c_str());
      }
    }
  }
  std::fclose(f);
  return 1;
}

bool TablaSesiones::InsertaSesion(const std::string& sesion, const std::string& aplicacion) {
  if (sesiones_.count(sesion) != 0) return false;
  EntradaSesion e;
  e.aplicacion = aplicacion;
  sesiones_.emplace(sesion, e);
  return true;
}

bool TablaSesiones::PonTampon(const std::string& sesion, const std::string& ruta) {
  auto it = sesiones_.find(sesion);
  if (it == sesiones_.end()) return false;
  it->second.tampon = ruta;
  return true;
}

// With the empty name the call succeeds even if the table has no sessions.
bool TablaSesiones::PonA1P(const std::string& sesion, bool valor) {
  if (sesion.empty()) {
    for (auto& [n, e] : sesiones_) e.a1p = valor;
    return true;
  }
  auto it = sesiones_.find(sesion);
  if (it == sesiones_.end()) return false;
  it->second.a1p = valor;
  return true;
}

bool TablaSesiones::PonEstadoSesion(const std::string& sesion, EstadoSesion estado) {
  if (sesion.empty()) {
    for (auto& [n, e] : sesiones_) e.estado = estado;
    return true;
  }
  auto it = sesiones_.find(sesion);
  if (it == sesiones_.end()) return false;
  it->second.estado = estado;
  return true;
}

// The value lasts until MarcaDesdeCabecera next runs, which overwrites it from the header.
bool TablaSesiones::PonEnCsb(const std::string& sesion, bool valor) {
  if (sesion.empty()) {
    for (auto& [n, e] : sesiones_) e.enCsb = valor;
    return true;
  }
  auto it = sesiones_.find(sesion);
  if (it == sesiones_.end()) return false;
  it->second.enCsb = valor;
  return true;
}

// Gives a copy, so changing it does not touch the table; out is left alone when the name is
// unknown.
bool TablaSesiones::BuscaSesion(const std::string& sesion, EntradaSesion& out) const {
  auto it = sesiones_.find(sesion);
  if (it == sesiones_.end()) return false;
  out = it->second;
  return true;
}

void TablaSesiones::GeneraTid() {
  char tid[kTidCapacidad] = {};
  // The mask passes a number from 0 to 65535, taken from the low 16 bits of the thread handle.
  tid_gen(tid, static_cast<int>(static_cast<uint64_t>(pthread_self()) & 0xFFFF));
  tid_ = std::string("R") + tid;
}

void PSTS_Reset(EntradaSesion& sesion) {
  PSTS_BorraTampon(sesion.tampon);
  sesion.enCsb = false;
  sesion.a1p = false;
  sesion.estado = INACTIVA;
  sesion.tamponCargado = false;
}

// The transfer identifier survives a reset; LimpiaTid is the call that clears it.
void TablaSesiones::ReseteaSesiones() {
  for (auto& [n, e] : sesiones_) PSTS_Reset(e);
  cabecera_.reset();
}

// Needs cabecera_ to be set. It writes every enCsb, so an application absent from the header goes
// back to false.
void TablaSesiones::MarcaDesdeCabecera(bool con_traza) {
  for (auto& [n, e] : sesiones_) {
    e.enCsb = cabecera_->AplicacionCargada(e.aplicacion);
    if (con_traza) Logger::Log("[APL %s] Cargada? %s\n", e.aplicacion.c_str(), e.enCsb ? "Si" : "No");
  }
}

void TablaSesiones::FinRecepcionSesion(const std::string& sesion) {
  auto it = sesiones_.find(sesion);
  if (it == sesiones_.end()) return;
  it->second.estado = FINALIZADA;
  it->second.tamponCargado = true;
  // With a header already held, the sessions keep the marks made from it.
  if (cabecera_) return;
  cabecera_ = std::make_unique<CabeceraCsb>(it->second.tampon);
  MarcaDesdeCabecera(false);
}

// The order of the final tests is the precedence. With two sessions in the CSB, FINALIZADA plus
// EN_CURSO gives TRANSMITIENDO, and FINALIZADA plus INACTIVA gives INTERRUMPIDA. Sessions outside
// the CSB do not hold back TRANSMITIDA.
std::string TablaSesiones::EstadoInicial() const {
  int en_csb = 0;
  int cargadas = 0;
  bool csb_finalizadas = true;
  bool en_curso = false;
  bool empezadas = false;
  for (const auto& [n, e] : sesiones_) {
    if (e.enCsb) {
      ++en_csb;
      if (e.estado != FINALIZADA) csb_finalizadas = false;
    }
    if (e.tamponCargado) ++cargadas;
    if (e.estado == EN_CURSO) en_curso = true;
    if (e.estado == FINALIZADA || e.estado == INTERRUMPIDA) empezadas = true;
  }
  // The count is needed because csb_finalizadas starts true and stays so when no session is in the
  // CSB.
  if (en_csb > 0 && csb_finalizadas) return "TRANSMITIDA";
  if (en_curso) return "TRANSMITIENDO";
  if (empezadas) return "INTERRUMPIDA";
  if (en_csb == cargadas) return "CARGADA";
  return "INICIO";
}

std::string TablaSesiones::EstadoTampones() {
  if (sesiones_.empty()) {
    if (!cabecera_) Logger::Log("[EstadoTampones][No obtenida cabecera CSB\n");
    return EstadoInicial();
  }
  for (auto& [n, e] : sesiones_) {
    LeerControlTampon(e, tid_);
    if (e.tamponCargado && !cabecera_) cabecera_ = std::make_unique<CabeceraCsb>(e.tampon);
  }
  if (!cabecera_) {
    Logger::Log("[EstadoTampones][No obtenida cabecera CSB\n");
    return EstadoInicial();
  }
  // Marking waits until the loop ends, since the header may come from the last session read.
  MarcaDesdeCabecera(true);
  return EstadoInicial();
}

// Depends on enCsb, so the header must have been applied first. A number of 0 counts as none and
// the search goes on. The cast keeps the low 16 bits: a field holding 0xFFFF9C40 gives 40000.
uint16_t TablaSesiones::NumeroRecibido(uint16_t defecto) const {
  for (const auto& [n, e] : sesiones_) {
    if (!e.enCsb) continue;
    FILE* f = AbrirFicheroTampon(e.tampon.c_str());
    if (f == nullptr) continue;
    Control_tampon ctl{};
    const bool leido = LeerRegistroControl(f, &ctl) == 0;
    // Closed before the result is tested, so the early return leaves no file open.
    std::fclose(f);
    // The 16-bit number travels sign-extended in the 32-bit field.
    if (leido && ctl.numero != 0) return static_cast<uint16_t>(ctl.numero);
  }
  return defecto;
}

std::string TablaSesiones::TextoSesion(const std::string& sesion) const {
  auto it = sesiones_.find(sesion);
  if (it == sesiones_.end()) return "Sesion " + sesion + " no encontrada";
  const EntradaSesion& e = it->second;
  return "Sesion " + sesion + ": A1P=" + TextoBooleano(e.a1p) + "; Cgda=" + TextoBooleano(e.enCsb) +
         "; Tx=" + TextoEstadoSesion(e.estado) + "; Tampon=" + e.tampon;
}

void TablaSesiones::Traza(const std::string& presentacion) const {
  for (const auto& [n, e] : sesiones_) {
    Logger::Log("[PR %s][TID %s] %s\n", presentacion.c_str(), tid_.c_str(), TextoSesion(n).c_str());
  }
}

}  // namespace qvn::srv
