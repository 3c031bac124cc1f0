// CSB file format: the bodies of the header, start-of-file and sync records
// of layouts 4.1 and 5.2, and the 4.1 header-file block. Writers and
// readers of every record are here, over the offsets below; the 18-byte
// prefix is in csb_clave.h.
//
// Record stream: header (Id 0, record 1, 222 bytes); then per file a start
// record (Id 1), its data records (Id 2) and a sync record (Id 3, sub-key 1).
// Integers are packed BCD; texts are copied as they are (EBCDIC conversion,
// when byte 0 of the header says so, is the caller's).
//
// Readers of received bodies check every length against the body; they
// return 0 or the converters' result code: CSB_RC_READ_CTRL (66) for a bad
// start/sync record body, CSB_RC_HDRFILE (99) for a bad header-file block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Result codes used by the readers (same numbers as the result-code table).
constexpr int CSB_RC_READ_CTRL = 66;
constexpr int CSB_RC_HDRFILE = 99;

// ---------------------------------------------------------------------------
// Header record (registro_cabecera), 222 bytes.
constexpr int CAB_LN = 222;
constexpr int CAB_LN_TOTAL = CAB_LN + 18;  // the prefix's total length: 240
constexpr int CAB_OFF_EBCDIC = 0;          // 1: text fields are EBCDIC
constexpr int CAB_OFF_ENTIDAD1 = 1;        // first character of the entity code
constexpr int CAB_OFF_ENTIDAD_BCD = 2;     // BCD8: 0 + characters 2..8
constexpr int CAB_OFF_ENTIDAD9 = 6;        // ninth character
constexpr int CAB_OFF_APLICACION = 7;      // 6 characters
constexpr int CAB_OFF_LN_MAX = 15;         // BCD6 largest data-record length
constexpr int CAB_OFF_NFICHEROS = 18;      // BCD4 files (versions below 50)
constexpr int CAB_OFF_ULTIMO_REG = 20;     // BCD12 last record number
constexpr int CAB_OFF_BYTES = 26;          // BCD12 bytes in data records
constexpr int CAB_OFF_CRITERIO = 38;       // 0 'V', 2 'F', 3 other
constexpr int CAB_OFF_FORMATO = 71;        // BCD4 "0520"
constexpr int CAB_OFF_VERSION = 73;        // BCD4 0 + version + 0
constexpr int CAB_OFF_LETRA_PROPIA = 75;
constexpr int CAB_OFF_VER_PROPIA = 76;     // BCD2
constexpr int CAB_OFF_LETRA_SOCIO = 77;
constexpr int CAB_OFF_VER_SOCIO = 78;      // BCD2
constexpr int CAB_OFF_COMPRIMIDO = 79;
constexpr int CAB_OFF_VCIFRADO = 80;
constexpr int CAB_OFF_CLAVE_DATOS = 92;    // 8 bytes (cipher version 1, per buffer)
constexpr int CAB_OFF_SESIONES = 102;      // 20 x 6 characters
constexpr int CAB_MAX_SESIONES = 20;
constexpr int CAB_LN_SESION = 6;

constexpr int CAB_CRITERIO_VOLUMEN = 0;  // "CRITERIO DIVISION" 'V'
constexpr int CAB_CRITERIO_FICHEROS = 2; // 'F'
constexpr int CAB_CRITERIO_UNO = 3;      // any other value

struct RegistroCabecera {
  uint8_t ebcdic = 0;
  char entidad[9] = {};        // entity code; characters 2..8 must be digits
  char aplicacion[6] = {};
  uint32_t ln_max = 0;
  uint32_t nficheros = 0;
  uint64_t ultimo_registro = 0;
  uint64_t bytes_datos = 0;
  uint8_t criterio = 0;
  uint32_t version = 0;        // CSB version, 41 or 52 (stored times ten)
  uint8_t letra_propia = 0;
  uint8_t version_propia = 0;  // 0..99
  uint8_t letra_socio = 0;
  uint8_t version_socio = 0;   // 0..99
  uint8_t comprimido = 0;
  uint8_t vcifrado = 0;        // 0, 1, 3, 5
  uint8_t clave_datos[8] = {};
  char sesiones[CAB_MAX_SESIONES * CAB_LN_SESION] = {};  // raw, blank-padded
};

// 0, or -1 when a number does not fit its digits or the entity code's
// characters 2..8 are not digits.
int CAB_Escribir(const RegistroCabecera* c, unsigned char out[CAB_LN]);
// 0, or CSB_RC_READ_CTRL when a packed number is not valid BCD. The entity
// code's middle digits come back as characters ('0' + nibble, not checked).
int CAB_Leer(const unsigned char in[CAB_LN], RegistroCabecera* c);

