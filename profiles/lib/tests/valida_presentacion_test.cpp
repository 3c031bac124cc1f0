// Presentation-profile rules: a table of record edits with their result
// and the exact texts reported through error_cb, then the rules on the
// emission-file table.
#include "profiles/lib/valida_presentacion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "profiles/lib/tests/errores.h"
#include "profiles/lib/tests/fixtures.h"

namespace {

using namespace perfiles::prueba;
using qvn::test::InstallationTest;
using Textos = std::vector<std::string>;

// SetUp and Base() depend on each other: Base() names session 123456, which SetUp has stored, so
// its record passes the whole check until a test edits it or stores a conflicting presentation.
class ValidaPresentacionTest : public InstallationTest {
 protected:
  void SetUp() override {
    Perfil_sesion s1 = Sesion("S1", "A00000001", "B00000002", "123456");
    // With crypto on S1, the crypto rows built on Base() get as far as the rule they are about. S2
    // has the same local and remote codes but no crypto, and is the session refused as "no apto
    // para cifrado".
    s1.version_cripto = PS_CRIPTO_V22;
    Alta(s1);
    Alta(Sesion("S2", "A00000001", "B00000002", "654321"));  // no crypto
    // Stored under the same malformed code that its row puts in the record, so the session lookup
    // has something to find and the refusal comes from the code, not from a missing session.
    Alta(Sesion("S3", "A00000001", "B1234X678", "111111"));  // a remote code the rules refuse
    // The table belongs to the validator and outlives a test. Zeroing it frees its slots, which
    // the emission-file test needs for its first VPres_NuevoFichero() to return 0.
    memset(VPres_TablaFicheros(), 0, sizeof(RegistroFicheroG) * kSlotsFicheros);
  }

