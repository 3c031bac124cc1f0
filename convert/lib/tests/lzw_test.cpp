/*
 * Checks the LZW compressor and expander as objects, through the process-wide functions and as
 * tasks joined by pipes. Helpers feed input in pieces, and split or build streams code by code so
 * that tests can look at widths and craft bad codes. In a stream, 0, 1 and 2 are control codes, a
 * byte v travels as v + 3, 259 ends a record and strings start at 260. A stream opens with
 * LZW_INICIO and continues with LZW_SIGUE; LZW_FIN makes the compressor flush what is pending.
 */
#include "convert/lib/lzw.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "common/testkit/testkit.h"
#include "convert/lib/tests/lzw_datos.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"

using qvn::test::Hex;

namespace {

// Input that fits in one piece sends LZW_INICIO and LZW_FIN in the same call; empty input makes no
// call and gives an empty string. One output struct serves the whole stream, so its bytes are
// copied out after each call and its buffer is freed once.
std::string Comprimir(const std::string& in, size_t trozo = 1024) {
  CompresorLzw c;
  SalidaLzw s;
  std::string out;
  for (size_t i = 0; i < in.size(); i += trozo) {
    size_t n = std::min(trozo, in.size() - i);
    int flags = (i == 0 ? LZW_INICIO : LZW_SIGUE) | (i + n == in.size() ? LZW_FIN : 0);
    EXPECT_EQ(c.Comprimir(reinterpret_cast<const unsigned char*>(in.data()) + i, n, &s, flags, 0), 0);
    out.append(reinterpret_cast<char*>(s.datos), s.longitud);
  }
  free(s.datos);
  return out;
}

// Expands in chunks; returns the result code of the first failing call.
int Expandir(const std::string& in, std::string* out, size_t trozo = 1024) {
  ExpansorLzw e;
  out->clear();
  for (size_t i = 0; i < in.size(); i += trozo) {
    size_t n = std::min(trozo, in.size() - i);
    const unsigned char* d;
    size_t ld;
    int rc = e.Expandir(reinterpret_cast<const unsigned char*>(in.data()) + i, n, &d, &ld,
                        i == 0 ? LZW_INICIO : LZW_SIGUE, 0);
    if (rc != 0) return rc;
    out->append(reinterpret_cast<const char*>(d), ld);
  }
  return 0;
}

// Codes of a stream, following width changes.
std::vector<int> Codigos(const std::string& s, std::vector<int>* anchos) {
  // Codes are packed high bit first. The bytes 22 11 60 80 split into 001000100, 001000101 and
  // 100000100, that is 68, 69 and 260; the 5 bits left over are padding, too few for another code.
  std::vector<int> codigos;
  int ancho = 9;
  uint64_t acc = 0;
  int nbits = 0;
  for (unsigned char b : s) {
    acc = (acc << 8) | b;
    nbits += 8;
    while (nbits >= ancho) {
      nbits -= ancho;
      int c = static_cast<int>((acc >> nbits) & ((1u << ancho) - 1));
      codigos.push_back(c);
      anchos->push_back(ancho);
      // Code 2 itself still has the old width; the code after it is one bit wider.
      if (c == 2) ancho++;
    }
  }
  return codigos;
}

// Inverse of Codigos, except that the caller gives the widths: a code 2 in the list widens nothing
// by itself. A code must fit its width, or its high bits would corrupt the code before it. The
// last byte is filled with zero bits, so {300, 9} becomes 96 00.
std::string Bits(const std::vector<std::pair<int, int>>& codigos) {
  std::string s;
  uint64_t acc = 0;
  int nbits = 0;
  for (auto [c, w] : codigos) {
    acc = (acc << w) | static_cast<uint64_t>(c);
    nbits += w;
    while (nbits >= 8) {
      nbits -= 8;
      s += static_cast<char>(acc >> nbits);
    }
  }
  if (nbits) s += static_cast<char>(acc << (8 - nbits));
  return s;
}

TEST(Lzw, AbabGolden) {
  EXPECT_EQ(Hex(Comprimir("ABAB")), "22116080");
  std::string out;
  ASSERT_EQ(Expandir(qvn::test::Unhex("22116080"), &out), 0);
  EXPECT_EQ(out, "ABAB");
}

// The stream's state outlives the call, so AB sent twice must give the same bytes as ABAB sent
// once: the second call finds the string AB already in the dictionary.
TEST(Lzw, ProcessWideFunctionsFollowTheSameStream) {
  SalidaLzw s;
  const unsigned char ab[] = {'A', 'B'};
  ASSERT_EQ(RcdCompress(ab, 2, &s, LZW_INICIO, 0), 0);
  std::string out(reinterpret_cast<char*>(s.datos), s.longitud);
  ASSERT_EQ(RcdCompress(ab, 2, &s, LZW_SIGUE | LZW_FIN, 0), 0);
  out.append(reinterpret_cast<char*>(s.datos), s.longitud);
  free(s.datos);
  EXPECT_EQ(Hex(out), "22116080");
  const unsigned char* d;
  size_t ld;
  ASSERT_EQ(RcdUncompress(reinterpret_cast<const unsigned char*>(out.data()), out.size(), &d, &ld,
                          LZW_INICIO, 0),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), ld), "ABAB");
  EXPECT_EQ(RcdUncompress(nullptr, 0, &d, &ld, LZW_FIN, 0), 0);
}

