/*
 * Exercises the record file API through real files under a per-test installation directory,
 * comparing what it leaves on disk, in the log and on standard error with values built by hand. A
 * file is a 12-digit number of zeros, a 120-byte control record, then numbered records of one
 * fixed length, so record n starts at 132 + (n - 1) * length. The fixture prepares the
 * directories, the path and the log, and its helpers build the same control record twice, as a
 * struct and as raw bytes, so that neither is checked against itself. Tests that edit a file by
 * its path close the stream first and open it again afterwards.
 */
#include "common/tampon/tampon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "common/estado/alarma.h"
#include "common/testkit/testkit.h"
#include "platform/utiles/ficheros.h"

namespace {

using qvn::test::FileExists;
using qvn::test::Hex;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

// The four bytes of v, lowest first, whatever the byte order of the host: 520 is 0x208 and gives
// 08 02 00 00. The value is made unsigned before shifting so that a negative one gives its two's
// complement bytes.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

using qvn::test::StderrCapture;

// Fixture that owns the path of one buffer and the log the functions write to. Tests create the
// file themselves, so a test can also start from a path where nothing exists.
class Tampon : public qvn::test::InstallationTest {
 protected:
  // The directories are made one level at a time because mkdir does not create parents. TMP_Ruta
  // then gives the path under them, and the log is opened last so that each test starts with it
  // ready for its messages.
  void SetUp() override {
    mkdir(inst_.path("tmp/000000001").c_str(), 0755);
    mkdir(inst_.path("tmp/000000001/000000002").c_str(), 0755);
    ASSERT_EQ(TMP_Ruta("000000001", "000000002", "APLIC1", 'E', path_, sizeof path_), 1);
    ELogOpen(2, LogPath().c_str());
  }
  void TearDown() override { ELogClose(); }
  std::string LogPath() const { return inst_.path("log/tampon.log"); }
  std::string Log() const { return ReadFile(LogPath()); }

