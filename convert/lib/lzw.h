// LZW codec of the CSB data streams.
//
// Stream: codes of 9 to 11 bits written most significant bit first; the
// final flush puts the remaining bits in the high part of one last byte.
//   code 0      padding: the decoder stops
//   code 1      end of data (256-symbol alphabet only; never used here)
//   code 2      width change: every following code is one bit wider
//   code i + 3  dictionary entry i (entries 0..256 are the single symbols)
// Alphabet: the 256 byte values and the record mark, symbol 256.
// Dictionary of 2048 entries; when the linear indexes run out (after index
// 2044 is assigned) leaf entries are recycled through a free list rebuilt by
// scanning the index range in passes. Both sides run the same policy, so the
// decoder rebuilds exactly the compressor's dictionary.
//
// The C-style functions below keep process-wide state: one compression and
// one expansion at a time per process. CompresorLzw / ExpansorLzw hold the
// same state in an object for callers that need several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct Tarea;

// Flags of RcdCompress / RcdUncompress.
constexpr int LZW_INICIO = 1;  // first call: resets the state
constexpr int LZW_FIN = 2;     // compress: finish the stream; expand: release the output area
constexpr int LZW_SIGUE = 4;   // a following call

constexpr int LZW_ERR_ENTRADA = -1;  // no or empty input (first compress call with an empty chunk)
constexpr int LZW_ERR_CODIGO = -2;   // invalid code in the stream
constexpr int LZW_ERR_FIN = -3;      // code 1 (end of data) in a 257-symbol stream

// Output area of the compressor, owned by the caller (malloc'd, may start
// null). Each call replaces its contents with that call's output; the area
// grows by doubling.
struct SalidaLzw {
  unsigned char* datos = nullptr;
  size_t longitud = 0;
  size_t capacidad = 0;
};

// Compresses a chunk. flags: LZW_INICIO starts a new stream (the first
// input symbol becomes the current string), LZW_SIGUE continues it, LZW_FIN
// (may be combined) finishes it: emits the current string and flushes.
// marca_registro: the record mark (symbol 256) follows the chunk's bytes.
// Returns 0, -1 for a first call with an empty chunk (or a call that has no
// stream to continue), or -4 when the output area cannot grow.
int RcdCompress(const unsigned char* entrada, size_t n, SalidaLzw* salida, int flags,
                int marca_registro);

// Expands a chunk. flags: LZW_INICIO first chunk (resets), LZW_SIGUE
// following chunks, LZW_FIN releases the output area (no input needed).
// On return *salida / *lsalida hold this call's decoded bytes (the area is
// the expander's and stays valid until the next call). Bits and a code split
// over chunks are kept for the next call.
// Without `registro` the stream must hold byte symbols only (a record mark
// gives -2). With `registro` a call hands out at most the rest of one
// record: it returns 1 when the record ended (the mark itself is not in the
// output) and keeps the symbols after it; an empty chunk then continues
// with the kept symbols.
// Returns 0, 1 (record end), -1, -2, -3 (see LZW_ERR_*), or -4 (no memory).
// After an error the stream stays failed until the next LZW_INICIO.
int RcdUncompress(const unsigned char* entrada, size_t n, const unsigned char** salida,
                  size_t* lsalida, int flags, int registro);

// Task bodies (slots TAREA_COMPRIMIR and TAREA_EXPANDIR, registered by
// default). The file record must say the file is compressed, else 95.
void Task_Compress(Tarea* tarea);
void Task_Expand(Tarea* tarea);

// Object forms of the same codec.
class CompresorLzw {
 public:
  CompresorLzw();
  ~CompresorLzw();
  CompresorLzw(const CompresorLzw&) = delete;
  CompresorLzw& operator=(const CompresorLzw&) = delete;
  // Same contract as RcdCompress.
  int Comprimir(const unsigned char* entrada, size_t n, SalidaLzw* salida, int flags,
                int marca_registro);

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

class ExpansorLzw {
 public:
  ExpansorLzw();
  ~ExpansorLzw();
  ExpansorLzw(const ExpansorLzw&) = delete;
  ExpansorLzw& operator=(const ExpansorLzw&) = delete;
  // Same contract as RcdUncompress.
  int Expandir(const unsigned char* entrada, size_t n, const unsigned char** salida,
               size_t* lsalida, int flags, int registro);

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};
