// The DES key store: master key, label look-up, key making and
// re-enciphering, and DES / triple-DES operations on buffers.
#include "keystore/ckds.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/misc/es_fd.h"
#include "common/misc/hex.h"
#include "keystore/ckds_interno.h"
#include "keystore/ckds_rutas.h"

namespace ckds_interno {

void (*g_antes_de_renombrar)() = nullptr;

namespace {
// One string per thread, so a failure in one thread cannot replace the explanation another is
// about to read. Success does not clear it, so it is meaningful only right after a failed call.
thread_local std::string t_detalle;

// Serves both as the starting chaining value and as the plaintext of the master key's check value.
constexpr DesBlock kCero{{0, 0}};

DesBlock Xor(DesBlock a, DesBlock b) { return DesBlock{{a.h[0] ^ b.h[0], a.h[1] ^ b.h[1]}}; }

}  // namespace

// Two schedules are enough because K1 is used for both the first and the last step. The result is
// as sensitive as the keys, so the callers with a local copy wipe it.
void PreparaHmk(const DesBlock hmk[2], Hmk* out) {
  des_schedule(&hmk[0], &out->k1);
  des_schedule(&hmk[1], &out->k2);
}

DesBlock CifraHmk(const Hmk& h, DesBlock x) {
  return DesCifraBloque(h.k1, DesDescifraBloque(h.k2, DesCifraBloque(h.k1, x)));
}

// Undoes CifraHmk by running the inverse steps in reverse order; with K1 at both ends only the
// direction of each step changes.
DesBlock DescifraHmk(const Hmk& h, DesBlock x) {
  return DesDescifraBloque(h.k1, DesCifraBloque(h.k2, DesDescifraBloque(h.k1, x)));
}

// getrandom may deliver fewer bytes than requested or be interrupted by a signal, so the loop
// continues from where it stopped. On false the output may be partly filled and must not be used.
bool Aleatorio(void* out, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void Detalle(const std::string& texto) { t_detalle = texto; }

const std::string& DetalleActual() { return t_detalle; }

// Reads the whole store in one go. On each failure `regs` is left empty; an empty file is a
// success with zero records, so callers that need the master key check the count themselves.
int LeeAlmacen(const std::string& path, std::vector<RegistroCkds>* regs) {
  regs->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Detalle(path + ": " + std::strerror(errno));
    return CKDS_NO_ABRE;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    Detalle(path + ": " + std::strerror(errno));
    close(fd);
    return CKDS_ERROR_LECTURA;
  }
  // With 47-byte records, 94 bytes give two records while 95 are refused. The upper limit is
  // checked before the resize, so a huge file cannot cause a huge allocation.
  if (st.st_size % static_cast<off_t>(CKDS_REGISTRO) != 0 ||
      st.st_size / static_cast<off_t>(CKDS_REGISTRO) > CKDS_MAX_REGISTROS) {
    Detalle(path + ": tamano " + std::to_string(st.st_size) + " no es un numero entero de registros de " +
            std::to_string(CKDS_REGISTRO) + " bytes");
    close(fd);
    return CKDS_TAMANO;
  }
  regs->resize(static_cast<size_t>(st.st_size) / CKDS_REGISTRO);
  const size_t size = static_cast<size_t>(st.st_size);
  const ssize_t got = FdLeerTodo(fd, regs->data(), size);
  // The file can shrink between fstat and the read, so a short count is an error too. errno is
  // quoted only for a negative result, as a short read does not set it.
  if (got != static_cast<ssize_t>(size)) {
    Detalle(path + ": lectura incompleta" + (got < 0 ? std::string(": ") + std::strerror(errno) : ""));
    close(fd);
    regs->clear();
    return CKDS_ERROR_LECTURA;
  }
  close(fd);
  return CKDS_OK;
}

// Linear scan that returns the first match, or -1. The label is compared as exactly 14 bytes with
// no terminator, so shorter labels must already be padded.
long BuscaLabel(const std::vector<RegistroCkds>& regs, const char label[14]) {
  for (size_t i = 0; i < regs.size(); ++i) {
    // Master-key records are passed over only when they sit at their own index; any other record
    // in that range is compared like the rest.
    if (i < CKDS_REGISTROS_HMK && CkdsEsRegistroHMK(regs[i], static_cast<int>(i))) continue;
    if (std::memcmp(regs[i].label, label, 14) == 0) return static_cast<long>(i);
  }
  return -1;
}

// A missing file and malformed contents both give CKDS_HMK; only the detail text tells them apart.
// On failure some of `kek` may already be filled.
int LeeKek(const std::string& path, DesBlock kek[3]) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Detalle("clave de cifrado de la clave maestra " + path + ": " + std::strerror(errno));
    return CKDS_HMK;
  }
  char buf[64];
  const ssize_t got = FdLeerTodo(fd, buf, sizeof buf);
  close(fd);
  // 48 digits, optionally followed by a line end.
  bool ok = got >= 48;
  for (ssize_t i = 48; ok && i < got; ++i) ok = buf[i] == '\n' || buf[i] == '\r';
  ok = ok && HexToBlock(buf, &kek[0]) && HexToBlock(buf + 16, &kek[1]) && HexToBlock(buf + 32, &kek[2]);
  // Wiped before the result is tested, so the digits leave the stack on both paths.
  DesBorra(buf, sizeof buf);
  if (!ok) {
    Detalle("clave de cifrado de la clave maestra " + path + ": no son 48 digitos hexadecimales");
    return CKDS_HMK;
  }
  return CKDS_OK;
}