// The session area of a header (bytes 102..221): the application codes of
// the sessions that carry the load, in load order, 6 characters each,
// blank-padded, in EBCDIC when the header says so.
// CAB_PonerSesiones writes `codigos` (at most 20, each cut to 6) and blanks
// the rest; `ebcdic` translates the area. CAB_Sesiones reads them back:
// each code up to a NUL, without blanks around it, up to the first empty
// one; translated from EBCDIC when the header's EBCDIC byte is 1.
void CAB_PonerSesiones(unsigned char cab[CAB_LN], const std::vector<std::string>& codigos, bool ebcdic);
std::vector<std::string> CAB_Sesiones(const unsigned char cab[CAB_LN]);

// The header travels as record 1 of every buffer file of a load: the 18-byte
// prefix (header key, total length 240) and the 222-byte body.
// CAB_DeRegistro1: true, and the body copied into `cab`, when the `n` bytes
// of `datos` (a record's data part) begin with a valid prefix announcing a
// 222-byte body (the record Id is not looked at).
bool CAB_DeRegistro1(const unsigned char* datos, size_t n, unsigned char cab[CAB_LN]);
// Results of CAB_LeerDeTampon.
constexpr int CAB_TAMPON_OK = 0;
constexpr int CAB_TAMPON_SIN_FICHERO = -1;  // the buffer file cannot be opened
constexpr int CAB_TAMPON_INVALIDO = -3;     // see below
// Which step of CAB_LeerDeTampon refused the buffer.
enum CabFallo : int {
  CAB_FALLO_NINGUNO = 0,
  CAB_FALLO_CONTROL = 1,    // the control record cannot be read
  CAB_FALLO_LONGITUD = 2,   // its record length lies outside 12 + 240 .. 12 + 9999
  CAB_FALLO_REGISTRO1 = 3,  // record 1 cannot be read
  CAB_FALLO_CLAVE = 4,      // record 1 fails CAB_DeRegistro1
};
// Reads the header body from record 1 of the buffer file `ruta`; invalid
// at any of the steps above. When given, `fallo` tells the step and
// `longitud` the control record's record length (for the caller's log).
int CAB_LeerDeTampon(const char* ruta, unsigned char cab[CAB_LN], CabFallo* fallo = nullptr,
                     int* longitud = nullptr);

// ---------------------------------------------------------------------------
// Version 4.1 start record (iniciofichero41), 96 bytes.
constexpr int INI41_LN = 96;
constexpr int INI41_OFF_FORMATO = 0;
constexpr int INI41_OFF_LN_REG = 1;       // BCD6
constexpr int INI41_OFF_NOMBRE = 4;       // 44 characters, blank-padded
constexpr int INI41_LN_NOMBRE = 44;
constexpr int INI41_OFF_REGISTROS = 48;   // BCD12
constexpr int INI41_OFF_FECHA_CAMBIO = 54;  // BCD6 DDMMYY
constexpr int INI41_OFF_HORA_CAMBIO = 57;   // BCD6 HHMMSS
constexpr int INI41_OFF_FECHA_MOD = 60;
constexpr int INI41_OFF_HORA_MOD = 63;
constexpr int INI41_OFF_COMPRIMIDO = 66;
constexpr int INI41_OFF_BYTES = 67;       // BCD12 bytes read
constexpr int INI41_OFF_BYTES_CSB = 73;   // BCD12 bytes in data records
constexpr int INI41_OFF_LN_TROZO = 79;    // BCD6 data chunk length
constexpr int INI41_OFF_REG_DATOS = 82;   // BCD12 data records
constexpr int INI41_OFF_ALFABETO = 93;
constexpr int INI41_OFF_SIGLO_CAMBIO = 94;  // BCD2
constexpr int INI41_OFF_SIGLO_MOD = 95;     // BCD2

struct InicioFichero41 {
  uint8_t formato = 0;             // formato_to_csb code
  uint32_t ln_registro = 0;
  char nombre[INI41_LN_NOMBRE] = {};  // raw, blank-padded (see INI41_PonerNombre)
  uint64_t registros = 0;
  uint32_t fecha_cambio = 0, hora_cambio = 0;  // DDMMYY, HHMMSS
  uint32_t fecha_mod = 0, hora_mod = 0;
  uint8_t comprimido = 0;
  uint64_t bytes = 0;
  uint64_t bytes_csb = 0;
  uint32_t ln_trozo = 0;
  uint64_t reg_datos = 0;
  uint8_t alfabeto = 0;            // alfabeto_to_csb code
  uint8_t siglo_cambio = 0, siglo_mod = 0;
};

