// Fuzz target of the spares' request reader: any bytes are read without a
// fault; a request that reads is written again byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/utiles/reserva.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvn::utiles::EncargoReserva e;
  if (!qvn::utiles::DecodificaEncargo(reinterpret_cast<const char*>(data), size, e)) return 0;
  std::string bytes;
  if (!qvn::utiles::CodificaEncargo(e, bytes)) __builtin_trap();
  if (bytes != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
  return 0;
}
