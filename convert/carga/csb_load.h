// CSB building of the load converters (module "csb_load").
//
// LoadCSB turns the file list of a load into the CSB file: it sets up the
// ciphering and signing that the presentation asks for, writes the header
// record, then for each application file its start record, the data records
// that a chain of task threads (READ -> LZW -> CIPHER) produces from the
// file, and its sync record, and finally rewrites the header with the
// totals. cargador41 writes the 4.1 start record, header-file block and sync
// record; cargador52 the 5.2 start and sync records; the rest is common.
//
// Every failure after the CSB is created deletes it; the first failure ends
// the load. A file that does not exist is not a failure: its record gets 64
// and it is skipped.
#pragma once

#include <sys/types.h>

#include <vector>

struct RegistroPerfilG;
struct RegistroRel;

// Record layout written by the program.
enum class FormatoCsb { V41, V52 };

// Builds the CSB at `ruta_csb` from `lista` (the records are filled in:
// counts, digest, dates, result). *ficheros holds on entry the number of
// files already loaded (accumulating load, else 0) and on success the new
// total. Results: 0; 90 when no file was added (the CSB is deleted); or a
// result code (64, 66, 67, 68, 70, 72, 75, 76, 78, 83, 85, 87, 93, 95, 98, 99).
// With `cargado`, a load that qualifies for the direct load (carga.h) writes
// the buffer instead of the CSB file and sets *cargado on success: the
// buffer is then complete and no CSB file exists.
// A listed file as the listing found it: its device and inode (`existe`
// false: it was missing then).
struct FicheroListado {
  bool existe = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// `listados` holds, for each record of `lista`, the file as it was listed
// (one missing then is skipped). Each file is reached again under the same
// rule when it is read (AbrirAplicacion, apl_load.h), and read only when it
// is still the file listed (device and inode); one that is not, or that
// changed while it was read, refuses the load naming it (64, 72).
int LoadCSB(const RegistroPerfilG* perfil, const char* ruta_csb, int* ficheros,
            std::vector<RegistroRel>& lista, const std::vector<FicheroListado>& listados, FormatoCsb formato,
            bool* cargado = nullptr);
