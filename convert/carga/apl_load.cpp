/*
 * Reads application files for a CSB load, one at a time, through the process-wide state `g`.
 * L_APL_Tablas must run before L_APL_Open, which uses the version flag it sets. L_APL_Open
 * prepares stream and digest, Task_Read pulls records through L_APL_Read and writes them to a pipe
 * in batches, and L_APL_Final collects the digest. Within L_APL_Read a record passes the filter,
 * the character conversion, the length prefix and the digest, in that order. Closing the stream
 * leaves the digest alone, so it can be finished after the task has closed the file.
 */
#include "convert/carga/apl_load.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/estado/alarma.h"
#include "common/misc/lugar.h"
#include "common/misc/ruta_tecleada.h"
#include "convert/carga/filter.h"
#include "convert/cipher/thrcipher.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/huella_hilo.h"
#include "convert/lib/motivo.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "crypto/mdigest.h"
#include "platform/perfil/registro_perfil_g.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/ebcdic.h"
#include "server/core/punto_parada.h"

namespace {

// The reader's lines carry their "[APL_IO]" tag and no scope of their own.
constexpr const char* kAmbito = nullptr;
constexpr const char* kAmbitoTarea = "thrin";
// Counts the final letter A or E, so the base name keeps at most 14 characters.
constexpr size_t kMaxNombreTabla = 15;

// Reader state: one file at a time per process.
struct Lector {
  // Null while no file is open; L_APL_Read then refuses to read.
  FILE* f = nullptr;
  HuellaEnHilo huella;  // the digest of the file being read
  // Points to a string literal chosen in L_APL_Open; empty when fixed records have no separator.
  const char* delimitador = "";
  // Set when the file's alphabet differs from the CSB's, so the default ASCII/EBCDIC translation
  // is due.
  bool traducir = false;
  bool longitud_en_digest = false;
  bool tabla_a = false;
  bool tabla_e = false;
  bool csb_antigua = false;  // CSB version below 52
  struct stat inicio {};     // the file's status when its read began
  // The stream's buffer: large files are read in large pieces, not in
  // stdio's default 4 KB ones.
  char buffer[1 << 18];
};

// Static, since the 256 KB buffer must outlive the stream that setvbuf ties to it. No lock guards
// it: opening, reading and finishing must not overlap between threads.
Lector g;

// Appends the letter to the base, so "VENTAS" gives "VENTASA" or "VENTASE". A table that is not
// found is only logged, and Convertir then skips that step.
void CargarTabla(const char* base, char letra) {
  char nombre[kMaxNombreTabla + 2] = {};
  std::snprintf(nombre, sizeof nombre, "%.*s%c", static_cast<int>(kMaxNombreTabla - 1), base, letra);
  const bool ok = letra == 'A' ? LocalTableLoadA(nombre) != 0 : LocalTableLoadE(nombre) != 0;
  ambito = kAmbito;
  if (!ok) {
    LogInfo(1, "[APL_IO][%s]:tabla local no encontrada\n", nombre);
    return;
  }
  if (letra == 'A') {
    g.tabla_a = true;
    LogInfo(2, "[APL_IO][%s]:tabla local de conversion ASCII cargada\n", nombre);
  } else {
    g.tabla_e = true;
    LogInfo(2, "[APL_IO][%s]:tabla local de conversion EBCDIC cargada\n", nombre);
  }
}

// Converts in place without changing the length. The local table goes first, the default
// translation second: an 'A' file bound for an EBCDIC CSB gets table A, then AsciiToEbcdic. Data
// of another alphabet letter stays as read.
void Convertir(const RegistroRel* rec, unsigned char* datos, size_t ln) {
  if (rec->alfabeto_local == 'A') {
    if (g.tabla_a && ToLocalA(datos, ln) != 0) {
      ambito = kAmbito;
      LogInfo(2, "[APL_IO] Aplicada tabla local de conversion ASCII\n");
    }
    if (g.traducir) {
      AsciiToEbcdic(datos, ln);
      ambito = kAmbito;
      LogInfo(3, "[APL_IO] Aplicada traduccion AsciiToEbcdic por defecto\n");
    }
  } else if (rec->alfabeto_local == 'E') {
    if (g.tabla_e && ToLocalE(datos, ln) != 0) {
      ambito = kAmbito;
      LogInfo(2, "[APL_IO] Aplicada tabla local de conversion EBCDIC\n");
    }
    if (g.traducir) {
      EbcdicToAscii(datos, ln);
      ambito = kAmbito;
      LogInfo(3, "[APL_IO] Aplicada traduccion EbcdicToAscii por defecto\n");
    }
  }
}

// The reason of a record the profile's format refuses, for the operator:
// the file, the record's number and what is wrong with it.
void MotivoLectura(const RegistroRel* rec, int rc, size_t leidos, size_t ln_registro, int error) {
  const std::string fichero = RutaLegible(rec->path);
  // `registros` counts accepted records only, so after 4 good ones the refused record is number 5.
  const unsigned long long numero = static_cast<unsigned long long>(rec->registros) + 1;
  switch (rc) {
    case FILTRO_CORTO:
      qvn::conv::MotivoFallo("fichero %s: registro %llu incompleto: el fichero acaba tras %zu de sus %zu bytes "
                             "(longitud de registro fijo del perfil)",
                             fichero.c_str(), numero, leidos, ln_registro);
      break;
    case FILTRO_SIN_SEPARADOR:
      qvn::conv::MotivoFallo("fichero %s: el registro %llu no va seguido del fin de linea %s que da el perfil tras "
                             "cada registro fijo de %zu bytes",
                             fichero.c_str(), numero, g.delimitador[0] == '\r' ? "CR LF" : "LF", ln_registro);
      break;
    case FILTRO_LARGO:
      qvn::conv::MotivoFallo("fichero %s: el registro %llu es mas largo que la longitud de registro %zu del perfil",
                             fichero.c_str(), numero, ln_registro);
      break;
    case FILTRO_LONGITUD:
      qvn::conv::MotivoFallo("fichero %s: la longitud de registro %zu del perfil pasa de %zu, la mayor de un registro "
                             "de longitud variable",
                             fichero.c_str(), ln_registro, FILTRO_MAX_VARIABLE);
      break;
    default:
      // A stream error can come with errno at 0; EIO then keeps the message from reporting
      // success.
      qvn::conv::MotivoFallo("fichero %s: error de lectura en el registro %llu: %s", fichero.c_str(), numero,
                             std::strerror(error != 0 ? error : EIO));
  }
}

// Nanoseconds count too, so a rewrite within the same second shows where the file system records
// them.
bool MismoInstante(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

Apertura AbrirAplicacion(const std::string& ruta, int* fd, std::string* real, std::string* motivo) {
  Recorrido r;
  *fd = AbrirFicheroRecorrido(ruta, &r);
  if (*fd >= 0) {
    *real = r.real;
    return Apertura::kAbierto;
  }
  // Saved at once, because the calls that build the reason may change errno.
  const int e = errno;
  // A missing file, or a path through something that is no directory, is left to the caller to
  // judge: `motivo` is not filled.
  if (e == ENOENT || e == ENOTDIR) return Apertura::kFalta;
  *motivo = RutaLegible(MotivoEnlace(r));
  // An empty text here means the link rule refused nothing, so the failure is the system's and is
  // described below.
  if (!motivo->empty()) return Apertura::kRechazado;
  // Where the name leads, when the walk got past its first directory: a
  // failure there (no descriptor left) is not that directory's.
  const bool donde = r.donde != ruta && r.donde != "/" && r.donde != ".";
  *motivo = "fichero " + RutaLegible(ruta) + (donde ? " (" + RutaLegible(r.donde) + ")" : "") +
            ": no se puede abrir: " + std::strerror(e);
  struct rlimit lim;
  if (e == EMFILE && getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    *motivo += " (limite de descriptores " + std::to_string(static_cast<unsigned long long>(lim.rlim_cur)) + ")";
  }
  return Apertura::kError;
}

// Compares size, stream position and times with those in `g.inicio`. If a 1000-byte file grows by
// 200 bytes and all 1200 are read, size, bytes read and modification time all differ. Called
// before the end of the file it also fails, as the position falls short of the size.
bool L_APL_SinCambios(const RegistroRel* rec) {
  if (g.f == nullptr) return true;
  const off_t leidos = ftello(g.f);
  struct stat ahora;
  const std::string fichero = RutaLegible(rec->path);
  if (leidos < 0 || fstat(fileno(g.f), &ahora) != 0) {
    const int e = errno;
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Fin][%s]:%s\n", rec->path, std::strerror(e));
    qvn::conv::MotivoFallo("fichero %s: no se puede comprobar tras leerlo: %s", fichero.c_str(), std::strerror(e));
    return false;
  }
  const auto n = [](off_t v) { return std::to_string(static_cast<long long>(v)); };
  std::string cambios;
  const auto anade = [&](const std::string& t) { cambios += (cambios.empty() ? "" : ", ") + t; };
  if (ahora.st_size != g.inicio.st_size) {
    anade("su tamano paso de " + n(g.inicio.st_size) + " a " + n(ahora.st_size) + " bytes");
  }
  if (leidos != g.inicio.st_size) anade("se leyeron " + n(leidos) + " de sus " + n(g.inicio.st_size) + " bytes");
  // Writing content moves both times, so a status change is named only when the modification time
  // is unchanged, as after a chmod.
  if (!MismoInstante(ahora.st_mtim, g.inicio.st_mtim)) {
    anade("se modifico");
  } else if (!MismoInstante(ahora.st_ctim, g.inicio.st_ctim)) {
    anade("cambio su estado");
  }
  if (cambios.empty()) return true;
  // The refusal travels in the false result alone: L_APL_Final returns true when no digest is
  // active.
  g.huella.Abandona();
  ambito = kAmbito;
  LogInfo(1, "[APL_IO][Cambiado][%s]:%s\n", rec->path, cambios.c_str());
  qvn::conv::MotivoFallo("fichero %s: cambio mientras se leia (%s): no se carga ninguno", fichero.c_str(),
                         cambios.c_str());
  return false;
}

void L_APL_Tablas(const RegistroPerfilG* perfil) {
  // The extra zero byte ends the string even when the profile field is full.
  char base[sizeof perfil->tabla_conversion_emision + 1] = {};
  std::memcpy(base, perfil->tabla_conversion_emision, sizeof perfil->tabla_conversion_emision);
  StrTrimBlanks(base, sizeof base - 1);
  if (base[0] != '\0') {
    CargarTabla(base, 'A');
    CargarTabla(base, 'E');
  }
  // "51" sets the flag and "52" clears it; text without leading digits reads as 0 and sets it.
  g.csb_antigua = std::atoi(perfil->ver_zop_remota) < 52;
}

// Settings are checked before the descriptor is touched, and `g.f` is set only once stream and
// digest are ready. After a failure `g.f` is therefore null and a read is refused.
bool L_APL_Open(RegistroRel* rec, int fd, const struct stat& inicio) {
  L_APL_Close();
  // A digest left over from a file that failed: drop it.
  g.huella.Abandona();
  // 255 marks an unknown name, and 0 a file without digest.
  const int hash = hash_to_csb(rec->hash);
  if (hash == 255) {
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Hash][%s]:Algoritmo invalido - %s\n", rec->path, rec->hash);
    return false;
  }
  // The length of a variable record has to fit the 2-byte prefix that L_APL_Read writes.
  if (rec->formato == 'V' && rec->ln_registro > FILTRO_MAX_VARIABLE) {
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Cfg][%s]:Longitud de registro invalido - %d\n", rec->path,
            static_cast<int>(rec->ln_registro));
    return false;
  }
  // Read from the descriptor given: a name changed since it was opened
  // does not change what is read.
  const int d = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  // Holds the duplication's error for now; a later step that fails puts its own here.
  int e = fd >= 0 ? errno : EBADF;
  FILE* f = nullptr;
  struct stat st;
  // The duplicate shares offset and status flags with `fd`, so clearing O_NONBLOCK and seeking to
  // 0 act on the caller's descriptor too.
  if (d >= 0 && fstat(d, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // Stands for whatever is not a regular file, such as a FIFO or device, and selects the
      // message below.
      e = EISDIR;
    } else if (fcntl(d, F_SETFL, fcntl(d, F_GETFL) & ~O_NONBLOCK) != 0 || lseek(d, 0, SEEK_SET) != 0) {
      e = errno;
    } else {
      f = fdopen(d, "rb");
      e = errno;
    }
  } else if (d >= 0) {
    e = errno;
  }
  if (f == nullptr) {
    // Only a successful fdopen hands `d` to the stream; until then it must be closed here.
    if (d >= 0) close(d);
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Open][%s]:%s\n", rec->path, std::strerror(e));
    const std::string fichero = RutaLegible(rec->path);
    if (e == EISDIR) {
      qvn::conv::MotivoFallo("fichero %s: no es un fichero regular", fichero.c_str());
    } else {
      qvn::conv::MotivoFallo("fichero %s: no se puede abrir: %s", fichero.c_str(), std::strerror(e));
    }
    return false;
  }
  if (hash != 0) {
    char err[QVNCR_ERR_SIZE] = {};
    EVP_MD_CTX* md = QVNCR_MD_new(hash, err);
    if (md == nullptr || !g.huella.Inicia(md, err)) {
      // `g.f` is not set yet, so L_APL_Close would not reach this stream.
      std::fclose(f);
      ambito = kAmbito;
      LogInfo(1, "[APL_IO][Hash][%s]:%s\n", rec->path, err);
      return false;
    }
  }
  // Must come before the first read of the stream. The buffer is free, as the previous stream was
  // closed at the top.
  setvbuf(f, g.buffer, _IOFBF, sizeof g.buffer);
  g.f = f;
  // The caller's status is kept rather than `st`, so a change made between the two is still
  // noticed at the end.
  g.inicio = inicio;
  g.delimitador = rec->delimitador == 'D' ? "\r\n" : rec->delimitador == 'U' ? "\n" : "";
  g.traducir = rec->alfabeto_local != rec->alfabeto_csb;
  if (rec->comprimido == 1 || Cipher_HayNombre(rec->cifrado)) {
    g.longitud_en_digest = true;
  } else {
    // With neither compression nor a cipher name, cipher version 3 sets this for CSB version 51
    // but not for 52.
    g.longitud_en_digest = g.csb_antigua && rec->vcifrado != 0;
  }
  ambito = kAmbito;
  LogInfo(2, "[APL_IO]:Fichero comprimido o cifrado ? %s\n", g.longitud_en_digest ? "Si" : "No");
  rec->registros = 0;
  rec->bytes = 0;
  return true;
}

