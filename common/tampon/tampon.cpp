/*
 * Creates, reads, writes and syncs buffer files, which hold a control record numbered 0 followed
 * by data records, each headed by its number in 12 digits. Reads of data records go through one
 * parser that takes its bytes from a FuenteTampon, so a stream and a read-ahead thread give the
 * same results. Writes share the record image and first ask the watch whether this process may
 * still write. Failures set the global `ambito`, log a message and return a code. The last part
 * builds the fixed-column line that shows a control record.
 */
#include "common/tampon/tampon.h"

#include <stdio_ext.h>

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "platform/utiles/ficheros.h"

namespace ft = fichero_tampon;
namespace lc = linea_control;

namespace {

constexpr const char* kScope = "tampfich";

// Largest record number that fits in its 12 digits.
constexpr unsigned long long kMaxNumero = 999999999999ULL;

// Relies on the strerror_r that returns the text, which may lie outside `buf`; callers must use
// the result, not the buffer.
const char* ErrText(int err, char* buf, size_t size) { return strerror_r(err, buf, size); }

// Data part of a record length, or -1 when it does not fit the data area.
int DataLength(const Resto_tampon* rec) {
  if (rec == nullptr) return -1;
  // Widened before subtracting, so a very negative length cannot overflow. Length 256 gives 244;
  // 11 gives -1 and is refused.
  long data = static_cast<long>(rec->longitud) - ft::DIGITOS_NUMERO;
  if (data < 0 || data > ft::MAX_DATOS) return -1;
  return static_cast<int>(data);
}

// The offset depends on the record length, so a file must be read with the length it was written
// with.
off_t RecordOffset(unsigned long long n, int32_t length) {
  return static_cast<off_t>(ft::PosicionRegistro(n, length));
}

// A stream as the source of a reader of records.
class FuenteFichero final : public FuenteTampon {
 public:
  explicit FuenteFichero(FILE* f) : f_(f) {}
  bool Situa(long long posicion) override { return fseeko(f_, static_cast<off_t>(posicion), SEEK_SET) == 0; }
  size_t Lee(void* destino, size_t n) override { return fread(destino, 1, n, f_); }
  bool Fin() const override { return feof(f_) != 0; }
  bool Error() const override { return ferror(f_) != 0; }

 private:
  FILE* f_;
};

// Reads a 12-character record number. Returns the bytes read; *value holds
// the leading decimal digits (0 when none) and *all_digits whether all 12
// were digits.
size_t ReadNumber(FuenteTampon& f, unsigned long long* value, bool* all_digits) {
  char digits[ft::DIGITOS_NUMERO];
  size_t got = f.Lee(digits, sizeof digits);
  unsigned long long v = 0;
  size_t i = 0;
  // Stops at the first character that is not a digit: "00000000012x" gives 12 with *all_digits
  // false. Twelve digits at most fit the value easily.
  while (i < got && digits[i] >= '0' && digits[i] <= '9') {
    v = v * 10 + static_cast<unsigned>(digits[i] - '0');
    ++i;
  }
  *value = v;
  *all_digits = (got == sizeof digits && i == got);
  return got;
}

// A path component built from a code: refused when empty, ".", ".." or
// holding '/'.
bool ValidComponent(const std::string& c) {
  // Keeps a code from adding a directory level to the path or climbing out of it.
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos;
}

// Copies at most `max` bytes and stops at a terminator, so a fixed-width field that fills its
// width needs none. Null gives an empty string, which ValidComponent refuses.
std::string Cut(const char* text, size_t max) {
  if (text == nullptr) return std::string();
  return std::string(text, strnlen(text, max));
}

// The date DDMMYY with its century as "%04u/%02u/%02u"; false when unset.
bool FormatDate(int32_t ddmmyy, int32_t century, char* out, size_t size) {
  unsigned d = static_cast<unsigned>(ddmmyy);
  unsigned c = static_cast<unsigned>(century);
  // 311299 splits into day 31, month 12 and year 99; with century 19 the text is "1999/12/31".
  unsigned day = (d / 10000) % 100;
  unsigned month = (d / 100) % 100;
  unsigned yy = d % 100;
  unsigned long long combined = static_cast<unsigned long long>(day) * 1000000 + month * 10000ULL +
                                static_cast<unsigned long long>(c) * 100 + yy;
  if (combined == 0) return false;
  // The remainders hold the year to four digits and day and month to two, so even a damaged date
  // fits the 10 characters its column has.
  unsigned year = (c * 100 + yy) % 10000;
  snprintf(out, size, "%04u/%02u/%02u", year, month, day);
  return true;
}

void FormatTime(int32_t hhmmss, char* out, size_t size) {
  unsigned t = static_cast<unsigned>(hhmmss);
  // 93005 gives "09:30:05"; the remainders keep each part to two digits.
  snprintf(out, size, "%02u:%02u:%02u", (t / 10000) % 100, (t / 100) % 100, t % 100);
}

}  // namespace