TEST(Lzw, WidthChangesAfterIndexes508And1020) {
  std::vector<int> anchos;
  std::vector<int> c = Codigos(Comprimir(qvn::test::DatosAzar(3000)), &anchos);
  // The k-th data code assigns index 256 + k: index 508 after the 252nd.
  ASSERT_GT(c.size(), 800u);
  for (int i = 0; i < 252; i++) ASSERT_NE(c[static_cast<size_t>(i)], 2) << i;
  EXPECT_EQ(c[252], 2);
  EXPECT_EQ(anchos[252], 9);
  EXPECT_EQ(anchos[253], 10);
  // Index 1020 is assigned by data code 764, which is code 765 in the stream.
  for (int i = 253; i < 765; i++) ASSERT_NE(c[static_cast<size_t>(i)], 2) << i;
  EXPECT_EQ(c[765], 2);
  EXPECT_EQ(anchos[765], 10);
  EXPECT_EQ(anchos[766], 11);
  for (size_t i = 766; i < c.size(); i++) ASSERT_NE(c[i], 2) << "no width beyond 11 bits";
}

// The long inputs need more strings than the codes can number, so entries are reused. Both sides
// must recycle the same entry at the same moment, or the output differs from there on.
TEST(Lzw, RoundTripsWithDictionaryRecycling) {
  struct Caso {
    const char* nombre;
    std::string datos;
  } casos[] = {
      {"random 150 kB", qvn::test::DatosAzar(150000)},
      {"text 300 kB", qvn::test::DatosTexto(300000)},
      {"zeros 200 kB", std::string(200000, '\0')},
      {"one byte", "x"},
      {"all byte values", [] {
         std::string s;
         for (int r = 0; r < 40; r++)
           for (int i = 0; i < 256; i++) s += static_cast<char>((i * (r + 1)) & 0xFF);
         return s;
       }()},
  };
  for (const Caso& c : casos) {
    std::string z = Comprimir(c.datos, 1024);
    EXPECT_EQ(Comprimir(c.datos, 777), z) << c.nombre << ": chunking must not change the stream";
    // No code of 9 bits or more fits in a one-byte piece, so the expander has to keep partial bits
    // between calls.
    for (size_t trozo : {size_t{1024}, size_t{1}, size_t{333}}) {
      std::string out;
      ASSERT_EQ(Expandir(z, &out, trozo), 0) << c.nombre << " trozo " << trozo;
      ASSERT_EQ(out.size(), c.datos.size()) << c.nombre;
      EXPECT_TRUE(out == c.datos) << c.nombre << " trozo " << trozo;
    }
  }
  EXPECT_LT(Comprimir(qvn::test::DatosTexto(300000)).size(), 300000u / 2) << "text compresses";
}

