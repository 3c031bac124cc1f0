// Buffer loading of the load converters (module "carga").
//
// LoadTampon spreads the records of a built CSB over the buffer ("tampon")
// files of the presentation's sessions: it decides how many sessions to use
// and how many records or files each gets, creates (or, for an accumulating
// load, reopens) each session's buffer with its control record, writes the
// CSB header as buffer record 1, packs the session's share of CSB records
// into the following buffer records (enciphering them with cipher version
// 1), and marks the buffer as loaded ('C' at control offset 60, the total,
// and "E" followed by the load's transfer identifier). The CSB is deleted at
// the end.
//
// Carriage in buffer records: record 1 holds the header record alone; a
// start or sync record begins a new buffer record and the rest of its last
// one stays zero; data records are packed back to back; a record that does
// not fit is split at the buffer-record boundary, its prefix included.
//
// On failure nothing of the earlier state is lost: buffers created by this
// load are deleted, and every existing buffer that an accumulating load
// touched gets back its control record, its record 1 and its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct RegistroPerfilG;

// Distribution of the CSB over the sessions.
struct Reparto {
  int criterio = 3;   // header byte 38: 0 by records, 2 by files, 3 one session
  int sesiones = 1;   // sessions used (g)
  int registros = 0;  // CSB records per session (d), criterion 0
  int ficheros = 0;   // files per session (e), criterion 2
};

// The share for n sessions, a CSB whose last record number is `ultimo` and
// `ficheros` files: d = b/n + 0.5 (at least 200), e = f/n + 0.5 (at least 1),
// g = min(n, b/d + 0.5) by records, min(n, f/e + 0.5) by files, else 1
// (single-precision arithmetic, truncated).
Reparto CalcularReparto(int criterio, int n, uint64_t ultimo, int ficheros);

// Loads the CSB at `ruta_csb` into the buffers. `ficheros` is the file count
// of the CSB. 0, or a result code: 65 OPEN_OUT, 66 READ_CTRL, 67 WRITE_CTRL,
// 68 WRITE_DATA, 69 ZERO_REC, 70 ALLOC_ERROR, 85 OPEN_CSB, 87 NO_PERFILG,
// 93 PROFILES, 98 CRYPT_ERROR. The CSB is deleted after the copy loop
// started, whatever the result.
int LoadTampon(const RegistroPerfilG* perfil, const char* ruta_csb, int ficheros);

// Direct load: a new (not accumulating) load whose CSB goes whole to one
// session and whose buffer records are not enciphered (cipher version other
// than 1) packs each CSB record into that session's buffer as it is made,
// instead of writing a CSB file and reading it again. The buffer's bytes
// are those LoadTampon would write from the same CSB. It is written under
// the buffer's name with ".carga" added, and only when whole, marked loaded
// and synced is it renamed to the buffer's path (and linked, with a buffer
// directory); an unfinished one is removed when the object goes.
struct TamponDirecto;
struct TamponDirectoBorrar {
  void operator()(TamponDirecto* d) const;
};
using PtrTamponDirecto = std::unique_ptr<TamponDirecto, TamponDirectoBorrar>;

// The direct load of the presentation, or null when it does not apply (an
// accumulating load, several sessions by the division criterion `criterio`,
// cipher version 1, a session profile or record length that cannot be
// used: the CSB file path then reports as it always did), or when the file
// cannot be made (alarm).
PtrTamponDirecto AbrirTamponDirecto(const RegistroPerfilG* perfil, int vcifrado, int criterio);
// The CSB bytes written so far (the next record's offset).
long FinTamponDirecto(const TamponDirecto& d);
// Appends one CSB record (prefix and body, `n` bytes; `dato` for a data
// record). 0 or 68 WRITE_DATA.
int AnadirTamponDirecto(TamponDirecto& d, const unsigned char* registro, size_t n, bool dato);
// Writes `n` CSB bytes again at CSB offset `off` (all already appended),
// where they lie in the buffer. 0 or 68.
int ReescribirTamponDirecto(TamponDirecto& d, long off, const void* datos, size_t n);
// Completes the buffer: the header `cab` (CAB_LN bytes, as the CSB carries
// it; the session's code is filled in here) in record 1, the control record
// (`version`, cipher version `vcifrado`, compression mark, total, 'C' and
// the load's transfer identifier), flushed and synced, then put at the
// buffer's path. 0, or 67 WRITE_CTRL / 68 WRITE_DATA (nothing at the path).
int TerminarTamponDirecto(TamponDirecto& d, const unsigned char* cab, int version, int vcifrado, bool comprimido);

// Makes the two directory levels (local code, remote code) above a buffer
// or CSB file when they are missing.
void CrearDirectoriosTampon(const std::string& fichero);