int TMP_Ruta(const char* local, const char* remote, const char* application, char direction,
             char* path, size_t size) {
  Environment env;
  EnvLookup(&env);
  return TMP_RutaEn(env.data, local, remote, application, direction, path, size);
}

// Returns 1 with the path, or 0 with `path` left empty. Data "/d", codes "L1" and "R1",
// application "APP" and direction 'E' give "/d/tmp/L1/R1/APPE".
int TMP_RutaEn(const char* data, const char* local, const char* remote, const char* application,
               char direction, char* path, size_t size) {
  if (path == nullptr || size == 0) return 0;
  path[0] = '\0';
  const std::string l = Cut(local, 9), r = Cut(remote, 9), a = Cut(application, 6);
  if (!ValidComponent(l) || !ValidComponent(r) || !ValidComponent(a)) return 0;
  if (direction != 'E' && direction != 'R') return 0;
  int n = snprintf(path, size, "%s/tmp/%s/%s/%s%c", data ? data : "", l.c_str(), r.c_str(), a.c_str(),
                   direction);
  // snprintf returns the length it needed. A cut path could name another file, so it is dropped as
  // a whole.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    path[0] = '\0';
    return 0;
  }
  return 1;
}

namespace {
VigiaTampon vigia = nullptr;

// False, with the alarm, when the watch says this process may no longer
// write buffers.
bool Vigente() {
  if (TMP_Vigente()) return true;
  ambito = kScope;
  _Alarma(1, "[TMP]: tampon no escrito: este proceso ya no puede escribirlo (su servidor termino)");
  // Set after the alarm, whose own calls could change errno, so that the caller finds EIO.
  errno = EIO;
  return false;
}

// True when `n` more bytes put into stream `f` reach the file at once (its
// buffer cannot hold them).
bool VaAlFichero(FILE* f, size_t n) { return __fpending(f) + n >= __fbufsize(f); }
}  // namespace

void TMP_PonerVigia(VigiaTampon v) { vigia = v; }

// Without a watch installed, writing is always allowed.
bool TMP_Vigente() { return vigia == nullptr || vigia(); }

// With a link, the link is made before the file is created, and removed again if the creation
// fails. Null is returned on failure, with errno's text logged except where the watch refused.
FILE* TMP_Crea(const char* path, const char* link) {
  char err[256];
  if (!Vigente()) return nullptr;  // creating it empties it: a write
  if (link != nullptr && link[0] != '\0') {
    if (Crealink(path, link) != 0) {
      // Saved before logging, which may change errno.
      int e = errno;
      ambito = kScope;
      LogInfo(1, "[TMP][Crea][%s]:%s\n", link, ErrText(e, err, sizeof err));
      return nullptr;
    }
    FILE* f = FileOpenDatos(path, FILE_CREA);
    if (f == nullptr) {
      int e = errno;
      ambito = kScope;
      LogInfo(1, "[TMP][Crea][%s]:%s\n", path, ErrText(e, err, sizeof err));
      unlink(link);
      return nullptr;
    }
    return f;
  }
  FILE* f = FileOpenDatos(path, FILE_CREA);
  if (f == nullptr) {
    int e = errno;
    ambito = kScope;
    LogInfo(1, "[TMP][Crea][%s]:%s\n", path ? path : "", ErrText(e, err, sizeof err));
  }
  return f;
}

