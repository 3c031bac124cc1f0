// Blocks of the older profile files: fixed-size binary blocks read whole,
// then taken apart by named offsets. Integers are native 32-bit, texts
// NUL-padded. Every accessor checks its offset and width against the block
// it reads from, so nothing is read past a block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

class BloqueAntiguo {
 public:
  explicit BloqueAntiguo(size_t tam = 0) : datos_(tam) {}
  size_t size() const { return datos_.size(); }
  unsigned char* data() { return datos_.data(); }
  const unsigned char* data() const { return datos_.data(); }
  // The int at `off` (0 when it does not fit).
  int32_t Entero(size_t off) const;
  // The byte at `off` (0 when outside).
  char Caracter(size_t off) const;
  // The text at `off`: up to its NUL, at most `ancho` bytes (cut at the
  // block's end).
  std::string Texto(size_t off, size_t ancho) const;
  // The same without leading and trailing blanks, at most `max` characters.
  std::string TextoRecortado(size_t off, size_t ancho, size_t max = std::string::npos) const;
  // Copies `n` bytes at `off` (zeros past the block's end).
  void Copia(size_t off, void* destino, size_t n) const;

 private:
  std::vector<unsigned char> datos_;
};

// Reads exactly `n` bytes; false when the file ends first.
bool LeeExacto(FILE* f, void* destino, size_t n);

// Sequential reader of one record's fields (management layouts): each Toma
// hands the next `n` bytes; the record was read whole beforehand.
class CursorCampos {
 public:
  explicit CursorCampos(const BloqueAntiguo& b) : b_(b) {}
  std::string Texto(size_t n) {
    const std::string s = b_.Texto(pos_, n);
    pos_ += n;
    return s;
  }
  void Salta(size_t n) { pos_ += n; }
  size_t posicion() const { return pos_; }

 private:
  const BloqueAntiguo& b_;
  size_t pos_ = 0;
};