  // A control record with every field set, as a load would leave it.
  static Control_tampon FullRecord() {
    // Starting from TMP_NuevoRegistroControl gives the fields not set below their defaults;
    // completo, for one, stays 'N', which is the "N" expected at byte 36 of FullRecordBytes.
    Control_tampon c;
    TMP_NuevoRegistroControl(&c);
    c.formato = 520;
    c.cifrado = 'S';
    memcpy(c.clave, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    c.longitud = 20;
    c.marca = 'F';
    c.esquema = 5;
    c.algoritmo = 'A';
    c.autenticacion = '2';
    c.ultimo = 3;
    c.total = 3;
    c.confirmados = 2;
    c.resultado = 1;
    // Dates are day, month and two-digit year run together as a number, so a leading zero is lost:
    // 50324 is 05/03/24. The first two digits of the year are kept apart in the siglo fields, and
    // 170409 is 17:04:09.
    c.fecha_inicio = 50324;
    c.hora_inicio = 170409;
    c.fecha_fin = 60324;
    c.hora_fin = 90501;
    c.cargado = 'C';
    c.siglo_inicio = 20;
    c.siglo_fin = 20;
    c.fecha_creacion = 10324;
    c.hora_creacion = 80000;
    c.numero = 7;
    c.siglo_creacion = 20;
    // Sixteen characters and their NUL, at bytes 88 to 104 of the record; the bytes after them are
    // expected to be zero.
    strcpy(c.IDTransmision, "E20240305170409A");
    return c;
  }

  // The same record laid out byte by byte from the file format.
  static std::string FullRecordBytes() {
    // Bytes that no put call covers are expected to be zero, among them the gaps before aligned
    // integers, such as 13 to 15 between the key and the length. A change of field order or
    // padding in the struct therefore shows up here.
    std::string b(120, '\0');
    // Replaces as many bytes as it inserts, so the string stays at 120 and later offsets do not
    // move.
    auto put = [&b](size_t off, const std::string& s) { b.replace(off, s.size(), s); };
    put(0, Le32(520));
    put(4, "S");
    put(5, "\x01\x02\x03\x04\x05\x06\x07\x08");
    put(16, Le32(20));
    put(20, "F");
    put(21, "\x05");
    put(22, "A");
    put(23, "2");
    put(24, Le32(3));
    put(28, Le32(3));
    put(32, Le32(2));
    put(36, "N");
    put(40, Le32(1));
    put(44, Le32(50324));
    put(48, Le32(170409));
    put(52, Le32(60324));
    put(56, Le32(90501));
    put(60, "C");
    put(64, Le32(20));
    put(68, Le32(20));
    put(72, Le32(10324));
    put(76, Le32(80000));
    put(80, Le32(7));
    put(84, Le32(20));
    put(88, "E20240305170409A");
    return b;
  }

  // The length counts the 12 digits of the number as well as the data, so 20 means 8 data bytes.
  // The length and the size of data are not checked against each other: tests pass refused
  // lengths, or more data than the length covers, on purpose. data must fit in datos.
  static Resto_tampon Record(int32_t length, const std::string& data) {
    Resto_tampon r;
    memset(&r, 0, sizeof r);
    r.longitud = length;
    memcpy(r.datos, data.data(), data.size());
    return r;
  }

  // Filled by SetUp; the tests use it as the file itself or, in one case, as a link to it.
  char path_[fichero_tampon::RUTA_MAX];
};

TEST_F(Tampon, NewControlRecord) {
  time_t now = time(nullptr);
  Control_tampon c;
  // A pattern other than zero, so that a byte the function fails to set differs from the expected
  // zeros.
  memset(&c, 0x55, sizeof c);
  TMP_NuevoRegistroControl(&c);
  struct tm lt;
  localtime_r(&now, &lt);
  std::string expected(120, '\0');
  // The expected default record is zeros except for 52 in the first field and 'N' at bytes 4, 20
  // and 36.
  expected.replace(0, 4, Le32(52));
  expected[4] = expected[20] = expected[36] = 'N';
  std::string got(reinterpret_cast<char*>(&c), sizeof c);
  // Creation stamps of now (local time); everything else as above.
  EXPECT_EQ(c.siglo_creacion, (lt.tm_year + 1900) / 100);
  // One day is 10000 in this form, so a midnight that passes between time() and the call, from
  // 50324 to 60324 for example, still falls within the tolerance.
  EXPECT_NEAR(c.fecha_creacion, lt.tm_mday * 10000 + (lt.tm_mon + 1) * 100 + lt.tm_year % 100, 10000);
  EXPECT_LT(c.hora_creacion, 240000);
  // The creation date and time at bytes 72 to 79 and the century at 84 were checked above and are
  // blanked here. Bytes 80 to 83, the numero field, stay in the comparison and must be zero.
  got.replace(72, 8, std::string(8, '\0'));
  got.replace(84, 4, std::string(4, '\0'));
  EXPECT_EQ(Hex(got), Hex(expected));
}

TEST_F(Tampon, WriteAndReadBackGoldenFile) {
  FILE* f = TMP_Crea(path_, nullptr);
  ASSERT_NE(f, nullptr);
  Control_tampon ctl = FullRecord();
  ASSERT_EQ(EscribirRegistroControl(f, &ctl), TMP_OK);
  for (int n = 1; n <= 3; ++n) {
    // Built anew for each record, because a successful write clears the data.
    Resto_tampon r = Record(20, "dato" + std::to_string(n) + "xyz");
    ASSERT_EQ(EscribirRegistroTampon(f, n, &r), TMP_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.datos), 8), std::string(8, '\0'));  // cleared after writing
  }
  std::string expected = "000000000000" + FullRecordBytes() + "000000000001dato1xyz" + "000000000002dato2xyz" +
                         "000000000003dato3xyz";
  // The file is read by its path while f is still open, so this also requires the writes to have
  // left the stream's buffer.
  EXPECT_EQ(Hex(ReadFile(path_)), Hex(expected));

  Control_tampon back;
  memset(&back, 0, sizeof back);
  ASSERT_EQ(LeerRegistroControl(f, &back), TMP_OK);
  // Compares the whole struct, padding included, so the control record must come back byte for
  // byte.
  EXPECT_EQ(memcmp(&back, &ctl, sizeof ctl), 0);
  // Backwards, so that each read has to find its own position instead of going on from the one
  // before. The unsigned counter stops at 0 and does not wrap.
  for (unsigned n = 3; n >= 1; --n) {
    // Old text in the data area shows whether the read really replaced it.
    Resto_tampon r = Record(20, "basura!!");
    ASSERT_EQ(LeerRegistroTampon(f, n, &r), TMP_OK);
    // The ninth byte lies past the 8 data bytes and keeps the zero that Record put there.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.datos), 9), "dato" + std::to_string(n) + "xyz" + '\0');
  }
  FileClose(f);

  // Through AbrirFicheroTampon and the text image.
  char p[fichero_tampon::RUTA_MAX];
  Control_tampon viaControl;
  ASSERT_EQ(TMP_Control("000000001", "000000002", "APLIC1", 'E', p, &viaControl), 1);
  EXPECT_STREQ(p, path_);
  EXPECT_EQ(memcmp(&viaControl, &ctl, sizeof ctl), 0);
}

