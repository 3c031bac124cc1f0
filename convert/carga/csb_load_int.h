// State and helpers shared by the CSB builder and its 4.1 and 5.2 record
// writers (private to the load converters).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/carga/carga.h"
#include "convert/carga/csb_load.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"
#include "crypto/pkey.h"

struct RegistroPerfilG;
struct RegistroRel;

namespace carga {

constexpr int kIdentidad = 24;
constexpr int kMaxFirma = 512;

// Load state: one LoadCSB per process.
struct CargaCsb {
  const RegistroPerfilG* perfil = nullptr;
  char id[28] = {};               // presentation identifier, for alarms
  FormatoCsb formato = FormatoCsb::V52;
  int version = 0;               // CSB version ("VER ZOP REMOTA")
  FILE* csb = nullptr;
  long offset = 0;               // where the next record goes
  long pos = -1;                 // position of the stream when known (-1 unknown)
  ClaveCSB clave;                // shared key; nreg runs over the whole CSB
  RegistroCabecera cab;
  int trozo = 0;                 // data chunk length
  int vcifrado = 0;              // 0, 1, 3 or 5
  bool cifrar_ficheros = false;  // file-level ciphering with the presentation's cipher name
  bool firmar = false;
  int padding_firma = 0;         // 1 ISO/IEC 9796-1, 2 PKCS#1
  EVP_PKEY* propia = nullptr;    // own private key (signing)
  // Key names: the profile's labels, or with key management the key-store
  // labels of the active versions.
  std::string nombre_propia;
  std::string nombre_socio;
  char identidad[kIdentidad + 1] = {};
  uint64_t bytes_total = 0;
  uint32_t ln_max = 0;
  TamponDirecto* directo = nullptr;  // records go straight into the buffer (no CSB file)
  std::vector<unsigned char> registro_directo;  // a start, sync or header record being handed over
};

// One file being loaded.
struct FicheroCarga {
  RegistroRel* rec = nullptr;
  long off_inicio = 0;           // offset of its start record
  ClaveCSB clave_inicio;         // key of its start record
  int ln_lectura = 0;            // record length the data writer reads from the pipe
  bool procesado = false;        // compressed, or with a cipher name / cipher version (4.1)
  // Data-writer statistics.
  uint64_t bytes_csb = 0;
  uint64_t contador = 0;
  // 4.1 header-file block.
  long off_primer_dato = -1;     // offset of the first data record
  int ln_hdr = 0;                // length of the block written
  unsigned char firma[kMaxFirma] = {};
  int ln_firma = 0;
  // File times.
  int64_t t_cambio = 0;          // status change (seconds since the epoch)
  int64_t t_mod = 0;             // modification
};

// Writes one record (prefix and body) at c.offset, which advances; the
// record number is the key's. 0, or 68 WRITE_DATA.
int EscribirRegistro(CargaCsb& c, const ClaveCSB& clave, const unsigned char* cuerpo);
// Overwrites `n` bytes at `offset` and returns to the end. 0 or 68.
int Reescribir(CargaCsb& c, long offset, const void* datos, size_t n);

// Local date and time of a file time: DD, MM, YYYY, hh, mm, ss.
struct FechaHora {
  int dia, mes, anio, hora, minuto, segundo;
};
FechaHora Fecha(int64_t t);

// The data writer: reads the last pipe of the chain and writes data
// records. `prefijo` (4.1 header-file block) goes in front of the stream.
// 0, 66 (pipe), 68 (CSB write), 70 (memory).
int CSBE_Datos(int fd, CargaCsb& c, FicheroCarga& fc, const unsigned char* prefijo, int ln_prefijo);

// 4.1 writers.
int CSBE_Inicio41(CargaCsb& c, FicheroCarga& fc);
// Builds the header-file block with placeholder values into `buf`
// (HDR_LN_MAX bytes): its length, or -99 (HDRFILE).
int HDR_Placeholder(CargaCsb& c, FicheroCarga& fc, unsigned char* buf);
// Rewrites the block and the start record with the real values and writes
// the sync record. 0, 68 or 99.
int HDR_ToString(CargaCsb& c, FicheroCarga& fc);

// 5.2 writers. 0, 67 or 68.
int CSBE_Inicio(CargaCsb& c, FicheroCarga& fc);
int CSBE_Sincronismo(CargaCsb& c, FicheroCarga& fc);

}  // namespace carga
