/*
 * Turns a received CSB buffer, handed over one record at a time, into application files and checks
 * each against what its sender announced. The calls follow the order of the buffer: CSBR_Preparar,
 * CSBR_Cabecera, then for each file CSBR_InicioFichero, CSBR_Dato and CSBR_Sincronismo, and at
 * last CSBR_Final, or CSBR_Error or CSBR_Cerrar after a failure. Data of a plain file go straight
 * to U_APL_Write; ciphered or compressed data go through pipes to a chain of tasks that ends in
 * the writer. State lives in the single global g, whose part g.f belongs to the current file, so
 * one unload runs at a time. Functions return 0 or a result code, and the detail text set beside
 * it feeds CSBR_MotivoRechazo.
 */
#include "convert/descarga/csb_uload.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/estado/texto_log.h"
#include "common/qvn_g/codigos.h"
#include "convert/cipher/thrcipher.h"
#include "convert/descarga/apl_unload.h"
#include "convert/descarga/csb_uload_int.h"
#include "convert/lib/motivo.h"
#include "convert/lib/perfil_conv.h"
#include "convert/lib/plantilla.h"
#include "crypto/qvncr.h"
#include "platform/claves/claves.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/ficheros.h"

namespace descarga {

// State of the whole unload. CSBR_Preparar replaces it entirely and CSBR_InicioFichero replaces
// its part g.f, so nothing kept in g.f outlives the next start record.
Lector g;

namespace {

// Detail of the latest refusal, emptied by CSBR_Preparar. CSBR_InicioFichero fills in its general
// text only while this is empty, so a more exact detail set by the function that read the record
// is kept.
char g_detalle[256];

std::string Autenticacion() { return Campo(g.perfil.autenticacion, sizeof g.perfil.autenticacion); }

// A received text for a log line (texto_log.h).
std::string Visible(const char* s) { return SinControles(s != nullptr ? s : ""); }

// Can run twice in one ending, since CSBR_Final calls it and may then reach it again through
// CSBR_Error and CSBR_Cerrar; the key pointer is nulled so the same key is not freed twice.
void LiberarClaves() {
  Cipher_FreeKey();
  g.claves = false;
  QVNCR_PKEY_free(g.clave_socio);
  g.clave_socio = nullptr;
}

// Ends the chain and returns its result. Closing the write end comes first: it is the end of input
// for the first task, and waiting for the results with it still open would block forever.
int TerminarCadena() {
  Cadena& c = g.f.cadena;
  if (c.entrada >= 0) close(c.entrada);
  c.entrada = -1;
  // A task that fails makes its neighbours fail on their pipes (95): the
  // chain's result is the first failure of its own, such as the writer's on
  // a full disk, and 95 only when nothing else failed.
  int rc = 0;
  for (int i = 0; i < 3; ++i) {
    // Clearing the flag once the result is collected keeps a later call from collecting it again.
    if (!c.arrancada[i]) continue;
    const int r = Task_Result(&c.tareas[i]);
    c.arrancada[i] = false;
    // With results 95, 0 and 73 for the three slots, rc becomes 95 at the first and is replaced by
    // 73 at the last; with 73 and then 95 it stays 73.
    if (r != 0 && (rc == 0 || (rc == kProcError && r != kProcError))) rc = r;
  }
  c.activa = false;
  return rc;
}

// Key letters and key labels of the key-management library.
int ClavesGestion(const RegistroCabecera& c, const unsigned char* cab) {
  // An empty key name gives the letter '\0' instead of reading past the string.
  const char letra_socio = g.socio.empty() ? '\0' : g.socio[0];
  const char letra_propia = g.propia.empty() ? '\0' : g.propia[0];
  char l75 = letra_socio;
  char l77 = letra_propia;
  // Headers below version 50 carry neither letters nor key versions here: the profile's letters
  // are used and the version stays -1.
  int vsocio = -1;
  int vpropia = -1;
  if (g.version >= 50) {
    // The header is written from the sender's side, so its own letter is compared with our
    // partner's and its partner letter with ours. The same crossing applies to the key versions
    // below; undoing it in one place only would look up the wrong key.
    unsigned char letras[2] = {cab[CAB_OFF_LETRA_PROPIA], cab[CAB_OFF_LETRA_SOCIO]};
    if (g.ebcdic) EbcdicToAscii(letras, sizeof letras);
    l75 = static_cast<char>(letras[0]);
    l77 = static_cast<char>(letras[1]);
    if (l75 != letra_socio || l77 != letra_propia) {
      ambito = kAmbitoLector;
      LogInfo(1, "[CSBR%d %s][CABECERA][GC][L%c][R%c]:diferentes a perfil\n", g.version, g.id.c_str(), l77, l75);
      ambito = kAmbitoLector;
      _Alarma(1, "[CSBR%d %s][CABECERA][GC]:letras de clave del emisor (%c/%c) distintas del perfil (%c/%c)", g.version,
              g.id.c_str(), l75, l77, letra_socio, letra_propia);
      return kCryptError;
    }
    vsocio = c.version_propia;
    vpropia = c.version_socio;
  }
  // The label found for 'R' replaces g.socio and the one for 'L' replaces g.propia. Key reads
  // after this, here and in VerificarFirma, use those labels and not the names of the profile.
  const struct {
    char tipo;
    char letra;
    int version;
    std::string* nombre;
  } claves[2] = {{'R', l75, vsocio, &g.socio}, {'L', l77, vpropia, &g.propia}};
  for (const auto& k : claves) {
    CodigosSubsistemaGC cod;
    std::memset(&cod, 0, sizeof cod);
    std::snprintf(cod.local, sizeof cod.local, "%.9s", g.perfil.codigo_local);
    std::snprintf(cod.remoto, sizeof cod.remoto, "%.9s", g.perfil.codigo_remoto);
    cod.letra = k.letra;
    char label[GC_LABEL_VERSION] = {};
    const int rc = GCDameLabelVersion(k.tipo, 0, &cod, k.version, label);
    if (rc != 0) {
      char texto[256] = {};
      GCDameTextoError(rc, texto, sizeof texto);
      ambito = kAmbitoLector;
      _Alarma(1, "[CSBR%d %s][CABECERA][GC][%c-%c]:%s", g.version, g.id.c_str(), k.tipo, k.letra, texto);
      return kCryptError;
    }
    *k.nombre = label;
  }
  return 0;
}

// The cryptographic library and its key directory (the data directory),
// once per unload: for the keys of a file-level cipher and for the
// partner's public key wherever a signature must be checked, whatever the
// cipher version.
void AbrirAlmacen() {
  if (g.almacen) return;
  QVNCR_Init();
  PKEY_SetStore(g.data.c_str());
  g.almacen = true;
}

// Loads the keys for cipher versions above 2. Key management runs first because it may replace
// both key names; then RSA reads the key named by g.propia, while DES reads the one named by
// g.socio. Any other authentication text in the profile is refused.
int PrepararClaves(const RegistroCabecera& c, const unsigned char* cab) {
  AbrirAlmacen();
  if (Flag(g.perfil.gestion_claves, 'S')) {
    const int rc = ClavesGestion(c, cab);
    if (rc != 0) return rc;
  }
  const std::string aut = Autenticacion();
  if (aut == "RSA") {
    if (!PKEY_read(g.vcifrado, g.propia.c_str(), false, Campo(g.perfil.codigo_local, 10).c_str())) {
      ambito = kAmbitoLector;
      _Alarma(1, "[CSBR%d %s][CFG][Autenticacion RSA]", g.version, g.id.c_str());
      return kProfiles;
    }
  } else if (aut == "DES") {
    if (!DES_read(g.vcifrado, g.socio.c_str())) {
      ambito = kAmbitoLector;
      _Alarma(1, "[CSBR%d %s][CFG][Autenticacion DES]", g.version, g.id.c_str());
      return kProfiles;
    }
  } else {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][CFG][Autenticacion invalida]: alg(%s)", g.version, g.id.c_str(), Visible(aut.c_str()).c_str());
    return kProfiles;
  }
  g.claves = true;
  return 0;
}

// Character sets and delimiter of a received file from its format, its
// CSB character set and the profile's reception letters.
void LetrasRecepcion(RegistroRel& rec) {
  char delim = g.perfil.delimitador_recepcion[0];
  if (delim != 'D' && delim != 'U') delim = 'N';
  char alfabeto = g.perfil.traducir_recepcion[0];
  if (alfabeto != 'A' && alfabeto != 'E') alfabeto = 'N';
  // Format 'B' is written as received: no delimiter and no translation, whatever the profile asks
  // for.
  if (rec.formato == 'B') {
    rec.delimitador = 'N';
    rec.alfabeto_local = 'N';
    rec.alfabeto_csb = 'N';
  } else if (rec.alfabeto_csb == 'N') {
    rec.alfabeto_local = 'N';
    // A variable-format record has no fixed length, so without a delimiter its end would be lost
    // in the output: a profile that asks for none gets 'U'.
    rec.delimitador = rec.formato == 'V' && delim == 'N' ? 'U' : delim;
  } else {
    // Without a letter in the profile the local set equals the sender's, which means no
    // translation. For format 'V', CSB letter 'A' and profile letters 'E' and 'D', the file is
    // written in 'E' with delimiter 'U'.
    rec.alfabeto_local = alfabeto == 'N' ? rec.alfabeto_csb : alfabeto;
    rec.delimitador = rec.formato == 'V' ? 'U' : delim;
  }
}

// Checks the signature over the digest the writer computed, so it can only run after U_APL_Final
// has stored that digest in the record. A signed file without a digest is refused, as there is
// nothing to verify the signature against.
int VerificarFirma() {
  RegistroRel& rec = g.f.rec;
  ambito = kAmbitoLector;
  LogInfo(2, "[CSBR Sincronismo][Verifica Firma]\n");
  if (rec.hash[0] == '\0' || rec.ln_digest == 0) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][%s][Autenticacion RSA]:fichero firmado sin hash", g.version, g.id.c_str(), rec.path);
    qvn::conv::MotivoFallo("fichero %s firmado sin resumen", rec.path);
    return kCryptError;
  }
  char err[QVNCR_ERR_SIZE] = {};
  // The partner's public key is read at the first signed file and kept for the following ones,
  // until LiberarClaves.
  if (g.clave_socio == nullptr) {
    AbrirAlmacen();
    // An empty name or one holding '/' is refused before any read. The reason goes into err, so
    // the failure is reported below just like a key that could not be read.
    if (g.socio.empty() || g.socio.find('/') != std::string::npos) {
      std::snprintf(err, sizeof err, ":nombre de clave invalido (%s)", Visible(g.socio.c_str()).c_str());
    } else {
      g.clave_socio = QVNCR_PKEY_read(nullptr, g.socio.c_str(), 1, nullptr, err);
    }
    if (g.clave_socio == nullptr) {
      ambito = kAmbitoLector;
      _Alarma(1, "[CSBR%d %s][%s][Autenticacion RSA]%s", g.version, g.id.c_str(), rec.path, err);
      qvn::conv::MotivoFallo("clave publica %s del remoto no leida %s", Visible(g.socio.c_str()).c_str(), err);
      return kProfiles;
    }
  }
  // The padding follows the cipher version of the file: PKCS1 for version 5, ISO9796 for the
  // others.
  const int padding = g.f.vcifrado == 5 ? PKEY_PADDING_PKCS1 : PKEY_PADDING_ISO9796;
  // The result is compared with 1, so an error in the verification counts as a failure just as a
  // signature that does not match.
  if (QVNCR_PKEY_verify(g.clave_socio, hash_to_csb(rec.hash), rec.digest, rec.ln_digest, padding, g.f.firma,
                        static_cast<size_t>(g.f.ln_firma), err) != 1) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][%s][Autenticacion RSA][%s]%s", g.version, g.id.c_str(), rec.path, g.socio.c_str(), err);
    qvn::conv::MotivoFallo("firma no valida con la clave publica %s (fichero %s): no es la clave del remoto o el "
                           "fichero llego alterado",
                           g.socio.c_str(), rec.path);
    return kCryptError;
  }
  return 0;
}