TEST_F(Tampon, ControlRecordTextImage) {
  Control_tampon ctl = FullRecord();
  char line[linea_control::TAMANO];
  memset(line, 0, sizeof line);
  // Column 0 is an input: the conversion reads the direction from it to choose between the EMITIDO
  // and RECIBIDO wordings, so it has to be set after the line is cleared and before the call.
  line[0] = 'E';
  ControlStructToString(&ctl, line);
  // Each column is followed by a NUL that comes from this zero fill. The completion text at 95,
  // for example, is 26 characters wide and leaves column 121 as its terminator.
  std::string expected(261, '\0');
  auto put = [&expected](size_t col, const std::string& s) { expected.replace(col, s.size(), s); };
  put(0, "E");
  // The date joins century and date: 20 and 50324 give 2024/03/05. Times are padded in the same
  // way, so 90501 gives 09:05:01.
  put(29, "2024/03/05");
  put(40, "2024/03/06");
  put(51, "17:04:09");
  put(60, "09:05:01");
  put(69, "000000000003");
  put(82, "000000000002");
  put(95, "NO SE HA EMITIDO COMPLETO ");
  put(122, "SATISFACTORIO       ");
  put(143, "C");
  put(156, "2024/03/01");
  put(178, "08:00:00");
  put(196, "000000000007");
  put(209, "000000000000");
  put(222, "000000000000");
  put(235, "000000000000");
  put(248, "000000000003");
  EXPECT_EQ(std::string(line, sizeof line), expected);

  // Unset start date: its columns and the start time stay NUL.
  ctl.fecha_inicio = 0;
  // The start time is still 170409 in the struct; it is the missing start date that keeps both
  // columns empty.
  ctl.siglo_inicio = 0;
  ctl.completo = 'N';
  memset(line, 0, sizeof line);
  line[0] = 'R';
  ControlStructToString(&ctl, line);
  EXPECT_EQ(std::string(line + 29, 11), std::string(11, '\0'));
  EXPECT_EQ(std::string(line + 51, 9), std::string(9, '\0'));
  // This wording fills its 26 columns exactly, so the byte after it must still be the NUL.
  EXPECT_EQ(std::string(line + 95, 27), std::string("NO SE HA RECIBIDO COMPLETO") + '\0');

  struct Case {
    char dir;
    char completo;
    int32_t resultado;
    const char* completion;
    const char* result;
  };
  // Results 0 and 1 both read as satisfactory, 91 and 92 have texts of their own, and 2 stands for
  // a value with no text. The trailing spaces count, since each text is padded to the width of its
  // column.
  const Case cases[] = {
      {'E', 'S', 0, "EMITIDO COMPLETO          ", "SATISFACTORIO       "},
      {'R', 'S', 1, "RECIBIDO COMPLETO         ", "SATISFACTORIO       "},
      {'E', 'N', 91, "NO SE HA EMITIDO COMPLETO ", "ERROR DE SINCRONISMO"},
      {'R', 'N', 92, "NO SE HA RECIBIDO COMPLETO", "ERROR DE TOTALES    "},
      {'E', 'S', 2, "EMITIDO COMPLETO          ", "ERROR DESCONOCIDO   "},
  };
  for (const auto& c : cases) {
    ctl.completo = c.completo;
    ctl.resultado = c.resultado;
    memset(line, 0, sizeof line);
    line[0] = c.dir;
    ControlStructToString(&ctl, line);
    EXPECT_STREQ(line + 95, c.completion);
    EXPECT_STREQ(line + 122, c.result);
  }
}

TEST_F(Tampon, ControlLineFromSessionEntry) {
  FILE* f = TMP_Crea(path_, nullptr);
  Control_tampon ctl = FullRecord();
  EscribirRegistroControl(f, &ctl);
  FileClose(f);
  char entry[64] = {};
  // The entry holds NUL-terminated codes at fixed offsets: a 9-character code at 27 ends at 36,
  // just before the next one at 37. The zero fill supplies whatever terminators are left.
  strcpy(entry, "SESION");
  strcpy(entry + 27, "000000001");
  strcpy(entry + 37, "000000002");
  strcpy(entry + 47, "APLIC1");
  char line[linea_control::TAMANO];
  // Filled with 'x' so that any column the call leaves alone is noticed.
  memset(line, 'x', sizeof line);
  ASSERT_EQ(LeerRegistroControlStr(entry, 'E', line), 0);
  EXPECT_STREQ(line + 69, "000000000003");
  EXPECT_EQ(line[0], 'E');
  // No reception buffer: -3 and only the direction.
  memset(line, 'x', sizeof line);
  EXPECT_EQ(LeerRegistroControlStr(entry, 'R', line), -3);
  // On failure the old contents are gone too: column 0 has the direction and the other 260 bytes
  // are NUL.
  EXPECT_EQ(std::string(line, sizeof line), "R" + std::string(260, '\0'));
  EXPECT_NE(Log().find("[TMP][Open][" + inst_.path("tmp/000000001/000000002/APLIC1R") + "]:"), std::string::npos);
}

