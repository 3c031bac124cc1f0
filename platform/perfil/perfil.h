// libperfil: the profile store of both editions, the departments and the
// operator logs (log_operador.h).
//
// Storage: one SQLite database per installation, <home>/cfg/perfiles.db,
// where home is $QVN_HOME (".." when unset). It is created on first use with
// its schema (mode 0640 whatever the umask, and so are its side files) in
// WAL mode with a busy time-out, so several processes and threads can read
// and write at once; each thread has its own connection. Every write is one transaction: after a crash a record is
// wholly old or wholly new. The cfg directory must exist.
//
// Records are stored as their exact fixed-size bytes, keyed by kind and name.
// Names, codes and keys compare after trimming leading and trailing blanks
// and without regard to ASCII case ("  s1" finds "S1"). A name, code or key
// holding a control byte (below 0x20, 0x7F, or 0x80 to 0x9F outside a
// well-formed UTF-8 sequence: PrimerControl, common/misc/texto_tecleado.h)
// is refused on write with PERFIL_CLAVE, and never matches on read. Text an
// earlier build stored in UTF-8 ("Ñ" is C3 91) is read and written back.
//
// Every call returns 0 on success or one of the PerfilCodigo values unless
// said otherwise. Record arguments belong to the caller. Safe to call from
// several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/perfil/id_transporte.h"
#include "platform/perfil/item_lista_perfil_g.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil_local.h"
#include "platform/perfil/perfil_sesion.h"
#include "platform/perfil/registro_busqueda_sesion.h"
#include "platform/perfil/registro_departamento.h"
#include "platform/perfil/registro_fichero_g.h"
#include "platform/perfil/registro_perfil_g.h"

enum PerfilCodigo : int {
  PERFIL_OK = 0,
  PERFIL_ABRIR = -1,        // "abrir fichero de perfiles"
  PERFIL_CERRAR = -2,       // "cerrar fichero de perfiles"
  PERFIL_LEER = -3,         // "leer fichero de perfiles"
  PERFIL_ESCRIBIR = -4,     // "escribir fichero de perfiles"
  PERFIL_NO_EXISTE = -5,    // "no esta dada de alta" (also end of a scan)
  PERFIL_EXISTE = -6,       // "esta dada de alta"
  PERFIL_CLAVE = -7,        // "clave": missing or unsafe key, bad argument
  PERFIL_VERIFICAR = -8,    // "verificar": password does not match
  PERFIL_SERVIDOR = -9,     // "servidor de ficheros no arrancado"
  PERFIL_REPETIDO = -10,    // "fichero ya en la presentacion"
  PERFIL_CAMBIADO = -11,    // "modificada desde que se leyo"
};

// Field selection of ModificarCamposSesion (add them up).
enum : int {
  PERFIL_CAMPOS_VERSION = 1,      // NUM VERSION
  PERFIL_CAMPOS_DIRECCIONES = 2,  // the six DIRECCION IP REMOTA slots
};

// Copies the selected fields (PERFIL_CAMPOS_*) of `origen` into `*destino`;
// what ModificarCamposSesion writes over the stored record.
void CopiarCamposSesion(Perfil_sesion* destino, const Perfil_sesion& origen, int campos);

// ---- Local environment profile (one per installation) ----

int LeerPerfilLocal(Perfil_local* reg);
// PERFIL_EXISTE when there is one already.
int AnadirPerfilLocal(const Perfil_local* reg);
// PERFIL_NO_EXISTE when there is none.
// With `leido` (as a screen read it): only while the stored one is still
// that, every byte (ComoLeido); else PERFIL_CAMBIADO, nothing written.
int ModificarPerfilLocal(const Perfil_local* reg, const Perfil_local* leido = nullptr);

// ---- Protocol-edition session profiles ----

// Reads a session by name, or, when `nombre` is null or blank, by the
// transfer identifier `id`:
//  - kind 'l': the session whose CODIGO REMOTO is code B and APLIC the
//    application, and whose CODIGO LOCAL is code A (any local code when code A
//    is empty);
//  - kind 's': CODIGO REMOTO and APLIC as above, and the session's prefix
//    character equal to the identifier's.
// Both null, or an identifier of another kind: PERFIL_NO_EXISTE.
int LeerPerfilSesion(const char* nombre, const T_Id_Transporte* id, Perfil_sesion* reg);
// Stores the record under `nombre`. PERFIL_EXISTE when the name is taken.
int AnadirPerfilSesion(const char* nombre, const Perfil_sesion* reg);
// Replaces the record stored under `nombre`; it keeps its scan position.
// With `leido` (as a screen read it): only while the stored one is still
// that, every byte (ComoLeido); else PERFIL_CAMBIADO, nothing written.
int ModificarPerfilSesion(const char* nombre, const Perfil_sesion* reg, const Perfil_sesion* leido = nullptr);
// Replaces the `n` records stored under their own names (reg.sesion) in one
// transaction: all of them or none. On a refusal `*fallida` is the index of
// the record refused (ModificarPerfilSesion's code). With `leidos` (n
// records as read), each is written only while it is stored as read.
int ModificarPerfilesSesion(const Perfil_sesion* regs, size_t n, size_t* fallida,
                            const Perfil_sesion* leidos = nullptr);
