// Application-file writer of the unload converters and the WRITE task that
// runs it in its own thread (scope "throut").
//
// The writer takes one received file at a time: U_APL_Open opens the
// destination (a plain file, or whatever the presentation's input-output
// plug-in writes to, see qvn_io_plugin.h) and U_APL_SetHash starts the
// digest; U_APL_Write writes each record (or piece of a record) converted
// back to the local character set, followed by the record delimiter; the
// digest covers the data as received, before any conversion; U_APL_Close
// closes the destination and U_APL_Final finishes the digest into the
// file's record.
//
// State is process-wide and serves one file at a time: while a file's task
// chain runs only its WRITE task uses the writer; the main thread opens the
// file before the chain starts and finishes the digest after joining it.
//
// A plain destination is flushed and synchronised to disk when it is
// closed, so a file reported as written is on disk. With an unload journal
// (U_APL_PonDiario) a plain destination that is not an append is written
// under a temporary name in its directory; U_APL_Publicar keeps it, once
// the file passed every check, and U_APL_Entregar, once every file of the
// reception is whole, renames each over its final name (which is replaced,
// never written through). An append destination has its size recorded in
// the journal before the first byte is added. A device or pipe at the
// destination name, and whatever a plug-in writes, is written in place,
// the journal told first that it cannot be undone.
//
// A plain destination is reached as its journal is judged
// (Tmp_RutaDeDestino, then AbrirLugar, common/misc/lugar.h): below the
// destination's fixed directory the directories a template item names are
// made when missing and opened without following links, and the file is
// made, replaced or opened relative to them. An appended file must be a
// regular file of the installation's account with one link; a device or
// pipe, root's or the account's. Anything else fails the open with the
// reason (the path and its owner) kept for the operator (MotivoFallo).
#pragma once

#include <cstddef>
#include <cstdint>

struct RegistroPerfilG;
struct RegistroRel;
struct Tarea;

namespace qvn::srv {
class DiarioDescarga;
}

// Results of the writer besides 0 (same numbers as the result-code table).
constexpr int APL_ALLOC_ERROR = 70;
constexpr int APL_WRITE_OUT = 73;
constexpr int APL_HASH_FILE = 78;
constexpr int APL_PROFILES = 93;
constexpr int APL_PROC_ERROR = 95;

// Largest "io" + plug-in name of the library file name.
constexpr int APL_MAX_NOMBRE_IO = 23;

// The reception plug-in name of the presentation profile (the text at its
// byte 1018, blanks trimmed), into `nombre` (`size` bytes). Empty: none.
void U_APL_NombrePlugin(const RegistroPerfilG* perfil, char* nombre, size_t size);

// Once per unload: loads the presentation's input-output plug-in when it
// names one ("lib" "io" name ".so"; a name holding '/' is refused), else
// takes the plain-file operations; then loads the local conversion tables
// named by the reception table field ("<name>A", "<name>E"). 0, or 93 when
// the plug-in cannot be loaded or lacks IO_Open, IO_Write or IO_Close.
int U_APL_Setup(const RegistroPerfilG* perfil);

// Opens the destination rec->path, appending when `anadir`, else from
// empty; sets the delimiter ("\r\n" for 'D', "\n" for 'U', none else), the
// translation (local and CSB letters differ) and whether each record
// carries a 2-byte length (variable format through a task chain: the file
// is compressed or has a cipher name, or, with `menor52`, has a cipher
// version); resets the record and byte counts. False (logged) on failure.
bool U_APL_Open(RegistroRel* rec, bool anadir, bool menor52);

// Writes `n` bytes of `datos` (converted in place) and, with `fin`, the
// delimiter, counting one record. Without `fin` and with n = 0 nothing
// happens. 0, 73 (write failure), 78 (digest failure), or 95 (a record
// too short to hold its 2-byte length).
int U_APL_Write(RegistroRel* rec, unsigned char* datos, size_t n, bool fin);

// Bytes at the end of the fixed-format stream of the file last opened that
// made no whole record (written as its last record); 0 when none. Read
// after the WRITE task ended.
int U_APL_Resto();

// Starts the digest of the file ("sha1", "sha256"; empty: no digest).
// False (logged) when the name is unknown or no context can be made.
bool U_APL_SetHash(const char* nombre);

// Finishes the digest into the record (digest at offset 296, zero-padded
// to 32 bytes, length at 288). True at once when there is no digest.
bool U_APL_Final(RegistroRel* rec);

// The journal of this unload (null: destinations written in place, as
// without one). It must outlive the unload.
void U_APL_PonDiario(qvn::srv::DiarioDescarga* diario);

// Keeps the file just closed, whole and checked, for its delivery: its
// temporary file waits for U_APL_Entregar. 0 (also when there was none).
int U_APL_Publicar(const RegistroRel* rec);

// Size of the file just written for rec->path (its temporary while it waits
// for its delivery); 0 when it is not a plain file.
uint64_t U_APL_Tamano(const RegistroRel* rec);

// Delivers every file U_APL_Publicar kept, in order: records each rename
// in the journal, then "P", then renames each temporary file over its
// final name and syncs its directory. 0, or 73 when a record or a rename
// fails (a failure after "P" leaves the rest to the journal's completion).
int U_APL_Entregar();

// Removes the temporary file of a file that will not be published.
void U_APL_Descartar();

// Closes the destination when one is open. 0, or 73 when a plain file
// could not be flushed and synchronised (the plug-in's close result is not
// used).
int U_APL_Close();

// True while a destination is open.
bool U_APL_Abierto();

// Forgets the digest context of an abandoned file.
void U_APL_Abandonar();

// Body of the WRITE task (slot TAREA_ESCRIBIR): reads the records of the
// file from its input pipe (variable format: a 2-byte big-endian length and
// the record; other formats: pieces of the record length, the last may be
// shorter) and writes each with U_APL_Write and its delimiter, then closes
// the destination and the pipe. Result 0, the writer's result, 70, or 95
// for a pipe failure or for data that do not hold their records (a record
// length above the file's, checked before the record is read, or data that
// end inside a length or a record: the reason "datos del fichero <file> no
// validos" is kept for the listing).
void Task_Write(Tarea* tarea);
