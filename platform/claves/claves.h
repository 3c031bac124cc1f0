// libclaves: the key-management store of the key-management edition.
//
// It keeps the subsystems: own RSA subsystems (an entity's own key, type 'L'
// with remote code "000000000"), associations of an own subsystem with a
// remote entity (type 'L' with that remote code) and remote subsystems (a
// remote entity's public keys, type 'R'), each with up to three key
// versions and their states. The converters and the engine ask it which key
// version is active and which key label a version has; the key tools and
// the key-management menu create, change and remove subsystems.
//
// Storage: the file "<home>/cfg/claves_gc.dat" (home = QVN_HOME, else
// ".."), a header and fixed 173-byte records. Every change holds the lock
// "<home>/cfg/LCK.claves_gc" for its read-modify-write and writes a
// temporary file that it renames, so readers never see a half-written store.
//
// Results: 0 (or a count / version) on success, a negative GC_ERR_ code on
// failure; GCDameTextoError gives its Spanish text.
#pragma once

#include <cstddef>
#include <cstdint>

// Key version slot of a subsystem (36 bytes). The 16-bit numbers are in host
// byte order. Dates: 14 digits YYYYMMDDhhmmss and a NUL; the modification
// date is empty (or blank) when the version was never changed.
struct VersionClaveGC {
  int16_t estado;
  int16_t version;    // 0: empty slot; else 1..99
  int16_t longitud;   // key length in bits
  char creacion[15];
  char modificacion[15];
};
static_assert(sizeof(VersionClaveGC) == 36);

constexpr int GC_VERSIONES = 3;

// Subsystem record (173 bytes), also the query filter (zero fields match
// anything).
struct __attribute__((packed)) SubsistemaGC {
  char cero;              // 0
  char tipo;              // 'L' own subsystem or association, 'R' remote subsystem
  char local[10];         // local entity code (9 characters and NUL)
  char remoto[10];        // remote entity code; "000000000" for an own RSA subsystem
  char letra;             // subsystem letter
  char descripcion[21];
  char label[13];         // key label (up to 12 characters)
  char firmante;          // letter of the signing subsystem; blank or 0: none
  VersionClaveGC versiones[GC_VERSIONES];
  char aplicacion[7];     // service application of the management edition
};
static_assert(sizeof(SubsistemaGC) == 173);

// A slot of a record by value, and storing one back. (The record is packed:
// take no pointer or reference to a slot; use these or member expressions.)
inline VersionClaveGC GCVersion(const SubsistemaGC& r, int slot) {
  VersionClaveGC v;
  __builtin_memcpy(&v, reinterpret_cast<const char*>(&r) + offsetof(SubsistemaGC, versiones) + slot * sizeof v,
                   sizeof v);
  return v;
}
inline void GCPonVersion(SubsistemaGC* r, int slot, const VersionClaveGC& v) {
  __builtin_memcpy(reinterpret_cast<char*>(r) + offsetof(SubsistemaGC, versiones) + slot * sizeof v, &v, sizeof v);
}

// The codes of one subsystem: local code, remote code, letter (the subsystem
// record from its offset 2).
struct __attribute__((packed)) CodigosSubsistemaGC {
  char local[10];
  char remoto[10];
  char letra;
};
static_assert(sizeof(CodigosSubsistemaGC) == 21);

// Remote code of an own RSA subsystem.
inline constexpr const char GC_REMOTO_PROPIO[] = "000000000";

// Key version states.
constexpr int GC_ESTADO_EXPORTAR = 1;         // version to be exported
constexpr int GC_ESTADO_ACTIVA = 3;           // active (association, remote subsystem)
constexpr int GC_ESTADO_FICHERO_GENERADO = 4; // key file generated
constexpr int GC_ESTADO_NO_ENVIADO = 6;       // key file could not be sent
constexpr int GC_ESTADO_CONF_NO_ENVIADA = 13; // confirmation could not be sent
constexpr int GC_ESTADO_ANULADA = 15;         // cancelled
constexpr int GC_ESTADO_ACTIVA_PROPIA = 18;   // active own RSA version