int CreaKek(const std::string& path, DesBlock kek[3]) {
  for (int i = 0; i < 3; ++i) {
    unsigned char b[8];
    if (!Aleatorio(b, sizeof b)) {
      Detalle("sin datos aleatorios del sistema");
      return CKDS_ALEATORIO;
    }
    BytesToBlock(b, &kek[i]);
    SetOddParity(&kek[i]);
    DesBorra(b, sizeof b);
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = path.substr(0, slash);
    // Creates only the last directory level; an existing directory is fine, but a missing parent
    // is a write error. The slash > 0 test skips paths directly under the root.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      Detalle(dir + ": " + std::strerror(errno));
      return CKDS_ERROR_ESCRITURA;
    }
  }
  // O_EXCL refuses to replace an existing key file: overwriting it would make a master key
  // enciphered under the old one unreadable. Mode 0600 applies from creation, so there is no
  // moment with wider access.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    Detalle("clave de cifrado de la clave maestra " + path + ": " + std::strerror(errno));
    return CKDS_ERROR_ESCRITURA;
  }
  char text[49];
  // The three keys go to offsets 0, 16 and 32 and the line end to 48, which is the layout LeeKek
  // accepts.
  for (int i = 0; i < 3; ++i) BlockToHex(&kek[i], text + 16 * i);
  text[48] = '\n';
  // fsync comes before success is reported, so that no master key gets stored under a key that a
  // crash could still lose.
  const bool ok = write(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text) && fsync(fd) == 0;
  DesBorra(text, sizeof text);
  close(fd);
  if (!ok) {
    // A partial file left behind would make the next attempt fail on O_EXCL.
    unlink(path.c_str());
    Detalle("clave de cifrado de la clave maestra " + path + ": error de escritura");
    return CKDS_ERROR_ESCRITURA;
  }
  return CKDS_OK;
}

