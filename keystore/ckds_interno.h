// Internals shared by the key store's reader (ckds.cpp) and writers
// (ckds_escritura.cpp). Not for other modules.
#pragma once

#include <string>
#include <vector>

#include "keystore/ckds.h"
#include "keystore/ckds_registro.h"

namespace ckds_interno {

// Schedules of the two master keys.
struct Hmk {
  DesSchedule k1;
  DesSchedule k2;
};

void PreparaHmk(const DesBlock hmk[2], Hmk* out);
// E_K1(D_K2(E_K1(x))) and its inverse.
DesBlock CifraHmk(const Hmk& h, DesBlock x);
DesBlock DescifraHmk(const Hmk& h, DesBlock x);

// Fills `n` bytes from the system's secure random source; false on failure.
bool Aleatorio(void* out, size_t n);

// Records the detail of a failure for CkdsDetalleError (this thread).
void Detalle(const std::string& texto);

// Reads the whole store at `path`: 90 and its records; 92 it cannot be
// opened; 93 read error; 95 its size is not a whole number of records (or is
// absurdly large).
int LeeAlmacen(const std::string& path, std::vector<RegistroCkds>* regs);

// Index of the key entry `label` (14-byte form), skipping the master-key
// records; -1 when absent.
long BuscaLabel(const std::vector<RegistroCkds>& regs, const char label[14]);

// Reads the key-encrypting key file: 90, or 99 when it is missing or not 48
// hexadecimal digits.
int LeeKek(const std::string& path, DesBlock kek[3]);
// Makes a new random key-encrypting key file (0600, its directory created
// when missing): 90, 94 write error, 98 random source failure.
int CreaKek(const std::string& path, DesBlock kek[3]);

// The clear master key from the master-key records of a store. 90; 96 a
// master-key record is missing or malformed; 99 key-encrypting key missing
// or not the one that hid this master key.
int RevelaHMK(const std::vector<RegistroCkds>& regs, const std::string& kek_path, DesBlock hmk[2]);

// The same from the 48 hidden digits already gathered (NUL-terminated).
int RevelaHMKDigitos(const char* digitos, const std::string& kek_path, DesBlock hmk[2]);

// The 16 master-key records hiding `hmk` under `kek`. 90, or 98.
int OcultaHMK(const DesBlock hmk[2], const DesBlock kek[3], RegistroCkds out[CKDS_REGISTROS_HMK]);

// Called by the writers after the temporary file is complete and before it
// is renamed over the store; null in production. Tests set it to simulate a
// crash at that point.
extern void (*g_antes_de_renombrar)();

}  // namespace ckds_interno

// The master key in use (loaded on demand), for the writers: 90 or the
// loading code.
int CkdsHmkEnUso(DesBlock hmk[2]);
// Makes `hmk` the process's loaded master key (after installing it).
void CkdsFijaHmk(const DesBlock hmk[2]);
