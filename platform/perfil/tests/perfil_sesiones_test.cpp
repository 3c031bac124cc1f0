// Local and session profiles: byte-exact round trips, lookups by name, codes
// and transfer identifier, scans and the partial update.
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::Hex;
using qvn::test::InstallationTest;

// Copies n bytes from offset off of a raw record and gives them as hex text. The string is built
// with an explicit length, so zero bytes are kept and a terminator shows up as "00" in the
// expected values. There is no bounds check: off + n must stay within the record.
std::string Bytes(const void* p, size_t off, size_t n) {
  return Hex(std::string(static_cast<const char*>(p) + off, n));
}

// A session with every byte of the record set: the named fields to known
// values and every other byte to a pattern, so a round trip shows that the
// store keeps all 1480 bytes.
Perfil_sesion Sesion(const char* nombre, const char* local, const char* remoto, const char* aplic) {
  Perfil_sesion r;
  auto* b = reinterpret_cast<unsigned char*>(&r);
  // The values run from 0x80 to 0xe0 and repeat every 97 bytes, so bytes kept at a small shift
  // would not compare equal. None of them is zero, so a byte the store dropped or cleared shows up
  // too.
  for (size_t i = 0; i < sizeof r; ++i) b[i] = static_cast<unsigned char>(0x80 + i % 97);
  // Each text field is cleared before strcpy, which writes only up to the terminator; otherwise
  // the rest of the field would still hold the pattern. The arguments must fit their fields, as
  // strcpy does not check.
  memset(r.sesion, 0, sizeof r.sesion);
  strcpy(r.sesion, nombre);
  memset(r.codigo_local, 0, sizeof r.codigo_local);
  strcpy(r.codigo_local, local);
  memset(r.codigo_remoto, 0, sizeof r.codigo_remoto);
  strcpy(r.codigo_remoto, remoto);
  memset(r.aplic, 0, sizeof r.aplic);
  strcpy(r.aplic, aplic);
  memset(r.nombre_local, 0, sizeof r.nombre_local);
  memset(r.nombre_remoto, 0, sizeof r.nombre_remoto);
  memset(r.nombre_aplic, 0, sizeof r.nombre_aplic);
  // From here on the fields get fixed values that the golden bytes and the identifier lookups
  // depend on. Changing one here means changing the expected hex too.
  r.prefijo = '0';
  r.num_version = 52;
  r.longitud_tampon = 4050;
  r.version_cripto = PS_CRIPTO_V40;
  r.tipo_red = PS_RED_TCP;
  // Both elements are set because the golden check reads 16 bytes from offset 152, which covers
  // the two of them; an unset one would show the pattern.
  r.time_out[0] = 300;
  r.time_out[1] = 0;
  memset(r.red.remotas, 0, sizeof r.red.remotas);
  strcpy(r.red.remotas[0].ip, "10.0.0.1");
  strcpy(r.red.remotas[0].puerto, "5000");
  return r;
}

// Adds nothing to the base but a suite name. The tests add the same names, such as S1, and expect
// success, so each one needs to start with an empty store.
class SesionesTest : public InstallationTest {};

TEST_F(SesionesTest, SessionRoundTripKeepsEveryByteAtItsOffset) {
  Perfil_sesion r = Sesion("S1", "A12345678", "B87654321", "000001");
  ASSERT_EQ(AnadirPerfilSesion("S1", &r), 0);
  Perfil_sesion l;
  // Starts from zeros, so a byte the read fails to fill differs from the nonzero pattern in r.
  memset(&l, 0, sizeof l);
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &l), 0);
  // This comparison alone would still pass if a field moved within the struct, since both records
  // share one layout. The fixed offsets checked below catch that.
  EXPECT_EQ(memcmp(&l, &r, sizeof r), 0);
  // Golden bytes at the record's offsets.
  EXPECT_EQ(Bytes(&l, 0, 3), "533100");                    // SESION
  // Nine characters and their terminator: "A12345678" is 41 31 32 ... 38, then 00.
  EXPECT_EQ(Bytes(&l, 33, 10), "41313233343536373800");    // CODIGO LOCAL
  EXPECT_EQ(Bytes(&l, 65, 10), "42383736353433323100");    // CODIGO REMOTO
  EXPECT_EQ(Bytes(&l, 97, 7), "30303030303100");           // APLIC
  EXPECT_EQ(Bytes(&l, 188, 4), "34000000");                // NUM VERSION 52
  // Integers are stored low byte first: 4050 is 0x0fd2, so d2 comes before 0f.
  EXPECT_EQ(Bytes(&l, 192, 4), "d20f0000");                // LONGITUD TAMPON 4050
  EXPECT_EQ(Bytes(&l, 208, 4), "04000000");                // crypto version 4
  EXPECT_EQ(Bytes(&l, 224, 4), "04000000");                // TCP
  // 300 is 0x012c, giving 2c 01 and six zeros for the first eight-byte element; the second element
  // is zero throughout.
  EXPECT_EQ(Bytes(&l, 152, 16), "2c010000000000000000000000000000");  // TIME OUT 300, 0
  EXPECT_EQ(Bytes(&l, 432, 9), "31302e302e302e3100");      // first remote address
  // The port begins 65 bytes after the address does (432 + 65 = 497).
  EXPECT_EQ(Bytes(&l, 497, 5), "3530303000");              // its port
}

