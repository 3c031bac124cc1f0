// libclaves: key versions, their RSA key files and the exchange files with
// remote entities.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/estado/envvars.h"
#include "common/misc/ascii.h"
#include "common/misc/como_leido.h"
#include "common/misc/es_fd.h"
#include "common/misc/modos.h"
#include "crypto/mdigest.h"
#include "crypto/pkey.h"
#include "keystore/env_passwd.h"
#include "platform/claves/claves.h"
#include "platform/claves/claves_interno.h"
#include "platform/claves/fichero_clave.h"
#include "platform/claves/intercambio.h"
#include "platform/utiles/ficheros.h"

using namespace gcint;

namespace {

// Used by IncorporaClave for a remote subsystem not stored yet, when the caller's application is
// null, empty or starts with a blank.
constexpr char kAplicacionDefecto[] = "DIREZE";

// The path is passed to CreateDirDatos on each call, before anything reads or writes in it. It
// must stay equal to the cfg/.rsa path that EsDirectorioDeClaves builds, since the checks on the
// key directory depend on that match.
std::string DirClaves() {
  const std::string dir = EnvDirDatos() + "/cfg/.rsa";
  CreateDirDatos(dir.c_str());
  return dir;
}

// Local time as 14 digits, so 5 March 2024 at 09:07:02 gives "20240305090702". The buffer holds
// exactly those digits and the NUL. Callers copy it with the size of the record field, so that
// field may not exceed 15 bytes.
std::string Ahora() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char b[15];
  std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &tm);
  return b;
}

// Record fields have a fixed width and may fill it without a NUL, so the length comes from Largo
// and not from strlen.
std::string Texto(const char* p, size_t n) { return std::string(p, Largo(p, n)); }

// A 9-character code of letters and digits (it builds paths and file names).
bool CodigoValido(const char* p, size_t n) {
  // `n` is the width of the field, not the expected length: a code in a 10-byte field stops at its
  // NUL. An empty field has size 0 and fails the length test.
  const std::string c = Texto(p, n);
  if (c.size() != 9) return false;
  for (char ch : c) {
    if (!AsciiEsAlfanumerico(ch)) return false;
  }
  return true;
}

// The letter goes into labels and file names next to the codes, so it keeps to the same
// characters.
bool LetraValida(char c) { return AsciiEsAlfanumerico(c); }

// Both NUL and blank mean that the subsystem has no signer; `*letra` is then left as it was.
bool FirmanteDe(const SubsistemaGC& r, char* letra) {
  if (r.firmante == '\0' || r.firmante == ' ') return false;
  *letra = r.firmante;
  return true;
}

// The slots holding a version, in order.
std::vector<VersionClaveGC> Versiones(const SubsistemaGC& r) {
  // Version 0 marks an empty slot. Empty slots are skipped, so an index in the result need not be
  // the slot number in the record.
  std::vector<VersionClaveGC> v;
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const VersionClaveGC s = GCVersion(r, i);
    if (s.version != 0) v.push_back(s);
  }
  return v;
}

// Puts `nueva` into the record's slots in ascending version order; with
// three versions already, the oldest is dropped. False when the new version
// is older than all three.
bool InsertaVersion(SubsistemaGC* r, const VersionClaveGC& nueva) {
  std::vector<VersionClaveGC> v = Versiones(*r);
  // Relies on the slots being in ascending order already. With 3, 5 and 7 held, version 6 goes in
  // at position 2 and 3 is dropped, leaving 5, 6, 7; version 2 would go in at position 0 and is
  // refused with the record unchanged. An equal version would be inserted a second time, so
  // callers look for it with SlotDeVersion or pass a number above the highest.
  size_t pos = 0;
  while (pos < v.size() && v[pos].version < nueva.version) ++pos;
  v.insert(v.begin() + static_cast<long>(pos), nueva);
  if (v.size() > static_cast<size_t>(GC_VERSIONES)) {
    if (pos == 0) return false;
    v.erase(v.begin());
  }
  // Every slot is rewritten, and those past the last version are zeroed, so no stale version stays
  // behind.
  for (int i = 0; i < GC_VERSIONES; ++i) GCPonVersion(r, i, i < static_cast<int>(v.size()) ? v[i] : VersionClaveGC{});
  return true;
}

// Looking for version 0 finds the first empty slot, so a caller that takes the number from outside
// must rule out 0 itself.
int SlotDeVersion(const SubsistemaGC& r, int version) {
  for (int i = 0; i < GC_VERSIONES; ++i) {
    if (GCVersion(r, i).version == version) return i;
  }
  return -1;
}

// Changes the state and stamps the modification time together; `slot` must be a valid index, as -1
// is not checked here.
void PonEstado(SubsistemaGC* r, int slot, int estado) {
  VersionClaveGC v = GCVersion(*r, slot);
  v.estado = static_cast<int16_t>(estado);
  const std::string ahora = Ahora();
  std::memcpy(v.modificacion, ahora.c_str(), sizeof v.modificacion);
  GCPonVersion(r, slot, v);
}