namespace {

// Three-key triple DES in CBC over `n` blocks from a zero chaining value.
void KekCifra(const DesBlock kek[3], DesBlock* b, int n, bool cifrar) {
  DesSchedule s[3];
  for (int i = 0; i < 3; ++i) des_schedule(&kek[i], &s[i]);
  DesBlock cv = kCero;
  for (int i = 0; i < n; ++i) {
    if (cifrar) {
      const DesBlock x = Xor(b[i], cv);
      b[i] = DesCifraBloque(s[2], DesDescifraBloque(s[1], DesCifraBloque(s[0], x)));
      cv = b[i];
    } else {
      // The ciphertext is saved first because b[i] is overwritten in place and the next block
      // needs the original as its chaining value.
      const DesBlock c = b[i];
      b[i] = Xor(DesDescifraBloque(s[0], DesCifraBloque(s[1], DesDescifraBloque(s[2], c))), cv);
      cv = c;
    }
  }
  DesBorra(s, sizeof s);
}

// Treats the two 16-character key fields as one run of positions 0 to 31: position 5 is clave1[5],
// position 20 is clave2[4].
char* CampoClave(RegistroCkds& r, int pos) { return pos < 16 ? r.clave1 + pos : r.clave2 + (pos - 16); }
const char* CampoClave(const RegistroCkds& r, int pos) {
  return pos < 16 ? r.clave1 + pos : r.clave2 + (pos - 16);
}

}  // namespace

// Collects the enciphered digits scattered over the master-key records, then lets RevelaHMKDigitos
// decipher and check them. Each record must be valid and at its own index, since the index decides
// where its digits are found.
int RevelaHMK(const std::vector<RegistroCkds>& regs, const std::string& kek_path, DesBlock hmk[2]) {
  if (regs.size() < static_cast<size_t>(CKDS_REGISTROS_HMK)) {
    Detalle("ckds.des sin registros de clave maestra (" + std::to_string(regs.size()) + " registros)");
    return CKDS_HMK;
  }
  char digitos[CKDS_DIGITOS_HMK + 1];
  for (int r = 0; r < CKDS_REGISTROS_HMK; ++r) {
    std::string why;
    if (!CkdsEsRegistroHMK(regs[r], r) || !CkdsRegistroValido(regs[r], &why)) {
      Detalle("registro " + std::to_string(r) + " de clave maestra corrupto" + (why.empty() ? "" : ": " + why));
      return CKDS_CORRUPTO;
    }
    for (int j = 0; j < CKDS_DIGITOS_POR_REGISTRO; ++j) {
      digitos[r * CKDS_DIGITOS_POR_REGISTRO + j] = *CampoClave(regs[r], CkdsPosicionHMK(r, j));
    }
  }
  digitos[CKDS_DIGITOS_HMK] = '\0';
  const int rc = RevelaHMKDigitos(digitos, kek_path, hmk);
  DesBorra(digitos, sizeof digitos);
  return rc;
}

// Expects 48 hex digits: K1, K2 and a check value, enciphered together. `hmk` is written only once
// the check value agrees, so a failure leaves the caller's blocks untouched.
int RevelaHMKDigitos(const char* digitos, const std::string& kek_path, DesBlock hmk[2]) {
  DesBlock kek[3];
  int rc = LeeKek(kek_path, kek);
  if (rc != CKDS_OK) return rc;
  DesBlock b[3];
  for (int i = 0; i < 3; ++i) {
    if (!HexToBlock(digitos + 16 * i, &b[i])) {
      DesBorra(kek, sizeof kek);
      Detalle("registros de clave maestra con digitos no hexadecimales");
      return CKDS_CORRUPTO;
    }
  }
  KekCifra(kek, b, 3, false);
  DesBorra(kek, sizeof kek);
  Hmk h;
  PreparaHmk(b, &h);
  // The third block should equal the encipherment of a zero block under the recovered master key.
  // A wrong key-encrypting key or altered digits give different blocks, and the comparison fails.
  const DesBlock kcv = CifraHmk(h, kCero);
  DesBorra(&h, sizeof h);
  if (kcv.h[0] != b[2].h[0] || kcv.h[1] != b[2].h[1]) {
    DesBorra(b, sizeof b);
    Detalle("la clave maestra de ckds.des no corresponde a la clave de cifrado " + kek_path +
            " (otra clave o registros alterados)");
    return CKDS_HMK;
  }
  hmk[0] = b[0];
  hmk[1] = b[1];
  DesBorra(b, sizeof b);
  return CKDS_OK;
}