TEST(Lzw, CodeSplitAtAPieceBoundary) {
  // Codes of 9 to 11 bits never line up with 1024-byte pieces for long;
  // find a stream whose piece boundary falls inside a code and decode it.
  std::string datos = qvn::test::DatosTexto(20000);
  std::string z = Comprimir(datos);
  ASSERT_GT(z.size(), 1024u);
  std::vector<int> anchos;
  std::vector<int> c = Codigos(z, &anchos);
  size_t bits = 0;
  bool partido = false;
  for (int w : anchos) {
    // A code is split when it starts before bit 8192, the end of the first piece, and ends after
    // it; ending exactly there does not count.
    if (bits < 1024 * 8 && bits + static_cast<size_t>(w) > 1024 * 8) partido = true;
    bits += static_cast<size_t>(w);
  }
  EXPECT_TRUE(partido);
  std::string out;
  ASSERT_EQ(Expandir(z, &out, 1024), 0);
  EXPECT_TRUE(out == datos);
}

TEST(Lzw, DecoderRefusesBadStreams) {
  // After code 68 no string exists yet, so 400 names an unused entry. Three width codes lead from
  // 9 bits to 12, and a fourth is refused.
  struct Caso {
    const char* nombre;
    std::string stream;
    int rc;
  } casos[] = {
      {"first code 300", Bits({{300, 9}}), LZW_ERR_CODIGO},
      {"first code is a width change", Bits({{2, 9}, {68, 10}}), LZW_ERR_CODIGO},
      {"unused entry", Bits({{68, 9}, {400, 9}}), LZW_ERR_CODIGO},
      {"end-of-data code", Bits({{68, 9}, {1, 9}}), LZW_ERR_FIN},
      {"width beyond 12 bits", Bits({{68, 9}, {2, 9}, {2, 10}, {2, 11}, {2, 12}}), LZW_ERR_CODIGO},
      {"code past the dictionary", Bits({{68, 9}, {2, 9}, {2, 10}, {2, 11}, {4000, 12}}), LZW_ERR_CODIGO},
      {"record mark without record mode", Bits({{259, 9}}), LZW_ERR_CODIGO},
  };
  for (const Caso& c : casos) {
    std::string out;
    EXPECT_EQ(Expandir(c.stream, &out), c.rc) << c.nombre;
  }
  // Width 12 itself is accepted; code 0 stops the decoder.
  std::string out;
  // 68 gives A, three width codes lead to 12 bits and 69 gives B. The 300 is not assigned either,
  // but after code 0 it is ignored instead of refused.
  EXPECT_EQ(Expandir(Bits({{68, 9}, {2, 9}, {2, 10}, {2, 11}, {69, 12}, {0, 12}, {300, 12}}), &out), 0);
  EXPECT_EQ(out, "AB");

  // The calls on this expander depend on their order: the LZW_SIGUE call meets the failure left by
  // the one before, and LZW_INICIO then clears it, so the same good stream decodes to one byte.
  ExpansorLzw e;
  const unsigned char* d;
  size_t ld;
  EXPECT_EQ(e.Expandir(nullptr, 0, &d, &ld, LZW_INICIO, 0), LZW_ERR_ENTRADA);
  std::string malo = Bits({{300, 9}});
  EXPECT_EQ(e.Expandir(reinterpret_cast<const unsigned char*>(malo.data()), malo.size(), &d, &ld, LZW_INICIO, 0),
            LZW_ERR_CODIGO);
  std::string bueno = Bits({{68, 9}});
  EXPECT_EQ(e.Expandir(reinterpret_cast<const unsigned char*>(bueno.data()), bueno.size(), &d, &ld, LZW_SIGUE, 0),
            LZW_ERR_CODIGO)
      << "a failed stream stays failed";
  EXPECT_EQ(e.Expandir(reinterpret_cast<const unsigned char*>(bueno.data()), bueno.size(), &d, &ld, LZW_INICIO, 0), 0);
  EXPECT_EQ(ld, 1u);

  // A refused empty start opens no stream, so the LZW_SIGUE call after it is refused too. On an
  // open stream that same call succeeds, as in RecordMarks.
  CompresorLzw c;
  SalidaLzw s;
  EXPECT_EQ(c.Comprimir(nullptr, 0, &s, LZW_INICIO | LZW_FIN, 0), LZW_ERR_ENTRADA);
  EXPECT_EQ(c.Comprimir(nullptr, 0, &s, LZW_SIGUE | LZW_FIN, 0), LZW_ERR_ENTRADA) << "no stream started";
  free(s.datos);
}

