// End-of-transfer outputs of a machine: the file list and the daily report
// from the ".rel" file, the FF notification of an emission and the XML
// transfer record; then the post-program.
#include <cstdio>
#include <exception>

#include "common/estado/envvars.h"
#include "server/core/hilos.h"
#include "server/core/logger.h"
#include "server/core/procesos.h"
#include "server/core/punto_parada.h"
#include "server/lib/ff_cliente.h"
#include "server/lib/gsts.h"
#include "server/maquina/maquina_estados.h"
#include "server/maquina/registro_transmision.h"

namespace qvn::srv {

namespace {

// Keeps the daily-report lines of machines that end at the same time apart.
Mutex& MutexNotificaFin() {
  static Mutex* m = new Mutex;
  return *m;
}
[[maybe_unused]] Mutex& kMutexNotificaFinTemprano = MutexNotificaFin();

// "%c.%c" of the first two characters of VER ZOP REMOTA ("52" gives "5.2").
std::string Version(const std::string& v) {
  std::string r;
  if (!v.empty()) r += v[0];
  r += '.';
  if (v.size() > 1) r += v[1];
  return r;
}

}  // namespace

void MaquinaEstados_Transmision::SalidasFin() {
  const std::string tid = sesiones_.Tid();
  const uint32_t resultado = resultado_;
  Logger::Log("[MID %s][TID %s][NotificaFin]:%d\n", identificador_.c_str(), tid.c_str(), static_cast<int>(resultado));
  PuntoDeParada("NotificaFin");
  Environment entorno{};
  EnvLookup(&entorno);
  char rel[1024];
  std::snprintf(rel, sizeof rel, "%s/%s/%s%c.rel", entorno.data, "tmp", identificador_.c_str(), direccion_);
  const Presentacion& p = *presentacion_;
  int cuenta = 0;
  if (resultado == 0) {
    BloqueoMutex b(MutexNotificaFin());
    cuenta = GSTS_CreaListaFicheros(direccion_, rel, identificador_.c_str(), p.CodigoLocal().c_str(),
                                    p.CodigoRemoto().c_str(), p.Aplicacion().c_str());
    if (direccion_ == 'E' && p.ComprobarFirmas()) {
      Logger::Log("[NotificaFin][ControlFF]\n");
      FF_NotificaEmision(rel, 1);
    }
  }
  if (p.CargaBD() && !tid.empty()) {
    Logger::Log("[NotificaFin][RegistroBD]\n");
    try {
      RegistroTransmision r(tid, identificador_, direccion_);
      r.AgregarCampo("tipoConexion", "cliente");
      r.AgregarCampo("local", p.CodigoLocal());
      r.AgregarCampo("remoto", p.CodigoRemoto());
      r.AgregarCampo("aplicacion", p.Aplicacion());
      r.AgregarCampo("version", Version(p.VersionRemota()));
      r.AgregarCampo("estado", resultado == 0 ? "Finalizada" : "Error");
      r.AgregarCampo("fechaComienzo", "");
      r.AgregarCampo("fechaCambio", FechaHoraUTC());
      r.AgregarCampo("codigoResultado", std::to_string(resultado));
      r.AgregarCampo("nficheros", std::to_string(static_cast<unsigned>(cuenta)));
      if (cuenta > 0) r.SetFicheroRel(rel);
      std::string dir = gestor_.DirTmp();
      r.EscribirRegistro(&dir);
    } catch (const std::exception& e) {
      Logger::Log("[MID %s][BD][RegistroTransmision]:%s\n", identificador_.c_str(), e.what());
    }
  }
}

void MaquinaEstados_Transmision::PosteriorFin() {
  if (resultado_ == 0) LanzarComandoPosterior(*this);
}

}  // namespace qvn::srv