// The inverse of RevelaHMK: appends the check value, enciphers the three blocks and spreads their
// hex digits over the records. It works only in memory; storing the records is up to the caller.
int OcultaHMK(const DesBlock hmk[2], const DesBlock kek[3], RegistroCkds out[CKDS_REGISTROS_HMK]) {
  Hmk h;
  PreparaHmk(hmk, &h);
  DesBlock b[3] = {hmk[0], hmk[1], CifraHmk(h, kCero)};
  DesBorra(&h, sizeof h);
  KekCifra(kek, b, 3, true);
  char digitos[CKDS_DIGITOS_HMK + 1];
  for (int i = 0; i < 3; ++i) BlockToHex(&b[i], digitos + 16 * i);
  unsigned char relleno[CKDS_REGISTROS_HMK * 32];
  if (!Aleatorio(relleno, sizeof relleno)) {
    Detalle("sin datos aleatorios del sistema");
    return CKDS_ALEATORIO;
  }
  for (int r = 0; r < CKDS_REGISTROS_HMK; ++r) {
    RegistroCkds& reg = out[r];
    char label[15];
    std::snprintf(label, sizeof label, "%s%02d", CKDS_PREFIJO_HMK, r);
    std::memcpy(reg.label, label, 14);
    // All 32 positions get random hex digits first, and the real ones are then put over them. The
    // reverse order would destroy the master key's digits.
    for (int p = 0; p < 32; ++p) *CampoClave(reg, p) = HexDigito(relleno[r * 32 + p], true);
    for (int j = 0; j < CKDS_DIGITOS_POR_REGISTRO; ++j) {
      *CampoClave(reg, CkdsPosicionHMK(r, j)) = digitos[r * CKDS_DIGITOS_POR_REGISTRO + j];
    }
    reg.fin = '\n';
  }
  DesBorra(digitos, sizeof digitos);
  DesBorra(b, sizeof b);
  return CKDS_OK;
}

}  // namespace ckds_interno

using namespace ckds_interno;

namespace {

// The process's master key.
std::mutex g_mu;
// g_hmk and g_sched hold a usable key only while this is true; all three are read and changed
// under g_mu.
bool g_cargada = false;
DesBlock g_hmk[2];
Hmk g_sched;

// Loads the master key when needed and copies its schedules.
int HmkActual(Hmk* out) {
  const int rc = carga_hmk();
  if (rc != CKDS_OK) return rc;
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_cargada) return CKDS_HMK;  // forgotten in between
  *out = g_sched;
  return CKDS_OK;
}

// The label's entry with its keys in clear. 90 or the look-up code.
struct ClavesLabel {
  // The destructor wipes the schedules, so callers need no cleanup on their early returns.
  int n = 0;
  DesSchedule k[2];
  ~ClavesLabel() { DesBorra(k, sizeof k); }
};

// Reads the entry from the store on each call and turns its one or two keys from master-key form
// into schedules. The clear key exists only between deciphering and scheduling.
int ClavesDeLabel(const char* label, const Hmk& h, ClavesLabel* out) {
  DesKeySet set;
  const int rc = find_key_record(label, &set, nullptr);
  if (rc != CKDS_OK) return rc;
  out->n = set.n;
  for (int i = 0; i < set.n && i < 2; ++i) {
    DesBlock clara = DescifraHmk(h, set.k[i]);
    des_schedule(&clara, &out->k[i]);
    DesBorra(&clara, sizeof clara);
  }
  DesBorra(&set, sizeof set);
  return CKDS_OK;
}

