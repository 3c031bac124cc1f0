#include "common/misc/texto_cortado.h"

#include <string>

#include "common/misc/salida_local.h"

namespace {

// Bytes of the character at `i`: a whole UTF-8 sequence, else one byte.
std::size_t LargoCaracter(std::string_view s, std::size_t i) {
  const int n = LargoUtf8(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::size_t Caracteres(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += LargoCaracter(s, i)) ++n;
  return n;
}

// The longest start of `s` of at most `maximo` bytes that ends between
// two characters.
std::size_t Inicio(std::string_view s, std::size_t maximo) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t l = LargoCaracter(s, i);
    if (i + l > maximo) break;
    i += l;
  }
  return i;
}

constexpr std::string_view kAntes = " ... (";
constexpr std::string_view kDespues = " caracteres mas no mostrados)";

// The mark of `n` characters left out (never fewer than the mark's own
// length, so never one).
std::string MarcaDeCorte(std::size_t n) { return std::string(kAntes) + std::to_string(n) + std::string(kDespues); }

}  // namespace

std::string TextoCortado(std::string_view texto, std::size_t maximo) {
  if (texto.size() <= maximo) return std::string(texto);
  // The mark is sized for every character of the text left out: fewer
  // never make it longer.
  const std::size_t reserva = MarcaDeCorte(Caracteres(texto)).size();
  if (reserva > maximo) return std::string(texto.substr(0, Inicio(texto, maximo)));
  const std::size_t corte = Inicio(texto, maximo - reserva);
  return std::string(texto.substr(0, corte)) + MarcaDeCorte(Caracteres(texto.substr(corte)));
}

std::size_t InicioMarcaDeCorte(std::string_view texto) {
  if (texto.size() < kDespues.size() || texto.substr(texto.size() - kDespues.size()) != kDespues)
    return std::string_view::npos;
  std::size_t i = texto.size() - kDespues.size();
  const std::size_t fin_numero = i;
  while (i > 0 && texto[i - 1] >= '0' && texto[i - 1] <= '9') --i;
  if (i == fin_numero || i < kAntes.size() || texto.substr(i - kAntes.size(), kAntes.size()) != kAntes)
    return std::string_view::npos;
  return i - kAntes.size();
}
