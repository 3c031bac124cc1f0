// libclaves: the subsystem store of the key-management edition and the
// key-version look-ups of the converters and the engine.
#include "platform/claves/claves.h"

#include "common/misc/ascii.h"
#include "common/misc/como_leido.h"
#include "platform/claves/claves_interno.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "common/estado/envvars.h"
#include "common/misc/es_fd.h"
#include "common/misc/locks_u.h"
#include "platform/utiles/ficheros.h"

namespace {

// The store file: the magic text, then 173-byte records.
constexpr char kMagia[8] = {'Q', 'V', 'N', 'G', 'C', '0', '0', '1'};
// Eight bytes: kMagia is a plain char array with no NUL, so the first record begins at offset 8.
constexpr size_t kCabecera = sizeof kMagia;
// Records are stored as their memory image, so a change to the struct's layout is also a change of
// the file format.
constexpr size_t kRegistro = sizeof(SubsistemaGC);
// Largest store accepted (records).
constexpr size_t kMaxRegistros = 100000;

std::mutex g_escritura;  // writers of this process (lockf does not exclude threads)

std::string RutaAlmacen() { return EnvDirHome() + "/cfg/claves_gc.dat"; }
// In the store's own directory, so that the rename over the store stays within one file system.
std::string RutaTemporal() { return RutaAlmacen() + ".tmp"; }
// The lock is a separate file because each rename puts a new file under the store's name, and a
// lock on the old one would not exclude those who open the new one.
std::string RutaBloqueo() { return EnvDirHome() + "/cfg/LCK.claves_gc"; }

// Set together by Falla, per thread. GCDameTextoError adds the detail only when asked about this
// same code.
thread_local int t_codigo = 0;
thread_local std::string t_detalle;

}  // namespace

namespace gcint {

// Length of a text field of `n` bytes (up to its NUL).
size_t Largo(const char* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] != '\0') ++i;
  // Equals n when the field has no NUL, which is how Valido detects an unterminated code.
  return i;
}

// Bytes after the NUL are ignored, so leftovers in a fixed field do not make two equal codes
// differ.
bool MismoTexto(const char* a, const char* b, size_t n) {
  const size_t la = Largo(a, n);
  return la == Largo(b, n) && std::memcmp(a, b, la) == 0;
}

// The identity of a record: type, letter and both codes. Label, description, signer and versions
// can differ and it is still the same subsystem.
bool MismaClave(const SubsistemaGC& a, const SubsistemaGC& b) {
  return a.tipo == b.tipo && a.letra == b.letra && MismoTexto(a.local, b.local, sizeof a.local) &&
         MismoTexto(a.remoto, b.remoto, sizeof a.remoto);
}

// A comparison with wildcards, unlike MismaClave: a filter with only tipo 'R' set selects every
// remote subsystem.
bool Coincide(const SubsistemaGC& filtro, const SubsistemaGC& r) {
  if (filtro.tipo != '\0' && filtro.tipo != r.tipo) return false;
  if (filtro.letra != '\0' && filtro.letra != r.letra) return false;
  if (filtro.local[0] != '\0' && !MismoTexto(filtro.local, r.local, sizeof r.local)) return false;
  if (filtro.remoto[0] != '\0' && !MismoTexto(filtro.remoto, r.remoto, sizeof r.remoto)) return false;
  return true;
}

// A record that can be stored: type, both codes and the letter present,
// codes terminated within their fields.
bool Valido(const SubsistemaGC& r) {
  // The code fields have 10 bytes, so 9 characters pass, while 10 bytes without a NUL give a
  // length of 10 and the record is refused.
  return (r.tipo == 'L' || r.tipo == 'R') && r.letra != '\0' && r.local[0] != '\0' && r.remoto[0] != '\0' &&
         Largo(r.local, sizeof r.local) < sizeof r.local && Largo(r.remoto, sizeof r.remoto) < sizeof r.remoto;
}

bool EsPropio(const SubsistemaGC& r) {
  // The constant is 9 digits and a NUL, exactly the 10 bytes of the field, so the comparison stays
  // inside it.
  return r.tipo == 'L' && MismoTexto(r.remoto, GC_REMOTO_PROPIO, sizeof r.remoto);
}

