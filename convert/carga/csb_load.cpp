/*
 * Turns the listed application files into one run of CSB records, written to a CSB file or
 * straight into the buffers. LoadCSB checks the profile, prepares keys and output, writes a header
 * to hold its place and hands the files one by one to CargarFichero. That runs the reader,
 * compressor and cipher as tasks joined by pipes, while CSBE_Datos cuts what comes out into
 * records. They share CargaCsb: offset is where the next record goes, clave.nreg the last record
 * number used. Totals gathered on the way go into the header, written again at the end.
 */
#include "convert/carga/csb_load.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/misc/ruta_tecleada.h"
#include "common/tampon/tampon.h"
#include "convert/carga/apl_load.h"
#include "convert/carga/carga.h"
#include "convert/carga/csb_load_int.h"
#include "convert/cipher/thrcipher.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "convert/lib/motivo.h"
#include "convert/lib/perfil_conv.h"
#include "crypto/crypto.h"
#include "keystore/env_passwd.h"
#include "platform/claves/claves.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/ficheros.h"

namespace carga {

namespace {

// Put into `ambito` just before an alarm or log line, because other modules leave their own name
// there.
constexpr const char* kAmbito = "csb_load";
// Data chunk length without sessions.
constexpr int kTrozoSinSesiones = 9969;
// Room the data chunk leaves in a buffer record: 12 digits of the record
// number and the 18-byte CSB prefix.
constexpr int kMargenTrozo = 30;
// Buffer record lengths a load can use: the 240-byte header record must fit
// the data part of buffer record 1, and the data part holds at most 9999.
constexpr int kMinLnTampon = 252;
constexpr int kMaxLnTampon = 9999 + 12;
constexpr int kMaxFicherosV41 = 9999;
constexpr uint32_t kMaxLnRegistro = 99999;

// Result codes of the load (result-code table).
constexpr int kOpenIn = 64;
constexpr int kReadCtrl = 66;
constexpr int kWriteData = 68;
constexpr int kAlloc = 70;
constexpr int kTotalFiles = 75;
constexpr int kHashFile = 78;
constexpr int kOpenCsb = 85;
constexpr int kNoPerfil = 87;
constexpr int kNoFiles = 90;
constexpr int kProfiles = 93;
constexpr int kProcError = 95;
constexpr int kCryptError = 98;

bool Flag(const char* campo, char letra) { return campo[0] == letra; }



void CerrarFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Cipher version from "VERSION CRIPTOGRAFIA" (compared on 3 bytes).
int VersionCifrado(const RegistroPerfilG* p) {
  // The third byte compared is the terminator, so "30" and "40" must be the whole field: "301" or
  // "31" gives 0. Whatever sorts below "30", an empty field included, gives 1.
  const char* v = p->version_criptografia;
  if (std::strncmp(v, "30", 3) < 0) return 1;
  if (std::strncmp(v, "30", 3) == 0) return 3;
  if (std::strncmp(v, "40", 3) == 0) return 5;
  return 0;
}

// Smallest buffer record length of the presentation's sessions; the data
// chunk is 30 bytes less.
int TrozoDatos(const CargaCsb& c, int* trozo) {
  const RegistroPerfilG* p = c.perfil;
  const int n = NumSesionesQvn(p);
  if (n == 0) {
    *trozo = kTrozoSinSesiones;
    return 0;
  }
  // One chunk length serves all the sessions, so the shortest buffer record decides: lengths 4096
  // and 2048 give a chunk of 2018. The first session sets the minimum whatever its length, as the
  // starting 0 is no real length.
  int minimo = 0;
  for (int k = 0; k < n; ++k) {
    const std::string aplic = CampoPerfil(p->aplic_qvn[k], sizeof p->aplic_qvn[k]);
    Perfil_sesion ps;
    if (CodesToSesion(nullptr, p->codigo_local, p->codigo_remoto, aplic.c_str(), &ps) != 0) {
      ambito = kAmbito;
      _Alarma(1, "[CSB %s][CFG]: Error perfil QUIrven (%s)", c.id, aplic.c_str());
      return kNoPerfil;
    }
    if (k == 0 || ps.longitud_tampon < minimo) minimo = ps.longitud_tampon;
  }
  // At the limits, 252 gives a chunk of 222 bytes and 10011 one of 9981. The check against the
  // margin keeps the subtraction below from giving zero or less.
  if (minimo <= kMargenTrozo || minimo < kMinLnTampon || minimo > kMaxLnTampon) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][CFG]:Longitud Tampon invalida en QUIrven/P (%d)", c.id, minimo);
    return kProfiles;
  }
  *trozo = minimo - kMargenTrozo;
  return 0;
}

