// Buffer-file routines of the protocol system: opening or creating the
// reception buffer, its control record for a session, progress reports,
// binding a buffer to a transfer identifier, and the restart units that FTAM
// exchanges as expedited data (buffer identifier, acknowledgement,
// cancellation).
//
// Paths are built under the data directory of the system's context; log
// lines go through the context's log (level 2 unless said).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/tampon/tampon.h"
#include "platform/nucleo/contexto.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/registros_entorno.h"

// Size of the buffer-path fields that the RTSE and FTAM records carry.
inline constexpr size_t kLongRutaTampon = 256;

// Restart identifier of a buffer: "%.2u%.6u%.6u" of its creation century,
// date and time (14 characters). Two buffer files are the same buffer when
// their identifiers are equal.
inline constexpr size_t kLongIdReinicio = 14;
// Writes the 14 characters and a NUL into `id` (15 bytes).
void IdReinicio(const Control_tampon& control, char id[kLongIdReinicio + 1]);

// Opens the buffer file at `ruta` for reading and writing. With `crear` set
// and no file at the path, makes the missing directories of the path and
// creates the file empty, logging "[Crear Tampon]:%s\n"; otherwise opens the
// existing file, logging "[Abrir Tampon]:%s\n". The line is logged whether
// or not the call succeeded. Null on failure (also for a path without its
// NUL within `tamano` bytes).
FILE* xAbrirTamponR(const Contexto& ctx, int crear, const char* ruta, size_t tamano = kLongRutaTampon);

// The reception buffer of the session: builds its path
// "<data>/tmp/<local>/<remote>/<application>R" into `ruta` (`tamano` bytes)
// and reads its control record. 1 when read; 1 also when there is no file
// at the path: then a new control record (creation stamps of now, record
// length = the profile's LONGITUD TAMPON) is given, logging
// "[%s]:TMP_NuevoRegistroControl\n", and no file is made. 0 when the file
// exists but its control record cannot be read, or when the path cannot be
// built or does not fit in `tamano` bytes.
int xLeerControlTamponR(const Contexto& ctx, const Perfil_sesion& perfil, char* ruta, size_t tamano,
                        Control_tampon* control);

// The emission buffer of the session: builds its path
// "<data>/tmp/<local>/<remote>/<application>E" into `ruta` (`tamano` bytes)
// and reads its control record. 1 when read; 0 when the path cannot be
// built or does not fit in `tamano` bytes, or the file is missing or its
// control record cannot be read.
int xLeerControlTamponE(const Contexto& ctx, const Perfil_sesion& perfil, char* ruta, size_t tamano,
                        Control_tampon* control);
// Whether a progress report is due. `paso` is the progress step in percent
// (xenv_get(1)); 0 reports at every call (accumulator set to 0). Otherwise
// the threshold is paso x total records / 100 (64-bit): below it the records
// of this call are added to the accumulator and 0 is returned; at or above
// it the accumulator restarts at 0 and 1 is returned.
int xInformarAvance(int paso, const Control_tampon& control, int registros, int* acumulador);

// Binds the buffer to a transfer identifier: an unbound record takes it
// (log "[%s]:[TID %s]\n"; the caller writes the record back) and 1 is
// returned; the same identifier gives 1; another gives 0 with the level-1
// line "[%s]:[Tampon-ID %s][Tid %s]\n" and the record unchanged.
int xValidaTid(const Contexto& ctx, Control_tampon* control, const char* tid, const char* sesion);

// 1 when the buffer at `ruta` exists, its control record reads and its
// transfer is complete (state 'S', confirmed = total): its restart
// identifier goes to `id` (14 characters, no NUL), logging
// "[SWR][IdTampon][%s]\n". Else 0 and `id` untouched (also for a path
// without its NUL within `tamano` bytes).
int HayTamponSWR(const Contexto& ctx, char id[kLongIdReinicio], const char* ruta, size_t tamano = kLongRutaTampon);

// Restart record: the readable form of a received SWR unit.
struct T_SWX {
  char marca;
  char estado;
  char id[kLongIdReinicio];
  char texto[60];
};
static_assert(sizeof(T_SWX) == 76);

// Reads a received SWR unit: the two marks; the identifier (data bytes
// 2-15) and the text (16-75) converted from EBCDIC, the text's trailing
// blanks trimmed. Bytes the unit does not hold count as zero.
void MakeSWR(const T_XMX& xmx, T_SWX* swx);

// Fills an SWP or SPC unit (the PDU index already set): SPC: two zero bytes;
// SWP: two zero bytes, the restart identifier of the buffer at `ruta` in
// EBCDIC, 60 zero bytes (76 bytes), logging "[SWP][IdTampon][%s]\n". 1 when
// filled; 0 for another index or a buffer that cannot be opened or read, or
// a path without its NUL within `tamano` bytes.
int MakeSWP(const Contexto& ctx, T_XMX* xmx, const char* ruta, size_t tamano = kLongRutaTampon);

// 1 when the unit is an SRC whose first data byte is 'C' (a cancellation).
int EsCancelacion(const T_XMX& xmx);
