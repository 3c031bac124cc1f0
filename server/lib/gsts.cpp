#include "server/lib/gsts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/estado/alarma.h"
#include "common/estado/texto_log.h"
#include "common/misc/es_fd.h"
#include "common/misc/modos.h"
#include "common/misc/texto_cortado.h"
#include "convert/lib/registro_rel.h"
#include "platform/utiles/fechas.h"
#include "platform/utiles/ficheros.h"
#include "server/lib/identificador.h"

namespace {

// Module settings: written at start, before any thread uses the module.
std::string g_datos = ".";
std::string g_informe;  // empty: no daily report
int g_nivel = 0;

// Buffers from this size on are released by a thread of their own.
constexpr off_t kTamponGrande = 16 << 20;

std::string Formato(const char* formato, ...) __attribute__((format(printf, 1, 2)));
std::string Formato(const char* formato, ...) {
  va_list a;
  va_start(a, formato);
  va_list b;
  va_copy(b, a);
  const int n = std::vsnprintf(nullptr, 0, formato, a);
  va_end(a);
  std::string r(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(r.data(), r.size() + 1, formato, b);
  va_end(b);
  return r;
}

bool DireccionValida(char d) { return d == 'E' || d == 'R'; }

// Checks a built path; a path past the system limit is refused with a line.
bool Admite(const std::string& ruta) {
  if (qvn::srv::RutaAdmisible(ruta)) return true;
  ambito = "gsts";
  LogInfo(1, "[GSTS][%.64s...]:ruta demasiado larga\n", SinControles(ruta).c_str());
  return false;
}

// Writes one line of a list or report, CR and LF inside turned into '?'.
void EscribeLinea(FILE* f, std::string linea) {
  std::fputs((qvn::srv::SinSaltos(std::move(linea)) + "\n").c_str(), f);
  std::fflush(f);
}

char Letra(int32_t v) { return static_cast<char>(v & 0xFF); }

}  // namespace

namespace qvn::srv {

std::string RutaFicheroPresentacion(const std::string& id, char direccion, const std::string& extension) {
  if (!IdentificadorValido(id) || !DireccionValida(direccion)) {
    ambito = "gsts";
    LogInfo(1, "[GSTS][%s][%c]:identificador de presentacion no valido\n", SinControles(id).c_str(),
            DireccionValida(direccion) ? direccion : '?');
    return std::string();
  }
  std::string ruta = g_datos + "/tmp/" + id + direccion + extension;
  return Admite(ruta) ? ruta : std::string();
}

}  // namespace qvn::srv

using qvn::srv::RutaFicheroPresentacion;

void GSTS_Init(const char* datos, const char* informe, int nivel) {
  if (datos != nullptr) g_datos = datos;
  if (informe != nullptr && informe[0] != '\0') g_informe = informe;
  if (nivel > 0) g_nivel = nivel;
}

void GSTS_SetPath(const char* datos) {
  if (datos != nullptr) g_datos = datos;
}

void GSTS_End() {}

bool GSTS_BorraEstado(const char* presentacion, char direccion) {
  // The unload journal goes last: while it is there, it tells a restarted
  // server that the reception was already unloaded.
  for (const char* ext : {".rel", ".sts", ".dsc"}) {
    const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ext);
    if (!ruta.empty()) unlink(ruta.c_str());
  }
  return true;
}

bool GSTS_QuitaPendiente(const char* presentacion, char direccion) {
  const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".lck");
  if (!ruta.empty()) unlink(ruta.c_str());
  return true;
}

bool GSTS_Resetea(const char* presentacion, char direccion) {
  // The pending mark goes last: a start looks for what a killed server left
  // only from it.
  GSTS_BorraEstado(presentacion, direccion);
  return GSTS_QuitaPendiente(presentacion, direccion);
}

bool GSTS_EstaPendiente(const char* presentacion, char direccion) {
  const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".lck");
  struct stat st;
  return !ruta.empty() && stat(ruta.c_str(), &st) == 0;
}

bool GSTS_PonPendiente(const char* presentacion, char direccion) {
  const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".lck");
  if (ruta.empty()) return false;
  FILE* f = FileOpenDatos(ruta.c_str(), FILE_CREA);
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

int GSTS_ListaFicheros(char direccion, const char* presentacion, char* salida, std::size_t size) {
  if (salida != nullptr && size > 0) salida[0] = '\0';
  const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".ficheros");
  if (ruta.empty() || salida == nullptr || ruta.size() >= size) return -1;
  std::memcpy(salida, ruta.c_str(), ruta.size() + 1);
  return static_cast<int>(ruta.size());
}

