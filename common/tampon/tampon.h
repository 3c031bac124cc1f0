// Buffer ("tampon") files and their control records (libtampon).
//
// A buffer file holds the fixed-length numbered records of one local
// entity, remote entity, application and direction. The load converters
// fill emission buffers, the protocol engine reads them while sending and
// writes reception buffers, the unload converters read those, and the
// management server, menus and file server read the control record.
//
// File layout (FicheroTampon), byte offsets:
//   0                  12   "000000000000" (record number 0)
//   12                 120  control record (Control_tampon), binary
//   132 + (n-1)*L      12   number n of data record n, "%.12u"
//   144 + (n-1)*L      L-12 data bytes of record n
// L (record length including its 12-digit number) is given by the caller
// with every record; all records of a file share it. Records may be written
// out of order; the end of the file ends the records.
//
// Path: "<data>/tmp/<local %.9s>/<remote %.9s>/<application %.6s><E|R>".
// It may be a symbolic link to the real file (see TMP_Crea).
//
// Failures are negative results with one alarm or log line (scope
// "tampfich"); streams are left open for the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Layout constants of the buffer file.
namespace fichero_tampon {
constexpr int DIGITOS_NUMERO = 12;         // width of a record number
constexpr long OFF_CONTROL = 12;           // control record after number 0
constexpr long TAMANO_CONTROL = 120;
constexpr long OFF_PRIMER_REGISTRO = 132;  // record 1
constexpr int MAX_DATOS = 9999;            // largest data part of a record
constexpr size_t RUTA_MAX = 4096;          // path buffer with its NUL
// Offset of data record n (from 1) when records are `longitud` bytes long.
constexpr long long PosicionRegistro(unsigned long long n, int32_t longitud) {
  return OFF_PRIMER_REGISTRO + static_cast<long long>(n - 1) * longitud;
}
}  // namespace fichero_tampon

// Result codes of the operations.
constexpr int TMP_OK = 0;
constexpr int TMP_ERR_CERRADO = -2;   // null stream
constexpr int TMP_ERR_LECTURA = -3;   // read failure or wrong record number
constexpr int TMP_ERR_ESCRITURA = -4; // write failure
constexpr int TMP_ERR_EOF = -5;       // end of file before the record
constexpr int TMP_ERR_CLAVE = -7;     // position not reachable

// Control record, 120 bytes; integers in host order (little-endian).
struct Control_tampon {
  int32_t formato;              // 0: CSB version x 10 (410, 520); 52 in a new record
  char cifrado;                 // 4: 'S' data enciphered, else 'N'
  unsigned char clave[8];       // 5: enciphered DES key (oldest scheme), else zero
  char relleno1[3];             // 13
  int32_t longitud;             // 16: L, record length incl. its 12-digit number
  char marca;                   // 20: 'F' or 'N', copied from the CSB header
  unsigned char esquema;        // 21: cipher scheme 3 or 5, else 0
  char algoritmo;               // 22: scheme 5: 'D', 'T' or 'A'; else 0
  char autenticacion;           // 23: '1' DES, '2' RSA, 0 not enciphered
  int32_t ultimo;               // 24: last data record sent or received
  int32_t total;                // 28: total data records
  int32_t confirmados;          // 32: records confirmed at the last sync point
  char completo;                // 36: 'S' transfer complete, else 'N'
  char relleno2[3];             // 37
  int32_t resultado;            // 40: 0 none, 1 ok, 91 sync error, 92 totals error
  int32_t fecha_inicio;         // 44: DDMMYY (0: not set)
  int32_t hora_inicio;          // 48: HHMMSS
  int32_t fecha_fin;            // 52: DDMMYY
  int32_t hora_fin;             // 56: HHMMSS
  char cargado;                 // 60: 'C' once the buffer was filled, else 0
  char relleno3[3];             // 61
  int32_t siglo_inicio;         // 64: century of the start date (20)
  int32_t siglo_fin;            // 68: century of the end date
  int32_t fecha_creacion;       // 72: DDMMYY
  int32_t hora_creacion;        // 76: HHMMSS
  int32_t numero;               // 80: number carried with the record (shown only)
  int32_t siglo_creacion;       // 84: century of the creation date
  char IDTransmision[32];       // 88: transfer identifier, NUL-terminated
};
static_assert(sizeof(Control_tampon) == 120);
static_assert(offsetof(Control_tampon, longitud) == 16);
static_assert(offsetof(Control_tampon, esquema) == 21);
static_assert(offsetof(Control_tampon, ultimo) == 24);
static_assert(offsetof(Control_tampon, completo) == 36);
static_assert(offsetof(Control_tampon, resultado) == 40);
static_assert(offsetof(Control_tampon, cargado) == 60);
static_assert(offsetof(Control_tampon, siglo_inicio) == 64);
static_assert(offsetof(Control_tampon, numero) == 80);
static_assert(offsetof(Control_tampon, siglo_creacion) == 84);
static_assert(offsetof(Control_tampon, IDTransmision) == 88);