// Letters and active key versions of the own and partner keys; the key
// names become the key-store labels of those versions.
int VersionesClaves(CargaCsb& c) {
  const RegistroPerfilG* p = c.perfil;
  const char letras[2] = {p->label_local[0], p->label_remota[0]};
  const char tipos[2] = {'L', 'R'};
  c.cab.letra_propia = static_cast<uint8_t>(letras[0]);
  c.cab.letra_socio = static_cast<uint8_t>(letras[1]);
  // Pass 0 is the own key ('L'), pass 1 the partner's ('R'). A negative version is an error code,
  // which ends the load with the key manager's text in the alarm.
  for (int i = 0; i < 2; ++i) {
    CodigosSubsistemaGC codigos;
    std::memset(&codigos, 0, sizeof codigos);
    std::snprintf(codigos.local, sizeof codigos.local, "%s", p->codigo_local);
    std::snprintf(codigos.remoto, sizeof codigos.remoto, "%s", p->codigo_remoto);
    codigos.letra = letras[i];
    char label[GC_LABEL_VERSION] = {};
    const int v = GCDameVersionClaveActiva(tipos[i], 0, &codigos, label);
    if (v < 0) {
      char texto[256] = {};
      GCDameTextoError(v, texto, sizeof texto);
      ambito = kAmbito;
      _Alarma(1, "[CSB %s][GC][%c-%c]%s", c.id, tipos[i], letras[i], texto);
      return kCryptError;
    }
    // The header takes key versions only from layout 50 on, held to 99 at most: version 120 is
    // written as 99. The label, which names the exact key, replaces the profile's name in either
    // layout.
    if (c.version >= 50) {
      if (i == 0) c.cab.version_propia = static_cast<uint8_t>(v > 99 ? 99 : v);
      else c.cab.version_socio = static_cast<uint8_t>(v > 99 ? 99 : v);
    }
    (i == 0 ? c.nombre_propia : c.nombre_socio) = label;
  }
  return 0;
}

// The order matters: the cipher version decides the library start, the padding and how keys are
// read, and the key names must be final, after VersionesClaves, before PKEY_read or DES_read looks
// them up. What was read stays loaded; LoadCSB frees it with Cipher_FreeKey, on failure too.
int PrepararCifrado(CargaCsb& c, const Environment& env) {
  const RegistroPerfilG* p = c.perfil;
  c.vcifrado = VersionCifrado(p);
  if (c.vcifrado == 5 && c.version < 52) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][CFG][V%s]:Version cifrado %s incompatible.", c.id, CampoPerfil(p->ver_zop_remota, 5).c_str(),
            CampoPerfil(p->version_criptografia, 5).c_str());
    return kProfiles;
  }
  if (c.vcifrado == 3 || c.vcifrado == 5 || std::strncmp(p->autenticacion, "RSA", 4) == 0) {
    QVNCR_Init();
    PKEY_SetStore(env.data);
  }
  c.nombre_propia = CampoPerfil(p->label_local, sizeof p->label_local);
  c.nombre_socio = CampoPerfil(p->label_remota, sizeof p->label_remota);
  if (Flag(p->gestion_claves, 'S')) {
    const int rc = VersionesClaves(c);
    if (rc != 0) return rc;
  }
  // Here only the partner's key is read. Setting `firmar` makes LoadCSB open the own key, with its
  // password, before the first file. Any other text than "RSA" or "DES" leaves the files unsigned
  // and reads no key here.
  if (std::strncmp(p->autenticacion, "RSA", 4) == 0) {
    c.padding_firma = c.vcifrado <= 4 ? PKEY_PADDING_ISO9796 : PKEY_PADDING_PKCS1;
    if (!PKEY_read(c.vcifrado, c.nombre_socio.c_str(), true, p->codigo_remoto)) {
      ambito = kAmbito;
      _Alarma(1, "[CSB %s][CFG][Autenticacion RSA]", c.id);
      return kProfiles;
    }
    c.firmar = true;
  } else if (std::strncmp(p->autenticacion, "DES", 4) == 0) {
    if (!DES_read(c.vcifrado, c.nombre_propia.c_str())) {
      ambito = kAmbito;
      _Alarma(1, "[CSB %s][CFG][Autenticacion DES]", c.id);
      return kProfiles;
    }
  }
  // Files are ciphered one by one only with a cipher version above 2 and a cipher named in the
  // profile; versions 0 and 1 leave this false even when a name is given.
  c.cifrar_ficheros = c.vcifrado > 2 && Cipher_HayNombre(CampoPerfil(p->confidencialidad, sizeof p->confidencialidad).c_str());
  return 0;
}

// Header bytes of the CSB (EBCDIC text fields when the header says so).
int CabeceraBytes(const CargaCsb& c, unsigned char out[CAB_LN]) {
  if (CAB_Escribir(&c.cab, out) != 0) return -1;
  // Only the character fields are translated; the packed digits and binary numbers must keep the
  // bytes CAB_Escribir gave them. The change is made in `out`, so c.cab stays as it was and can be
  // written a second time.
  if (c.cab.ebcdic == 1) {
    AsciiToEbcdic(out + CAB_OFF_ENTIDAD1, 1);
    AsciiToEbcdic(out + CAB_OFF_ENTIDAD9, 1);
    AsciiToEbcdic(out + CAB_OFF_APLICACION, sizeof c.cab.aplicacion);
    AsciiToEbcdic(out + CAB_OFF_SESIONES, sizeof c.cab.sesiones);
  }
  return 0;
}

// Called before the files and again after them. It uses a key of its own with record number 1, so
// the running number in c.clave is not disturbed.
int EscribirCabecera(CargaCsb& c) {
  unsigned char bytes[CAB_LN];
  if (CabeceraBytes(c, bytes) != 0) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s]:cabecera invalida", c.id);
    return kProfiles;
  }
  ClaveCSB k;
  k.nreg = 1;
  k.id = CSB_CABECERA;
  k.longitud = CAB_LN;
  // The header lies at offset 0 in both calls, so the end is kept and put back. On the first call
  // the end is 0 and moves to 258 (18 of prefix, 240 of header); on the last, an end of 100000
  // stays 100000. Without this the next record would overwrite the first file.
  const long fin = c.offset;
  c.offset = 0;
  const int rc = EscribirRegistro(c, k, bytes);
  c.offset = fin > c.offset ? fin : c.offset;
  return rc;
}