// Key-file name of a version.
int NombreClave(const SubsistemaGC& r, int version, std::string* nombre) {
  char label[GC_LABEL_VERSION];
  // The label and two version digits form the name: label "PAABC123456" with version 7 gives
  // "PAABC12345607". `*nombre` is set only on success.
  const int rc = Label(r, version, label);
  if (rc != 0) return rc;
  *nombre = label;
  return 0;
}

// What the last key file written by this thread replaced ("la clave
// anterior queda en ..."), for GCDameClaveAnterior.
thread_local std::string t_anterior;

// Writes a version's key file (EscribeClave: a file already under its name
// is kept beside it, a public key never replaces a private one). 0, or
// GC_ERR_CLAVE with the reason.
int EscribeVersion(EVP_PKEY* key, const std::string& nombre, bool publica, const char* password) {
  const std::string dir = DirClaves();
  std::string guardada, error;
  if (!EscribeClave(key, dir.c_str(), nombre, publica, password, &guardada, &error)) return Falla(GC_ERR_CLAVE, error);
  // `guardada` is empty when the name was free or already held the same bytes, and t_anterior then
  // keeps its value. That is why the entry points that write keys clear it first.
  if (!guardada.empty()) t_anterior = AvisoClaveGuardada(dir.c_str(), guardada);
  return 0;
}

// The private key of an own or association version.
int LeePrivada(const SubsistemaGC& r, int version, EVP_PKEY** key) {
  std::string nombre;
  // An association carries the label of its own subsystem, so both lead to the same private key
  // file.
  int rc = NombreClave(r, version, &nombre);
  if (rc != 0) return rc;
  // The file password is looked up by the local code alone, so all the subsystems of one local
  // share it. On success the caller owns `*key` and must free it.
  const char* pw = env_passwd(Texto(r.local, sizeof r.local).c_str());
  if (pw == nullptr) return Falla(GC_ERR_CLAVE, "sin clave de fichero para el local");
  char err[QVNCR_ERR_SIZE];
  *key = QVNCR_PKEY_read(DirClaves().c_str(), nombre.c_str(), 0, pw, err);
  if (*key == nullptr) return Falla(GC_ERR_CLAVE, err);
  return 0;
}

// Works like LeePrivada but asks for the public form, which needs no password. The caller frees
// `*key`.
int LeePublica(const SubsistemaGC& r, int version, EVP_PKEY** key) {
  std::string nombre;
  int rc = NombreClave(r, version, &nombre);
  if (rc != 0) return rc;
  char err[QVNCR_ERR_SIZE];
  *key = QVNCR_PKEY_read(DirClaves().c_str(), nombre.c_str(), 1, nullptr, err);
  if (*key == nullptr) return Falla(GC_ERR_CLAVE, err);
  return 0;
}

// Both buffers have the same size, which is why one `sizeof m` serves for the two. The outputs are
// touched only on success.
int Exporta(EVP_PKEY* key, std::string* modulo, std::string* exponente) {
  char m[GC_HEX_CLAVE], e[GC_HEX_CLAVE], err[QVNCR_ERR_SIZE];
  if (QVNCR_PKEY_export_rsa(key, m, e, sizeof m, err) != 1) return Falla(GC_ERR_CLAVE, err);
  *modulo = m;
  *exponente = e;
  return 0;
}

// `*len` goes in as the capacity of `out` and comes back as the digest length, so every caller
// must supply a buffer of at least 64 bytes.
int Digesto(const std::string& datos, unsigned char* out, size_t* len) {
  char err[QVNCR_ERR_SIZE];
  *len = 64;
  if (QVNCR_MD_hash(ALG_HASH_SHA256, datos.data(), datos.size(), out, len, err) != 1)
    return Falla(GC_ERR_CLAVE, err);
  return 0;
}

// Reads and decodes an exchange file.
int LeeFichero(const char* path, IntercambioGC* f, std::string* firmado) {
  if (path == nullptr || path[0] == '\0') return GC_ERR_ARGUMENTO;
  FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) return Falla(GC_ERR_FICHERO_ES, std::string(path) + ": " + std::strerror(errno));
  std::string bytes;
  char buf[4096];
  size_t n;
  // Reading stops soon after the limit is passed, so an oversized file costs at most about one
  // extra buffer of memory before it is refused below.
  const size_t maximo = GC_REGISTRO_INTERCAMBIO * GC_MAX_REGISTROS_INTERCAMBIO;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0 && bytes.size() <= maximo) bytes.append(buf, n);
  // The error flag has to be taken before fclose, after which the stream can't be asked.
  const bool error = std::ferror(fp) != 0;
  std::fclose(fp);
  if (error) return Falla(GC_ERR_FICHERO_ES, path);
  std::string why;
  if (bytes.size() > maximo) return Falla(GC_ERR_FICHERO, "demasiado largo");
  // `firmado` receives the bytes the signature covers; it is null when the caller has no signature
  // to check.
  if (!GCLeeIntercambio(bytes, f, firmado, &why)) return Falla(GC_ERR_FICHERO, why);
  return 0;
}