TEST_F(Tampon, ReadFailures) {
  FILE* f = TMP_Crea(path_, nullptr);
  Control_tampon ctl = FullRecord();
  EscribirRegistroControl(f, &ctl);
  // Failed reads are reported on standard error and looked up at the end of the test, while the
  // end of the file is looked for in the log.
  StderrCapture cap(inst_.path("log/err.txt"));

  // Only the control record: record 1 is past the end.
  Resto_tampon r = Record(20, "");
  EXPECT_EQ(LeerRegistroTampon(f, 1, &r), TMP_ERR_EOF);
  EXPECT_NE(Log().find("[tampfich] [TMP][LeerRegistro][1]:EOF\n"), std::string::npos) << Log();

  // Records 1 and 2, then 5: the gap reads as number 0.
  for (int n : {1, 2, 5}) {
    // Writing record 5 right after record 2 leaves 40 bytes of zeros where 3 and 4 would be. Their
    // 12 number bytes are NUL, not digits, and are reported as number 0.
    Resto_tampon w = Record(20, "abcdefgh");
    ASSERT_EQ(EscribirRegistroTampon(f, n, &w), TMP_OK);
  }
  // The 132 bytes of the control part and five places of 20 bytes, the gap included; record 5
  // starts at 132 + 80 = 212.
  EXPECT_EQ(ReadFile(path_).size(), 132u + 5 * 20);
  EXPECT_EQ(ReadFile(path_).substr(132 + 4 * 20, 12), "000000000005");
  EXPECT_EQ(LeerRegistroTampon(f, 3, &r), TMP_ERR_LECTURA);

  // A record read with another length lands on a wrong number.
  r.longitud = 10 + 12;
  EXPECT_EQ(LeerRegistroTampon(f, 2, &r), TMP_ERR_LECTURA);

  // A last record shorter than its length.
  FileClose(f);
  std::string content = ReadFile(path_);
  // Record 5 keeps its whole number and 5 of its 8 data bytes, so the failure is reported for the
  // data part and not for the number.
  WriteFile(path_, content.substr(0, content.size() - 3));
  f = AbrirFicheroTampon(path_);
  ASSERT_NE(f, nullptr);
  r.longitud = 20;
  EXPECT_EQ(LeerRegistroTampon(f, 5, &r), TMP_ERR_LECTURA);
  EXPECT_EQ(LeerRegistroTampon(f, 0, &r), TMP_ERR_CLAVE);
  FileClose(f);

  // A file whose first 12 digits are not zeros.
  WriteFile(path_, "000000000001" + std::string(120, '\0'));
  // The control part has its full size here, so the number 1 alone causes the refusal, and the
  // message carries it.
  f = AbrirFicheroTampon(path_);
  EXPECT_EQ(LeerRegistroControl(f, &ctl), TMP_ERR_LECTURA);
  FileClose(f);
  // A short control record.
  WriteFile(path_, "000000000000" + std::string(50, '\0'));
  // The number is right and the record itself is cut at 50 of its 120 bytes, which is why this
  // message carries 0.
  f = AbrirFicheroTampon(path_);
  EXPECT_EQ(LeerRegistroControl(f, &ctl), TMP_ERR_LECTURA);
  EXPECT_FALSE(ferror(f));  // error state cleared for the caller
  FileClose(f);

  const std::string err = cap.Stop();
  EXPECT_NE(err.find("[tampfich] [TMP][LeerRegistro]: fread (registro 3(0))\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[TMP][LeerRegistro]: fread (registro 2(2))"), std::string::npos) << err;
  EXPECT_NE(err.find("[TMP][LeerRegistro][Datos][Bytes=8]: fread (registro 5(5))"), std::string::npos) << err;
  EXPECT_NE(err.find("[TMP][LeerRegistro]: Clave invalida"), std::string::npos) << err;
  EXPECT_NE(err.find("[TMP]: lectura Tampon (registro control 1)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[TMP]: lectura Tampon (registro control 0)\n"), std::string::npos) << err;
}

