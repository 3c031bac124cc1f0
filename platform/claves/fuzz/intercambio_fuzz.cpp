// Fuzz target of the exchange-file reader: any bytes are read without a
// fault; a file that reads is written and read again, and the two writings
// agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/claves/intercambio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  IntercambioGC f;
  std::string firmado, why;
  if (!GCLeeIntercambio(bytes, &f, &firmado, &why)) return 0;
  std::string e1, e2;
  if (!GCEscribeIntercambio(f, &e1)) __builtin_trap();
  IntercambioGC g;
  if (!GCLeeIntercambio(e1, &g, nullptr, &why)) __builtin_trap();
  if (!GCEscribeIntercambio(g, &e2) || e1 != e2) __builtin_trap();
  return 0;
}
