// Writing the DES key store "ckds.des": adding or replacing labelled keys
// and installing or changing the master key. Used by the key tools.
//
// Every writer holds the store lock for its whole read-modify-write and
// writes the new store to a temporary file beside it ("ckds.des.tmp"),
// flushed to disk, which it then renames over "ckds.des": readers see the old
// store or the new one, never a half-written one, and a crash before the
// rename leaves the old store intact. The store and the temporary file are
// created with mode 0600.
//
// The lock is the lock file "LCK.ckds" in the data directory, locked on its
// first 30 bytes with lockf like the Lck_ routines, so writers running from
// any working directory exclude each other. Writers within one process are
// also serialised.
//
// Results are the key-store codes of ckds.h; CkdsDetalleError() explains a
// failure.
#pragma once

#include <string>

#include "keystore/ckds.h"

// Adds the entry `label` (14 characters) with one or two clear keys
// (`n` = 1 or 2), stored under the master key. When the label exists:
// 97 when `must_be_new` is set, else the entry's keys are replaced in place,
// and the key replaced is kept: the store as it stood is linked first under
// "ckds.des.anterior" (".anterior.2", ...), whose path `guardado` (when not
// null) gets; empty when nothing was replaced (a new label, or the same
// keys again). 94 when it cannot be kept (nothing written).
// 99 when the master key cannot be loaded; 92/93/94/95/96 store failures.
int CkdsAltaClave(const char* label, const DesBlock* keys, int n, bool must_be_new, std::string* guardado = nullptr);

// Installs `hmk` (K1, K2, clear) as the master key. With no store (or an
// empty one) a new store is made holding only the 16 master-key records;
// the key-encrypting key file is created at random (0600) when missing.
// With an existing store every entry is re-enciphered from the master key in
// use to the new one. The process's loaded master key becomes the new one.
int CkdsInstalaHMK(const DesBlock hmk[2]);

// Compares `hmk` (clear) with the master key in use: 0 equal, 1 different,
// 2 not loaded (no store, or it cannot be read).
int CkdsComparaHMK(const DesBlock hmk[2]);

// Reads the clear master key of another store file (for importing keys
// from another installation), with that installation's key-encrypting key
// file. 90, or 92/95/96/99 as carga_hmk.
int CkdsLeeHMKFichero(const char* store_path, const char* kek_path, DesBlock hmk[2]);

// The same for a single-key store (31-byte records, ckds_registro.h).
int CkdsLeeHMKFicheroSimple(const char* store_path, const char* kek_path, DesBlock hmk[2]);

// True when no other process holds the store lock right now (it does not
// take it).
bool CkdsBloqueoLibre();

// Holds the store lock for its lifetime (waits for it). `ok()` is false when
// the lock file could not be opened or locked.
class CkdsBloqueo {
 public:
  CkdsBloqueo();
  ~CkdsBloqueo();
  CkdsBloqueo(const CkdsBloqueo&) = delete;
  CkdsBloqueo& operator=(const CkdsBloqueo&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