// Writes only the selected fields (PERFIL_CAMPOS_*) of `reg` into the stored
// session named by reg->sesion; the rest of the stored record is untouched,
// so an edit made since `reg` was read is not lost.
int ModificarCamposSesion(const Perfil_sesion* reg, int campos);
int BorrarPerfilSesion(const char* nombre);
// The name the session `nombre` finds is stored under, in the store's own
// spelling (names compare without regard to ASCII case): PERFIL_OK and
// `*guardado` set; PERFIL_NO_EXISTE when no session has that name.
int NombreSesionGuardado(const char* nombre, std::string* guardado);

// Scans all sessions in a stable order: start with *cursor = 0; each call
// gives the next record and advances the cursor; PERFIL_NO_EXISTE at the end.
// A record modified during a scan is still seen exactly once.
int BuscarSecPerfilSesion(Perfil_sesion* reg, uint64_t* cursor);

// Finds the session of the three codes. When `nombre` is not null it receives
// the session name (room for 33 bytes); when `reg` is not null it receives
// the record. 0 when found, PERFIL_NO_EXISTE when not.
int CodesToSesion(char* nombre, const char* codigo_local, const char* codigo_remoto, const char* aplic,
                  Perfil_sesion* reg);

// Finds the session that serves the codes in `busqueda` and writes its name
// (NUL-terminated, at most 26 characters) into busqueda->sesion. Returns
// busqueda->sesion, or null when there is none.
char* LeeIdSesion(RegistroBusquedaSesion* busqueda);

// Names of the sessions matching the filters, in scan order, as one malloc'd
// array of count x 33 bytes in *nombres (free() it). Filters (null or blank =
// any): a name pattern, matched against the start of the name, where '*'
// stands for any run of characters and '?' for one (case ignored); the local
// code; the remote code. Returns the count (0 with *nombres null when none)
// or a negative code.
int LeerListaSesionesFiltradas(char** nombres, const char* patron_nombre, const char* codigo_local,
                               const char* codigo_remoto);

// ---- Management-edition profiles (kind 'P', 'R', 'A') ----

int LeerPerfilSesionZOP(int tipo, const char* nombre, RegistroPerfilG* reg);
int AnadirPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg);
// With `leido` (the record as a screen read it), only while the stored one
// is still that record, every byte (ComoLeido, common/misc/como_leido.h):
// else PERFIL_CAMBIADO and nothing is written.
int ModificarPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg,
                             const RegistroPerfilG* leido = nullptr);
// Deleting a presentation also deletes its emission-file entries.
int BorrarPerfilSesionZOP(int tipo, const char* nombre);
// As NombreSesionGuardado, for a management profile of kind `tipo`.
int NombrePerfilGuardadoZOP(int tipo, const char* nombre, std::string* guardado);
// LeerPerfilSesionZOP('P', id, reg).
int LeerPerfilPresentacion(const char* id, RegistroPerfilG* reg);
// Scans all management profiles, like BuscarSecPerfilSesion.
int BuscarSecPerfilSesionZOP(RegistroPerfilG* reg, uint64_t* cursor);
// Management profiles of every kind matching the filters (as for
// LeerListaSesionesFiltradas: name pattern, local code, remote code), in scan
// order, as one malloc'd array of count x ItemListaPerfilG in *items (free()
// it). Count (0 with *items null when none) or a negative code.
int LeerListaPresentacionesFiltradas(ItemListaPerfilG** items, const char* patron_nombre,
                                     const char* codigo_local, const char* codigo_remoto);

// ---- Emission-file entries of a presentation ----