int EscribeFichero(const char* path, const std::string& bytes) {
  if (path == nullptr || path[0] == '\0' || std::strlen(path) > 250) return GC_ERR_ARGUMENTO;
  // The temporary file lies beside the target, in the same directory, because its name is the full
  // path plus a suffix.
  const std::string tmp = std::string(path) + ".tmp";
  if (FileReplaceAtomic(path, tmp.c_str(), bytes.data(), bytes.size(), MODO_FICHERO_DATOS) != 0)
    return Falla(GC_ERR_FICHERO_ES, std::string(path) + ": " + std::strerror(errno));
  return 0;
}

// `info` is optional. The structure is zeroed first, so the signer fields stay empty for a file
// without a signer.
void LlenaInfo(const IntercambioGC& f, InfoFicheroGC* info) {
  if (info == nullptr) return;
  *info = InfoFicheroGC{};
  info->tipo = static_cast<char>(f.tipo);
  std::snprintf(info->version, sizeof info->version, "%02d", f.version);
  std::snprintf(info->fecha, sizeof info->fecha, "%s", f.fecha.c_str());
  if (f.firmante != 0) {
    info->firmante = f.firmante;
    std::snprintf(info->version_firmante, sizeof info->version_firmante, "%02d", f.version_firmante);
  }
}

// Verifies a signed key file with the active key of the signer subsystem
// {local, remote, firmante} among `regs`.
int VerificaFirma(const std::vector<SubsistemaGC>& regs, const IntercambioGC& f, const std::string& firmado) {
  SubsistemaGC const* firmante = nullptr;
  // The file is seen from the receiving side: its receiver is our local code and its sender our
  // remote one. A signer that isn't found gives GC_ERR_SIN_FIRMA, a code IncorporaClave treats
  // differently from a failed signature.
  for (const SubsistemaGC& r : regs) {
    if (r.tipo == 'R' && r.letra == f.firmante && Texto(r.local, sizeof r.local) == f.receptor &&
        Texto(r.remoto, sizeof r.remoto) == f.emisor)
      firmante = &r;
  }
  if (firmante == nullptr) return Falla(GC_ERR_SIN_FIRMA, std::string("firmante ") + f.firmante + " desconocido");
  // Only the signer's active version counts. A file signed with one of its other versions is
  // refused even if that public key is still on disk.
  const int slot = SlotActivo(*firmante);
  if (slot < 0 || GCVersion(*firmante, slot).version != f.version_firmante)
    return Falla(GC_ERR_FIRMA, "la version del firmante no es su clave activa");
  EVP_PKEY* key = nullptr;
  int rc = LeePublica(*firmante, f.version_firmante, &key);
  if (rc != 0) return rc;
  unsigned char dig[64];
  size_t dlen = 0;
  rc = Digesto(firmado, dig, &dlen);
  // Two hex digits make a byte, so "4F" gives 4 * 16 + 15 = 79. The arithmetic expects upper-case
  // digits, as GCGenerarFicheroEnvio writes them. With an odd length the last digit is left out
  // here, and the test below refuses the signature.
  std::string firma(f.firma.size() / 2, '\0');
  for (size_t i = 0; i + 1 < f.firma.size(); i += 2) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    firma[i / 2] = static_cast<char>(v(f.firma[i]) * 16 + v(f.firma[i + 1]));
  }
  char err[QVNCR_ERR_SIZE];
  // An odd length is refused before the verify call, so `err` is read only when that call has
  // filled it. A failed digest keeps its own code, and the key is freed in every case.
  if (rc == 0 && (f.firma.size() % 2 != 0 ||
                  QVNCR_PKEY_verify(key, ALG_HASH_SHA256, dig, dlen, PKEY_PADDING_PKCS1,
                                    reinterpret_cast<const unsigned char*>(firma.data()), firma.size(), err) != 1))
    rc = Falla(GC_ERR_FIRMA, f.firma.size() % 2 != 0 ? "longitud" : err);
  QVNCR_PKEY_free(key);
  return rc;
}

