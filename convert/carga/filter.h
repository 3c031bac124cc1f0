// Record filters of the load converters (module "filter"): they cut the
// byte stream of an application file into records by its record format.
//
//   'B' binary: consecutive pieces of the record length; the last may be
//       shorter.
//   'F' fixed: exactly the record length, each followed by the delimiter
//       text when the file has one ("\r\n" or "\n"); a lone 0x1A after the
//       last record ends the file.
//   'V' variable: text lines of at most the record length, the line end
//       ("\n") removed (a carriage return before it stays); an empty line is
//       a record of length 0; a last line without a line end is a record;
//       a 0x1A that ends the file is dropped.
//   'H' text lines as 'V', padded with blanks to the record length.
//
// Each filter reads one record into `buf` (room for the record length + 1)
// and returns FILTRO_OK with its length in *ln, FILTRO_FIN at the end of the
// file, or one of the faults below after an alarm (scope "filter") that
// names the offending offset.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int FILTRO_OK = 0;
constexpr int FILTRO_FIN = 1;
constexpr int FILTRO_ERROR = -1;          // the file cannot be read (errno)
constexpr int FILTRO_CORTO = -2;          // 'F': a record shorter than the length; *ln: its bytes
constexpr int FILTRO_SIN_SEPARADOR = -3;  // 'F': a record not followed by the delimiter
constexpr int FILTRO_LARGO = -4;          // 'V', 'H': a line longer than the length
constexpr int FILTRO_LONGITUD = -5;       // 'V', 'H': a length above FILTRO_MAX_VARIABLE

// Largest variable-format record (its length travels in two bytes).
constexpr size_t FILTRO_MAX_VARIABLE = 65535;

int FiltroBinario(FILE* f, unsigned char* buf, size_t ln_registro, size_t* ln);
int FiltroFijo(FILE* f, unsigned char* buf, size_t ln_registro, const char* delimitador, size_t* ln);
int FiltroVariable(FILE* f, unsigned char* buf, size_t ln_registro, size_t* ln);
int FiltroTexto(FILE* f, unsigned char* buf, size_t ln_registro, size_t* ln);
