// Record readers of CSB layout 4.1: the start record and the header-file
// block that opens the data of a processed file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"
#include "convert/cipher/thrcipher.h"
#include "convert/descarga/apl_unload.h"
#include "convert/descarga/csb_uload_int.h"

namespace descarga {

int LeerInicio41(const unsigned char* cuerpo, int ln) {
  InicioFichero41 r;
  if (INI41_Leer(cuerpo, ln, &r) != 0) {
    ambito = kAmbitoLector;
    LogInfo(1, "[INICIOFICHERO][Ln=%d]:longitud invalida V41\n", ln);
    CSBR_PonDetalle("registro INICIO no valido: %d bytes o un campo numerico no valido", ln);
    return kReadCtrl;
  }
  FicheroLectura& f = g.f;
  RegistroRel& rec = f.rec;
  rec.formato = formato_from_inicio(r.formato);
  rec.alfabeto_csb = alfabeto_from_csb(r.alfabeto);
  rec.comprimido = r.comprimido == 1 ? 1 : 0;
  rec.ln_registro = r.ln_registro;
  std::memcpy(rec.nombre, r.nombre, INI41_LN_NOMBRE);
  rec.nombre[INI41_LN_NOMBRE] = '\0';
  f.registros = r.registros;
  f.bytes = r.bytes;
  f.procesado = rec.comprimido == 1 || f.vcifrado > 2;
  f.ln_reg_csb = f.procesado ? r.ln_trozo : r.ln_registro;
  // A file ciphered at file level names its real cipher in its header-file
  // block; until then it counts as "DES".
  if (f.vcifrado > 2 && rec.comprimido != 1) REL_CopiarTexto(rec.cifrado, sizeof rec.cifrado, "DES");
  // Modification date with its century: DD MM CC YY, then HHMMSS.
  const unsigned fecha = r.fecha_mod % 1000000;
  std::snprintf(rec.fecha, sizeof rec.fecha, "%02u%02u%02u%02u", fecha / 10000, (fecha / 100) % 100,
                static_cast<unsigned>(r.siglo_mod % 100), fecha % 100);
  std::snprintf(rec.hora, sizeof rec.hora, "%06u", r.hora_mod % 1000000);
  return 0;
}

int CSBR_DatoTarea(unsigned char* cuerpo, int ln) {
  FicheroLectura& f = g.f;
  RegistroRel& rec = f.rec;
  if (f.cadena.activa) return AlimentarCadena(cuerpo, ln);
  if (f.bloque_completo) return kProcError;  // the chain of this file stopped already
  // The block is collected over as many data records as it needs.
  int usado = 0;
  if (f.ln_bloque == 0) {
    const int falta = HDR_LN_CABECERA - static_cast<int>(f.bloque.size());
    const int k = std::min(falta, ln);
    f.bloque.insert(f.bloque.end(), cuerpo, cuerpo + k);
    usado = k;
    const size_t marca = std::min(f.bloque.size(), sizeof HDR_MARCA);
    if (std::memcmp(f.bloque.data(), HDR_MARCA, marca) != 0) {
      ambito = kAmbitoLector;
      LogInfo(1, "[HDR FILE][%s]:marca de bloque invalida\n", rec.path);
      CSBR_PonDetalle("bloque de cabecera de fichero no valido: marca de bloque distinta de <QV>");
      return kHdrFile;
    }
    if (static_cast<int>(f.bloque.size()) < HDR_LN_CABECERA) return 0;
    int total = 0;
    if (HDR_Longitud(f.bloque.data(), HDR_LN_CABECERA, &total) != 0) {
      ambito = kAmbitoLector;
      LogInfo(1, "[HDR FILE][%s]:longitud de bloque invalida\n", rec.path);
      CSBR_PonDetalle("bloque de cabecera de fichero no valido: longitud de bloque no valida");
      return kHdrFile;
    }
    f.ln_bloque = total;
    ambito = kAmbitoLector;
    LogInfo(3, "HDR_Ln=%d[%d]\n", total, ln);
  }
  const int falta = f.ln_bloque - static_cast<int>(f.bloque.size());
  const int k = std::min(falta, ln - usado);
  f.bloque.insert(f.bloque.end(), cuerpo + usado, cuerpo + usado + k);
  usado += k;
  ambito = kAmbitoLector;
  LogInfo(3, "HDR_Trozo=%d\n", k);
  if (static_cast<int>(f.bloque.size()) < f.ln_bloque) return 0;

  f.bloque_completo = true;
  HdrFichero41 h;
  if (HDR_Leer(f.bloque.data(), f.ln_bloque, rec.path, &h) != 0) {
    CSBR_PonDetalle("bloque de cabecera de fichero no valido: %s", h.fallo);
    return kHdrFile;
  }
  REL_CopiarTexto(rec.cifrado, sizeof rec.cifrado, h.cifrado_nombre != nullptr ? h.cifrado_nombre : "");
  // Signed by what the block says: AUTENTICACION 2 (cipher versions 3 and
  // 5), or a signature or its flag (also "22", whose block has no
  // AUTENTICACION). A flag without a signature fails the check.
  rec.firmado = h.firmado || h.hay_firma || h.marca_firma ? 1 : 0;
  REL_CopiarTexto(rec.hash, sizeof rec.hash, h.hash_nombre);
  std::memcpy(f.digest, h.hash, HDR_LN_HASH);
  f.ln_digest = HDR_LN_HASH;
  if (h.hay_firma) {
    std::memcpy(f.firma, h.firma, HDR_LN_FIRMA);
    f.ln_firma = HDR_LN_FIRMA;
  }
  Cipher_SetClave(h.clave, static_cast<size_t>(h.ln_clave));
  Cipher_SetKcheck(h.kcheck, static_cast<size_t>(h.ln_kcheck));
  if (Cipher_HayNombre(rec.cifrado) && f.vcifrado == 0) {
    ambito = kAmbitoLector;
    LogInfo(1, "[HDR FILE][%s]:cifrado %s con vcifrado %d\n", rec.path, rec.cifrado, f.vcifrado);
    CSBR_PonDetalle("cifrado sin version de cifrado");
    return kProfiles;
  }
  int rc = ExigirFirma();
  if (rc != 0) return rc;
  if (f.vcifrado != 0 && !Decrypt_NewFile(&rec, g.identidad)) {
    CSBR_PonDetalle("intercambio de clave");
    return kCryptError;
  }
  if (!U_APL_SetHash(rec.hash)) return kHashFile;
  rc = CSBR_Tareas();
  if (rc != 0) return rc;
  return AlimentarCadena(cuerpo + usado, ln - usado);
}

}  // namespace descarga
