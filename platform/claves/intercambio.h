// Exchange files of the key-management edition: the key file that carries a
// new own key version to a remote entity, and the confirmation that the
// remote entity sends back once it has stored the key. Both cross to peers
// through the management edition, so this layout is fixed: the writer and
// the reader below are the only code that knows it.
//
// A file is a sequence of records of exactly 823 bytes: a line of text
// (printable ASCII) blank-padded to 822 bytes and a line feed. It is sent
// as FORMATO 'F', LONGITUD REGISTRO 823, without translation, so the
// converters carry it unchanged. Each line is a keyword, one blank and its
// value; the lines come in this order:
//
//   key file                          confirmation
//   QVNGC CLAVES 1                     QVNGC CONFIRMACION 1
//   EMISOR <9-character code>          EMISOR <code>
//   RECEPTOR <code>                    RECEPTOR <code>
//   SUBSISTEMA <letter or digit>       SUBSISTEMA <letter>
//   VERSION <two digits, 01..99>       VERSION <nn>
//   FECHA <YYYYMMDDhhmmss>             FECHA <YYYYMMDDhhmmss>
//   BITS <1024..4096>                  FIN
//   MODULO <up to 512 hex digits>      (one line or more, upper case)
//   EXPONENTE <up to 512 hex digits>
//   [FIRMANTE <letter> <nn>]
//   [FIRMA <up to 512 hex digits>]     (one line or more)
//   FIN
//
// The sender (EMISOR) is the entity whose key it is (key file) or that
// stored the key (confirmation); the receiver (RECEPTOR) is the other one.
// FECHA is the creation date of the key version. A signed key file names
// the signer subsystem's letter and key version and carries a PKCS#1 v1.5
// SHA-256 signature over the bytes of every record before the first FIRMA
// record (FIRMANTE included). A file never carries a private key.
//
// The reader is strict: whole records only, at most 16 of them, keywords in
// order, codes of 9 letters or digits, hexadecimal digits only, moduli of
// at most 4096 bits whose length matches BITS, no other line.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t GC_REGISTRO_INTERCAMBIO = 823;
inline constexpr size_t GC_TEXTO_INTERCAMBIO = GC_REGISTRO_INTERCAMBIO - 1;
inline constexpr size_t GC_MAX_REGISTROS_INTERCAMBIO = 16;
inline constexpr size_t GC_HEX_POR_LINEA = 512;
inline constexpr int GC_MIN_BITS = 1024;
inline constexpr int GC_MAX_BITS = 4096;

inline constexpr const char GC_CABECERA_CLAVES[] = "QVNGC CLAVES 1";
inline constexpr const char GC_CABECERA_CONFIRMACION[] = "QVNGC CONFIRMACION 1";

// The content of one exchange file.
struct IntercambioGC {
  int tipo = 0;           // 0 key file, 1 confirmation
  std::string emisor;     // 9 characters
  std::string receptor;   // 9 characters
  char letra = 0;
  int version = 0;        // 1..99
  std::string fecha;      // 14 digits
  // Key file only.
  int bits = 0;
  std::string modulo;     // upper-case hexadecimal, no leading zeros beyond a byte
  std::string exponente;
  char firmante = 0;      // 0: not signed
  int version_firmante = 0;
  std::string firma;      // upper-case hexadecimal
};

// The records of `f` (with its signature records when f.firma is not
// empty). False when a field cannot be written in the format (bad code,
// letter, version, date, or hexadecimal).
bool GCEscribeIntercambio(const IntercambioGC& f, std::string* bytes);

// The bytes that the signature of a key file covers: the records up to and
// including FIRMANTE (f.firmante must be set). False as GCEscribeIntercambio.
bool GCBytesFirmados(const IntercambioGC& f, std::string* bytes);

// Reads a whole file's bytes. On success fills `f` and, for a signed key
// file, `firmado` with the signed bytes. False with the reason in `why`.
bool GCLeeIntercambio(const std::string& bytes, IntercambioGC* f, std::string* firmado, std::string* why);
