// Key files written over others. Every door that writes an RSA key file
// under a name (rsagen, convrsa, revisagc -u, qvnpareja clave and importa,
// the versions of key management) writes it through EscribeClave: a key
// already under that name is kept beside the new one and the door says
// where, and a public key is never written over a private key.
#pragma once

#include <string>
#include <string_view>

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
bool EscribeClave(EVP_PKEY* key, const char* directorio, const std::string& nombre, bool publica,
                  const char* password, std::string* guardada, std::string* error);

// Puts the key kept under `guardada` back under `nombre` (a later step of
// the door failed). False when it could not.
bool RestauraClave(const char* directorio, const std::string& nombre, const std::string& guardada);

// What a door says of a kept key: "la clave anterior queda en <dir>/<guardada>".
std::string AvisoClaveGuardada(const char* directorio, const std::string& guardada);
