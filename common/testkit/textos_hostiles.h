// Test support: texts an outsider may send so that a log line lies or a
// terminal showing the log obeys it, and the check that a log holds none of
// their control bytes raw. Header-only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvn::test {

struct TextoHostil {
  const char* que;   // what the text tries
  std::string texto;
};

// Each text starts with "ini" and ends with "fin", so that a test can find
// it in a line; NUL is inside the bytes (a writer of C strings stops there).
inline const std::vector<TextoHostil>& TextosHostiles() {
  static const std::vector<TextoHostil> t = {
      {"ESC", "ini\x1b[31mrojo\x1b[0mfin"},
      {"CSI", "ini\x9b" "31mrojo\x9b" "0mfin"},
      {"OSC", "ini\x9d" "0;titulo\x9c" "fin"},
      {"CR", "ini\rfalsa fin"},
      {"LF", "ini\n01/01/2000 00:00:00 linea falsa fin"},
      {"NUL", std::string("ini\0oculto fin", 14)},
      {"BEL", "ini\x07\x07" "fin"},
  };
  return t;
}

// The first raw control byte of `texto` (below 32, 127, or 128 to 159)
// that is not a line feed ending a line of `texto`: its offset, or npos.
// A line feed in the middle of a log is fine; whether it forged a line is
// for the caller to see by counting lines.
inline size_t ControlCrudo(std::string_view texto, std::string_view permitidos = "\n") {
  for (size_t i = 0; i < texto.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(texto[i]);
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    if (control && permitidos.find(static_cast<char>(c)) == std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// The lines of `texto` (each without its line feed).
inline std::vector<std::string> Lineas(const std::string& texto) {
  std::vector<std::string> r;
  size_t p = 0, q;
  while ((q = texto.find('\n', p)) != std::string::npos) {
    r.push_back(texto.substr(p, q - p));
    p = q + 1;
  }
  if (p < texto.size()) r.push_back(texto.substr(p));
  return r;
}

}  // namespace qvn::test