// Accumulating load: go on from the header of the first session's buffer.
int ContinuarCarga(CargaCsb& c, int* ficheros) {
  const RegistroPerfilG* p = c.perfil;
  ambito = kAmbito;
  LogInfo(1, "[CSB %s][Carga acumulada][Ficheros %d]\n", c.id, *ficheros);
  if (NumSesionesQvn(p) == 0) {
    *ficheros = 0;
    return 0;
  }
  char ruta[fichero_tampon::RUTA_MAX];
  const std::string aplic = CampoPerfil(p->aplic_qvn[0], sizeof p->aplic_qvn[0]);
  unsigned char bytes[CAB_LN];
  RegistroCabecera previa;
  if (TMP_Ruta(p->codigo_local, p->codigo_remoto, aplic.c_str(), 'E', ruta, sizeof ruta) != 1 ||
      CAB_LeerDeTampon(ruta, bytes) != 0 || CAB_Leer(bytes, &previa) != 0) {
    // No earlier load to go on from: this load starts from zero files.
    *ficheros = 0;
    return 0;
  }
  // One header describes old and new records alike, so files cannot be added under another cipher
  // version.
  if (previa.vcifrado != c.vcifrado) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][CFG][Carga acumulada]:distinto cifrado", c.id);
    return kProfiles;
  }
  // nreg is the last number used and is raised before each data record: with 500 in the earlier
  // header, numbering goes on from 501. The byte total and the longest record also start from the
  // earlier values, so the final header covers both loads.
  c.clave.nreg = previa.ultimo_registro;
  c.bytes_total = previa.bytes_datos;
  c.ln_max = previa.ln_max;
  if (c.vcifrado == 1) std::memcpy(c.cab.clave_datos, previa.clave_datos, sizeof c.cab.clave_datos);
  return 0;
}

void NombreFuente(RegistroRel& rec) {
  const char* barra = std::strrchr(rec.path, '/');
  REL_CopiarTexto(rec.nombre, sizeof rec.nombre, barra != nullptr ? barra + 1 : rec.path);
}

// Runs the task chain of one file and the data writer on its last pipe;
// every task is joined before it returns.
int CadenaDatos(CargaCsb& c, FicheroCarga& fc, const unsigned char* prefijo, int ln_prefijo) {
  // The chain is built from the reader onwards, each pipe's read end becoming the next task's
  // input. For a compressed, unciphered file the reader fills pipe 1, the compressor empties it
  // into pipe 2, and `ultimo` ends as the read end of pipe 2. The reader has -1 as input, since it
  // takes its data from the open application file.
  RegistroRel* rec = fc.rec;
  const bool lzw = rec->comprimido == 1;
  const bool cifrar = Cipher_HayNombre(rec->cifrado);
  Tarea tareas[3];
  const int slots[3] = {TAREA_LEER, TAREA_COMPRIMIR, TAREA_CIFRAR};
  const bool usar[3] = {true, lzw, cifrar};
  int ultimo = -1;
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    tareas[i].fichero = rec;
    if (!usar[i]) continue;
    int p[2];
    if (ok && Pipe_Crear(p) == 0) {
      tareas[i].entrada = ultimo;
      tareas[i].salida = p[1];
      ultimo = p[0];
    } else {
      ok = false;
    }
  }
  // Tells who owns the pipe ends: a started task has taken its own, the others are still to be
  // closed here. Closing one twice could hit a descriptor opened since by another thread.
  bool arrancada[3] = {false, false, false};
  for (int i = 0; ok && i < 3; ++i) {
    if (!usar[i]) continue;
    if (Task_Start(slots[i], &tareas[i]) != 0) {
      ok = false;
      break;
    }
    arrancada[i] = true;
  }
  int rc = 0;
  if (!ok) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][%s]:Start tasks", c.id, rec->path);
    rc = kProcError;
    // Pipe ends of the tasks that did not start are closed here.
    for (int i = 0; i < 3; ++i) {
      if (usar[i] && !arrancada[i]) {
        CerrarFd(&tareas[i].entrada);
        CerrarFd(&tareas[i].salida);
      }
    }
    // The reader task would have closed the application file; when it never started, nobody else
    // in the chain does.
    if (!arrancada[0]) L_APL_Close();
  } else {
    rc = CSBE_Datos(ultimo, c, fc, prefijo, ln_prefijo);
  }
  // Must come before the tasks are joined. If the writer stopped early, a task may be blocked on a
  // full pipe; with the read end gone its write fails (SIGPIPE is ignored by LoadCSB) and it ends.
  // Otherwise Task_Result could wait for ever.
  CerrarFd(&ultimo);
  int resultados[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (arrancada[i]) resultados[i] = Task_Result(&tareas[i]);
  }
  ambito = kAmbito;
  LogInfo(2, "TASK-ENDS\n");
  // The writer's own error is kept; only when it had none does the first failing task in chain
  // order give the code. Thus 0 from the writer with task results 0, 70, 98 gives 70.
  for (int r : resultados) {
    if (rc == 0 && r != 0) rc = r;
  }
  return rc;
}