// Digest and totals of the file just closed. A record or byte total other
// than the sender announced refuses the file, with a digest or without one:
// the digest covers the data, not the start record's record length, which
// cuts the received stream into records.
int ComprobarTotales() {
  RegistroRel& rec = g.f.rec;
  FicheroLectura& f = g.f;
  if (rec.hash[0] != '\0') {
    ambito = kAmbitoLector;
    LogInfo(2, "[CSBR Sincronismo][Verifica Hash %s]\n", rec.hash);
    // The received digest is copied into a zeroed buffer because the computed one is zero-padded
    // too, and the full width is compared. A 20-byte sha1 must therefore match in its 20 bytes and
    // in the zeros behind them, so a shortened digest of a longer algorithm does not pass.
    unsigned char recibido[kMaxDigest] = {};
    if (f.ln_digest <= kMaxDigest) std::memcpy(recibido, f.digest, static_cast<size_t>(f.ln_digest));
    // A file that names a digest but brings none, or one longer than the buffer, is refused like a
    // wrong one.
    if (f.ln_digest > kMaxDigest || f.ln_digest == 0 || std::memcmp(recibido, rec.digest, kMaxDigest) != 0) {
      LogDump(3, "HASH-IN", f.digest, f.ln_digest);
      LogDump(3, "HASH", rec.digest, static_cast<int>(rec.ln_digest));
      ambito = kAmbitoLector;
      _Alarma(1, "[CSBR%d Sincronismo][%s]:Hash erroneo", g.version, rec.path);
      qvn::conv::MotivoFallo(
          "resumen %s del fichero %s distinto del recibido: el tampon recibido no coincide con lo que anuncia el emisor",
          rec.hash, rec.path);
      return kHashFile;
    }
  }
  // A fixed-format stream cut into records of another length than the
  // sender's leaves a piece at its end.
  if (const int resto = U_APL_Resto(); resto > 0) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][Sincronismo][%s][Fijo]:%d bytes al final, registro de %u", g.version, g.id.c_str(),
            rec.path, resto, static_cast<unsigned>(rec.ln_registro));
    qvn::conv::MotivoFallo("fichero %s con %d bytes al final que no completan un registro de %u: el tampon recibido no "
                           "coincide con lo anunciado",
                           rec.path, resto, static_cast<unsigned>(rec.ln_registro));
    return kSizeFileRecs;
  }
  // rec.bytes is what the writer counted and f.bytes what the sender announced; the two record
  // counts below are paired in the same way.
  if (rec.bytes != f.bytes) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][Sincronismo][%s][NBytes %.12lu]: %.12lu descargados.", g.version, g.id.c_str(), rec.path,
            static_cast<unsigned long>(f.bytes), static_cast<unsigned long>(rec.bytes));
    qvn::conv::MotivoFallo("fichero %s con %lu bytes de los %lu que anuncia el emisor: el tampon recibido no coincide "
                           "con lo anunciado",
                           rec.path, static_cast<unsigned long>(rec.bytes), static_cast<unsigned long>(f.bytes));
    return kSizeFileBytes;
  }
  if (rec.registros != f.registros) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][Sincronismo][%s][NRegs %lu]:descargados %lu.", g.version, g.id.c_str(), rec.path,
            static_cast<unsigned long>(f.registros), static_cast<unsigned long>(rec.registros));
    qvn::conv::MotivoFallo("fichero %s con %lu registros de los %lu que anuncia el emisor: el tampon recibido no "
                           "coincide con lo anunciado",
                           rec.path, static_cast<unsigned long>(rec.registros), static_cast<unsigned long>(f.registros));
    return kSizeFileRecs;
  }
  return 0;
}