// One record in memory: L (including the 12-digit number), then the data.
// L - 12 must lie between 0 and 9999.
struct Resto_tampon {
  int32_t longitud;
  unsigned char datos[fichero_tampon::MAX_DATOS];
};

// Printable image of a control record (LineaControlTampon): 261 bytes of
// NUL-terminated texts at fixed columns; every byte not written is NUL.
namespace linea_control {
constexpr size_t TAMANO = 261;
constexpr size_t COL_SENTIDO = 0;        // 'E' or 'R'
constexpr size_t COL_FECHA_INICIO = 29;  // "%04u/%02u/%02u" when set
constexpr size_t COL_FECHA_FIN = 40;
constexpr size_t COL_HORA_INICIO = 51;   // "%02u:%02u:%02u" when the date is set
constexpr size_t COL_HORA_FIN = 60;
constexpr size_t COL_TOTAL = 69;         // "%.12u"
constexpr size_t COL_CONFIRMADOS = 82;   // "%.12u"
constexpr size_t COL_COMPLETO = 95;      // "%-26.26s"
constexpr size_t COL_RESULTADO = 122;    // "%-20.20s"
constexpr size_t COL_CARGADO = 143;      // "%c" of control offset 60
constexpr size_t COL_FECHA_CREACION = 156;
constexpr size_t COL_HORA_CREACION = 178;
constexpr size_t COL_NUMERO = 196;       // "%.12u" of control offset 80
constexpr size_t COL_CEROS_1 = 209;      // "000000000000"
constexpr size_t COL_CEROS_2 = 222;
constexpr size_t COL_CEROS_3 = 235;
constexpr size_t COL_ULTIMO = 248;       // "%.12u"
}  // namespace linea_control

// Session-list entry read by LeerRegistroControlStr: NUL-terminated texts.
namespace entrada_sesion {
constexpr size_t OFF_LOCAL = 27;   // 10 bytes
constexpr size_t LEN_LOCAL = 10;
constexpr size_t OFF_REMOTO = 37;  // 10 bytes
constexpr size_t LEN_REMOTO = 10;
constexpr size_t OFF_APLICACION = 47;  // 7 bytes
constexpr size_t LEN_APLICACION = 7;
}  // namespace entrada_sesion

// Builds "<data>/tmp/<local>/<remote>/<application><direction>" into `path`
// (`size` bytes with the NUL), the codes cut to 9, 9 and 6 characters. The
// codes come from queue messages and profiles: a code that is empty (after
// the cut), holds '/', or is "." or ".." is refused. 1 when built, 0 when
// refused or too long (path then empty).
int TMP_Ruta(const char* local, const char* remote, const char* application, char direction,
             char* path, size_t size);
// The same under the data directory `data` instead of the environment's
// (a protocol system reads its data directory from its own context).
int TMP_RutaEn(const char* data, const char* local, const char* remote, const char* application,
               char direction, char* path, size_t size);

// Creates or truncates a buffer file for reading and writing.
// Without a link (null or empty): opens `path`; failure logs
// "[TMP][Crea][%s]:%s" at level 1 and returns null.
// With a link: makes `link` a symbolic link to `path` first (failure: the
// same line with the link, null), then opens `path` (failure: the same line
// with the path, the link is removed, null).
FILE* TMP_Crea(const char* path, const char* link);

// A new control record: zero, formato 52, cifrado/marca/completo 'N', and
// the creation date, time and century of now.
void TMP_NuevoRegistroControl(Control_tampon* ctl);

// Opens an existing buffer file (through its link when it is one) for
// reading and writing; failure logs "[TMP][Open][%s]:%s\n" at level 2, null.
FILE* AbrirFicheroTampon(const char* path);

// Reads number 0 and the control record at offset 0: 0; -2 null stream;
// -3 bad number, short read or stream error (stream error state cleared).
int LeerRegistroControl(FILE* f, Control_tampon* ctl);

// Writes number 0 and the control record at offset 0 and flushes: 0;
// -2 null stream; -4 write error.
int EscribirRegistroControl(FILE* f, const Control_tampon* ctl);

// Makes what was written to the stream durable: flushes it, then
// fdatasync on its descriptor. 0; -4 on a null stream, a flush or a sync
// failure (alarm "[TMP][Sincroniza]: fdatasync"). A buffer's reader relies
// on records and control record being on disk once this returned 0.
int TMP_Sincroniza(FILE* f);
// Test hook of TMP_Sincroniza: when set, called with the stream before each
// sync; a non-zero answer fails that sync (-4, nothing synced). Null
// removes it. Process-wide; set it only while no other thread syncs.
using GanchoSincroniza = int (*)(FILE* f, void* dato);
void TMP_PonerGanchoSincroniza(GanchoSincroniza gancho, void* dato);