// Reads every stored record. A missing store is an empty one.
int Lee(std::vector<SubsistemaGC>* regs) {
  // Cleared first, and again if a record is refused below, so every error return leaves regs
  // empty.
  regs->clear();
  const std::string path = RutaAlmacen();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as an empty store. If another failure did too, the next change would write
  // a store holding nothing but its own record.
  if (fd < 0) return errno == ENOENT ? 0 : GC_ERR_LECTURA;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return GC_ERR_LECTURA;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // The header test comes first because size is unsigned and the subtraction would wrap. A size of
  // 354 is 8 + 2 * 173, two records; 355 is refused. The record limit also bounds the allocation
  // below.
  if (size < kCabecera || (size - kCabecera) % kRegistro != 0 || (size - kCabecera) / kRegistro > kMaxRegistros) {
    close(fd);
    return GC_ERR_CORRUPTO;
  }
  std::vector<char> data(size);
  const bool entero = FdLeerTodo(fd, data.data(), size) == static_cast<ssize_t>(size);
  close(fd);
  if (!entero) return GC_ERR_LECTURA;
  if (std::memcmp(data.data(), kMagia, kCabecera) != 0) return GC_ERR_CORRUPTO;
  regs->resize((size - kCabecera) / kRegistro);
  std::memcpy(regs->data(), data.data() + kCabecera, size - kCabecera);
  for (const SubsistemaGC& r : *regs) {
    // One bad record refuses the whole store: if it were skipped instead, the next rewrite would
    // drop it for good.
    if (r.cero != '\0' || !Valido(r)) {
      regs->clear();
      return GC_ERR_CORRUPTO;
    }
  }
  return 0;
}

// Writes the records to the temporary file and renames it over the store.
int Escribe(const std::vector<SubsistemaGC>& regs) {
  // The length is given explicitly because kMagia has no terminator.
  std::string bytes(kMagia, kCabecera);
  bytes.append(reinterpret_cast<const char*>(regs.data()), regs.size() * kRegistro);
  if (FileReplaceAtomic(RutaAlmacen().c_str(), RutaTemporal().c_str(), bytes.data(), bytes.size(), 0600) != 0)
    return GC_ERR_ESCRITURA;
  return 0;
}

Bloqueo::Bloqueo() : guard_(g_escritura), fd_(Lck_BloquearRuta(RutaBloqueo().c_str())) {}
// The body runs before the members are destroyed, so the file lock is released while guard_ still
// keeps out the other threads of this process.
Bloqueo::~Bloqueo() { Lck_LiberarRuta(fd_); }

// Returns the code it is given, so a caller can record the detail and return in one statement.
int Falla(int code, const std::string& detalle) {
  t_codigo = code;
  t_detalle = detalle;
  return code;
}

// The result points into the vector, so it must not be used after records are added or erased.
// Null when there is no match.
SubsistemaGC* Encuentra(std::vector<SubsistemaGC>* regs, char tipo, const char* local, const char* remoto,
                        char letra) {
  for (SubsistemaGC& r : *regs) {
    if (r.tipo == tipo && r.letra == letra && MismoTexto(r.local, local, sizeof r.local) &&
        MismoTexto(r.remoto, remoto, sizeof r.remoto))
      return &r;
  }
  return nullptr;
}

// The stored subsystem {type, codes} (a copy). 0 or a negative code.
int Busca(char tipo, const CodigosSubsistemaGC* codigos, SubsistemaGC* out) {
  if ((tipo != 'L' && tipo != 'R') || codigos == nullptr) return GC_ERR_ARGUMENTO;
  SubsistemaGC filtro{};
  filtro.tipo = tipo;
  // The last byte of each field stays 0 from the initialiser, so a code without a NUL is cut to 9
  // characters.
  std::memcpy(filtro.local, codigos->local, sizeof filtro.local - 1);
  std::memcpy(filtro.remoto, codigos->remoto, sizeof filtro.remoto - 1);
  filtro.letra = codigos->letra;
  // No stored record has an empty code or letter, so this reports a bad argument instead of a
  // search that cannot match.
  if (filtro.local[0] == '\0' || filtro.remoto[0] == '\0' || filtro.letra == '\0') return GC_ERR_ARGUMENTO;
  std::vector<SubsistemaGC> regs;
  const int rc = Lee(&regs);
  if (rc != 0) return rc;
  for (const SubsistemaGC& r : regs) {
    if (MismaClave(filtro, r)) {
      *out = r;
      return 0;
    }
  }
  return GC_ERR_NO_ENCONTRADO;
}