TEST_F(SesionesTest, LocalProfileRoundTripAndSingleInstance) {
  Perfil_local l;
  // Same idea as in Sesion with another range, 0xa0 to 0xd1, so the fields not named below are
  // also checked through the round trip.
  for (size_t i = 0; i < sizeof l; ++i) reinterpret_cast<unsigned char*>(&l)[i] = static_cast<unsigned char>(0xa0 + i % 50);
  memset(l.codigo_local, 0, sizeof l.codigo_local);
  strcpy(l.codigo_local, "A12345678");
  memset(l.nombre_local, 0, sizeof l.nombre_local);
  strcpy(l.nombre_local, "CENTRAL");
  // 12 and 30 come back below as 0c000000 at offset 112 and 1e000000 at offset 548.
  l.num_max_sesiones = 12;
  l.tout_conexion_tcp = 30;

  Perfil_local leido;
  // The calls take no name, because a store holds a single local profile. On an empty store both
  // read and modify report that it is missing; modify does not create it, or the add that follows
  // would fail.
  EXPECT_EQ(LeerPerfilLocal(&leido), PERFIL_NO_EXISTE);
  EXPECT_EQ(ModificarPerfilLocal(&l), PERFIL_NO_EXISTE);
  ASSERT_EQ(AnadirPerfilLocal(&l), 0);
  EXPECT_EQ(AnadirPerfilLocal(&l), PERFIL_EXISTE);
  ASSERT_EQ(LeerPerfilLocal(&leido), 0);
  EXPECT_EQ(memcmp(&leido, &l, sizeof l), 0);
  EXPECT_EQ(Bytes(&leido, 64, 10), "41313233343536373800");
  EXPECT_EQ(Bytes(&leido, 112, 4), "0c000000");
  EXPECT_EQ(Bytes(&leido, 548, 4), "1e000000");

  // A value other than the stored 12, so the read shows that the modify replaced the record.
  l.num_max_sesiones = 40;
  ASSERT_EQ(ModificarPerfilLocal(&l), 0);
  ASSERT_EQ(LeerPerfilLocal(&leido), 0);
  EXPECT_EQ(leido.num_max_sesiones, 40);
}

TEST_F(SesionesTest, NamesAndCodesMatchTrimmedAndWithoutCase) {
  // The remote code is stored in lower case on purpose: the lookups below ask for it in upper case
  // and must still find it.
  Perfil_sesion r = Sesion("Sesion1", "A12345678", "b87654321", "000001");
  // The blanks are only in the key argument. The record keeps its own spelling, and that is what
  // CodesToSesion returns further down.
  ASSERT_EQ(AnadirPerfilSesion("  Sesion1                 ", &r), 0);
  Perfil_sesion l;
  for (const char* nombre : {"Sesion1", "SESION1", "sesion1                   ", "  sEsIoN1"}) {
    SCOPED_TRACE(nombre);
    EXPECT_EQ(LeerPerfilSesion(nombre, nullptr, &l), 0);
  }
  // The whole name has to match; a leading part of it is not enough.
  EXPECT_EQ(LeerPerfilSesion("Sesion", nullptr, &l), PERFIL_NO_EXISTE);
  EXPECT_EQ(AnadirPerfilSesion("SESION1", &r), PERFIL_EXISTE);

  char nombre[33];
  // Filled with a nonzero byte, so the comparison with "Sesion1" holds only if the call writes the
  // terminator itself.
  memset(nombre, 'x', sizeof nombre);
  ASSERT_EQ(CodesToSesion(nombre, "a12345678 ", " B87654321", "000001", nullptr), 0);
  EXPECT_STREQ(nombre, "Sesion1");
  memset(&l, 0, sizeof l);
  // Either output may be null: here only the record is wanted, and the call above asked only for
  // the name.
  ASSERT_EQ(CodesToSesion(nullptr, "A12345678", "B87654321", "000001", &l), 0);
  EXPECT_EQ(memcmp(&l, &r, sizeof r), 0);
  EXPECT_EQ(CodesToSesion(nombre, "A12345678", "B87654321", "000002", &l), PERFIL_NO_EXISTE);

  RegistroBusquedaSesion b;
  memset(&b, 0, sizeof b);
  strcpy(b.codigo_local, "A12345678");
  strcpy(b.codigo_remoto, "B87654321");
  strcpy(b.aplic, "000001");
  // On success the result points into the caller's own structure, so it lasts as long as b does. A
  // failed lookup gives null, as the last check shows.
  ASSERT_EQ(LeeIdSesion(&b), b.sesion);
  EXPECT_STREQ(b.sesion, "Sesion1");
  strcpy(b.aplic, "000009");
  EXPECT_EQ(LeeIdSesion(&b), nullptr);
}