  // Returned by value, so a caller edits its own copy. The defaults leave VER ZOP REMOTA at 52:
  // the rows named "at 52" do not set it.
  static RegistroPerfilG Base() {
    RegistroPerfilG r = Presentacion("PRES1", "A00000001", "B00000002", "100000", {"123456"});
    VPres_DefectosRemoto(&r);
    VPres_DefectosAplicacion(&r);
    return r;
  }
};

// Both labels get the same text. The default one has the 14 bytes demanded without key management;
// rows where key management is in force pass a single letter instead. Version 40 turns key
// management on by itself, so its rows use "A" even when gc is "N".
void Cripto(RegistroPerfilG& r, const char* version, const char* conf, const char* aut, const char* gc,
            const char* label = "ABCDEFGHIJKLMN") {
  PON(r.criptografia, "S");
  PON(r.version_criptografia, version);
  PON(r.confidencialidad, conf);
  PON(r.autenticacion, aut);
  PON(r.gestion_claves, gc);
  PON(r.label_local, label);
  PON(r.label_remota, label);
}

// An empty textos is an assertion too: together with resultado 0 it says that the rule refuses
// without reporting anything.
struct Caso {
  const char* que;
  std::function<void(RegistroPerfilG&)> edita;
  int resultado;
  Textos textos;
};

TEST_F(ValidaPresentacionTest, RulesAndMessages) {
  // Version limits build on each other: at VER ZOP REMOTA 51 crypto 2.2 and 3.0 are offered, and
  // 52 adds 4.0, so 25 is refused with a list while "xx" gets "Version incorrecta". The unknown
  // session sits in slot 3 though the presentation lists one session, so a named slot is looked up
  // wherever it stands. Two slots naming the same session are accepted. Key management asked for
  // at 2.2 passes with a 14-byte label, so the one-letter rule does not apply there.
  const Caso casos[] = {
      {"valid", [](auto&) {}, 1, {}},
      {"NUM SESIONES 00", [](auto& r) { PON(r.num_sesiones_qvn, "00"); }, 0, {"Rango 1:20"}},
      {"NUM SESIONES 21", [](auto& r) { PON(r.num_sesiones_qvn, "21"); }, 0, {"Rango 1:20"}},
      {"two sessions, accumulated load",
       [](auto& r) { PON(r.num_sesiones_qvn, "02"); PON(r.tipo_carga, "A"); }, 0,
       {"Carga acumulada incompatible con mas de una sesion"}},
      {"INC SESION PRES X", [](auto& r) { PON(r.inc_sesion_pres, "X"); }, 0, {}},
      {"blank name", [](auto& r) { PON(r.presentacion, " "); }, 0, {}},
      {"CRITERIO DIVISION X", [](auto& r) { PON(r.criterio_division, "X"); }, 0, {}},
      {"TIPO DE CARGA X", [](auto& r) { PON(r.tipo_carga, "X"); }, 0, {}},
      {"unknown session", [](auto& r) { PON(r.aplic_qvn[3], "999999"); }, 0,
       {"La sesion A00000001-B00000002-999999 no existe"}},
      {"session of five digits", [](auto& r) { PON(r.aplic_qvn[0], "12345"); }, 0, {}},
      {"the same session twice", [](auto& r) { PON(r.aplic_qvn[1], "123456"); PON(r.num_sesiones_qvn, "02"); }, 1,
       {}},
      {"crypto 2.2 over a session without crypto",
       [](auto& r) { Cripto(r, "22", "DES", "", "N"); PON(r.aplic_qvn[0], "654321"); }, 0,
       {"Perfil de la sesion QUIrven/P no apto para cifrado QUIrven/G"}},
      {"VER ZOP REMOTA 40", [](auto& r) { PON(r.ver_zop_remota, "40"); }, 0,
       {"Versiones validas : 4.1, 5.0, 5.1 y 5.2"}},
      {"version 40 at VER ZOP REMOTA 51",
       [](auto& r) { Cripto(r, "40", "AES", "RSA", "S", "A"); PON(r.ver_zop_remota, "51"); }, 0,
       {"Versiones validas : 2.2 y 3.0"}},
      {"version 25 at 52", [](auto& r) { Cripto(r, "25", "", "", "N"); }, 0, {"Versiones validas : 2.2, 3.0 y 4.0"}},
      {"version xx", [](auto& r) { Cripto(r, "xx", "", "", "N"); }, 0, {"Version incorrecta"}},
      {"version 40 at 52", [](auto& r) { Cripto(r, "40", "AE2", "", "N", "A"); }, 1, {}},
      {"remote code with a letter inside", [](auto& r) { PON(r.codigo_remoto, "B1234X678"); PON(r.aplic_qvn[0], "111111"); }, 0, {}},
      {"ASCII/EBCDIC X", [](auto& r) { PON(r.ascii_ebcdic, "X"); }, 0, {}},
      {"CRIPTOGRAFIA X", [](auto& r) { PON(r.criptografia, "X"); }, 0, {}},
      {"DES at 2.2", [](auto& r) { Cripto(r, "22", "DES", "RSA", "N"); }, 1, {}},
      {"TD2 at 2.2", [](auto& r) { Cripto(r, "22", "TD2", "", "N"); }, 0, {"Algoritmos validos V22: DES"}},
      {"AES at 3.0", [](auto& r) { Cripto(r, "30", "AES", "RSA", "N"); }, 0,
       {"Algoritmos validos V30: DES, TD2, TD3"}},
      {"XYZ at 4.0", [](auto& r) { Cripto(r, "40", "XYZ", "", "N", "A"); }, 0,
       {"Algoritmos validos V40: DES, TD2, TD3, AES, AE2, AE3"}},
      {"authentication XYZ at 3.0", [](auto& r) { Cripto(r, "30", "TD3", "XYZ", "N"); }, 0,
       {"Algoritmos validos V30: DES, RSA"}},
      {"key management needs version 3.0", [](auto& r) { Cripto(r, "22", "DES", "", "S"); }, 1, {}},
      {"label of 13 at 3.0", [](auto& r) { Cripto(r, "30", "TD3", "RSA", "N", "ABCDEFGHIJKLM"); }, 0,
       {"longitud de label incorrecta: sin GESTION CLAVES la clave tiene 14 bytes"}},
      {"label of 2 with key management", [](auto& r) { Cripto(r, "30", "TD3", "RSA", "S", "AB"); }, 0,
       {"longitud de label incorrecta: con GESTION CLAVES la clave es la letra del subsistema de gestion de claves"}},
      {"blank label with key management", [](auto& r) { Cripto(r, "30", "TD3", "RSA", "S", ""); }, 0,
       {"longitud de label incorrecta: con GESTION CLAVES la clave es la letra del subsistema de gestion de claves"}},
      {"label of 1 with key management", [](auto& r) { Cripto(r, "30", "TD3", "RSA", "S", "A"); }, 1, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    RegistroPerfilG r = Base();
    c.edita(r);
    // A new capture for each row, so that the texts compared below are this row's alone. Tests
    // that keep one capture across several comparisons clear Errores() between them.
    CapturaErrores captura;
    EXPECT_EQ(VPres_ValidaPresentacion(&r), c.resultado);
    EXPECT_EQ(Errores(), c.textos);
  }
}

// Accepted records may still be changed by the check. The changes are looked for in
// VPres_RegistroTrabajo(), the record the validator works on.
TEST_F(ValidaPresentacionTest, AdjustmentsStayInTheWorkingRecord) {
  CapturaErrores captura;
  int llamadas = 0;
  // The lambda below captures nothing, so it can convert to a plain function pointer; a static
  // pointer can be used inside it without a capture, which the local counter could not.
  static int* contador = &llamadas;
  VPres_SetCallbackAutenticacion([] { ++*contador; });
  // The row with DES at 3.0 asks for key management yet keeps the 14-byte label. It passes because
  // DES authentication switches key management to N, and then 14 bytes is the right length.
  struct Caso {
    const char* que;
    std::function<void(RegistroPerfilG&)> edita;
    std::function<void(const RegistroPerfilG&)> comprueba;
  } casos[] = {
      {"CONFIRMAR DESCARGAS forced to N at 50",
       [](auto& r) { PON(r.ver_zop_remota, "50"); PON(r.confirmar_descargas, "S"); },
       [](const auto& w) { EXPECT_STREQ(w.confirmar_descargas, "N"); }},
      {"CONFIRMAR DESCARGAS kept at 51",
       [](auto& r) { PON(r.ver_zop_remota, "51"); PON(r.confirmar_descargas, "S"); },
       [](const auto& w) { EXPECT_STREQ(w.confirmar_descargas, "S"); }},
      {"DES at 2.2 is cleared, authentication too", [](auto& r) { Cripto(r, "22", "DES", "RSA", "N"); },
       [](const auto& w) {
         // DES at 2.2 is a valid choice, so the result is 1, but the working record ends with
         // neither algorithm.
         EXPECT_STREQ(w.confidencialidad, "");
         EXPECT_STREQ(w.autenticacion, "");
       }},
      {"version 4.0 takes RSA and key management", [](auto& r) { Cripto(r, "40", "AES", "", "N", "A"); },
       [](const auto& w) {
         // The row passed a blank authentication and "N"; the check fills in both values instead
         // of refusing them.
         EXPECT_STREQ(w.autenticacion, "RSA");
         EXPECT_STREQ(w.gestion_claves, "S");
       }},
      {"DES at 3.0 ends key management", [](auto& r) { Cripto(r, "30", "DES", "DES", "S"); },
       [](const auto& w) { EXPECT_STREQ(w.gestion_claves, "N"); }},
      {"no crypto clears the crypto fields", [](auto& r) { PON(r.confidencialidad, "AES"); PON(r.autenticacion, "RSA"); PON(r.gestion_claves, "S"); },
       [](const auto& w) {
         // Cripto() is not called in this row, so these are leftovers under a record without
         // crypto: they are emptied, not refused.
         EXPECT_STREQ(w.confidencialidad, "");
         EXPECT_STREQ(w.autenticacion, "");
         EXPECT_STREQ(w.gestion_claves, "N");
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    RegistroPerfilG r = Base();
    c.edita(r);
    ASSERT_EQ(VPres_ValidaPresentacion(&r), 1) << ::testing::PrintToString(Errores());
    // Read straight after the check, because the next row's check replaces the working record.
    c.comprueba(*VPres_RegistroTrabajo());
  }
  // Six rows, one call each, including those that have no crypto.
  EXPECT_EQ(llamadas, 6);  // once per accepted AUTENTICACION
  // The counter is a local of this test, so a callback left installed would write through a
  // dangling pointer when a later test runs the check.
  VPres_SetCallbackAutenticacion(nullptr);
}

TEST_F(ValidaPresentacionTest, ASessionOfAnotherPresentationAndDuplicateCodesAreRefused) {
  CapturaErrores captura;
  // The presentation itself is stored first, so a lookup that stopped at the
  // first presentation found would miss the other user of the session.
  RegistroPerfilG propia = Base();
  Alta(propia);
  // Session 123456 is in the second slot, so the search has to go past the first one. The
  // application 100009 differs from PRES1's 100000, which keeps the duplicate-code rule out of
  // this case.
  Alta(Presentacion("PRES0", "A00000001", "B00000002", "100009", {"000001", "123456"}));
  // PRES1 is stored with the same session and is not reported against itself; the text names
  // PRES0.
  EXPECT_EQ(VPres_ValidaPresentacion(&propia), 0);
  EXPECT_EQ(Errores(), Textos{"La sesion QUIrven/P 123456 se esta usando en PRES0"});

  Errores().clear();
  RegistroPerfilG otra = Base();
  PON(otra.presentacion, "PRES2");
  // Session 123456 is taken by now and would be refused first, so the slots are emptied and the
  // free session 654321 is used.
  memset(otra.aplic_qvn, 0, sizeof otra.aplic_qvn);
  PON(otra.aplic_qvn[0], "654321");
  EXPECT_EQ(VPres_ValidaPresentacion(&otra), 0);  // same three codes as PRES1
  EXPECT_EQ(Errores(), Textos{" La presentacion ya existe PRES1"});

  Errores().clear();
  // Changing one of the three codes is enough to make the presentation distinct.
  PON(otra.aplic, "100001");
  EXPECT_EQ(VPres_ValidaPresentacion(&otra), 1);
  EXPECT_TRUE(Errores().empty());
}

// An application slot checked by its position: each of the first NUM
// SESIONES QVN slots must name an application; a slot past them may stay
// blank; a named one is checked as VPres_SesionQvn checks it.
TEST_F(ValidaPresentacionTest, SlotsWithinTheNumberOfSessionsAreNamed) {
  // The slot rule takes the session count and the entity codes from the working record, so that
  // record is filled before the calls.
  CapturaErrores captura;
  *VPres_RegistroTrabajo() = Base();
  PON(VPres_RegistroTrabajo()->num_sesiones_qvn, "02");
  // Positions count from 0 in the call and from 1 in the text: with two sessions, a blank at
  // position 1 reports application 2, and position 2 lies past the count and may be blank.
  const struct {
    int posicion;
    const char* aplic;
    int resultado;
    Textos textos;
  } casos[] = {
      {0, "", 0, {"Falta la aplicacion Quirven/P 1: NUMERO DE SESIONES 2"}},
      {1, "  ", 0, {"Falta la aplicacion Quirven/P 2: NUMERO DE SESIONES 2"}},
      {2, "", 1, {}},
      {1, "654321", 1, {}},
      {0, "999999", 0, {"La sesion A00000001-B00000002-999999 no existe"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.posicion);
    Errores().clear();
    char slot[7] = {};
    strcpy(slot, c.aplic);
    EXPECT_EQ(VPres_SesionQvnEn(slot, c.posicion), c.resultado);
    EXPECT_EQ(Errores(), c.textos);
  }
}

// One long sequence over shared state: a step sees the table entries and the working record as
// earlier steps left them, so moving a step can change later results.
TEST_F(ValidaPresentacionTest, RulesOverTheEmissionFileTable) {
  CapturaErrores captura;
  RegistroFicheroG* t = VPres_TablaFicheros();
  *VPres_RegistroTrabajo() = Base();
  char campo[16];
  // Copies the text into a writable buffer, since the rules take a char*, and clears Errores()
  // first, so a comparison after a call sees that call's texts alone. Texts must fit in 15
  // characters.
  auto regla = [&](int (*r)(char*, int), const char* texto, int check = 1) {
    strcpy(campo, texto);
    Errores().clear();
    return r(campo, check);
  };

  ASSERT_EQ(VPres_NuevoFichero(), 0);
  EXPECT_STREQ(t[0].formato, "B");
  EXPECT_STREQ(t[0].longitud_registro, "04020");
  // A slot counts as taken by its name, so entry 0 is named before the next VPres_NuevoFichero()
  // is expected to return 1.
  PON(t[0].nombre_fichero, "fichero.dat");
  ASSERT_EQ(VPres_NuevoFichero(), 1);
  PON(t[1].nombre_fichero, "otro.dat");

  // LONGITUD REGISTRO 70000: refused with a 'V' entry at 52, accepted without.
  EXPECT_EQ(regla(VPres_LongitudRegistro, "70000"), 1);
  PON(t[1].formato, "V");
  EXPECT_EQ(regla(VPres_LongitudRegistro, "70000"), 0);
  EXPECT_EQ(Errores(), Textos{"Rango 1:65535"});
  EXPECT_EQ(regla(VPres_LongitudRegistro, "65535"), 1);
  // The general range is tested before the one for 'V' entries: 0 reports 1:99999 although the 'V'
  // entry is still there.
  EXPECT_EQ(regla(VPres_LongitudRegistro, "0"), 0);
  EXPECT_EQ(Errores(), Textos{"Rango 1:99999"});
  // The 'V' limit holds at 41 as well. The version stays at 41 from here on, and the CONFIRMAR
  // DESCARGAS case further down relies on it.
  PON(VPres_RegistroTrabajo()->ver_zop_remota, "41");
  EXPECT_EQ(regla(VPres_LongitudRegistro, "70000"), 0);
  PON(t[1].nombre_fichero, " libre");  // a free slot does not count
  EXPECT_EQ(regla(VPres_LongitudRegistro, "70000"), 1);
  // Named again so that the entry counts in the translation rule, which is tested through t[1].
  PON(t[1].nombre_fichero, "otro.dat");

  // An entry that is binary cannot have an alphabet; 'B' resets them.
  PON(t[0].alfabeto, "A");
  PON(t[0].traducir, "S");
  PON(t[0].delimitador, "D");
  EXPECT_EQ(regla(VPres_AlfabetoFicheros, "A"), 0);
  EXPECT_EQ(Errores(), Textos{"El formato binario no tiene alfabeto"});
  EXPECT_EQ(regla(VPres_DelimitadorFicheros, "D"), 0);
  EXPECT_EQ(Errores(), Textos{"Delimitador solo para formato fijo"});
  EXPECT_EQ(regla(VPres_FormatoFichero, "B"), 1);
  EXPECT_STREQ(t[0].alfabeto, "N");
  EXPECT_STREQ(t[0].traducir, "N");
  EXPECT_STREQ(t[0].delimitador, "N");
  // The rule judges the entries as well as the typed letter: t[0] is still binary, but its
  // alphabet is now "N", so there is nothing left to object to.
  EXPECT_EQ(regla(VPres_AlfabetoFicheros, "E"), 1);
  // Translation with alphabet "N" in a single entry is enough to refuse; giving that entry "E"
  // clears the refusal.
  PON(t[1].traducir, "S");
  PON(t[1].alfabeto, "N");
  EXPECT_EQ(regla(VPres_Traducir, "S"), 0);
  EXPECT_EQ(Errores(), Textos{"No es posible traducir sin alfabeto"});
  PON(t[1].alfabeto, "E");
  EXPECT_EQ(regla(VPres_Traducir, "S"), 1);
  EXPECT_EQ(regla(VPres_FormatoFichero, "X"), 0);
  EXPECT_EQ(regla(VPres_CompresionFichero, "X"), 0);
  EXPECT_EQ(Errores(), Textos{"Valores validos F y N"});
  EXPECT_EQ(regla(VPres_CompresionFichero, " "), 1);

  // The buffer record length is bounded by the first session's buffer.
  EXPECT_EQ(regla(VPres_LongitudRegTampon, "4038"), 1);
  EXPECT_EQ(regla(VPres_LongitudRegTampon, "4039"), 0);
  EXPECT_EQ(Errores(), Textos{"Rango valido: 1-4038"});
  // Without a stored first session there is no buffer to measure against, so even 10 is refused.
  PON(VPres_RegistroTrabajo()->aplic_qvn[0], "999999");
  EXPECT_EQ(regla(VPres_LongitudRegTampon, "10"), 0);
  EXPECT_EQ(Errores(), Textos{"La sesion QUIrven/P no esta dada de alta"});

  // Single rules.
  EXPECT_EQ(regla(VPres_ConfirmarDescargas, "S"), 0);  // VER ZOP REMOTA 41
  // The field rule refuses S for an old remote version, whereas the whole-record check forces N
  // and accepts the record.
  EXPECT_EQ(Errores(), Textos{"Opcion incompatible con version QUIrven/G remota"});
  EXPECT_EQ(regla(VPres_OrigenEmision, " "), 0);
  EXPECT_EQ(Errores(), Textos{"Falta establecer el origen de emision"});
  PON(VPres_RegistroTrabajo()->num_sesiones_qvn, "02");
  EXPECT_EQ(regla(VPres_TipoCarga, "A"), 0);
  // The field rule says "acumulativa" and the whole-record check "acumulada"; the two texts are
  // compared separately.
  EXPECT_EQ(Errores(), Textos{"Carga acumulativa incompatible con mas de una sesion"});
  EXPECT_EQ(regla(VPres_TipoCarga, "A", 0), 1);
  // Entries 0 and 1 are already named, so this fills the table and leaves VPres_NuevoFichero() no
  // slot to return.
  for (int i = 2; i < kSlotsFicheros; ++i) PON(t[i].nombre_fichero, "x");
  EXPECT_EQ(VPres_NuevoFichero(), -1);
}

}  // namespace