int FirmarFichero(CargaCsb& c, FicheroCarga& fc) {
  RegistroRel* rec = fc.rec;
  // Without a digest there is nothing to sign, which is no error. The digest is ready only after
  // L_APL_Final, so CargarFichero calls that first.
  if (rec->firmado != 1 || rec->ln_digest == 0) return 0;
  char err[QVNCR_ERR_SIZE] = {};
  // Goes in as the room in fc.firma and comes back as the signature's real length.
  size_t ln = sizeof fc.firma;
  if (QVNCR_PKEY_sign(c.propia, hash_to_csb(rec->hash), rec->digest, rec->ln_digest, c.padding_firma, fc.firma,
                      &ln, err) != 1) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][%s]:%s", c.id, c.nombre_propia.c_str(), err);
    return kCryptError;
  }
  fc.ln_firma = static_cast<int>(ln);
  return 0;
}

void LineaTabla(int numero, const RegistroRel& rec) {
  // The fields must keep the order and widths of the heading LoadCSB prints. The fourth letter is
  // 'S' when the local and CSB alphabets differ, that is, when the file is translated.
  Listado("%-4d %c %c %c %c %c %05d %8s %6s %.12lu %.12lu %.12lu %s\n", numero, rec.comprimido == 1 ? 'F' : 'N',
              static_cast<char>(rec.formato), static_cast<char>(rec.alfabeto_local),
              rec.alfabeto_local == rec.alfabeto_csb ? 'N' : 'S', rec.delimitador != 0 ? rec.delimitador : ' ',
              static_cast<int>(rec.ln_registro), rec.fecha, rec.hora, static_cast<unsigned long>(rec.tamano),
              static_cast<unsigned long>(rec.bytes), static_cast<unsigned long>(rec.bytes_csb), rec.path);
}

// A descriptor closed when it goes.
struct FdPropio {
  int fd = -1;
  FdPropio() = default;
  // A copy would close the same number twice, the second time perhaps a descriptor already given
  // to another file.
  FdPropio(const FdPropio&) = delete;
  FdPropio& operator=(const FdPropio&) = delete;
  ~FdPropio() {
    if (fd >= 0) close(fd);
  }
};

// Reaches the listed file of `rec` again, under the rule it was listed by,
// into *fd with its status *st: 0 when it is still the file listed (device
// and inode); else 64 with the reason, naming it and where its name leads
// now, kept for the operator.
int Reabrir(const CargaCsb& c, const RegistroRel& rec, const FicheroListado& listado, int* fd, struct stat* st) {
  std::string real, motivo;
  const std::string fichero = RutaLegible(rec.path);
  switch (AbrirAplicacion(rec.path, fd, &real, &motivo)) {
    case Apertura::kAbierto:
      // The identity is taken from the open descriptor, not from the name: a name changed after
      // this check cannot alter what is read. On success the descriptor stays open for the caller,
      // which also closes it when the check fails.
      if (fstat(*fd, st) != 0) {
        motivo = "fichero " + fichero + ": no se puede leer su estado: " + std::strerror(errno);
      } else if (st->st_dev != listado.dev || st->st_ino != listado.ino) {
        motivo = "fichero " + fichero + (real != rec.path ? " (" + RutaLegible(real) + ")" : "") +
                 ": no es el fichero que se listo (otro dispositivo e inodo)";
      } else {
        return 0;
      }
      break;
    case Apertura::kFalta:
      motivo = "fichero " + fichero + ": ya no esta donde se listo";
      break;
    case Apertura::kRechazado:
    // For these two AbrirAplicacion has already written the reason in `motivo`.
    case Apertura::kError:
      break;
  }
  ambito = kAmbito;
  LogInfo(1, "[CSB %s]%s\n", c.id, motivo.c_str());
  qvn::conv::MotivoFallo("%s: no se carga ninguno", motivo.c_str());
  return kOpenIn;
}