// The 60-byte transfer-identifier block, built byte by byte as the unload
// converter and the protocol engine build it.
std::vector<char> Identificador(char tipo, const char* a, const char* b, const char* aplic, char prefijo) {
  // Zero filling supplies the terminators, since the copies below take only strlen bytes. The
  // three texts start 16 bytes apart, at 8, 24 and 40, so each may have up to 15 characters and
  // still end in a zero.
  std::vector<char> k(60, '\0');
  k[0] = tipo;
  // The integer goes in at offset 4 in the machine's byte order. memcpy is used because the buffer
  // is an array of char, not of int.
  int32_t red = 4;
  memcpy(k.data() + 4, &red, 4);
  memcpy(k.data() + 8, a, strlen(a));
  memcpy(k.data() + 24, b, strlen(b));
  memcpy(k.data() + 40, aplic, strlen(aplic));
  k[56] = prefijo;
  return k;
}

TEST_F(SesionesTest, LookupByTransferIdentifier) {
  // The two sessions share the remote code and the application. Only the own code and the prefix
  // ('0' from Sesion against '7') tell them apart, so each row shows which of the two a lookup
  // type goes by.
  Perfil_sesion s1 = Sesion("S1", "A12345678", "B87654321", "000001");
  Perfil_sesion s2 = Sesion("S2", "C11111111", "B87654321", "000001");
  s2.prefijo = '7';
  ASSERT_EQ(AnadirPerfilSesion("S1", &s1), 0);
  ASSERT_EQ(AnadirPerfilSesion("S2", &s2), 0);

  struct Caso {
    char tipo;
    const char* a;
    const char* b;
    const char* aplic;
    char prefijo;
    const char* esperado;  // null: not found
  } casos[] = {
      {'l', "A12345678", "B87654321", "000001", 0, "S1"},
      {'l', "c11111111", "b87654321", "000001", 0, "S2"},
      {'l', "", "B87654321", "000001", 0, "S1"},       // no own code: first by remote and application
      {'l', "A12345678", "B87654321", "000002", 0, nullptr},
      {'s', "", "B87654321", "000001", '7', "S2"},
      {'s', "", "B87654321", "000001", '0', "S1"},
      {'s', "", "B87654321", "000001", '5', nullptr},
      {'x', "A12345678", "B87654321", "000001", 0, nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(1, c.tipo) + " " + c.a + " " + c.b + " " + c.aplic);
    std::vector<char> k = Identificador(c.tipo, c.a, c.b, c.aplic, c.prefijo);
    Perfil_sesion l;
    // With a null name the session is chosen by the identifier block. The block's type letter
    // decides how: 'l' matches by codes, 's' also by prefix, and 'x' finds nothing.
    int rc = LeerPerfilSesion(nullptr, reinterpret_cast<const T_Id_Transporte*>(k.data()), &l);
    if (c.esperado == nullptr) {
      EXPECT_EQ(rc, PERFIL_NO_EXISTE);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_STREQ(l.sesion, c.esperado);
    }
  }
  // With neither a name nor an identifier, or with a blank name, a read reports not found. A write
  // with an empty name is refused with PERFIL_CLAVE instead.
  Perfil_sesion l;
  EXPECT_EQ(LeerPerfilSesion(nullptr, nullptr, &l), PERFIL_NO_EXISTE);
  EXPECT_EQ(LeerPerfilSesion("   ", nullptr, &l), PERFIL_NO_EXISTE);
}

