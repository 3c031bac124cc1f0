/*
 * Converts a profile's three session-encrypted DES keys to portable texts and back. Both
 * directions walk the same slot order and pick the text format from LabelTransporte, so the two
 * sides need the same choice: a 32-digit text fails the two-number parse, and a two-number text,
 * at most 17 characters, fails the length check. Export unwraps each key with the session key and
 * rewraps it for transport. Import decodes every text before it creates a new session key and
 * fills the record. Both load the master key through carga_hmk before any key-store call, and a
 * failure leaves no partial result.
 */
#include "profiles/importa/transporte.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keystore/ckds.h"
#include "keystore/clave_defecto.h"

namespace {

bool EsCero(const unsigned char* p) {
  for (int i = 0; i < 8; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Slot index i matches textos[i] in export and import; any index other than 0 or 1 selects the
// reserve key.
unsigned char* Ranura(Perfil_sesion* reg, int i) {
  return i == 0 ? reg->clave_emision : i == 1 ? reg->clave_recepcion : reg->clave_reserva;
}
const unsigned char* Ranura(const Perfil_sesion& reg, int i) {
  return i == 0 ? reg.clave_emision : i == 1 ? reg.clave_recepcion : reg.clave_reserva;
}

std::string Hex8(const unsigned char* p) {
  char s[17];
  // Each call writes two digits and a terminator that the next call overwrites, so the last one
  // lands in s[16].
  for (int i = 0; i < 8; ++i) std::snprintf(s + 2 * i, 3, "%.2X", p[i]);
  return std::string(s, 16);
}

bool DeHex8(const char* s, unsigned char* out) {
  for (int i = 0; i < 8; ++i) {
    unsigned v = 0;
    for (int j = 0; j < 2; ++j) {
      // A string that ends early is rejected at its terminator, which is not a hexadecimal digit,
      // so nothing past it is read.
      const char c = s[2 * i + j];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out[i] = static_cast<unsigned char>(v);
  }
  return true;
}

// One DES block under a clear key.
void Bloque(const DesBlock& clave, unsigned char* datos, int direccion) {
  DesBlock in, out;
  DesSchedule ks;
  BytesToBlock(datos, &in);
  des_block(&in, &clave, 1, &ks, direccion, &out);
  BlockToBytes(&out, datos);
  DesBorra(&ks, sizeof ks);
}

}  // namespace

bool ClaveTransporteDefecto(DesBlock* out) {
  const char* v = std::getenv(CLAVE_TRANSPORTE_ENV);
  // A setting that is present but empty counts as unset.
  if (v == nullptr || v[0] == '\0') v = CLAVE_TRANSPORTE_DEFECTO;
  if (std::strlen(v) != 16) return false;
  return HexToBlock(v, out);
}

std::string LabelTransporte() {
  const char* v = std::getenv(CFG_LABEL_KEY_ENV);
  return v == nullptr ? std::string() : std::string(v).substr(0, CKDS_LABEL);
}

bool P_ExportDesKeys(const Perfil_sesion& reg, std::string textos[3]) {
  // Cleared first so that the early returns below never leave a caller's old texts in place.
  for (int i = 0; i < 3; ++i) textos[i].clear();
  if (EsCero(reg.clave_kek)) return true;
  DesBlock kek_etiqueta, kek{};
  BytesToBlock(reg.clave_kek, &kek_etiqueta);
  // The record holds the session key only in its key-store form; RecipherKey turns that into the
  // clear key needed to open the slots.
  if (carga_hmk() != CKDS_OK || RecipherKey(&kek_etiqueta, &kek, CKDS_LABEL_TRANSPORTE) != CKDS_OK) return false;
  const std::string label = LabelTransporte();
  DesBlock defecto{};
  bool ok = label.empty() ? ClaveTransporteDefecto(&defecto) : true;
  for (int i = 0; ok && i < 3; ++i) {
    const unsigned char* ranura = Ranura(reg, i);
    if (EsCero(ranura)) continue;
    unsigned char clave[8];
    std::memcpy(clave, ranura, 8);
    if (DescifrarDES(&kek, clave, 8, nullptr, CKDS_MODO_CBC) != CKDS_OK) {
      ok = false;
      break;
    }
    if (!label.empty()) {
      DesBlock tk{}, tk_etiqueta{};
      // Runs once per slot, so each text carries its own transport key in its first 16 digits.
      if (GenDesKey(&tk, &tk_etiqueta, label.c_str()) != CKDS_OK ||
          CifrarDES(&tk, clave, 8, nullptr, CKDS_MODO_CBC) != CKDS_OK) {
        ok = false;
      } else {
        unsigned char b[8];
        BlockToBytes(&tk_etiqueta, b);
        textos[i] = Hex8(b) + Hex8(clave);
      }
      DesBorra(&tk, sizeof tk);
    } else {
      Bloque(defecto, clave, DES_CIFRAR);
      DesBlock c;
      BytesToBlock(clave, &c);
      char s[24];
      // Halves are printed without leading zeros: 0000001F and 00A0B0C0 become "1F A0B0C0".
      std::snprintf(s, sizeof s, "%X %X", c.h[0], c.h[1]);
      textos[i] = s;
    }
    DesBorra(clave, sizeof clave);
  }
  DesBorra(&kek, sizeof kek);
  DesBorra(&defecto, sizeof defecto);
  if (!ok)
    for (int i = 0; i < 3; ++i) textos[i].clear();
  return ok;
}

bool P_ImportDesKeys(Perfil_sesion* reg, const std::string textos[3]) {
  // Starts at clave_kek and runs over the three slots behind it, so these four 8-byte fields must
  // stay contiguous and in this order.
  std::memset(reg->clave_kek, 0, 32);
  if (carga_hmk() != CKDS_OK) return false;
  const std::string label = LabelTransporte();
  DesBlock defecto_transporte{}, defecto_des{};
  if (!ClaveDesDefectoBloque(&defecto_des)) return false;
  if (label.empty() && !ClaveTransporteDefecto(&defecto_transporte)) return false;
  // Keys are staged here so that a bad third text is found before any slot is written.
  unsigned char claves[3][8] = {};
  bool presente[3] = {false, false, false};
  bool ok = true;
  for (int i = 0; ok && i < 3; ++i) {
    const std::string& t = textos[i];
    if (t.empty()) continue;
    if (!label.empty()) {
      unsigned char tk_b[8];
      DesBlock tk_etiqueta, tk{};
      if (t.size() != 32 || !DeHex8(t.c_str(), tk_b) || !DeHex8(t.c_str() + 16, claves[i])) {
        ok = false;
        break;
      }
      BytesToBlock(tk_b, &tk_etiqueta);
      if (RecipherKey(&tk_etiqueta, &tk, label.c_str()) != CKDS_OK ||
          DescifrarDES(&tk, claves[i], 8, nullptr, CKDS_MODO_CBC) != CKDS_OK)
        ok = false;
      DesBorra(&tk, sizeof tk);
    } else {
      unsigned a = 0, b = 0;
      char resto = 0;
      // The trailing %c catches leftovers: "1F A0" converts two items and passes, while "1F A0 x"
      // converts three and is refused.
      if (std::sscanf(t.c_str(), "%X %X %c", &a, &b, &resto) != 2) {
        ok = false;
        break;
      }
      DesBlock c;
      c.h[0] = a;
      c.h[1] = b;
      BlockToBytes(&c, claves[i]);
      Bloque(defecto_transporte, claves[i], DES_DESCIFRAR);
    }
    if (!ok) break;
    unsigned char d[8];
    BlockToBytes(&defecto_des, d);
    // A key equal to the default is left out, so its slot keeps the zeros set at the start.
    presente[i] = std::memcmp(d, claves[i], 8) != 0;
  }
  DesBlock kek{}, kek_etiqueta{};
  if (ok && GenDesKey(&kek, &kek_etiqueta, CKDS_LABEL_TRANSPORTE) != CKDS_OK) ok = false;
  if (ok) {
    // The key-store form goes into the record, never the clear key; export later recovers the key
    // from it under the same label.
    BlockToBytes(&kek_etiqueta, reg->clave_kek);
    for (int i = 0; ok && i < 3; ++i) {
      if (!presente[i]) continue;
      unsigned char* r = Ranura(reg, i);
      std::memcpy(r, claves[i], 8);
      if (CifrarDES(&kek, r, 8, nullptr, CKDS_MODO_CBC) != CKDS_OK) ok = false;
    }
  }
  DesBorra(claves, sizeof claves);
  DesBorra(&kek, sizeof kek);
  DesBorra(&defecto_transporte, sizeof defecto_transporte);
  DesBorra(&defecto_des, sizeof defecto_des);
  if (!ok) std::memset(reg->clave_kek, 0, 32);
  return ok;
}
