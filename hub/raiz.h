// Root confinement of client paths.
//
// A client path (absolute, or relative to the hub's working directory) is
// made absolute and must lie under the root; the part below the root is then
// resolved by the kernel beneath the root's descriptor (openat2 with
// RESOLVE_BENEATH), so neither ".." nor a symbolic link can lead out (links
// to absolute paths are refused) and nothing is checked before it is used.
// Operations on a name itself (create, make, delete, move) open its parent
// that way and act on the last part with the *at calls, never following a
// link there. A root of "/" confines nothing: paths are used as given.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

// The parent directory of a client path and its last part. Owns `dirfd`
// unless it is AT_FDCWD.
struct LugarHub {
  int dirfd = AT_FDCWD;
  std::string nombre;
  LugarHub() = default;
  LugarHub(const LugarHub&) = delete;
  LugarHub& operator=(const LugarHub&) = delete;
  ~LugarHub();
};

class RaizHub {
 public:
  RaizHub() = default;
  RaizHub(const RaizHub&) = delete;
  RaizHub& operator=(const RaizHub&) = delete;
  ~RaizHub();

  // Takes the root `ruta` (relative to `cwd` when not absolute) and keeps a
  // descriptor of it. False, with a reason in *error, when it cannot be
  // resolved or opened as a directory.
  bool Fija(const std::string& ruta, const std::string& cwd, std::string* error);

  const std::string& Ruta() const { return raiz_; }
  bool Confina() const { return raiz_ != "/"; }

  // Opens the file or directory the path names (links followed, beneath the
  // root): descriptor (close-on-exec), or -1 with errno.
  int Abre(const char* ruta, int flags, mode_t modo = 0) const;
  // Opens the path's parent (beneath the root) into *lugar: true, or false
  // with errno. The last part is never empty, "." or "..".
  bool Padre(const char* ruta, LugarHub* lugar) const;

  // Creates (or truncates) a regular file for writing; the last part must
  // not be a link. A file it creates is MODO_FICHERO_DATOS (0640) whatever
  // the umask; one it truncates keeps its mode. Descriptor or -1 with
  // errno; *lugar keeps where it is.
  int Crea(const char* ruta, LugarHub* lugar) const;
  // Non-zero when the directory exists afterwards. One it makes is
  // MODO_DIRECTORIO_DATOS (0750) whatever the umask.
  int CreaDir(const char* ruta) const;
  // 0, or -1 with errno.
  int Borra(const char* ruta) const;
  int Mueve(const char* desde, const char* hasta) const;

 private:
  // The path below the root ("." for the root itself); false (EACCES) when
  // the path is not under the root.
  bool Relativa(const char* ruta, std::string* rel) const;

  int fd_ = -1;
  std::string raiz_;
  std::string cwd_;
};