TEST_F(SesionesTest, ControlCharactersAreRefusedOnWrite) {
  struct Caso {
    const char* que;
    void (*estropear)(Perfil_sesion&);
    const char* nombre;
  } casos[] = {
      {"name key with line feed", [](Perfil_sesion&) {}, "S1\nCOMANDO"},
      {"name key with DEL", [](Perfil_sesion&) {}, "S1\x7f"},
      {"record name", [](Perfil_sesion& r) { r.sesion[1] = '\r'; }, "S1"},
      {"local code", [](Perfil_sesion& r) { r.codigo_local[0] = '\t'; }, "S1"},
      {"remote code", [](Perfil_sesion& r) { r.codigo_remoto[3] = '\n'; }, "S1"},
      {"application", [](Perfil_sesion& r) { r.aplic[2] = 0x1b; }, "S1"},
      {"remote name", [](Perfil_sesion& r) { strcpy(r.nombre_remoto, "a\nb"); }, "S1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    // Every row starts from a valid record and damages one thing at most, so the refusal can come
    // only from that field or from the key.
    Perfil_sesion r = Sesion("S1", "A12345678", "B87654321", "000001");
    c.estropear(r);
    EXPECT_EQ(AnadirPerfilSesion(c.nombre, &r), PERFIL_CLAVE);
  }
  // Nothing was added under S1 by the rows above, so a refused add leaves no record behind.
  Perfil_sesion l;
  EXPECT_EQ(LeerPerfilSesion("S1", nullptr, &l), PERFIL_NO_EXISTE);

  // The same checks guard a modify, and an empty or over-long name.
  Perfil_sesion r = Sesion("S1", "A12345678", "B87654321", "000001");
  ASSERT_EQ(AnadirPerfilSesion("S1", &r), 0);
  r.codigo_local[0] = '\n';
  EXPECT_EQ(ModificarPerfilSesion("S1", &r), PERFIL_CLAVE);
  EXPECT_EQ(AnadirPerfilSesion("", &r), PERFIL_CLAVE);
  // The name field has 33 bytes including the terminator, so 32 characters is the longest name and
  // 33 is one too many.
  EXPECT_EQ(AnadirPerfilSesion(std::string(33, 'N').c_str(), &r), PERFIL_CLAVE);
  // The refused modify left the stored code as it was.
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &l), 0);
  EXPECT_STREQ(l.codigo_local, "A12345678");
}

TEST_F(SesionesTest, ModifyDeleteAndMissingSessions) {
  Perfil_sesion r = Sesion("S1", "A12345678", "B87654321", "000001");
  EXPECT_EQ(ModificarPerfilSesion("S1", &r), PERFIL_NO_EXISTE);
  EXPECT_EQ(BorrarPerfilSesion("S1"), PERFIL_NO_EXISTE);
  ASSERT_EQ(AnadirPerfilSesion("S1", &r), 0);
  // A modify that changes the codes moves the lookups with it.
  strcpy(r.aplic, "000002");
  // The key is given in another case here and with blanks in the delete below; both must reach the
  // record added as S1.
  ASSERT_EQ(ModificarPerfilSesion("s1", &r), 0);
  // With both outputs null the call only tells whether the codes lead to a session. The old
  // application must no longer do so, or the code lookup would be out of step with the record.
  EXPECT_EQ(CodesToSesion(nullptr, "A12345678", "B87654321", "000001", nullptr), PERFIL_NO_EXISTE);
  EXPECT_EQ(CodesToSesion(nullptr, "A12345678", "B87654321", "000002", nullptr), 0);
  ASSERT_EQ(BorrarPerfilSesion(" S1 "), 0);
  Perfil_sesion l;
  EXPECT_EQ(LeerPerfilSesion("S1", nullptr, &l), PERFIL_NO_EXISTE);
  // Deleting by name must also remove the session from the lookup by codes.
  EXPECT_EQ(CodesToSesion(nullptr, "A12345678", "B87654321", "000002", nullptr), PERFIL_NO_EXISTE);
}

