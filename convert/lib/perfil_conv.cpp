#include "convert/lib/perfil_conv.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/estado/texto_log.h"
#include "common/qvn_g/codigos.h"
#include "convert/lib/motivo.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/fechas.h"
#include "server/lib/gsts.h"
#include "server/lib/identificador.h"

std::string CampoPerfil(const char* campo, size_t ancho) { return std::string(campo, strnlen(campo, ancho)); }

int NumSesionesQvn(const RegistroPerfilG* p) {
  char txt[sizeof p->num_sesiones_qvn + 1] = {};
  std::memcpy(txt, p->num_sesiones_qvn, sizeof p->num_sesiones_qvn);
  int n = 0;
  if (std::sscanf(txt, "%3d", &n) != 1 || n < 0) return 0;
  return n > kMaxAplicQvn ? kMaxAplicQvn : n;
}

int LeerPerfilConversion(const char* id, RegistroPerfilG* perfil, const char* ambito_log) {
  constexpr int kNoPerfil = 87;
  if (!qvn::srv::IdentificadorValido(id)) {
    ambito = ambito_log;
    _Alarma(1, "[%s]:Identificador de presentacion invalido", id);
    return kNoPerfil;
  }
  if (LeerPerfilSesionZOP('P', id, perfil) != 0) {
    ambito = ambito_log;
    _Alarma(1, "No existe perfil de sesion Quirven/G");
    return kNoPerfil;
  }
  return 0;
}

namespace {

// Whether the listing is copied to the installation's log, and the start of
// a line not yet ended.
std::mutex g_mutex_listado;
bool g_listado_copiado = false;
std::string g_linea_pendiente;

}  // namespace

void Listado(const char* formato, ...) {
  // The log rule: names and reasons (a received name, a pattern of the
  // profile) bring their control bytes blanked, in the standard output as
  // in the copy.
  va_list ap;
  va_start(ap, formato);
  const std::string texto = FormatoLog(formato, ap);
  va_end(ap);
  std::fputs(texto.c_str(), stdout);
  std::fflush(stdout);
  std::lock_guard<std::mutex> l(g_mutex_listado);
  if (g_listado_copiado) {
    g_linea_pendiente += texto;
    std::size_t fin;
    while ((fin = g_linea_pendiente.find('\n')) != std::string::npos) {
      CopiaLinea(g_linea_pendiente.substr(0, fin).c_str());
      g_linea_pendiente.erase(0, fin + 1);
    }
  }
}

int ConversionEnMarco(const char* titulo, const char* id, char direccion, const std::function<int()>& conversion) {
  // The server keeps no error stream of its converters: their alarms (the
  // reason of a failed conversion) go to the installation's log too, and so
  // does the listing when the presentation has no log of its own.
  Environment env;
  EnvLookup(&env);
  if (env.home != nullptr && env.home[0] != '\0') {
    const std::string log = std::string(env.home) + "/log/log_g.txt";
    const std::string etiqueta = std::string(program_invocation_short_name) + " " + id;
    AlarmaCopia(log.c_str(), etiqueta.c_str());
    std::lock_guard<std::mutex> l(g_mutex_listado);
    g_listado_copiado = env.log_mode == 0;
  }
  const std::string estrellas(70, '*');
  Listado("%s\n", estrellas.c_str());
  Listado("%s DE LA PRESENTACION [%s]\n", titulo, id);
  Listado("FECHA-HORA: [%s]\n", TimeStamp());
  const int rc = conversion();
  Listado("RESULTADO: %s [%d]\n", GetCodeText(rc), rc);
  const std::string motivo = qvn::conv::MotivoDelFallo();
  if (rc != 0 && !motivo.empty()) Listado("MOTIVO: %s\n", motivo.c_str());
  Listado("%s\n", estrellas.c_str());
  if (rc != 0 && !motivo.empty() && env.data != nullptr) {
    GSTS_SetPath(env.data);
    GSTS_EscribeMotivo(id, direccion, motivo);
  }
  return std::abs(rc);
}
