#include "server/quirveng/gestor_presentaciones.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "common/estado/estado.h"
#include "common/estado/texto_log.h"
#include "common/misc/texto_tecleado.h"
#include "server/core/error_quirven.h"
#include "server/core/logger.h"
#include "server/core/qvg_ipc.h"
#include "server/lib/ff_cliente.h"
#include "server/lib/diario_cierre.h"
#include "server/lib/diario_descarga.h"
#include "server/lib/gsts.h"
#include "server/lib/identificador.h"
#include "server/maquina/estados_recepcion.h"

namespace qvn::srv {

namespace {

Environment g_entorno{};
constexpr int kLimiteLogKb = 2000;
// The code of an unload killed with no process to report its end.
constexpr int kCodigoDescargaMuerta = -1;

// Whether `evento` starts a transfer of its presentation: a load, a send
// or the remote's offer for an emission; a receive or the remote's offer
// for a reception.
bool IniciaTransferencia(const EventoQuirven& evento) {
  switch (evento.Tipo()) {
    case CARGA:
    case EMITE:
    case A1P:
      return evento.Direccion() == 'E';
    case TRANSMITE:
      return true;
    case A2P:
      return evento.Direccion() == 'R';
    default:
      return false;
  }
}

}  // namespace

const Environment& GestorPresentaciones::Entorno() { return g_entorno; }

GestorPresentaciones::GestorPresentaciones() {
  EnvLookup(&g_entorno);
  GSTS_Init(g_entorno.data, g_entorno.report_path, g_entorno.report_level);
  FF_Init(g_entorno.data, 0, g_entorno.report_level);
  Logger::IniciaLogger(std::string(g_entorno.home) + "/" + "log" + "/log_g.txt", true, false, true, kLimiteLogKb);
  dir_tmp_ = std::string(g_entorno.data) + "/tmp";
  fin_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

GestorPresentaciones::~GestorPresentaciones() {
  // After an orderly end the map is empty. A machine still here has a
  // running thread (the server is stopping on an exception): it is left to
  // the process's exit rather than deleted under that thread.
  GSTS_End();
  if (fin_ >= 0) close(fin_);
}

void GestorPresentaciones::ProcesarEvento(const std::string& solicitada, EventoQuirven* evento) {
  BloqueoMutex b(mutex_);
  const char direccion = evento->Direccion();
  auto it = maquinas_.find(solicitada + direccion);
  if (it != maquinas_.end()) {
    it->second->NuevoEvento(evento);
    return;
  }
  // An identifier that may not name files never reaches a log line, a
  // machine or a file as it came: the requester learns it has no profile.
  if (!IdentificadorValido(solicitada)) {
    const std::string visible = SinControles(solicitada);
    const std::string motivo = "identificador de presentacion no valido: " + MotivoIdentificador(solicitada);
    Logger::LogMain(0, "[PR %s][Evento %s]: %s\n", visible.c_str(), evento->TextoEvento().c_str(),
                    SinControles(motivo).c_str());
    if (evento->Tipo() != GREQFIN) {
      QvgIpc::ObtenerInstancia()->EnviarResultado(visible, direccion, nullptr, evento->Numero(), 15, motivo);
    }
    delete evento;
    return;
  }
  // Another spelling of a presentation reaches the same machine and files:
  // everything below goes by the stored identifier.
  const std::string presentacion = IdentificadorCanonico(solicitada);
  const std::string clave = presentacion + direccion;
  it = maquinas_.find(clave);
  if (it != maquinas_.end()) {
    it->second->NuevoEvento(evento);
    return;
  }
  if (evento->Tipo() == GREQFIN) {
    Logger::Log("[PR %s][Evento %s] No hay Maquina_Transmision\n", clave.c_str(), evento->TextoEvento().c_str());
    delete evento;
    return;
  }
  // A give-up asked again of a transfer whose give-up a killed server began
  // and this one completed at start: the requester learns that it was given
  // up already, with that give-up's result, until the presentation's next
  // transfer starts in that direction (the partner's confirmation request,
  // say, starts none).
  if (auto r = retomados_.find(clave); r != retomados_.end()) {
    const uint32_t resultado = r->second;
    if (IniciaTransferencia(*evento)) retomados_.erase(r);
    if (evento->Tipo() == CANCELA && !evento->Reset() && resultado == kResultadoAnulada) {
      const std::string motivo = TextoYaAnulada(presentacion, direccion);
      Logger::LogMain(0, "[PR %s][Evento %s] %s\n", clave.c_str(), evento->TextoEvento().c_str(), motivo.c_str());
      QvgIpc* ipc = QvgIpc::ObtenerInstancia();
      ipc->ResponderMotivo(evento->Numero(), presentacion, motivo);
      ipc->ResponderCliente(evento->Numero(), presentacion, "_FIN", "", resultado);
      delete evento;
      return;
    }
  }
  if (evento->Tipo() == CANCELA && evento->Reset()) {
    Logger::Log("[PR %s][Evento %s] Reset Estado\n", clave.c_str(), evento->TextoEvento().c_str());
    GSTS_Resetea(presentacion.c_str(), direccion);
    const std::string diario = RutaDiarioCierre(presentacion, direccion);
    if (!diario.empty()) unlink(diario.c_str());
    delete evento;
    return;
  }
  MaquinaEstados_Transmision* maquina = nullptr;
  try {
    auto p = std::make_unique<Presentacion>(presentacion, direccion);
    maquina = new MaquinaEstados_Transmision(std::move(p), direccion, *this);
  } catch (const ErrorQuirven& e) {
    e.Informe();
    // The cause, when known, goes where the operator looks: the server's
    // log, the operator log's entry, the menus and the requester.
    const char* motivo = e.Motivo().empty() ? nullptr : e.Motivo().c_str();
    if (motivo != nullptr)
      Logger::LogMain(0, "[PR %s][%c] %s: %s\n", presentacion.c_str(), direccion, e.Descripcion().c_str(), motivo);
    if (e.NumeroLog() != 0) {
      QvgIpc::ObtenerInstancia()->EnviarResultado(presentacion, direccion, motivo, evento->Numero(),
                                                  static_cast<int>(e.NumeroLog()), e.Motivo());
    }
    delete evento;
    return;
  }
  maquinas_[clave] = maquina;
  // The event is queued before the machine runs: a machine that starts on a
  // pending transfer may end it at once, and one that found no event then
  // would take this one for a new transfer (a "Send" would load and send
  // the file again instead of hearing that transfer's end).
  maquina->NuevoEvento(evento);
  try {
    maquina->Start();
  } catch (...) {
    maquinas_.erase(clave);
    delete maquina;  // with the event it holds
    throw;
  }
}

namespace {

// The state its record names of a pending emission ("" when it has none;
// one that cannot be read is logged).
std::string EstadoEmision(const std::string& id, std::string dir_tmp) {
  try {
    RegistroEstado r(id);
    r.SetSentido('E');
    return r.LeerRegistro(&dir_tmp) ? std::string(r.GetEstado()) : std::string();
  } catch (const std::exception& e) {
    Logger::LogAviso("emision %s: su registro de estado no se lee (%s)\n", id.c_str(), e.what());
    return {};
  }
}

}  // namespace

int GestorPresentaciones::RecuperarPendientes() {
  // Each with its direction and, for an emission, the state its record
  // names. A reception's unload journal is judged below, by its profile's
  // destination once read.
  struct Candidata {
    std::string id;
    char direccion;
    std::string estado;
    bool cierre = false;  // a transfer whose closing a killed server began
    CierreRegistrado registrado{};
  };
  std::vector<Candidata> candidatas;
  // State records a killed server was writing: their temporaries go before
  // this server writes any record.
  const int dir = open(dir_tmp_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    const std::vector<std::string> borrados = BorraTemporalesDeRegistro(dir);
    close(dir);
    if (!borrados.empty()) {
      Logger::LogAviso("%zu temporales de registros de estado de un servidor anterior borrados de %s (el primero %s)\n",
                       borrados.size(), dir_tmp_.c_str(), borrados.front().c_str());
    }
  }
  if (DIR* d = opendir(dir_tmp_.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string nombre = e->d_name;
      if (nombre.size() > 5 && nombre.ends_with("R.lck")) {
        const std::string id = nombre.substr(0, nombre.size() - 5);
        if (!IdentificadorValido(id)) continue;
        // A closing journal says the reception ended (its unload, or its
        // give-up with "InitR"): its closing is completed. It is read once
        // the reception's machine can tell whether it is the reception's.
        candidatas.push_back(Candidata{id, 'R', {}, false, {}});
      } else if (nombre.size() > 5 && nombre.ends_with("E.lck")) {
        const std::string id = nombre.substr(0, nombre.size() - 5);
        if (!IdentificadorValido(id)) continue;
        // Only sessions being sent or all sent may leave buffers that show
        // the emission transmitted, or a stale record. The record is written
        // once the engine has the sessions, so a server killed in between
        // leaves "CARGADA" over sessions that the engine goes on sending.
        std::string estado = EstadoEmision(id, dir_tmp_);
        // A closing journal says the emission ended (its record says
        // "FINALIZADA", or is just about to): its closing is completed.
        Candidata c{id, 'E', estado, false, {}};
        const std::string diario = RutaDiarioCierre(id);
        std::string rechazo;
        c.cierre = !diario.empty() && LeerDiarioCierre(diario, &c.registrado, &rechazo);
        if (!rechazo.empty()) {
          // Not read, never waited on: nothing of a closing is done by
          // itself; the emission waits for the operator's request.
          Logger::LogAviso("emision %s en espera de una peticion: su diario de cierre %s rechazado (%s)\n",
                           id.c_str(), diario.c_str(), rechazo.c_str());
          continue;
        }
        if (c.cierre || estado == "TRANSMITIDA" || estado == "TRANSMITIENDO" || estado == "CARGADA") {
          candidatas.push_back(std::move(c));
        }
      }
    }
    closedir(d);
  }
  int n = 0;
  BloqueoMutex b(mutex_);
  for (const Candidata& cand : candidatas) {
    const std::string& id = cand.id;
    const char direccion = cand.direccion;
    const std::string clave = id + direccion;
    if (maquinas_.count(clave) != 0) continue;
    std::unique_ptr<MaquinaEstados_Transmision> maquina;
    try {
      maquina = std::make_unique<MaquinaEstados_Transmision>(std::make_unique<Presentacion>(id, direccion),
                                                            direccion, *this);
    } catch (const ErrorQuirven& e) {
      e.Informe();
      continue;
    }
    // A reception's closing journal, when it is the reception's own; one
    // refused is not taken (its machine says so): the unload journal decides.
    Candidata c = cand;
    if (direccion == 'R') c.cierre = maquina->DiarioCierrePropio(&c.registrado, nullptr);
    // What a reception's unload journal shows, and the code of a failed
    // unload.
    EstadoDescarga descarga = EstadoDescarga::kNinguna;
    int codigo = 0;
    if (direccion == 'R' && !c.cierre) {
      const std::string diario = dir_tmp_ + "/" + id + "R.dsc";
      std::string motivo;
      descarga = EstadoDiarioDescarga(diario, AdmisionDiario(maquina->ObtenerPresentacion()), &codigo, nullptr,
                                      &motivo);
      if (descarga == EstadoDescarga::kRechazado) {
        // Nothing it names is touched: set aside, with the failure recorded
        // in its place, it waits as a failed unload does.
        ApartaDiarioRechazado(id, diario, motivo);
        descarga = EstadoDescarga::kFallida;
        codigo = kResultadoDiarioRechazado;
      }
    }
    if (direccion == 'R' && descarga == EstadoDescarga::kIrreversible) {
      // Killed with its server while it wrote to an output it cannot undo:
      // run again, it would deliver twice what already went out. Its
      // machine starts in "DESCARGANDO", which logs why, records the
      // failure (-1) in the journal and waits in "TRANSMITIDA".
      Logger::LogAviso("recepcion %s en espera de UnloadR: su descarga termino con el resultado %d (InitR la "
                       "anula)\n",
                       id.c_str(), kCodigoDescargaMuerta);
    }
    if (direccion == 'R' && descarga == EstadoDescarga::kFallida) {
      Logger::LogAviso("recepcion %s en espera de UnloadR: su descarga termino con el resultado %d (InitR la "
                       "anula)\n",
                       id.c_str(), codigo);
      continue;
    }
    if (c.cierre) {
      Logger::LogAviso("%s %s finalizada con el resultado %d sin cerrar al parar el servidor anterior: se "
                       "completa su cierre\n",
                       direccion == 'E' ? "emision" : "recepcion", id.c_str(),
                       static_cast<int>(c.registrado.resultado));
    } else if (direccion == 'E') {
      // The buffers decide, as they do for the machine's starting state. A
      // record still saying TRANSMITIENDO is stale (its server died while
      // sending): the machine rewrites it with the state the buffers show.
      const bool transmitida = maquina->Sesiones().EstadoTampones() == "TRANSMITIDA";
      if (!transmitida && c.estado != "TRANSMITIENDO") continue;
      Logger::Log("[PR %s] Emision %s: se sigue\n", clave.c_str(), transmitida ? "transmitida" : "interrumpida");
    } else if (descarga == EstadoDescarga::kNinguna) {
      // Every buffer received whole, but the unload that the reception's end
      // starts never began: the end went to a server that died before it
      // read it (the engine carried on alone). The unload starts now, as
      // that end would have started it; a reception still incomplete waits
      // for its sender as before.
      if (maquina->Sesiones().EstadoTampones() != "TRANSMITIDA") {
        Logger::LogAviso("recepcion %s incompleta, en espera de que su emisor la reanude (Send en el remoto) o "
                         "de Recv (InitR la anula)\n",
                         id.c_str());
        continue;
      }
      Logger::Log("[PR %s] Recepcion completa sin descargar: se descarga\n", clave.c_str());
      maquina->NuevoEvento(new EventoQuirven(CARGA, 'R', 0u));
    } else if (descarga == EstadoDescarga::kIrreversible) {
      Logger::Log("[PR %s] Descarga interrumpida por una salida que no se deshace: no se repite\n", clave.c_str());
    } else if (descarga == EstadoDescarga::kEntregando) {
      // Killed with its server while it delivered its files, every one
      // whole: the machine starts in "DESCARGANDO", which completes it.
      Logger::Log("[PR %s] Descarga interrumpida al entregar: se completa\n", clave.c_str());
    } else if (descarga == EstadoDescarga::kInacabada) {
      // An unload that began and recorded no end: killed with its server.
      // The machine starts in "DESCARGANDO", which undoes it and runs it
      // again, once.
      Logger::Log("[PR %s] Descarga interrumpida: se repite\n", clave.c_str());
    } else {
      Logger::Log("[PR %s] Descarga registrada: se completa la recepcion\n", clave.c_str());
    }
    MaquinaEstados_Transmision* m = maquina.release();
    maquinas_[clave] = m;
    m->Start();
    ++n;
  }
  return n;
}

void GestorPresentaciones::CierreRetomado(const std::string& presentacion, char direccion, uint32_t resultado) {
  BloqueoMutex b(mutex_);
  retomados_[presentacion + direccion] = resultado;
}

void GestorPresentaciones::EliminarMaquina(const std::string& presentacion, char direccion) {
  BloqueoMutex b(mutex_);
  const std::string clave = presentacion + direccion;
  auto it = maquinas_.find(clave);
  if (it == maquinas_.end()) {
    std::printf("Maquina de Estados de presentacion %s no existe\n", clave.c_str());
    std::fflush(stdout);
    return;
  }
  MaquinaEstados_Transmision* m = it->second;
  maquinas_.erase(it);
  delete m;
  if (maquinas_.empty() && fin_ >= 0) {
    const uint64_t uno = 1;
    if (write(fin_, &uno, sizeof uno) < 0) { /* the counter cannot overflow here */ }
  }
}

void GestorPresentaciones::NotificarFinTodas() {
  BloqueoMutex b(mutex_);
  for (auto& [clave, m] : maquinas_) m->NuevoEvento(new EventoQuirven(FIN, 0, 0u));
}

void GestorPresentaciones::NotificarMotorPerdido() {
  BloqueoMutex b(mutex_);
  for (auto& [clave, m] : maquinas_) m->NuevoEvento(new EventoQuirven(MOTOR_PERDIDO, clave.back(), 0u));
}

std::size_t GestorPresentaciones::NumMaquinas() {
  BloqueoMutex b(mutex_);
  return maquinas_.size();
}

void GestorPresentaciones::EsperarFin() {
  // Woken by the removal of the last machine; the look once a second stays
  // as a safety net.
  while (NumMaquinas() != 0) {
    pollfd p{fin_, POLLIN, 0};
    if (fin_ < 0 || poll(&p, 1, 1000) <= 0) continue;
    uint64_t n;
    if (read(fin_, &n, sizeof n) < 0) { /* nothing was pending */ }
  }
}

}  // namespace qvn::srv
