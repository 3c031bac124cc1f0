#include "server/maquina/maquina_estados.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "common/estado/envvars.h"
#include "common/estado/estado.h"
#include "common/tampon/tampon.h"
#include "server/core/logger.h"
#include "server/core/procesos.h"
#include "server/core/qvg_ipc.h"
#include "server/lib/diario_descarga.h"
#include "server/lib/gsts.h"
#include "server/maquina/estado_base.h"
#include "server/maquina/estados_emision.h"
#include "server/maquina/estados_recepcion.h"

namespace qvn::srv {

namespace {

// Result a requester receives when its machine ends abnormally or the
// server stops under it (RUNTIME_EXCEPT).
constexpr uint32_t kResultadoExcepcion = 96;
constexpr int kLimiteLogKb = 2000;

// What the unload journal of a reception shows (and, for a failed unload,
// its code).
EstadoDescarga DescargaRegistrada(const std::string& id, const AdmiteRuta& admite, int* codigo) {
  const std::string diario = RutaFicheroPresentacion(id, 'R', ".dsc");
  return diario.empty() ? EstadoDescarga::kNinguna : EstadoDiarioDescarga(diario, admite, codigo);
}

Environment Entorno() {
  Environment e{};
  EnvLookup(&e);
  return e;
}

}  // namespace

std::string TextoYaAnulada(const std::string& presentacion, char direccion) {
  return std::string(direccion == 'E' ? "emision " : "recepcion ") + presentacion + " ya anulada por el " +
         (direccion == 'E' ? "InitE" : "InitR") + " anterior: su cierre se completo al arrancar el servidor";
}

MaquinaEstados_Transmision::MaquinaEstados_Transmision(std::unique_ptr<Presentacion> presentacion, char direccion,
                                                       GestorMaquinas& gestor)
    : identificador_(presentacion->Identificador()),
      direccion_(direccion),
      presentacion_(std::move(presentacion)),
      gestor_(gestor) {
  Logger::Log("[PR %s]: Nueva MaquinaEstados_Transmision %c\n", identificador_.c_str(), direccion_);
  for (std::size_t i = 0; i < presentacion_->NumSesiones(); ++i) {
    const SesionAplicacion& par = presentacion_->Sesion(i);
    sesiones_.InsertaSesion(par.first, par.second);
    // The buffer path of the library, which refuses codes that would leave
    // the buffer directory (the session then has no buffer).
    char ruta[fichero_tampon::RUTA_MAX];
    if (TMP_Ruta(presentacion_->CodigoLocal().c_str(), presentacion_->CodigoRemoto().c_str(), par.second.c_str(),
                 direccion_ == 'E' ? 'E' : 'R', ruta, sizeof ruta) == 0) {
      Logger::Log("[PR %s]: codigos o aplicacion %s no validos para un tampon\n", identificador_.c_str(),
                  par.second.c_str());
    }
    sesiones_.PonTampon(par.first, ruta);
  }
  if (direccion_ == 'E') {
    AgregaEstado(std::make_unique<Estado_Reposo_E>(*this));
    AgregaEstado(std::make_unique<Estado_Cargando>(*this));
    AgregaEstado(std::make_unique<Estado_Cargada>(*this));
    AgregaEstado(std::make_unique<Estado_Emitiendo>(*this));
    AgregaEstado(std::make_unique<Estado_Transmitida>(*this));
    AgregaEstado(std::make_unique<Estado_Interrumpida_E>(*this));
    AgregaEstado(std::make_unique<Estado_Cierre>(*this));
  } else {
    AgregaEstados_Recepcion(*this);
    MarcaSesionesEnCsb();
  }
  resultado_ = 0;
  secuencia_ = 0;
  entregado_ = -1;
  despertador_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MaquinaEstados_Transmision::~MaquinaEstados_Transmision() {
  Logger::LogMain(0, "[PR %s] Destructor de MaquinaEstados_Transmision\n", identificador_.c_str());
  Logger::LogMain(0, "[GReq pendientes %d]\n", static_cast<int>(pendientes_.size()));
  pendientes_.clear();
  for (EventoQuirven* e : eventos_) {
    if (e != EventoQuirven::EventoNulo()) delete e;
  }
  eventos_.clear();
  actual_ = nullptr;
  estados_.clear();
  if (despertador_ >= 0) close(despertador_);
  if (hijo_ >= 0) close(hijo_);
}

bool MaquinaEstados_Transmision::AgregaEstado(std::unique_ptr<EstadoBase> estado) {
  const std::string nombre = estado->Nombre();
  if (estados_.count(nombre) != 0) return false;
  estados_.emplace(nombre, std::move(estado));
  return true;
}

EstadoBase* MaquinaEstados_Transmision::BuscaEstado(const std::string& nombre) {
  auto it = estados_.find(nombre);
  return it == estados_.end() ? nullptr : it->second.get();
}

std::string MaquinaEstados_Transmision::NombreEstadoActual() const {
  return actual_ != nullptr ? actual_->Nombre() : std::string();
}

void MaquinaEstados_Transmision::MarcaSesionesEnCsb() { sesiones_.PonEnCsb("", true); }

bool MaquinaEstados_Transmision::DiarioCierrePropio(CierreRegistrado* c, std::string* rechazo) {
  const std::string diario = RutaDiarioCierre(identificador_, direccion_);
  if (diario.empty() || !LeerDiarioCierre(diario, c, rechazo)) return false;
  if (direccion_ == 'E') return true;
  // 0: no buffer of the reception carries a number.
  const uint16_t propio = sesiones_.NumeroRecibido(0);
  bool suyo = true;
  std::string numero;
  if (propio != 0) {
    suyo = c->secuencia == propio;
    numero = std::to_string(propio);
  } else if (presentacion_->IncrementaSecuencia()) {
    const uint16_t ultimo = static_cast<uint16_t>(GSTS_RecuperaNSecuencia('R', identificador_.c_str()));
    const uint16_t siguiente = static_cast<uint16_t>(ultimo + 1u);
    suyo = c->secuencia == ultimo || c->secuencia == siguiente;
    numero = std::to_string(ultimo) + " o " + std::to_string(siguiente);
  }
  if (suyo) return true;
  const std::string aparte = diario + ".ajeno";
  Logger::LogAviso("diario de cierre %s de la recepcion %s es de la transferencia %u, no de esta (%s): no se "
                   "toma; queda aparte como %s\n",
                   diario.c_str(), identificador_.c_str(), static_cast<unsigned>(c->secuencia), numero.c_str(),
                   aparte.c_str());
  if (std::rename(diario.c_str(), aparte.c_str()) != 0) {
    Logger::LogAviso("no se aparta el diario de cierre %s: %s\n", diario.c_str(), std::strerror(errno));
  }
  *c = CierreRegistrado{};
  return false;
}

std::size_t MaquinaEstados_Transmision::NumPendientes() {
  BloqueoMutex b(MutexPropio());
  return pendientes_.size();
}

void MaquinaEstados_Transmision::NuevoEvento(EventoQuirven* evento) {
  BloqueoMutex b(MutexPropio());
  Logger::Log("[MID %s] NuevoEvento %s\n", identificador_.c_str(), evento->TextoEvento().c_str());
  if (evento->Tipo() == GREQFIN) {
    for (auto it = pendientes_.begin(); it != pendientes_.end(); ++it) {
      if (*it == evento->Numero()) {
        pendientes_.erase(it);
        break;
      }
    }
    delete evento;
    return;
  }
  eventos_.push_back(evento);
  if (despertador_ >= 0) {
    const uint64_t uno = 1;
    if (write(despertador_, &uno, sizeof uno) < 0) { /* the counter cannot overflow here */ }
  }
  const uint32_t n = evento->Numero();
  if (n != 0) {
    bool esta = false;
    for (uint32_t p : pendientes_) esta = esta || p == n;
    if (!esta) pendientes_.push_back(n);
  }
}

bool MaquinaEstados_Transmision::ObtenerSiguienteEvento(EventoQuirven*& evento) {
  BloqueoMutex b(MutexPropio());
  evento = EventoQuirven::EventoNulo();
  if (eventos_.empty()) return true;
  if (entregado_ == -1) {
    entregado_ = 0;
  } else {
    delete eventos_.front();
    eventos_.pop_front();
    if (eventos_.empty()) {
      entregado_ = -1;
      return true;
    }
  }
  evento = eventos_.front();
  recuperada_ = false;
  Logger::Log("[MID %s] (ObtenerSiguienteEvento). Devuelvo evento %s\n", identificador_.c_str(),
              evento->TextoEvento().c_str());
  if (evento->Tipo() == FIN) {
    // The server is stopping: whoever still waits learns that the work did
    // not end normally.
    parada_ = true;
    resultado_ = kResultadoExcepcion;
    return false;
  }
  const std::string texto = evento->TextoLog();
  QvgIpc::ObtenerInstancia()->EnviarRegistro(identificador_, direccion_, static_cast<int>(evento->NumeroLog()),
                                             texto.c_str());
  return true;
}

bool MaquinaEstados_Transmision::HayEventosPendientes() {
  BloqueoMutex b(MutexPropio());
  if (entregado_ == -1) {
    Logger::Log("[MID %s] NEventos pendientes %d\n", identificador_.c_str(), static_cast<int>(eventos_.size()));
    return !eventos_.empty();
  }
  return eventos_.size() >= 2;
}

void MaquinaEstados_Transmision::ResponderPendientes(const std::string& estado) { Responde(estado, true); }

void MaquinaEstados_Transmision::Responde(const std::string& estado, bool respeta_cola) {
  BloqueoMutex b(MutexPropio());
  const std::string tid = sesiones_.Tid();
  QvgIpc* ipc = QvgIpc::ObtenerInstancia();
  // A requester whose request is still queued is not told "_FIN": the
  // machine starts again for that request.
  std::vector<uint32_t> en_cola;
  if (respeta_cola && estado == kFin && !parada_) {
    for (std::size_t i = entregado_ == 0 ? 1 : 0; i < eventos_.size(); ++i) en_cola.push_back(eventos_[i]->Numero());
  }
  // The reason of a failure goes before the notice that ends its
  // requesters' wait: "_FIN", or the "TRANSMITIDA" of a reception whose
  // unload failed (the final state of "Recv" and "UnloadR"); so does the
  // notice of a load that skipped entries, before "CARGADA" (LoadE's).
  const bool con_motivo =
      estado == kFin || ((estado == "TRANSMITIDA" || estado == "CARGADA") && !motivo_.empty());
  for (auto it = pendientes_.begin(); it != pendientes_.end();) {
    if (std::find(en_cola.begin(), en_cola.end(), *it) != en_cola.end()) {
      ++it;
      continue;
    }
    if (con_motivo) ipc->ResponderMotivo(*it, identificador_, motivo_);
    if (ipc->ResponderCliente(*it, identificador_, estado, tid, resultado_)) {
      ++it;
    } else {
      it = pendientes_.erase(it);
    }
  }
  if (con_motivo) motivo_.clear();  // the next run has its own
}

void MaquinaEstados_Transmision::PonMotivo(const std::string& motivo) {
  BloqueoMutex b(MutexPropio());
  motivo_ = motivo;
}

void MaquinaEstados_Transmision::ResponderFin(uint32_t resultado) {
  BloqueoMutex b(MutexPropio());
  const uint32_t antes = resultado_;
  resultado_ = resultado;
  Responde(kFin, false);
  resultado_ = antes;
}

void MaquinaEstados_Transmision::ResponderFinPendientes(uint32_t resultado) {
  BloqueoMutex b(MutexPropio());
  ResponderFin(resultado);
  pendientes_.clear();
}

void MaquinaEstados_Transmision::CambioEstado(const std::string& estado, bool duradero) {
  try {
    RegistroEstado r(presentacion_->Identificador(), direccion_, estado);
    if (!duradero) r.PonPasajero();
    std::string dir = gestor_.DirTmp();
    r.EscribirRegistro(&dir);
  } catch (const std::exception& e) {
    Logger::Log("[MID %s][BD][RegistroEstado]:%s\n", identificador_.c_str(), e.what());
  }
  QvgIpc::ObtenerInstancia()->EnviarEstado(presentacion_->Identificador(), direccion_, estado);
}

void MaquinaEstados_Transmision::FijarResultado(uint32_t codigo) {
  PonResultado(static_cast<int>(codigo));
  LanzarComandoExcepcion(*this, static_cast<int>(codigo));
}

void MaquinaEstados_Transmision::Dormir(int16_t milisegundos) {
  if (milisegundos <= 0) return;
  if (despertador_ < 0) {
    usleep(static_cast<useconds_t>(milisegundos) * 1000);
    return;
  }
  pollfd p[2] = {{despertador_, POLLIN, 0}, {hijo_, POLLIN, 0}};
  if (poll(p, hijo_ >= 0 ? 2 : 1, milisegundos) <= 0) return;
  if (p[0].revents & POLLIN) {
    uint64_t n;
    if (read(despertador_, &n, sizeof n) < 0) { /* nothing was pending */ }
  }
  // The child has ended: one wake-up is enough, the state reaps it.
  if (hijo_ >= 0 && p[1].revents != 0) VigilaHijo(0);
}

void MaquinaEstados_Transmision::VigilaHijo(pid_t pid) {
  if (hijo_ >= 0) close(hijo_);
  hijo_ = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
}

// A "Send" that finds the emission pending (a server that died while it was
// sent) is what makes the new server take it up, and the buffers may show it
// sent whole by then: the engine goes on without the server. Its run then
// ends without looking at any request; started again for that "Send", the
// machine would load the file and send it a second time. The request asked
// for that emission, so it hears that emission's end instead.
void MaquinaEstados_Transmision::DescartaEnviosCumplidos() {
  BloqueoMutex b(MutexPropio());
  if (!recuperada_ || parada_) return;
  recuperada_ = false;
  for (auto it = eventos_.begin(); it != eventos_.end();) {
    if ((*it)->Tipo() == TRANSMITE) {
      Logger::Log("[MID %s] Emision pendiente ya terminada: %s atendido con su fin\n", identificador_.c_str(),
                  (*it)->TextoEvento().c_str());
      delete *it;
      it = eventos_.erase(it);
    } else {
      ++it;
    }
  }
}

// A give-up ("InitR", "InitE") asked again while this machine completed the
// give-up a killed server began: its requester hears that the transfer was
// given up already, with that give-up's result, and nothing starts for it.
void MaquinaEstados_Transmision::AtiendeAnulacionesRepetidas() {
  BloqueoMutex b(MutexPropio());
  if (parada_ || !cierre_de_diario_ || resultado_ != kResultadoAnulada) return;
  QvgIpc* ipc = QvgIpc::ObtenerInstancia();
  const std::string motivo = TextoYaAnulada(identificador_, direccion_);
  for (auto it = eventos_.begin(); it != eventos_.end();) {
    if ((*it)->Tipo() != CANCELA || (entregado_ == 0 && it == eventos_.begin())) {
      ++it;
      continue;
    }
    const uint32_t n = (*it)->Numero();
    Logger::LogMain(0, "[MID %s] %s\n", identificador_.c_str(), motivo.c_str());
    ipc->ResponderMotivo(n, identificador_, motivo);
    ipc->ResponderCliente(n, identificador_, kFin, "", resultado_);
    pendientes_.remove(n);
    delete *it;
    it = eventos_.erase(it);
  }
  if (eventos_.empty()) entregado_ = -1;
}

std::optional<CierreRegistrado> MaquinaEstados_Transmision::TomaCierreRetomado() {
  std::optional<CierreRegistrado> c;
  c.swap(cierre_);
  return c;
}

void MaquinaEstados_Transmision::NuevaSecuencia() {
  const uint32_t base = presentacion_->IncrementaSecuencia()
                            ? GSTS_RecuperaNSecuencia(direccion_, identificador_.c_str())
                            : secuencia_;
  secuencia_ = static_cast<uint16_t>(base + 1u);
}

void MaquinaEstados_Transmision::Run() {
  const Environment entorno = Entorno();
  const bool mlog = entorno.log_mode != 0;
  if (mlog) {
    std::string nombre;
    char ruta[1024];
    std::snprintf(ruta, sizeof ruta, "%s/%s/%s%c.log", entorno.home, "log", identificador_.c_str(), direccion_);
    Logger::CrearLocal(nombre, ruta, true, true, false, true, kLimiteLogKb);
  }
  Final final = Final::kNormal;
  try {
    std::string nombre = "INICIO";
    // A load converter a former server left running would go on writing
    // the buffers this machine loads or sends: ended first (and logged).
    if (direccion_ == 'E') TerminaCargaAnterior(identificador_);
    if (GSTS_EstaPendiente(identificador_.c_str(), direccion_)) {
      Logger::Log("[MID %s] Maquina estados %c (pendiente)\n", identificador_.c_str(), direccion_);
      nombre = sesiones_.EstadoTampones();
      {
        BloqueoMutex b(MutexPropio());
        if (direccion_ == 'E') recuperada_ = true;
        // A closing that a killed server began is completed with the
        // transfer's own result and sequence, whatever the buffers (the
        // closing removes them last but one) or an unload journal show: a
        // reception given up with "InitR" is closed as given up.
        CierreRegistrado c;
        const std::string diario = RutaDiarioCierre(identificador_, direccion_);
        std::string rechazo;
        if (DiarioCierrePropio(&c, &rechazo)) {
          cierre_ = c;
          cierre_de_diario_ = true;
          resultado_ = c.resultado;
          nombre = "FINALIZADA";
        } else if (!rechazo.empty()) {
          // Not read, never waited on: the transfer goes on from its
          // buffers, as one without a closing begun.
          Logger::LogAviso("diario de cierre %s de la %s %s rechazado (%s): no se toma\n", diario.c_str(),
                           direccion_ == 'E' ? "emision" : "recepcion", identificador_.c_str(), rechazo.c_str());
        }
      }
      if (direccion_ != 'E' && !cierre_de_diario_) {
        // An unload that ended whole, one still running or one killed
        // (begun, no end recorded): the reception goes on from
        // "DESCARGANDO", which completes it without unloading again, waits
        // for it, or undoes it and runs it again. One that failed waits in
        // "TRANSMITIDA" for "UnloadR" with its code, as under the server
        // that ran it: a confirmation request hears that code. A journal
        // refused is set aside by "DESCARGANDO", which fails the unload.
        int codigo = 0;
        const EstadoDescarga d = DescargaRegistrada(identificador_, AdmisionDiario(*presentacion_), &codigo);
        if (d == EstadoDescarga::kTerminada || d == EstadoDescarga::kEnCurso || d == EstadoDescarga::kInacabada ||
            d == EstadoDescarga::kEntregando || d == EstadoDescarga::kIrreversible ||
            d == EstadoDescarga::kRechazado) {
          nombre = "DESCARGANDO";
        } else if (d == EstadoDescarga::kFallida) {
          PonResultado(codigo);
        }
      }
      Logger::Log("[MID %s] Estado (%s)\n", identificador_.c_str(), nombre.c_str());
    }
    actual_ = BuscaEstado(nombre);
    if (actual_ != nullptr) {
      Logger::Log("[MID %s] Maquina estados iniciada en estado %s\n", identificador_.c_str(),
                  actual_->Nombre().c_str());
      NuevaSecuencia();
      // The sequence may have been saved already: it is the transfer's. A
      // reception's journal holds the number its data carry, which only a
      // presentation that numbers its transfers goes on from.
      if (cierre_ && (direccion_ == 'E' || presentacion_->IncrementaSecuencia())) secuencia_ = cierre_->secuencia;
    } else {
      Logger::Log("[MID %s] Estado %s no encontrado !!!\n", identificador_.c_str(), nombre.c_str());
      QvgIpc::ObtenerInstancia()->EnviarRegistro(identificador_, direccion_, 57, "Estado Tampon invalido");
      final = Final::kAnomalo;
    }
  } catch (...) {
    Logger::Log("[MID %s] Excepcion al iniciar la maquina\n", identificador_.c_str());
    actual_ = nullptr;
    final = Final::kAnomalo;
  }
  Mutex& bloqueo_gestor = gestor_.MutexGestor();
  for (;;) {
    while (actual_ != nullptr) {
      if (GetState() == 0) return;  // stopped from outside: stays with the manager
      std::string siguiente;
      try {
        actual_->Entrar();
        siguiente = actual_->Procesar();
        actual_->Salir();
        if (siguiente == kFin) DescartaEnviosCumplidos();
        ResponderPendientes(siguiente);
      } catch (const std::exception& e) {
        Logger::Log("[MID %s][Estado %s][Excepcion]:%s\n", identificador_.c_str(), actual_->Nombre().c_str(), e.what());
        QvgIpc::ObtenerInstancia()->EnviarRegistro(identificador_, direccion_, 57, e.what());
        final = Final::kAnomalo;
        actual_ = nullptr;
        break;
      } catch (...) {
        Logger::Log("[MID %s][Estado %s][Excepcion]:desconocida\n", identificador_.c_str(), actual_->Nombre().c_str());
        QvgIpc::ObtenerInstancia()->EnviarRegistro(identificador_, direccion_, 57, "Excepcion desconocida");
        final = Final::kAnomalo;
        actual_ = nullptr;
        break;
      }
      if (siguiente == kFin) {
        actual_ = nullptr;
        final = parada_ ? Final::kParada : Final::kNormal;
        break;
      }
      actual_ = BuscaEstado(siguiente);
      if (actual_ == nullptr) {
        Logger::Log("[MID %s] Estado %s no encontrado !!!\n", identificador_.c_str(), siguiente.c_str());
        final = Final::kDesconocido;
      }
    }
    // Decide under the manager's lock, so that an event queued from now on
    // finds either a machine that goes on or no machine at all.
    bloqueo_gestor.Lock();
    if (final == Final::kNormal) AtiendeAnulacionesRepetidas();
    if (final == Final::kNormal && HayEventosPendientes()) {
      bloqueo_gestor.Unlock();
      actual_ = BuscaEstado("INICIO");
      // The transfer that just ended counts as a new machine's would: a
      // presentation that numbers its transfers takes the next number, so
      // that a resumption of the transfer just completed is refused.
      if (presentacion_->IncrementaSecuencia()) NuevaSecuencia();
      cierre_de_diario_ = false;
      continue;
    }
    break;
  }
  Termina(final, mlog);
  bloqueo_gestor.Unlock();
}

void MaquinaEstados_Transmision::Termina(Final final, bool mlog) {
  switch (final) {
    case Final::kAnomalo:
      ResponderFin(kResultadoExcepcion);
      break;
    case Final::kDesconocido: {
      // The pending mark goes before the requesters hear of the end, so that
      // none of them finds it still there.
      const std::string lck = RutaFicheroPresentacion(identificador_, direccion_, ".lck");
      if (!lck.empty()) unlink(lck.c_str());
      ResponderFin(resultado_);
      break;
    }
    case Final::kNormal:
    case Final::kParada:
      break;
  }
  if (mlog) Logger::BorraLocal();
  SetState(0);
  const std::string id = identificador_;
  const char direccion = direccion_;
  GestorMaquinas& gestor = gestor_;
  if (final == Final::kNormal && cierre_de_diario_) gestor.CierreRetomado(id, direccion, resultado_);
  gestor.EliminarMaquina(id, direccion);  // destroys this machine
}

}  // namespace qvn::srv