TEST(Lzw, RecordMarks) {
  CompresorLzw c;
  SalidaLzw s;
  std::string z;
  const std::string recs[] = {"ab", "", "abab", "cd"};
  bool primero = true;
  for (const std::string& r : recs) {
    if (r.empty() && primero) continue;
    ASSERT_EQ(c.Comprimir(reinterpret_cast<const unsigned char*>(r.data()), r.size(), &s,
                          primero ? LZW_INICIO : LZW_SIGUE, 1),
              0);
    primero = false;
    z.append(reinterpret_cast<char*>(s.datos), s.longitud);
  }
  // The last argument is 0 here, unlike the calls above, so closing flushes the stream without
  // adding a fifth record.
  ASSERT_EQ(c.Comprimir(nullptr, 0, &s, LZW_SIGUE | LZW_FIN, 0), 0);
  z.append(reinterpret_cast<char*>(s.datos), s.longitud);
  free(s.datos);

  ExpansorLzw e;
  const unsigned char* d;
  size_t ld;
  std::vector<std::string> leidos;
  std::string actual;
  // The whole stream goes in with this call; the later ones pass no input and draw out the rest. A
  // result of 1 means a record ended, 0 that its data may continue, and a negative one stops the
  // loop.
  int rc = e.Expandir(reinterpret_cast<const unsigned char*>(z.data()), z.size(), &d, &ld, LZW_INICIO, 1);
  while (rc >= 0) {
    actual.append(reinterpret_cast<const char*>(d), ld);
    if (rc == 1) {
      leidos.push_back(actual);
      actual.clear();
    }
    rc = e.Expandir(nullptr, 0, &d, &ld, LZW_SIGUE, 1);
  }
  EXPECT_EQ(rc, LZW_ERR_ENTRADA) << "nothing left";
  EXPECT_EQ(leidos, (std::vector<std::string>{"ab", "", "abab", "cd"}));
  std::string out;
  EXPECT_EQ(Expandir(z, &out), LZW_ERR_CODIGO) << "marks in a byte stream";
}

// Golden streams kept as files: the compressor must keep producing them and
// the expander must keep reading them.
TEST(Lzw, GoldenFixtures) {
  std::string dir = QVN_CONV_FIXTURES "/";
  struct Caso {
    const char* fichero;
    std::string datos;
  } casos[] = {
      {"texto_40k.lzw", qvn::test::DatosTexto(40000)},
      {"azar_20k.lzw", qvn::test::DatosAzar(20000)},
      {"ceros_100k.lzw", std::string(100000, '\0')},
  };
  for (const Caso& c : casos) {
    std::string z = Comprimir(c.datos);
    // With the variable set, the fixture is overwritten before it is read, so the comparison below
    // checks the stream against itself.
    if (getenv("QVN_LZW_REGENERAR")) qvn::test::WriteFile(dir + c.fichero, z);
    std::string golden = qvn::test::ReadFile(dir + c.fichero);
    ASSERT_FALSE(golden.empty()) << c.fichero;
    EXPECT_TRUE(z == golden) << c.fichero;
    std::string out;
    ASSERT_EQ(Expandir(golden, &out), 0) << c.fichero;
    EXPECT_TRUE(out == c.datos) << c.fichero;
  }
}

