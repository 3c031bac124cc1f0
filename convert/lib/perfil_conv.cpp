#include "convert/lib/perfil_conv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/qvn_g/codigos.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/fechas.h"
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

int ConversionEnMarco(const char* titulo, const char* id, const std::function<int()>& conversion) {
  // The server keeps no error stream of its converters: their alarms (the
  // reason of a failed conversion) go to the installation's log too.
  Environment env;
  EnvLookup(&env);
  if (env.home != nullptr && env.home[0] != '\0') {
    const std::string log = std::string(env.home) + "/log/log_g.txt";
    const std::string etiqueta = std::string(program_invocation_short_name) + " " + id;
    AlarmaCopia(log.c_str(), etiqueta.c_str());
  }
  const std::string estrellas(70, '*');
  std::printf("%s\n", estrellas.c_str());
  std::printf("%s DE LA PRESENTACION [%s]\n", titulo, id);
  std::printf("FECHA-HORA: [%s]\n", TimeStamp());
  std::fflush(stdout);
  const int rc = conversion();
  std::printf("RESULTADO: %s [%d]\n", GetCodeText(rc), rc);
  std::printf("%s\n", estrellas.c_str());
  std::fflush(stdout);
  return std::abs(rc);
}