DesBlock CifraLabel(const ClavesLabel& l, DesBlock x) {
  // An entry with one key uses plain DES; with two, the first key is used at both ends.
  if (l.n == 1) return DesCifraBloque(l.k[0], x);
  return DesCifraBloque(l.k[0], DesDescifraBloque(l.k[1], DesCifraBloque(l.k[0], x)));
}

DesBlock DescifraLabel(const ClavesLabel& l, DesBlock x) {
  if (l.n == 1) return DesDescifraBloque(l.k[0], x);
  return DesDescifraBloque(l.k[0], DesCifraBloque(l.k[1], DesDescifraBloque(l.k[0], x)));
}

DesBlock LeeBloque(const unsigned char* p) {
  DesBlock b;
  BytesToBlock(p, &b);
  return b;
}

void EscribeBloque(DesBlock b, unsigned char* p) { BlockToBytes(&b, p); }

// CBC / ECB over a buffer with the key store's rule for a final partial
// block. `enc` and `dec` encipher and decipher one block.
template <class Enc, class Dec>
void Procesa(bool cifrar, const Enc& enc, const Dec& dec, unsigned char* buf, long len, DesBlock* icv, int mode) {
  const bool cbc = mode == CKDS_MODO_CBC;
  // A local copy is chained, and the caller's block is updated only at the end. That is how
  // consecutive calls continue one stream: two CBC calls of 4096 bytes give the same bytes as one
  // of 8192.
  DesBlock cv = icv != nullptr ? *icv : kCero;
  long i = 0;
  for (; i + 8 <= len; i += 8) {
    const DesBlock in = LeeBloque(buf + i);
    if (cifrar) {
      const DesBlock out = enc(cbc ? Xor(in, cv) : in);
      EscribeBloque(out, buf + i);
      // Updated in ECB mode as well, because the partial-block step below depends on it.
      cv = out;
    } else {
      const DesBlock plain = dec(in);
      EscribeBloque(cbc ? Xor(plain, cv) : plain, buf + i);
      // `in` is a copy taken before the buffer was overwritten, so the next block chains from the
      // ciphertext in both directions.
      cv = in;
    }
  }
  // For 20 bytes the loop covers 0 to 15 and the last 4 are XORed with the first 4 bytes of
  // enc(cv). Deciphering also calls `enc`: cv is the last ciphertext block either way, so the same
  // XOR undoes itself. Splitting a stream anywhere but at a multiple of 8 therefore changes the
  // result.
  if (i < len) {
    unsigned char s[8];
    EscribeBloque(enc(cv), s);
    for (long j = 0; i + j < len; ++j) buf[i + j] ^= s[j];
    DesBorra(s, sizeof s);
    cv = kCero;
  }
  if (icv != nullptr) *icv = cv;
}

int CompruebaBuffer(const unsigned char* buf, long len) {
  // A null buffer is accepted only with length zero, which ciphers nothing.
  if (len < 0 || (len > 0 && buf == nullptr)) {
    Detalle("longitud de datos invalida (" + std::to_string(len) + ")");
    return CKDS_TAMANO;
  }
  return CKDS_OK;
}

// The arguments are checked before the master key is requested, so a bad length never touches the
// store. The key is deciphered from master-key form once, and its clear form is wiped as soon as
// the schedule exists.
int DesSimple(bool cifrar, const DesBlock* key, unsigned char* buf, long len, DesBlock* icv, int mode) {
  int rc = CompruebaBuffer(buf, len);
  if (rc != CKDS_OK) return rc;
  Hmk h;
  rc = HmkActual(&h);
  if (rc != CKDS_OK) return rc;
  DesBlock clara = DescifraHmk(h, *key);
  DesBorra(&h, sizeof h);
  DesSchedule ks;
  des_schedule(&clara, &ks);
  DesBorra(&clara, sizeof clara);
  Procesa(
      cifrar, [&](DesBlock x) { return DesCifraBloque(ks, x); }, [&](DesBlock x) { return DesDescifraBloque(ks, x); },
      buf, len, icv, mode);
  DesBorra(&ks, sizeof ks);
  return CKDS_OK;
}