// One row of the table whose titles CSBR_Cabecera prints, so a column changed here must change
// there too. The date is cut as 2, 2 and 4 characters: "31122024" is listed as 31/12/2024, and the
// time "235959" as 23:59:59.
void LineaTabla(unsigned numero, const RegistroRel& rec) {
  Listado("%-4u %c %c %c %c %c %.5u %.2s/%.2s/%.4s %.2s:%.2s:%.2s %.12lu %.12lu %.12lu %s \n", numero,
              rec.comprimido == 1 ? 'F' : 'N', static_cast<char>(rec.formato), static_cast<char>(rec.alfabeto_csb),
              rec.delimitador, rec.alfabeto_local == rec.alfabeto_csb ? 'N' : 'S', rec.ln_registro, rec.fecha,
              rec.fecha + 2, rec.fecha + 4, rec.hora, rec.hora + 2, rec.hora + 4, static_cast<unsigned long>(rec.tamano),
              static_cast<unsigned long>(rec.bytes), static_cast<unsigned long>(rec.bytes_csb), rec.path);
}

void Estrellas(int n) {
  Listado("%s\n", std::string(static_cast<size_t>(n), '*').c_str());
}

// Closes the .rel file and makes sure it reached the disk. Clearing g.rel first makes a second
// call return true without touching the closed file.
bool CerrarRel() {
  if (g.rel == nullptr) return true;
  FILE* f = g.rel;
  g.rel = nullptr;
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  // Each step stands to the left of "&& ok" so that it runs even after an earlier failure;
  // otherwise a failed flush would leave the file open. The fsync comes before fclose because it
  // needs the descriptor.
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    ambito = kAmbitoLector;
    _Alarma(0, "[CSBR %s][FRel %s][fclose]", g.id.c_str(), g.ruta_rel.c_str());
  }
  return ok;
}

}  // namespace