// Gives the entry of `presentacion` with the lowest number >= *numero
// (start with 0) and sets *numero to that number + 1. With an empty or null
// presentation it walks the entries of all presentations: *numero is then an
// opaque cursor (start with 0), and entries of one presentation still come in
// entry order. PERFIL_NO_EXISTE at the end.
int LeerFicheroZOP(const char* presentacion, unsigned long* numero, RegistroFicheroG* reg);
// A presentation lists each NOMBRE FICHERO once: the loader would send a
// file listed twice twice. A name is stored, and compared, in its normal
// form (common/misc/ruta_normal.h: "//", "." and ".." spelled out), so
// that two spellings of one path are one entry; otherwise names compare
// byte for byte (a path is bytes: "a" and "a " or "A" name other files);
// a free slot's name (beginning with a blank) matches none.
//
// Adds the entry with the number after the presentation's highest (1 for the
// first), and writes that number and the name as stored into *reg. PERFIL_EXISTE when
// the presentation already holds number kMaxFicherosPresentacion;
// PERFIL_REPETIDO when one of its entries already lists reg's NOMBRE FICHERO.
int AnadirFicheroZOP(const char* presentacion, RegistroFicheroG* reg);
// Replaces entry `numero`; the stored number stays `numero`. PERFIL_REPETIDO
// when another entry already lists reg's NOMBRE FICHERO.
int ModificarFicheroZOP(const char* presentacion, unsigned long numero, const RegistroFicheroG* reg);
// NOMBRE FICHERO in the one spelling the store keeps and compares
// (RutaNormal, common/misc/ruta_normal.h, bounded by the field). The store
// writes names in it; a door that normalises or compares a name before the
// store does calls it too.
std::string NombreFicheroNormal(std::string_view nombre);
// Whether entry `r` is a free slot (no name, or one beginning with a blank):
// it lists no file, for the one-entry rule as for the load.
bool EntradaLibre(const RegistroFicheroG& r);
// Replaces the whole list of entries of `presentacion` with `filas` (`n`
// rows, in order), and, with `perfil` not null, writes the presentation's
// record too (added when `alta`, else replaced), in one transaction: all of
// it is stored or nothing. The one-entry rule is checked on the list as it
// ends (a swap of two rows' names is valid): PERFIL_REPETIDO with `*fila`
// the row that repeats the file of the earlier row `*otra`. PERFIL_CLAVE
// for a row a store may not hold (`*fila` that row), PERFIL_EXISTE for more
// rows than kMaxFicherosPresentacion or an alta of a name taken. A row
// keeps the number in its orden_fichero when that is a stored entry's (and
// no earlier row's); new rows are numbered after the highest kept. Rows
// are stored as given, not normalised: a row the operator did not touch
// keeps its stored bytes, and the door gives typed rows in the normal form.
// `leidos` are the entries as the door read them, in order (none for an
// alta), and `perfil_leido` the record (null: not checked): when the stored
// ones are not those, every entry and every byte (ComoLeido: one added,
// removed or changed in place by another door since), PERFIL_CAMBIADO and
// nothing changes, so nothing the operator never saw is lost or put back.
int GuardarFicherosZOP(const char* presentacion, const RegistroPerfilG* perfil, bool alta,
                       const RegistroPerfilG* perfil_leido, const std::vector<RegistroFicheroG>& leidos,
                       const RegistroFicheroG* filas, size_t n, size_t* fila, size_t* otra);
// The number of the entry of `presentacion`, other than `excepto`, that
// lists reg's NOMBRE FICHERO; 0 when none (or on a read error).
unsigned long EntradaConFichero(const char* presentacion, const RegistroFicheroG& reg, unsigned long excepto);
// The reason a door gives for PERFIL_REPETIDO, naming the presentation, the
// file and the entry that lists it: "PRESENTACION P1: NOMBRE FICHERO
// /datos/a ya en su fichero 2", followed by the entry's own spelling in
// brackets when it differs; empty when no other entry lists it.
std::string MotivoFicheroRepetido(const char* presentacion, const RegistroFicheroG& reg, unsigned long excepto);
int BorrarFicheroZOP(unsigned long numero, const char* presentacion);
// Number of entries of the presentation (0 when none), or a negative code.
int GetNumOfFiles(const char* presentacion);

// ---- Departments (edition kEdicionProtocolo or kEdicionGestion) ----

// Looks the user up. With a non-empty reg->password the password must match
// (PERFIL_VERIFICAR otherwise); with an empty one it is a plain lookup. On
// success the record is completed, with an empty password.
int DepartamentoLogin(int edicion, RegistroDepartamento* reg);
// Adds a department; its password is kept only as a salted PBKDF2 hash.
int AnadeDepartamento(int edicion, const RegistroDepartamento* reg);
int EliminaDepartamento(int edicion, const RegistroDepartamento* reg);
// Replaces the department named by reg->usuario with `nuevo` (which may
// rename it); a blank nuevo->password keeps the stored password. A null
// `nuevo` deletes the department.
int ModificaDepartamento(int edicion, const RegistroDepartamento* reg, const RegistroDepartamento* nuevo);
// Changes the password after checking the old one (PERFIL_VERIFICAR).
int ModificaPassword(int edicion, const char* usuario, const char* password_anterior,
                     const char* password_nueva);
// Copies up to `maximo` user names (25 bytes each, sorted) into `usuarios`
// (room for maximo x 25 bytes). Count or a negative code.
int DameListaDepartamentos(int edicion, int maximo, char* usuarios);
// Always 0: there is no departmental client mode.
int IsClient();

// ---- Miscellaneous ----

// Reads the last bytes of a file (at most `tam`) into `buffer` (not
// NUL-terminated). Returns the count read, or -1 when the file cannot be read.
// Only a regular file is read: a symbolic link is not followed and a FIFO or
// device gives -1 at once instead of blocking.
long LeerFinalFichero(const char* ruta, unsigned long tam, char* buffer);
// Text of a PerfilCodigo ("" for 0, "error desconocido" for others).
const char* GetFileErrorText(int codigo);

// printf-like function that receives the validators' error texts.
typedef int (*FuncionErrorPerfil)(const char* formato, ...);
// Installs the target of error_cb (null: texts are dropped). Process-wide.
void set_ferror(FuncionErrorPerfil funcion);
// Passes a formatted error text to the function installed with set_ferror.
int error_cb(const char* formato, ...) __attribute__((format(printf, 1, 2)));

// State-database option; the management edition passes 1. Only remembered.
void SetQuirvenBD(int opcion);
int GetQuirvenBD();
