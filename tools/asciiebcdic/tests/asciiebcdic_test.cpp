// asciiebcdic: table printing, translation both ways, verification, the
// option checks, and the migration of local tables.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/tablas41.h"

namespace {

using qvn::test::BinPath;
using qvn::test::FileExists;
using qvn::test::InstallationTest;
using qvn::test::ReadFile;
using qvn::test::RunProgram;
using qvn::test::RunResult;
using qvn::test::WriteFile;

// Runs the installed asciiebcdic as a separate process and judges it by exit status, output
// streams and files. Ejecuta builds the command line and Lineas cuts a printed table into rows, so
// that a row can be found by its character code. Files are made under inst_, and within a test
// later runs often reuse what earlier ones wrote, so the order of the steps matters. The last test
// leaves the program aside and compares the conversion functions with the version 4.1 tables, on
// which the expected migration reports rest.
class Asciiebcdic : public InstallationTest {
 protected:
  RunResult Ejecuta(const std::vector<std::string>& args, const std::string& entrada = "") {
    std::vector<std::string> argv{BinPath("asciiebcdic")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, entrada);
  }
  // Splits at each newline and keeps empty lines; text after the last newline is dropped, so a
  // final row printed without its newline would be missing from the count.
  static std::vector<std::string> Lineas(const std::string& s) {
    std::vector<std::string> r;
    size_t p = 0, q;
    while ((q = s.find('\n', p)) != std::string::npos) {
      r.push_back(s.substr(p, q - p));
      p = q + 1;
    }
    return r;
  }
};

TEST_F(Asciiebcdic, PrintsTheTables) {
  // Without options: the EBCDIC table in hexadecimal.
  auto r = Ejecuta({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto l = Lineas(r.out);
  // Two heading lines plus 256 codes make 258, so the row of code c is at index 2 + c. Valor ends
  // each value with a blank, hence the blank that closes every expected row.
  ASSERT_EQ(l.size(), 258u);
  EXPECT_EQ(l[0], "Tabla Ascii - Ebcdic");
  EXPECT_EQ(l[1], "====================");
  EXPECT_EQ(l[2 + 0x41], "41 -> C1 ");
  EXPECT_EQ(l[2 + 0x20], "20 -> 40 ");

  // `codigo` picks the row by its left-hand code. -d or -o turns the default hexadecimal off, but
  // -c alone does not, so the last case still shows 7F. A character column prints two blanks for
  // an unprintable code: with -t a, code 0 gives "-> ", two blanks, then "000 ". Option letters
  // and their values are accepted in either case.
  const struct {
    std::vector<std::string> args;
    std::string cabecera;
    int codigo;
    std::string linea;
  } casos[] = {
      {{"-t", "a", "-c", "-d"}, "Tabla Ebcdic - Ascii", 0xC1, "193 -> A 065 "},
      {{"-t", "a", "-c", "-d"}, "Tabla Ebcdic - Ascii", 0x00, "000 ->   000 "},
      {{"-t", "e", "-c", "-o", "-x"}, "Tabla Ascii - Ebcdic", 'a', "a 141o 61 -> 201o 81 "},
      {{"-T", "A", "-t", "e", "-cx"}, "Tabla Ascii - Ebcdic - Ascii", 'Z', "Z 5A -> E9 -> Z 5A "},
      {{"-t", "e", "-t", "a", "-c"}, "Tabla Ascii - Ebcdic - Ascii", 0xE9, "\xe9 E9 -> FE -> \xe9 E9 "},
      {{"-c"}, "Tabla Ascii - Ebcdic", 0x7F, "  7F -> 07 "},
  };
  for (const auto& c : casos) {
    r = Ejecuta(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.cabecera << r.err;
    l = Lineas(r.out);
    ASSERT_EQ(l.size(), 258u) << c.cabecera;
    EXPECT_EQ(l[0], c.cabecera);
    EXPECT_EQ(l[1], std::string(c.cabecera.size(), '='));
    EXPECT_EQ(l[2 + static_cast<size_t>(c.codigo)], c.linea) << c.cabecera;
  }
}

TEST_F(Asciiebcdic, TranslatesBothWaysAndVerifies) {
  std::string todos;
  // 24593 bytes make three full blocks of 8192 and a last one of 17, so both full and short reads
  // are translated. As 7 and 256 share no factor, any 256 bytes in a row hold every byte value
  // once.
  for (int i = 0; i < 3 * 8192 + 17; ++i) todos += static_cast<char>(i * 7 % 256);
  WriteFile(inst_.path("origen"), todos);
  auto r = Ejecuta({"-e", inst_.path("origen"), inst_.path("ebcdic")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string esperado = todos;
  // The expected text comes from the same function the program calls, so this comparison proves
  // the handling of files and blocks. The literal bytes expected from -E below are what pin the
  // codes themselves.
  AsciiToEbcdic(esperado.data(), esperado.size());
  EXPECT_EQ(ReadFile(inst_.path("ebcdic")), esperado);
  r = Ejecuta({"-a", inst_.path("ebcdic"), inst_.path("vuelta")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(inst_.path("vuelta")), todos);
  // Standard input and output by default.
  r = Ejecuta({"-E"}, "AZ az 09");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "\xc1\xe9\x40\x81\xa9\x40\xf0\xf9");
  r = Ejecuta({"-a"}, r.out);
  EXPECT_EQ(r.out, "AZ az 09");

  // Verification: the installed tables are inverse, so only the headings.
  r = Ejecuta({"-v"});
  EXPECT_EQ(r.exit_code, 0);
  // Verifica prints a row only for a code that does not come back as itself, so bare headings mean
  // that all 256 do.
  EXPECT_EQ(r.out, "A  -> E  -> A\n==    ==    ==\n");
  // -v before -a: the verification is done, the translation is not.
  r = Ejecuta({"-v", "-a", inst_.path("ebcdic"), inst_.path("no")});
  EXPECT_EQ(r.out, "A  -> E  -> A\n==    ==    ==\n");
  // main looks at the verification flag before the translation ones and returns, so the
  // destination is never opened.
  EXPECT_FALSE(FileExists(inst_.path("no")));

  // Traduce opens the input before the output, so this refusal names the input; the next run has a
  // good input and fails at the missing directory of its output.
  r = Ejecuta({"-e", inst_.path("no-existe"), inst_.path("salida")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\nNo se puede abrir \"" + inst_.path("no-existe") + "\"\n\n");
  r = Ejecuta({"-e", inst_.path("origen"), inst_.path("no-dir/salida")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\nNo se puede abrir \"" + inst_.path("no-dir/salida") + "\"\n\n");
}

TEST_F(Asciiebcdic, SyntaxErrorsExit1WithUsage) {
  // Each option is checked against those read before it, so both orders of a pair are listed. In
  // "-m e t -v" the e is the value of -m and t is tablaIn, which leaves -v to cause the refusal. A
  // missing tablaIn is noticed only after the whole line is read.
  const struct {
    std::vector<std::string> args;
    std::string mensaje;
  } casos[] = {
      {{"-a", "-e"}, "Opciones incompatibles"},
      {{"-ae"}, "Opciones incompatibles"},
      {{"-e", "-t", "a"}, "Opciones incompatibles"},
      {{"-t", "a", "-a"}, "Opciones incompatibles"},
      {{"-m", "e", "t", "-v"}, "Opciones incompatibles"},
      {{"-v", "-m", "e", "t"}, "Opciones incompatibles"},
      {{"-a", "-v"}, "Opciones incompatibles"},
      {{"-t"}, "Error - falta a o e"},
      {{"-t", "b"}, "Error - a o e validos"},
      {{"-m"}, "Error - falta e o r"},
      {{"-m", "x", "t"}, "Error - e o r validos"},
      {{"-m", "r"}, "Error - falta tablaIn"},
      {{"-q"}, "Opcion ilegal -- q"},
      {{"-a", "uno", "dos", "tres"}, "Opcion ilegal -- tres"},
  };
  for (const auto& c : casos) {
    const auto r = Ejecuta(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.mensaje;
    // rfind with position 0 can match only at the start, so a result of 0 means the error stream
    // begins with this text. Banner runs between the title and the usage lines, which is why those
    // are looked for separately.
    EXPECT_EQ(r.err.rfind("asciiebcdic: " + c.mensaje + "\n\nasciiebcdic. Utilidad de traduccion ASCII-EBCDIC.\n", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("\nUso : asciiebcdic -a|e origen destino\nUso : asciiebcdic -t a -t e -c -d -o -x\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("    tablaOut: Fichero con la tabla migrada\n\n"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Asciiebcdic, MigratesLocalTables) {
  // The last letter of the file name matters: A goes with the ASCII tables here, E with the EBCDIC
  // one, and tablaX below is refused for its X.
  const std::string in_a = inst_.path("localA");
  const std::string in_e = inst_.path("localE");
  const std::string out = inst_.path("migrada");
  // An ASCII emission table: pairs (wanted W, version 4.1 code S). The
  // installed tables are the version 4.1 ones, so S converts back to S.
  WriteFile(in_a, "41 41\n5b 5b\n");
  auto r = Ejecuta({"-m", "e", in_a, out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Each row follows S through both tables and sets the result against W: 41 becomes c1, returns
  // as 41 and equals the wanted 41.
  EXPECT_EQ(r.out,
            "A  -> E(41) -> A(50)    A\n============================\n"
            "41 -> c1    -> 41   =  41\n5b -> 4a    -> 5b   =  5b\n");
  EXPECT_FALSE(FileExists(out));  // every entry agrees: nothing to write

  // Entries that differ are written: W N for emission, N W for reception.
  WriteFile(in_a, "23 24\n41 41\n");
  r = Ejecuta({"-m", "E", in_a, out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("24 -> 5b    -> 24   !=  23\n"), std::string::npos) << r.out;
  // The pair 23 24 asks for 23 where 24 comes back, so it is written; 41 41 agrees and is left
  // out.
  EXPECT_EQ(ReadFile(out), "23 24\n");
  WriteFile(in_e, "c1 d1\n");  // EBCDIC reception: (S, W)
  r = Ejecuta({"-m", "r", in_e, out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "E  -> A(41) -> E(50)    E\n============================\n"
            "c1 -> 41    -> c1   !=  d1\n");
  // The file still held the emission result, so the exact match also shows that it was replaced
  // and not added to. The digits come out in upper case though the input had them in lower case.
  EXPECT_EQ(ReadFile(out), "C1 D1\n");
  // Without tablaOut only the report is printed.
  r = Ejecuta({"-m", "r", in_e});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("!=  d1"), std::string::npos);

  // Failures exit 1 and leave no tablaOut.
  std::remove(out.c_str());
  WriteFile(inst_.path("tablaX"), "41 41\n");
  r = Ejecuta({"-m", "e", inst_.path("tablaX"), out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "X: alfabeto desconocido\n");
  EXPECT_FALSE(FileExists(out));
  // The bad line follows an entry that would be written, so a missing tablaOut shows that no
  // partial table stays behind.
  WriteFile(in_a, "23 24\nesto no\n41 42\n");
  r = Ejecuta({"-m", "e", in_a, out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(in_a + ": "), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(out));
  r = Ejecuta({"-m", "e", inst_.path("faltaA"), out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, inst_.path("faltaA") + ": No such file or directory\n");
  EXPECT_FALSE(FileExists(out));
}

// Relative file names are taken from the directory the command was started
// in, not from the program's own directory it moves to: the files land
// beside the caller and the refusals name them whole.
TEST_F(Asciiebcdic, RelativeNamesAreTheCallersFromAnotherDirectory) {
  const std::string dir = inst_.path("trabajo");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/origen", "AZ az 09");
  WriteFile(dir + "/localA", "23 24\n");
  const std::string programa = BinPath("asciiebcdic");
  const std::string bin = programa.substr(0, programa.rfind('/'));
  // If both directories were the same, the check that nothing landed beside the program would
  // contradict the one that the file is in `dir`.
  ASSERT_NE(bin, dir);
  // The cases depend on their order: the second and third read the "ebcdic" that the first one
  // writes. An empty `fichero` marks a case that must fail, with no content to compare.
  const struct {
    std::vector<std::string> args;
    int salida;
    std::string fichero;  // written in `dir`, with this content
    std::string contenido;
    std::string error;
  } casos[] = {
      {{"-e", "origen", "ebcdic"}, 0, "ebcdic", "\xc1\xe9\x40\x81\xa9\x40\xf0\xf9", ""},
      {{"-a", "ebcdic", "vuelta"}, 0, "vuelta", "AZ az 09", ""},
      {{"-a", "./ebcdic", "sub/../vuelta2"}, 0, "vuelta2", "AZ az 09", ""},
      {{"-m", "e", "localA", "migradaA"}, 0, "migradaA", "23 24\n", ""},
      {{"-e", "falta", "nada"}, 1, "", "", "\nNo se puede abrir \"" + dir + "/falta\"\n\n"},
      {{"-e", "origen", "no-dir/salida"}, 1, "", "", "\nNo se puede abrir \"" + dir + "/no-dir/salida\"\n\n"},
  };
  // Made before the loop because "sub/../vuelta2", if opened as written, resolves only while sub
  // exists.
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  for (const auto& c : casos) {
    // The shell sets the starting directory; with && the program does not run at all if cd fails,
    // and exec puts it in the shell's place. The single quotes hold as long as no path or argument
    // contains one.
    std::string orden = "cd '" + dir + "' && exec '" + programa + "'";
    for (const std::string& a : c.args) orden += " '" + a + "'";
    const RunResult r = RunProgram({"/bin/sh", "-c", orden});
    EXPECT_EQ(r.exit_code, c.salida) << orden << "\n" << r.err;
    EXPECT_EQ(r.err, c.error) << orden;
    if (!c.fichero.empty()) {
      EXPECT_EQ(ReadFile(dir + "/" + c.fichero), c.contenido) << orden;
      EXPECT_FALSE(FileExists(bin + "/" + c.fichero)) << orden;
    }
  }
}

TEST(Tablas41, InstalledTablesAreTheVersion41Tables) {
  for (int c = 0; c < 256; ++c) {
    unsigned char x = static_cast<unsigned char>(c);
    AsciiToEbcdic(&x, 1);
    EXPECT_EQ(x, tablas41::kAsciiEbcdic[static_cast<size_t>(c)]);
    // x now holds the EBCDIC code, so it indexes the reverse table and must lead back to c. Over
    // all 256 codes this proves the two tables inverse to each other.
    EXPECT_EQ(tablas41::kEbcdicAscii[x], c);
  }
}

}  // namespace