int IncorporaClave(const IntercambioGC& f, const std::string& firmado, const char* aplicacion, SubsistemaGC* rec) {
  return Modifica([&](std::vector<SubsistemaGC>* regs) {
    // All changes are made on the copy `nuevo`. The stored record is replaced only at the end, so
    // a refusal at any step leaves the records as they were.
    SubsistemaGC* r = Encuentra(regs, 'R', f.receptor.c_str(), f.emisor.c_str(), f.letra);
    SubsistemaGC nuevo{};
    char firmante = 0;
    const bool existe = r != nullptr;
    if (existe) {
      nuevo = *r;
      // A subsystem with a recorded signer accepts only that one. An unsigned file has signer 0,
      // so it is refused here too.
      if (FirmanteDe(nuevo, &firmante) && f.firmante != firmante)
        return Falla(GC_ERR_SIN_FIRMA, std::string("se esperaba la firma del subsistema ") + firmante);
    } else {
      nuevo.tipo = 'R';
      std::snprintf(nuevo.local, sizeof nuevo.local, "%s", f.receptor.c_str());
      std::snprintf(nuevo.remoto, sizeof nuevo.remoto, "%s", f.emisor.c_str());
      nuevo.letra = f.letra;
      std::snprintf(nuevo.aplicacion, sizeof nuevo.aplicacion, "%s",
                    aplicacion != nullptr && aplicacion[0] != '\0' && aplicacion[0] != ' ' ? aplicacion
                                                                                           : kAplicacionDefecto);
    }
    // Computed only when the label is empty, so a stored subsystem with its own label goes on
    // naming its key files with it.
    if (Largo(nuevo.label, sizeof nuevo.label) == 0) GCCalculaLabelDefecto(&nuevo, 0);
    if (f.firmante != 0) {
      // A signature that can be checked is checked; a new subsystem records
      // its signer only once the signature verified.
      const int rc = VerificaFirma(*regs, f, firmado);
      // For a stored subsystem any failure ends the operation. For a new one only an unknown
      // signer lets it go on, and `firmante` then stays unset; a known signer whose check fails
      // still refuses the file.
      if (rc != 0 && (existe || rc != GC_ERR_SIN_FIRMA)) return rc;
      if (rc == 0 && !existe) nuevo.firmante = f.firmante;
    }
    VersionClaveGC v{};
    v.estado = GC_ESTADO_ACTIVA;
    v.version = static_cast<int16_t>(f.version);
    v.longitud = static_cast<int16_t>(f.bits);
    // The creation date is the sender's, not the local clock. A confirmation file carries it back,
    // and IncorporaConfirmacion compares it with the date the sender kept.
    std::memcpy(v.creacion, f.fecha.c_str(), 14);
    // A version received again takes over its own slot and gets a modification time; a new one is
    // inserted in order without one. Older versions keep their state, since SlotActivo picks the
    // last active slot.
    const int slot = SlotDeVersion(nuevo, f.version);
    if (slot >= 0) {
      GCPonVersion(&nuevo, slot, v);
      PonEstado(&nuevo, slot, GC_ESTADO_ACTIVA);
    } else if (!InsertaVersion(&nuevo, v)) {
      return Falla(GC_ERR_VERSION, "version anterior a las del subsistema");
    }
    // The checks come before the key file is written, so a record refused here leaves no file
    // behind.
    int rc = ValidaAlmacenable(nuevo, *regs);
    if (rc != 0) return rc;
    char err[QVNCR_ERR_SIZE];
    EVP_PKEY* key = QVNCR_PKEY_import_rsa(f.modulo.c_str(), f.exponente.c_str(), nullptr, err);
    if (key == nullptr) return Falla(GC_ERR_CLAVE, err);
    std::string nombre;
    rc = NombreClave(nuevo, f.version, &nombre);
    if (rc == 0) rc = EscribeVersion(key, nombre, true, nullptr);
    QVNCR_PKEY_free(key);
    if (rc != 0) return rc;
    // `r` points into the vector, and push_back could move its elements. The two branches keep the
    // pointer from being used after a record is added.
    if (existe) {
      *r = nuevo;
    } else {
      regs->push_back(nuevo);
    }
    *rec = nuevo;
    return 0;
  });
}

int IncorporaConfirmacion(const IntercambioGC& f, SubsistemaGC* rec) {
  return Modifica([&](std::vector<SubsistemaGC>* regs) {
    // The confirmation comes from the partner, so its receiver is our local code. It is looked up
    // as type 'L', because it concerns a key we exported.
    SubsistemaGC* r = Encuentra(regs, 'L', f.receptor.c_str(), f.emisor.c_str(), f.letra);
    if (r == nullptr) return Falla(GC_ERR_NO_ENCONTRADO, "asociacion de la confirmacion");
    const int slot = SlotDeVersion(*r, f.version);
    if (slot < 0) return Falla(GC_ERR_VERSION, "version confirmada");
    const VersionClaveGC v = GCVersion(*r, slot);
    // The version number alone could belong to another key, so the creation date must match as
    // well.
    if (std::string(v.creacion, Largo(v.creacion, sizeof v.creacion)) != f.fecha)
      return Falla(GC_ERR_VERSION, "fecha de creacion distinta");
    // Once the version is active, a second confirmation of it fails with GC_ERR_ESTADO.
    if (v.estado != GC_ESTADO_FICHERO_GENERADO && v.estado != GC_ESTADO_NO_ENVIADO)
      return Falla(GC_ERR_ESTADO, "la version no se ha exportado");
    PonEstado(r, slot, GC_ESTADO_ACTIVA);
    *rec = *r;
    return 0;
  });
}

}  // namespace

int GCCalculaLabelDefecto(SubsistemaGC* rec, int /*reservado*/) {
  if (rec == nullptr || !LetraValida(rec->letra)) return GC_ERR_ARGUMENTO;
  // An 'R' record is labelled by its remote code and any other type by its local one. Type 'L',
  // letter A and local ABC123456 give "PAABC123456".
  const bool remoto = rec->tipo == 'R';
  const char* codigo = remoto ? rec->remoto : rec->local;
  if (!CodigoValido(codigo, sizeof rec->local)) return GC_ERR_ARGUMENTO;
  std::memset(rec->label, 0, sizeof rec->label);
  std::snprintf(rec->label, sizeof rec->label, "%c%c%.9s", remoto ? 'R' : 'P', rec->letra, codigo);
  return 0;
}

