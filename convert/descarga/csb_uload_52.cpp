// Record readers of CSB layout 5.2: the start record (CSBR_NuevoFichero)
// and the end values of a file (CSBR_FinFichero, both layouts).
#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"
#include "convert/cipher/thrcipher.h"
#include "convert/descarga/csb_uload_int.h"

namespace descarga {

// Fills the state of the current file, g.f, from the two 5.2 records that frame its data. The
// start record gives name, format, record length, cipher, digest name and keys, and is refused
// when its cipher and authentication options do not fit together. ComprobarInicio52 then does the
// key exchange on what was stored, so it has to run after a successful CSBR_NuevoFichero. The sync
// record later brings the totals, digest and signature, which are only stored here, not compared.
// Each failure sets the detail text before its code is returned.
int CSBR_NuevoFichero(const unsigned char* cuerpo, int ln) {
  if (ln <= INI52_LN_FIJA) {
    CSBR_PonDetalle("registro INICIO de %d bytes", ln);
    return kReadCtrl;
  }
  LogDump(3, "INICIO52", cuerpo, ln);
  InicioFichero52 r;
  if (INI52_Leer(cuerpo, ln, &r) != 0) {
    // The name, when it came before the fault, names the refused file.
    REL_CopiarTexto(g.f.rec.nombre, sizeof g.f.rec.nombre, r.nombre);
    CSBR_PonDetalle("registro INICIO no valido: %s", r.fallo);
    return kReadCtrl;
  }
  if (r.nombre[0] == '\0') {
    // Without its name the file has no destination: the record is not whole.
    ambito = kAmbitoLector;
    LogInfo(1, "[CSBR_Inicio][V52]:sin variable de nombre\n");
    CSBR_PonDetalle("registro INICIO sin variable de nombre");
    return kReadCtrl;
  }
  FicheroLectura& f = g.f;
  RegistroRel& rec = f.rec;
  const char* cifrado = cifrado_from_csb(r.cifrado);
  const char* hash = hash_from_csb(r.hash);
  // A null from either lookup means a code without a known name; the file is refused before its
  // format, lengths or cipher are stored.
  if (cifrado == nullptr || hash == nullptr) {
    CSBR_PonDetalle("registro INICIO (cifrado %u, hash %u)", r.cifrado, r.hash);
    return kReadCtrl;
  }
  rec.formato = formato_from_inicio(r.formato);
  rec.alfabeto_csb = alfabeto_from_csb(r.alfabeto);
  rec.comprimido = r.comprimido == 1 ? 1 : 0;
  rec.ln_registro = r.ln_registro;
  REL_CopiarTexto(rec.cifrado, sizeof rec.cifrado, cifrado);
  REL_CopiarTexto(rec.hash, sizeof rec.hash, hash);
  // The modulo keeps the value within its digits and the padding restores leading zeros: an
  // hora_mod of 93005 becomes "093005".
  std::snprintf(rec.fecha, sizeof rec.fecha, "%08u", r.fecha_mod % 100000000);
  std::snprintf(rec.hora, sizeof rec.hora, "%06u", r.hora_mod % 1000000);
  ambito = kAmbitoLector;
  LogInfo(2, "[CSBR_Inicio][V52][Comp=%x][Tipo=%c][vcifrado=%X][cifrado=%s]\n", r.comprimido,
          static_cast<char>(rec.formato), static_cast<unsigned>(f.vcifrado), rec.cifrado);
  const bool con_cifrado = Cipher_HayNombre(rec.cifrado);
  const char* fallo = nullptr;
  // Version 5 needs authentication other than none or DES even when the file names no cipher. With
  // other versions only a named cipher without authentication is refused, so DES passes there.
  if (f.vcifrado == 5 && r.autenticacion == AUT_NINGUNA) fallo = "[CSBR_Inicio][V52]:no autenticacion y cifrado\n";
  else if (f.vcifrado == 5 && r.autenticacion == AUT_DES) fallo = "[CSBR_Inicio][V52]:autenticacion DES con cifrado 4.0\n";
  else if (con_cifrado && r.autenticacion == AUT_NINGUNA) fallo = "[CSBR_Inicio][V52]:cifrado sin autenticacion\n";
  if (fallo != nullptr) {
    ambito = kAmbitoLector;
    LogInfo(1, "%s", fallo);
    CSBR_PonDetalle("opciones de cifrado del fichero");
    return kProfiles;
  }
  rec.firmado = r.autenticacion == AUT_RSA ? 1 : 0;
  // Compressed or ciphered data travels in pieces: with ln_registro 80 and ln_trozo 4096, a
  // compressed file is read in records of 4096, a plain one in records of 80.
  f.ln_reg_csb = rec.comprimido == 1 || r.cifrado != 0 ? r.ln_trozo : r.ln_registro;
  REL_CopiarTexto(rec.nombre, sizeof rec.nombre, r.nombre);
  Cipher_SetKcheck(r.kcheck, static_cast<size_t>(r.ln_kcheck));
  Cipher_SetClave(r.clave, r.claves ? static_cast<size_t>(r.ln_clave) : 0);
  if (con_cifrado && !r.claves) {
    ambito = kAmbitoLector;
    LogInfo(1, "[CSBR_Inicio][V52]:cifrado sin clave de intercambio\n");
    CSBR_PonDetalle("cifrado sin clave de intercambio");
    return kProfiles;
  }
  if (con_cifrado && f.vcifrado == 0) {
    ambito = kAmbitoLector;
    LogInfo(1, "[CSBR_Inicio][V52]:cifrado %s con vcifrado %d\n", rec.cifrado, f.vcifrado);
    CSBR_PonDetalle("cifrado sin version de cifrado");
    return kProfiles;
  }
  // Below version 52 a nonzero vcifrado is enough to mark the file as processed, even when it is
  // neither compressed nor ciphered by name.
  f.procesado = rec.comprimido == 1 || con_cifrado || (g.version < 52 && f.vcifrado != 0);
  return 0;
}

int ComprobarInicio52() {
  FicheroLectura& f = g.f;
  if (f.vcifrado != 0 && !Decrypt_NewFile(&f.rec, g.identidad)) {
    CSBR_PonDetalle("intercambio de clave");
    return kCryptError;
  }
  return 0;
}

int CSBR_FinFichero(const unsigned char* cuerpo, int ln) {
  // A 4.1 sync record has no body: digest and signature came with the
  // header-file block (a file without data has none), the totals with the
  // start record.
  if (g.layout == LayoutCsb::V41) return 0;
  Sincronismo52 s;
  // The length is tested first, so a body shorter than the fixed part never reaches the parser.
  if (ln < SINC52_LN_FIJA || SINC52_Leer(cuerpo, ln, &s) != 0) {
    CSBR_PonDetalle("registro SINCRONISMO (Ln=%d)", ln);
    return kReadCtrl;
  }
  LogDump(3, "SINCRONISMO", cuerpo, ln);
  FicheroLectura& f = g.f;
  f.registros = s.registros;
  f.bytes = s.bytes;
  f.ln_digest = s.ln_hash;
  std::memcpy(f.digest, s.hash, static_cast<size_t>(s.ln_hash < kMaxDigest ? s.ln_hash : kMaxDigest));
  f.ln_firma = s.ln_firma;
  std::memcpy(f.firma, s.firma, static_cast<size_t>(s.ln_firma));
  return 0;
}

}  // namespace descarga