// Text of a fixed-width profile field, which may fill its whole width without a terminator. Only
// blanks at the end are dropped: "AB  " gives "AB", and a field of blanks gives an empty string.
std::string Campo(const char* campo, size_t ancho) {
  std::string s(campo, strnlen(campo, ancho));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Demands a signature when the profile authenticates with RSA and the header's cipher version is
// above 2. With the 5.2 layout it runs before the destination is opened, so an unsigned file
// leaves an existing destination untouched.
int ExigirFirma() {
  if (Autenticacion() == "RSA" && g.vcifrado > 2 && g.f.rec.firmado != 1) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][%s][Autenticacion RSA]:fichero sin firma", g.version, g.id.c_str(), g.f.rec.path);
    CSBR_PonDetalle("fichero sin firma");
    return kCryptError;
  }
  return 0;
}

// Builds and starts the chain decipher, expand, write, leaving out the steps the file does not
// need; the write step is always there, so every chain ends in the writer. On success c.entrada is
// the end AlimentarCadena writes to. On failure the started tasks are ended and nothing stays
// active.
int CSBR_Tareas() {
  FicheroLectura& f = g.f;
  Cadena& c = f.cadena;
  const bool usar[3] = {Cipher_HayNombre(f.rec.cifrado), f.rec.comprimido == 1, true};
  const int slots[3] = {TAREA_DESCIFRAR, TAREA_EXPANDIR, TAREA_ESCRIBIR};
  const char* nombres[3] = {"[DECRYPT_Start]", "[UNCOMPRES_Start]", "[WRITE_Start]"};
  if (!usar[0] && !usar[1]) {
    ambito = kAmbitoLector;
    LogInfo(1, "[CSBR_Tareas]:No hay cifrado ni compresion\n");
  }
  int previa = -1;
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    c.tareas[i] = Tarea{};
    c.tareas[i].fichero = &f.rec;
  }
  // Each task in use gets a pipe for its input, and the write end goes to the task before it, or
  // to c.entrada for the first one. A compressed file without cipher gets two pipes: c.entrada to
  // the expand task, and the expand task to the write task.
  for (int i = 0; i < 3 && ok; ++i) {
    if (!usar[i]) continue;
    int p[2];
    if (Pipe_Crear(p) != 0) {
      ok = false;
      break;
    }
    c.tareas[i].entrada = p[0];
    if (previa >= 0) c.tareas[previa].salida = p[1];
    else c.entrada = p[1];
    previa = i;
  }
  int fallida = -1;
  // Tasks start only once all the pipes exist, so a failure to make a pipe leaves no running task
  // to stop.
  for (int i = 0; i < 3 && ok; ++i) {
    if (!usar[i]) continue;
    if (Task_Start(slots[i], &c.tareas[i]) != 0) {
      ok = false;
      fallida = i;
      break;
    }
    c.arrancada[i] = true;
  }
  if (!ok) {
    ambito = kAmbitoLector;
    _Alarma(fallida < 0 ? 0 : 1, "%s", fallida < 0 ? "[CSBR_Tareas][pipe]" : nombres[fallida]);
    // The ends of the tasks that did not start are closed here; the started
    // ones see the end of their input and stop.
    for (int i = 0; i < 3; ++i) {
      // A started task closes its own ends. Closing them here as well could hit a descriptor
      // number already given to something else.
      if (c.arrancada[i]) continue;
      if (c.tareas[i].entrada >= 0) close(c.tareas[i].entrada);
      if (c.tareas[i].salida >= 0) close(c.tareas[i].salida);
      c.tareas[i].entrada = c.tareas[i].salida = -1;
    }
    // The result of the stopped tasks is not used: the cause is the failed start, already logged,
    // and the chain reports kProcError.
    TerminarCadena();
    return kProcError;
  }
  c.activa = true;
  ambito = kAmbitoLector;
  LogInfo(3, "FIRST[%d]\n", c.entrada);
  ambito = kAmbitoLector;
  LogInfo(3, "[CRYPT R=%d W=%d][LZW R=%d W=%d][APL R=%d W=%d]\n", c.tareas[0].entrada, c.tareas[0].salida,
          c.tareas[1].entrada, c.tareas[1].salida, c.tareas[2].entrada, c.tareas[2].salida);
  return 0;
}