// Several sessions written together are all written or none: a refused
// one (missing, or holding a control character) leaves the ones before it
// as they were, and its index is given.
TEST_F(SesionesTest, SeveralSessionsAreWrittenTogetherOrNotAtAll) {
  for (const char* n : {"S1", "S2"}) {
    // The second character of the name picks the application, so S1 and S2 do not share the same
    // three codes.
    Perfil_sesion r = Sesion(n, "A12345678", "B87654321", n[1] == '1' ? "000001" : "000002");
    ASSERT_EQ(AnadirPerfilSesion(n, &r), 0);
  }
  auto hora = [](const char* n) {
    Perfil_sesion l;
    // EXPECT is needed because ASSERT returns without a value, which does not compile in a lambda
    // that returns one. The same holds for the reading lambdas in the last test of the file.
    EXPECT_EQ(LeerPerfilSesion(n, nullptr, &l), 0) << n;
    return l.hora_inicio;
  };
  const struct {
    const char* caso;
    const char* segunda;  // the second record's name
    bool control;         // the second record holds a control character
    int rc;
  } casos[] = {{"missing", "S9", false, PERFIL_NO_EXISTE}, {"control", "S2", true, PERFIL_CLAVE}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    Perfil_sesion v[2];
    ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &v[0]), 0);
    ASSERT_EQ(LeerPerfilSesion("S2", nullptr, &v[1]), 0);
    const int antes = hora("S1");
    // The first record is valid and really changes. If the batch were written one by one, S1 would
    // already hold antes + 1 when the second record is refused.
    v[0].hora_inicio = antes + 1;
    v[1].hora_inicio = antes + 1;
    // The batch call takes no names, so each record is found by its own sesion field; "S9" makes
    // the second one missing.
    strcpy(v[1].sesion, c.segunda);
    if (c.control) strcpy(v[1].nombre_remoto, "B\x1B");
    // 9 is no index of a batch of two, so the value 1 below must have been set by the call.
    // Indexes count from zero.
    size_t fallida = 9;
    EXPECT_EQ(ModificarPerfilesSesion(v, 2, &fallida), c.rc);
    EXPECT_EQ(fallida, 1u);
    EXPECT_EQ(hora("S1"), antes);
  }
  Perfil_sesion v[2];
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &v[0]), 0);
  ASSERT_EQ(LeerPerfilSesion("S2", nullptr, &v[1]), 0);
  v[0].hora_inicio = v[1].hora_inicio = 1234;
  // The same kind of batch with two valid records is stored whole. The index pointer may be null
  // when the caller does not need it.
  EXPECT_EQ(ModificarPerfilesSesion(v, 2, nullptr), 0);
  EXPECT_EQ(hora("S1"), 1234);
  EXPECT_EQ(hora("S2"), 1234);
}

TEST_F(SesionesTest, PartialUpdateWritesOnlyTheSelectedFields) {
  Perfil_sesion guardado = Sesion("S1", "A12345678", "B87654321", "000001");
  ASSERT_EQ(AnadirPerfilSesion("S1", &guardado), 0);

  // A copy read earlier by the engine...
  Perfil_sesion copia;
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &copia), 0);
  // ...while an operator edits the stored profile.
  guardado.longitud_tampon = 8000;
  strcpy(guardado.label_clave_local, "NUEVA");
  ASSERT_EQ(ModificarPerfilSesion("S1", &guardado), 0);

  // The stale copy now differs from the store in its version, addresses, proxy flag and buffer
  // length. Each call below may take over just the group its mask selects.
  copia.num_version = 41;
  strcpy(copia.red.remotas[0].ip, "10.0.0.2");
  strcpy(copia.red.remotas[1].ip, "10.0.0.1");
  copia.red.proxy_quirven = 'S';
  copia.longitud_tampon = 1;

  ASSERT_EQ(ModificarCamposSesion(&copia, PERFIL_CAMPOS_VERSION), 0);
  Perfil_sesion l;
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &l), 0);
  // The expected record is the operator's version plus the one selected field. Comparing all bytes
  // shows that neither the old key label nor the buffer length of 1 came in from the copy.
  Perfil_sesion esperado = guardado;
  esperado.num_version = 41;
  EXPECT_EQ(memcmp(&l, &esperado, sizeof l), 0);

  ASSERT_EQ(ModificarCamposSesion(&copia, PERFIL_CAMPOS_DIRECCIONES), 0);
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &l), 0);
  // Only the address array is expected to move. The proxy flag sits in the same red block, so
  // copying the whole block would fail the comparison.
  memcpy(esperado.red.remotas, copia.red.remotas, sizeof esperado.red.remotas);
  EXPECT_EQ(memcmp(&l, &esperado, sizeof l), 0);  // the proxy flag and the edit survive
  EXPECT_EQ(l.longitud_tampon, 8000);
  EXPECT_STREQ(l.label_clave_local, "NUEVA");

  // A mask that selects nothing, or has a bit outside the known groups, is refused.
  EXPECT_EQ(ModificarCamposSesion(&copia, 0), PERFIL_CLAVE);
  EXPECT_EQ(ModificarCamposSesion(&copia, 4), PERFIL_CLAVE);
  // The record to update is found by the name inside the copy, so renaming the copy makes it point
  // at a session that does not exist.
  strcpy(copia.sesion, "OTRA");
  EXPECT_EQ(ModificarCamposSesion(&copia, PERFIL_CAMPOS_VERSION), PERFIL_NO_EXISTE);
}

