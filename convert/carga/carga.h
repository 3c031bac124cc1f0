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

#include <cstdint>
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

// Makes the two directory levels (local code, remote code) above a buffer
// or CSB file when they are missing.
void CrearDirectoriosTampon(const std::string& fichero);