// Passes received data to the first task of the chain. It may block while the pipe is full, which
// holds the reader to the pace of the tasks.
int AlimentarCadena(const unsigned char* datos, int ln) {
  Cadena& c = g.f.cadena;
  if (!c.activa) {
    ambito = kAmbitoLector;
    LogInfo(3, "ToNext[%d]-[Ln=%d]\n", -1, ln);
    return kProcError;
  }
  if (ln == 0) return 0;
  if (Pipe_Write(c.entrada, datos, ln) != ln) {
    ambito = kAmbitoLector;
    LogInfo(3, "ToNext[%d]-[Ln=%d]\n", c.entrada, ln);
    // A task stopped: its own result says why.
    const int rc = TerminarCadena();
    // If every task reports 0 although the write fell short, kProcError still marks the failure.
    // The chain is already ended at this point, so CSBR_Cerrar will not end it a second time.
    return rc != 0 ? rc : kProcError;
  }
  return 0;
}

}  // namespace descarga

using namespace descarga;

const char* CSBR_Detalle() { return g_detalle; }

// Replaces the previous detail; text beyond 255 characters is cut.
void CSBR_PonDetalle(const char* formato, ...) {
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(g_detalle, sizeof g_detalle, formato, ap);
  va_end(ap);
}

// Builds the operator's sentence for a refused buffer: the detail if there is one, else the text
// of the code. It names the file only while g.f.abierto is set, so it has to be called before
// CSBR_Error or CSBR_Cerrar clears that flag.
std::string CSBR_MotivoRechazo(int rc, const char* tampon, unsigned nreg) {
  const std::string que = CSBR_Detalle()[0] != '\0' ? CSBR_Detalle() : GetCodeText(rc);
  // A record that does not hold together is not what the sender announced
  // (changed on the way or at the sender, or written wrong): the operator
  // is told so, without guessing where it changed.
  const bool estructura = rc == kNoTamponFormato || rc == kReadCtrl || rc == kSequence || rc == kLengthCsbRec ||
                          rc == kTotalCsbRecs || rc == kHdrFile;
  const std::string causa =
      estructura ? ": el tampon recibido no coincide con lo que anuncia el emisor, o este lo formo mal" : "";
  const std::string ruta = tampon != nullptr ? tampon : "";
  const std::string registro = "registro " + std::to_string(nreg);
  if (!g.f.abierto) return "tampon " + ruta + " rechazado en su " + registro + ": " + que + causa;
  const RegistroRel& rec = g.f.rec;
  // The destination path is preferred; a file refused before it was worked out is named by its
  // source name, and without that by its number, as in "numero 3 (nombre no leido)".
  const std::string nombre = rec.path[0] != '\0' ? rec.path : rec.nombre;
  const std::string numero = "numero " + std::to_string(g.f.numero);
  const std::string cual = nombre.empty() ? numero + " (nombre no leido)" : nombre + " (" + numero + ")";
  return "fichero " + cual + " rechazado: " + que + " en el " + registro + " del tampon " + ruta + causa;
}

uint64_t CSBR_Contados() { return g.contados; }

// Starts an unload from a clean state. An earlier one must have been ended through CSBR_Final or
// CSBR_Cerrar, which close the .rel file and release the keys that g refers to.
int CSBR_Preparar(const RegistroPerfilG* perfil, LayoutCsb layout) {
  g = Lector();
  g_detalle[0] = '\0';
  g.layout = layout;
  g.perfil = *perfil;
  // "DESTINO RECEPCION" with its blanks trimmed.
  StrTrimBlanks(g.perfil.destino_recepcion, sizeof g.perfil.destino_recepcion);
  // Tmp_DoName later takes this field as a C string, so the copy in g.perfil is always terminated.
  // The caller's profile is not changed.
  g.perfil.destino_recepcion[sizeof g.perfil.destino_recepcion - 1] = '\0';
  g.id = Campo(perfil->presentacion, sizeof perfil->presentacion);
  g.propia = Campo(perfil->label_local, sizeof perfil->label_local);
  g.socio = Campo(perfil->label_remota, sizeof perfil->label_remota);
  Environment env;
  EnvLookup(&env);
  g.data = env.data != nullptr ? env.data : "..";
  g.ruta_rel = g.data + "/tmp/" + g.id + "R.rel";
  g.rel = FileOpenDatos(g.ruta_rel.c_str(), FILE_CREA);
  if (g.rel == nullptr) {
    ambito = kAmbitoLector;
    _Alarma(0, "[CSBR %s][FRel %s][fopen]", g.id.c_str(), g.ruta_rel.c_str());
    return kSaveRel;
  }
  // When this fails the .rel file is already open, and CSBR_Cerrar is what closes it.
  return U_APL_Setup(perfil);
}