int GSTS_CreaListaFicheros(char direccion, const char* ruta_rel, const char* presentacion, const char* local,
                           const char* remoto, const char* aplicacion) {
  char marca[24] = {};
  LogTimeStamp(marca, sizeof marca);
  const std::string ruta_lista = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".ficheros");
  if (ruta_lista.empty()) return 0;
  FILE* lista = FileOpenDatos(ruta_lista.c_str(), FILE_CREA);
  FILE* informe = nullptr;
  if (!g_informe.empty()) {
    const std::string ruta = Formato("%s/FicherosQuirven.%8.8s.txt", g_informe.c_str(), marca);
    if (Admite(ruta)) {
      informe = FileOpenDatos(ruta.c_str(), FILE_ANADE);
      if (informe == nullptr) LogInfo(1, "[GSTS_InformeDiario][%s]:%s\n", ruta.c_str(), std::strerror(errno));
    }
  }
  FILE* rel = ruta_rel ? std::fopen(ruta_rel, "rbe") : nullptr;
  int cuenta = 0;
  if (rel != nullptr) {
    std::string anterior;
    RegistroRel r;
    while (REL_Leer(rel, &r) == 1) {
      if (r.resultado != 0) continue;
      ++cuenta;
      const std::string path = r.path;
      if (lista != nullptr) {
        char bandera = 0;
        if (r.atributo != 1) {
          if (path != anterior || g_nivel > 0) bandera = 'N';
        } else if (cuenta == 1 || g_nivel > 0) {
          bandera = 'S';
        }
        if (bandera != 0) {
          if (g_nivel > 0) {
            EscribeLinea(lista, Formato("%s,%c,%d,%ld,%c", r.path, Letra(r.formato), static_cast<int>(r.ln_registro),
                                        static_cast<long>(r.registros), bandera));
          } else {
            EscribeLinea(lista, path);
          }
        }
      }
      if (informe != nullptr) {
        std::string linea = Formato("%s,%c,%s,%s,%s,%s,%s,%c,%c,%c,%s,%.12lu", marca, direccion, presentacion,
                                    local ? local : "", remoto ? remoto : "", aplicacion ? aplicacion : "", r.path,
                                    Letra(r.formato), Letra(r.alfabeto_csb), r.comprimido ? 'S' : 'N', r.cifrado,
                                    static_cast<unsigned long>(r.tamano));
        if (g_nivel > 0) {
          linea += Formato(",%c,%c,%c,%s,%d,%ld,%c", r.delimitador ? r.delimitador : 'N', Letra(r.alfabeto_local),
                           r.firmado ? 'S' : 'N', r.nombre, static_cast<int>(r.ln_registro),
                           static_cast<long>(r.registros), r.atributo == 1 ? 'S' : 'N');
        }
        EscribeLinea(informe, linea);
      }
      anterior = path.substr(0, 255);
    }
    std::fclose(rel);
  }
  if (lista != nullptr) std::fclose(lista);
  if (informe != nullptr) std::fclose(informe);
  return cuenta;
}

bool GSTS_CreaListaFicherosBD(const char* presentacion, const std::string& fichero) {
  const std::string id = presentacion ? presentacion : "";
  if (!qvn::srv::IdentificadorValido(id)) {
    LogInfo(1, "[GSTS_CreaListaFicherosBD][%s]:identificador de presentacion no valido\n", SinControles(id).c_str());
    return false;
  }
  if (fichero.empty() || fichero.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
    LogInfo(1, "[GSTS_CreaListaFicherosBD][%s]:fichero no valido\n", id.c_str());
    return false;
  }
  const std::string ruta = g_datos + "/tmp/BD/" + id + ".req";
  if (!Admite(ruta)) return false;
  FILE* f = FileOpenDatos(ruta.c_str(), FILE_CREA);
  if (f == nullptr) return false;
  const char* raiz = std::getenv("QVN_ROOTBD");
  if (raiz != nullptr && fichero[0] != '/') {
    std::fprintf(f, "%s/%s\n", raiz, fichero.c_str());
  } else {
    std::fprintf(f, "%s\n", fichero.c_str());
  }
  std::fclose(f);
  return true;
}