// Records read in order without a seek each, through a stream buffer that
// holds less than two records so that records straddle its refills.
TEST_F(Tampon, SequentialReads) {
  FILE* f = TMP_Crea(path_, nullptr);
  ASSERT_NE(f, nullptr);
  char buffer[32];
  // The stream uses this array until it is closed, so buffer has to outlive f; FileClose at the
  // end comes before it goes out of scope.
  ASSERT_EQ(setvbuf(f, buffer, _IOFBF, sizeof buffer), 0);
  Control_tampon ctl = FullRecord();
  ASSERT_EQ(EscribirRegistroControl(f, &ctl), TMP_OK);
  for (int n = 1; n <= 6; ++n) {
    Resto_tampon w = Record(20, "reg" + std::to_string(n) + "abcd");
    ASSERT_EQ(EscribirRegistroTampon(f, n, &w), TMP_OK);
  }
  auto data = [](const Resto_tampon& r) { return std::string(reinterpret_cast<const char*>(r.datos), 8); };
  // Forty bytes of 'z' for a data part of 8: the other 32 show any write past the record's length.
  Resto_tampon r = Record(20, std::string(40, 'z'));
  // Only the data part is stored; the rest of the area is left as it was.
  ASSERT_EQ(LeerRegistroTamponSeguido(f, 1, &r, true), TMP_OK);
  EXPECT_EQ(data(r), "reg1abcd");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.datos) + 8, 32), std::string(32, 'z'));
  // Steps: {record, position first, expected result, expected data}.
  struct Paso {
    unsigned n;
    bool situar;
    int rc;
    const char* datos;
  };
  const Paso antes_de_escribir[] = {{2, false, TMP_OK, "reg2abcd"}, {3, false, TMP_OK, "reg3abcd"}};
  // The same r serves all the steps, so the length stays at 20 and the data of one step is still
  // there at the next.
  for (const auto& p : antes_de_escribir) {
    EXPECT_EQ(LeerRegistroTamponSeguido(f, p.n, &r, p.situar), p.rc) << p.n;
    EXPECT_EQ(data(r), p.datos) << p.n;
  }
  // The control record written in between: positioned again, then in order
  // to the end, back to an earlier record, and on to the end of the file.
  ctl.confirmados = 3;
  // Writing the control record moves the stream away from record 4, so the next read must ask to
  // be positioned.
  ASSERT_EQ(EscribirRegistroControl(f, &ctl), TMP_OK);
  const Paso despues[] = {
      {4, true, TMP_OK, "reg4abcd"},  {5, false, TMP_OK, "reg5abcd"}, {2, true, TMP_OK, "reg2abcd"},
      {3, false, TMP_OK, "reg3abcd"}, {4, false, TMP_OK, "reg4abcd"}, {5, false, TMP_OK, "reg5abcd"},
      {6, false, TMP_OK, "reg6abcd"}, {7, false, TMP_ERR_EOF, "reg6abcd"},
  };
  // The last step reads past record 6 and expects the data of record 6, because a read that meets
  // the end leaves the area as it was.
  for (const auto& p : despues) {
    EXPECT_EQ(LeerRegistroTamponSeguido(f, p.n, &r, p.situar), p.rc) << p.n;
    EXPECT_EQ(data(r), p.datos) << p.n;
  }
  Control_tampon back;
  ASSERT_EQ(LeerRegistroControl(f, &back), TMP_OK);
  EXPECT_EQ(back.confirmados, 3);
  // Not positioned: the stream's next record is read, and its number refused.
  StderrCapture cap(inst_.path("log/err.txt"));
  ASSERT_EQ(LeerRegistroTamponSeguido(f, 1, &r, true), TMP_OK);
  // After record 1 the stream stands at record 2, so a request for 4 without positioning finds
  // number 2, reported as 4(2).
  EXPECT_EQ(LeerRegistroTamponSeguido(f, 4, &r, false), TMP_ERR_LECTURA);
  EXPECT_NE(cap.Stop().find("[TMP][LeerRegistro]: fread (registro 4(2))"), std::string::npos);
  FileClose(f);
}