// Stores a name cut at 44 characters and blank-padded.
void INI41_PonerNombre(InicioFichero41* r, const char* nombre);
// 0, or -1 when a number does not fit.
int INI41_Escribir(const InicioFichero41* r, unsigned char out[INI41_LN]);
// 0, or CSB_RC_READ_CTRL when the body is not 96 bytes or not valid BCD.
int INI41_Leer(const unsigned char* cuerpo, int ln, InicioFichero41* r);

// ---------------------------------------------------------------------------
// Version 4.1 header-file block (hdr_file): marker "<QV>" in EBCDIC, BCD6
// length of the block minus 7, then variables in the variable coding, each
// with its TRATAMIENTO attribute.
constexpr int HDR_LN_MAX = 8512;
constexpr int HDR_LN_CABECERA = 7;
constexpr unsigned char HDR_MARCA[4] = {0x4C, 0xD8, 0xE5, 0x6E};  // "<QV>" in EBCDIC
constexpr int HDR_LN_HASH = 20;
constexpr int HDR_MAX_CLAVE = 128;
constexpr int HDR_LN_KCHECK = 32;
constexpr int HDR_MAX_KCHECK = 64;
constexpr int HDR_LN_FIRMA = 128;
// Variable ids.
constexpr int HDR_VAR_CIFRADO = 1;
constexpr int HDR_VAR_AUTENTICACION = 2;
constexpr int HDR_VAR_LZW = 3;
constexpr int HDR_VAR_CLAVE = 4;
constexpr int HDR_VAR_KCHECK = 5;
constexpr int HDR_VAR_FIRMA = 6;
constexpr int HDR_VAR_FIRMA_FLAG = 7;
constexpr int HDR_VAR_ALG_HASH = 9;
constexpr int HDR_VAR_HASH = 16;
constexpr int HDR_VAR_VERSION = 17;

struct HdrFichero41 {
  bool comprimido = false;         // LZW variable
  bool claves = false;             // cipher version 3/5: AUTENTICACION, CLAVEINTERCAMBIO, verification
  bool firmado = false;            // FIRMA flag and FIRMA
  uint8_t cifrado = 0;             // cipher code of the file, 0 when not enciphered
  uint8_t hash[HDR_LN_HASH] = {};  // SHA-1 digest
  uint8_t clave[HDR_MAX_CLAVE] = {};
  int ln_clave = 0;
  uint8_t kcheck[HDR_MAX_KCHECK] = {};
  int ln_kcheck = 0;               // the writer needs HDR_LN_KCHECK when `claves`
  uint8_t firma[HDR_LN_FIRMA] = {};
  // Set by HDR_Leer:
  bool hay_firma = false;          // a FIRMA variable was present
  bool marca_firma = false;        // the FIRMA flag was present
  char hash_nombre[8] = {};        // "sha1"
  const char* cifrado_nombre = ""; // from the CIFRADO code
  char fallo[80] = {};             // what a refused block has wrong (HDR_Leer)
};

// Builds the block (marker, length, variables in their order). Returns its
// length, or -1 when it does not fit `cap` (at most HDR_LN_MAX), the
// exchange key is longer than 128 bytes, or the key check block is not 32
// bytes long when `claves`.
int HDR_Construir(const HdrFichero41* h, unsigned char* out, int cap);

// From the first bytes of a block: checks the marker and gives the total
// block length (the BCD6 field + 7). 0, or CSB_RC_HDRFILE when fewer than 7
// bytes, a wrong marker, bad BCD or a block longer than HDR_LN_MAX.
int HDR_Longitud(const unsigned char* datos, int ln, int* total);

// Reads a whole block (as HDR_Longitud gives it) and checks each variable
// (CIFRADO 0/1/4/5, AUTENTICACION 1/2, CLAVEINTERCAMBIO at most 128,
// verification at most 64, FIRMA 128, ALG HASH 1, HASH 20, VERSION 1;
// unknown ids are skipped). `nombre` is the file's name for log lines.
// 0, or CSB_RC_HDRFILE with only h->fallo set (what is wrong, for the
// operator).
int HDR_Leer(const unsigned char* bloque, int ln, const char* nombre, HdrFichero41* h);

// ---------------------------------------------------------------------------
// Version 5.2 records: a fixed part and variables of the form
// id (1 byte), length (2 bytes big-endian), value.
constexpr int V52_LN_CABEZA_VAR = 3;