int GCAsignaSubsistema(const char* remoto, SubsistemaGC* rec) {
  // GC_REMOTO_PROPIO is refused because that remote code marks the own subsystem, from which
  // associations are derived.
  if (rec == nullptr || remoto == nullptr || !CodigoValido(remoto, 10) || std::strcmp(remoto, GC_REMOTO_PROPIO) == 0)
    return GC_ERR_ARGUMENTO;
  return Modifica([&](std::vector<SubsistemaGC>* regs) {
    const SubsistemaGC* propio = Encuentra(regs, 'L', rec->local, GC_REMOTO_PROPIO, rec->letra);
    if (propio == nullptr) return Falla(GC_ERR_NO_ENCONTRADO, "subsistema RSA propio");
    if (Encuentra(regs, 'L', rec->local, remoto, rec->letra) != nullptr) return GC_ERR_EXISTE;
    // The remaining fields, such as application and signer, come from the caller. Type, remote
    // code, label and versions are set here whatever the caller passed.
    SubsistemaGC asoc = *rec;
    asoc.cero = '\0';
    asoc.tipo = 'L';
    std::memset(asoc.remoto, 0, sizeof asoc.remoto);
    std::snprintf(asoc.remoto, sizeof asoc.remoto, "%s", remoto);
    // Sharing the label is what lets the association open the private key files of its own
    // subsystem.
    std::memcpy(asoc.label, propio->label, sizeof asoc.label);
    for (int i = 0; i < GC_VERSIONES; ++i) GCPonVersion(&asoc, i, VersionClaveGC{});
    int n = 0;
    // Only active own versions are taken, packed from slot 0 and marked as pending export. If own
    // version 1 is no longer active but 2 and 3 are, the association starts with 2 and 3 in slots
    // 0 and 1.
    for (const VersionClaveGC& v : Versiones(*propio)) {
      if (v.estado != GC_ESTADO_ACTIVA_PROPIA) continue;
      VersionClaveGC e = v;
      e.estado = GC_ESTADO_EXPORTAR;
      std::memset(e.modificacion, 0, sizeof e.modificacion);
      GCPonVersion(&asoc, n++, e);
    }
    const int rc = ValidaAlmacenable(asoc, *regs);
    if (rc != 0) return rc;
    regs->push_back(asoc);
    *rec = asoc;
    return 0;
  });
}

// With `modo` 0 the subsystem must not exist yet: the key file is written and the version goes
// into `rec`, but storing the record is left to the caller. With `modo` 1 the stored record is
// updated under the store lock and copied back to `rec`.
int GCGeneraNuevasClavesRSA(SubsistemaGC* rec, int /*reservado*/, int bits, int modo) {
  t_anterior.clear();
  if (rec == nullptr || (bits != 1024 && bits != 2048 && bits != 4096) || (modo != 0 && modo != 1))
    return GC_ERR_ARGUMENTO;
  if (rec->tipo != 'L' || !MismoTexto(rec->remoto, GC_REMOTO_PROPIO, sizeof rec->remoto) ||
      !CodigoValido(rec->local, sizeof rec->local) || !LetraValida(rec->letra))
    return GC_ERR_ARGUMENTO;
  const char* pw = env_passwd(Texto(rec->local, sizeof rec->local).c_str());
  if (pw == nullptr) return Falla(GC_ERR_CLAVE, "sin clave de fichero para el local");
  const std::string password = pw;
  auto genera = [&](SubsistemaGC* r, const std::vector<SubsistemaGC>& regs) {
    // The new number is one above the highest held: 3 and 4 give 5, and an empty record gives 1.
    // It stops at 99 because the key name has two digits for the version.
    int maxima = 0;
    for (const VersionClaveGC& v : Versiones(*r)) maxima = std::max(maxima, static_cast<int>(v.version));
    if (maxima >= 99) return Falla(GC_ERR_VERSION, "no quedan versiones (99)");
    // The record and its key name are checked before the RSA key is made, so a bad record costs no
    // key generation and leaves no file.
    int rc = ValidaAlmacenable(*r, regs);
    if (rc != 0) return rc;
    std::string nombre;
    rc = NombreClave(*r, maxima + 1, &nombre);
    if (rc != 0) return rc;
    char err[QVNCR_ERR_SIZE];
    EVP_PKEY* key = QVNCR_PKEY_new_rsa(bits, err);
    if (key == nullptr) return Falla(GC_ERR_CLAVE, err);
    // The file is written before the version enters the record, so no record lists a key that
    // could not be saved.
    rc = EscribeVersion(key, nombre, false, password.c_str());
    QVNCR_PKEY_free(key);
    if (rc != 0) return rc;
    VersionClaveGC v{};
    v.estado = GC_ESTADO_ACTIVA_PROPIA;
    v.version = static_cast<int16_t>(maxima + 1);
    v.longitud = static_cast<int16_t>(bits);
    const std::string ahora = Ahora();
    std::memcpy(v.creacion, ahora.c_str(), sizeof v.creacion);
    // The result needs no check: the number is above all others, so it can't be older than all of
    // them. With 3, 4 and 5 held, adding 6 leaves 4, 5 and 6.
    InsertaVersion(r, v);
    return 0;
  };
  if (modo == 0) {
    std::vector<SubsistemaGC> regs;
    const int rc = Lee(&regs);
    if (rc != 0) return rc;
    if (Encuentra(&regs, 'L', rec->local, rec->remoto, rec->letra) != nullptr) return GC_ERR_EXISTE;
    return genera(rec, regs);
  }
  return Modifica([&](std::vector<SubsistemaGC>* regs) {
    SubsistemaGC* r = Encuentra(regs, 'L', rec->local, rec->remoto, rec->letra);
    if (r == nullptr) return GC_ERR_NO_ENCONTRADO;
    SubsistemaGC nuevo = *r;
    const int rc = genera(&nuevo, *regs);
    if (rc != 0) return rc;
    *r = nuevo;
    *rec = nuevo;
    return 0;
  });
}