// Every failure of the sequential read is the one LeerRegistroTampon gives,
// whether the stream was positioned by the call or stood at the record.
TEST_F(Tampon, SequentialReadFailuresMatchPositionedRead) {
  // Records 1, 2 and 5 (3 and 4 a gap of zeros), the last one cut short.
  FILE* f = TMP_Crea(path_, nullptr);
  Control_tampon ctl = FullRecord();
  EscribirRegistroControl(f, &ctl);
  for (int n : {1, 2, 5}) {
    Resto_tampon w = Record(20, "abcdefgh");
    ASSERT_EQ(EscribirRegistroTampon(f, n, &w), TMP_OK);
  }
  FileClose(f);
  const std::string content = ReadFile(path_);
  // Cuts record 5 to 17 bytes: number whole, data short.
  WriteFile(path_, content.substr(0, content.size() - 3));
  f = AbrirFicheroTampon(path_);
  ASSERT_NE(f, nullptr);
  StderrCapture cap(inst_.path("log/err.txt"));
  struct Caso {
    unsigned n;
    int32_t longitud;
    int rc;
  };
  const Caso casos[] = {
      {3, 20, TMP_ERR_LECTURA},       // number 0 in a gap
      {2, 22, TMP_ERR_LECTURA},       // another length lands on a wrong number
      {5, 20, TMP_ERR_LECTURA},       // short last record
      {6, 20, TMP_ERR_EOF},           // past the end
      {0, 20, TMP_ERR_CLAVE},         // no record 0
      {1, 11, TMP_ERR_LECTURA},       // data part below 0
      {1, 12 + 10000, TMP_ERR_LECTURA},  // data part above the area
  };
  for (const auto& c : casos) {
    // Separate records, so that nothing left by the first read can influence the second.
    Resto_tampon a = Record(c.longitud, "");
    Resto_tampon b = Record(c.longitud, "");
    EXPECT_EQ(LeerRegistroTampon(f, c.n, &a), c.rc) << c.n << " " << c.longitud;
    EXPECT_EQ(LeerRegistroTamponSeguido(f, c.n, &b, true), c.rc) << c.n << " " << c.longitud;
    // Records 0 and 1 have no record before them, and with a length other than 20 the stream would
    // not end up at the start of the next one.
    if (c.n < 2 || c.longitud != 20) continue;
    // Standing at the record after reading the one before it.
    Resto_tampon s = Record(20, "");
    // The step back counts when the earlier record can itself be read. Here that is so for 3,
    // reached from 2; 4 is in the gap and 5 is cut short, so cases 5 and 6 are compared by
    // position alone.
    if (LeerRegistroTamponSeguido(f, c.n - 1, &s, true) == TMP_OK) {
      EXPECT_EQ(LeerRegistroTamponSeguido(f, c.n, &s, false), c.rc) << c.n;
    }
  }
  FileClose(f);
  Resto_tampon r = Record(20, "");
  EXPECT_EQ(LeerRegistroTamponSeguido(nullptr, 1, &r, false), TMP_ERR_CERRADO);
  const std::string err = cap.Stop();
  EXPECT_NE(err.find("[TMP][LeerRegistro]: fread (registro 3(0))"), std::string::npos) << err;
  EXPECT_NE(err.find("[TMP][LeerRegistro][Datos][Bytes=8]: fread (registro 5(5))"), std::string::npos) << err;
  EXPECT_NE(err.find("[TMP][LeerRegistro]: Fichero tampon cerrado"), std::string::npos) << err;
}

TEST_F(Tampon, ClosedStreamsAndRecordLengthsOutsideTheArea) {
  StderrCapture cap(inst_.path("log/err.txt"));
  Control_tampon ctl = FullRecord();
  Resto_tampon r = Record(20, "");
  EXPECT_EQ(LeerRegistroControl(nullptr, &ctl), TMP_ERR_CERRADO);
  EXPECT_EQ(EscribirRegistroControl(nullptr, &ctl), TMP_ERR_CERRADO);
  EXPECT_EQ(LeerRegistroTampon(nullptr, 1, &r), TMP_ERR_CERRADO);
  EXPECT_EQ(EscribirRegistroTampon(nullptr, 1, &r), TMP_ERR_CERRADO);

  FILE* f = TMP_Crea(path_, nullptr);
  EscribirRegistroControl(f, &ctl);
  Resto_tampon good = Record(20, "12345678");
  ASSERT_EQ(EscribirRegistroTampon(f, 1, &good), TMP_OK);
  // Copied before the refused calls and compared after them, so that even a partial write of a few
  // bytes would be seen.
  const std::string before = ReadFile(path_);
  // Data part below 0 or above 9999 bytes: refused, nothing read or written.
  for (int32_t length : {11, 0, -5, 12 + 10000, 2147483647}) {
    Resto_tampon bad = Record(length, "zz");
    EXPECT_EQ(EscribirRegistroTampon(f, 2, &bad), TMP_ERR_ESCRITURA) << length;
    // A refused write keeps the caller's data, unlike a successful one, which clears it.
    EXPECT_EQ(bad.datos[0], 'z');
    EXPECT_EQ(LeerRegistroTampon(f, 1, &bad), TMP_ERR_LECTURA) << length;
    EXPECT_EQ(bad.datos[0], 'z');
  }
  EXPECT_EQ(ReadFile(path_), before);
  // The largest area is accepted.
  Resto_tampon big = Record(12 + fichero_tampon::MAX_DATOS, std::string(fichero_tampon::MAX_DATOS, 'M'));
  EXPECT_EQ(EscribirRegistroTampon(f, 1, &big), TMP_OK);
  // Set again so that the read does not depend on what the write left in the record.
  big.longitud = 12 + fichero_tampon::MAX_DATOS;
  EXPECT_EQ(LeerRegistroTampon(f, 1, &big), TMP_OK);
  EXPECT_EQ(big.datos[fichero_tampon::MAX_DATOS - 1], 'M');
  EXPECT_EQ(EscribirRegistroTampon(f, 0, &good), TMP_ERR_CLAVE);
  FileClose(f);

  // A write error (full device) is reported, not taken for success.
  FILE* full = fopen("/dev/full", "r+");
  if (full != nullptr) {
    EXPECT_EQ(EscribirRegistroControl(full, &ctl), TMP_ERR_ESCRITURA);
    Resto_tampon w = Record(20, "abcdefgh");
    EXPECT_EQ(EscribirRegistroTampon(full, 1, &w), TMP_ERR_ESCRITURA);
    EXPECT_EQ(w.datos[0], 'a');  // data left as it was
    fclose(full);
  }
  const std::string err = cap.Stop();
  for (const char* text : {"[TMP]: Fichero tampon cerrado", "[TMP][EscribirRegistroControl]: Fichero tampon cerrado",
                           "[TMP][LeerRegistro]: Fichero tampon cerrado", "[TMP][EscribirRegistro]: Fichero tampon cerrado",
                           "[TMP][EscribirRegistro]: longitud de registro invalida (11)",
                           "[TMP][LeerRegistro]: longitud de registro invalida (10012)",
                           "[TMP][EscribirRegistro]: Clave invalida"}) {
    EXPECT_NE(err.find(text), std::string::npos) << text;
  }
  if (full != nullptr) {
    EXPECT_NE(err.find("[TMP][EscribirRegistroControl]: fwrite\n\terrno = 28."), std::string::npos) << err;
  }
}