TEST_F(SesionesTest, ScanVisitsEachSessionOnceInAStableOrder) {
  for (int i = 0; i < 5; ++i) {
    std::string n = std::string("S").append(std::to_string(i));
    Perfil_sesion r = Sesion(n.c_str(), "A12345678", "B87654321", ("00000" + std::to_string(i)).c_str());
    ASSERT_EQ(AnadirPerfilSesion(n.c_str(), &r), 0);
  }
  // Zero starts a scan from the beginning. Each call moves the cursor on, so the caller must keep
  // it unchanged between calls.
  uint64_t cursor = 0;
  Perfil_sesion l;
  std::vector<std::string> vistas;
  while (BuscarSecPerfilSesion(&l, &cursor) == 0) {
    vistas.push_back(l.sesion);
    // By now S0 and S1 have been seen. S0 must not come back after its modify, S3 must be missed
    // after its delete, and S9 must still be reached, which gives the order checked below.
    if (vistas.size() == 2) {
      // Changes during the scan: a modify keeps the record's place, a delete
      // removes one not yet seen, an add comes at the end.
      Perfil_sesion m;
      ASSERT_EQ(LeerPerfilSesion("S0", nullptr, &m), 0);
      m.num_version = 41;
      ASSERT_EQ(ModificarPerfilSesion("S0", &m), 0);
      ASSERT_EQ(BorrarPerfilSesion("S3"), 0);
      Perfil_sesion n = Sesion("S9", "A12345678", "B87654321", "000009");
      ASSERT_EQ(AnadirPerfilSesion("S9", &n), 0);
    }
  }
  EXPECT_EQ(vistas, (std::vector<std::string>{"S0", "S1", "S2", "S4", "S9"}));
  // Once the end is reached, a further call with the same cursor reports the end again instead of
  // starting over.
  EXPECT_EQ(BuscarSecPerfilSesion(&l, &cursor), PERFIL_NO_EXISTE);
}

TEST_F(SesionesTest, FilteredSessionList) {
  // Each row holds name, local code, remote code and application. No two rows share both codes, so
  // filters on either code or on both give different lists.
  const char* sesiones[][4] = {{"ALFA1", "A12345678", "B11111111", "000001"},
                               {"ALFA2", "A12345678", "B22222222", "000001"},
                               {"BETA1", "C12345678", "B11111111", "000001"}};
  for (auto& s : sesiones) {
    Perfil_sesion r = Sesion(s[0], s[1], s[2], s[3]);
    ASSERT_EQ(AnadirPerfilSesion(s[0], &r), 0);
  }
  struct Caso {
    const char* patron;
    const char* local;
    const char* remoto;
    std::vector<std::string> esperado;
  } casos[] = {
      {nullptr, nullptr, nullptr, {"ALFA1", "ALFA2", "BETA1"}},
      {"alfa", nullptr, nullptr, {"ALFA1", "ALFA2"}},
      {"*1", nullptr, nullptr, {"ALFA1", "BETA1"}},
      {"?ETA", "", "  ", {"BETA1"}},
      {nullptr, "a12345678", nullptr, {"ALFA1", "ALFA2"}},
      {nullptr, nullptr, "B11111111", {"ALFA1", "BETA1"}},
      {"ALFA", nullptr, "B11111111", {"ALFA1"}},
      {"GAMMA", nullptr, nullptr, {}},
  };
  // A pattern is open at its end, so "?ETA" finds BETA1, and case does not count. Null, empty and
  // blank codes all mean no filter, and the filters given must all match.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.patron ? c.patron : "(null)");
    // A pointer that is not null beforehand shows that an empty result really sets it to null. It
    // must be overwritten in every case, because it goes to free below.
    char* nombres = reinterpret_cast<char*>(1);
    int n = LeerListaSesionesFiltradas(&nombres, c.patron, c.local, c.remoto);
    ASSERT_EQ(n, static_cast<int>(c.esperado.size()));
    std::vector<std::string> vistos;
    // The names come as one block of 33-byte slots: the first at 0, the second at 33, the third at
    // 66.
    for (int i = 0; i < n; ++i) vistos.emplace_back(nombres + i * 33);
    EXPECT_EQ(vistos, c.esperado);
    if (n == 0) {
      EXPECT_EQ(nombres, nullptr);
    }
    // The caller owns the block and releases it with free; for an empty list this is free of null,
    // which does nothing.
    free(nombres);
  }
}