int GCActualizaClaveSubsistemaRSA(SubsistemaGC* rec, const SubsistemaGC* leido) {
  if (rec == nullptr || rec->tipo != 'L' || MismoTexto(rec->remoto, GC_REMOTO_PROPIO, sizeof rec->remoto))
    return GC_ERR_ARGUMENTO;
  return Modifica([&](std::vector<SubsistemaGC>* regs) {
    const SubsistemaGC* propio = Encuentra(regs, 'L', rec->local, GC_REMOTO_PROPIO, rec->letra);
    if (propio == nullptr) return Falla(GC_ERR_NO_ENCONTRADO, "subsistema RSA propio");
    SubsistemaGC* asoc = Encuentra(regs, 'L', rec->local, rec->remoto, rec->letra);
    if (asoc == nullptr) return GC_ERR_NO_ENCONTRADO;
    // `leido` is the record as the caller first read it. If the stored one has changed since, the
    // call fails instead of overwriting that change; a null `leido` skips the comparison.
    if (leido != nullptr && !ComoLeido(*asoc, *leido)) return GC_ERR_CAMBIADO;
    // Starts from the caller's record and not the stored one, so the caller's changes to other
    // fields are saved too.
    SubsistemaGC nuevo = *rec;
    for (const VersionClaveGC& v : Versiones(*propio)) {
      // Versions the association already has keep their state, so one already exported doesn't go
      // back to pending. An own version older than a full set of slots is left out.
      if (v.estado != GC_ESTADO_ACTIVA_PROPIA || SlotDeVersion(nuevo, v.version) >= 0) continue;
      VersionClaveGC e = v;
      e.estado = GC_ESTADO_EXPORTAR;
      std::memset(e.modificacion, 0, sizeof e.modificacion);
      InsertaVersion(&nuevo, e);
    }
    const int rc = ValidaAlmacenable(nuevo, *regs);
    if (rc != 0) return rc;
    *asoc = nuevo;
    *rec = nuevo;
    return 0;
  });
}

int GCDameFicheroEnvioDefecto(int tipo, const SubsistemaGC* rec, char* out, size_t size) {
  if (rec == nullptr || out == nullptr || (tipo != GC_FICHERO_CLAVES && tipo != GC_FICHERO_CONFIRMACION) ||
      !CodigoValido(rec->local, sizeof rec->local) || !CodigoValido(rec->remoto, sizeof rec->remoto) ||
      !LetraValida(rec->letra))
    return GC_ERR_ARGUMENTO;
  // Local ABC123456, remote XYZ654321 and letter A give ".../tmp/GCCLVABC123456XYZ654321A" for a
  // key file. The codes were checked above, so they add no separator to the path.
  const int n = std::snprintf(out, size, "%s/tmp/%s%s%s%c", EnvDirDatos().c_str(),
                              tipo == GC_FICHERO_CLAVES ? "GCCLV" : "GCCNF", Texto(rec->local, 10).c_str(),
                              Texto(rec->remoto, 10).c_str(), rec->letra);
  // snprintf returns the length it needed without the NUL, so a result equal to `size` already
  // means the path was cut.
  if (n < 0 || static_cast<size_t>(n) >= size) return Falla(GC_ERR_ARGUMENTO, "ruta demasiado larga");
  return 0;
}