// Each kind has a single active state: state 3 in an own subsystem does not count as active, nor
// does 18 in an association.
int EstadoActivo(const SubsistemaGC& r) { return EsPropio(r) ? GC_ESTADO_ACTIVA_PROPIA : GC_ESTADO_ACTIVA; }

// Slot of the active version (the last in slot order), or -1.
int SlotActivo(const SubsistemaGC& r) {
  int slot = -1;
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const VersionClaveGC v = GCVersion(r, i);
    // There is no break, so the last match wins: active versions in slots 0 and 2 give 2. The
    // range check skips empty slots and keeps the version to two digits in the label.
    if (v.version >= 1 && v.version <= 99 && v.estado == EstadoActivo(r)) slot = i;
  }
  return slot;
}

// With a null label this only checks that the subsystem has one. Trailing blanks go before the
// version is added: "PA1  " with version 7 gives "PA107". The buffer needs GC_LABEL_VERSION bytes.
int Label(const SubsistemaGC& r, int version, char* label) {
  size_t n = Largo(r.label, sizeof r.label - 1);
  while (n > 0 && r.label[n - 1] == ' ') --n;
  if (n == 0) return GC_ERR_SIN_LABEL;
  if (label != nullptr) std::snprintf(label, GC_LABEL_VERSION, "%.*s%02d", static_cast<int>(n), r.label, version);
  return 0;
}

// A label as stored: the text up to its NUL, trailing blanks dropped.
std::string LabelDe(const SubsistemaGC& r) {
  size_t n = Largo(r.label, sizeof r.label - 1);
  while (n > 0 && r.label[n - 1] == ' ') --n;
  return std::string(r.label, n);
}

// An own subsystem and its associations share one label.
bool MismaFamilia(const SubsistemaGC& a, const SubsistemaGC& b) {
  // The remote code is not compared, since it is what tells the associations of one own subsystem
  // apart. Remote subsystems belong to no family.
  return a.tipo == 'L' && b.tipo == 'L' && a.letra == b.letra && MismoTexto(a.local, b.local, sizeof a.local);
}

int ValidaAlmacenable(const SubsistemaGC& r, const std::vector<SubsistemaGC>& regs) {
  const std::string label = LabelDe(r);
  // A subsystem may be stored without a label; looking up a key label for it then gives
  // GC_ERR_SIN_LABEL.
  if (label.empty()) return 0;
  if (label.size() > 12) return Falla(GC_ERR_LABEL, label);
  for (char c : label) {
    if (!AsciiEsAlfanumerico(c)) return Falla(GC_ERR_LABEL, label);
  }
  for (const SubsistemaGC& o : regs) {
    // In a modification regs still holds the old record of r, which must be skipped or no
    // subsystem could keep its own label.
    if (MismaClave(o, r) || MismaFamilia(o, r)) continue;
    // Key files are named by label and version, so unrelated subsystems with one label would claim
    // the same file names.
    if (LabelDe(o) == label) return Falla(GC_ERR_LABEL, label);
  }
  return 0;
}

}  // namespace gcint

using namespace gcint;

int GCInit() { return 0; }

int GCConsultarSubsistema(const SubsistemaGC* filtro, int maximo, SubsistemaGC* out) {
  if (filtro == nullptr || out == nullptr || maximo < 1) return GC_ERR_ARGUMENTO;
  // A copy, because out may be the same record as filtro: the first match written to out[0] would
  // otherwise change the filter for the records after it.
  const SubsistemaGC f = *filtro;
  std::vector<SubsistemaGC> regs;
  const int rc = Lee(&regs);
  if (rc != 0) return rc;
  int n = 0;
  for (const SubsistemaGC& r : regs) {
    if (n >= maximo) break;
    if (Coincide(f, r)) out[n++] = r;
  }
  // A count equal to maximo can mean that more records match, as the loop stops there.
  return n > 0 ? n : GC_ERR_NO_ENCONTRADO;
}

int GCGenerarSubsistema(const SubsistemaGC* rec) {
  if (rec == nullptr || !Valido(*rec)) return GC_ERR_ARGUMENTO;
  SubsistemaGC nuevo = *rec;
  // Lee refuses a store with any other value here, so a stray byte from the caller must not reach
  // the file.
  nuevo.cero = '\0';
  return Modifica([&](std::vector<SubsistemaGC>* regs) {
    for (const SubsistemaGC& r : *regs) {
      if (MismaClave(r, nuevo)) return GC_ERR_EXISTE;
    }
    const int rc = ValidaAlmacenable(nuevo, *regs);
    if (rc != 0) return rc;
    regs->push_back(nuevo);
    return 0;
  });
}