TEST_F(SesionesTest, DatabaseAndItsSideFilesAreReadableByTheGroupOnly) {
  mode_t anterior = umask(0);  // the modes must not depend on the caller's umask
  Perfil_local l;
  memset(&l, 0, sizeof l);
  // This first write creates the files checked below. EXPECT lets the test go on after a failure,
  // so the umask, which belongs to the whole process, is put back on the next line.
  EXPECT_EQ(AnadirPerfilLocal(&l), 0);
  umask(anterior);
  // The -wal and -shm files are SQLite's write-ahead log and its shared-memory index. They
  // normally go away when the last connection closes, so this check relies on the store still
  // having the database open.
  for (const char* f : {"cfg/perfiles.db", "cfg/perfiles.db-wal", "cfg/perfiles.db-shm"}) {
    SCOPED_TRACE(f);
    struct stat st;
    ASSERT_EQ(stat(inst_.path(f).c_str(), &st), 0);
    // The mask drops the file-type bits. 0640 is read and write for the owner, read for the group
    // and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

// A plain TEST, since it sets up its own installation and then points QVN_HOME at a directory that
// does not exist. Read, add and scan must all report PERFIL_ABRIR, so a caller can tell a store
// that cannot be opened from a record that is missing.
TEST(SesionesSinInstalacion, MissingConfigurationDirectoryGivesOpenError) {
  qvn::test::Installation inst;
  // Set after the installation is built, with 1 as the last argument so that a value already there
  // is replaced.
  setenv("QVN_HOME", inst.path("no-existe").c_str(), 1);
  Perfil_sesion r;
  memset(&r, 0, sizeof r);
  EXPECT_EQ(LeerPerfilSesion("S1", nullptr, &r), PERFIL_ABRIR);
  EXPECT_EQ(AnadirPerfilSesion("S1", &r), PERFIL_ABRIR);
  uint64_t cursor = 0;
  EXPECT_EQ(BuscarSecPerfilSesion(&r, &cursor), PERFIL_ABRIR);
}

}  // namespace

namespace {

// Sets one byte at `off` of a record to another value.
template <class T>
void OtroByte(T* r, size_t off) {
  auto* b = reinterpret_cast<unsigned char*>(r);
  // The byte always changes: 'Q' becomes 'R' and anything else becomes 'Q'. Both are printable, so
  // the write is not refused for a control character, and an empty name simply becomes "Q".
  b[off] = static_cast<unsigned char>(b[off] == 'Q' ? 'R' : 'Q');
}

}  // namespace

// Every save of a record a screen read (session, the sessions of one code
// pair together, the local profile, a remote or application profile) is
// made only while the stored record is, every byte, the one read: a byte
// another door changed in between (a field the screen shows, or one it
// does not) refuses it whole, and the other door's record stays.
TEST_F(SesionesTest, ASaveOfWhatWasReadRefusesAfterAnotherDoorsChange) {
  // S1 and S2 have the same local and remote codes and differ in application, which makes them the
  // pair saved together in one of the rows.
  Perfil_sesion s1 = Sesion("S1", "A12345678", "B87654321", "000001");
  Perfil_sesion s2 = Sesion("S2", "A12345678", "B87654321", "000002");
  ASSERT_EQ(AnadirPerfilSesion("S1", &s1), 0);
  ASSERT_EQ(AnadirPerfilSesion("S2", &s2), 0);
  Perfil_local l;
  memset(&l, 0, sizeof l);
  strcpy(l.codigo_local, "A12345678");
  ASSERT_EQ(AnadirPerfilLocal(&l), 0);
  RegistroPerfilG g;
  memset(&g, 0, sizeof g);
  g.tipo = 'R';
  strcpy(g.presentacion, "B87654321");
  strcpy(g.codigo_remoto, "B87654321");
  ASSERT_EQ(AnadirPerfilSesionZOP('R', "B87654321", &g), 0);

  // Each door: read, change what another door changes (the byte at
  // `off`), the screen's save against what it read, and the stored bytes.
  struct Puerta {
    const char* caso;
    size_t off;  // a byte the other door changes
    // Gives the stored bytes as a string, so records of different types, and the two sessions of a
    // pair, can be compared and passed on in the same way.
    std::function<std::string()> lee;
    std::function<void(size_t)> otra_puerta;
    // Saves a small change on condition that the store still holds leido, and returns the result
    // code.
    std::function<int(const std::string& leido)> guarda;
  };
  // The length is given explicitly, so zero bytes inside the record do not cut the copy short.
  auto como = [](const auto& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); };
  const Puerta puertas[] = {
      {"session, a shown field", offsetof(Perfil_sesion, nombre_remoto),
       [&] {
         Perfil_sesion r;
         EXPECT_EQ(LeerPerfilSesion("S1", nullptr, &r), 0);
         return como(r);
       },
       [&](size_t off) {
         Perfil_sesion r;
         ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &r), 0);
         OtroByte(&r, off);
         // No earlier record is passed, so this write is made without comparison, as by a door
         // that knows nothing of the screen.
         ASSERT_EQ(ModificarPerfilSesion("S1", &r), 0);
       },
       [&](const std::string& leido) {
         Perfil_sesion r, antes;
         // The bytes go back into a typed record through memcpy, then one field of a copy is
         // changed. antes must stay exactly as read, since it is what the store is compared with.
         memcpy(&antes, leido.data(), sizeof antes);
         r = antes;
         r.hora_inicio = antes.hora_inicio + 1;
         return ModificarPerfilSesion("S1", &r, &antes);
       }},
      {"session, its key block", offsetof(Perfil_sesion, label_clave_local), nullptr, nullptr, nullptr},
      {"sessions of a code pair, the second", offsetof(Perfil_sesion, hora_fin),
       [&] {
         // The two records lie one after the other in the string. The other door changes only the
         // second, so comparing just the first with what was read would let the save through.
         Perfil_sesion r[2];
         EXPECT_EQ(LeerPerfilSesion("S1", nullptr, &r[0]), 0);
         EXPECT_EQ(LeerPerfilSesion("S2", nullptr, &r[1]), 0);
         return std::string(reinterpret_cast<const char*>(r), sizeof r);
       },
       [&](size_t off) {
         Perfil_sesion r;
         ASSERT_EQ(LeerPerfilSesion("S2", nullptr, &r), 0);
         OtroByte(&r, off);
         ASSERT_EQ(ModificarPerfilSesion("S2", &r), 0);
       },
       [&](const std::string& leido) {
         Perfil_sesion antes[2], r[2];
         memcpy(antes, leido.data(), sizeof antes);
         memcpy(r, antes, sizeof r);
         r[0].hora_inicio = r[1].hora_inicio = antes[0].hora_inicio + 1;
         size_t fallida = 9;
         // antes runs parallel to r: each entry is the earlier state of the record at the same
         // index.
         return ModificarPerfilesSesion(r, 2, &fallida, antes);
       }},
      {"local profile", offsetof(Perfil_local, nombre_local),
       [&] {
         Perfil_local r;
         EXPECT_EQ(LeerPerfilLocal(&r), 0);
         return como(r);
       },
       [&](size_t off) {
         Perfil_local r;
         ASSERT_EQ(LeerPerfilLocal(&r), 0);
         OtroByte(&r, off);
         ASSERT_EQ(ModificarPerfilLocal(&r), 0);
       },
       [&](const std::string& leido) {
         Perfil_local r, antes;
         memcpy(&antes, leido.data(), sizeof antes);
         r = antes;
         r.num_max_sesiones = antes.num_max_sesiones + 1;
         return ModificarPerfilLocal(&r, &antes);
       }},
      {"remote profile", offsetof(RegistroPerfilG, descripcion_remoto),
       [&] {
         RegistroPerfilG r;
         EXPECT_EQ(LeerPerfilSesionZOP('R', "B87654321", &r), 0);
         return como(r);
       },
       [&](size_t off) {
         RegistroPerfilG r;
         ASSERT_EQ(LeerPerfilSesionZOP('R', "B87654321", &r), 0);
         OtroByte(&r, off);
         ASSERT_EQ(ModificarPerfilSesionZOP('R', "B87654321", &r), 0);
       },
       [&](const std::string& leido) {
         RegistroPerfilG r, antes;
         memcpy(&antes, leido.data(), sizeof antes);
         r = antes;
         // Switches between "E" and "A" according to what was read, so the saved record always
         // differs from the stored one.
         strcpy(r.ascii_ebcdic, antes.ascii_ebcdic[0] == 'E' ? "A" : "E");
         return ModificarPerfilSesionZOP('R', "B87654321", &r, &antes);
       }},
  };
  // Remembers the last row that had its own functions. The first row must have them, or the lookup
  // below would dereference null.
  const Puerta* anterior = nullptr;
  for (const Puerta& p0 : puertas) {
    // A row without functions is its predecessor's door at another byte.
    const Puerta& p = p0.lee ? p0 : *anterior;
    if (p0.lee) anterior = &p0;
    SCOPED_TRACE(p0.caso);
    const std::string leido = p.lee();
    // The offset comes from the row itself, even when the functions are those of an earlier row.
    p.otra_puerta(p0.off);
    const std::string de_la_otra = p.lee();
    // If the other door had changed nothing, the refusal below would prove nothing, so the test
    // stops here.
    ASSERT_NE(de_la_otra, leido);
    EXPECT_EQ(p.guarda(leido), PERFIL_CAMBIADO);
    EXPECT_EQ(p.lee(), de_la_otra);
    // Read again, the save goes through.
    EXPECT_EQ(p.guarda(de_la_otra), 0);
    // The save changed the store, so the 0 above was a real write. The next row reads afresh and
    // can start from whatever this one left.
    EXPECT_NE(p.lee(), de_la_otra);
  }
}
