// Key files written over others. Every door that writes an RSA key file
// under a name (rsagen, convrsa, revisagc -u, qvnpareja clave and importa,
// the versions of key management) writes it through EscribeClave: a key
// already under that name is kept beside the new one and the door says
// where, and a public key is never written over a private key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crypto/pkey.h"

// Why `nombre` cannot be the name of a key file that profiles name (empty
// when it can), for the doors that make one: a profile's LABEL CLAVE holds
// at most kLimiteLabelClave bytes (the limit's text, MotivoLimite) and is
// stored without leading or trailing blanks; a key file's name is not
// empty, ".", "..", holds no '/', blank nor control byte and does not begin
// with '.' (the key directory's own names).
std::string MotivoNombreClave(std::string_view nombre);

// Writes `key` as the key file `nombre` of `directorio` (null: the key
// directory PKEY_SetStore set): its public half when `publica`, else the
// private key under `password`. The new file is written under a temporary
// name and renamed over `nombre`, so the name always holds a whole key. A
// file already under `nombre` is kept first: linked under the first free
// "<nombre>.anterior", "<nombre>.anterior.2", ... (a link is never made
// over an existing name, so an earlier kept key stays), and `*guardada`
// names it; empty when there was none, or when the file held these very
// bytes already (nothing is written then). Links are never followed: a
// link under `nombre` is kept as a link. The door holds the directory
// (flock on it) from the first look to the rename, so writers and
// RestauraClave in one directory go one at a time.
// Refused, nothing changed: a public key over a private key file ("<ruta>
// es una clave privada: no se sustituye por una clave publica", a private
// key block on any line of the file), a public key over a file that cannot
// be read, so may be one ("<ruta> no se puede leer (<motivo>): puede ser una
// clave privada, no se sustituye por una clave publica": no read
// permission, larger than 64 KiB, a link under `nombre`), a name that is
// not a file, a failed write. False with the reason in `*error`.
// The directory is reached as common/misc/lugar.h reaches a directory the
// operator named: a link on the way is followed only when root or this
// account owns it and no other account could replace it, else refused
// naming it. The key directory (PKEY_GetStore, or the data directory's
// cfg/.rsa however it is named) is refused when another account can write
// it (another owner, or write permission for its group or for others),
// naming its mode and its owner. The new file is made at the directory's
// descriptor with O_CREAT|O_EXCL|O_NOFOLLOW, never through a link.
bool EscribeClave(EVP_PKEY* key, const char* directorio, const std::string& nombre, bool publica,
                  const char* password, std::string* guardada, std::string* error);

// Several key files of one directory replaced together, all or none (every
// private key rewritten under a new key-file password): the directory is
// opened and held (as EscribeClave holds it) from the object's making until
// it ends; each new key is first written beside its name (Prepara, with
// EscribeClave's refusals), then all are put under their names at once
// (Aplica), each former file kept as EscribeClave keeps it. EscribeClave is
// a batch of one. What was prepared and not applied is removed when the
// object ends.
class LoteClaves {
 public:
  explicit LoteClaves(const char* directorio);
  ~LoteClaves();
  LoteClaves(const LoteClaves&) = delete;
  LoteClaves& operator=(const LoteClaves&) = delete;

  // Whether the directory is open and held; false with the reason.
  bool Listo(std::string* error) const;
  // The directory as opened (to list it while it is held) and its path.
  int fd() const;
  const std::string& ruta() const;

  // Writes `key` beside `nombre` under a temporary name, as EscribeClave
  // would write it. False with the reason (the path of `nombre` in it),
  // nothing left.
  bool Prepara(EVP_PKEY* key, const std::string& nombre, bool publica, const char* password, std::string* error);
  // Puts every prepared key under its name, in the order prepared; each
  // file replaced is kept and its name, in that order, is in *guardadas
  // ("" where nothing was replaced). A failure puts every key applied back
  // as it stood (a name that held nothing holds nothing again) and names
  // the one that failed; false with the reason.
  bool Aplica(std::vector<std::string>* guardadas, std::string* error);
  // After Aplica: puts every former file back under its name (a later step
  // of the door failed). False with the reason when one could not be.
  bool Deshace(std::string* error);
  // Whether every name holds what it held before the batch, after a failed
  // Aplica or a Deshace (false when a former file could not go back).
  bool Intacto() const;

 private:
  struct Entrada {
    std::string nombre, temporal, guardada;
    bool existe = false, igual = false, aplicada = false;
  };
  // Undoes the applied entries; false with the reasons added to *error.
  bool Devuelve(std::string* error);

  std::string ruta_, error_;
  int fd_ = -1;
  std::vector<Entrada> entradas_;
};

// Puts the key kept under `guardada` back under `nombre` (a later step of
// the door failed). False when it could not.
bool RestauraClave(const char* directorio, const std::string& nombre, const std::string& guardada);

// What a door says of a kept key: "la clave anterior queda en <dir>/<guardada>".
std::string AvisoClaveGuardada(const char* directorio, const std::string& guardada);
