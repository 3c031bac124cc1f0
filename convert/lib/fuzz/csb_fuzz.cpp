// Fuzz target of the CSB record readers. The first byte picks the reader;
// the rest is the received bytes, in a buffer of exactly their size so that
// a read past the end is seen: the 18-byte record prefix, the header body
// and record 1 of a buffer, the 4.1 start record and header-file block, the
// 5.2 start and sync records. A body a reader accepts is written again and
// read back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"

namespace {

void Comprueba(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n < 1 || n > 70000) return 0;
  const int que = datos[0] % 8;
  const std::vector<unsigned char> b(datos + 1, datos + n);
  const unsigned char* p = b.data();
  const int ln = static_cast<int>(b.size());
  switch (que) {
    case 0: {
      if (b.size() < CSB_LN_CLAVE) return 0;
      ClaveCSB k;
      if (CSB_UnpackClave(p, &k) == 0 && k.longitud >= 0) {
        unsigned char otra[CSB_LN_CLAVE];
        ClaveCSB k2;
        if (CSB_PackClave(&k, otra) == 0) {
          Comprueba(CSB_UnpackClave(otra, &k2) == 0 && k2.nreg == k.nreg && k2.id == k.id &&
                    k2.longitud == k.longitud);
        }
      }
      for (int w = 1; w <= 9 && w <= ln; ++w) {
        uint64_t v;
        BCD_Unpack(p, w, &v);
        UnpackBCDNum(p, w);
      }
      break;
    }
    case 1: {
      if (b.size() < CAB_LN) return 0;
      RegistroCabecera c;
      CAB_Leer(p, &c);
      CAB_Sesiones(p);
      break;
    }
    case 2: {
      unsigned char cab[CAB_LN];
      if (CAB_DeRegistro1(p, b.size(), cab)) CAB_Sesiones(cab);
      break;
    }
    case 3: {
      InicioFichero41 r;
      INI41_Leer(p, ln, &r);
      break;
    }
    case 4: {
      int total = 0;
      if (HDR_Longitud(p, ln, &total) != 0 || total > ln) return 0;
      HdrFichero41 h;
      HDR_Leer(p, total, "fichero", &h);
      break;
    }
    case 5: {
      InicioFichero52 r;
      if (INI52_Leer(p, ln, &r) != 0) return 0;
      std::vector<unsigned char> otra(static_cast<size_t>(INI52_Longitud(&r)) + 1);
      const int m = INI52_Escribir(&r, otra.data(), static_cast<int>(otra.size()));
      if (m > 0) {
        InicioFichero52 r2;
        // The key variables are written only as the pair a cipher version
        // needs; a lone VERIFICACION read is not written back.
        Comprueba(INI52_Leer(otra.data(), m, &r2) == 0 && std::strcmp(r.nombre, r2.nombre) == 0 &&
                  r2.claves == r.claves && (!r.claves || (r2.ln_clave == r.ln_clave && r2.ln_kcheck == r.ln_kcheck)));
      }
      break;
    }
    case 6: {
      Sincronismo52 s;
      if (SINC52_Leer(p, ln, &s) != 0) return 0;
      std::vector<unsigned char> otra(static_cast<size_t>(SINC52_Longitud(&s)) + 1);
      const int m = SINC52_Escribir(&s, otra.data(), static_cast<int>(otra.size()));
      if (m > 0) {
        Sincronismo52 s2;
        Comprueba(SINC52_Leer(otra.data(), m, &s2) == 0 && s2.registros == s.registros && s2.ln_firma == s.ln_firma &&
                  s2.ln_hash == s.ln_hash);
      }
      break;
    }
    default: {
      // Code tables of the start records.
      for (const unsigned char c : b) {
        formato_from_inicio(c);
        alfabeto_from_csb(c);
        if (const char* nombre = cifrado_from_csb(c)) cifrado_to_csb(nombre);
        if (const char* nombre = hash_from_csb(c)) hash_to_csb(nombre);
      }
      break;
    }
  }
  return 0;
}
