// State of the CSB reader shared by its common part and its 4.1 and 5.2
// record readers (private to the unload converters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/descarga/csb_uload.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "crypto/pkey.h"
#include "platform/perfil/registro_perfil_g.h"

namespace descarga {

constexpr const char* kAmbitoLector = "csb_uload";
constexpr int kIdentidad = 24;
constexpr int kMaxFirma = 512;
constexpr int kMaxDigest = 32;

// Result codes of the reader (result-code table).
constexpr int kNoTamponFormato = 62;
constexpr int kOpenOut = 65;
constexpr int kReadCtrl = 66;
constexpr int kSaveRel = 71;
constexpr int kSequence = 74;
constexpr int kLengthCsbRec = 77;
constexpr int kHashFile = 78;
constexpr int kSizeFileRecs = 79;
constexpr int kTotalCsbRecs = 80;
constexpr int kSizeFileBytes = 81;
constexpr int kProfiles = 93;
constexpr int kProcError = 95;
constexpr int kCryptError = 98;
constexpr int kHdrFile = 99;

// The task chain of one file: DECRYPT, UNCOMPRES, WRITE (in that order).
struct Cadena {
  Tarea tareas[3];
  bool arrancada[3] = {false, false, false};
  int entrada = -1;  // write end of the first pipe (the reader writes here)
  bool activa = false;
};

// The file being read (from its start record to its sync record).
struct FicheroLectura {
  bool abierto = false;           // a start record was read, its sync record not yet
  unsigned numero = 0;            // the file's number in the CSB (from 1)
  RegistroRel rec{};
  int vcifrado = 0;               // the file's cipher version (header's when above 2)
  uint32_t ln_reg_csb = 0;        // CSB record length announced by the start record
  uint64_t registros = 0;         // application records announced
  uint64_t bytes = 0;             // application bytes announced
  unsigned char digest[kMaxDigest] = {};  // received digest
  int ln_digest = 0;
  unsigned char firma[kMaxFirma] = {};    // received signature
  int ln_firma = 0;
  bool procesado = false;         // data go through a task chain
  bool hubo_datos = false;        // a data record was read (plain files)
  uint64_t contador = 0;          // counter of the last data record
  Cadena cadena;
  // 4.1 header-file block of a processed file, collected from the data
  // records until complete.
  std::vector<unsigned char> bloque;
  int ln_bloque = 0;              // total length once known (0: not yet)
  bool bloque_completo = false;
};

struct Lector {
  LayoutCsb layout = LayoutCsb::V52;
  RegistroPerfilG perfil{};
  std::string id;                 // presentation identifier
  std::string data;               // data directory
  bool cabecera_leida = false;
  int version = 0;                // CSB version (41, 52)
  int vcifrado = 0;               // header's cipher version
  uint32_t ln_max = 0;            // header's largest data-record length
  uint64_t ultimo = 0;            // header's last record number
  bool ebcdic = false;            // header byte 0 is 1
  char identidad[kIdentidad + 1] = {};
  uint64_t contados = 0;          // CSB records counted
  int ln_tampon = 0;              // smallest buffer record length
  FILE* rel = nullptr;
  std::string ruta_rel;
  std::string propia;             // own key name (label)
  std::string socio;              // partner key name (label)
  bool claves = false;            // a cipher provider and key were selected
  bool almacen = false;           // the key directory was pointed at the data directory
  EVP_PKEY* clave_socio = nullptr;  // partner's public key (signatures)
  FicheroLectura f;
};

extern Lector g;

// Version-specific readers (csb_uload_41.cpp, csb_uload_52.cpp).
// Reads the start record body into g.f (fields of the record, announced
// values, cipher name and hash name, received key material). 0 or a
// result code.
int LeerInicio41(const unsigned char* cuerpo, int ln);
int CSBR_NuevoFichero(const unsigned char* cuerpo, int ln);
// 5.2 checks of the start record after the destination name is known:
// authentication against cipher settings, key exchange variables.
int ComprobarInicio52();
// 4.1: the data records of a processed file (header-file block first).
int CSBR_DatoTarea(unsigned char* cuerpo, int ln);
// End-of-file values (received digest, signature, announced totals): 4.1
// from the header-file block and the start record, 5.2 from the sync
// record's body.
int CSBR_FinFichero(const unsigned char* cuerpo, int ln);

// Common helpers of the reader (csb_uload.cpp).
// Starts the chain of the current file; 0 or 95.
int CSBR_Tareas();
// Writes a piece of the processed stream into the chain; 0, or the first
// failed task's result, or 95.
int AlimentarCadena(const unsigned char* datos, int ln);
// Profile flag: the first byte of the field is the letter.
inline bool Flag(const char* campo, char letra) { return campo[0] == letra; }
// Text field as a string, up to its NUL, blanks trimmed at the end.
std::string Campo(const char* campo, size_t ancho);
// Refuses a file that the profile's RSA authentication requires to be
// signed; 0 or 98.
int ExigirFirma();

}  // namespace descarga