unsigned GSTS_RecuperaNSecuencia(char direccion, const char* presentacion) {
  const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".nsec");
  if (ruta.empty()) return 0;
  FILE* f = std::fopen(ruta.c_str(), "re");
  if (f == nullptr) {
    if (errno != ENOENT) LogInfo(1, "[GRecuperaSecuencia][%s]:%s\n", ruta.c_str(), std::strerror(errno));
    return 0;
  }
  unsigned n = 0;
  if (std::fscanf(f, "%u", &n) != 1) n = 0;
  std::fclose(f);
  return n;
}

bool GSTS_EscribeMotivo(const char* presentacion, char direccion, const std::string& motivo) {
  const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".mot");
  if (ruta.empty() || motivo.empty()) return false;
  FILE* f = FileOpenDatos(ruta.c_str(), FILE_CREA);
  if (f == nullptr) {
    LogInfo(1, "[GSTS_EscribeMotivo][%s]:%s\n", ruta.c_str(), std::strerror(errno));
    return false;
  }
  const std::string linea = SinControles(TextoCortado(motivo, kMaxMotivoConversor));
  const bool escrito = std::fprintf(f, "%s\n", linea.c_str()) > 0;
  return std::fclose(f) == 0 && escrito;
}

namespace {
constexpr std::size_t kLecturaMotivo = 8 * kMaxMotivoConversor;
}  // namespace

std::string GSTS_TomaMotivo(const char* presentacion, char direccion) {
  const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".mot");
  if (ruta.empty()) return "";
  // Only a regular file is read: a FIFO or a link in its place neither
  // holds the presentation's thread nor is followed.
  const int fd = FdAbrirRegular(ruta.c_str(), O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) unlink(ruta.c_str());
    return "";
  }
  // A reason longer than the limit (left by another writer) is read far
  // enough to be cut with its mark.
  std::string motivo(kLecturaMotivo, '\0');
  const ssize_t leidos = FdLeerTodo(fd, motivo.data(), motivo.size());
  ::close(fd);
  unlink(ruta.c_str());
  motivo.resize(leidos > 0 ? static_cast<std::size_t>(leidos) : 0);
  motivo = motivo.substr(0, motivo.find('\n'));
  motivo = SinControles(motivo);
  motivo.erase(motivo.find_last_not_of(' ') + 1);
  return TextoCortado(motivo, kMaxMotivoConversor);
}

void GSTS_GuardaNSecuencia(char direccion, const char* presentacion, unsigned numero) {
  const std::string ruta = RutaFicheroPresentacion(presentacion ? presentacion : "", direccion, ".nsec");
  if (ruta.empty()) return;
  if (numero == 0) {
    struct stat st;
    if (stat(ruta.c_str(), &st) == 0) {
      unlink(ruta.c_str());
      LogInfo(1, "[GGuardaNSecuencia][%s]:unlink\n", ruta.c_str());
    }
    return;
  }
  // Replaced whole and synced: a crash leaves the old number or the new one,
  // never an empty file (which would read as 0 and restart the numbering).
  const std::string texto = std::to_string(numero);
  const std::string temporal = ruta + ".tmp";
  if (FdReemplazarFichero(ruta.c_str(), temporal.c_str(), texto.data(), texto.size(), MODO_FICHERO_DATOS, true) !=
      0) {
    LogInfo(1, "[GGuardaNSecuencia][%s][N%d]:%s\n", ruta.c_str(), static_cast<int>(numero), std::strerror(errno));
  }
}

void PSTS_BorraTampon(const std::string& tampon) {
  struct stat st;
  if (tampon.empty() || lstat(tampon.c_str(), &st) != 0) return;
  // Removing the name is quick; releasing the blocks and cached pages of a
  // large file is not (about 0.6 s per GB on ext4 with online discard), and
  // happens when the last reference goes. A large buffer is held open across
  // the removal of its names and closed by a thread of its own, so the
  // release happens there and not before the end of the transfer is told.
  int retenido = open(tampon.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat fichero;
  if (retenido >= 0 &&
      (fstat(retenido, &fichero) != 0 || !S_ISREG(fichero.st_mode) || fichero.st_size < kTamponGrande)) {
    close(retenido);
    retenido = -1;
  }
  if (S_ISLNK(st.st_mode)) {
    Borralink(tampon.c_str());
  } else if (unlink(tampon.c_str()) != 0) {
    std::fprintf(stderr, "[PSTS_Reset][unlink][%s]:%s\n", tampon.c_str(), std::strerror(errno));
    std::fflush(stderr);
  }
  if (retenido < 0) return;
  try {
    std::thread([retenido] { close(retenido); }).detach();
  } catch (const std::system_error&) {
    close(retenido);
  }
}