// Reads the header and decides whether the buffer may be unloaded by this presentation. The table
// titles are listed only after every check has passed.
int CSBR_Cabecera(const ClaveCSB* clave, const unsigned char* cab, int ln_tampon) {
  if (clave->nreg != 1 || clave->id != CSB_CABECERA) {
    CSBR_PonDetalle("registro CABECERA");
    return kSequence;
  }
  // The header counts as the first record, so the next one must carry number 2.
  g.contados = 1;
  RegistroCabecera c;
  if (CAB_Leer(cab, &c) != 0) {
    CSBR_PonDetalle("cabecera CSB invalida");
    return kReadCtrl;
  }
  g.version = static_cast<int>(c.version);
  g.vcifrado = c.vcifrado;
  g.ln_max = c.ln_max;
  g.ultimo = c.ultimo_registro;
  g.ebcdic = c.ebcdic == 1;
  g.ln_tampon = ln_tampon;
  g.cabecera_leida = true;
  // Refuses when exactly one of the two holds: the reader has the 4.1 layout, or the version is
  // below 50. Version 41 with the 4.1 layout passes; version 41 with the 5.2 layout does not.
  if ((g.layout == LayoutCsb::V41) != (g.version < 50)) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][CABECERA]:Version CSB incompatible con el descargador", g.version, g.id.c_str());
    CSBR_PonDetalle("version CSB %d", g.version);
    return kProfiles;
  }
  // Text fields of an EBCDIC header.
  unsigned char entidad[9];
  std::memcpy(entidad, c.entidad, sizeof entidad);
  unsigned char aplicacion[6];
  std::memcpy(aplicacion, c.aplicacion, sizeof aplicacion);
  if (g.ebcdic) {
    // Only the first and the last of the nine bytes are converted; the seven between are compared
    // as CAB_Leer returned them.
    EbcdicToAscii(entidad, 1);
    EbcdicToAscii(entidad + 8, 1);
    EbcdicToAscii(aplicacion, sizeof aplicacion);
  }
  if (g.vcifrado == 4) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][CABECERA]:Autenticacion PKI descatalogada.", g.version, g.id.c_str());
    return kCryptError;
  }
  if (g.vcifrado == 5 && Autenticacion() == "DES") {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][CABECERA]:Autenticacion DES en perfiles y cifrado V40.", g.version, g.id.c_str());
    return kProfiles;
  }
  // The sender named in the header must be the presentation's remote entity.
  char remoto[9] = {};
  // A profile code shorter than nine characters is filled with zeros, and all nine bytes are
  // compared, so a longer code that merely begins the same does not match.
  std::memcpy(remoto, g.perfil.codigo_remoto, strnlen(g.perfil.codigo_remoto, sizeof remoto));
  if (std::memcmp(entidad, remoto, sizeof remoto) != 0) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s][CABECERA]:Entidad emisora %s distinta de la remota del perfil %.9s", g.version,
            g.id.c_str(), Visible(std::string(reinterpret_cast<char*>(entidad), 9).c_str()).c_str(),
            g.perfil.codigo_remoto);
    CSBR_PonDetalle("entidad emisora distinta");
    return kProfiles;
  }
  // Expected identity: sender, receiver and application, as the sender
  // made it.
  std::string app(reinterpret_cast<char*>(aplicacion), sizeof aplicacion);
  while (!app.empty() && (app.back() == ' ' || app.back() == '\0')) app.pop_back();
  // Nine, nine and six characters, 24 in all, each part padded with blanks on its left: the
  // application "APL" takes its place as three blanks and "APL". The order is sender then
  // receiver, hence our remote code first.
  std::snprintf(g.identidad, sizeof g.identidad, "%9.9s%9.9s%6.6s", g.perfil.codigo_remoto, g.perfil.codigo_local,
                app.c_str());
  if (g.version >= 50 || Flag(g.perfil.ascii_ebcdic, 'E')) AsciiToEbcdic(g.identidad, kIdentidad);
  if (g.vcifrado > 2) {
    const int rc = PrepararClaves(c, cab);
    if (rc != 0) return rc;
  }
  ambito = kAmbitoLector;
  LogInfo(1, "[CSBR_Cabecera][%s][MaxRegistro=%d][Ln Tampon=%d]\n", g.id.c_str(), static_cast<int>(g.ln_max),
          ln_tampon);
  Listado("VERSION: %d\n\n", g.version);
  Listado("#    C F A D T L.Reg Fecha creacion      Tamano   Recibidos   Cargados    Nombre\n");
  Listado("%s\n", std::string(88, '_').c_str());
  return 0;
}

