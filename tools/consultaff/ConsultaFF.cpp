// ConsultaFF: the operator's query of the FF server. Sets the server's
// address, lists its applications into "aplicacionesff.txt", tells how many
// files an application has pending, or lists an application's files.
//
//   ConsultaFF [-c ip:puerto | -a | -f aplicacion | -l aplicacion]
//
// Only the first argument is read. Messages go to the error stream, in
// Latin-1 (one byte per accented letter).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "common/misc/ayuda.h"
#include "common/misc/modos.h"
#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/misc/salida_local.h"
#include "common/misc/wrappers.h"
#include "platform/colas/colas.h"
#include "platform/perfil/limites.h"
#include "server/lib/ff_cliente.h"

namespace {

constexpr const char* kFicheroAplicaciones = "aplicacionesff.txt";
constexpr int kMaxAplicaciones = 100;

void Uso() {
  std::fputs(
      "ConsultaFF. Comando de consulta de datos a Quirven/FF\n"
      "Uso: ConsultaFF [-c ip:puerto | -a | -f aplicacion | -l aplicacion]\n"
      "     -c ip:puerto : Configura la conexion con Quirven/FF\n"
      "               -a : Devuelve la lista de aplicaciones en el fichero \"aplicacionesff.txt\"\n"
      "    -f aplicacion : Devuelve si hay ficheros en la aplicacion\n"
      "    -l aplicacion : Devuelve la lista de ficheros de la aplicaci\xf3n\n",
      stderr);
}

[[noreturn]] void ErrorSintaxis(const char* mensaje) {
  std::fputs(mensaje, stderr);
  Uso();
  std::exit(255);
}

// The longest address and application name the requests hold.
constexpr size_t kLimiteDireccion = 19;
constexpr size_t kLimiteAplicacionFF = qvn::srv::PeticionFF::kAnchoTexto - 1;

// A value longer than its request holds would be sent cut, naming another
// server or application: refused naming the option and the limit.
void Limite(const char* opcion, const char* valor, size_t limite) {
  if (const std::string m = MotivoLimite(opcion, valor, limite); !m.empty())
    ErrorSintaxis((m + "\n").c_str());
}

// Why an "ip:puerto" cannot name the FF server: a host with no blank or
// control character, ':', and a port from 1 to 65535. Empty when it can.
std::string MotivoDireccion(const std::string& d) {
  const size_t dp = d.rfind(':');
  const std::string host = dp == std::string::npos ? d : d.substr(0, dp);
  if (host.empty()) return "falta la direccion (ip:puerto)";
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7F) return "direccion con blancos o caracteres de control: " + host;
  if (dp == std::string::npos) return "falta el puerto (ip:puerto)";
  const std::string puerto = d.substr(dp + 1);
  if (puerto.empty() || puerto.size() > 5 || puerto.find_first_not_of("0123456789") != std::string::npos ||
      std::atol(puerto.c_str()) < 1 || std::atol(puerto.c_str()) > 65535)
    return "puerto no valido: '" + puerto + "' (de 1 a 65535)";
  return std::string();
}

// -c: records the FF server's address for its module.
int Configura(const char* direccion) {
  if (const std::string m = MotivoDireccion(direccion); !m.empty()) {
    std::fprintf(stderr, "No se puede configurar la conexi\xf3n con Quirven/FF: %s\n", m.c_str());
    return 255;
  }
  char texto[kLimiteDireccion + 1];
  w_strncpy(texto, sizeof texto, direccion);
  const int modulos[1] = {MODULO_FF_SERVIDOR};
  if (SetDomainServer(texto, 1, modulos) != 0) {
    std::fprintf(stderr, "No se puede configurar la conexi\xf3n con Quirven/FF: %s\n", texto);
    return 255;
  }
  return 0;
}

// -a: the applications, one per line, into a file made anew.
int Aplicaciones() {
  static char nombres[kMaxAplicaciones][64];
  const int n = FF_ConsultaAplicaciones(nombres, kMaxAplicaciones);
  if (n < 0) {
    std::fputs("No se han encontrado aplicaciones\n", stderr);
    return 255;
  }
  const int fd = AbrirFicheroDatos(kFicheroAplicaciones, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    std::fprintf(stderr, "No se puede crear %s: %s\n", kFicheroAplicaciones, std::strerror(errno));
    if (fd >= 0) close(fd);
    return 255;
  }
  for (int i = 0; i < n; ++i) std::fprintf(f, "%.*s\n", 63, nombres[i]);
  const bool escrito = std::ferror(f) == 0;
  const int error_escritura = errno;
  if (std::fclose(f) != 0 || !escrito) {
    // A list cut short must not pass for the whole one.
    std::fprintf(stderr, "No se puede escribir %s: %s\n", kFicheroAplicaciones,
                 std::strerror(escrito ? errno : error_escritura));
    std::remove(kFicheroAplicaciones);
    return 255;
  }
  std::fputs("Aplicaciones obtenidas correctamente\n", stderr);
  return 0;
}

// -f: the number of pending files is the exit status.
int Pendientes(const char* aplicacion) {
  char app[kLimiteAplicacionFF + 1];
  w_strncpy(app, sizeof app, aplicacion);
  int n = 0;
  const int r = FF_HayFicherosPendientes(app, &n);
  if (r != 0) {
    std::fputs("Error al intentar saber si hay ficheros pendientes\n", stderr);
    return r;
  }
  return n;
}

// -l: the application's files, one per line on the standard output.
int Ficheros(const char* aplicacion) {
  char app[kLimiteAplicacionFF + 1];
  w_strncpy(app, sizeof app, aplicacion);
  int qid = -1;
  int n = 0;
  const int r = FF_ConsultaFicheros(app, &qid, &n, 1);
  if (r < 0) {
    std::fputs("Error al intentar obtener los ficheros\n", stderr);
  } else if (n < 1) {
    std::fputs("No hay ficheros en la aplicaci\xf3n\n", stderr);
  } else {
    char nombre[256];
    while (FF_ConsultaFicheros_Next(qid, nombre, sizeof nombre) == 0) std::printf("%s\n", nombre);
  }
  if (qid != -1) FF_ConsultaFicheros_End(qid);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  AyudaSiSePide(argc, argv, Uso);
  Environment env;
  EnvLookup(&env);
  ELogOpen(1, nullptr);
  FF_Init(env.data, 0, 0);

  if (argc < 2) ErrorSintaxis("No se ha recibido ning\xfan par\xe1metro\n");
  const char* opcion = argv[1];
  if (opcion[0] != '-') return 0;
  const char* valor = argc > 2 ? argv[2] : nullptr;
  switch (opcion[1]) {
    case 'c':
    case 'C':
      if (valor == nullptr) ErrorSintaxis("Falta la direcci\xf3n\n");
      Limite("-c (direccion)", valor, kLimiteDireccion);
      return Configura(valor);
    case 'a':
    case 'A':
      return Aplicaciones();
    case 'f':
    case 'F':
      if (valor == nullptr) ErrorSintaxis("Falta el nombre de la aplicaci\xf3n\n");
      Limite("-f (aplicacion)", valor, kLimiteAplicacionFF);
      return Pendientes(valor);
    case 'l':
    case 'L':
      if (valor == nullptr) ErrorSintaxis("Falta el nombre de la aplicaci\xf3n\n");
      Limite("-l (aplicacion)", valor, kLimiteAplicacionFF);
      return Ficheros(valor);
    default: {
      char mensaje[64];
      std::snprintf(mensaje, sizeof mensaje, "Par\xe1metro -%c no reconocido\n", opcion[1]);
      ErrorSintaxis(mensaje);
    }
  }
}