// Start record (iniciofichero): 27 fixed bytes, then variables.
constexpr int INI52_LN_FIJA = 27;
constexpr int INI52_OFF_FORMATO = 0;
constexpr int INI52_OFF_LN_REG = 1;         // BCD6
constexpr int INI52_OFF_FECHA_CAMBIO = 4;   // BCD8 DDMMYYYY
constexpr int INI52_OFF_HORA_CAMBIO = 8;    // BCD6 HHMMSS
constexpr int INI52_OFF_FECHA_MOD = 11;     // BCD8
constexpr int INI52_OFF_HORA_MOD = 15;      // BCD6
constexpr int INI52_OFF_COMPRIMIDO = 18;
constexpr int INI52_OFF_LN_TROZO = 19;      // BCD6
constexpr int INI52_OFF_ALFABETO = 22;
constexpr int INI52_OFF_CIFRADO = 23;
constexpr int INI52_OFF_AUTENTICACION = 24; // 0 none, 1 DES, 2 RSA
constexpr int INI52_OFF_FIRMADO = 25;
constexpr int INI52_OFF_HASH = 26;
constexpr int INI52_VAR_NOMBRE = 1;
constexpr int INI52_VAR_VERIFICACION = 3;
constexpr int INI52_VAR_CLAVE = 4;
constexpr int INI52_VAR_ICV = 5;
constexpr int INI52_MAX_NOMBRE = 255;
constexpr int INI52_MAX_KCHECK = 64;
constexpr int INI52_MAX_CLAVE = 512;

constexpr int AUT_NINGUNA = 0;
constexpr int AUT_DES = 1;
constexpr int AUT_RSA = 2;

// On read, `claves` tells that a CLAVE variable was present and ln_kcheck
// the length of a VERIFICACION variable (0 when absent).
struct InicioFichero52 {
  uint8_t formato = 0;
  uint32_t ln_registro = 0;
  uint32_t fecha_cambio = 0, hora_cambio = 0;  // DDMMYYYY, HHMMSS
  uint32_t fecha_mod = 0, hora_mod = 0;
  uint8_t comprimido = 0;
  uint32_t ln_trozo = 0;
  uint8_t alfabeto = 0;
  uint8_t cifrado = 0;        // CodigoCifradoCSB
  uint8_t autenticacion = 0;
  uint8_t firmado = 0;
  uint8_t hash = 0;           // AlgHash
  char nombre[INI52_MAX_NOMBRE + 1] = {};  // NUL-terminated
  bool claves = false;        // VERIFICACION and CLAVE present (cipher version)
  uint8_t kcheck[INI52_MAX_KCHECK] = {};
  int ln_kcheck = 0;
  uint8_t clave[INI52_MAX_CLAVE] = {};
  int ln_clave = 0;
  char fallo[80] = {};        // what a refused record has wrong (INI52_Leer)
};

// Size of the record body the writer produces.
int INI52_Longitud(const InicioFichero52* r);
// Returns the body length, or -1 when it does not fit `cap` or a field is
// out of range.
int INI52_Escribir(const InicioFichero52* r, unsigned char* out, int cap);
// 0, or CSB_RC_READ_CTRL: body of 27 bytes or less, bad BCD, a variable
// running past the body or not ending exactly at it, a name over 255 bytes
// or holding a NUL byte, VERIFICACION over 64 or CLAVE over 512 bytes.
// An ICV or unknown variable is logged and skipped. A refused record sets
// only r->fallo (what is wrong, for the operator) and r->nombre (the name
// when its variable came before the fault, else empty).
int INI52_Leer(const unsigned char* cuerpo, int ln, InicioFichero52* r);

// Sync record (sincronismo_t): 24 fixed bytes, then FIRMA (when signed)
// and HASH (always).
constexpr int SINC52_LN_FIJA = 24;
constexpr int SINC52_OFF_REGISTROS = 0;   // BCD12
constexpr int SINC52_OFF_BYTES = 6;       // BCD12
constexpr int SINC52_OFF_REG_DATOS = 12;  // BCD12
constexpr int SINC52_OFF_BYTES_CSB = 18;  // BCD12
constexpr int SINC52_VAR_FIRMA = 6;
constexpr int SINC52_VAR_HASH = 7;
constexpr int SINC52_MAX_FIRMA = 512;
constexpr int SINC52_MAX_HASH = 64;

struct Sincronismo52 {
  uint64_t registros = 0;
  uint64_t bytes = 0;
  uint64_t reg_datos = 0;
  uint64_t bytes_csb = 0;
  uint8_t firma[SINC52_MAX_FIRMA] = {};
  int ln_firma = 0;           // 0: no FIRMA variable
  uint8_t hash[SINC52_MAX_HASH] = {};
  int ln_hash = 0;
};

int SINC52_Longitud(const Sincronismo52* s);
// Returns the body length, or -1 when it does not fit `cap` or a field is
// out of range.
int SINC52_Escribir(const Sincronismo52* s, unsigned char* out, int cap);
// 0, or CSB_RC_READ_CTRL: body under 24 bytes, bad BCD, FIRMA over 512 or
// HASH over 64 bytes, variables not ending exactly at the body's end.
int SINC52_Leer(const unsigned char* cuerpo, int ln, Sincronismo52* s);