// Opens the next file of the buffer. On failure g.f.abierto stays set, so the refusal can name the
// file and CSBR_Final cannot take the unload as complete; what was opened is left to CSBR_Cerrar.
int CSBR_InicioFichero(unsigned nfichero, const ClaveCSB* clave, const unsigned char* cuerpo) {
  if (!g.cabecera_leida || clave->nreg != g.contados + 1) {
    CSBR_PonDetalle("numero registro INICIO (%lu)", static_cast<unsigned long>(clave->nreg));
    return kSequence;
  }
  if (g.f.abierto) {
    CSBR_PonDetalle("orden registro INICIO");
    return kSequence;
  }
  g.contados += 1;
  g.f = FicheroLectura();
  FicheroLectura& f = g.f;
  RegistroRel& rec = f.rec;
  REL_Limpiar(&rec);
  // Set before the start record is read, so that a bad start record is already reported as
  // belonging to this file.
  f.abierto = true;
  f.numero = nfichero;
  // Cipher versions 1 and 2 are recorded as 0 for the file, in line with CSBR_Cabecera, which
  // loads keys only above 2.
  f.vcifrado = g.vcifrado > 2 ? g.vcifrado : 0;
  rec.vcifrado = static_cast<char>(f.vcifrado);
  int rc = g.layout == LayoutCsb::V41 ? LeerInicio41(cuerpo, clave->longitud) : CSBR_NuevoFichero(cuerpo, clave->longitud);
  if (rc != 0) {
    if (CSBR_Detalle()[0] == '\0') CSBR_PonDetalle("registro INICIO");
    // The name is converted on this failure path too, because CSBR_MotivoRechazo shows it when no
    // destination path exists yet.
    if (g.ebcdic) EbcdicToAscii(rec.nombre, strnlen(rec.nombre, sizeof rec.nombre));
    return rc;
  }
  // Has to run before U_APL_Open, which takes the delimiter and the translation from these
  // letters.
  LetrasRecepcion(rec);
  // The source name: from EBCDIC when the header is, blanks trimmed.
  if (g.ebcdic) EbcdicToAscii(rec.nombre, strnlen(rec.nombre, sizeof rec.nombre));
  StrTrimBlanks(rec.nombre, sizeof rec.nombre);
  rec.nombre[sizeof rec.nombre - 1] = '\0';

  if (f.ln_reg_csb > g.ln_max) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR Inicio %u]:LnRegCSB=%u Max=%u", nfichero, f.ln_reg_csb, g.ln_max);
    return kLengthCsbRec;
  }
  if (rec.ln_registro == 0 || rec.ln_registro > 99999) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR Inicio %u][%s]:LnApl=%d", nfichero, Visible(rec.nombre).c_str(), static_cast<int>(rec.ln_registro));
    return kLengthCsbRec;
  }
  char destino[TMP_MAX_NOMBRE + 1];
  int atributo = 0;
  if (Tmp_DoName(g.perfil.destino_recepcion, rec.nombre, destino, &atributo) == nullptr) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR Inicio %u]:Destino recepcion (%s)", nfichero, Visible(rec.nombre).c_str());
    CSBR_PonDetalle("destino del fichero %u", nfichero);
    return kOpenOut;
  }
  REL_CopiarTexto(rec.path, sizeof rec.path, destino);
  rec.atributo = atributo;
  ambito = kAmbitoLector;
  LogInfo(1, "[CSBR_InicioFichero][%s][ln_reg_csb=%u][ln_tampon=%u][attr=%d]\n", rec.path, f.ln_reg_csb,
          static_cast<unsigned>(g.ln_tampon), atributo);
  if (g.layout == LayoutCsb::V52) {
    // Everything the start record says is checked before the destination
    // is touched.
    rc = ExigirFirma();
    if (rc == 0) rc = ComprobarInicio52();
    if (rc != 0) return rc;
  }
  if (!U_APL_Open(&rec, (atributo & TMP_ANADIR) != 0, g.version < 52)) {
    // errno is saved at once, since building the detail text calls functions that may change it.
    const int e = errno;
    CSBR_PonDetalle("apertura de %s: %s", Visible(rec.path).c_str(), std::strerror(e));
    return kOpenOut;
  }
  if (g.layout == LayoutCsb::V52) {
    // The digest must be started before the tasks are: the WRITE task feeds it as soon as data
    // arrive. A 4.1 file runs without a digest, and its chain is not started here.
    if (!U_APL_SetHash(rec.hash)) return kHashFile;
    if (f.procesado) return CSBR_Tareas();
  } else if (!U_APL_SetHash("")) {
    return kHashFile;
  }
  return 0;
}

// Takes one data record. The record number must follow the last one accepted, whichever way the
// data then go.
int CSBR_Dato(const ClaveCSB* clave, unsigned char* cuerpo) {
  if (clave->nreg != g.contados + 1) {
    CSBR_PonDetalle("numero registro DATO (%lu)", static_cast<unsigned long>(clave->nreg));
    return kSequence;
  }
  FicheroLectura& f = g.f;
  if (!f.abierto) {
    CSBR_PonDetalle("orden registro DATO");
    return kSequence;
  }
  g.contados += 1;
  RegistroRel& rec = f.rec;
  const int ln = clave->longitud;
  rec.bytes_csb += static_cast<uint64_t>(ln);
  rec.reg_datos = clave->contador;
  if (f.procesado) {
    return g.layout == LayoutCsb::V41 ? CSBR_DatoTarea(cuerpo, ln) : AlimentarCadena(cuerpo, ln);
  }
  // A plain file: each data record is a piece of the application record
  // named by its counter; a new counter completes the previous record.
  if (!f.hubo_datos) {
    // With counters 1, 1, 2 the first two bodies are pieces of record 1, and the third first ends
    // record 1 with its delimiter and then begins record 2. A file that does not begin at 1, or a
    // step from 1 to 3, is refused as a lost record.
    if (clave->contador != 1) {
      CSBR_PonDetalle("contador de registro (%lu)", static_cast<unsigned long>(clave->contador));
      return kSequence;
    }
    f.hubo_datos = true;
    f.contador = 1;
  } else if (clave->contador == f.contador + 1) {
    const int rc = U_APL_Write(&rec, nullptr, 0, true);
    if (rc != 0) return rc;
    f.contador += 1;
  } else if (clave->contador != f.contador) {
    CSBR_PonDetalle("contador de registro (%lu)", static_cast<unsigned long>(clave->contador));
    return kSequence;
  }
  // Written without a delimiter, because only the next counter or the synchronisation record tells
  // that the application record is complete.
  return U_APL_Write(&rec, cuerpo, static_cast<size_t>(ln), false);
}