TEST_F(Tampon, CreateWithLinkAndOpenThroughIt) {
  mkdir(inst_.path("buffers").c_str(), 0755);
  const std::string real = inst_.path("buffers/APLIC1E");
  // The first argument is the file to make and the second the link that leads to it, so path_ is a
  // link in this test.
  FILE* f = TMP_Crea(real.c_str(), path_);
  ASSERT_NE(f, nullptr);
  Control_tampon ctl = FullRecord();
  EscribirRegistroControl(f, &ctl);
  FileClose(f);
  EXPECT_NE(Islink(path_), 0);
  EXPECT_EQ(ReadFile(real).size(), 132u);
  f = AbrirFicheroTampon(path_);
  ASSERT_NE(f, nullptr);
  Resto_tampon w = Record(20, "enlazado");
  EXPECT_EQ(EscribirRegistroTampon(f, 1, &w), TMP_OK);
  FileClose(f);
  // The record written through the link is found in the real file, right after the 132 bytes of
  // the control part.
  EXPECT_EQ(ReadFile(real).substr(132), "000000000001enlazado");

  // The real file cannot be made: no link is left behind.
  const std::string other = inst_.path("tmp/000000001/000000002/OTRAAPE");
  EXPECT_EQ(TMP_Crea(inst_.path("no/such/OTRA").c_str(), other.c_str()), nullptr);
  EXPECT_EQ(access(other.c_str(), F_OK), -1);
  // access follows links and would give -1 for a link whose target is missing as well, so the link
  // itself has to be looked for too.
  EXPECT_EQ(Islink(other.c_str()), 0);
  EXPECT_NE(Log().find("[TMP][Crea][" + inst_.path("no/such/OTRA") + "]:"), std::string::npos);
  // Neither file nor link can be made.
  EXPECT_EQ(TMP_Crea(real.c_str(), inst_.path("no/dir/LINK").c_str()), nullptr);
  EXPECT_NE(Log().find("[TMP][Crea][" + inst_.path("no/dir/LINK") + "]:"), std::string::npos);
}

