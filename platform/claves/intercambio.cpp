// Writer and reader of the key-management exchange files (intercambio.h).
#include "platform/claves/intercambio.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/hex.h"

namespace {

// A code has exactly nine characters and no blank. The reader strips trailing blanks from a
// record, so a code padded with them would come back shorter than it was written.
bool EsCodigo(const std::string& c) {
  if (c.size() != 9) return false;
  for (char ch : c) {
    if (!AsciiEsAlfanumerico(ch)) return false;
  }
  return true;
}

bool EsLetra(char c) { return AsciiEsAlfanumerico(c); }

// The check is of form: 14 decimal digits, with no look at the ranges of month, day or hour.
bool EsFecha(const std::string& f) {
  if (f.size() != 14) return false;
  for (char ch : f) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// `maximo` counts digits, not bits. An empty string is refused, so a number that was never filled
// in does not pass as zero.
bool EsHex(const std::string& h, size_t maximo) {
  if (h.empty() || h.size() > maximo) return false;
  for (char ch : h) {
    if (HexValor(ch) < 0) return false;
  }
  return true;
}

// Bits of a hexadecimal number (leading zero digits ignored).
int BitsDe(const std::string& h) {
  // Expects digits that EsHex has accepted. For "0A3" the zero is skipped, A (10) needs 4 bits and
  // the one digit after it adds 4, so the result is 8.
  size_t i = 0;
  while (i < h.size() && h[i] == '0') ++i;
  if (i == h.size()) return 0;
  int v = HexValor(h[i]);
  int bits = 0;
  while (v > 0) {
    ++bits;
    v >>= 1;
  }
  return bits + static_cast<int>(4 * (h.size() - i - 1));
}

std::string Mayusculas(std::string s) {
  for (char& c : s) c = AsciiMayuscula(c);
  return s;
}

void Registro(std::string* out, const std::string& linea) {
  std::string r = linea;
  // resize would cut a longer text without notice. The longest line written is "EXPONENTE " with
  // 512 digits, 522 bytes, well under 822.
  r.resize(GC_TEXTO_INTERCAMBIO, ' ');
  r += '\n';
  *out += r;
}

void Trozos(std::string* out, const char* clave, const std::string& hex) {
  // The keyword is repeated on each piece and the reader joins them again: 1024 digits (4096 bits)
  // make two records, 512 digits make one. An empty number writes no record.
  for (size_t p = 0; p < hex.size(); p += GC_HEX_POR_LINEA)
    Registro(out, std::string(clave) + " " + hex.substr(p, GC_HEX_POR_LINEA));
}

std::string DosDigitos(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

bool Valida(const IntercambioGC& f) {
  if ((f.tipo != 0 && f.tipo != 1) || !EsCodigo(f.emisor) || !EsCodigo(f.receptor) || !EsLetra(f.letra) ||
      f.version < 1 || f.version > 99 || !EsFecha(f.fecha))
    return false;
  // A confirmation carries just the fields checked so far; whatever the key fields hold is
  // ignored, here and in Cuerpo.
  if (f.tipo == 1) return true;
  const size_t max_hex = GC_MAX_BITS / 4;
  // EsHex must come before BitsDe, which relies on valid digits. The declared size has to be the
  // modulus's real bit length, as the reader compares them too.
  if (f.bits < GC_MIN_BITS || f.bits > GC_MAX_BITS || !EsHex(f.modulo, max_hex) || BitsDe(f.modulo) != f.bits ||
      !EsHex(f.exponente, max_hex))
    return false;
  // A signer without a signature is valid here: that is the state in which GCBytesFirmados gives
  // the bytes to sign. A signature without a signer is refused, because the reader looks for FIRMA
  // after FIRMANTE.
  if (f.firmante != 0) {
    if (!EsLetra(f.firmante) || f.version_firmante < 1 || f.version_firmante > 99) return false;
    if (!f.firma.empty() && !EsHex(f.firma, max_hex)) return false;
  } else if (!f.firma.empty()) {
    return false;
  }
  return true;
}

// The records before the signature.
void Cuerpo(const IntercambioGC& f, std::string* out) {
  Registro(out, f.tipo == 0 ? GC_CABECERA_CLAVES : GC_CABECERA_CONFIRMACION);
  Registro(out, "EMISOR " + f.emisor);
  Registro(out, "RECEPTOR " + f.receptor);
  Registro(out, std::string("SUBSISTEMA ") + f.letra);
  Registro(out, "VERSION " + DosDigitos(f.version));
  Registro(out, "FECHA " + f.fecha);
  if (f.tipo == 1) return;
  Registro(out, "BITS " + std::to_string(f.bits));
  // Upper case gives one spelling per digit, so a number held in lower case writes the same bytes,
  // which matters because the signature covers bytes.
  Trozos(out, "MODULO", Mayusculas(f.modulo));
  Trozos(out, "EXPONENTE", Mayusculas(f.exponente));
  if (f.firmante != 0) Registro(out, std::string("FIRMANTE ") + f.firmante + " " + DosDigitos(f.version_firmante));
}

// Splits a record's text into keyword and value ("" when no blank).
void Partes(const std::string& linea, std::string* clave, std::string* valor) {
  // The split is at the first blank, so a value may hold blanks itself: "FIRMANTE Y 01" gives "Y
  // 01".
  const size_t sp = linea.find(' ');
  *clave = linea.substr(0, sp);
  *valor = sp == std::string::npos ? std::string() : linea.substr(sp + 1);
}

// The digit limit, 2 or 4 in the calls here, keeps the sum far from overflowing an int. `*v` is
// untouched on failure.
bool Numero(const std::string& s, size_t digitos_max, int* v) {
  if (s.empty() || s.size() > digitos_max) return false;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *v = n;
  return true;
}

}  // namespace

bool GCEscribeIntercambio(const IntercambioGC& f, std::string* bytes) {
  // Checked before the clear, so a refused content leaves `*bytes` as it was.
  if (!Valida(f)) return false;
  bytes->clear();
  Cuerpo(f, bytes);
  if (f.tipo == 0 && !f.firma.empty()) Trozos(bytes, "FIRMA", Mayusculas(f.firma));
  Registro(bytes, "FIN");
  return true;
}

bool GCBytesFirmados(const IntercambioGC& f, std::string* bytes) {
  // The signature is dropped from a copy before the check, so an old or malformed one in `f`
  // neither matters nor gets into the signed bytes.
  IntercambioGC sin = f;
  sin.firma.clear();
  if (f.tipo != 0 || f.firmante == 0 || !Valida(sin)) return false;
  bytes->clear();
  Cuerpo(sin, bytes);
  return true;
}

bool GCLeeIntercambio(const std::string& bytes, IntercambioGC* f, std::string* firmado, std::string* why) {
  auto falla = [&](const std::string& motivo) {
    *why = motivo;
    return false;
  };
  // Refusing empty input also guarantees that lineas[0] exists below.
  if (bytes.empty() || bytes.size() % GC_REGISTRO_INTERCAMBIO != 0)
    return falla("longitud no multiplo de " + std::to_string(GC_REGISTRO_INTERCAMBIO));
  const size_t n = bytes.size() / GC_REGISTRO_INTERCAMBIO;
  // The longest file the writer makes has 15 records: seven up to BITS, two each of MODULO,
  // EXPONENTE and FIRMA, then FIRMANTE and FIN.
  if (n > GC_MAX_REGISTROS_INTERCAMBIO) return falla("demasiados registros");
  std::vector<std::string> lineas;
  for (size_t i = 0; i < n; ++i) {
    const char* r = bytes.data() + i * GC_REGISTRO_INTERCAMBIO;
    if (r[GC_TEXTO_INTERCAMBIO] != '\n') return falla("registro " + std::to_string(i + 1) + " sin fin de linea");
    size_t largo = GC_TEXTO_INTERCAMBIO;
    while (largo > 0 && r[largo - 1] == ' ') --largo;
    for (size_t k = 0; k < largo; ++k) {
      const unsigned char c = static_cast<unsigned char>(r[k]);
      if (c < 0x20 || c > 0x7E) return falla("caracter invalido en el registro " + std::to_string(i + 1));
    }
    lineas.emplace_back(r, largo);
  }
  IntercambioGC out;
  size_t i = 0;
  std::string clave, valor;
  // Moves on only when the keyword matches, leaving its value in `valor` for the check that
  // follows in the same condition.
  auto siguiente = [&](const char* esperada) {
    if (i >= lineas.size()) return false;
    Partes(lineas[i], &clave, &valor);
    if (clave != esperada) return false;
    ++i;
    return true;
  };
  if (lineas[0] == GC_CABECERA_CLAVES) {
    out.tipo = 0;
  } else if (lineas[0] == GC_CABECERA_CONFIRMACION) {
    out.tipo = 1;
  } else {
    return falla("cabecera desconocida");
  }
  i = 1;
  if (!siguiente("EMISOR") || !EsCodigo(valor)) return falla("EMISOR invalido");
  out.emisor = valor;
  if (!siguiente("RECEPTOR") || !EsCodigo(valor)) return falla("RECEPTOR invalido");
  out.receptor = valor;
  if (!siguiente("SUBSISTEMA") || valor.size() != 1 || !EsLetra(valor[0])) return falla("SUBSISTEMA invalido");
  out.letra = valor[0];
  if (!siguiente("VERSION") || valor.size() != 2 || !Numero(valor, 2, &out.version) || out.version < 1)
    return falla("VERSION invalida");
  if (!siguiente("FECHA") || !EsFecha(valor)) return falla("FECHA invalida");
  out.fecha = valor;
  if (out.tipo == 0) {
    if (!siguiente("BITS") || !Numero(valor, 4, &out.bits) || out.bits < GC_MIN_BITS || out.bits > GC_MAX_BITS)
      return falla("BITS invalido");
    // Joins consecutive records of one keyword and stops at the first other one. The total is
    // checked before each append, so it never passes 1024 digits; no record at all is a failure.
    auto hex = [&](const char* nombre, std::string* destino) {
      while (i < lineas.size()) {
        Partes(lineas[i], &clave, &valor);
        if (clave != nombre) break;
        if (!EsHex(valor, GC_HEX_POR_LINEA) || destino->size() + valor.size() > GC_MAX_BITS / 4) return false;
        *destino += Mayusculas(valor);
        ++i;
      }
      return !destino->empty();
    };
    if (!hex("MODULO", &out.modulo) || BitsDe(out.modulo) != out.bits) return falla("MODULO invalido");
    if (!hex("EXPONENTE", &out.exponente)) return falla("EXPONENTE invalido");
    if (i < lineas.size() && lineas[i].rfind("FIRMANTE ", 0) == 0) {
      Partes(lineas[i], &clave, &valor);
      int v = 0;
      if (valor.size() != 4 || !EsLetra(valor[0]) || valor[1] != ' ' || !Numero(valor.substr(2), 2, &v) || v < 1)
        return falla("FIRMANTE invalido");
      out.firmante = valor[0];
      out.version_firmante = v;
      ++i;
      // `i` already counts FIRMANTE: a 1024-bit key with a one-line exponent gives 10 records,
      // 8230 bytes. They are copied as received, not rewritten, so the signature is checked on the
      // sender's bytes. For an unsigned file `*firmado` is left untouched.
      if (firmado != nullptr) firmado->assign(bytes, 0, i * GC_REGISTRO_INTERCAMBIO);
      if (!hex("FIRMA", &out.firma)) return falla("FIRMA invalida");
    }
  }
  // FIN must be the last record, which also catches unknown, repeated or misplaced lines. `*f` is
  // assigned after this, so a failed read does not change it.
  if (i >= lineas.size() || lineas[i] != "FIN" || i + 1 != lineas.size()) return falla("registro FIN esperado");
  *f = out;
  return true;
}