int DesTriple(bool cifrar, const DesKeySet* set, unsigned char* buf, long len, DesBlock* icv, int mode) {
  // Rejected before set->k is read, since the count selects which entries are used below.
  if (set == nullptr || set->n < 2 || set->n > 3) {
    Detalle("triple DES con un juego de " + std::to_string(set == nullptr ? 0 : set->n) + " claves");
    return CKDS_TDES_UNA_CLAVE;
  }
  int rc = CompruebaBuffer(buf, len);
  if (rc != CKDS_OK) return rc;
  Hmk h;
  rc = HmkActual(&h);
  if (rc != CKDS_OK) return rc;
  DesSchedule ks[3];
  for (int i = 0; i < 3; ++i) {
    // With two keys, i = 2 selects k[0] again, giving K1 K2 K1; with three, each index selects its
    // own key.
    const DesBlock& m = set->k[(set->n == 2 && i == 2) ? 0 : i];
    DesBlock clara = DescifraHmk(h, m);
    des_schedule(&clara, &ks[i]);
    DesBorra(&clara, sizeof clara);
  }
  DesBorra(&h, sizeof h);
  Procesa(
      cifrar,
      [&](DesBlock x) { return DesCifraBloque(ks[2], DesDescifraBloque(ks[1], DesCifraBloque(ks[0], x))); },
      [&](DesBlock x) { return DesDescifraBloque(ks[0], DesCifraBloque(ks[1], DesDescifraBloque(ks[2], x))); }, buf,
      len, icv, mode);
  DesBorra(ks, sizeof ks);
  return CKDS_OK;
}

}  // namespace

// g_mu is held through the whole load, so threads arriving together cause a single read of the
// files. Nothing called from here may take g_mu again.
int carga_hmk() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_cargada) return CKDS_OK;
  std::vector<RegistroCkds> regs;
  int rc = LeeAlmacen(CkdsRutaAlmacen(), &regs);
  if (rc != CKDS_OK) return rc;
  DesBlock hmk[2];
  rc = RevelaHMK(regs, CkdsRutaKek(), hmk);
  // Wiped before the result is examined, so the records leave memory on failure too.
  DesBorra(regs.data(), regs.size() * sizeof(RegistroCkds));
  if (rc != CKDS_OK) return rc;
  g_hmk[0] = hmk[0];
  g_hmk[1] = hmk[1];
  PreparaHmk(hmk, &g_sched);
  DesBorra(hmk, sizeof hmk);
  // Set only after the key and its schedules are complete; the earlier returns leave it false, so
  // the next call retries.
  g_cargada = true;
  return CKDS_OK;
}

// Calls already past HmkActual finish with their own copy of the schedules; later ones load the
// key again from the store.
void CkdsOlvidaHMK() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_cargada = false;
  DesBorra(g_hmk, sizeof g_hmk);
  DesBorra(&g_sched, sizeof g_sched);
}

// Used by the writers: the master key in use, or 99.
int CkdsHmkEnUso(DesBlock hmk[2]) {
  const int rc = carga_hmk();
  if (rc != CKDS_OK) return rc;
  std::lock_guard<std::mutex> lock(g_mu);
  // Another thread may have forgotten the key after carga_hmk released the lock.
  if (!g_cargada) return CKDS_HMK;
  hmk[0] = g_hmk[0];
  hmk[1] = g_hmk[1];
  return CKDS_OK;
}

// Used by the writers after installing a new master key.
void CkdsFijaHmk(const DesBlock hmk[2]) {
  // Replaces the key in memory without reading the store; afterwards carga_hmk returns at once
  // with this key in place.
  std::lock_guard<std::mutex> lock(g_mu);
  g_hmk[0] = hmk[0];
  g_hmk[1] = hmk[1];
  PreparaHmk(hmk, &g_sched);
  g_cargada = true;
}

