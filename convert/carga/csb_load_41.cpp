// Record writers of CSB layout 4.1 (cargador41): the start record written as
// a placeholder and completed once the file is done, the header-file block
// in front of the stream of a processed file, and the sync record.
#include <algorithm>
#include <cstring>

#include "common/estado/alarma.h"
#include "convert/carga/csb_load_int.h"
#include "convert/cipher/thrcipher.h"
#include "convert/lib/registro_rel.h"
#include "platform/utiles/ebcdic.h"

namespace carga {

namespace {

constexpr const char* kAmbito = "csb_load";
constexpr int kHdrFile = 99;

// The block of a file, with the values known now (`real`) or zeros.
int Bloque(const FicheroCarga& fc, bool real, unsigned char* buf) {
  const RegistroRel* rec = fc.rec;
  HdrFichero41 h;
  h.comprimido = rec->comprimido == 1;
  h.claves = rec->vcifrado != 0;
  h.firmado = rec->firmado == 1;
  h.cifrado = Cipher_HayNombre(rec->cifrado) ? static_cast<uint8_t>(cifrado_to_csb(rec->cifrado)) : 0;
  // The key length has to come out the same in the placeholder and in the final pass, because
  // HDR_ToString refuses a block whose size changed. The first pass therefore already asks for the
  // length, with a null destination, and leaves the key bytes unset.
  if (h.claves) {
    size_t ln = sizeof h.clave;
    if (Cipher_GetClave(real ? h.clave : nullptr, &ln) == nullptr || ln > sizeof h.clave) return -1;
    h.ln_clave = static_cast<int>(ln);
    if (real) {
      // ln is both input and output, so it goes back to the buffer's capacity before the second
      // query. The check value must fill HDR_LN_KCHECK exactly, since that length is declared in
      // both passes.
      ln = sizeof h.kcheck;
      if (Cipher_GetKcheck(h.kcheck, &ln) == nullptr || ln != HDR_LN_KCHECK) return -1;
    }
    h.ln_kcheck = HDR_LN_KCHECK;
  }
  // Digest and signature are taken only in the final pass, and a length other than the fixed one
  // is rejected rather than padded.
  if (real) {
    if (rec->ln_digest != HDR_LN_HASH) return -1;
    std::memcpy(h.hash, rec->digest, HDR_LN_HASH);
    if (h.firmado) {
      if (fc.ln_firma != HDR_LN_FIRMA) return -1;
      std::memcpy(h.firma, fc.firma, HDR_LN_FIRMA);
    }
  }
  return HDR_Construir(&h, buf, HDR_LN_MAX);
}

}  // namespace

// Writes a zero-filled start record to reserve its place; HDR_ToString fills it in later through
// the offset and key saved in fc. The key is a copy, so the shared record number moves on only if
// the write succeeds.
int CSBE_Inicio41(CargaCsb& c, FicheroCarga& fc) {
  ClaveCSB k = c.clave;
  k.nreg += 1;
  k.contador = 0;
  k.id = CSB_INICIO;
  k.subclave = 0;
  k.longitud = INI41_LN;
  fc.off_inicio = c.offset;
  fc.clave_inicio = k;
  const unsigned char ceros[INI41_LN] = {};
  const int rc = EscribirRegistro(c, k, ceros);
  if (rc == 0) c.clave.nreg = k.nreg;
  return rc;
}

// Returns the block length, or the error code negated so that the caller can tell it from a
// length. The length kept in fc.ln_hdr is what HDR_ToString later compares against.
int HDR_Placeholder(CargaCsb& c, FicheroCarga& fc, unsigned char* buf) {
  const int n = Bloque(fc, false, buf);
  if (n < 0) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][%s]:cabecera de fichero invalida", c.id, fc.rec->path);
    return -kHdrFile;
  }
  fc.ln_hdr = n;
  return n;
}

