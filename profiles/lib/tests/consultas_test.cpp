// Profile lookups, lists and prints over a real store.
#include "profiles/lib/consultas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/estado/alarma.h"
#include "common/testkit/testkit.h"
#include "profiles/lib/tests/fixtures.h"

namespace {

using namespace perfiles::prueba;
using qvn::test::InstallationTest;
using qvn::test::ReadFile;

class ConsultasTest : public InstallationTest {};

// Reads back what a print routine wrote.
template <typename F>
std::string Imprime(const std::string& ruta, F f, int* rc) {
  // Mode "w+" empties an existing file, so a test can print to the same path twice and read only
  // the second output.
  FILE* fp = fopen(ruta.c_str(), "w+");
  *rc = f(fp);
  // Closing flushes the buffered output; reading the path before this could return a short text.
  fclose(fp);
  return ReadFile(ruta);
}

TEST_F(ConsultasTest, CodesToPresentacionFindsTheFirstPresentationListingTheApplication) {
  // A remote profile with the same codes and list never counts; the list is
  // read only up to NUM SESIONES QVN.
  Alta(Presentacion("REMOTO1", "A00000001", "B00000002", "", {"000001", "000002"}, 'R'));
  Alta(Presentacion("PRES1", "A00000001", "B00000002", "100000", {"000001", "000002"}));
  // 000002 is in the lists of both PRES1 and PRES2, which makes the choice of the first one
  // visible; 000003 is only here.
  Alta(Presentacion("PRES2", "A00000001", "B00000002", "200000", {"000002", "000003"}));
  // The one-element list makes the fixture write "01" as the count. The next line fills a second
  // slot without raising it, so 000005 is stored but lies outside the counted part.
  RegistroPerfilG corta = Presentacion("PRES3", "A00000001", "B00000002", "300000", {"000004"});
  PON(corta.aplic_qvn[1], "000005");
  Alta(corta);
  Alta(Presentacion("OTROS", "A00000001", "C00000009", "400000", {"000006"}));

  struct Caso {
    const char *local, *remoto, *aplic, *esperado;
  } casos[] = {
      {"A00000001", "B00000002", "000001", "PRES1"},
      {"A00000001", "B00000002", "000002", "PRES1"},
      {"A00000001", "B00000002", "000003", "PRES2"},
      {"A00000001", "B00000002", "000004", "PRES3"},
      {"A00000001", "B00000002", "000005", nullptr},  // past NUM SESIONES QVN
      {"A00000001", "B00000002", "000006", nullptr},  // other remote code
      {"A00000001", "C00000009", "000006", "OTROS"},
      {"X00000001", "B00000002", "000001", nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.aplic);
    char nombre[33];
    // The filler leaves no NUL in the buffer, so a failed lookup that wrote even one byte shows
    // up. That is also why the later comparison builds its string with an explicit length.
    memset(nombre, '#', sizeof nombre);
    const int rc = CodesToPresentacion(nombre, c.local, c.remoto, c.aplic);
    if (c.esperado == nullptr) {
      EXPECT_EQ(rc, PERFIL_NO_EXISTE);
      EXPECT_EQ(std::string(nombre, sizeof nombre), std::string(33, '#'));  // untouched
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(nombre, c.esperado);
    }
  }
  char nombre[33] = "";
  // With PRES1 excluded, the search for 000002 goes on to PRES2. The excluded name is given with
  // blanks around it and must still match.
  EXPECT_EQ(CodesToPresentacionExcepto(nombre, "A00000001", "B00000002", "000002", " PRES1 "), 0);
  EXPECT_STREQ(nombre, "PRES2");
}

TEST_F(ConsultasTest, CodesToPresentacionLogsTheLookupAtLevelThree) {
  Alta(Presentacion("PRES1", "A00000001", "B00000002", "100000", {"000001"}));
  // Differs from PRES1 in the remote code, so it must not appear among the presentations logged as
  // looked at.
  Alta(Presentacion("PRES2", "A00000001", "C00000002", "100000", {"000001"}));
  const std::string log = inst_.path("log/consultas.log");
  ELogOpen(3, log.c_str());
  char nombre[33];
  // 000009 is in no list, so the lookup fails, yet the log still names PRES1 because its two codes
  // match.
  CodesToPresentacion(nombre, "A00000001", "B00000002", "000009");
  ELogClose();
  const std::string texto = ReadFile(log);
  EXPECT_NE(texto.find(" [CodesToPresentacion][A00000001-B00000002-000009]\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find(" Presentacion[PRES1]\n"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("PRES2"), std::string::npos) << texto;
}

TEST_F(ConsultasTest, CodesToPresMatchesAllThreeCodesOfAPresentationOnly) {
  // This profile and the next carry the very codes searched for, and only their kind keeps them
  // from being found.
  Alta(Presentacion("REMOTO1", "A00000001", "B00000002", "100000", {}, 'R'));
  Alta(Presentacion("APLIC1", "A00000001", "B00000002", "100000", {}, 'A'));
  char nombre[33] = "previo";
  EXPECT_EQ(CodesToPres(nombre, "A00000001", "B00000002", "100000"), PERFIL_NO_EXISTE);
  EXPECT_STREQ(nombre, "previo");
  Alta(Presentacion("PRES1", "A00000001", "B00000002", "100000", {"000001"}));
  EXPECT_EQ(CodesToPres(nombre, "A00000001", "B00000002", "100000"), 0);
  EXPECT_STREQ(nombre, "PRES1");
  // The application code differs in its last digit from the stored one, which shows that the third
  // code takes part in the match.
  EXPECT_EQ(CodesToPres(nombre, "A00000001", "B00000002", "100001"), PERFIL_NO_EXISTE);
}

TEST_F(ConsultasTest, PrintBufferPresentacionesGivesOneGoldenLinePerProfileOfTheKind) {
  Alta(Presentacion("PRES1", "A00000001", "B00000002", "100000", {"000001", "000002"}));
  // A name that fills its 26 columns stays apart from the codes.
  RegistroPerfilG muchas = Presentacion("PRES-MUCHAS-23456789012345", "A00000001", "B00000003", "100001", {"000003"});
  // The count asks for more entries than the array has slots, so the print must stop at the
  // array's end instead of trusting the field.
  PON(muchas.num_sesiones_qvn, "25");  // at most 20 are printed
  // Overwrites the 000003 given above and fills the slots with 900000 to 900019.
  for (int i = 0; i < kMaxAplicQvn; ++i) PON(muchas.aplic_qvn[i], std::to_string(900000 + i));
  Alta(muchas);
  RegistroPerfilG rara = Presentacion("PRES-RARA", "A00000001", "B00000004", "100002", {"000004"});
  PON(rara.num_sesiones_qvn, "1x");  // not a number: no entries
  Alta(rara);
  Alta(Presentacion("REMOTO1", "A00000001", "R00000009", "", {}, 'R'));
  Alta(Presentacion("APLIC1", "", "", "777777", {}, 'A'));

  std::string veinte;
  for (int i = 0; i < kMaxAplicQvn; ++i) {
    veinte += ' ';
    veinte += std::to_string(900000 + i);
  }
  int rc;
  const std::string p = Imprime(inst_.path("p.txt"), [](FILE* f) { return PrintBufferPresentaciones(f, 'P'); }, &rc);
  // This code comes back although three lines were printed, so a caller cannot take it as a sign
  // that the print failed or was empty.
  EXPECT_EQ(rc, PERFIL_NO_EXISTE);
  EXPECT_EQ(p,
            "PRES1                      A00000001 B00000002 100000 000001 000002\n"
            "PRES-MUCHAS-23456789012345 A00000001 B00000003 100001" + veinte + "\n"
            "PRES-RARA                  A00000001 B00000004 100002\n");
  // The kind decides the columns as well as the profiles: a remote profile prints just its remote
  // code, and an application profile just its application code.
  EXPECT_EQ(Imprime(inst_.path("r.txt"), [](FILE* f) { return PrintBufferPresentaciones(f, 'R'); }, &rc),
            "R00000009\n");
  EXPECT_EQ(Imprime(inst_.path("a.txt"), [](FILE* f) { return PrintBufferPresentaciones(f, 'A'); }, &rc),
            "777777\n");
}

}  // namespace

namespace {

TEST_F(ConsultasTest, SessionListGrowsPastFiftyLinesAndPrintsGoldenLines) {
  // An invalid non-null start value, so that finding null afterwards proves the call stored it for
  // an empty list.
  char* lineas = reinterpret_cast<char*>(1);
  EXPECT_EQ(LeerListaSesiones(&lineas), 0);
  EXPECT_EQ(lineas, nullptr);
  for (int i = 0; i < 51; ++i) {
    char nombre[32];
    snprintf(nombre, sizeof nombre, "SES%02d", i);
    // Sessions 0 to 29 get one local code and 30 to 50 another, which gives the two distinct local
    // codes counted below.
    Perfil_sesion s = Sesion(nombre, i < 30 ? "A00000001" : "A00000002", "B00000002", std::to_string(100000 + i));
    if (i == 50) {  // no TCP block: the type names the network, no address
      s.red.tipo = 0;
      s.tipo_red = PS_RED_SWF;
    }
    Alta(s);
  }
  // A fatal check, because the code below reads row 50 and would run past the block if fewer rows
  // came back.
  ASSERT_EQ(LeerListaSesiones(&lineas), 51);
  EXPECT_EQ(std::string(lineas, kLineaListaSesiones),
            "SES00            LOCAL           REMOTO          TCP    127.0.0.1             ");
  // Rows lie back to back at a fixed width, so row 50 starts at 50 times that width. Its address
  // column is blank because the session has no TCP block.
  EXPECT_EQ(std::string(lineas + 50 * kLineaListaSesiones, kLineaListaSesiones),
            "SES50            LOCAL           REMOTO          SWF                          ");
  // The caller owns the block that the list call returned.
  free(lineas);

  int rc;
  const std::string p = Imprime(inst_.path("s.txt"), [](FILE* f) { return ImprimeListaSesiones(f); }, &rc);
  EXPECT_EQ(rc, PERFIL_NO_EXISTE);
  // The first line is 86 characters plus its newline. This print has wider name and network
  // columns than the list rows above and shows the codes in place of the local and remote names.
  EXPECT_EQ(p.substr(0, 87),
            "SES00                      A00000001 B00000002 100000    TCP                 127.0.0.1\n");
  EXPECT_EQ(ContarSesiones(), 51);
  EXPECT_EQ(ContarCodigosLocales(), 2);
  EXPECT_EQ(TipoRedSesion("SES50"), PS_RED_SWF);
  EXPECT_EQ(TipoRedSesion("SES00"), PS_RED_TCP);
  // An unknown session gives 0, the same as no network type, and not an error code.
  EXPECT_EQ(TipoRedSesion("NOPE"), 0);

  EXPECT_EQ(Imprime(inst_.path("l.txt"), [](FILE* f) { return ImprimePerfilLocal(f); }, &rc), "");
  // With no local profile stored, nothing is printed and the code says so; once one is added the
  // same call returns 0, unlike the session print, which ends in PERFIL_NO_EXISTE even after
  // writing lines.
  EXPECT_EQ(rc, PERFIL_NO_EXISTE);
  Perfil_local l{};
  PON(l.codigo_local, "A00000001");
  ASSERT_EQ(AnadirPerfilLocal(&l), 0);
  EXPECT_EQ(Imprime(inst_.path("l.txt"), [](FILE* f) { return ImprimePerfilLocal(f); }, &rc), "A00000001\n");
  EXPECT_EQ(rc, 0);
}

}  // namespace
