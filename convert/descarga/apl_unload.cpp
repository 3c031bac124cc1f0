#include "convert/descarga/apl_unload.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/estado/alarma.h"
#include "common/misc/lugar.h"
#include "common/misc/modos.h"
#include "convert/cipher/thrcipher.h"
#include "convert/lib/huella_hilo.h"
#include "convert/lib/motivo.h"
#include "convert/lib/plantilla.h"
#include "convert/descarga/plugin_io.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "platform/utiles/ficheros.h"
#include "crypto/mdigest.h"
#include "platform/perfil/registro_perfil_g.h"
#include "platform/utiles/ebcdic.h"
#include "server/lib/diario_descarga.h"

namespace {

constexpr const char* kAmbito = "throut";
// Width of a local table name used (the tables are the name + "A"/"E").
constexpr size_t kMaxTabla = 15;

// A temporary file written whole, waiting for its rename (U_APL_Entregar).
struct Pendiente {
  std::shared_ptr<Lugar> lugar;  // the directory of both names
  std::string temporal;          // name of the temporary in it
  std::string nombre;            // the final name in it
  std::string final;             // the final path
  uint64_t inodo = 0;            // the temporary's
};

// Writer state: one file at a time (see the header).
struct Escritor {
  OperacionesIO ops = IO_Defecto();
  void* handle = nullptr;
  HuellaEnHilo huella;  // the digest of the file being written
  const char* delimitador = "";
  size_t ln_delimitador = 0;
  bool traducir = false;
  char local = 'N';
  bool con_longitud = false;
  bool tabla_a = false;
  bool tabla_e = false;
  qvn::srv::DiarioDescarga* diario = nullptr;
  std::string plugin;   // the plug-in's name, when one writes
  std::string destino;  // DESTINO RECEPCION, blanks trimmed
  // The directory of the file being written (or last written) and its path.
  std::shared_ptr<Lugar> lugar;
  std::string ruta;
  // The temporary being written (its name in `lugar`), renamed to the final
  // name at the end.
  std::string temporal;
  uint64_t inodo = 0;
  // Files written whole and checked, renamed when every file of the
  // reception is.
  std::vector<Pendiente> pendientes;
  // Bytes at the end of a fixed-format stream that made no whole record.
  int resto = 0;
};
Escritor g;

std::string DirectorioDe(const std::string& ruta) {
  const size_t barra = ruta.rfind('/');
  if (barra == std::string::npos) return ".";
  return barra == 0 ? "/" : ruta.substr(0, barra);
}

// What is at a name, for the operator.
const char* Clase(mode_t m) {
  return S_ISLNK(m) ? "enlace simbolico" : S_ISFIFO(m) ? "FIFO" : S_ISDIR(m) ? "directorio" : S_ISSOCK(m) ? "socket"
                                                                                : "dispositivo";
}

FILE* Flujo(int fd, const char* modo) {
  FILE* f = fdopen(fd, modo);
  if (f == nullptr) {
    const int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

// Gives the file just made as `fd` in g.lugar the group of the directory
// the operator named (TomaGrupoDe); when the system refuses it, the file is
// removed again, if its name still holds it, and the reason left in
// *motivo.
bool GrupoDelDirectorio(int fd, const char* nombre, std::string* motivo) {
  if (TomaGrupoDe(fd, g.lugar->base, g.lugar->ruta_base, motivo)) return true;
  const int e = errno;
  struct stat hecho;
  if (fstat(fd, &hecho) == 0) QuitaLoHecho(g.lugar->dir, nombre, hecho, false);
  close(fd);
  errno = e;
  return false;
}

// A new temporary file beside the final name (in g.lugar), recorded in the
// journal before it is made; created exclusively, so it is never a link nor
// someone's file. It takes the group of the directory the operator named
// (GrupoDelDirectorio).
FILE* AbrirTemporal(const std::string& destino, std::string* motivo) {
  static unsigned contador = 0;
  const std::string dir = DirectorioDe(destino);
  for (int intento = 0; intento < 100; ++intento) {
    const std::string t = Tmp_NombreTemporal(dir, static_cast<long>(getpid()), ++contador);
    const std::string nombre = t.substr(t.rfind('/') + 1);
    if (!g.diario->Temporal(t)) return nullptr;
    // A delivered file is a file of the installation (modos.h).
    const int fd =
        AbrirFicheroDatosEn(g.lugar->dir, nombre.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    if (!GrupoDelDirectorio(fd, nombre.c_str(), motivo)) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      // Left to the journal, which names it.
      const int e = errno;
      close(fd);
      errno = e;
      return nullptr;
    }
    FILE* f = Flujo(fd, "wb");
    if (f == nullptr) {
      const int e = errno;
      QuitaLoHecho(g.lugar->dir, nombre, st, false);
      errno = e;
      return nullptr;
    }
    g.temporal = nombre;
    g.inodo = static_cast<uint64_t>(st.st_ino);
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

bool Rechaza(std::string* motivo, const std::string& texto) {
  *motivo = texto;
  errno = EPERM;
  return false;
}

// Opens the plain destination `ruta` through its directory (g.lugar), which
// is opened first as its journal is judged: below the destination's fixed
// directory no link is followed (common/misc/lugar.h). A device or pipe of
// root or the installation's account at the name is written in place; an
// appended file must be a regular file of the installation's account with
// one link; any other file is written under a temporary name. Null with
// errno and, for a refusal, the reason in *motivo.
FILE* AbrirSalida(const std::string& ruta, bool anadir, std::string* motivo) {
  size_t fijo = std::string::npos;
  std::string fuera;
  const bool admitida = Tmp_RutaDeDestino(g.destino, anadir ? 'A' : 'R', ruta, &fuera, &fijo);
  g.lugar = std::make_shared<Lugar>();
  g.ruta = ruta;
  if (!AbrirLugar(ruta, fijo, g.lugar.get(), motivo, admitida)) return nullptr;
  // Only what the journal check admits is written: what is written here
  // can be undone or completed by whoever takes the journal next.
  if (!admitida) {
    Rechaza(motivo, fuera);
    return nullptr;
  }
  const int dir = g.lugar->dir;
  const char* nombre = g.lugar->nombre.c_str();
  struct stat st;
  const bool hay = fstatat(dir, nombre, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!hay && errno != ENOENT) return nullptr;
  if (hay && S_ISDIR(st.st_mode)) {
    // Named as the other refusals are: what stands there and whose it is.
    Rechaza(motivo, ruta + ": " + Clase(st.st_mode) + " de " + CuentaDe(st.st_uid) +
                        ": no se sustituye por el fichero recibido");
    errno = EISDIR;
    return nullptr;
  }
  if (hay && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    // A device or a pipe, by the operator's design: written in place, the
    // journal told first that it cannot be undone.
    if (!CuentaFiable(st.st_uid)) {
      Rechaza(motivo, ruta + ": " + Clase(st.st_mode) + " de " + CuentaDe(st.st_uid) + ": no se escribe en el");
      return nullptr;
    }
    if (g.diario != nullptr && !g.diario->Irreversible(ruta)) return nullptr;
    const int fd = openat(dir, nombre, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (anadir ? O_APPEND : 0));
    if (fd < 0) return nullptr;
    struct stat ab;
    if (fstat(fd, &ab) != 0 || ab.st_ino != st.st_ino || ab.st_dev != st.st_dev) {
      close(fd);
      errno = EAGAIN;
      return nullptr;
    }
    return Flujo(fd, anadir ? "ab" : "wb");
  }
  if (anadir) {
    if (hay && S_ISLNK(st.st_mode)) {
      Rechaza(motivo, ruta + ": enlace simbolico de " + CuentaDe(st.st_uid) + ": no se anade a traves de el");
      return nullptr;
    }
    if (hay && !AnadiblePropio(st, ruta, motivo)) return nullptr;
    // The size before this unload is on disk before the first byte is added.
    if (g.diario != nullptr && !g.diario->Anade(ruta, hay ? static_cast<int64_t>(st.st_size) : -1)) return nullptr;
    const int fd = hay ? openat(dir, nombre, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                       : AbrirFicheroDatosEn(dir, nombre, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) Rechaza(motivo, ruta + ": enlace simbolico: no se anade a traves de el");
      return nullptr;
    }
    if (!hay && !GrupoDelDirectorio(fd, nombre, motivo)) return nullptr;
    // What was opened is what was judged (nothing swapped in between).
    struct stat ab;
    if (fstat(fd, &ab) != 0 || !AnadiblePropio(ab, ruta, motivo) || (hay && ab.st_ino != st.st_ino) ||
        fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
      const int e = errno;
      close(fd);
      errno = e;
      return nullptr;
    }
    return Flujo(fd, "ab");
  }
  if (g.diario != nullptr) return AbrirTemporal(ruta, motivo);
  // No journal: written in place, never through a link at the name.
  // Where nothing stood, made exclusively: what a failed change of group
  // removes again is only what this unload made.
  const int fd = AbrirFicheroDatosEn(dir, nombre, O_WRONLY | O_CREAT | (hay ? O_TRUNC : O_EXCL) | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && !hay && !GrupoDelDirectorio(fd, nombre, motivo)) return nullptr;
  return fd < 0 ? nullptr : Flujo(fd, "wb");
}

std::string_view Texto(const char* campo, size_t ancho) {
  size_t n = strnlen(campo, ancho);
  size_t a = 0;
  while (a < n && campo[a] == ' ') ++a;
  while (n > a && campo[n - 1] == ' ') --n;
  return std::string_view(campo + a, n - a);
}

bool Escribir(const void* datos, size_t n) {
  return n == 0 || g.ops.escribir(datos, n, 1, g.handle) != 0;
}

}  // namespace

void U_APL_NombrePlugin(const RegistroPerfilG* perfil, char* nombre, size_t size) {
  if (size == 0) return;
  // The name starts at the plug-in field and may run into the reserved
  // bytes behind it; it never runs past the record.
  const char* campo = perfil->salvar_como;
  const size_t ancho = sizeof(RegistroPerfilG) - offsetof(RegistroPerfilG, salvar_como);
  const std::string_view t = Texto(campo, ancho);
  std::snprintf(nombre, size, "%.*s", static_cast<int>(t.size()), t.data());
}

int U_APL_Setup(const RegistroPerfilG* perfil) {
  g.destino = std::string(Texto(perfil->destino_recepcion, sizeof perfil->destino_recepcion));
  char nombre[64];
  U_APL_NombrePlugin(perfil, nombre, sizeof nombre);
  if (nombre[0] != '\0') {
    OperacionesIO ops;
    const int rc = IO_CargarPlugin(nombre, &ops);
    if (rc != 0) return rc;
    g.ops = ops;
    g.plugin = nombre;
  } else {
    g.ops = IO_Defecto();
    g.plugin.clear();
  }
  const std::string_view tabla = Texto(perfil->tabla_conversion_recepcion, sizeof perfil->tabla_conversion_recepcion);
  g.tabla_a = g.tabla_e = false;
  if (!tabla.empty()) {
    char na[kMaxTabla + 2], ne[kMaxTabla + 2];
    const int n = static_cast<int>(tabla.size() > kMaxTabla ? kMaxTabla : tabla.size());
    std::snprintf(na, sizeof na, "%.*sA", n, tabla.data());
    std::snprintf(ne, sizeof ne, "%.*sE", n, tabla.data());
    g.tabla_a = LocalTableLoadA(na) != 0;
    ambito = kAmbito;
    if (g.tabla_a) LogInfo(2, "[APL_IO][%s]:tabla local de conversion ASCII cargada\n", na);
    else LogInfo(1, "[APL_IO][%s]:tabla local no encontrada\n", na);
    g.tabla_e = LocalTableLoadE(ne) != 0;
    ambito = kAmbito;
    if (g.tabla_e) LogInfo(2, "[APL_IO][%s]:tabla local de conversion EBCDIC cargada\n", ne);
    else LogInfo(1, "[APL_IO][%s]:tabla local no encontrada\n", ne);
  }
  return 0;
}

bool U_APL_Open(RegistroRel* rec, bool anadir, bool menor52) {
  errno = 0;
  U_APL_Descartar();
  std::string motivo;
  if (g.ops.plugin) {
    // What goes out there cannot be taken back: the journal says so before
    // the first byte, so that a killed unload is not run again by itself.
    // The plug-in decides where it goes.
    g.handle = g.diario == nullptr || g.diario->Irreversible(g.plugin) ? g.ops.abrir(rec->path, anadir ? 1 : 0, nullptr)
                                                                         : nullptr;
  } else {
    g.handle = AbrirSalida(rec->path, anadir, &motivo);
  }
  if (g.handle == nullptr) {
    ambito = kAmbito;
    if (!motivo.empty()) {
      // Nothing is written: the reception waits for the operator to mend
      // the destination and ask "UnloadR".
      _Alarma(1, "[APL_IO][Open][%s]:%s", rec->path, motivo.c_str());
      qvn::conv::MotivoFallo("destino de recepcion no valido: %s", motivo.c_str());
    } else {
      // The system's error stays in errno: the caller gives it as the reason.
      const int e = errno != 0 ? errno : EIO;
      LogInfo(1, "[APL_IO][Open][%s]:%s\n", rec->path, std::strerror(e));
      errno = e;
    }
    return false;
  }
  switch (rec->delimitador) {
    case 'D':
      g.delimitador = "\r\n";
      break;
    case 'U':
      g.delimitador = "\n";
      break;
    default:
      g.delimitador = "";
  }
  g.ln_delimitador = std::strlen(g.delimitador);
  g.local = static_cast<char>(rec->alfabeto_local);
  g.traducir = rec->alfabeto_local != rec->alfabeto_csb;
  g.con_longitud = rec->formato == 'V' &&
                   (rec->comprimido == 1 || Cipher_HayNombre(rec->cifrado) || (menor52 && rec->vcifrado != 0));
  ambito = kAmbito;
  LogInfo(2, "[APL_IO][%s][TR %c -> %c]\n", rec->path, static_cast<char>(rec->alfabeto_csb),
          static_cast<char>(rec->alfabeto_local));
  rec->registros = 0;
  rec->bytes = 0;
  g.resto = 0;
  return true;
}

int U_APL_Resto() { return g.resto; }

int U_APL_Write(RegistroRel* rec, unsigned char* datos, size_t n, bool fin) {
  if (fin) rec->registros += 1;
  else if (n == 0) return 0;
  if (n > 0) {
    if (g.huella.Activa()) {
      char err[QVNCR_ERR_SIZE] = {};
      if (!g.huella.Anade(datos, n, err)) {
        g.huella.Abandona();
        ambito = kAmbito;
        LogInfo(1, "[APL_IO][Hash][%s]:%s\n", rec->path, err);
        return APL_HASH_FILE;
      }
    }
    if (g.con_longitud) {
      if (n < 2) {
        ambito = kAmbito;
        LogInfo(1, "[APL_IO][%s]:registro sin longitud (%zu)\n", rec->path, n);
        return APL_PROC_ERROR;
      }
      datos += 2;
      n -= 2;
    }
    rec->bytes += n;
    if (n > 0) {
      if (g.local == 'A') {
        if (g.traducir) {
          EbcdicToAscii(datos, n);
          ambito = kAmbito;
          LogInfo(3, "[APL_IO] Aplicada traduccion EbcdicToAscii por defecto\n");
        }
        if (g.tabla_a && ToLocalA(datos, n) > 0) {
          ambito = kAmbito;
          LogInfo(3, "[APL_IO] Aplicada tabla local de conversion ASCII\n");
        }
      } else if (g.local == 'E') {
        if (g.traducir) {
          AsciiToEbcdic(datos, n);
          ambito = kAmbito;
          LogInfo(3, "[APL_IO] Aplicada traduccion AsciiToEbcdic por defecto\n");
        }
        if (g.tabla_e && ToLocalE(datos, n) > 0) {
          ambito = kAmbito;
          LogInfo(3, "[APL_IO] Aplicada tabla local de conversion EBCDIC\n");
        }
      }
      errno = 0;
      if (!Escribir(datos, n)) {
        ambito = kAmbito;
        LogInfo(1, "[APL_IO][Write %s][NBytes %d]:%s\n", rec->path, static_cast<int>(n),
                std::strerror(errno != 0 ? errno : EIO));
        return APL_WRITE_OUT;
      }
    }
  }
  if (fin && g.ln_delimitador > 0) {
    errno = 0;
    if (!Escribir(g.delimitador, g.ln_delimitador)) {
      ambito = kAmbito;
      LogInfo(1, "[APL_IO][Write %s][NBytes %d]:%s\n", rec->path, static_cast<int>(g.ln_delimitador),
              std::strerror(errno != 0 ? errno : EIO));
      return APL_WRITE_OUT;
    }
  }
  return 0;
}

bool U_APL_SetHash(const char* nombre) {
  ambito = kAmbito;
  LogInfo(2, "[U_APL_SetHash][%s]\n", nombre != nullptr ? nombre : "");
  U_APL_Abandonar();
  if (nombre == nullptr || nombre[0] == '\0') return true;
  char err[QVNCR_ERR_SIZE] = {};
  const int id = hash_to_csb(nombre);
  EVP_MD_CTX* md = id == ALG_HASH_SHA1 || id == ALG_HASH_SHA256 ? QVNCR_MD_new(id, err) : nullptr;
  if (md == nullptr || !g.huella.Inicia(md, err)) {
    if (err[0] == '\0') std::snprintf(err, sizeof err, "algoritmo invalido");
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Hash][%s]:%s\n", nombre, err);
    return false;
  }
  return true;
}

bool U_APL_Final(RegistroRel* rec) {
  std::memset(rec->digest, 0, sizeof rec->digest);
  rec->ln_digest = 0;
  if (!g.huella.Activa()) return true;
  char err[QVNCR_ERR_SIZE] = {};
  size_t ln = sizeof rec->digest;
  if (g.huella.Termina(rec->digest, &ln, err) != 1) {
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Hash][%s]:%s\n", rec->path, err);
    return false;
  }
  rec->ln_digest = ln;
  return true;
}

int U_APL_Close() {
  if (g.handle == nullptr) return 0;
  void* h = g.handle;
  g.handle = nullptr;
  const int rc = g.ops.cerrar(h);
  if (!g.ops.plugin && rc != 0) {
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Close]:%s\n", std::strerror(errno != 0 ? errno : EIO));
    return APL_WRITE_OUT;
  }
  return 0;
}

bool U_APL_Abierto() { return g.handle != nullptr; }

void U_APL_PonDiario(qvn::srv::DiarioDescarga* diario) {
  g.diario = diario;
  g.pendientes.clear();
}

int U_APL_Publicar(const RegistroRel*) {
  if (g.temporal.empty()) return 0;
  // Renamed with the other files of the reception once every one is whole
  // (U_APL_Entregar): until then no file of it is under its final name.
  // Files of one directory share its descriptor: a reception of many files
  // holds one per directory until its delivery.
  std::shared_ptr<Lugar> lugar = g.lugar;
  struct stat a, b;
  if (!g.pendientes.empty() && fstat(g.pendientes.back().lugar->dir, &a) == 0 && fstat(lugar->dir, &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    lugar = g.pendientes.back().lugar;
  }
  g.pendientes.push_back(Pendiente{lugar, g.temporal, g.lugar->nombre, g.ruta, g.inodo});
  g.temporal.clear();
  return 0;
}

uint64_t U_APL_Tamano(const RegistroRel* rec) {
  struct stat st;
  bool visto = false;
  if (!g.pendientes.empty() && g.pendientes.back().final == rec->path) {
    const Pendiente& p = g.pendientes.back();
    visto = fstatat(p.lugar->dir, p.temporal.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  } else if (g.lugar && g.lugar->dir >= 0 && g.ruta == rec->path) {
    visto = fstatat(g.lugar->dir, g.lugar->nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  } else {
    visto = stat(rec->path, &st) == 0;
  }
  return visto && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

int U_APL_Entregar() {
  std::vector<Pendiente> pendientes;
  pendientes.swap(g.pendientes);
  if (pendientes.empty()) return 0;
  // Every rename is in the journal, then "P", before the first is done: an
  // unload killed from here on is completed (the renames still to do),
  // never undone, so a file once under its final name stays there.
  for (const Pendiente& p : pendientes) {
    errno = 0;
    if (!g.diario->Publica(p.inodo, p.final)) {
      ambito = kAmbito;
      LogInfo(1, "[APL_IO][Diario %s]:%s\n", p.final.c_str(), std::strerror(errno != 0 ? errno : EIO));
      return APL_WRITE_OUT;
    }
  }
  if (!g.diario->Entrega()) {
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Diario]:%s\n", std::strerror(errno != 0 ? errno : EIO));
    return APL_WRITE_OUT;
  }
  // Renamed within the directory opened for the file: the name replaced
  // (a link there included) is never followed.
  for (const Pendiente& p : pendientes) {
    const int d = p.lugar->dir;
    if (renameat(d, p.temporal.c_str(), d, p.nombre.c_str()) != 0) {
      ambito = kAmbito;
      LogInfo(1, "[APL_IO][Rename %s]:%s\n", p.final.c_str(), std::strerror(errno));
      return APL_WRITE_OUT;
    }
    fsync(d);
  }
  return 0;
}

void U_APL_Descartar() {
  if (g.temporal.empty()) return;
  if (g.handle != nullptr) U_APL_Close();
  if (g.lugar && g.lugar->dir >= 0) unlinkat(g.lugar->dir, g.temporal.c_str(), 0);
  g.temporal.clear();
}

void U_APL_Abandonar() { g.huella.Abandona(); }

namespace {

// Results of LeerVariable besides the record's length.
constexpr int kFinDatos = -1;
constexpr int kErrorPipe = -2;
constexpr int kDatosInvalidos = -3;

// Data that do not hold the records they announce: the file's stream was
// altered on the way, or deciphered with another key into garbage.
void DatosInvalidos(const char* ruta, const char* formato, ...) __attribute__((format(printf, 2, 3)));
void DatosInvalidos(const char* ruta, const char* formato, ...) {
  char detalle[96];
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(detalle, sizeof detalle, formato, ap);
  va_end(ap);
  ambito = kAmbito;
  _Alarma(1, "[TASK-WRITE][%s][Variable]:%s", ruta, detalle);
  qvn::conv::MotivoFallo("datos del fichero %s no validos: alterados en el camino o descifrados con otra clave", ruta);
}

// One variable-format record from the pipe: a 2-byte big-endian length,
// checked against the file's record length `ln` before the record is read
// into buf + 2 (buf holds ln + 2 bytes). The record's length + 2, kFinDatos
// at the end of the data, kErrorPipe on a read error, kDatosInvalidos (its
// alarm and reason raised) for a length above `ln` or data that end inside
// a length or a record.
int LeerVariable(int fd, unsigned char* buf, int ln, const char* ruta) {
  const int n = Pipe_Read(fd, buf, 2);
  if (n == kFinDatos || n == kErrorPipe) return n;
  if (n != 2) {
    DatosInvalidos(ruta, "longitud de registro cortada (%d de 2 bytes)", n);
    return kDatosInvalidos;
  }
  const int lv = (buf[0] << 8) | buf[1];
  if (lv > ln) {
    DatosInvalidos(ruta, "longitud de registro %d mayor que la del fichero (%d)", lv, ln);
    return kDatosInvalidos;
  }
  const int r = lv > 0 ? Pipe_Read(fd, buf + 2, lv) : 0;
  if (r == -2) return kErrorPipe;
  if (r != lv) {
    DatosInvalidos(ruta, "registro de %d bytes cortado (%d leidos)", lv, r < 0 ? 0 : r);
    return kDatosInvalidos;
  }
  return lv + 2;
}

}  // namespace

void Task_Write(Tarea* t) {
  RegistroRel* rec = t->fichero;
  int rc = 0;
  unsigned char* buf = nullptr;
  if (rec == nullptr) {
    rc = APL_PROC_ERROR;
  } else if (rec->ln_registro == 0) {
    ambito = kAmbito;
    _Alarma(1, "[TASK-WRITE][%s][ln_reg 0]", rec->path);
    rc = APL_ALLOC_ERROR;
  } else {
    const size_t ln = static_cast<size_t>(rec->ln_registro);
    buf = static_cast<unsigned char*>(std::malloc(ln + 2));
    if (buf == nullptr) {
      ambito = kAmbito;
      _Alarma(1, "[TASK-WRITE][%s][malloc %d]", rec->path, static_cast<int>(ln + 2));
      rc = APL_ALLOC_ERROR;
    }
  }
  if (buf != nullptr) {
    ambito = kAmbito;
    LogInfo(2, "[TASK-WRITE][pIn=%d,pOut=%d]\n", t->entrada, t->salida);
    const int ln = static_cast<int>(rec->ln_registro);
    for (;;) {
      const int n = rec->formato == 'V' ? LeerVariable(t->entrada, buf, ln, rec->path) : Pipe_Read(t->entrada, buf, ln);
      if (n == kFinDatos) break;
      if (n == kErrorPipe) {
        ambito = kAmbito;
        _Alarma(1, "[TASK-WRITE][%s][pipe]", rec->path);
        rc = APL_PROC_ERROR;
        break;
      }
      if (n < 0) {
        rc = APL_PROC_ERROR;
        break;
      }
      // A fixed-format stream is whole records (the sender refuses a
      // shorter one). The piece is written and digested all the same: the
      // file's checks at its sync record refuse it, its digest first.
      if (rec->formato == 'F' && n < ln) g.resto = n;
      rc = U_APL_Write(rec, buf, static_cast<size_t>(n), true);
      if (rc != 0) break;
    }
    std::free(buf);
  }
  const int rc_cierre = U_APL_Close();
  if (rc == 0) rc = rc_cierre;
  t->resultado = rc;
  if (t->entrada >= 0) close(t->entrada);
  t->entrada = -1;
}