// Ends the current file: stops its chain, closes and checks the output, keeps it for delivery and
// records it in the .rel file. The order matters, as each check relies on values the steps before
// it have set.
int CSBR_Sincronismo(unsigned nfichero, const ClaveCSB* clave, const unsigned char* cuerpo) {
  if (clave->nreg != g.contados + 1) {
    CSBR_PonDetalle("numero registro SINCRONISMO (%lu)", static_cast<unsigned long>(clave->nreg));
    return kSequence;
  }
  FicheroLectura& f = g.f;
  if (!f.abierto) {
    CSBR_PonDetalle("orden registro SINCRONISMO");
    return kSequence;
  }
  g.contados += 1;
  RegistroRel& rec = f.rec;
  int rc = 0;
  if (f.cadena.activa) {
    // The chain is joined before the writer is touched here, because until then the WRITE task is
    // the one using it.
    rc = TerminarCadena();
  } else if (f.procesado && !f.bloque_completo && !f.bloque.empty()) {
    // The data ended inside the 4.1 header-file block.
    CSBR_PonDetalle("bloque de cabecera de fichero incompleto (%zu bytes)", f.bloque.size());
    rc = kHdrFile;
  } else if (!f.procesado && f.hubo_datos) {
    // No later counter will complete the last record of a plain file, so its delimiter is written
    // now. A file without data records gets none.
    rc = U_APL_Write(&rec, nullptr, 0, true);
  }
  // The destination is closed even after a failure, but the earlier result is kept, as it is
  // nearer the cause.
  const int rc_cierre = U_APL_Close();
  if (rc == 0) rc = rc_cierre;
  if (rc != 0) {
    U_APL_Abandonar();
    return rc;
  }
  if (!U_APL_Final(&rec)) return kHashFile;
  rc = CSBR_FinFichero(cuerpo, clave->longitud);
  if (rc == 0) rc = ComprobarTotales();
  if (rc == 0 && rec.firmado == 1) rc = VerificarFirma();
  // Only a file that passed every check takes its final name.
  if (rc == 0) rc = U_APL_Publicar(&rec);
  if (rc != 0) return rc;

  rec.tamano = U_APL_Tamano(&rec);
  rec.resultado = 0;
  // The entry is written only for a file that passed everything, and flushed at once so that a
  // write error shows up on this file and not at the end.
  if (REL_Escribir(g.rel, &rec) != 0 || std::fflush(g.rel) != 0) {
    ambito = kAmbitoLector;
    _Alarma(0, "[CSBR %s][FRel %s][fwrite]", g.id.c_str(), g.ruta_rel.c_str());
    return kSaveRel;
  }
  LineaTabla(nfichero, rec);
  // Cleared only on full success. After any return above, CSBR_Final would still find the file
  // open and refuse the unload.
  f.abierto = false;
  return 0;
}

// Accepts the unload only if no file is left open and the record count matches the header. Files
// kept by U_APL_Publicar are not delivered here.
int CSBR_Final() {
  Tmp_Reset();
  LiberarClaves();
  if (g.f.abierto) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s]:Fichero %s sin registro de sincronismo.", g.version, g.id.c_str(),
            Visible(g.f.rec.path).c_str());
    qvn::conv::MotivoFallo("fichero %s (numero %u) sin registro de sincronismo: datos incompletos o alterados en el "
                           "camino",
                           g.f.rec.path, g.f.numero);
    CSBR_Error();
    return kTotalCsbRecs;
  }
  // The count takes in every record, header included: a buffer with one file of three data records
  // must announce 1 + 1 + 3 + 1 = 6.
  if (g.contados != g.ultimo) {
    ambito = kAmbitoLector;
    _Alarma(1, "[CSBR%d %s]:Descargados %lu (Total=%lu).", g.version, g.id.c_str(),
            static_cast<unsigned long>(g.contados), static_cast<unsigned long>(g.ultimo));
    qvn::conv::MotivoFallo("%lu registros CSB recibidos de los %lu que anuncia la cabecera: datos incompletos o "
                           "alterados en el camino",
                           static_cast<unsigned long>(g.contados), static_cast<unsigned long>(g.ultimo));
    // No file is open at this point, since its synchronisation record already closed the
    // destination, so only the .rel file is left to close.
    CerrarRel();
    return kTotalCsbRecs;
  }
  Estrellas(76);
  return CerrarRel() ? 0 : kSaveRel;
}

// The number logged is the last record accepted in sequence; a record refused for its own number
// is not counted in it.
void CSBR_Error() {
  ambito = kAmbitoLector;
  _Alarma(1, "[CSBR%d %s]:Error en registro %lu (Total=%lu).", g.version, g.id.c_str(),
          static_cast<unsigned long>(g.contados), static_cast<unsigned long>(g.ultimo));
  Estrellas(76);
  CSBR_Cerrar();
}

// Abandons the unload from whatever point it reached. The chain ends first because its WRITE task
// may still be using the writer, and the destination is closed before its temporary file is
// removed.
void CSBR_Cerrar() {
  if (g.f.cadena.activa) {
    // The reader failed while the file's chain ran: the tasks see their
    // input cut short, which is no cause of its own.
    qvn::conv::MotivoCerrar();
    TerminarCadena();
  }
  Tmp_Reset();
  U_APL_Close();
  U_APL_Descartar();
  U_APL_Abandonar();
  CerrarRel();
  LiberarClaves();
  // From here on CSBR_MotivoRechazo speaks of the buffer and no longer of the file.
  g.f.abierto = false;
}