int HDR_ToString(CargaCsb& c, FicheroCarga& fc) {
  RegistroRel* rec = fc.rec;
  // The block, rewritten over its placeholder piece by piece (each data
  // record holds a chunk of it behind its 18-byte prefix).
  if (fc.ln_hdr > 0) {
    unsigned char bloque[HDR_LN_MAX];
    const int n = Bloque(fc, true, bloque);
    // A block of another length would leave placeholder bytes behind or run over the file data
    // that follows it.
    if (n != fc.ln_hdr || fc.off_primer_dato < 0) {
      ambito = kAmbito;
      _Alarma(1, "[CSB %s][%s]:cabecera de fichero invalida (%d/%d)", c.id, rec->path, n, fc.ln_hdr);
      return kHdrFile;
    }
    // With a chunk of 100 and a block of 250, the pieces are 100, 100 and 50 bytes, written 18,
    // 136 and 254 bytes after off_primer_dato; each step skips one more record prefix.
    for (int i = 0; i < n;) {
      const int trozo = i / c.trozo;
      const int dentro = i % c.trozo;
      const int parte = std::min(n - i, c.trozo - dentro);
      const long off = fc.off_primer_dato + static_cast<long>(trozo) * (CSB_LN_CLAVE + c.trozo) + CSB_LN_CLAVE + dentro;
      const int rc = Reescribir(c, off, bloque + i, static_cast<size_t>(parte));
      if (rc != 0) return rc;
      i += parte;
    }
  }
  // The start record with the totals.
  InicioFichero41 r;
  r.formato = static_cast<uint8_t>(formato_to_csb(rec->formato));
  r.ln_registro = rec->ln_registro;
  INI41_PonerNombre(&r, rec->nombre);
  // Converts the whole name field in place, so it must follow INI41_PonerNombre.
  if (c.cab.ebcdic == 1) AsciiToEbcdic(r.nombre, sizeof r.nombre);
  r.registros = rec->registros;
  const FechaHora fc_cambio = Fecha(fc.t_cambio);
  const FechaHora fc_mod = Fecha(fc.t_mod);
  // The date is packed as day, month and two-digit year: 7 March 2024 gives 70324, and
  // siglo_cambio carries the missing 20.
  r.fecha_cambio = static_cast<uint32_t>(fc_cambio.dia * 10000 + fc_cambio.mes * 100 + fc_cambio.anio % 100);
  r.hora_cambio = static_cast<uint32_t>(fc_cambio.hora * 10000 + fc_cambio.minuto * 100 + fc_cambio.segundo);
  r.fecha_mod = static_cast<uint32_t>(fc_mod.dia * 10000 + fc_mod.mes * 100 + fc_mod.anio % 100);
  r.hora_mod = static_cast<uint32_t>(fc_mod.hora * 10000 + fc_mod.minuto * 100 + fc_mod.segundo);
  r.siglo_cambio = static_cast<uint8_t>(fc_cambio.anio / 100);
  r.siglo_mod = static_cast<uint8_t>(fc_mod.anio / 100);
  r.comprimido = rec->comprimido == 1 ? 1 : 0;
  r.bytes = rec->bytes;
  if (rec->comprimido == 1 || rec->vcifrado != 0) {
    r.bytes_csb = fc.bytes_csb;
    r.ln_trozo = static_cast<uint32_t>(c.trozo);
    r.reg_datos = fc.contador;
  }
  r.alfabeto = static_cast<uint8_t>(alfabeto_to_csb(rec->alfabeto_csb));
  unsigned char cuerpo[INI41_LN];
  unsigned char prefijo[CSB_LN_CLAVE];
  if (INI41_Escribir(&r, cuerpo) != 0 || CSB_PackClave(&fc.clave_inicio, prefijo) != 0) {
    ambito = kAmbito;
    _Alarma(1, "[CSB %s][%s]:registro de inicio invalido", c.id, rec->path);
    return kHdrFile;
  }
  // Only the body is replaced, hence the skip over the prefix, which stays as CSBE_Inicio41 wrote
  // it.
  int rc = Reescribir(c, fc.off_inicio + CSB_LN_CLAVE, cuerpo, sizeof cuerpo);
  if (rc != 0) return rc;
  // The sync record: the prefix alone.
  ClaveCSB k = c.clave;
  k.nreg += 1;
  k.contador = 0;
  k.id = CSB_SINCRONISMO;
  k.subclave = 1;
  k.longitud = 0;
  rc = EscribirRegistro(c, k, nullptr);
  if (rc == 0) c.clave.nreg = k.nreg;
  return rc;
}

}  // namespace carga