// One file of the list, as `listado` says it was listed (missing then: it
// is skipped). *anadido is set when the file went into the CSB.
int CargarFichero(CargaCsb& c, RegistroRel& rec, const FicheroListado& listado, int* ficheros, bool* anadido) {
  *anadido = false;
  const RegistroPerfilG* p = c.perfil;
  rec.vcifrado = static_cast<char>(c.vcifrado > 2 ? c.vcifrado : 0);
  rec.firmado = c.firmar ? 1 : 0;
  if (c.cifrar_ficheros) {
    REL_CopiarTexto(rec.cifrado, sizeof rec.cifrado, CampoPerfil(p->confidencialidad, sizeof p->confidencialidad).c_str());
  }
  // From layout 52 on every file has a sha256 digest. Below it only a compressed file, or one with
  // a cipher version above 2, has sha1; a plain file with cipher version 1 has none.
  const char* hash = c.version >= 52 ? "sha256" : (rec.comprimido == 1 || rec.vcifrado != 0) ? "sha1" : "";
  REL_CopiarTexto(rec.hash, sizeof rec.hash, hash);
  ambito = kAmbito;
  LogInfo(2, "[FILE][%s][VCifrado=%d][Comprimido=%d][Firmado=%d][Hash=%s]\n", rec.path, rec.vcifrado, rec.comprimido,
          rec.firmado, rec.hash);

  if (!listado.existe) {
    // A file that does not exist is skipped; its record says so.
    rec.resultado = kOpenIn;
    ambito = kAmbito;
    LogInfo(1, "[CSB %s][%s]:no existe\n", c.id, rec.path);
    return 0;
  }
  // The file listed, reached again: its status when its read begins, and
  // its data, come from this descriptor.
  FdPropio fd;
  struct stat st;
  if (const int rc = Reabrir(c, rec, listado, &fd.fd, &st); rc != 0) {
    rec.resultado = rc;
    return rc;
  }
  // The count is that before this file: with 9998 the file is number 9999 and goes in, with 9999
  // it is refused and the load fails.
  if (c.version < 50 && *ficheros >= kMaxFicherosV41) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][CSB]:numero maximo de ficheros", c.id);
    return kTotalFiles;
  }
  if (rec.ln_registro == 0 || rec.ln_registro > kMaxLnRegistro) {
    rec.resultado = kProfiles;
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][%s]:Longitud de registro invalida (%u)", c.id, rec.path, rec.ln_registro);
    return kProfiles;
  }
  NombreFuente(rec);
  rec.tamano = static_cast<uint64_t>(st.st_size);
  // An empty file has no stream to compress or cipher. The marks are cleared before the reader is
  // opened and the start record made, so that both see a plain file; the digest name chosen above
  // stays.
  if (rec.tamano == 0) {
    rec.comprimido = 0;
    rec.cifrado[0] = '\0';
  }
  FicheroCarga fc;
  fc.rec = &rec;
  fc.t_cambio = st.st_ctime;
  fc.t_mod = st.st_mtime;
  const FechaHora fm = Fecha(fc.t_mod);
  std::snprintf(rec.fecha, sizeof rec.fecha, "%02d%02d%04d", fm.dia, fm.mes, fm.anio);
  std::snprintf(rec.hora, sizeof rec.hora, "%02d%02d%02d", fm.hora, fm.minuto, fm.segundo);

  // From here until the task chain takes over, a return on error has to close the reader first.
  if (!L_APL_Open(&rec, fd.fd, st)) {
    rec.resultado = kOpenIn;
    return kOpenIn;
  }
  if (rec.vcifrado != 0 && !Encrypt_NewFile(&rec, c.identidad)) {
    L_APL_Close();
    rec.resultado = kCryptError;
    return kCryptError;
  }
  // Set by the first compressed file and not cleared by later plain ones: the header says whether
  // at least one file is compressed.
  if (rec.comprimido == 1) c.cab.comprimido = 1;

  // Below layout 50 the file number is kept to two digits, so file 99 has 99, file 100 has 0 and
  // file 101 has 1. The count is raised only once the file is complete, hence the + 1.
  c.clave.nfich = c.version < 50 ? (*ficheros + 1) % 100 : 0;
  // A processed stream no longer shows where application records end, so it is read in chunk-sized
  // pieces; otherwise each read is one application record. A plain file of 80-byte records is read
  // 80 bytes at a time, giving each record its own counter.
  fc.procesado = rec.comprimido == 1 || Cipher_HayNombre(rec.cifrado) || (rec.vcifrado != 0 && c.version < 52);
  fc.ln_lectura = fc.procesado ? c.trozo : static_cast<int>(rec.ln_registro);
  int rc = c.formato == FormatoCsb::V41 ? CSBE_Inicio41(c, fc) : CSBE_Inicio(c, fc);
  if (rc != 0) {
    L_APL_Close();
    return rc;
  }

  // 4.1 header-file block of a processed file, in front of its stream.
  unsigned char* bloque = nullptr;
  int ln_bloque = 0;
  if (c.formato == FormatoCsb::V41 && rec.tamano > 0 && (rec.comprimido == 1 || rec.vcifrado != 0)) {
    bloque = static_cast<unsigned char*>(std::malloc(HDR_LN_MAX));
    if (bloque == nullptr) {
      L_APL_Close();
      return kAlloc;
    }
    ln_bloque = HDR_Placeholder(c, fc, bloque);
    if (ln_bloque < 0) {
      std::free(bloque);
      L_APL_Close();
      // HDR_Placeholder returns the block's length or a result code made negative: -70 is returned
      // as 70.
      return -ln_bloque;
    }
  }
  if (rec.tamano == 0) {
    ambito = kAmbito;
    LogInfo(1, "[CSB %s][%s]:Fichero vacio\n", c.id, rec.path);
    // No data records: the reader's file is closed, its (empty) digest kept;
    // a file that has grown since is not sent empty.
    if (!L_APL_SinCambios(&rec)) rc = APL_READ_IN;
    L_APL_Close();
  } else {
    rc = CadenaDatos(c, fc, bloque, ln_bloque);
  }
  std::free(bloque);
  if (rc != 0) return rc;

  if (!L_APL_Final(&rec)) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s]", c.id);
    return kHashFile;
  }
  rc = FirmarFichero(c, fc);
  if (rc != 0) return rc;

  rec.bytes_csb = fc.bytes_csb;
  rec.reg_datos = fc.contador;
  c.bytes_total += fc.bytes_csb;
  // Keeps the longest read length of the files loaded, and of the earlier load when accumulating,
  // for the final header.
  if (static_cast<uint32_t>(fc.ln_lectura) > c.ln_max) c.ln_max = static_cast<uint32_t>(fc.ln_lectura);

  // Comes after the data and the signature, because fc must already hold the counts, the first
  // data offset and the signature.
  rc = c.formato == FormatoCsb::V41 ? HDR_ToString(c, fc) : CSBE_Sincronismo(c, fc);
  if (rc != 0) return rc;
  *ficheros += 1;
  *anadido = true;
  LineaTabla(*ficheros, rec);
  return 0;
}

}  // namespace

