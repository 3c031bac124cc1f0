// A data unit for the tests of the support routines.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/soporte/unidad.h"

namespace qvn::test {

struct Caja : T_SSDU {
  Caja() : T_SSDU{} { pdu = kPduDesconocida; }

  T_SSDU* u() { return this; }
  // Code placeholder and body; the length counts the body.
  void Cuerpo(const std::vector<unsigned char>& cuerpo, const char* codigo = "---") {
    std::memcpy(datos, codigo, 3);
    if (!cuerpo.empty()) std::memcpy(datos + 3, cuerpo.data(), cuerpo.size());
    longitud = static_cast<int32_t>(cuerpo.size());
  }
  std::vector<unsigned char> CuerpoLeido() const {
    return std::vector<unsigned char>(datos + 3, datos + 3 + longitud);
  }
  std::vector<unsigned char> Todo() const { return std::vector<unsigned char>(datos, datos + longitud); }
};

inline std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace qvn::test