TEST_F(Tampon, PathsFromCodes) {
  char p[fichero_tampon::RUTA_MAX];
  // Codes longer than their place are cut, the first two to 9 characters and the third to 6, and
  // the direction letter is added at the end: APLIC12345 with 'R' becomes APLIC1R.
  ASSERT_EQ(TMP_Ruta("0000000011234", "000000002XYZ", "APLIC12345", 'R', p, sizeof p), 1);
  EXPECT_EQ(std::string(p), inst_.path("tmp/000000001/000000002/APLIC1R"));
  // Empty codes, "." and "..", and codes with a slash are refused, since they would change which
  // directory the path leads to.
  const char* bad[][3] = {{"", "R", "A"}, {"L", "", "A"}, {"L", "R", ""}, {"..", "R", "A"}, {"L", ".", "A"},
                          {"a/b", "R", "A"}, {"L", "R", "x/y"}, {"L", "../../x", "A"}};
  for (const auto& b : bad) {
    memset(p, 'x', sizeof p);
    EXPECT_EQ(TMP_Ruta(b[0], b[1], b[2], 'E', p, sizeof p), 0) << b[0] << "|" << b[1] << "|" << b[2];
    // A refused path leaves an empty string, so a caller that goes on with p does not reuse an
    // older path.
    EXPECT_EQ(p[0], '\0');
    Control_tampon ctl;
    EXPECT_EQ(TMP_Control(b[0], b[1], b[2], 'E', p, &ctl), 0);
  }
  EXPECT_EQ(TMP_Ruta("L", "R", "A", '/', p, sizeof p), 0);
  EXPECT_EQ(TMP_Ruta("L", "R", "A", 'E', p, 10), 0);  // does not fit
  // A buffer that does not exist: 0, the path kept, the open failure logged.
  Control_tampon ctl;
  EXPECT_EQ(TMP_Control("000000001", "000000002", "NOHAY", 'E', p, &ctl), 0);
  EXPECT_EQ(std::string(p), inst_.path("tmp/000000001/000000002/NOHAYE"));
  EXPECT_NE(Log().find("[TMP][Open][" + std::string(p) + "]:No such file or directory\n"), std::string::npos) << Log();
}

TEST_F(Tampon, PathUnderAGivenDataDirectory) {
  char p[fichero_tampon::RUTA_MAX];
  // The codes are cut as in TMP_Ruta, and the tmp level is added below the given directory. The
  // test does not create /otro/datos: the function is asked just to compose the path.
  ASSERT_EQ(TMP_RutaEn("/otro/datos", "0000000011234", "000000002", "APLIC1", 'E', p, sizeof p), 1);
  EXPECT_EQ(std::string(p), "/otro/datos/tmp/000000001/000000002/APLIC1E");
  EXPECT_EQ(TMP_RutaEn("/otro", "..", "R", "A", 'E', p, sizeof p), 0);
  EXPECT_EQ(p[0], '\0');
}

// Counts the syncs and fails them while `fallar` is set.
struct Sincronizaciones {
  int llamadas = 0;
  bool fallar = false;
  // Static so that it can be passed as a plain function pointer; the counters arrive through dato,
  // which must be the object registered with the hook. Any result other than 0 stands for a failed
  // sync.
  static int Gancho(FILE*, void* dato) {
    auto* s = static_cast<Sincronizaciones*>(dato);
    ++s->llamadas;
    return s->fallar ? 1 : 0;
  }
};

TEST_F(Tampon, SyncFlushesAndReportsFailures) {
  StderrCapture cap(inst_.path("log/err.txt"));
  Sincronizaciones s;
  // The hook stays in place beyond a single call and points at the local s, so it must be taken
  // out before s goes out of scope.
  TMP_PonerGanchoSincroniza(&Sincronizaciones::Gancho, &s);
  FILE* f = TMP_Crea(path_, nullptr);
  ASSERT_NE(f, nullptr);
  Control_tampon ctl = FullRecord();
  ASSERT_EQ(EscribirRegistroControl(f, &ctl), TMP_OK);
  EXPECT_EQ(TMP_Sincroniza(f), TMP_OK);
  EXPECT_EQ(s.llamadas, 1);
  // The 12 digits and the 120 bytes of the control record have reached the file.
  EXPECT_EQ(ReadFile(path_).size(), 132u);
  s.fallar = true;
  EXPECT_EQ(TMP_Sincroniza(f), TMP_ERR_ESCRITURA);
  EXPECT_EQ(s.llamadas, 2);
  EXPECT_EQ(TMP_Sincroniza(nullptr), TMP_ERR_ESCRITURA);
  EXPECT_EQ(s.llamadas, 2);  // a null stream never reaches the sync
  TMP_PonerGanchoSincroniza(nullptr, nullptr);
  // Without the hook the real sync runs, and the earlier forced failure leaves no trace on the
  // stream.
  EXPECT_EQ(TMP_Sincroniza(f), TMP_OK);
  FileClose(f);
  // A stream whose buffered bytes cannot be flushed is not reported synced.
  FILE* full = fopen("/dev/full", "r+");
  if (full != nullptr) {
    // The character waits in the stream's buffer, so fputs does not see the full device; the error
    // comes out when TMP_Sincroniza flushes.
    fputs("x", full);
    EXPECT_EQ(TMP_Sincroniza(full), TMP_ERR_ESCRITURA);
    fclose(full);
  }
  EXPECT_NE(cap.Stop().find("[TMP][Sincroniza]: fdatasync"), std::string::npos);
}

}  // namespace