// The store is read afresh on each look-up, so changes to the file are seen without any cache to
// refresh. `set` and `offset` are written only on success.
int find_key_record(const char* label, DesKeySet* set, long* offset) {
  char l14[14];
  if (label == nullptr || !CkdsLabel(label, l14)) {
    Detalle("label invalido");
    return CKDS_NO_ENCONTRADA;
  }
  const std::string path = CkdsRutaAlmacen();
  std::vector<RegistroCkds> regs;
  const int rc = LeeAlmacen(path, &regs);
  if (rc != CKDS_OK) return rc;
  const long i = BuscaLabel(regs, l14);
  if (i < 0) {
    Detalle("label '" + std::string(l14, 14) + "' no encontrado en " + path);
    return CKDS_NO_ENCONTRADA;
  }
  const RegistroCkds& r = regs[static_cast<size_t>(i)];
  std::string why;
  // Only the matching record is validated, so a malformed one elsewhere does not block other
  // labels.
  if (!CkdsRegistroValido(r, &why)) {
    Detalle(path + ": registro " + std::to_string(i) + " ('" + std::string(l14, 14) + "') corrupto: " + why);
    DesBorra(regs.data(), regs.size() * sizeof(RegistroCkds));
    return CKDS_CORRUPTO;
  }
  DesKeySet out{};
  HexToBlock(r.clave1, &out.k[0]);
  out.n = 1;
  // An all-zero second field means the entry has a single key; out.k[1] then keeps its zero
  // initial value.
  if (std::memcmp(r.clave2, CKDS_CLAVE_CERO, 16) != 0) {
    HexToBlock(r.clave2, &out.k[1]);
    out.n = 2;
  }
  DesBorra(regs.data(), regs.size() * sizeof(RegistroCkds));
  *set = out;
  // For record 16 this gives 16 * 47 + 14 = 766.
  if (offset != nullptr) *offset = i * static_cast<long>(CKDS_REGISTRO) + static_cast<long>(CKDS_OFF_CLAVE1);
  return CKDS_OK;
}

// Both outputs are made from the same clear key, which lives only in `k`. The label is resolved
// before the key is drawn, so an unknown label leaves the outputs untouched.
int GenDesKey(DesBlock* hmk_form, DesBlock* label_form, const char* label) {
  Hmk h;
  int rc = HmkActual(&h);
  if (rc != CKDS_OK) return rc;
  ClavesLabel l;
  rc = ClavesDeLabel(label, h, &l);
  if (rc == CKDS_OK) {
    DesBlock k;
    rc = MakeOddParityKey(&k);
    if (rc == CKDS_OK) {
      if (hmk_form != nullptr) *hmk_form = CifraHmk(h, k);
      if (label_form != nullptr) *label_form = CifraLabel(l, k);
    }
    DesBorra(&k, sizeof k);
  }
  DesBorra(&h, sizeof h);
  return rc;
}

// The key passes through clear form only in the local `k`. It is fully recovered before the output
// is written, so both pointers may refer to the same block.
int RecipherKey(const DesBlock* label_form, DesBlock* hmk_form, const char* label) {
  Hmk h;
  int rc = HmkActual(&h);
  if (rc != CKDS_OK) return rc;
  ClavesLabel l;
  rc = ClavesDeLabel(label, h, &l);
  if (rc == CKDS_OK) {
    DesBlock k = DescifraLabel(l, *label_form);
    *hmk_form = CifraHmk(h, k);
    DesBorra(&k, sizeof k);
  }
  DesBorra(&h, sizeof h);
  return rc;
}