void TMP_NuevoRegistroControl(Control_tampon* ctl) {
  // The struct goes to the file byte for byte, so the fields not set below, and any padding, must
  // hold zeros.
  memset(ctl, 0, sizeof *ctl);
  ctl->formato = 52;
  ctl->cifrado = 'N';
  ctl->marca = 'N';
  ctl->completo = 'N';
  // One reading of the clock for the three stamps.
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  const int year = t.tm_year + 1900;
  // 5 March 2024 is stored as 50324 with century 20, and 14:05:09 as 140509: leading zeros are
  // lost, which FormatDate and FormatTime restore.
  ctl->fecha_creacion = t.tm_mday * 10000 + (t.tm_mon + 1) * 100 + year % 100;
  ctl->hora_creacion = t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec;
  ctl->siglo_creacion = year / 100;
}

FILE* AbrirFicheroTampon(const char* path) {
  FILE* f = nullptr;
  if (path != nullptr) f = Islink(path) ? Abrelink(path, FILE_LEE_ESCRIBE) : FileOpen(path, FILE_LEE_ESCRIBE);
  if (f == nullptr) {
    // A null path opened nothing, so errno would be left from some earlier call.
    int e = path ? errno : EINVAL;
    char err[256];
    ambito = kScope;
    LogInfo(2, "[TMP][Open][%s]:%s\n", path ? path : "", ErrText(e, err, sizeof err));
  }
  return f;
}

// Accepts the record only when the file starts with twelve zeros followed by a whole control
// struct. `ctl` may be null just to check this, and is filled only on success.
int LeerRegistroControl(FILE* f, Control_tampon* ctl) {
  if (f == nullptr) {
    ambito = kScope;
    _Alarma(1, "[TMP]: Fichero tampon cerrado");
    return TMP_ERR_CERRADO;
  }
  unsigned long long number = 0;
  bool digits = false;
  Control_tampon tmp;
  FuenteFichero fuente(f);
  bool ok = fseeko(f, 0, SEEK_SET) == 0 && ReadNumber(fuente, &number, &digits) == ft::DIGITOS_NUMERO &&
            digits && number == 0 && fread(&tmp, 1, sizeof tmp, f) == sizeof tmp && !ferror(f);
  if (!ok) {
    ambito = kScope;
    _Alarma(1, "[TMP]: lectura Tampon (registro control %ld)", static_cast<long>(number));
    // The error and end flags stay set on a stream until cleared, and would make later reads of it
    // fail.
    clearerr(f);
    return TMP_ERR_LECTURA;
  }
  if (ctl != nullptr) *ctl = tmp;
  return TMP_OK;
}


// Rewrites the record in place and flushes it. The stream is left just after the control record,
// so the next data record written or read through it has to be positioned.
int EscribirRegistroControl(FILE* f, const Control_tampon* ctl) {
  if (f == nullptr) {
    ambito = kScope;
    _Alarma(1, "[TMP][EscribirRegistroControl]: Fichero tampon cerrado");
    return TMP_ERR_CERRADO;
  }
  if (!Vigente()) return TMP_ERR_ESCRITURA;
  bool ok = ctl != nullptr && fseeko(f, 0, SEEK_SET) == 0 && fprintf(f, "%.12u", 0u) == ft::DIGITOS_NUMERO &&
            fwrite(ctl, 1, sizeof *ctl, f) == sizeof *ctl && fflush(f) == 0 && !ferror(f);
  if (!ok) {
    ambito = kScope;
    _Alarma(0, "[TMP][EscribirRegistroControl]: fwrite");
    return TMP_ERR_ESCRITURA;
  }
  return TMP_OK;
}

namespace {
GanchoSincroniza gancho_sincroniza = nullptr;
void* dato_gancho_sincroniza = nullptr;
}  // namespace

void TMP_PonerGanchoSincroniza(GanchoSincroniza gancho, void* dato) {
  gancho_sincroniza = gancho;
  dato_gancho_sincroniza = dato;
}