int GCModificarSubsistema(const SubsistemaGC* leido, const SubsistemaGC* nuevo) {
  // Both records must have the same key, so type, codes and letter cannot be changed here; that
  // takes a removal and a new subsystem.
  if (leido == nullptr || nuevo == nullptr || !Valido(*nuevo) || !MismaClave(*leido, *nuevo)) return GC_ERR_ARGUMENTO;
  SubsistemaGC cambio = *nuevo;
  cambio.cero = '\0';
  return Modifica([&](std::vector<SubsistemaGC>* regs) {
    for (SubsistemaGC& r : *regs) {
      if (MismaClave(r, cambio)) {
        // Guards against lost updates: when two screens read the same record and one saves, the
        // other's leido no longer matches and its change is refused instead of undoing the first.
        if (!ComoLeido(r, *leido)) return GC_ERR_CAMBIADO;
        // Checked before the assignment, so a refused label leaves the record in regs as it was.
        const int rc = ValidaAlmacenable(cambio, *regs);
        if (rc != 0) return rc;
        r = cambio;
        return 0;
      }
    }
    return GC_ERR_NO_ENCONTRADO;
  });
}

int GCEliminarSubsistema(const SubsistemaGC* rec) {
  if (rec == nullptr) return GC_ERR_ARGUMENTO;
  // Only the key fields are used, so the rest of rec may be out of date.
  const SubsistemaGC clave = *rec;
  return Modifica([&](std::vector<SubsistemaGC>* regs) {
    for (auto it = regs->begin(); it != regs->end(); ++it) {
      if (MismaClave(*it, clave)) {
        // Erasing invalidates the iterator, so the loop ends here. Only this record goes: the
        // associations of an own subsystem stay in the store.
        regs->erase(it);
        return 0;
      }
    }
    return GC_ERR_NO_ENCONTRADO;
  });
}

int GCModificarEstado(int slot, int estado, SubsistemaGC* rec) {
  if (rec == nullptr || slot < 0 || slot >= GC_VERSIONES) return GC_ERR_ARGUMENTO;
  // Works on a copy of the slot, as the record is packed; nothing changes in rec until
  // GCPonVersion puts it back.
  VersionClaveGC v = GCVersion(*rec, slot);
  if (v.version == 0) return GC_ERR_VERSION;
  v.estado = static_cast<int16_t>(estado);
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  // The 14 digits and the NUL fill the 15 bytes exactly; strftime needs room for both. The time is
  // local.
  std::strftime(v.modificacion, sizeof v.modificacion, "%Y%m%d%H%M%S", &tm);
  GCPonVersion(rec, slot, v);
  return 0;
}

int GCDameVersionClaveActiva(char tipo, int /*reservado*/, const CodigosSubsistemaGC* codigos, char* label) {
  SubsistemaGC r;
  int rc = Busca(tipo, codigos, &r);
  if (rc != 0) return rc;
  const int slot = SlotActivo(r);
  if (slot < 0) return GC_ERR_SIN_ACTIVA;
  const int version = GCVersion(r, slot).version;
  rc = Label(r, version, label);
  // A missing label takes precedence over the version found, even when the caller passed a null
  // label and wants only the number.
  return rc != 0 ? rc : version;
}

int GCDameLabelVersion(char tipo, int /*reservado*/, const CodigosSubsistemaGC* codigos, int version, char* label) {
  if (label == nullptr || (version != -1 && (version < 1 || version > 99))) return GC_ERR_ARGUMENTO;
  SubsistemaGC r;
  const int rc = Busca(tipo, codigos, &r);
  if (rc != 0) return rc;
  if (version == -1) {
    const int slot = SlotActivo(r);
    if (slot < 0) return GC_ERR_SIN_ACTIVA;
    return Label(r, GCVersion(r, slot).version, label);
  }
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const VersionClaveGC v = GCVersion(r, i);
    // Empty slots hold version 0 and cannot match, since the argument check allows only 1 to 99
    // here.
    if (v.version != version) continue;
    // Cancelled is the only state refused: a version still waiting to be exported also gets its
    // label.
    if (v.estado == GC_ESTADO_ANULADA) return GC_ERR_ANULADA;
    return Label(r, version, label);
  }
  return GC_ERR_VERSION;
}