int L_APL_Read(RegistroRel* rec, unsigned char* buf, size_t ln_registro, size_t* ln) {
  *ln = 0;
  if (g.f == nullptr) return APL_CFG_LENGTH;
  const bool variable = rec->formato == 'V';
  // Variable data is read two bytes in, leaving room for its length without moving it afterwards.
  unsigned char* datos = variable ? buf + 2 : buf;
  size_t n = 0;
  int rc;
  switch (rec->formato) {
    case 'B': rc = FiltroBinario(g.f, datos, ln_registro, &n); break;
    case 'F': rc = FiltroFijo(g.f, datos, ln_registro, g.delimitador, &n); break;
    case 'V': rc = FiltroVariable(g.f, datos, ln_registro, &n); break;
    case 'H': rc = FiltroTexto(g.f, datos, ln_registro, &n); break;
    default: return APL_TYPE_FILE;
  }
  if (rc < 0 || ferror(g.f)) {
    // Taken before logging, which may change errno.
    const int error = errno;
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Read][%s][rc=%d]\n", rec->path, rc);
    MotivoLectura(rec, rc, n, ln_registro, error);
    return APL_CFG_LENGTH;
  }
  if (rc == FILTRO_FIN) return L_APL_SinCambios(rec) ? 0 : APL_READ_IN;
  rec->registros += 1;
  // A test changes the file here, its read begun (the stop point's gate).
  if (rec->registros == 1) qvn::srv::PuntoDeParada("CargaLeyendo");
  // Data bytes only, without the 2-byte length of a 'V' record.
  rec->bytes += n;
  // Converted before the digest step, so the digest covers the bytes as delivered.
  Convertir(rec, datos, n);
  size_t entrega = n;
  if (variable) {
    // For n = 300 the prefix is 0x01 0x2C and 302 bytes are delivered; the digest takes 302 or 300
    // of them, depending on `longitud_en_digest`.
    buf[0] = static_cast<unsigned char>(n >> 8);
    buf[1] = static_cast<unsigned char>(n & 0xFF);
    entrega = n + 2;
  }
  if (g.huella.Activa()) {
    char err[QVNCR_ERR_SIZE] = {};
    const unsigned char* d = variable && !g.longitud_en_digest ? buf + 2 : buf;
    const size_t dn = variable && !g.longitud_en_digest ? n : entrega;
    if (!g.huella.Anade(d, dn, err)) {
      g.huella.Abandona();
      ambito = kAmbito;
      LogInfo(1, "[APL_IO][Hash][%s]:%s\n", rec->path, err);
      return APL_HASH_FILE;
    }
  }
  *ln = entrega;
  return 0;
}

