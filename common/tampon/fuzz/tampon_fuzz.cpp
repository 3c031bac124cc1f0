// Fuzz target of the buffer-file readers: the input is a received buffer
// file, read as the unload reads it (control record, then every data record
// with the record length the control record gives, or the one the first
// byte picks when that one is out of range), and as the menus show it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/tampon/tampon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n < 1 || n > 200000) return 0;
  const int ln_defecto = 12 + 240 + datos[0] * 4;
  std::vector<unsigned char> b(datos + 1, datos + n);
  FILE* f = fmemopen(b.empty() ? nullptr : b.data(), b.size(), "rb");
  if (f == nullptr) return 0;
  Control_tampon ctl;
  if (LeerRegistroControl(f, &ctl) == 0) {
    char linea[linea_control::TAMANO];
    linea[0] = 'R';
    ControlStructToString(&ctl, linea);
    auto reg = std::make_unique<Resto_tampon>();
    const int ln = ctl.longitud >= 12 && ctl.longitud <= 12 + 9999 ? static_cast<int>(ctl.longitud) : ln_defecto;
    for (unsigned nreg = 1; nreg < 1000; ++nreg) {
      reg->longitud = ln;
      if (LeerRegistroTampon(f, nreg, reg.get()) != 0) break;
    }
  }
  std::fclose(f);
  return 0;
}
