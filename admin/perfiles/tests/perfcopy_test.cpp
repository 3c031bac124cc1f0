// perfcopy and perfprint over real processes on fresh installations.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/perfiles/tests/kit.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/tests/fixtures.h"
#include "profiles/lib/tests/medias_entradas.h"

using perfadmin_test::PresentacionTexto;
using perfadmin_test::SesionTexto;

namespace {

// Runs the real perfcopy and perfprint as child processes and judges them by exit status, the text
// of both streams, and the records read back through the profile library. Each test starts from
// the one session and one presentation that SetUp imports, so the expected application numbers all
// count from SES01's 000120. Within a test the installation is shared: copies made by one step
// stay and take up names and numbers for the next, so the order of steps matters. A refusal is
// checked twice where it matters, by its message and by the absence of the record.
class PerfCopy : public perfadmin_test::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    // SES01 and PRES01 have different names; what ties them is the remote code and application
    // number 000120 they share. Changing either on one side only would leave perfcopy without a
    // presentation to copy.
    Importa("qvnperfi", perfadmin_test::kLocal + SesionTexto("SES01", "C7654321D", "000120"));
    Importa("zopperfi", PresentacionTexto("PRES01", "C7654321D", "000120"));
  }
  // Name and first APLIC QVN of a stored presentation; "" when absent.
  std::string Presentacion(const std::string& nombre) {
    RegistroPerfilG g{};
    // A failed read gives "", which no stored record can produce because of the slashes, so
    // comparing with "" proves absence.
    if (LeerPerfilSesionZOP(kPerfilGPresentacion, nombre.c_str(), &g) != 0) return "";
    return std::string(g.presentacion) + "/" + g.codigo_remoto + "/" + g.aplic + "/" + g.aplic_qvn[0];
  }
};

