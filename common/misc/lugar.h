// Where the installation writes a file below a directory the operator
// named, when others may write there too (an inbox shared with an
// application's account): the directory that holds the file is opened
// component by component, and the file is then made, replaced or opened
// relative to it (the *at calls), so that nothing another account placed
// on the way (a symbolic link, a file of its own) leads the write
// elsewhere.
//
// The path is split in two: the directory the operator typed (its fixed
// part) and what lies below it. A symbolic link in the fixed part is
// followed only when root or this process's account owns it and no other
// account could replace it: the directory holding it is root's or this
// account's, and others cannot write it (no group or other write, or the
// sticky bit). Below the fixed part no link is followed at all, and "."
// and ".." are refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// The directory that holds a file and the file's name in it. Owns `dir`.
struct Lugar {
  int dir = -1;
  std::string nombre;
  // The fixed directory the path was opened below (the one the operator
  // named): its status and its path as typed. What is made below it takes
  // its group.
  struct stat base {};
  std::string ruta_base;
  Lugar() = default;
  Lugar(const Lugar&) = delete;
  Lugar& operator=(const Lugar&) = delete;
  ~Lugar();
};

// An account as the operator knows it: "<name> (uid <n>)".
std::string CuentaDe(uid_t uid);

// Root or this process's account (its effective user).
bool CuentaFiable(uid_t uid);

// The mode of a directory the installation makes below one of mode
// `arriba`: the owner's bits of MODO_DIRECTORIO_DATOS, the group bits and
// set-group-ID of the directory above (the application's account of a
// shared 0770 inbox moves files out of it as out of the inbox), no access
// for others.
mode_t ModoDirectorioBajo(mode_t arriba);

// A group as the operator knows it: "<name> (gid <n>)".
std::string GrupoDe(gid_t gid);

// What the installation makes below a directory the operator named (a
// directory, a delivered file) takes that directory's group, as a
// set-group-ID directory gives, whatever this account's own group: the
// application's account of a shared inbox of another group reaches it as it
// reaches the inbox. Never the group of a directory below it, which another
// account may have made to be given what is delivered there. Gives the
// entry open as `fd` the group of `arriba` (the status of the directory the
// operator named, Lugar::base, `ruta` its path) when it has another. False
// with errno (EPERM where the system refuses that group to this account)
// and the reason in *motivo (Spanish, for the operator: the directory and
// the group).
bool TomaGrupoDe(int fd, const struct stat& arriba, const std::string& ruta, std::string* motivo);

// Removes the entry `nombre` of the directory open as `dir` (a directory
// with `directorio`) only while it is still `hecho` (its device and inode),
// what this process made there: what another account put in its place
// since is left. False with errno (ESTALE when it is something else now).
bool QuitaLoHecho(int dir, const std::string& nombre, const struct stat& hecho, bool directorio);

// Whether another account could remove or replace the entry `entrada` of
// the directory `dir`: it owns the directory, or the directory is open to
// writing by its group or by others and either is not sticky or, being
// sticky (where only the owners of an entry and of the directory may move
// it), holds the entry of another account. A link is followed only where
// its owner is trusted (CuentaFiable) and this is false.
bool OtrosPuedenSustituir(const struct stat& dir, const struct stat& entrada);

// A walk to a directory the operator named (RecorrerDirectorio): the path
// is opened one component at a time from "/" (an absolute path) or the
// working directory, never letting the system follow a link. Each link met
// is followed by hand only when root or this process's account owns it and
// no other account could replace it (OtrosPuedenSustituir); at most 40
// links, as the kernel's own limit.
struct Recorrido {
  // What a missing component is: null, a failure (ENOENT); else called with
  // the directory that lacks it, its name and path: 1 when it made it, 0
  // when it is there after all, -1 to stop the walk (the caller keeps why).
  int (*crear)(void* ctx, int dir, const std::string& nombre, const std::string& ruta) = nullptr;
  void* ctx = nullptr;

  // The directory reached (the caller's to close), and its path as walked:
  // each link replaced by what it names, "." and ".." applied.
  int fd = -1;
  std::string real;
  bool por_enlace = false;  // a link was followed on the way
  bool creado = false;      // the last component was made by `crear`
  // A failure: the path where it happened (`donde`) with errno; for a
  // refused link (errno ELOOP) or file (EPERM, AbrirFicheroRecorrido) which
  // rule refused it, with the link's or file's and its directory's status
  // and that directory's path.
  enum Rechazo { kNinguno, kEnlaceAjeno, kEnlaceSustituible, kCreacion, kFicheroAjeno } rechazo = kNinguno;
  std::string donde;
  std::string dir_enlace;
  struct stat enlace {};
  struct stat dir {};
};

// Walks `ruta` as Recorrido says. True with r->fd open; false with errno,
// r->donde and r->rechazo.
bool RecorrerDirectorio(const std::string& ruta, Recorrido* r);

// Opens for reading the file `ruta` names (the load's listed files), every
// link on the way judged as RecorrerDirectorio judges them, the file's own
// name too: a link there is followed only when root or this process's
// account owns it and no other account could replace it. A file of another
// account than those two in a directory every account can write (the
// others' write bit, sticky or not) is not opened: that account may have
// placed it there, with whatever content and size (EPERM, kFicheroAjeno).
// The descriptor (read-only, non-blocking, the caller's to close), with
// r->real the path as walked; or -1 with errno, r->donde and r->rechazo as
// RecorrerDirectorio.
int AbrirFicheroRecorrido(const std::string& ruta, Recorrido* r);

// The reason of a link or file a walk refused (r.rechazo kEnlaceAjeno,
// kEnlaceSustituible or kFicheroAjeno), for the operator: the link or
// file, its owner or its directory; "" for any other failure.
std::string MotivoEnlace(const Recorrido& r);

// Opens the directory that holds the file `ruta` into *lugar. The first
// `fijo` bytes of `ruta` are the fixed part (relative to the working
// directory when it is not absolute; a `fijo` beyond the file's directory
// counts as the whole directory). True; or false with errno, and, when a
// link or a component is refused by the rule above, the reason in *motivo
// (Spanish, for the operator: the path and its owner), "" otherwise.
// The fixed directory itself, when it belongs to another account than root
// or this process's, is refused (EPERM, *motivo naming it, its owner and the
// directory holding it) when the directory holding it may be written by
// an account other than root, this one or its owner (group or others'
// write, sticky or not): another account could have made it there.
// A directory below the fixed part is entered only when it belongs to root,
// this process's account or the fixed directory's owner (the inbox's
// application account): one of any other account is refused (EPERM), as
// what is put there would be that account's to read or swap.
// With `crear`, a directory missing below the fixed part is made
// (ModoDirectorioBajo of the directory above; the group of the fixed
// directory, never of one below it: TomaGrupoDe; one that cannot take that
// group is removed again and the call fails with EPERM and *motivo); the
// fixed part itself must exist. Making one clears the process's umask for
// the moment of the mkdir: not for threaded callers.
bool AbrirLugar(const std::string& ruta, size_t fijo, Lugar* lugar, std::string* motivo, bool crear = false);

// Whether the file open as `st` may be appended to or cut back: a regular
// file of this process's account with one link (another name for it may
// be someone else's). False with the reason in *motivo (`ruta` names it).
bool AnadiblePropio(const struct stat& st, const std::string& ruta, std::string* motivo);
