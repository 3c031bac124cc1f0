// Fuzz target of the ".rel" reader: the input as a ".rel" file read record
// by record; every text field of a record read must end inside its width.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/lib/registro_rel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n > 100 * REL_LN_REGISTRO) return 0;
  std::vector<unsigned char> b(datos, datos + n);
  FILE* f = fmemopen(b.empty() ? nullptr : b.data(), b.size(), "rb");
  if (f == nullptr) return 0;
  RegistroRel r;
  auto termina = [](const char* campo, size_t ancho) { return strnlen(campo, ancho) < ancho; };
  while (REL_Leer(f, &r) == 1) {
    if (!termina(r.path, sizeof r.path) || !termina(r.cifrado, sizeof r.cifrado) ||
        !termina(r.hash, sizeof r.hash) || !termina(r.fecha, sizeof r.fecha) || !termina(r.hora, sizeof r.hora) ||
        !termina(r.nombre, sizeof r.nombre) || !termina(r.aplicacion_ff, sizeof r.aplicacion_ff)) {
      __builtin_trap();
    }
  }
  std::fclose(f);
  return 0;
}
