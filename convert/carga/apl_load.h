// Application-file reader of the load converters (module "apl_load") and
// the READ task that runs it in its own thread (module "thrin").
//
// The reader takes one file at a time: L_APL_Open (main thread) opens it and
// starts its digest; the READ task reads it record by record in the record
// format of its entry, converts the characters, updates the digest with the
// bytes that go into the CSB and writes each record into its pipe;
// L_APL_Final (main thread, after the task was joined) finishes the digest
// into the file's record.
//
// Records handed on: 'F', 'B', 'H' as read; 'V' with a 2-byte big-endian
// length in front. The digest covers the delivered bytes, the 2-byte lengths
// only when the file is compressed or enciphered (or, with a CSB version
// below 52, has a cipher version).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

struct RegistroPerfilG;
struct RegistroRel;
struct Tarea;

// Results of the reader besides 0 (same numbers as the result-code table).
constexpr int APL_READ_IN = 72;     // the file changed while it was read
constexpr int APL_TYPE_FILE = 76;   // unknown record format
constexpr int APL_HASH_FILE = 78;   // digest failure
constexpr int APL_CFG_LENGTH = 83;  // record shorter/longer than the profile says, or a read error
constexpr int APL_PROC_ERROR = 95;  // pipe failure (READ task)
constexpr int APL_ALLOC_ERROR = 70;

// Loads the local conversion tables named by the presentation's emission
// table field ("<name>A" and "<name>E"), and remembers whether the CSB
// version is below 52.
void L_APL_Tablas(const RegistroPerfilG* perfil);

// What opening an application file gave.
enum class Apertura { kAbierto, kFalta, kRechazado, kError };

// Opens the application file `ruta` for reading under the rule of the
// installation's links and files (AbrirFicheroRecorrido, common/misc/lugar.h):
// a link at the name or before it is followed only when root or the
// installation's account owns it and no other account could replace it,
// and another account's file in a directory every account can write is not
// opened. kAbierto with *fd (the caller's to close) and *real, the path the
// name leads to; kFalta (no such file); kRechazado (that rule) or kError
// with the reason for the operator in *motivo: the link or file and its
// owner; or the file, where it leads and the system's reason.
Apertura AbrirAplicacion(const std::string& ruta, int* fd, std::string* real, std::string* motivo);

// Takes the file of `rec`, open as `fd` (a copy of the descriptor is read;
// `fd` stays the caller's), for reading from its start, with `inicio` its
// status when its read begins, and prepares its digest and conversions;
// resets its record and byte counts. False (logged) when the hash name is
// unknown, a variable-format record length is above 65535, `fd` is no open
// regular file (the reason, naming the file, kept for the operator), or no
// digest context can be made.
bool L_APL_Open(RegistroRel* rec, int fd, const struct stat& inicio);

// Reads one record into `buf` (room for ln_registro + 3 bytes): 0 with
// *ln = 0 at the end of the file, 0 with *ln the delivered length, or a
// result code (72, 76, 78, 83). At the end of the file what was read is
// compared with the file's status when its read began (L_APL_SinCambios).
int L_APL_Read(RegistroRel* rec, unsigned char* buf, size_t ln_registro, size_t* ln);

// Whether the open file, read up to where it is now, is the file as it was
// when its read began: as many bytes read as it had then, and its size,
// modification and status-change times as they were. False with the reason
// for the operator (the file and what changed) kept and its digest
// dropped: the load that reads it is refused, as a file changed while read
// would reach the partner neither as it was nor as it is.
bool L_APL_SinCambios(const RegistroRel* rec);

// Finishes the digest into the record (digest and its length); true at once
// when the file has no digest.
bool L_APL_Final(RegistroRel* rec);

// Closes the input file; the digest stays for L_APL_Final.
void L_APL_Close();

// Body of the READ task: reads the whole file into its output pipe, then
// closes the file and the pipe. Result: 0 or the reader's code; 95 when a
// record cannot be written whole into the pipe (the task stops).
void Task_Read(Tarea* tarea);