int GCGenerarFicheroEnvio(const char* path, int tipo, SubsistemaGC* rec) {
  if (rec == nullptr || path == nullptr || !CodigoValido(rec->local, 10) || !CodigoValido(rec->remoto, 10))
    return GC_ERR_ARGUMENTO;
  IntercambioGC f;
  f.tipo = tipo;
  f.emisor = Texto(rec->local, sizeof rec->local);
  f.receptor = Texto(rec->remoto, sizeof rec->remoto);
  f.letra = rec->letra;
  if (tipo == GC_FICHERO_CONFIRMACION) {
    if (rec->tipo != 'R') return GC_ERR_ARGUMENTO;
    // A confirmation names the active version and its creation date, with no key or signature, and
    // changes no state in the record.
    const int slot = SlotActivo(*rec);
    if (slot < 0) return GC_ERR_SIN_ACTIVA;
    const VersionClaveGC v = GCVersion(*rec, slot);
    f.version = v.version;
    f.fecha = Texto(v.creacion, sizeof v.creacion);
    std::string bytes;
    if (!GCEscribeIntercambio(f, &bytes)) return Falla(GC_ERR_FICHERO, "datos de la version");
    return EscribeFichero(path, bytes);
  }
  if (tipo != GC_FICHERO_CLAVES || rec->tipo != 'L' || EsPropio(*rec)) return GC_ERR_ARGUMENTO;
  // Takes the first pending slot, one version per call. With 4 and 5 pending, the first call
  // exports 4 and marks it, and the next one finds 5.
  int slot = -1;
  for (int i = 0; i < GC_VERSIONES && slot < 0; ++i) {
    if (GCVersion(*rec, i).version != 0 && GCVersion(*rec, i).estado == GC_ESTADO_EXPORTAR) slot = i;
  }
  if (slot < 0) return Falla(GC_ERR_ESTADO, "no hay clave generada para exportar");
  const VersionClaveGC v = GCVersion(*rec, slot);
  f.version = v.version;
  f.fecha = Texto(v.creacion, sizeof v.creacion);
  EVP_PKEY* key = nullptr;
  int rc = LeePrivada(*rec, v.version, &key);
  if (rc != 0) return rc;
  rc = Exporta(key, &f.modulo, &f.exponente);
  // The size is in bytes, so 256 gives 2048 bits. The key is freed before `rc` is tested, so a
  // failed export doesn't leak it.
  f.bits = QVNCR_PKEY_size(key) * 8;
  QVNCR_PKEY_free(key);
  if (rc != 0) return rc;
  char firmante = 0;
  if (FirmanteDe(*rec, &firmante)) {
    // The signer is another association with the same local and remote codes, differing only in
    // its letter. VerificaFirma looks for the same three values on the receiving side.
    SubsistemaGC filtro{};
    filtro.tipo = 'L';
    std::memcpy(filtro.local, rec->local, sizeof filtro.local);
    std::memcpy(filtro.remoto, rec->remoto, sizeof filtro.remoto);
    filtro.letra = firmante;
    SubsistemaGC firma_sub;
    if (GCConsultarSubsistema(&filtro, 1, &firma_sub) != 1)
      return Falla(GC_ERR_NO_ENCONTRADO, std::string("subsistema firmante ") + firmante);
    const int fslot = SlotActivo(firma_sub);
    if (fslot < 0) return Falla(GC_ERR_SIN_ACTIVA, std::string("subsistema firmante ") + firmante);
    // The signer and its version are set before the signed bytes are built, while `f.firma` is
    // still empty.
    f.firmante = firmante;
    f.version_firmante = GCVersion(firma_sub, fslot).version;
    std::string firmado;
    if (!GCBytesFirmados(f, &firmado)) return Falla(GC_ERR_FICHERO, "datos de la clave");
    EVP_PKEY* priv = nullptr;
    rc = LeePrivada(firma_sub, f.version_firmante, &priv);
    if (rc != 0) return rc;
    unsigned char dig[64];
    size_t dlen = 0;
    rc = Digesto(firmado, dig, &dlen);
    unsigned char sig[GC_MAX_BITS / 8];
    // `slen` goes in as the buffer's capacity and comes back as the signature's length, which
    // bounds the hex loop below.
    size_t slen = sizeof sig;
    char err[QVNCR_ERR_SIZE];
    if (rc == 0 && QVNCR_PKEY_sign(priv, ALG_HASH_SHA256, dig, dlen, PKEY_PADDING_PKCS1, sig, &slen, err) != 1)
      rc = Falla(GC_ERR_CLAVE, err);
    QVNCR_PKEY_free(priv);
    if (rc != 0) return rc;
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < slen; ++i) {
      f.firma += kHex[sig[i] >> 4];
      f.firma += kHex[sig[i] & 15];
    }
  }
  std::string bytes;
  if (!GCEscribeIntercambio(f, &bytes)) return Falla(GC_ERR_FICHERO, "datos de la clave");
  // The file is written before the state changes. If writing fails, the version stays pending and
  // can be exported again; if storing the state fails, the file is already there but `rec` keeps
  // its old state.
  rc = EscribeFichero(path, bytes);
  if (rc != 0) return rc;
  SubsistemaGC nuevo = *rec;
  PonEstado(&nuevo, slot, GC_ESTADO_FICHERO_GENERADO);
  rc = GCModificarSubsistema(rec, &nuevo);
  if (rc != 0) return rc;
  *rec = nuevo;
  return 0;
}

