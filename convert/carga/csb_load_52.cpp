// Record writers of CSB layout 5.2 (cargador52): the start record, written
// complete before the file's data, and the sync record with the totals,
// the signature and the digest.
#include <cstring>

#include "common/estado/alarma.h"
#include "convert/carga/csb_load_int.h"
#include "convert/cipher/thrcipher.h"
#include "convert/lib/registro_rel.h"

namespace carga {

namespace {

constexpr const char* kAmbito = "csb_load_52";
constexpr int kWriteCtrl = 67;

// Packs day, month and full year: 7 March 2024 gives 7032024. With four year digits, no separate
// century is needed as in 4.1.
uint32_t Ddmmyyyy(const FechaHora& f) {
  return static_cast<uint32_t>(f.dia * 1000000 + f.mes * 10000 + f.anio);
}
uint32_t Hhmmss(const FechaHora& f) { return static_cast<uint32_t>(f.hora * 10000 + f.minuto * 100 + f.segundo); }

}  // namespace

// Writes the start record in one go, using only what is known before the data. Totals, signature
// and digest are left to CSBE_Sincronismo, so nothing here is rewritten afterwards.
int CSBE_Inicio(CargaCsb& c, FicheroCarga& fc) {
  RegistroRel* rec = fc.rec;
  ambito = kAmbito;
  LogInfo(2, "[CSBE_Inicio_52][%s][LnTampon %d]\n", rec->path, c.trozo);
  const int hash = hash_to_csb(rec->hash);
  // Only hash codes 1 and 2 are accepted, and the test comes before anything is written.
  if (hash != 1 && hash != 2) {
    ambito = kAmbito;
    _Alarma(1, "[CSB_Inicio52]:Hash invalido - %2X", hash);
    return kWriteCtrl;
  }
  InicioFichero52 r;
  r.formato = static_cast<uint8_t>(formato_to_csb(rec->formato));
  r.ln_registro = rec->ln_registro;
  const FechaHora cambio = Fecha(fc.t_cambio);
  const FechaHora mod = Fecha(fc.t_mod);
  r.fecha_cambio = Ddmmyyyy(cambio);
  r.hora_cambio = Hhmmss(cambio);
  r.fecha_mod = Ddmmyyyy(mod);
  r.hora_mod = Hhmmss(mod);
  r.comprimido = rec->comprimido == 1 ? 1 : 0;
  const bool con_nombre = Cipher_HayNombre(rec->cifrado);
  if (rec->comprimido == 1 || con_nombre) r.ln_trozo = static_cast<uint32_t>(c.trozo);
  r.alfabeto = static_cast<uint8_t>(alfabeto_to_csb(rec->alfabeto_csb));
  r.cifrado = con_nombre ? static_cast<uint8_t>(cifrado_to_csb(rec->cifrado)) : 0;
  // Signing takes precedence: a signed file gets AUT_RSA even when the load has a cipher version,
  // and AUT_DES applies only to unsigned files.
  r.autenticacion = rec->firmado == 1 ? AUT_RSA : c.vcifrado != 0 ? AUT_DES : AUT_NINGUNA;
  r.firmado = rec->firmado == 1 ? 1 : 0;
  r.hash = static_cast<uint8_t>(hash);
  std::snprintf(r.nombre, sizeof r.nombre, "%s", rec->nombre);
  if (rec->vcifrado != 0) {
    // Both lengths enter as buffer capacities and return as real sizes. Unlike 4.1, the sizes are
    // not fixed and go into the record, but an empty key or check value is refused.
    size_t lk = sizeof r.kcheck;
    size_t lc = sizeof r.clave;
    if (Cipher_GetKcheck(r.kcheck, &lk) == nullptr || Cipher_GetClave(r.clave, &lc) == nullptr || lk == 0 ||
        lc == 0) {
      ambito = kAmbito;
      _Alarma(1, "[CSB_Inicio52]:Faltan variables cifrado");
      return kWriteCtrl;
    }
    r.claves = true;
    r.ln_kcheck = static_cast<int>(lk);
    r.ln_clave = static_cast<int>(lc);
  }
  const int ln = INI52_Longitud(&r);
  unsigned char cuerpo[CSB_MAX_CUERPO < 2048 ? CSB_MAX_CUERPO : 2048];
  // The body must fit in one chunk, and the writer must produce exactly the computed length,
  // because ln also goes into the record prefix.
  if (ln > c.trozo || INI52_Escribir(&r, cuerpo, static_cast<int>(sizeof cuerpo)) != ln) {
    ambito = kAmbito;
    _Alarma(1, "[CSB_Inicio52]:Longitud Tampon invalida - %d", ln);
    return kWriteCtrl;
  }
  LogDump(2, "INICIO", cuerpo, ln);
  ClaveCSB k = c.clave;
  k.nreg += 1;
  k.contador = 0;
  k.id = CSB_INICIO;
  k.subclave = 0;
  k.longitud = ln;
  // The offset is noted before the write, while it still points at the start of this record.
  fc.off_inicio = c.offset;
  fc.clave_inicio = k;
  const int rc = EscribirRegistro(c, k, cuerpo);
  if (rc == 0) c.clave.nreg = k.nreg;
  return rc;
}

// Must run after the file's data is finished, since it reads the final counts, the signature and
// the digest. The start record is not touched.
int CSBE_Sincronismo(CargaCsb& c, FicheroCarga& fc) {
  RegistroRel* rec = fc.rec;
  Sincronismo52 s;
  s.registros = rec->registros;
  s.bytes = rec->bytes;
  // The stored-data counts are filled in only for a compressed or ciphered file; otherwise they
  // keep the defaults of Sincronismo52.
  if (rec->comprimido == 1 || rec->vcifrado != 0) {
    s.reg_datos = fc.contador;
    s.bytes_csb = fc.bytes_csb;
  }
  if (rec->firmado == 1) {
    std::memcpy(s.firma, fc.firma, static_cast<size_t>(fc.ln_firma));
    s.ln_firma = fc.ln_firma;
  }
  std::memcpy(s.hash, rec->digest, static_cast<size_t>(rec->ln_digest));
  s.ln_hash = static_cast<int>(rec->ln_digest);
  const int ln = SINC52_Longitud(&s);
  // Room for the fixed part plus two variable fields, signature and hash, each with its own header
  // and at its maximum size.
  unsigned char cuerpo[SINC52_LN_FIJA + 2 * V52_LN_CABEZA_VAR + SINC52_MAX_FIRMA + SINC52_MAX_HASH];
  if (ln > c.trozo || SINC52_Escribir(&s, cuerpo, static_cast<int>(sizeof cuerpo)) != ln) {
    ambito = kAmbito;
    _Alarma(1, "[CSB_Sincronismo52]:Longitud Tampon invalida - %d", ln);
    return kWriteCtrl;
  }
  LogDump(2, "SINCRONISMO", cuerpo, ln);
  ClaveCSB k = c.clave;
  k.nreg += 1;
  k.contador = 0;
  k.id = CSB_SINCRONISMO;
  k.subclave = 1;
  k.longitud = ln;
  const int rc = EscribirRegistro(c, k, cuerpo);
  // The shared record number advances only after a successful write, so a failed record does not
  // use one up.
  if (rc == 0) c.clave.nreg = k.nreg;
  return rc;
}

}  // namespace carga