// The copy number goes into both the name and the application: 000120 gives 000121 for SES01-1 and
// 000122 for SES01-2. Each new presentation takes the name of its session copy, not PRES01, and
// its first APLIC QVN follows the new number.
TEST_F(PerfCopy, NumberedCopiesWithTheirPresentations) {
  auto r = Corre("perfcopy", {"-s", "SES01", "-n", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Sesion SES01-1 creada (A1234567B-C7654321D-000121)\n"
            "Sesion SES01-2 creada (A1234567B-C7654321D-000122)\n");
  EXPECT_EQ(Presentacion("SES01-1"), "SES01-1/C7654321D/000121/000121");
  EXPECT_EQ(Presentacion("SES01-2"), "SES01-2/C7654321D/000122/000122");
  // Both editions list the copies.
  r = Corre("perfprint", {"-gs"});
  // A second application number before the newline is found in presentation rows only; session
  // rows carry addresses there. The next check stops after the first number, a beginning that both
  // kinds of row share.
  EXPECT_NE(r.out.find("SES01-2                    A1234567B C7654321D 000122 000122\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SES01-1                    A1234567B C7654321D 000121"), std::string::npos) << r.out;
}

// The origin typed under a UTF-8 locale is found as stored (Latin-1) or,
// failing that, as typed (a session an earlier build stored in UTF-8); one
// found neither way is named.
TEST_F(PerfCopy, TheTypedOriginIsFoundAsStoredThenAsTyped) {
  Importa("qvnperfi",
          SesionTexto("N\xD3MINA1", "C7654321D", "000130") + SesionTexto("N\xD3MINA2", "C7654321D", "000140"));
  // After this call the second session is to be found only under the two bytes C3 93, no longer
  // under the single byte D3, so only the as-typed lookup can reach it.
  SesionComoAntes("N\xD3MINA2", "N\xC3\x93MINA2");
  std::vector<std::string> env = Env();
  env.push_back("LC_ALL=C.UTF-8");
  // All three origins are typed as C3 93. The first matches once converted to D3, the second only
  // as typed, the third neither way; its empty `salida` marks the case that must fail.
  const struct {
    std::string tecleado, copia, salida;
  } casos[] = {
      {"N\xC3\x93MINA1", "COPIA1", "Sesion COPIA1 creada (A1234567B-C7654321D-000131)\n"},
      {"N\xC3\x93MINA2", "COPIA2", "Sesion COPIA2 creada (A1234567B-C7654321D-000141)\n"},
      {"N\xC3\x93MINA3", "COPIA3", ""},
  };
  for (const auto& c : casos) {
    // These sessions have no presentation, so without -p every copy would be refused for that
    // reason before the name lookup could be judged.
    const auto r =
        qvn::test::RunProgram({qvn::test::BinPath("perfcopy"), "-s", c.tecleado, "-d", c.copia, "-p"}, "", env);
    if (c.salida.empty()) {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.err, "No existe perfil de la sesion: " + c.tecleado + "\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.salida) << r.err;
  }
}

// A copy stores nothing the other doors refuse: a new name is read by the
// locale, and one the server could not serve (a UTF-8 letter taken as given
// under C) is refused naming the letter; an origin whose DESTINO RECEPCION
// goes through an existing '%' directory is not copied.
TEST_F(PerfCopy, ACopyStoresNothingTheOtherDoorsRefuse) {
  // Only the locale and the new name vary. Without -p the copy covers the presentation too, which
  // both refusals below depend on.
  const auto copia = [this](const std::string& locale, const std::string& destino) {
    std::vector<std::string> env = Env();
    env.push_back("LC_ALL=" + locale);
    return qvn::test::RunProgram({qvn::test::BinPath("perfcopy"), "-s", "SES01", "-d", destino}, "", env);
  };
  // Under C the bytes C3 93 are not converted, so the name would be stored as two characters. The
  // message shows D3, the letter those bytes spell.
  auto r = copia("C", "CAMI\xC3\x93N");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error al anadir perfil sesion: CAMI\xC3\x93N - PRESENTACION: caracter '\xD3' (U+00D3) "
                       "escrito en UTF-8 (C3 93)"),
            std::string::npos)
      << r.err;
  Perfil_sesion s{};
  EXPECT_NE(LeerPerfilSesion("CAMI\xC3\x93N", nullptr, &s), 0);
  // The same bytes under UTF-8 become D3 and are accepted. Getting 000121 also shows that the
  // refused attempt left no session holding that number, since a taken combination is refused.
  r = copia("C.UTF-8", "CAMI\xC3\x93N");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Presentacion("CAMI\xD3N"), "CAMI\xD3N/C7654321D/000121/000121");

  const std::string cuota = home() + "/cuota 50%s";
  // The directory has to exist: the refusal concerns a '%' in the name of a real directory, not a
  // template variable.
  ASSERT_EQ(::mkdir(cuota.c_str(), 0755), 0);
  RegistroPerfilG g{};
  // The whole record is read first so that the modification below changes DESTINO RECEPCION and
  // keeps the other fields as imported.
  ASSERT_EQ(LeerPerfilSesionZOP(kPerfilGPresentacion, "PRES01", &g), 0);
  // The path is passed as an argument, not as the format, because its own "%s" would otherwise be
  // expanded.
  std::snprintf(g.destino_recepcion, sizeof g.destino_recepcion, "%s/", cuota.c_str());
  ASSERT_EQ(ModificarPerfilSesionZOP(kPerfilGPresentacion, "PRES01", &g), 0);
  r = copia("C", "S7");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "perfcopy: DESTINO RECEPCION de la presentacion PRES01: el destino lee '%' como variable de "
                   "plantilla y no admite un directorio con '%' en su nombre: " +
                       cuota + "\n");
  // Both halves are checked, because a session stored before its presentation was refused would be
  // left without one.
  EXPECT_NE(LeerPerfilSesion("S7", nullptr, &s), 0);
  EXPECT_EQ(Presentacion("S7"), "");
}