int RecipherKeyToLabel(const DesBlock* hmk_form, DesBlock* label_form, const char* label) {
  Hmk h;
  int rc = HmkActual(&h);
  if (rc != CKDS_OK) return rc;
  ClavesLabel l;
  rc = ClavesDeLabel(label, h, &l);
  if (rc == CKDS_OK) {
    // The reverse path of RecipherKey: out of master-key form first, then under the label's keys.
    DesBlock k = DescifraHmk(h, *hmk_form);
    *label_form = CifraLabel(l, k);
    DesBorra(&k, sizeof k);
  }
  DesBorra(&h, sizeof h);
  return rc;
}

// On failure the block keeps its contents, so the return code must be checked before treating it
// as enciphered.
int EncipherHMK(DesBlock* block) {
  Hmk h;
  const int rc = HmkActual(&h);
  if (rc != CKDS_OK) return rc;
  *block = CifraHmk(h, *block);
  DesBorra(&h, sizeof h);
  return CKDS_OK;
}

// Needs neither the master key nor the store, so it works before either exists. The result is a
// key in clear, and wiping it falls to the caller.
int GenRandomKey(unsigned char out[8]) {
  DesBlock k;
  const int rc = MakeOddParityKey(&k);
  if (rc != CKDS_OK) return rc;
  BlockToBytes(&k, out);
  DesBorra(&k, sizeof k);
  return CKDS_OK;
}

int MakeOddParityKey(DesBlock* out) {
  unsigned char b[8];
  if (!Aleatorio(b, sizeof b)) {
    Detalle("sin datos aleatorios del sistema");
    return CKDS_ALEATORIO;
  }
  BytesToBlock(b, out);
  DesBorra(b, sizeof b);
  // DES does not use the lowest bit of each key byte, so fixing the parity there costs no key
  // strength: 0x5A, with four one bits, becomes 0x5B.
  SetOddParity(out);
  return CKDS_OK;
}

// `key` must be in master-key form; a clear key would be deciphered as if it were one, giving a
// different key and no error.
int CifrarDES(const DesBlock* key, unsigned char* buf, long len, DesBlock* icv, int mode) {
  return DesSimple(true, key, buf, len, icv, mode);
}

int DescifrarDES(const DesBlock* key, unsigned char* buf, long len, DesBlock* icv, int mode) {
  return DesSimple(false, key, buf, len, icv, mode);
}

int CifrarTDES(const DesKeySet* set, unsigned char* buf, long len, DesBlock* icv, int mode) {
  return DesTriple(true, set, buf, len, icv, mode);
}

// Uses the same key order as CifrarTDES, with the steps inverted in DesTriple. `icv` must start
// from the value used for enciphering, or the first block comes out wrong in CBC.
int DescifrarTDES(const DesKeySet* set, unsigned char* buf, long len, DesBlock* icv, int mode) {
  return DesTriple(false, set, buf, len, icv, mode);
}

// Returns string literals, so the pointer stays valid and needs no freeing.
const char* CkdsTextoError(int code) {
  switch (code) {
    case CKDS_OK: return "correcto";
    case CKDS_TDES_UNA_CLAVE: return "triple DES con un juego de una sola clave";
    case CKDS_NO_ABRE: return "no se puede abrir ckds.des";
    case CKDS_ERROR_LECTURA: return "error de lectura de ckds.des";
    case CKDS_ERROR_ESCRITURA: return "error de escritura de ckds.des";
    case CKDS_TAMANO: return "tamano incorrecto";
    case CKDS_CORRUPTO: return "registro de ckds.des corrupto";
    case CKDS_NO_ENCONTRADA: return "label no encontrado o ya existente";
    case CKDS_ALEATORIO: return "sin datos aleatorios del sistema";
    case CKDS_HMK: return "clave maestra no cargada o ilegible";
    default: return "codigo de ckds desconocido";
  }
}

// Points into this thread's own string, so a later failure on the same thread may change or
// invalidate it; copy the text to keep it.
const char* CkdsDetalleError() { return DetalleActual().c_str(); }
