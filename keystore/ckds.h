// The DES key store "ckds.des": the master key, labelled DES keys, and the
// DES / triple-DES operations on buffers with keys kept in master-key form.
//
// The store is a file of 47-byte text records in the data directory
// (QVN_DATA, else QVN_HOME, else ".."); its format is in ckds_registro.h.
// A key never appears in clear outside process memory: a record holds its
// keys enciphered under the master key ("master-key form"), and the master
// key itself is kept in records 0 to 15 enciphered under a key-encrypting
// key that lives in its own 0600 file (ckds_rutas.h).
//
// Master key: two DES keys (K1, K2); enciphering under it is
// E_K1(D_K2(E_K1(x))), deciphering D_K1(E_K2(D_K1(x))). It is loaded once
// per process (carga_hmk); every routine that needs it loads it on demand.
//
// Every routine returns CKDS_OK (90) on success or one of the codes below.
// After a failure, CkdsDetalleError() gives a one-line explanation for the
// caller's log (it never contains key material). Nothing here writes a log.
//
// Thread safety: the routines may be called from several threads; the
// loaded master key is shared and guarded.
#pragma once

#include <cstdint>

#include "keystore/des.h"

// Result codes.
constexpr int CKDS_OK = 90;
constexpr int CKDS_TDES_UNA_CLAVE = 91;  // triple DES with a set of one key (or a bad count)
constexpr int CKDS_NO_ABRE = 92;         // "ckds.des" cannot be opened
constexpr int CKDS_ERROR_LECTURA = 93;   // read error while looking up a label
constexpr int CKDS_ERROR_ESCRITURA = 94; // write error (writers)
constexpr int CKDS_TAMANO = 95;          // store size not a whole number of records
constexpr int CKDS_CORRUPTO = 96;        // a record of the store is malformed
constexpr int CKDS_NO_ENCONTRADA = 97;   // label not found (lookups) or already present (additions)
constexpr int CKDS_ALEATORIO = 98;       // the system's random source failed
constexpr int CKDS_HMK = 99;             // the master key is not loaded / cannot be read

// Cipher modes of CifrarDES and the others: CBC; any other value is ECB.
constexpr int CKDS_MODO_CBC = 3;
constexpr int CKDS_MODO_ECB = 1;

// Width of a label.
constexpr int CKDS_LABEL = 14;
// Label of the transport key (session profiles keep their key-encrypting
// keys under it).
inline constexpr const char CKDS_LABEL_TRANSPORTE[] = "PP912522162237";

// A key set: the number of keys (1, 2 or 3) and the keys in master-key
// form. This is the 28-byte record that callers keep (int32 count, then the
// 8-byte blocks).
struct DesKeySet {
  int32_t n;
  DesBlock k[3];
};
static_assert(sizeof(DesKeySet) == 28);

// Loads the master key from "ckds.des" (90 at once when already loaded).
// 92 store missing or unreadable; 95 bad size; 96 a master-key record is
// malformed; 99 key-encrypting key missing or not the one that enciphered
// the master key. A failed call leaves the key unloaded; the next call tries
// again.
int carga_hmk();

// Looks `label` (14 characters; a shorter NUL-terminated label is padded
// with blanks) up in the store. Found: 90, the keys in `set` (1 key when the
// second field is all zeros, else 2) and, when `offset` is not null, the
// file offset of the record's key fields (record start + 14). 97 not found;
// 92 store cannot be opened; 93 read error; 95 bad size; 96 the matching
// record is malformed. The master-key records are never matched.
int find_key_record(const char* label, DesKeySet* set, long* offset);

// Makes a new random DES key (odd parity, from the system's secure random
// source) for the entry `label`: `hmk_form` gets it under the master key,
// `label_form` enciphered under the entry's key(s) (plain DES for one key,
// E_L1(D_L2(E_L1(x))) for two). Either output may be null. Look-up codes on
// failure; 98 when no random data could be drawn.
int GenDesKey(DesBlock* hmk_form, DesBlock* label_form, const char* label);

// A key enciphered under the entry `label` to the same key under the master
// key (deciphers with D_L1(E_L2(D_L1(x))) for two keys).
int RecipherKey(const DesBlock* label_form, DesBlock* hmk_form, const char* label);

// The inverse of RecipherKey: a key under the master key to the same key
// enciphered under the entry `label`.
int RecipherKeyToLabel(const DesBlock* hmk_form, DesBlock* label_form, const char* label);

// Enciphers one block in place under the master key.
int EncipherHMK(DesBlock* block);

// 8 random bytes from the system's secure random source, each set to odd
// parity. 90, or 98 when the random source failed.
int GenRandomKey(unsigned char out[8]);
// The same as a key block.
int MakeOddParityKey(DesBlock* out);

// Single DES in place on `len` bytes with a key in master-key form.
// Mode CKDS_MODO_CBC chains from `icv` (zero when null); any other mode is
// ECB. Each enciphered block becomes the chaining value (in both modes). A
// final partial block of r bytes is XORed with the encipherment of the
// chaining value (of `icv` or zero for a buffer shorter than 8 bytes), so
// the length never changes; the chaining value is then reset to zero. When
// `icv` is given it returns the chaining value for the next call.
// The key schedule is computed once per call.
int CifrarDES(const DesBlock* key, unsigned char* buf, long len, DesBlock* icv, int mode);
int DescifrarDES(const DesBlock* key, unsigned char* buf, long len, DesBlock* icv, int mode);

// Triple DES (E_K3(D_K2(E_K1(x)))) in place with a set of 2 or 3 keys in
// master-key form; a set of 2 keys is used as K1 K2 K1. The set is not
// modified. A set of one key (or a count outside 1..3): 91. Chaining and the
// final partial block as for CifrarDES.
int CifrarTDES(const DesKeySet* set, unsigned char* buf, long len, DesBlock* icv, int mode);
int DescifrarTDES(const DesKeySet* set, unsigned char* buf, long len, DesBlock* icv, int mode);

// Short Spanish text of a result code ("correcto" for 90).
const char* CkdsTextoError(int code);
// Detail of the last failure of this thread (empty when none): what failed
// and where (file, record number), never key material.
const char* CkdsDetalleError();

// Forgets the loaded master key (the next use loads it again). Used after a
// new master key is installed and by tests.
void CkdsOlvidaHMK();