// With "003" the suffix has three digits and the numbers run from 000001, not 000121. A single
// copy to another remote keeps 000120, as the new remote already makes the combination unique;
// numbered copies to another remote still count on, 000121 and 000122.
TEST_F(PerfCopy, WidthDestinationAndRemote) {
  struct Caso {
    std::vector<std::string> args;
    std::string salida;
  };
  // Each case's copies use application numbers of their own.
  const std::vector<Caso> casos = {
      {{"-S", "SES01", "-N", "003"},
       "Sesion SES01-001 creada (A1234567B-C7654321D-000001)\n"
       "Sesion SES01-002 creada (A1234567B-C7654321D-000002)\n"
       "Sesion SES01-003 creada (A1234567B-C7654321D-000003)\n"},
      {{"-s", "SES01", "-d", "S2"}, "Sesion S2 creada (A1234567B-C7654321D-000121)\n"},
      {{"-s", "SES01", "-d", "S3", "-r", "B1111111C"}, "Sesion S3 creada (A1234567B-B1111111C-000120)\n"},
      {{"-s", "SES01", "-d", "S4", "-n", "2", "-r", "E2222222F", "-p"},
       "Sesion S4-1 creada (A1234567B-E2222222F-000121)\nSesion S4-2 creada (A1234567B-E2222222F-000122)\n"},
  };
  for (const Caso& c : casos) {
    auto r = Corre("perfcopy", c.args);
    // The fourth argument labels the failure, so every case needs at least four arguments; a
    // shorter one would read past the end of the vector.
    EXPECT_EQ(r.exit_code, 0) << c.args[3] << r.err;
    EXPECT_EQ(r.out, c.salida);
  }
  EXPECT_EQ(Presentacion("SES01-003"), "SES01-003/C7654321D/000003/000003");
  EXPECT_EQ(Presentacion("S3"), "S3/B1111111C/000120/000120");
  EXPECT_EQ(Presentacion("S4-1"), "");  // -p: the session only
  Perfil_sesion s{};
  // -p leaves out the presentation but still creates the session, with the remote given by -r.
  ASSERT_EQ(LeerPerfilSesion("S4-2", nullptr, &s), 0);
  EXPECT_STREQ(s.codigo_remoto, "E2222222F");
}