// Hands one record to the direct load: appended at the end, else written
// again where it lies. 0 or 68.
int EscribirDirecto(CargaCsb& c, const ClaveCSB& clave, const unsigned char* prefijo, const unsigned char* cuerpo,
                    size_t n) {
  TamponDirecto& d = *c.directo;
  int rc;
  if (c.offset == FinTamponDirecto(d) && clave.id == CSB_DATO) {
    // Data records are packed back to back: prefix and body in turn.
    rc = AnadirTamponDirecto(d, prefijo, CSB_LN_CLAVE, true);
    if (rc == 0 && n > 0) rc = AnadirTamponDirecto(d, cuerpo, n, true);
  } else {
    // Other records, and those written over earlier ones, are joined first so that they are handed
    // over as a single piece.
    c.registro_directo.assign(prefijo, prefijo + CSB_LN_CLAVE);
    c.registro_directo.insert(c.registro_directo.end(), cuerpo, cuerpo + n);
    rc = c.offset == FinTamponDirecto(d)
             ? AnadirTamponDirecto(d, c.registro_directo.data(), c.registro_directo.size(), false)
             : ReescribirTamponDirecto(d, c.offset, c.registro_directo.data(), c.registro_directo.size());
  }
  if (rc != 0) {
    ambito = kAmbito;
    _Alarma(0, "[CSB %s]:escritura", c.id);
    return kWriteData;
  }
  // Advances just as the CSB file would, by 18 + n bytes, so an offset kept for later rewriting
  // means the same in both kinds of load.
  c.offset += static_cast<long>(CSB_LN_CLAVE + n);
  c.pos = c.offset;
  return 0;
}

// Writes at c.offset and moves it past the record. The caller sets the number and length in
// `clave` beforehand, and `cuerpo` must hold that many bytes; it is not read when the length is 0.
int EscribirRegistro(CargaCsb& c, const ClaveCSB& clave, const unsigned char* cuerpo) {
  unsigned char prefijo[CSB_LN_CLAVE];
  if (CSB_PackClave(&clave, prefijo) != 0) return kWriteData;
  if (c.directo != nullptr) return EscribirDirecto(c, clave, prefijo, cuerpo, static_cast<size_t>(clave.longitud));
  // Records follow one another: the stream is moved only when it is elsewhere
  // (a seek would flush the stream's buffer at every record).
  if (c.pos != c.offset && std::fseek(c.csb, c.offset, SEEK_SET) != 0) c.pos = -1;
  else c.pos = c.offset;
  const size_t n = static_cast<size_t>(clave.longitud);
  if (c.pos < 0 || std::fwrite(prefijo, 1, sizeof prefijo, c.csb) != sizeof prefijo ||
      (n > 0 && std::fwrite(cuerpo, 1, n, c.csb) != n)) {
    // After a partial write the stream's place is unknown. No offset equals -1, so the next write
    // is forced to seek.
    c.pos = -1;
    ambito = kAmbito;
    _Alarma(0, "[CSB %s]:escritura", c.id);
    return kWriteData;
  }
  c.offset += static_cast<long>(sizeof prefijo + n);
  c.pos = c.offset;
  return 0;
}

// Changes bytes already written and leaves c.offset alone, so the next record still goes at the
// end.
int Reescribir(CargaCsb& c, long offset, const void* datos, size_t n) {
  if (c.directo != nullptr) {
    if (ReescribirTamponDirecto(*c.directo, offset, datos, n) == 0) return 0;
    ambito = kAmbito;
    _Alarma(0, "[CSB %s]:escritura", c.id);
    return kWriteData;
  }
  // Marked unknown before trying, which covers a failure of either call. After success c.pos is
  // the end of the changed bytes, and EscribirRegistro sees that it must seek back.
  c.pos = -1;
  if (std::fseek(c.csb, offset, SEEK_SET) != 0 || std::fwrite(datos, 1, n, c.csb) != n) {
    ambito = kAmbito;
    _Alarma(0, "[CSB %s]:escritura", c.id);
    return kWriteData;
  }
  c.pos = offset + static_cast<long>(n);
  return 0;
}