int GCIncorporaFicheroClaves(const char* path, SubsistemaGC* rec, InfoFicheroGC* info) {
  t_anterior.clear();
  if (rec == nullptr) return GC_ERR_ARGUMENTO;
  IntercambioGC f;
  std::string firmado;
  int rc = LeeFichero(path, &f, &firmado);
  if (rc != 0) return rc;
  // Codes and letter filled in by the caller must match the file, and blank ones accept whatever
  // it holds. This catches a file meant for another subsystem before anything is changed.
  const std::string local = Texto(rec->local, sizeof rec->local);
  const std::string remoto = Texto(rec->remoto, sizeof rec->remoto);
  if (!local.empty() && local != f.receptor)
    return Falla(GC_ERR_CODIGOS, "local " + f.receptor + " distinto de " + local);
  if (!remoto.empty() && remoto != f.emisor)
    return Falla(GC_ERR_CODIGOS, "remoto " + f.emisor + " distinto de " + remoto);
  if (rec->letra != '\0' && rec->letra != ' ' && rec->letra != f.letra)
    return Falla(GC_ERR_CODIGOS, std::string("subsistema ") + f.letra + " distinto de " + rec->letra);
  // One byte longer than the field and zeroed, so the text ends in a NUL even when the field is
  // full.
  char aplicacion[sizeof rec->aplicacion + 1] = {};
  std::memcpy(aplicacion, rec->aplicacion, sizeof rec->aplicacion);
  // The result is built apart, so `rec` keeps the caller's values if the operation fails.
  SubsistemaGC out{};
  rc = f.tipo == GC_FICHERO_CLAVES ? IncorporaClave(f, firmado, aplicacion, &out) : IncorporaConfirmacion(f, &out);
  if (rc != 0) return rc;
  *rec = out;
  LlenaInfo(f, info);
  return 0;
}

int GCEnviadoFicheroIntercambio(const char* path, InfoFicheroGC* info) {
  IntercambioGC f;
  int rc = LeeFichero(path, &f, nullptr);
  if (rc != 0) return rc;
  const bool claves = f.tipo == GC_FICHERO_CLAVES;
  rc = Modifica([&](std::vector<SubsistemaGC>* regs) {
    // Here the file is our own, so its sender is the local code, the reverse of the lookups made
    // when a file is incorporated.
    SubsistemaGC* r = Encuentra(regs, claves ? 'L' : 'R', f.emisor.c_str(), f.receptor.c_str(), f.letra);
    if (r == nullptr) return GC_ERR_NO_ENCONTRADO;
    const int slot = SlotDeVersion(*r, f.version);
    if (slot < 0) return GC_ERR_VERSION;
    const VersionClaveGC v = GCVersion(*r, slot);
    if (Texto(v.creacion, sizeof v.creacion) != f.fecha) return Falla(GC_ERR_VERSION, "fecha de creacion distinta");
    // A key file goes from not sent to generated, and a confirmation from not sent to active.
    const int desde = claves ? GC_ESTADO_NO_ENVIADO : GC_ESTADO_CONF_NO_ENVIADA;
    const int hasta = claves ? GC_ESTADO_FICHERO_GENERADO : GC_ESTADO_ACTIVA;
    // A repeated call succeeds without stamping a new modification time; any other state is
    // refused.
    if (v.estado == hasta) return 0;
    if (v.estado != desde) return GC_ERR_ESTADO;
    PonEstado(r, slot, hasta);
    return 0;
  });
  if (rc != 0) return rc;
  LlenaInfo(f, info);
  return 0;
}

int GCConsultaClavePublica(char tipo, const CodigosSubsistemaGC* codigos, int version, char* label, char* modulo,
                           char* exponente) {
  if (modulo == nullptr || exponente == nullptr) return GC_ERR_ARGUMENTO;
  SubsistemaGC r;
  const int encontrado = Busca(tipo, codigos, &r);
  if (encontrado != 0) return encontrado;
  // Version 0 would match an empty slot in SlotDeVersion, so numbers below 1 are refused
  // separately.
  if (SlotDeVersion(r, version) < 0 || version < 1) return GC_ERR_VERSION;
  std::string nombre;
  int rc = NombreClave(r, version, &nombre);
  if (rc != 0) return rc;
  EVP_PKEY* key = nullptr;
  // For type 'L' the public values are taken from the private key file, so this query needs the
  // file password; other types read the public file.
  rc = tipo == 'L' ? LeePrivada(r, version, &key) : LeePublica(r, version, &key);
  if (rc != 0) return rc;
  std::string m, e;
  rc = Exporta(key, &m, &e);
  QVNCR_PKEY_free(key);
  if (rc != 0) return rc;
  // The outputs are filled only once everything has succeeded. `label` is optional and needs
  // GC_LABEL_VERSION bytes; the other two need GC_HEX_CLAVE each.
  if (label != nullptr) std::snprintf(label, GC_LABEL_VERSION, "%s", nombre.c_str());
  std::snprintf(modulo, GC_HEX_CLAVE, "%s", m.c_str());
  std::snprintf(exponente, GC_HEX_CLAVE, "%s", e.c_str());
  return 0;
}

// Must be called on the thread that wrote the key. The text is empty if that operation replaced
// nothing, and is cut to fit `size`.
void GCDameClaveAnterior(char* texto, size_t size) {
  if (texto != nullptr && size > 0) std::snprintf(texto, size, "%s", t_anterior.c_str());
}