// Room for a key label with its version: 12 + 2 characters and a NUL.
constexpr int GC_LABEL_VERSION = 15;

// Error codes.
constexpr int GC_ERR_ARGUMENTO = -1;
constexpr int GC_ERR_NO_ENCONTRADO = -2;
constexpr int GC_ERR_SIN_ACTIVA = -3;
constexpr int GC_ERR_VERSION = -4;
constexpr int GC_ERR_ANULADA = -5;
constexpr int GC_ERR_SIN_LABEL = -6;
constexpr int GC_ERR_LECTURA = -7;
constexpr int GC_ERR_CORRUPTO = -8;
constexpr int GC_ERR_ESCRITURA = -9;
constexpr int GC_ERR_EXISTE = -10;
constexpr int GC_ERR_BLOQUEO = -11;

// Prepares the library (nothing to do before the first call; kept for the
// programs' start-up). 0.
int GCInit();

// Copies into `out` (room for `maximo` records) the subsystems that match
// the filter: type, local code, remote code and letter, each when its first
// byte is not 0. Returns the number found (at most `maximo`), or
// GC_ERR_NO_ENCONTRADO when none matches, or another negative code. `filtro`
// and `out` may be the same record.
int GCConsultarSubsistema(const SubsistemaGC* filtro, int maximo, SubsistemaGC* out);

// Stores a new subsystem. GC_ERR_EXISTE when one with the same type, codes
// and letter is already stored.
int GCGenerarSubsistema(const SubsistemaGC* rec);

// Replaces the stored subsystem that has the type, codes and letter of
// `leido` with `nuevo`. GC_ERR_NO_ENCONTRADO when there is none.
int GCModificarSubsistema(const SubsistemaGC* leido, const SubsistemaGC* nuevo);

// Removes the stored subsystem with the type, codes and letter of `rec`.
int GCEliminarSubsistema(const SubsistemaGC* rec);

// Sets the state of slot 0..2 of the record (in memory only) and stamps its
// modification date.
int GCModificarEstado(int slot, int estado, SubsistemaGC* rec);

// The active key version of the own ('L') or partner ('R') key of the
// subsystem {local code, remote code, letter}, and its key label
// ("%s%02d" of the subsystem's label and the version, at most 14
// characters) in `label` (GC_LABEL_VERSION bytes; may be null). 'L' looks
// at the association (type 'L' with these codes) and takes a version in
// state 3, or, for an own RSA subsystem (remote "000000000"), state 18; 'R'
// looks at the remote subsystem and takes state 3. With several active
// versions the last slot wins. Returns the version (1..99) or a negative code.
// `reservado` is not used (callers pass 0).
int GCDameVersionClaveActiva(char tipo, int reservado, const CodigosSubsistemaGC* codigos,
                             char* label);

// The key label of `version` of the subsystem (the active one when version
// is -1) into `label` (GC_LABEL_VERSION bytes). 0, or a negative code; a
// cancelled version gives GC_ERR_ANULADA.
int GCDameLabelVersion(char tipo, int reservado, const CodigosSubsistemaGC* codigos, int version,
                       char* label);

// The key label of the active version (GCDameLabelVersion with -1).
int GCDameLabelActiva(char tipo, int reservado, const CodigosSubsistemaGC* codigos, char* label);

// Spanish text of an error code into `texto` (`size` bytes, NUL-terminated).
void GCDameTextoError(int code, char* texto, size_t size);

// Spanish text of a key version state ("ACTIVA", "ANULADA", ...) into
// `texto` (GC_TEXTO_ESTADO bytes).
constexpr int GC_TEXTO_ESTADO = 32;
void GCDameTextoEstado(int estado, char* texto);