int TMP_Sincroniza(FILE* f) {
  // The stream's own buffer goes to the system first; fdatasync covers only what is already there.
  bool ok = f != nullptr && Vigente() && fflush(f) == 0 && !ferror(f);
  if (ok && gancho_sincroniza != nullptr && gancho_sincroniza(f, dato_gancho_sincroniza) != 0) {
    errno = EIO;
    ok = false;
  }
  if (ok) {
    int rc;
    // A signal can interrupt the sync before it is done, so it is repeated.
    do {
      rc = fdatasync(fileno(f));
    } while (rc != 0 && errno == EINTR);
    ok = rc == 0;
  }
  if (!ok) {
    ambito = kScope;
    _Alarma(0, "[TMP][Sincroniza]: fdatasync");
    return TMP_ERR_ESCRITURA;
  }
  return TMP_OK;
}

// Checks run from the cheapest on, and nothing is read until the length and the number are valid.
// Without `situar` the source must already stand at record n. On a failure after reading has
// started, rec->datos may be partly overwritten.
int TMP_LeerRegistroDe(FuenteTampon* f, unsigned n, Resto_tampon* rec, bool situar, bool limpiar) {
  if (f == nullptr) {
    ambito = kScope;
    _Alarma(1, "[TMP][LeerRegistro]: Fichero tampon cerrado");
    return TMP_ERR_CERRADO;
  }
  const int data = DataLength(rec);
  if (data < 0) {
    ambito = kScope;
    _Alarma(1, "[TMP][LeerRegistro]: longitud de registro invalida (%d)", rec ? rec->longitud : 0);
    return TMP_ERR_LECTURA;
  }
  if (n == 0 || n > kMaxNumero || (situar && !f->Situa(RecordOffset(n, rec->longitud)))) {
    ambito = kScope;
    _Alarma(0, "[TMP][LeerRegistro]: Clave invalida");
    return TMP_ERR_CLAVE;
  }
  // Clears the whole area, so that bytes past the record's data are zero. Without it they keep
  // what the previous record left.
  if (limpiar) memset(rec->datos, 0, sizeof rec->datos);
  unsigned long long number = 0;
  bool digits = false;
  size_t got = ReadNumber(*f, &number, &digits);
  // The end of the file counts as such only on a record boundary. If even one byte of the number
  // arrived, the record is cut short and the result is a read error.
  if (got == 0 && f->Fin() && !f->Error()) {
    ambito = kScope;
    LogInfo(2, "[TMP][LeerRegistro][%d]:EOF\n", static_cast<int>(n));
    return TMP_ERR_EOF;
  }
  size_t read = 0;
  if (got == ft::DIGITOS_NUMERO) read = f->Lee(rec->datos, static_cast<size_t>(data));
  if (got != ft::DIGITOS_NUMERO || read != static_cast<size_t>(data) || f->Error()) {
    ambito = kScope;
    _Alarma(0, "[TMP][LeerRegistro][Datos][Bytes=%d]: fread (registro %d(%d))", data, static_cast<int>(n),
            static_cast<int>(number));
    return TMP_ERR_LECTURA;
  }
  // The stored number has to match the one asked for. This catches a wrong record length or a
  // sequential reader that is out of step, where the bytes read are not the start of record n.
  if (!digits || number != n) {
    ambito = kScope;
    _Alarma(0, "[TMP][LeerRegistro]: fread (registro %d(%d))", static_cast<int>(n), static_cast<int>(number));
    return TMP_ERR_LECTURA;
  }
  return TMP_OK;
}

namespace {
// Reads data record n from the stream `f` (null: closed).
int LeerRegistro(FILE* f, unsigned n, Resto_tampon* rec, bool situar, bool limpiar) {
  FuenteFichero fuente(f);
  // The parser tells a closed stream by its null source, so the wrapper is not passed on for a
  // null `f`.
  return TMP_LeerRegistroDe(f != nullptr ? &fuente : nullptr, n, rec, situar, limpiar);
}
}  // namespace

int LeerRegistroTampon(FILE* f, unsigned n, Resto_tampon* rec) { return LeerRegistro(f, n, rec, true, true); }

int LeerRegistroTamponSeguido(FILE* f, unsigned n, Resto_tampon* rec, bool situar) {
  return LeerRegistro(f, n, rec, situar, false);
}