uint64_t Huella(const std::string& s) {  // FNV-1a, 64 bits
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Streams whose dictionary is rebuilt hundreds of times, pinned by length
// and digest: a chain of one symbol (rebuild passes that find no leaf, the
// scan range starting over), runs mixed with random bytes and text (parents
// whose last child goes in the same scan), and records with marks.
TEST(Lzw, StreamsAcrossManyDictionaryRebuilds) {
  std::string mezcla;
  for (int k = 0; k < 20; k++)
    mezcla += std::string(20000 + static_cast<size_t>(k) * 3000, static_cast<char>(k)) +
              qvn::test::DatosAzar(3000, static_cast<uint32_t>(k)) +
              qvn::test::DatosTexto(20000, static_cast<uint32_t>(k));
  struct Caso {
    const char* nombre;
    std::string datos;
    size_t longitud;
    uint64_t huella;
  } casos[] = {
      {"3 MB of one byte", std::string(3000000, 'a'), 3412, 0x2690b3a603291780ull},
      {"runs, random and text", mezcla, 240410, 0xd19f874263a3bd1dull},
  };
  for (const Caso& c : casos) {
    std::string z = Comprimir(c.datos);
    // A round trip still passes when compressor and expander change in the same way; the pinned
    // length and digest catch that.
    EXPECT_EQ(z.size(), c.longitud) << c.nombre;
    EXPECT_EQ(Huella(z), c.huella) << c.nombre;
    std::string out;
    ASSERT_EQ(Expandir(z, &out), 0) << c.nombre;
    EXPECT_TRUE(out == c.datos) << c.nombre;
  }

  // Text lines as records, each followed by the mark.
  std::vector<std::string> registros;
  const std::string texto = qvn::test::DatosTexto(300000);
  for (size_t p = 0; p < texto.size();) {
    // The last line may lack its newline: find then gives npos, min turns it into the end of the
    // text, and p moves past it to stop the loop.
    size_t q = std::min(texto.find('\n', p), texto.size());
    registros.push_back(texto.substr(p, q - p));
    p = q + 1;
  }
  CompresorLzw c;
  SalidaLzw s;
  std::string z;
  for (size_t i = 0; i < registros.size(); i++) {
    const std::string& r = registros[i];
    ASSERT_EQ(c.Comprimir(reinterpret_cast<const unsigned char*>(r.data()), r.size(), &s,
                          i == 0 ? LZW_INICIO : LZW_SIGUE, 1),
              0);
    z.append(reinterpret_cast<char*>(s.datos), s.longitud);
  }
  ASSERT_EQ(c.Comprimir(nullptr, 0, &s, LZW_SIGUE | LZW_FIN, 0), 0);
  z.append(reinterpret_cast<char*>(s.datos), s.longitud);
  free(s.datos);
  EXPECT_EQ(z.size(), 68554u);
  EXPECT_EQ(Huella(z), 0xd0955c92aa7261d5ull);
  ExpansorLzw e;
  std::vector<std::string> leidos;
  std::string actual;
  for (size_t i = 0; i < z.size(); i += 1024) {
    const unsigned char* d;
    size_t ld;
    int rc = e.Expandir(reinterpret_cast<const unsigned char*>(z.data()) + i, std::min<size_t>(1024, z.size() - i),
                        &d, &ld, i == 0 ? LZW_INICIO : LZW_SIGUE, 1);
    // A piece can hold several records, so it is drained with empty calls. A record can also span
    // pieces, so actual is kept from one piece to the next.
    for (;;) {
      ASSERT_GE(rc, 0);
      actual.append(reinterpret_cast<const char*>(d), ld);
      if (rc == 0) break;
      leidos.push_back(actual);
      actual.clear();
      rc = e.Expandir(nullptr, 0, &d, &ld, LZW_SIGUE, 1);
      // When a mark is the last thing in the piece, the empty call finds nothing left. That is no
      // failure here, so it is caught before ASSERT_GE sees the negative code.
      if (rc == LZW_ERR_ENTRADA) break;
    }
  }
  EXPECT_TRUE(leidos == registros) << leidos.size() << " of " << registros.size() << " records";
}

class TareasLzw : public ::testing::Test {
 protected:
  // A task that refuses its data may close its pipe before Cadena writes; with SIGPIPE ignored the
  // write fails instead of ending the test process.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

// Runs compression then expansion as a chain of two tasks, feeding `datos`.
int Cadena(const std::string& datos, bool comprimido, std::string* salida, int* rc_c, int* rc_e) {
  RegistroRel rel;
  REL_Limpiar(&rel);
  REL_CopiarTexto(rel.path, sizeof rel.path, "/tmp/fichero");
  rel.comprimido = comprimido ? 1 : 0;
  // p1 carries data to the compressor, p2 the stream to the expander and p3 the result to the
  // reader. This function closes p1[1] and p3[0]; the other four ends are handed to the tasks.
  int p1[2], p2[2], p3[2];
  if (pipe(p1) || pipe(p2) || pipe(p3)) return -1;
  Tarea c, e;
  c.fichero = e.fichero = &rel;
  c.entrada = p1[0];
  c.salida = p2[1];
  e.entrada = p2[0];
  e.salida = p3[1];
  if (Task_Start(TAREA_COMPRIMIR, &c) != 0 || Task_Start(TAREA_EXPANDIR, &e) != 0) return -1;
  // A pipe holds a limited amount, so p3 is emptied while the data is being written; otherwise
  // 250000 bytes could fill the chain and block Pipe_Write.
  std::thread lector([&] {
    char b[4096];
    ssize_t n;
    while ((n = read(p3[0], b, sizeof b)) > 0) salida->append(b, static_cast<size_t>(n));
    close(p3[0]);
  });
  Pipe_Write(p1[1], datos.data(), static_cast<int>(datos.size()));
  // The compressor sees the end of its input once this end is closed, so it must come before
  // waiting for the results.
  close(p1[1]);
  *rc_c = Task_Result(&c);
  *rc_e = Task_Result(&e);
  // The thread appends to salida until it ends, so the caller may read the string only after the
  // join.
  lector.join();
  return 0;
}

TEST_F(TareasLzw, CompressionAndExpansionTasksInAChain) {
  std::string datos = qvn::test::DatosTexto(250000);
  std::string out;
  int rc_c, rc_e;
  ASSERT_EQ(Cadena(datos, true, &out, &rc_c, &rc_e), 0);
  EXPECT_EQ(rc_c, 0);
  EXPECT_EQ(rc_e, 0);
  EXPECT_TRUE(out == datos);

  out.clear();
  ASSERT_EQ(Cadena("", true, &out, &rc_c, &rc_e), 0);
  EXPECT_EQ(rc_c, 0) << "an empty file writes nothing";
  EXPECT_EQ(rc_e, 0);
  EXPECT_TRUE(out.empty());

  out.clear();
  ASSERT_EQ(Cadena("abc", false, &out, &rc_c, &rc_e), 0);
  EXPECT_EQ(rc_c, TAREA_ERR_DATOS) << "a file that is not compressed";
  EXPECT_EQ(rc_e, TAREA_ERR_DATOS);
}

TEST_F(TareasLzw, ExpansionOfABadStreamFails) {
  RegistroRel rel;
  REL_Limpiar(&rel);
  rel.comprimido = 1;
  int p1[2], p2[2];
  ASSERT_EQ(pipe(p1), 0);
  ASSERT_EQ(pipe(p2), 0);
  Tarea e;
  e.fichero = &rel;
  e.entrada = p1[0];
  e.salida = p2[1];
  ASSERT_EQ(Task_Start(TAREA_EXPANDIR, &e), 0);
  std::string malo = Bits({{300, 9}});
  Pipe_Write(p1[1], malo.data(), static_cast<int>(malo.size()));
  close(p1[1]);
  EXPECT_EQ(Task_Result(&e), TAREA_ERR_DATOS);
  char b[8];
  // read returns 0 when the pipe is empty and its write end is closed; if the task left it open,
  // this call would block.
  EXPECT_EQ(read(p2[0], b, sizeof b), 0) << "the task closed its output";
  close(p2[0]);
}

}  // namespace
