// Writers of the DES key store: labelled keys and the master key, each as a
// locked read-modify-write that replaces the store by renaming a complete
// temporary file over it.
#include "keystore/ckds_escritura.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/misc/guarda_anterior.h"
#include "common/misc/locks_u.h"
#include "keystore/ckds_interno.h"
#include "keystore/ckds_registro.h"
#include "keystore/ckds_rutas.h"
#include "platform/utiles/ficheros.h"

using namespace ckds_interno;

namespace {


// Serialises the writers of this process (lockf locks do not exclude the
// threads of one process) and tells CkdsBloqueoLibre that we hold the lock.
std::mutex g_escritura;
// Counts the file locks this process holds. It changes only while g_escritura is held, so it needs
// no atomic type.
int g_bloqueos_propios = 0;

// Writes the records to the temporary file, flushes it to disk and renames
// it over the store. 90 or 94.
int EscribeAlmacen(const std::vector<RegistroCkds>& regs) {
  // Records consist of char fields with no padding, so the vector's memory is already the file
  // image: 17 records give 17 x 47 = 799 bytes.
  const std::string tmp = CkdsRutaTemporal();
  const std::string store = CkdsRutaAlmacen();
  if (FileReplaceAtomic(store.c_str(), tmp.c_str(), regs.data(), regs.size() * sizeof(RegistroCkds), 0600,
                        g_antes_de_renombrar) != 0) {
    Detalle(store + ": error de escritura: " + std::strerror(errno));
    return CKDS_ERROR_ESCRITURA;
  }
  return CKDS_OK;
}

// Links the store as it stands under "ckds.des.anterior[.N]" (EnlazaAnterior)
// before a key of it is replaced; its path in *guardado when asked. 90 or 94.
int GuardaAlmacen(std::string* guardado) {
  const std::string store = CkdsRutaAlmacen();
  // With "/d/ckds.des", barra is 2, dir "/d/" and nombre "ckds.des". The slash stays in dir so
  // that dir + guardada is a complete path.
  const size_t barra = store.rfind('/');
  const std::string dir = barra == std::string::npos ? "." : store.substr(0, barra + 1);
  const std::string nombre = barra == std::string::npos ? store : store.substr(barra + 1);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The text of errno is taken here, before another call can change it. A failed open also skips
  // EnlazaAnterior through the && below.
  std::string guardada, error = fd < 0 ? std::string(std::strerror(errno)) : "";
  const bool ok = fd >= 0 && EnlazaAnterior(fd, nombre, &guardada, &error);
  if (fd >= 0) close(fd);
  if (!ok) {
    Detalle(store + ": no se guarda el almacen con la clave que se sustituye, no se escribe: " + error);
    return CKDS_ERROR_ESCRITURA;
  }
  if (guardado != nullptr) *guardado = (barra == std::string::npos ? "" : dir) + guardada;
  return CKDS_OK;
}

// Overwrites the records but leaves the vector's size alone: after this call the contents are zero
// bytes, not usable entries.
void Borra(std::vector<RegistroCkds>* regs) { DesBorra(regs->data(), regs->size() * sizeof(RegistroCkds)); }

bool Existe(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// The mutex comes first, so one thread at a time reaches the file lock. When that lock fails, the
// mutex stays held until the destructor runs, which is why callers test ok() and simply return.
CkdsBloqueo::CkdsBloqueo() {
  g_escritura.lock();
  const std::string path = CkdsRutaBloqueo();
  const int fd = Lck_BloquearRuta(path.c_str());
  if (fd < 0) {
    Detalle(path + ": no se puede bloquear: " + std::strerror(errno));
    return;
  }
  fd_ = fd;
  ++g_bloqueos_propios;
}

CkdsBloqueo::~CkdsBloqueo() {
  // Undoes the constructor in reverse order. The counter must drop before the mutex is released,
  // and only if the file lock was obtained.
  if (fd_ >= 0) {
    Lck_LiberarRuta(fd_);
    --g_bloqueos_propios;
  }
  g_escritura.unlock();
}

bool CkdsBloqueoLibre() {
  // F_TEST does not report locks of the calling process, and closing any descriptor of the file
  // drops the process's own lockf locks. So the function must return before the open when this
  // process is a writer. Holding lk also keeps a new writer out during the test.
  std::unique_lock<std::mutex> lk(g_escritura, std::try_to_lock);
  if (!lk.owns_lock() || g_bloqueos_propios > 0) return true;  // held by this process
  const int fd = open(CkdsRutaBloqueo().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;  // no lock file: nobody holds it
  bool libre = true;
  // lockf counts its region from the current file offset, hence the seek to 0. Only EACCES and
  // EAGAIN mean that another process holds the region; other errors leave libre true.
  if (lseek(fd, 0, SEEK_SET) == 0 && lockf(fd, F_TEST, LCK_REGION) != 0) {
    libre = !(errno == EACCES || errno == EAGAIN);
  }
  close(fd);
  return libre;
}

int CkdsAltaClave(const char* label, const DesBlock* keys, int n, bool must_be_new, std::string* guardado) {
  char l14[14];
  if (label == nullptr || keys == nullptr || n < 1 || n > 2 || !CkdsLabel(label, l14)) {
    Detalle("alta de clave: label o numero de claves invalido");
    return CKDS_TAMANO;
  }
  // Only the 12 prefix characters are compared, so "SI000000000099" is refused too, although no
  // master-key record has that number.
  if (std::memcmp(l14, CKDS_PREFIJO_HMK, std::strlen(CKDS_PREFIJO_HMK)) == 0) {
    Detalle("alta de clave: label reservado a la clave maestra");
    return CKDS_NO_ENCONTRADA;
  }
  // Taken before the store is read and held until return. Otherwise two writers could start from
  // the same records and the second rename would lose the first one's entry.
  CkdsBloqueo bloqueo;
  if (!bloqueo.ok()) return CKDS_ERROR_ESCRITURA;
  std::vector<RegistroCkds> regs;
  int rc = LeeAlmacen(CkdsRutaAlmacen(), &regs);
  if (rc != CKDS_OK) return rc;
  DesBlock hmk[2];
  rc = RevelaHMK(regs, CkdsRutaKek(), hmk);
  if (rc != CKDS_OK) {
    Borra(&regs);
    return rc;
  }
  Hmk h;
  PreparaHmk(hmk, &h);
  // The clear key is needed only to build the schedules, and these only to encipher the new keys.
  // Each is wiped as soon as the next form exists, ahead of the early returns below.
  DesBorra(hmk, sizeof hmk);
  DesBlock m[2];
  for (int i = 0; i < n; ++i) m[i] = CifraHmk(h, keys[i]);
  DesBorra(&h, sizeof h);
  const long i = BuscaLabel(regs, l14);
  if (i >= 0 && must_be_new) {
    Detalle("alta de clave: el label '" + std::string(l14, 14) + "' ya existe");
    Borra(&regs);
    return CKDS_NO_ENCONTRADA;
  }
  RegistroCkds reg;
  CkdsLlenaRegistro(&reg, l14, m, n);
  // Cleared here so that a new label and an unchanged key both leave it empty. Failures before
  // this point do not touch it.
  if (guardado != nullptr) guardado->clear();
  // All 47 bytes are compared. With n = 1 the second field is filled with zeros, so replacing a
  // two-key entry by its first key alone counts as a change.
  if (i >= 0 && std::memcmp(&regs[static_cast<size_t>(i)], &reg, sizeof reg) == 0) {
    Borra(&regs);  // the same key: nothing replaced
    return CKDS_OK;
  }
  if (i >= 0) {
    // The key replaced is kept: the store as it stands stays beside the
    // new one under another name.
    rc = GuardaAlmacen(guardado);
    if (rc != CKDS_OK) {
      Borra(&regs);
      return rc;
    }
    // The entry keeps its index, so the order of the store does not change; the link to the old
    // store must already exist at this point.
    regs[static_cast<size_t>(i)] = reg;
  } else {
    regs.push_back(reg);
  }
  rc = EscribeAlmacen(regs);
  Borra(&regs);
  return rc;
}

// Everything is re-enciphered in memory and written once, so a failure on the way never leaves a
// store with entries under two master keys. The lock spans the whole change, which keeps a
// concurrent CkdsAltaClave from adding an entry under the old key.
int CkdsInstalaHMK(const DesBlock hmk[2]) {
  CkdsBloqueo bloqueo;
  if (!bloqueo.ok()) return CKDS_ERROR_ESCRITURA;
  const std::string store = CkdsRutaAlmacen();
  const std::string kek_path = CkdsRutaKek();
  std::vector<RegistroCkds> regs;
  if (Existe(store)) {
    const int rc = LeeAlmacen(store, &regs);
    if (rc != CKDS_OK) return rc;
  }
  DesBlock kek[3];
  int rc;
  // True for a missing store and for one with no records. A store that exists but fails to read
  // has already returned, so it is not overwritten as new.
  if (regs.empty()) {
    // New store: keep an existing key-encrypting key, make one otherwise.
    rc = Existe(kek_path) ? LeeKek(kek_path, kek) : CreaKek(kek_path, kek);
    if (rc != CKDS_OK) return rc;
    // OcultaHMK writes 16 records through regs.data(), so they must exist first. In the other
    // branch RevelaHMK has already failed if one is missing.
    regs.resize(CKDS_REGISTROS_HMK);
  } else {
    DesBlock vieja[2];
    rc = RevelaHMK(regs, kek_path, vieja);
    if (rc != CKDS_OK) {
      Borra(&regs);
      return rc;
    }
    // The key-encrypting key stays the same: RevelaHMK has just proved it against the old master
    // key, and it will hide the new one.
    rc = LeeKek(kek_path, kek);
    if (rc != CKDS_OK) {
      DesBorra(vieja, sizeof vieja);
      Borra(&regs);
      return rc;
    }
    Hmk hv;
    Hmk hn;
    PreparaHmk(vieja, &hv);
    PreparaHmk(hmk, &hn);
    DesBorra(vieja, sizeof vieja);
    // Starts at 16 because records 0 to 15 are not key entries; OcultaHMK rewrites them below.
    for (size_t i = CKDS_REGISTROS_HMK; i < regs.size() && rc == CKDS_OK; ++i) {
      RegistroCkds& r = regs[i];
      std::string why;
      // Checked before converting, so HexToBlock gets 16 hexadecimal digits and its result needs
      // no test.
      if (!CkdsRegistroValido(r, &why)) {
        Detalle(store + ": registro " + std::to_string(i) + " corrupto: " + why);
        rc = CKDS_CORRUPTO;
        break;
      }
      char* campos[2] = {r.clave1, r.clave2};
      for (char* campo : campos) {
        // A zero second field marks a single-key entry. Re-enciphering it would give other digits
        // and turn the entry into a two-key one. The first field is always converted.
        if (campo == r.clave2 && std::memcmp(campo, CKDS_CLAVE_CERO, 16) == 0) continue;
        DesBlock b;
        HexToBlock(campo, &b);
        DesBlock clara = DescifraHmk(hv, b);
        b = CifraHmk(hn, clara);
        DesBorra(&clara, sizeof clara);
        char hex[17];
        BlockToHex(&b, hex);
        // Copies 16 of the 17 bytes: the terminating NUL would overwrite the first byte of clave2,
        // or the line feed after it.
        std::memcpy(campo, hex, 16);
      }
    }
    DesBorra(&hv, sizeof hv);
    DesBorra(&hn, sizeof hn);
    if (rc != CKDS_OK) {
      DesBorra(kek, sizeof kek);
      Borra(&regs);
      return rc;
    }
  }
  rc = OcultaHMK(hmk, kek, regs.data());
  DesBorra(kek, sizeof kek);
  if (rc == CKDS_OK) rc = EscribeAlmacen(regs);
  Borra(&regs);
  // Only after the rename has succeeded; on any failure the process keeps the master key that
  // matches the store on disk.
  if (rc == CKDS_OK) CkdsFijaHmk(hmk);
  return rc;
}

int CkdsComparaHMK(const DesBlock hmk[2]) {
  DesBlock en_uso[2];
  if (CkdsHmkEnUso(en_uso) != CKDS_OK) return 2;
  // Differences are gathered over all four words without an early exit, so the time taken does not
  // show where they differ. Parity bits count: keys that differ only there give 1, though they
  // encipher alike.
  uint32_t diff = 0;
  for (int i = 0; i < 2; ++i) diff |= (en_uso[i].h[0] ^ hmk[i].h[0]) | (en_uso[i].h[1] ^ hmk[i].h[1]);
  DesBorra(en_uso, sizeof en_uso);
  return diff == 0 ? 0 : 1;
}

int CkdsLeeHMKFichero(const char* store_path, const char* kek_path, DesBlock hmk[2]) {
  std::vector<RegistroCkds> regs;
  int rc = LeeAlmacen(store_path, &regs);
  if (rc != CKDS_OK) return rc;
  rc = RevelaHMK(regs, kek_path, hmk);
  // Wiped whether or not the master key could be revealed.
  Borra(&regs);
  return rc;
}

int CkdsLeeHMKFicheroSimple(const char* store_path, const char* kek_path, DesBlock hmk[2]) {
  FILE* f = std::fopen(store_path, "rb");
  if (f == nullptr) {
    Detalle(std::string(store_path) + ": " + std::strerror(errno));
    return CKDS_NO_ABRE;
  }
  char reg[CKDS_REGISTRO_SIMPLE];
  char digitos[CKDS_DIGITOS_HMK + 1];
  int rc = CKDS_OK;
  // Reads only the first 16 records, which must be in order. Record r fills digitos 3r to 3r + 2:
  // for r = 2, j = 1 the position is (14 + 11 + 5) % 32 % 16 = 14, so reg[28] goes to digitos[7].
  for (int r = 0; r < CKDS_REGISTROS_HMK && rc == CKDS_OK; ++r) {
    char label[15];
    std::snprintf(label, sizeof label, "%s%02d", CKDS_PREFIJO_HMK, r);
    if (std::fread(reg, 1, sizeof reg, f) != sizeof reg) {
      Detalle("almacen simple sin registros de clave maestra");
      rc = CKDS_HMK;
    } else if (std::memcmp(reg, label, 14) != 0 || reg[CKDS_REGISTRO_SIMPLE - 1] != '\n') {
      Detalle("registro " + std::to_string(r) + " de clave maestra corrupto");
      rc = CKDS_CORRUPTO;
    } else {
      for (int j = 0; j < CKDS_DIGITOS_POR_REGISTRO; ++j)
        digitos[r * CKDS_DIGITOS_POR_REGISTRO + j] = reg[14 + CkdsPosicionHMKSimple(r, j)];
    }
  }
  std::fclose(f);
  DesBorra(reg, sizeof reg);
  if (rc == CKDS_OK) {
    digitos[CKDS_DIGITOS_HMK] = '\0';
    rc = RevelaHMKDigitos(digitos, kek_path, hmk);
  }
  // Reached on failure as well, since the records read before the bad one have already left digits
  // here.
  DesBorra(digitos, sizeof digitos);
  return rc;
}