// The watch of a process that may lose the right to write buffers (a load
// converter whose server died, platform/utiles/vida.h): when set, it is
// asked before every write of a record, of a control record and before a
// sync that reaches the file; a false answer fails that write (-4, with an
// alarm) and nothing of it is written. Null (the default) removes it.
// Process-wide; set it before any thread writes.
using VigiaTampon = bool (*)();
void TMP_PonerVigia(VigiaTampon vigia);
// True while the watch, if any, allows writing (for a writer that writes a
// buffer file by other means: pwrite, a rename).
bool TMP_Vigente();

// Reads data record n (from 1) with L = rec->longitud: clears the 9999
// data bytes, reads the number and L - 12 data bytes. 0; -2 null stream;
// -7 position not reachable; -5 end of file before the number; -3 short
// read, stream error, or a stored number other than n. A length whose data
// part is below 0 or above 9999 is refused with -3 and nothing is read.
int LeerRegistroTampon(FILE* f, unsigned n, Resto_tampon* rec);

// Reads data record n (from 1) as LeerRegistroTampon does, for a reader
// that goes through the records in order: the stream is positioned only when
// `situar` is set (else it must stand at the record already, as after reading
// record n - 1 with nothing else done to the stream since), and only the
// first L - 12 data bytes are stored: the rest of the area is left as it is
// (a caller wanting zeros there clears it once). The same results and
// messages as LeerRegistroTampon; after a failure the first L - 12 data
// bytes are undefined and the stream must be positioned again.
int LeerRegistroTamponSeguido(FILE* f, unsigned n, Resto_tampon* rec, bool situar);

// The bytes of a buffer file as a reader of its records takes them, in
// order: a stream (LeerRegistroTampon), or blocks read ahead by a thread
// (lector_tampon.h). Every reader parses its records through
// TMP_LeerRegistroDe, so each gives the same results and messages.
class FuenteTampon {
 public:
  virtual ~FuenteTampon() = default;
  // The next byte read is the one at `posicion`; false when not reachable.
  virtual bool Situa(long long posicion) = 0;
  // Copies the next `n` bytes; fewer only at the end of the file or at a
  // read failure.
  virtual size_t Lee(void* destino, size_t n) = 0;
  virtual bool Fin() const = 0;    // the end of the file was met
  virtual bool Error() const = 0;  // a read failed
};

// Reads data record n (from 1) from `fuente` (null: a closed stream) as
// LeerRegistroTampon does: positions it at the record when `situar` is set
// (else it stands there), clears the 9999 data bytes when `limpiar` is set
// (else only the first L - 12 are stored), reads the number and the data
// part. The results and messages of LeerRegistroTampon.
int TMP_LeerRegistroDe(FuenteTampon* fuente, unsigned n, Resto_tampon* rec, bool situar, bool limpiar);

// Writes data record n (from 1): the number and the first L - 12 data bytes
// at 132 + (n-1)*L, flushes, then clears the 9999 data bytes. 0; -2 null
// stream; -7 position not reachable (also n < 1); -4 write error (data left
// unchanged). A length whose data part is below 0 or above 9999 is refused
// with -4 and nothing is written.
int EscribirRegistroTampon(FILE* f, int n, Resto_tampon* rec);

// Writes data record n (from 1) as EscribirRegistroTampon does, for a
// writer that goes through the records in order: the stream is positioned
// only when `situar` is set (else it must stand at the record already), it
// is not flushed and the data are left as they are. The caller flushes, and
// syncs, at its durable points. 0, -2, -7 or -4 as EscribirRegistroTampon.
int EscribirRegistroTamponSeguido(FILE* f, int n, const Resto_tampon* rec, bool situar);

// The bytes of data record n (from 1) as every writer puts them in the file:
// its 12-digit number, placed in `numero`, then the first L - 12 bytes of
// rec->datos. Returns L - 12; -4 for a length whose data part is below 0 or
// above 9999, -7 for n < 1 (with the writers' alarm; `numero` untouched).
int TMP_ImagenRegistro(int n, const Resto_tampon* rec, char numero[fichero_tampon::DIGITOS_NUMERO]);

// Builds the buffer path into `path` (4096 bytes) from the data directory of
// the environment record, opens the file, reads its control record and
// closes it. 1 when read, 0 otherwise; the path stays in `path` either way
// (empty when the codes were refused).
int TMP_Control(const char* local, const char* remote, const char* application, char direction,
                char path[fichero_tampon::RUTA_MAX], Control_tampon* ctl);

// Fills the columns of the text image from the record; column 0 must
// already hold the direction character. The record is not changed.
void ControlStructToString(const Control_tampon* ctl, char line[linea_control::TAMANO]);

// Clears the 261 bytes, puts `direction` in column 0 and formats the control
// record of the buffer named by the session-list entry (local code at 27,
// remote at 37, application at 47). 0, or -3 when the control record could
// not be read (the line then holds only the direction).
int LeerRegistroControlStr(const void* entry, char direction, char line[linea_control::TAMANO]);