bool L_APL_Final(RegistroRel* rec) {
  if (!g.huella.Activa()) return true;
  // Finished into a local array, so a failure leaves the record's digest as it was.
  unsigned char digest[sizeof rec->digest] = {};
  size_t n = sizeof digest;
  char err[QVNCR_ERR_SIZE] = {};
  const int ok = g.huella.Termina(digest, &n, err);
  if (ok != 1) {
    ambito = kAmbito;
    LogInfo(1, "[APL_IO][Hash][%s]:%s\n", rec->path, err);
    return false;
  }
  std::memset(rec->digest, 0, sizeof rec->digest);
  std::memcpy(rec->digest, digest, n);
  rec->ln_digest = n;
  LogDump(2, "APL_IO_HASH", rec->digest, static_cast<int>(n));
  return true;
}

// Can be called repeatedly: L_APL_Open and Task_Read both call it whether or not a file is open.
void L_APL_Close() {
  if (g.f != nullptr) std::fclose(g.f);
  g.f = nullptr;
}

void Task_Read(Tarea* t) {
  if (t == nullptr) return;
  if (t->fichero == nullptr) {
    t->resultado = APL_PROC_ERROR;
    L_APL_Close();
    if (t->salida >= 0) close(t->salida);
    t->salida = -1;
    return;
  }
  RegistroRel* rec = t->fichero;
  const size_t ln_registro = rec->ln_registro;
  // Records are gathered into pieces of about TAREA_LOTE bytes, one write
  // each: the next task reads a byte stream, so only the number of writes
  // changes.
  constexpr size_t kLote = TAREA_LOTE;
  // A read starts only while `usado` is below kLote. With 1000-byte records it needs at most kLote
  // - 1 + 1003 bytes, within the kLote + 1008 allocated.
  const size_t cap = kLote + ln_registro + 8;
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(cap));
  int rc = 0;
  if (buf == nullptr) {
    ambito = kAmbitoTarea;
    _Alarma(1, "[TASK-READ][%s][malloc %d]", rec->path, static_cast<int>(cap));
    rc = APL_ALLOC_ERROR;
  } else {
    size_t usado = 0;
    bool fin = false;
    while (!fin) {
      size_t n = 0;
      rc = L_APL_Read(rec, buf + usado, ln_registro, &n);
      fin = rc != 0 || n == 0;
      usado += n;
      // Records gathered before an error or the end still go out; `rc` keeps the reader's code
      // unless this write fails.
      if ((fin || usado >= kLote) && usado > 0) {
        if (Pipe_Write(t->salida, buf, static_cast<int>(usado)) != static_cast<int>(usado)) {
          ambito = kAmbitoTarea;
          _Alarma(0, "[TASK-READ][%s][pipe]", rec->path);
          rc = APL_PROC_ERROR;
          break;
        }
        usado = 0;
      }
    }
  }
  std::free(buf);
  L_APL_Close();
  t->resultado = rc;
  ambito = kAmbitoTarea;
  LogInfo(2, "[TASK-READ][%s][RC=%d]\n", rec->path, rc);
  // Closing the write end lets the next task see the end of its input; the result is stored before
  // that.
  if (t->salida >= 0) close(t->salida);
  t->salida = -1;
}