// Leaves the record in the stream's buffer: another process may not see it until a flush, and a
// late write error may only show then. `rec` is unchanged, unlike with EscribirRegistroTampon.
int EscribirRegistroTamponSeguido(FILE* f, int n, const Resto_tampon* rec, bool situar) {
  if (f == nullptr) {
    ambito = kScope;
    _Alarma(1, "[TMP][EscribirRegistro]: Fichero tampon cerrado");
    return TMP_ERR_CERRADO;
  }
  char numero[ft::DIGITOS_NUMERO];
  const int data = TMP_ImagenRegistro(n, rec, numero);
  // The alarm was already raised by TMP_ImagenRegistro.
  if (data < 0) return data;
  // Checked before every write that reaches the file: a seek or a full
  // stream buffer writes what the stream holds.
  if ((situar || VaAlFichero(f, sizeof numero + static_cast<size_t>(data))) && !Vigente()) return TMP_ERR_ESCRITURA;
  if (situar && fseeko(f, RecordOffset(static_cast<unsigned long long>(n), rec->longitud), SEEK_SET) != 0) {
    ambito = kScope;
    _Alarma(0, "[TMP][EscribirRegistro]: Clave invalida");
    return TMP_ERR_CLAVE;
  }
  const bool ok = fwrite(numero, 1, sizeof numero, f) == sizeof numero &&
                  fwrite(rec->datos, 1, static_cast<size_t>(data), f) == static_cast<size_t>(data) && !ferror(f);
  if (!ok) {
    ambito = kScope;
    _Alarma(0, "[TMP][EscribirRegistro]: fwrite");
    return TMP_ERR_ESCRITURA;
  }
  return TMP_OK;
}

// Returns how many bytes of rec->datos follow the number, or a negative code. Data are not copied,
// so a caller writes `numero` and then rec->datos. `numero` has no terminator.
int TMP_ImagenRegistro(int n, const Resto_tampon* rec, char numero[ft::DIGITOS_NUMERO]) {
  const int data = DataLength(rec);
  if (data < 0) {
    ambito = kScope;
    _Alarma(1, "[TMP][EscribirRegistro]: longitud de registro invalida (%d)", rec ? rec->longitud : 0);
    return TMP_ERR_ESCRITURA;
  }
  if (n < 1) {
    ambito = kScope;
    _Alarma(0, "[TMP][EscribirRegistro]: Clave invalida");
    return TMP_ERR_CLAVE;
  }
  // The number without printf: this runs once per record.
  unsigned v = static_cast<unsigned>(n);
  // Fills from the last digit back and keeps going once v is 0, which gives the leading zeros: 345
  // becomes "000000000345".
  for (int i = ft::DIGITOS_NUMERO - 1; i >= 0; --i, v /= 10) numero[i] = static_cast<char>('0' + v % 10);
  return data;
}

int EscribirRegistroTampon(FILE* f, int n, Resto_tampon* rec) {
  const int rc = EscribirRegistroTamponSeguido(f, n, rec, true);
  if (rc != TMP_OK) return rc;
  // Flushed per record so that a reader in another process sees it at once.
  if (fflush(f) != 0 || ferror(f)) {
    ambito = kScope;
    _Alarma(0, "[TMP][EscribirRegistro]: fwrite");
    return TMP_ERR_ESCRITURA;
  }
  // Cleared only after success: on a failure the caller still has its data, and on success the
  // next record starts from zeros.
  memset(rec->datos, 0, sizeof rec->datos);
  return TMP_OK;
}

// Returns 1 with `ctl` filled, 0 otherwise. `path` keeps the route once it could be built, even if
// opening or reading then fails.
int TMP_Control(const char* local, const char* remote, const char* application, char direction,
                char path[ft::RUTA_MAX], Control_tampon* ctl) {
  if (TMP_Ruta(local, remote, application, direction, path, ft::RUTA_MAX) == 0) {
    char err[256];
    ambito = kScope;
    // A zero direction is shown as '?', since a zero byte would end the text early.
    LogInfo(2, "[TMP][Open][%.9s/%.9s/%.6s%c]:%s\n", local ? local : "", remote ? remote : "",
            application ? application : "", direction ? direction : '?', ErrText(EINVAL, err, sizeof err));
    return 0;
  }
  FILE* f = AbrirFicheroTampon(path);
  if (f == nullptr) return 0;
  int rc = LeerRegistroControl(f, ctl);
  FileClose(f);
  return rc == TMP_OK ? 1 : 0;
}