FechaHora Fecha(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm;
  localtime_r(&tt, &tm);
  return {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int CSBE_Datos(int fd, CargaCsb& c, FicheroCarga& fc, const unsigned char* prefijo, int ln_prefijo) {
  RegistroRel* rec = fc.rec;
  const size_t ln = static_cast<size_t>(fc.ln_lectura);
  // malloc(0) may return null, which would be taken for lack of memory; one byte avoids that.
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(ln > 0 ? ln : 1));
  if (buf == nullptr) return kAlloc;
  // Works on a copy, so that type, counter and length do not leak into the caller's key; only the
  // last record number is put back at the end.
  ClaveCSB clave = c.clave;
  clave.id = CSB_DATO;
  clave.subclave = 0;
  clave.contador = 0;
  fc.off_primer_dato = -1;
  // Such a file comes through the pipe with a two-byte length before each record. Once compressed
  // or ciphered it is a plain stream of bytes; in layout 4.1 a cipher version in the record is
  // enough to count as ciphered.
  const bool variable_plano = rec->formato == 'V' && rec->comprimido != 1 &&
                              (c.formato == FormatoCsb::V41 ? rec->vcifrado == 0 : !Cipher_HayNombre(rec->cifrado));
  int rc = 0;
  int usado_prefijo = 0;
  for (;;) {
    size_t n = 0;
    if (variable_plano) {
      unsigned char cab[2];
      const int r = Pipe_Read(fd, cab, 2);
      // -1 in place of a length is the normal end, between two records. A single byte or an error
      // means the reader stopped halfway.
      if (r == -1) break;
      if (r != 2) {
        rc = kReadCtrl;
        break;
      }
      // High byte first: 0x01 0x2C is 300. A length above `ln` would overrun the buffer and is
      // refused.
      n = (static_cast<size_t>(cab[0]) << 8) | cab[1];
      if (n > ln) {
        rc = kReadCtrl;
        break;
      }
      if (n > 0 && Pipe_Read(fd, buf, static_cast<int>(n)) != static_cast<int>(n)) {
        rc = kReadCtrl;
        break;
      }
    } else {
      // The block goes first, the stream follows it in the same pieces.
      if (usado_prefijo < ln_prefijo) {
        // With pieces of 1000 and a block of 2500, two pieces are all block and the third holds
        // its last 500 bytes and 500 of the stream. The stream is not read before the block is
        // used up.
        const size_t k = std::min(ln, static_cast<size_t>(ln_prefijo - usado_prefijo));
        std::memcpy(buf, prefijo + usado_prefijo, k);
        usado_prefijo += static_cast<int>(k);
        n = k;
      }
      if (n < ln && usado_prefijo >= ln_prefijo) {
        const int r = Pipe_Read(fd, buf + n, static_cast<int>(ln - n));
        if (r == -2) {
          rc = kReadCtrl;
          break;
        }
        if (r > 0) n += static_cast<size_t>(r);
      }
      // The stream ended exactly at the end of the previous piece, so no empty record is written.
      if (n == 0) break;
    }
    // One application record (or piece of the stream): data records of at
    // most the chunk length, all with the same counter.
    clave.contador += 1;
    size_t hecho = 0;
    // A 25000-byte record with chunks of 9969 becomes 9969, 9969 and 5062, with three record
    // numbers and one counter. The test at the end lets an empty variable record still write one
    // data record of length 0.
    do {
      const size_t parte = std::min(n - hecho, static_cast<size_t>(c.trozo));
      clave.nreg += 1;
      clave.longitud = static_cast<int>(parte);
      if (fc.off_primer_dato < 0) fc.off_primer_dato = c.offset;
      rc = EscribirRegistro(c, clave, buf + hecho);
      if (rc != 0) break;
      fc.bytes_csb += parte;
      hecho += parte;
    } while (hecho < n);
    if (rc != 0) break;
    // Variable records are often shorter than `ln`, so for them only the pipe tells the end.
    if (!variable_plano && n < ln) break;  // the stream ended inside this piece
  }
  std::free(buf);
  c.clave.nreg = clave.nreg;
  fc.contador = clave.contador;
  if (rc == kReadCtrl) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][%s]:error de lectura en tarea", c.id, rec->path);
  }
  return rc;
}

}  // namespace carga

using namespace carga;

