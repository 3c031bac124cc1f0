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

// The slot that holds key version `version`: slot 1 when it holds that
// version (slot 2 when slots 1 and 2 both hold it); else slot 2, else
// slot 0; -1 when none does.
inline int GCRanuraVersion(const SubsistemaGC& r, int version) {
  const bool en1 = GCVersion(r, 1).version == version, en2 = GCVersion(r, 2).version == version;
  if (en1) return en2 ? 2 : 1;
  if (en2) return 2;
  return GCVersion(r, 0).version == version ? 0 : -1;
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
constexpr int GC_ERR_LABEL = -12;       // label not letters and digits (1..12) or taken
constexpr int GC_ERR_CLAVE = -13;       // an RSA key file cannot be made, read or written
constexpr int GC_ERR_FICHERO = -14;     // an exchange file that is not one
constexpr int GC_ERR_FIRMA = -15;       // its signature does not verify
constexpr int GC_ERR_SIN_FIRMA = -16;   // not signed by the subsystem's signer
constexpr int GC_ERR_CODIGOS = -18;     // codes other than the caller allows
constexpr int GC_ERR_ESTADO = -19;      // the version is not in the state the operation needs
constexpr int GC_ERR_FICHERO_ES = -20;  // the exchange file cannot be read or written
constexpr int GC_ERR_CAMBIADO = -21;    // the stored subsystem is not the one read

// What an exchange file held (filled by GCIncorporaFicheroClaves and
// GCEnviadoFicheroIntercambio).
struct InfoFicheroGC {
  char tipo;                 // 0 key file, 1 confirmation
  char version[3];           // "%02d"
  char fecha[15];            // creation date of the version, 14 digits
  char firmante;             // signer subsystem's letter, 0 when not signed
  char version_firmante[3];  // "%02d" (empty when not signed)
};
static_assert(sizeof(InfoFicheroGC) == 23);
static_assert(offsetof(InfoFicheroGC, fecha) == 4 && offsetof(InfoFicheroGC, firmante) == 19);

// Kinds of exchange file.
constexpr int GC_FICHERO_CLAVES = 0;
constexpr int GC_FICHERO_CONFIRMACION = 1;
// Room for a modulus or exponent in hexadecimal (4096 bits) and its NUL.
constexpr int GC_HEX_CLAVE = 1025;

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
// `leido` with `nuevo`, only while it is still, every byte, `leido`
// (ComoLeido, common/misc/como_leido.h): else GC_ERR_CAMBIADO and nothing is
// written. GC_ERR_NO_ENCONTRADO when there is none.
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

// What the last GCIncorporaFicheroClaves or GCGeneraNuevasClavesRSA of this
// thread says of the key file it replaced: a file already under a version's
// name is kept beside the new one, "la clave anterior queda en <path>".
// Empty when it replaced none.
void GCDameClaveAnterior(char* texto, size_t size);

// Spanish text of a key version state ("ACTIVA", "ANULADA", ...) into
// `texto` (GC_TEXTO_ESTADO bytes).
constexpr int GC_TEXTO_ESTADO = 32;
void GCDameTextoEstado(int estado, char* texto);

// ---- Key versions and exchange files ----
//
// Slots hold versions in ascending order (1 to 99), so the last active slot
// is the newest; a new version takes the first free slot or, with three,
// drops the oldest. Key files live in the key directory "<data>/cfg/.rsa"
// under "%s%02d" (label, version): own and association versions as a
// PKCS#8 private key under env_passwd of the local code (mode 0600), remote
// versions as a PEM public key. Labels are 1 to 12 letters or digits and
// unique, except that an own subsystem and its associations share one.
// The exchange-file layout is in platform/claves/intercambio.h.

// Fills rec->label with the default label: 'P' (own subsystem and its
// associations) or 'R' (remote) with the letter and the local code (own) or
// the remote code (remote). 0 or GC_ERR_ARGUMENTO.
int GCCalculaLabelDefecto(SubsistemaGC* rec, int reservado);

// Creates the association of the stored own RSA subsystem {rec's local
// code and letter} with `remoto`: rec's description, label, signer and
// service application, and the own subsystem's active (18) versions as
// versions to export (1). On success rec holds the stored association.
int GCAsignaSubsistema(const char* remoto, SubsistemaGC* rec);

// A new RSA key pair of `bits` (1024, 2048, 4096) for the own RSA subsystem
// `rec`: the next version (highest + 1; GC_ERR_VERSION past 99) written as
// its private key file, and put into the record as an active version (18).
// Mode 1 stores the changed subsystem (rec then holds it as stored); mode 0
// only changes rec (an alta, stored afterwards with GCGenerarSubsistema).
// 0 or a negative code.
int GCGeneraNuevasClavesRSA(SubsistemaGC* rec, int reservado, int bits, int modo);

// Brings the association `rec` up to date with its own RSA subsystem: each
// active own version that the association does not hold yet is added as a
// version to export (1). Stores rec; with `leido` (the association as a
// screen read it), only while the stored one is still that (else
// GC_ERR_CAMBIADO). 0 or a negative code.
int GCActualizaClaveSubsistemaRSA(SubsistemaGC* rec, const SubsistemaGC* leido = nullptr);

// Default path of the exchange file of `rec` (kind 0 key file, 1
// confirmation) under "<data>/tmp", without the version suffix callers add.
int GCDameFicheroEnvioDefecto(int tipo, const SubsistemaGC* rec, char* out, size_t size);

// Writes the exchange file `path` (replaced atomically):
// kind 0: the key file of the association rec's first version in state 1,
//   signed with the active (3) key of the association whose letter is rec's
//   signer, when rec has one; that version then goes to state 4 (in rec and
//   in the store).
// kind 1: the confirmation of the remote subsystem rec's newest active (3)
//   version.
int GCGenerarFicheroEnvio(const char* path, int tipo, SubsistemaGC* rec);

// Incorporates a file received from a remote entity. When rec->local,
// rec->remoto or rec->letra is set on entry, the file's receiver / sender /
// letter must equal it (GC_ERR_CODIGOS). A key file creates or updates the remote subsystem
// {receiver, sender, letter} (a new one takes rec->aplicacion, or "DIREZE",
// and the default label), writes its public key and makes the version
// active (3); when the subsystem has a signer letter, the file must be
// signed by it and verify with the signer's active key, otherwise nothing is
// stored. A confirmation activates (3) the exported (4 or 6) version of the
// association {receiver, sender, letter} with its version and date. On
// success rec holds the stored subsystem and `info` the file's data.
int GCIncorporaFicheroClaves(const char* path, SubsistemaGC* rec, InfoFicheroGC* info);

// Records that a file emitted by this installation has left: a key file's
// association version goes from 6 to 4, a confirmation's remote version
// from 13 to 3 (already there: nothing to do). 0 or a negative code.
int GCEnviadoFicheroIntercambio(const char* path, InfoFicheroGC* info);

// The key label, modulus and public exponent (upper-case hexadecimal,
// GC_HEX_CLAVE bytes each) of `version` of the subsystem ('L' own or
// association: from its private key file; 'R': from the public key file).
int GCConsultaClavePublica(char tipo, const CodigosSubsistemaGC* codigos, int version, char* label, char* modulo,
                           char* exponente);