// The caller must have put the direction in its column beforehand, as the wording depends on it.
// Columns of unset dates are not touched, so the line should start zeroed.
void ControlStructToString(const Control_tampon* ctl, char line[lc::TAMANO]) {
  char* l = line;
  if (FormatDate(ctl->fecha_inicio, ctl->siglo_inicio, l + lc::COL_FECHA_INICIO, 11)) {
    FormatTime(ctl->hora_inicio, l + lc::COL_HORA_INICIO, 9);
  }
  if (FormatDate(ctl->fecha_fin, ctl->siglo_fin, l + lc::COL_FECHA_FIN, 11)) {
    FormatTime(ctl->hora_fin, l + lc::COL_HORA_FIN, 9);
  }
  // 13 bytes are 12 digits and a terminator; an unsigned has at most 10 digits, so it always fits.
  snprintf(l + lc::COL_TOTAL, 13, "%.12u", static_cast<unsigned>(ctl->total));
  snprintf(l + lc::COL_CONFIRMADOS, 13, "%.12u", static_cast<unsigned>(ctl->confirmados));
  const bool emision = l[lc::COL_SENTIDO] == 'E';
  const char* completo;
  if (ctl->completo == 'S') {
    completo = emision ? "EMITIDO COMPLETO" : "RECIBIDO COMPLETO";
  } else {
    completo = emision ? "NO SE HA EMITIDO COMPLETO" : "NO SE HA RECIBIDO COMPLETO";
  }
  // The longest text, "NO SE HA RECIBIDO COMPLETO", fills the 26 characters exactly; shorter ones
  // are padded with blanks.
  snprintf(l + lc::COL_COMPLETO, 27, "%-26.26s", completo);
  const char* resultado;
  switch (ctl->resultado) {
    // 0 and 1 both read as satisfactory.
    case 0:
    case 1:
      resultado = "SATISFACTORIO";
      break;
    case 91:
      resultado = "ERROR DE SINCRONISMO";
      break;
    case 92:
      resultado = "ERROR DE TOTALES";
      break;
    default:
      resultado = "ERROR DESCONOCIDO";
      break;
  }
  snprintf(l + lc::COL_RESULTADO, 21, "%-20.20s", resultado);
  l[lc::COL_CARGADO] = ctl->cargado;
  if (ctl->cargado != '\0') l[lc::COL_CARGADO + 1] = '\0';
  if (FormatDate(ctl->fecha_creacion, ctl->siglo_creacion, l + lc::COL_FECHA_CREACION, 11)) {
    FormatTime(ctl->hora_creacion, l + lc::COL_HORA_CREACION, 9);
  }
  snprintf(l + lc::COL_NUMERO, 13, "%.12u", static_cast<unsigned>(ctl->numero));
  for (size_t col : {lc::COL_CEROS_1, lc::COL_CEROS_2, lc::COL_CEROS_3}) snprintf(l + col, 13, "000000000000");
  snprintf(l + lc::COL_ULTIMO, 13, "%.12u", static_cast<unsigned>(ctl->ultimo));
}

int LeerRegistroControlStr(const void* entry, char direction, char line[lc::TAMANO]) {
  // Done before anything can fail, so the caller gets a line with the direction and empty columns
  // even on an error.
  memset(line, 0, lc::TAMANO);
  line[lc::COL_SENTIDO] = direction;
  if (entry == nullptr) return TMP_ERR_LECTURA;
  const char* e = static_cast<const char*>(entry);
  // The entry's fields have fixed widths and may lack a terminator; the copies give TMP_Control
  // proper strings.
  const std::string local = Cut(e + entrada_sesion::OFF_LOCAL, entrada_sesion::LEN_LOCAL);
  const std::string remote = Cut(e + entrada_sesion::OFF_REMOTO, entrada_sesion::LEN_REMOTO);
  const std::string app = Cut(e + entrada_sesion::OFF_APLICACION, entrada_sesion::LEN_APLICACION);
  char path[ft::RUTA_MAX];
  Control_tampon ctl;
  if (TMP_Control(local.c_str(), remote.c_str(), app.c_str(), direction, path, &ctl) == 0) {
    return TMP_ERR_LECTURA;
  }
  ControlStructToString(&ctl, line);
  return TMP_OK;
}