TEST_F(PerfCopy, CopyCollidingWithAnotherSessionIsRefused) {
  // SES09 takes the combination that the second of three copies needs. That copy alone is refused:
  // the run goes on to SES01-3, and the exit status is still 1.
  Importa("qvnperfi", SesionTexto("SES09", "C7654321D", "000122"));
  auto r = Corre("perfcopy", {"-s", "SES01", "-n", "3", "-a"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out,
            "Sesion SES01-1 creada (A1234567B-C7654321D-000121)\n"
            "Sesion SES01-3 creada (A1234567B-C7654321D-000123)\n");
  EXPECT_NE(r.err.find("Error al anadir perfil sesion: SES01-2 - CODIGO LOCAL A1234567B, CODIGO REMOTO C7654321D y "
                       "APLIC 000122 ya son de la sesion SES09\n"),
            std::string::npos)
      << r.err;
  Perfil_sesion s{};
  EXPECT_NE(LeerPerfilSesion("SES01-2", nullptr, &s), 0);
  // -a made one application per copy.
  r = Corre("perfprint", {"-a"});
  // The exact list shows that the refused copy made no application 000122.
  EXPECT_EQ(r.out, "000121\n000123\n");
  // A second run finds every name taken.
  r = Corre("perfcopy", {"-s", "SES01", "-n", "1", "-d", "SES01-1"});
  EXPECT_EQ(r.exit_code, 1);
}

// An origin an earlier build stored with a half entry is not copied: each
// copy is refused with the reason every program gives.
TEST_F(PerfCopy, HalfEntriesOfTheOriginAreNotCopied) {
  int n = 0;
  for (const perfiles::prueba::MediaSesion& m : perfiles::prueba::MediasSesion()) {
    SCOPED_TRACE(m.que);
    const std::string nombre = "VIEJA" + std::to_string(++n);
    // The counter gives each origin its own name and number, such as VIEJA1 with 000501. The
    // number has six digits only while there are fewer than ten entries.
    ImagenPerfilSesion img = perfiles::prueba::ImagenSesionValida(nombre, "00050" + std::to_string(n));
    // Starts from a valid image and spoils just one entry, so the reason reported can only come
    // from that entry.
    m.deja(img);
    Perfil_sesion reg{};
    VSes_TextToSesion(&img, &reg);
    // Stored straight through the library, which accepts the half entry; perfcopy is what must
    // refuse it.
    ASSERT_EQ(AnadirPerfilSesion(reg.sesion, &reg), 0);
    auto r = Corre("perfcopy", {"-s", nombre, "-d", nombre + "C", "-r", "C7654321D", "-p"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error al anadir perfil sesion: " + nombre + "C - " + m.motivo + "\n");
    Perfil_sesion s{};
    EXPECT_NE(LeerPerfilSesion((nombre + "C").c_str(), nullptr, &s), 0);
  }
}

TEST_F(PerfCopy, SyntaxErrorsAndMissingOrigin) {
  struct Caso {
    std::vector<std::string> args;
    int estado;
    std::string mensaje;
  };
  // Bad syntax ends with 1, a missing origin with 255. The name limit counts the suffix at its
  // full width: 24 characters plus "-00" for 12 copies make 27, and 25 plus "-0" for 2 copies also
  // make 27. A base name of 30 is reported without a suffix.
  const std::vector<Caso> casos = {
      {{"-s", "SES01", "-n", "123456"}, 1, "perfcopy: Numero 1-99999\n\nperfcopy. Utilidad de copia de perfiles QUIrven.\n"},
      {{"-s", "SES01", "-n", "1x"}, 1, "perfcopy: Numero 1-99999"},
      {{"-s", "SES01", "-n"}, 1, "perfcopy: Error - falta numero"},
      {{"-s"}, 1, "perfcopy: Error - falta nombre"},
      {{"-s", "SES01", "-r"}, 1, "perfcopy: Error - falta remoto"},
      {{"-s", "SES01", "-p", "-a"}, 1, "perfcopy: Error - opcion incompatible con -p"},
      {{"-s", "SES01", "-a", "-p"}, 1, "perfcopy: Error - opcion incompatible con -a"},
      {{"-s", "SES01", "-x"}, 1, "perfcopy: Opcion ilegal -- x"},
      {{"-d", "X"}, 1, "perfcopy: Faltan parametros"},
      {{"-s", "NOPE"}, 255, "No existe perfil de la sesion: NOPE\n"},
      // A name is refused, never cut: each copy's, numbered, at most 26.
      {{"-s", "SES01", "-d", "D23456789012345678901234", "-n", "12"}, 1,
       "perfcopy: SESION: hasta 26 bytes (27 dados): D23456789012345678901234-00\n"},
      {{"-s", "SES01", "-d", "D23456789012345678901234567890", "-n", "2"}, 1,
       "perfcopy: SESION: hasta 26 bytes (30 dados): D23456789012345678901234567890\n"},
      {{"-s", "SES01", "-d", "D234567890123456789012345", "-n", "2"}, 1,
       "perfcopy: SESION: hasta 26 bytes (27 dados): D234567890123456789012345-0\n"},
      {{"-s", "SES01", "-r", "C7654321DX"}, 1, "perfcopy: CODIGO REMOTO: hasta 9 bytes (10 dados): C7654321DX\n"},
  };
  for (const Caso& c : casos) {
    auto r = Corre("perfcopy", c.args);
    EXPECT_EQ(r.exit_code, c.estado) << c.mensaje;
    EXPECT_NE(r.err.find(c.mensaje), std::string::npos) << r.err;
    // An empty output means that no copy was announced, so the numbers from 000121 on are still
    // free for the copies below.
    EXPECT_EQ(r.out, "");
  }
  // A session without its presentation: only -p copies it.
  Importa("qvnperfi", SesionTexto("SOLA", "C7654321D", "000300"));
  // No presentation shares 000300, so the default copy stops with 255 and leaves the name SOLA2
  // free for the -p run.
  auto r = Corre("perfcopy", {"-s", "SOLA", "-d", "SOLA2"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "No existe perfil QUIrven/G asociado a SOLA\n");
  r = Corre("perfcopy", {"-s", "SOLA", "-d", "SOLA2", "-p"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Sesion SOLA2 creada (A1234567B-C7654321D-000301)\n");
  // At the limit, every copy is made under its whole name.
  r = Corre("perfcopy", {"-s", "SES01", "-d", "D23456789012345678901234", "-n", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Sesion D23456789012345678901234-1 creada (A1234567B-C7654321D-000121)\n"
            "Sesion D23456789012345678901234-2 creada (A1234567B-C7654321D-000122)\n");
  // An unnumbered name may use all 26 characters itself. The other remote avoids a clash with the
  // copies just made for C7654321D.
  r = Corre("perfcopy", {"-s", "SES01", "-d", "D2345678901234567890123456", "-p", "-r", "B1111111C"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Perfil_sesion s{};
  EXPECT_EQ(LeerPerfilSesion("D2345678901234567890123456", nullptr, &s), 0);
  // A short remote code is stored in its 9-character form, as the other
  // doors store it; one that is no entity code is refused.
  r = Corre("perfcopy", {"-s", "SES01", "-d", "SESR", "-p", "-r", "00000002"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(LeerPerfilSesion("SESR", nullptr, &s), 0);
  // Leading zeros do not count: the value 2 fills positions 2 to 8 as 0000002, with a 0 before and
  // after it, giving 000000020.
  EXPECT_STREQ(s.codigo_remoto, "000000020");
  // Eight digits do not fit the seven of positions 2 to 8: refused, not cut.
  r = Corre("perfcopy", {"-s", "SES01", "-d", "SES8", "-p", "-r", "12345678"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("CODIGO REMOTO no valido (9 caracteres, del 2 al 8 cifras): 12345678"), std::string::npos)
      << r.err;
  EXPECT_NE(LeerPerfilSesion("SES8", nullptr, &s), 0);
  r = Corre("perfcopy", {"-s", "SES01", "-d", "SESX", "-p", "-r", "12X45"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("CODIGO REMOTO no valido (9 caracteres, del 2 al 8 cifras): 12X45"), std::string::npos) << r.err;
  EXPECT_NE(LeerPerfilSesion("SESX", nullptr, &s), 0);
}

TEST_F(PerfCopy, PerfprintListsWhatIsAsked) {
  Importa("zopperfi", "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = R\nCODIGO REMOTO = C7654321D\n%%=\n");
  auto r = Corre("perfprint", {});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("SES01 "), 0u) << r.out;
  EXPECT_EQ(r.out.find("PRES01"), std::string::npos);
  // The first newline being the last byte means a single line. Empty output would pass this too,
  // but the check on "SES01 " has already ruled that out.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one session, one line

  r = Corre("perfprint", {"-p"});
  EXPECT_EQ(r.out, "A1234567B\n");

  r = Corre("perfprint", {"-gv"});
  // v adds the headings, which the plain listing above lacks. Letters may be joined as here or
  // given apart, as in -R -v.
  EXPECT_EQ(r.out,
            "PRESENTACION               LOCAL     REMOTO    APLIC  SESIONES\n"
            "========================== ========= ========= ====== ========\n"
            "PRES01                     A1234567B C7654321D 000120 000120\n");

  r = Corre("perfprint", {"-R", "-v"});
  EXPECT_EQ(r.out, "REMOTO\n=========\nC7654321D\n");

  r = Corre("perfprint", {"-sv"});
  // Only the beginning is compared; the rest of the row depends on the session's values.
  EXPECT_EQ(r.out.find("SESION                     LOCAL     REMOTO    APLIC  DIR LOCAL       DIR REMOTA\n"
                       "========================== ========= ========= ====== =============== ============== \n"
                       "SES01 "),
            0u)
      << r.out;

  r = Corre("perfprint", {"-gx"});
  EXPECT_EQ(r.exit_code, 1);
  // The valid g before the illegal x prints nothing: the options are all read before any listing
  // starts.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("perfprint: Opcion ilegal -- x\n\nperfprint. Utilidad de Impresion de Ficheros de Perfiles QUIrven.\n"),
            0u)
      << r.err;
}

}  // namespace
