// Helpers shared by the key tools: program name, secret input from the
// terminal, DES key texts, the key store's labelled-key writer, former
// key-file passwords, hexadecimal texts and the emission-file entry that
// carries a key or confirmation file through the management edition.
#pragma once

#include <cstddef>
#include <string>

#include "common/misc/dir_programa.h"  // NombrePrograma
#include "platform/perfil/registro_fichero_g.h"

// Reads one line from the standard input into `buf` (`size` bytes; a longer
// line is cut and its rest discarded; the newline dropped). With `eco`
// false and a terminal on the standard input, echo is off while reading.
// When the standard input is a terminal, `pregunta` is written first on
// the standard error. False at the end of the input.
bool LeeLinea(const char* pregunta, char* buf, size_t size, bool eco);

// Reads a line of at most 16 characters (the rest of a longer line is
// discarded) without echo on a terminal, and upper-cases it. `buf` has room
// for 17 bytes. False at the end of the input.
bool LeeLineaMayusculas(char* buf);

// Number of set bits of the byte given by two hexadecimal characters.
int ParidadHex(const char* dos);

// Checks a master-key text: 32 hexadecimal characters, upper-cased in place.
// 0 good; 1 bad length; 2 a character that is not hexadecimal.
int ValidaClaveHex(char* clave);

// Position (1..16) of the first byte of a 32-digit key with even parity, 0
// when every byte has odd parity.
int ByteParidadPar(const char* clave);

// Installs the master key given as 32 hexadecimal characters (checked with
// ValidaClaveHex and ByteParidadPar by the caller), or compares it with the
// one in use (CkdsComparaHMK's 0 equal, 1 different, 2 not loaded). The text
// is wiped.
int InstalaClaveMaestraHex(char* clave);
int ComparaClaveMaestraHex(char* clave);

// Adds (or, without `nueva`, replaces) the key entry `label` (14
// characters) with a key of 16 or 32 hexadecimal characters, stored under
// the master key. Key-store result (90 done, 97 exists with `nueva`). A key
// replaced is kept (CkdsAltaClave): `guardado`, when not null, gets where
// ("" when none was replaced).
int AltaClaveDes(const char* label, const char* clave_hex, bool nueva, std::string* guardado = nullptr);
int AltaClaveDesNueva(const char* label, const char* clave_hex);

// A former key-file password of the entity `codigo`: candidate 9 is the
// built-in derivation (keys written before a secret was configured),
// candidate 10 the derivation under the former secret file named by
// QVN_PASSWD_SECRET_ANTERIOR. Empty when there is none.
std::string PasswordsAnteriores(const char* codigo, int candidato);
inline constexpr const char PASSWD_SECRETO_ANTERIOR_ENV[] = "QVN_PASSWD_SECRET_ANTERIOR";

// The entity code of the installation's local profile (blanks trimmed),
// empty when there is none. Private key files that belong to no entity of
// their own are kept under this entity's key-file password.
std::string CodigoLocal();

// 2 x n upper-case hexadecimal characters of `n` bytes.
std::string BinarioAHex(const unsigned char* datos, size_t n);

// The first emission entry of a presentation as ConfigFicheroEmision found
// it, before it changed or added it.
struct EntradaPrevia {
  bool cambiada = false;        // the entry was changed or added
  bool habia = false;           // it stood: `registro` is it as stored
  RegistroFicheroG registro{};  // as stored; when added, the entry added
};

// Makes `ruta` the first emission-file entry of the management presentation
// `presentacion`: a new entry (FORMATO F, LONGITUD REGISTRO 00823, ALFABETO A,
// no translation, compression or delimiter) when it has none, else the first
// entry renamed. The file's path is stored as a pattern that names it
// only (PatronLiteral: the load expands NOMBRE FICHERO). 1 done, with `anterior` (when not null) set to the
// entry's former file name when it changed and `anadido` telling whether an
// entry was added; 0 failed, with the reason in `error`.
// With `previa` not null it is set to what RestauraFicheroEmision needs to
// put the entry back as it stood.
int ConfigFicheroEmision(const char* presentacion, const char* ruta, std::string* anterior, bool* anadido,
                         std::string* error, EntradaPrevia* previa = nullptr);

// Puts the first emission entry of `presentacion` back as ConfigFicheroEmision
// found it (`previa`): the former record byte for byte, the other entries
// as stored, in one save; or, when it added the entry, removes it. 1 done
// (or nothing to do), 0 failed, with the reason in `error`.
int RestauraFicheroEmision(const char* presentacion, const EntradaPrevia& previa, std::string* error);