int GCDameLabelActiva(char tipo, int reservado, const CodigosSubsistemaGC* codigos, char* label) {
  return GCDameLabelVersion(tipo, reservado, codigos, -1, label);
}

void GCDameTextoError(int code, char* texto, size_t size) {
  if (texto == nullptr || size == 0) return;
  const char* t;
  switch (code) {
    case 0: t = "Operacion correcta"; break;
    case GC_ERR_ARGUMENTO: t = "Argumento invalido"; break;
    case GC_ERR_NO_ENCONTRADO: t = "Subsistema no encontrado"; break;
    case GC_ERR_SIN_ACTIVA: t = "No hay clave activa para ese subsistema"; break;
    case GC_ERR_VERSION: t = "Version de clave no encontrada en el subsistema"; break;
    case GC_ERR_ANULADA: t = "Version de clave anulada"; break;
    case GC_ERR_SIN_LABEL: t = "El subsistema no tiene label de clave"; break;
    case GC_ERR_LECTURA: t = "Error de lectura del fichero de subsistemas"; break;
    case GC_ERR_CORRUPTO: t = "Fichero de subsistemas corrupto"; break;
    case GC_ERR_ESCRITURA: t = "Error de escritura del fichero de subsistemas"; break;
    case GC_ERR_EXISTE: t = "El subsistema ya esta dado de alta"; break;
    case GC_ERR_BLOQUEO: t = "No se puede bloquear el fichero de subsistemas"; break;
    case GC_ERR_LABEL: t = "Label de clave invalido o usado por otro subsistema"; break;
    case GC_ERR_CLAVE: t = "Error en el fichero de clave RSA"; break;
    case GC_ERR_FICHERO: t = "Fichero de claves o de confirmacion invalido"; break;
    case GC_ERR_FIRMA: t = "La firma del fichero de claves no es valida"; break;
    case GC_ERR_SIN_FIRMA: t = "El fichero de claves no viene firmado por el firmante del subsistema"; break;
    case GC_ERR_CODIGOS: t = "El fichero es de otro local o remoto"; break;
    case GC_ERR_ESTADO: t = "La version de clave no esta en el estado esperado"; break;
    case GC_ERR_FICHERO_ES: t = "Error de lectura o escritura del fichero de intercambio"; break;
    case GC_ERR_CAMBIADO: t = "Subsistema modificado desde que se leyo; no se guarda nada"; break;
    // An unknown code returns at once, without a detail.
    default: std::snprintf(texto, size, "Codigo de error desconocido (%d)", code); return;
  }
  // After a refused label "AB-1", GC_ERR_LABEL reads as its text followed by ": AB-1". The output
  // is cut to size when it does not fit.
  if (code == t_codigo && !t_detalle.empty()) {
    std::snprintf(texto, size, "%s: %s", t, t_detalle.c_str());
  } else {
    std::snprintf(texto, size, "%s", t);
  }
}

void GCDameTextoEstado(int estado, char* texto) {
  if (texto == nullptr) return;
  const char* t;
  switch (estado) {
    case GC_ESTADO_EXPORTAR: t = "PENDIENTE EXPORTAR"; break;
    case GC_ESTADO_ACTIVA: t = "ACTIVA"; break;
    case GC_ESTADO_FICHERO_GENERADO: t = "FICHERO GENERADO"; break;
    case GC_ESTADO_NO_ENVIADO: t = "FICHERO NO ENVIADO"; break;
    case GC_ESTADO_CONF_NO_ENVIADA: t = "CONFIRMACION NO ENVIADA"; break;
    case GC_ESTADO_ANULADA: t = "ANULADA"; break;
    // Both active states read the same, so the text alone does not tell an own key from an
    // association's.
    case GC_ESTADO_ACTIVA_PROPIA: t = "ACTIVA"; break;
    // The number is shown for a state without a text, such as "ESTADO 7"; any int fits in
    // GC_TEXTO_ESTADO bytes.
    default: std::snprintf(texto, GC_TEXTO_ESTADO, "ESTADO %d", estado); return;
  }
  std::snprintf(texto, GC_TEXTO_ESTADO, "%s", t);
}