int LoadCSB(const RegistroPerfilG* perfil, const char* ruta_csb, int* ficheros, std::vector<RegistroRel>& lista,
            const std::vector<FicheroListado>& listados, FormatoCsb formato, bool* cargado) {
  if (cargado != nullptr) *cargado = false;
  // A task writing to a pipe whose reader has gone then gets an error it can return, instead of
  // the signal ending the whole converter.
  signal(SIGPIPE, SIG_IGN);
  Environment env;
  EnvLookup(&env);
  CargaCsb c;
  c.perfil = perfil;
  std::snprintf(c.id, sizeof c.id, "%.*s", static_cast<int>(sizeof perfil->presentacion), perfil->presentacion);
  c.formato = formato;
  c.version = std::atoi(perfil->ver_zop_remota);
  const int previos = *ficheros;

  // The program writes one record layout: 4.1 for versions below 50.
  if ((formato == FormatoCsb::V41) != (c.version < 50)) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][CFG]:Version %s incompatible con el cargador", c.id,
            CampoPerfil(perfil->ver_zop_remota, sizeof perfil->ver_zop_remota).c_str());
    return kProfiles;
  }
  // Header: the local entity code's middle characters travel as packed BCD.
  std::memcpy(c.cab.entidad, perfil->codigo_local, sizeof c.cab.entidad);
  // Characters 0 and 8 are not checked, as they travel as characters; only digits can be packed.
  for (int i = 1; i <= 7; ++i) {
    if (c.cab.entidad[i] < '0' || c.cab.entidad[i] > '9') {
      ambito = kAmbito;
      _Alarma(1, "[CSB %s][CFG]:Codigo de entidad local invalido (%.9s)", c.id, perfil->codigo_local);
      return kProfiles;
    }
  }
  int rc = TrozoDatos(c, &c.trozo);
  if (rc != 0) return rc;
  std::memcpy(c.cab.aplicacion, perfil->aplic, sizeof c.cab.aplicacion);
  for (auto& ch : c.cab.aplicacion) {
    if (ch == '\0') ch = ' ';
  }
  std::memset(c.cab.sesiones, ' ', sizeof c.cab.sesiones);
  c.cab.version = static_cast<uint32_t>(c.version);
  c.cab.ebcdic = c.version < 50 && Flag(perfil->ascii_ebcdic, 'E') ? 1 : 0;
  c.cab.criterio = perfil->criterio_division[0] == 'V'   ? CAB_CRITERIO_VOLUMEN
                   : perfil->criterio_division[0] == 'F' ? CAB_CRITERIO_FICHEROS
                                                         : CAB_CRITERIO_UNO;
  // Number 1 belongs to the header, so the first record after it is number 2.
  c.clave.nreg = 1;
  // Always 24 characters, 9 + 9 + 6: a shorter code is filled with blanks on its left, so each
  // part keeps its place.
  std::snprintf(c.identidad, sizeof c.identidad, "%9.9s%9.9s%6.6s", perfil->codigo_local, perfil->codigo_remoto,
                perfil->aplic);
  if (c.version >= 50 || c.cab.ebcdic == 1) AsciiToEbcdic(c.identidad, kIdentidad);

  if (Flag(perfil->criptografia, 'S')) {
    rc = PrepararCifrado(c, env);
    if (rc != 0) {
      Cipher_FreeKey();
      return rc;
    }
  }
  c.cab.vcifrado = static_cast<uint8_t>(c.vcifrado);

  PtrTamponDirecto directo;
  // A null `cargado` asks for the CSB file. Without a direct load, `directo` stays empty and the
  // file is used as well; from then on exactly one of c.directo and c.csb is set.
  if (cargado != nullptr) directo = AbrirTamponDirecto(perfil, c.vcifrado, c.cab.criterio);
  c.directo = directo.get();
  if (!directo) {
    CrearDirectoriosTampon(ruta_csb);
    c.csb = FileOpenDatos(ruta_csb, FILE_CREA);
    if (c.csb == nullptr) {
      ambito = kAmbito;
      _Alarma(0, "[CSB %s][%s]:create", c.id, ruta_csb);
      Cipher_FreeKey();
      return kOpenCsb;
    }
    // Static because the stream uses it until fclose, and setvbuf must come before the first
    // write.
    static char buffer_csb[1 << 16];
    setvbuf(c.csb, buffer_csb, _IOFBF, sizeof buffer_csb);
  }
  if (c.firmar) {
    char err[QVNCR_ERR_SIZE] = {};
    const std::string& propia = c.nombre_propia;
    const char* pass = env_passwd(perfil->codigo_local);
    // The key is looked up by label, so a name with '/' or a missing password gives no key. `err`
    // is then empty and the alarm shows the key name instead.
    c.propia = propia.find('/') == std::string::npos && pass != nullptr
                   ? QVNCR_PKEY_read(nullptr, propia.c_str(), 0, pass, err)
                   : nullptr;
    if (c.propia == nullptr) {
      ambito = kAmbito;
      _Alarma(1, "[CSB %s][CFG][Autenticacion RSA]:%s", c.id, err[0] != '\0' ? err : propia.c_str());
      rc = kProfiles;
    }
  }
  // With output and keys open, errors no longer return at once: `rc` skips the remaining steps and
  // leads to the common closing below.
  if (rc == 0) rc = EscribirCabecera(c);
  if (rc == 0 && perfil->tipo_carga[0] == 'A' && previos > 0) rc = ContinuarCarga(c, ficheros);

  if (rc == 0) {
    Listado("\n#    C F A T D L.Reg Fecha modificacion  Tama\361o      Enviados      Cargados      Nombre\n");
    Listado("%s\n", std::string(105, '_').c_str());
    L_APL_Tablas(perfil);
  }
  bool alguno = false;
  // The first failing file stops the load. A missing one returns 0 without setting `anadido`, so
  // the rest goes on.
  for (size_t i = 0; rc == 0 && i < lista.size(); ++i) {
    bool anadido = false;
    rc = CargarFichero(c, lista[i], i < listados.size() ? listados[i] : FicheroListado{}, ficheros, &anadido);
    alguno = alguno || anadido;
  }
  // Only now are the totals known. When accumulating, the file count includes those loaded before.
  if (rc == 0 && alguno) {
    c.cab.ln_max = c.ln_max;
    c.cab.nficheros = c.version < 50 ? static_cast<uint32_t>(*ficheros) : 0;
    c.cab.ultimo_registro = c.clave.nreg;
    c.cab.bytes_datos = c.bytes_total;
    rc = EscribirCabecera(c);
  }
  // Brings out write errors still hidden in the stream's buffer while they can still fail the
  // load.
  if (rc == 0 && c.csb != nullptr && (std::fflush(c.csb) != 0 || std::ferror(c.csb))) {
    ambito = kAmbito;
    _Alarma(0, "[CSB %s]:escritura", c.id);
    rc = kWriteData;
  }
  if (rc == 0 && alguno && directo) {
    unsigned char cab[CAB_LN];
    rc = CabeceraBytes(c, cab) == 0 ? TerminarTamponDirecto(*directo, cab, c.version, c.vcifrado, c.cab.comprimido != 0)
                                    : kProfiles;
    // Set only once the buffers are complete; it tells the caller to leave out LoadTampon.
    if (rc == 0) *cargado = true;
  }
  L_APL_Close();
  QVNCR_PKEY_free(c.propia);
  Cipher_FreeKey();
  if (c.csb != nullptr && std::fclose(c.csb) != 0 && rc == 0) rc = kWriteData;
  ambito = kAmbito;
  LogInfo(2, "LoadCSB (rc=%d) (ficheros=%u->%u)\n", rc, static_cast<unsigned>(previos), static_cast<unsigned>(*ficheros));
  // Nothing of a failed load may be taken for a good one: the CSB is deleted and the caller's
  // count goes back to what it was.
  if (rc != 0) {
    FileDelete(ruta_csb);
    *ficheros = previos;
    return rc;
  }
  // All the files were missing: the CSB holds only a header and is dropped. The caller turns this
  // code into success for an accumulating load with earlier files.
  if (!alguno) {
    FileDelete(ruta_csb);
    return kNoFiles;
  }
  return 0;
}
