// Management profiles and emission-file entries.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"
#include "platform/perfil/tests/como_antes.h"

namespace {

using qvn::test::Hex;
using qvn::test::InstallationTest;

std::string Bytes(const void* p, size_t off, size_t n) {
  return Hex(std::string(static_cast<const char*>(p) + off, n));
}

// A management record whose unnamed bytes hold a pattern, so a round trip
// shows that they are kept as given.
RegistroPerfilG PerfilG(char tipo, const char* nombre, const char* local, const char* remoto, const char* aplic) {
  RegistroPerfilG r;
  auto* b = reinterpret_cast<unsigned char*>(&r);
  for (size_t i = 0; i < sizeof r; ++i) b[i] = static_cast<unsigned char>('a' + i % 26);
  r.tipo = tipo;
  memset(r.presentacion, 0, sizeof r.presentacion);
  strcpy(r.presentacion, nombre);
  memset(r.codigo_local, 0, sizeof r.codigo_local);
  strcpy(r.codigo_local, local);
  memset(r.codigo_remoto, 0, sizeof r.codigo_remoto);
  strcpy(r.codigo_remoto, remoto);
  memset(r.aplic, 0, sizeof r.aplic);
  strcpy(r.aplic, aplic);
  memcpy(r.ver_zop_remota, "52\0\0", 5);
  memcpy(r.num_sesiones_qvn, "01", 3);
  memset(r.aplic_qvn, 0, sizeof r.aplic_qvn);
  strcpy(r.aplic_qvn[0], "000001");
  return r;
}

RegistroFicheroG Fichero(const char* presentacion, const char* nombre) {
  RegistroFicheroG f;
  memset(&f, 0, sizeof f);
  f.tipo = 'F';
  strcpy(f.presentacion, presentacion);
  strcpy(f.nombre_fichero, nombre);
  strcpy(f.formato, "F");
  strcpy(f.longitud_registro, "00080");
  strcpy(f.alfabeto, "A");
  strcpy(f.traducir, "N");
  strcpy(f.compresion, "N");
  strcpy(f.delimitador, "D");
  return f;
}

class GestionTest : public InstallationTest {};

TEST_F(GestionTest, EveryKindRoundTripsByteExactUnderItsOwnKey) {
  for (char tipo : {'P', 'R', 'A'}) {
    SCOPED_TRACE(tipo);
    RegistroPerfilG r = PerfilG(tipo, "PRES1", "A12345678", "B87654321", "123456");
    ASSERT_EQ(AnadirPerfilSesionZOP(tipo, "PRES1", &r), 0);
    RegistroPerfilG l;
    ASSERT_EQ(LeerPerfilSesionZOP(tipo, "PRES1", &l), 0);
    EXPECT_EQ(memcmp(&l, &r, sizeof r), 0);
    EXPECT_EQ(Bytes(&l, 0, 1), Hex(std::string(1, tipo)));
    EXPECT_EQ(Bytes(&l, 1, 6), "505245533100");          // PRESENTACION
    EXPECT_EQ(Bytes(&l, 28, 10), "41313233343536373800"); // CODIGO LOCAL
    EXPECT_EQ(Bytes(&l, 38, 10), "42383736353433323100"); // CODIGO REMOTO
    EXPECT_EQ(Bytes(&l, 48, 7), "31323334353600");       // APLIC
    EXPECT_EQ(Bytes(&l, 87, 3), "353200");               // VER ZOP REMOTA
    EXPECT_EQ(Bytes(&l, 583, 3), "303100");              // NUM SESIONES QVN
    EXPECT_EQ(Bytes(&l, 586, 7), "30303030303100");      // APLIC QVN[0]
  }
  // Kinds are separate key spaces; the kind letter is taken in either case.
  RegistroPerfilG l;
  ASSERT_EQ(LeerPerfilSesionZOP('r', "pres1", &l), 0);
  EXPECT_EQ(l.tipo, 'R');
  EXPECT_EQ(LeerPerfilPresentacion("  pres1 ", &l), 0);
  EXPECT_EQ(l.tipo, 'P');
  EXPECT_EQ(LeerPerfilSesionZOP('X', "PRES1", &l), PERFIL_CLAVE);
}

TEST_F(GestionTest, WriteErrors) {
  RegistroPerfilG r = PerfilG('P', "PRES1", "A12345678", "B87654321", "123456");
  EXPECT_EQ(ModificarPerfilSesionZOP('P', "PRES1", &r), PERFIL_NO_EXISTE);
  EXPECT_EQ(BorrarPerfilSesionZOP('P', "PRES1"), PERFIL_NO_EXISTE);
  ASSERT_EQ(AnadirPerfilSesionZOP('P', "PRES1", &r), 0);
  EXPECT_EQ(AnadirPerfilSesionZOP('P', "pres1  ", &r), PERFIL_EXISTE);

  struct Caso {
    const char* que;
    void (*estropear)(RegistroPerfilG&);
    const char* nombre;
  } casos[] = {
      {"key with line feed", [](RegistroPerfilG&) {}, "P2\nX"},
      {"key longer than 26", [](RegistroPerfilG&) {}, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1"},
      {"blank key", [](RegistroPerfilG&) {}, "    "},
      {"record name", [](RegistroPerfilG& x) { x.presentacion[0] = '\n'; }, "PRES1"},
      {"remote code", [](RegistroPerfilG& x) { x.codigo_remoto[1] = '\r'; }, "PRES1"},
      {"protocol application", [](RegistroPerfilG& x) { strcpy(x.aplic_qvn[7], "00\x01"); }, "PRES1"},
      {"description", [](RegistroPerfilG& x) { strcpy(x.descripcion_aplic, "linea\n"); }, "PRES1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    RegistroPerfilG x = PerfilG('P', "P2", "A12345678", "B87654321", "123456");
    c.estropear(x);
    EXPECT_EQ(AnadirPerfilSesionZOP('P', c.nombre, &x), PERFIL_CLAVE);
    EXPECT_EQ(ModificarPerfilSesionZOP('P', c.nombre, &x), PERFIL_CLAVE);
  }
  RegistroPerfilG l;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES1", &l), 0);
  EXPECT_EQ(memcmp(&l, &r, sizeof r), 0);
}

TEST_F(GestionTest, EntriesAreNumberedInOrderUpToOneHundred) {
  RegistroFicheroG f = Fichero("PRES1", "/datos/a.txt");
  ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  EXPECT_STREQ(f.orden_fichero, "1");
  f = Fichero("PRES1", "/datos/b.txt");
  ASSERT_EQ(AnadirFicheroZOP("pres1 ", &f), 0);
  EXPECT_STREQ(f.orden_fichero, "2");
  EXPECT_EQ(GetNumOfFiles("PRES1"), 2);

  // Stored bytes, ORDEN FICHERO included.
  unsigned long n = 0;
  RegistroFicheroG l;
  ASSERT_EQ(LeerFicheroZOP("PRES1", &n, &l), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Bytes(&l, 0, 1), "46");
  EXPECT_EQ(Bytes(&l, 28, 13), "2f6461746f732f612e74787400");
  EXPECT_EQ(Bytes(&l, 284, 16), "46003030303830004100" "4e004e004400");
  EXPECT_EQ(Bytes(&l, 300, 2), "3100");

  // Deleting the last entry frees its number; a gap in the middle stays.
  ASSERT_EQ(BorrarFicheroZOP(2, "PRES1"), 0);
  f = Fichero("PRES1", "/datos/c.txt");
  ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  EXPECT_STREQ(f.orden_fichero, "2");
  for (int i = 3; i <= 100; ++i) {
    f = Fichero("PRES1", ("x" + std::to_string(i)).c_str());
    ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0) << i;
  }
  f = Fichero("PRES1", "x");
  EXPECT_EQ(AnadirFicheroZOP("PRES1", &f), PERFIL_EXISTE);
  ASSERT_EQ(BorrarFicheroZOP(50, "PRES1"), 0);
  EXPECT_EQ(AnadirFicheroZOP("PRES1", &f), PERFIL_EXISTE);
  EXPECT_EQ(GetNumOfFiles("PRES1"), 99);
}

// A presentation lists each NOMBRE FICHERO once (the loader would send a
// file listed twice twice), at add and at modify; names compare as bytes.
TEST_F(GestionTest, AFileIsListedOncePerPresentation) {
  for (const char* n : {"/datos/a", "/datos/b", "/datos/a ", "/datos/A"}) {
    RegistroFicheroG f = Fichero("PRES1", n);
    ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0) << n;
  }
  RegistroFicheroG otra = Fichero("PRES2", "/datos/a");
  EXPECT_EQ(AnadirFicheroZOP("PRES2", &otra), 0);  // another presentation may list it

  RegistroFicheroG f = Fichero("PRES1", "/datos/a");
  EXPECT_EQ(AnadirFicheroZOP(" pres1", &f), PERFIL_REPETIDO);
  EXPECT_EQ(GetNumOfFiles("PRES1"), 4);
  EXPECT_EQ(EntradaConFichero("PRES1", f, 0), 1u);
  EXPECT_EQ(MotivoFicheroRepetido("pres1 ", f, 0), "PRESENTACION pres1: NOMBRE FICHERO /datos/a ya en su fichero 1");
  EXPECT_STREQ(GetFileErrorText(PERFIL_REPETIDO), "fichero ya en la presentacion");

  // Entry 2 may keep its own name, not take entry 1's.
  f = Fichero("PRES1", "/datos/b");
  EXPECT_EQ(ModificarFicheroZOP("PRES1", 2, &f), 0);
  f = Fichero("PRES1", "/datos/a");
  EXPECT_EQ(ModificarFicheroZOP("PRES1", 2, &f), PERFIL_REPETIDO);
  EXPECT_EQ(MotivoFicheroRepetido("PRES1", f, 2), "PRESENTACION PRES1: NOMBRE FICHERO /datos/a ya en su fichero 1");
  EXPECT_EQ(MotivoFicheroRepetido("PRES1", f, 1), "");
  unsigned long n = 2;
  RegistroFicheroG l;
  ASSERT_EQ(LeerFicheroZOP("PRES1", &n, &l), 0);
  EXPECT_STREQ(l.nombre_fichero, "/datos/b");

  // A free slot (a name beginning with a blank) matches none.
  for (int i = 0; i < 2; ++i) {
    f = Fichero("PRES1", " ");
    EXPECT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  }
}

// A presentation's list saved as a whole: the one-entry rule is checked on
// the list as it ends, so a swap or a row taking the name another row gives
// up is saved; a list that repeats a file, or one saved after another door
// added, removed or changed an entry or the record since the door read
// them (compared every entry, every byte), changes nothing (neither the
// entries nor the record saved with them).
TEST_F(GestionTest, AListIsSavedWholeOrNotAtAll) {
  auto lista = [](const char* p) {
    std::vector<std::string> v;
    unsigned long n = 0;
    RegistroFicheroG f;
    while (LeerFicheroZOP(p, &n, &f) == 0) v.push_back(std::string(f.nombre_fichero) + "#" + f.orden_fichero);
    return v;
  };
  auto filas = [](std::vector<std::pair<const char*, const char*>> nombres) {
    std::vector<RegistroFicheroG> v;
    for (const auto& [nombre, orden] : nombres) {
      v.push_back(Fichero("PRES1", nombre));
      strcpy(v.back().orden_fichero, orden);
    }
    return v;
  };
  auto anade = [](const char* nombre) {
    RegistroFicheroG f = Fichero("PRES1", nombre);
    ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  };
  const struct {
    const char* caso;
    std::vector<std::pair<const char*, const char*>> filas;  // name and number read
    int rc;
    std::vector<std::string> queda;
    size_t fila, otra;
    std::function<void()> otra_puerta = nullptr;  // between the read and the save
    bool alta_leida = false;            // the door read nothing (an alta's reading)
  } casos[] = {
      {"swap", {{"/d/b", "1"}, {"/d/a", "2"}}, 0, {"/d/b#1", "/d/a#2"}, 9, 9},
      {"row 1 takes row 2's name, row 2 blanked", {{"/d/b", "1"}}, 0, {"/d/b#1"}, 9, 9},
      {"row 1 b, row 2 c", {{"/d/b", "1"}, {"/d/c", "2"}}, 0, {"/d/b#1", "/d/c#2"}, 9, 9},
      {"new row after a removed one", {{"/d/a", "1"}, {"/d/c", ""}}, 0, {"/d/a#1", "/d/c#2"}, 9, 9},
      {"repeated file", {{"/d/b", "1"}, {"/d/c", ""}, {"/d/b", "2"}}, PERFIL_REPETIDO, {"/d/a#1", "/d/b#2"}, 2, 0},
      {"repeated new rows", {{"/d/x", ""}, {"/d/x", ""}, {"/d/y", ""}}, PERFIL_REPETIDO, {"/d/a#1", "/d/b#2"}, 1, 0},
      {"control in a name", {{"/d/a", "1"}, {"/d/\x01", "2"}}, PERFIL_CLAVE, {"/d/a#1", "/d/b#2"}, 1, 1},
      {"free slots match none", {{" ", ""}, {" ", ""}, {"/d/a", "1"}}, 0, {" #2", " #3", "/d/a#1"}, 9, 9},
      {"entry 3 added after the read", {{"/d/a", "1"}}, PERFIL_CAMBIADO, {"/d/a#1", "/d/b#2", "/d/c#3"}, 1, 1,
       [&] { anade("/d/c"); }},
      {"entry 2 removed after the read", {{"/d/a", "1"}, {"/d/b", "2"}, {"/d/c", ""}}, PERFIL_CAMBIADO, {"/d/a#1"}, 3,
       3, [] { ASSERT_EQ(BorrarFicheroZOP(2, "PRES1"), 0); }},
      // The numbers stored are those read, the entry under one is another.
      {"entry 2 removed and another added as 2", {{"/d/e", "1"}, {"/d/b", "2"}}, PERFIL_CAMBIADO,
       {"/d/a#1", "/d/f#2"}, 2, 2,
       [&] {
         ASSERT_EQ(BorrarFicheroZOP(2, "PRES1"), 0);
         anade("/d/f");
       }},
      {"entry 2 changed in place", {{"/d/e", "1"}, {"/d/b", "2"}}, PERFIL_CAMBIADO, {"/d/a#1", "/d/x#2"}, 2, 2,
       [] {
         RegistroFicheroG f = Fichero("PRES1", "/d/x");
         ASSERT_EQ(ModificarFicheroZOP("PRES1", 2, &f), 0);
       }},
      {"the record changed", {{"/d/e", "1"}, {"/d/b", "2"}}, PERFIL_CAMBIADO, {"/d/a#1", "/d/b#2"}, 2, 2,
       [] {
         RegistroPerfilG otro;
         ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES1", &otro), 0);
         strcpy(otro.descripcion_remoto, "OTRA PUERTA");
         ASSERT_EQ(ModificarPerfilSesionZOP('P', "PRES1", &otro), 0);
       }},
      {"an alta reads none", {{"/d/c", ""}}, PERFIL_CAMBIADO, {"/d/a#1", "/d/b#2"}, 1, 1, nullptr, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    BorrarPerfilSesionZOP('P', "PRES1");
    RegistroPerfilG r = PerfilG('P', "PRES1", "A12345678", "B87654321", "123456");
    const std::vector<RegistroFicheroG> antes = filas({{"/d/a", ""}, {"/d/b", ""}});
    ASSERT_EQ(GuardarFicherosZOP("PRES1", &r, true, nullptr, {}, antes.data(), antes.size(), nullptr, nullptr), 0);
    ASSERT_EQ(lista("PRES1"), (std::vector<std::string>{"/d/a#1", "/d/b#2"}));
    // What the door reads: the record and its entries.
    RegistroPerfilG leido;
    ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES1", &leido), 0);
    std::vector<RegistroFicheroG> leidos;
    unsigned long cursor = 0;
    for (RegistroFicheroG f; !c.alta_leida && LeerFicheroZOP("PRES1", &cursor, &f) == 0;) leidos.push_back(f);
    if (c.otra_puerta) c.otra_puerta();
    RegistroPerfilG despues;
    ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES1", &despues), 0);
    std::vector<RegistroFicheroG> v = filas(c.filas);
    RegistroPerfilG cambiado = leido;
    strcpy(cambiado.descripcion_aplic, "CAMBIADA");
    size_t fila = 9, otra = 9;
    EXPECT_EQ(GuardarFicherosZOP(" pres1", &cambiado, false, &leido, leidos, v.data(), v.size(), &fila, &otra), c.rc);
    std::vector<std::string> queda = lista("PRES1");
    std::sort(queda.begin(), queda.end(), [](const std::string& a, const std::string& b) {
      return a.substr(a.find('#')) < b.substr(b.find('#'));
    });
    std::vector<std::string> esperado = c.queda;
    std::sort(esperado.begin(), esperado.end(), [](const std::string& a, const std::string& b) {
      return a.substr(a.find('#')) < b.substr(b.find('#'));
    });
    EXPECT_EQ(queda, esperado);
    EXPECT_EQ(fila, c.fila);
    EXPECT_EQ(otra, c.otra);
    RegistroPerfilG queda_perfil;
    ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES1", &queda_perfil), 0);
    const RegistroPerfilG& debe = c.rc == 0 ? cambiado : despues;
    EXPECT_EQ(memcmp(&queda_perfil, &debe, sizeof debe), 0);
  }
  // An alta of a name taken adds nothing; one of a new name stores the
  // record and its list together.
  RegistroPerfilG r = PerfilG('P', "PRES2", "A12345678", "B87654321", "123457");
  const std::vector<RegistroFicheroG> uno = filas({{"/d/z", ""}});
  EXPECT_EQ(GuardarFicherosZOP("PRES1", &r, true, nullptr, {}, uno.data(), uno.size(), nullptr, nullptr),
            PERFIL_EXISTE);
  EXPECT_EQ(GuardarFicherosZOP("PRES2", &r, true, nullptr, {}, uno.data(), uno.size(), nullptr, nullptr), 0);
  EXPECT_EQ(lista("PRES2"), (std::vector<std::string>{"/d/z#1"}));
}

// Two spellings of one file are one entry: the name is stored in its
// normal form, and compared so against every entry, one an earlier build
// stored in another spelling too; the refusal names the entry's spelling.
TEST_F(GestionTest, AnotherSpellingOfAListedFileIsRefused) {
  const std::string d = inst_.path("datos");
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0755), 0);
  RegistroFicheroG f = Fichero("PRES1", (d + "/./t.txt").c_str());
  ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  EXPECT_EQ(std::string(f.nombre_fichero), d + "/t.txt");  // as stored
  f = Fichero("PRES1", "/otros/u.txt");
  ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);

  for (const std::string& otra : {d + "/t.txt", d + "//t.txt", d + "/sub/../t.txt", "/" + d + "/sub/./../t.txt"}) {
    SCOPED_TRACE(otra);
    f = Fichero("PRES1", otra.c_str());
    EXPECT_EQ(AnadirFicheroZOP("PRES1", &f), PERFIL_REPETIDO);
    EXPECT_EQ(ModificarFicheroZOP("PRES1", 2, &f), PERFIL_REPETIDO);
    const std::string visto = otra == d + "/t.txt" ? "" : " (" + d + "/t.txt)";
    EXPECT_EQ(MotivoFicheroRepetido("PRES1", f, 0),
              "PRESENTACION PRES1: NOMBRE FICHERO " + otra + " ya en su fichero 1" + visto);
  }
  EXPECT_EQ(GetNumOfFiles("PRES1"), 2);
  // Where ".." cannot be resolved it stays, and names another path.
  f = Fichero("PRES1", (d + "/falta/../t.txt").c_str());
  EXPECT_EQ(ModificarFicheroZOP("PRES1", 2, &f), 0);

  // An entry an earlier build stored as typed.
  f = Fichero("PRES1", "/otros//v.txt");
  qvn::test::EscribeFicheroComoAntes(inst_.home(), "PRES1", 2, f);
  f = Fichero("PRES1", "/otros/./v.txt");
  EXPECT_EQ(AnadirFicheroZOP("PRES1", &f), PERFIL_REPETIDO);
  EXPECT_EQ(MotivoFicheroRepetido("PRES1", f, 0),
            "PRESENTACION PRES1: NOMBRE FICHERO /otros/./v.txt ya en su fichero 2 (/otros//v.txt)");
  // Rewritten, it is stored in the normal form.
  EXPECT_EQ(ModificarFicheroZOP("PRES1", 2, &f), 0);
  unsigned long n = 2;
  RegistroFicheroG l;
  ASSERT_EQ(LeerFicheroZOP("PRES1", &n, &l), 0);
  EXPECT_STREQ(l.nombre_fichero, "/otros/v.txt");

  // A name that ends as a directory's lists no file, whatever door brings it.
  for (const std::string& directorio : {d + "/t.txt/", d + "/t.txt/.", d + "/sub/..", std::string("datos/..")}) {
    SCOPED_TRACE(directorio);
    f = Fichero("PRES1", directorio.c_str());
    EXPECT_EQ(AnadirFicheroZOP("PRES1", &f), PERFIL_CLAVE);
    EXPECT_EQ(ModificarFicheroZOP("PRES1", 2, &f), PERFIL_CLAVE);
  }
  // A relative name is stored as typed and compared as the load reaches it
  // from the server's directory.
  f = Fichero("PRES1", "datos/sub/../t.txt");
  ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  EXPECT_STREQ(f.nombre_fichero, "datos/sub/../t.txt");
  f = Fichero("PRES1", "datos//t.txt");
  EXPECT_EQ(AnadirFicheroZOP("PRES1", &f), PERFIL_REPETIDO);
  EXPECT_EQ(MotivoFicheroRepetido("PRES1", f, 0),
            "PRESENTACION PRES1: NOMBRE FICHERO datos//t.txt ya en su fichero 3 (datos/sub/../t.txt)");
  EXPECT_EQ(GetNumOfFiles("PRES1"), 3);
}

TEST_F(GestionTest, ReadingEntriesFollowsTheNextNumber) {
  for (const char* nombre : {"a", "b", "c", "d"}) {
    RegistroFicheroG f = Fichero("PRES1", nombre);
    ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  }
  RegistroFicheroG otra = Fichero("PRES2", "z");
  ASSERT_EQ(AnadirFicheroZOP("PRES2", &otra), 0);
  ASSERT_EQ(BorrarFicheroZOP(2, "PRES1"), 0);

  // One presentation: entries in entry order, gaps skipped.
  std::vector<std::string> vistos;
  unsigned long n = 0;
  RegistroFicheroG l;
  while (LeerFicheroZOP("PRES1", &n, &l) == 0) vistos.push_back(std::string(l.nombre_fichero) + l.orden_fichero);
  EXPECT_EQ(vistos, (std::vector<std::string>{"a1", "c3", "d4"}));
  n = 3;
  ASSERT_EQ(LeerFicheroZOP("PRES1", &n, &l), 0);
  EXPECT_STREQ(l.nombre_fichero, "c");
  n = 5;
  EXPECT_EQ(LeerFicheroZOP("PRES1", &n, &l), PERFIL_NO_EXISTE);
  n = 0;
  EXPECT_EQ(LeerFicheroZOP("NADA", &n, &l), PERFIL_NO_EXISTE);

  // All presentations: every entry once.
  vistos.clear();
  n = 0;
  while (LeerFicheroZOP("", &n, &l) == 0) vistos.push_back(std::string(l.presentacion) + ":" + l.nombre_fichero);
  EXPECT_EQ(vistos, (std::vector<std::string>{"PRES1:a", "PRES1:c", "PRES1:d", "PRES2:z"}));

  // Modify keeps the number; unknown numbers are refused.
  RegistroFicheroG m = Fichero("PRES1", "nuevo");
  strcpy(m.orden_fichero, "77");
  ASSERT_EQ(ModificarFicheroZOP("PRES1", 3, &m), 0);
  n = 3;
  ASSERT_EQ(LeerFicheroZOP("PRES1", &n, &l), 0);
  EXPECT_STREQ(l.nombre_fichero, "nuevo");
  EXPECT_STREQ(l.orden_fichero, "3");
  EXPECT_EQ(ModificarFicheroZOP("PRES1", 2, &m), PERFIL_NO_EXISTE);
  EXPECT_EQ(BorrarFicheroZOP(2, "PRES1"), PERFIL_NO_EXISTE);
  m.nombre_fichero[0] = '\n';
  EXPECT_EQ(ModificarFicheroZOP("PRES1", 3, &m), PERFIL_CLAVE);
  EXPECT_EQ(AnadirFicheroZOP("PRES1", &m), PERFIL_CLAVE);
}

TEST_F(GestionTest, DeletingAPresentationTakesItsEntries) {
  RegistroPerfilG p = PerfilG('P', "PRES1", "A12345678", "B87654321", "123456");
  ASSERT_EQ(AnadirPerfilSesionZOP('P', "PRES1", &p), 0);
  ASSERT_EQ(AnadirPerfilSesionZOP('R', "PRES1", &p), 0);
  RegistroFicheroG f = Fichero("PRES1", "a");
  ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  // A remote of the same name is another profile: its removal keeps them.
  ASSERT_EQ(BorrarPerfilSesionZOP('R', "PRES1"), 0);
  EXPECT_EQ(GetNumOfFiles("PRES1"), 1);
  ASSERT_EQ(BorrarPerfilSesionZOP('P', "PRES1"), 0);
  EXPECT_EQ(GetNumOfFiles("PRES1"), 0);
  ASSERT_EQ(AnadirPerfilSesionZOP('P', "PRES1", &p), 0);
  unsigned long n = 0;
  EXPECT_EQ(LeerFicheroZOP("PRES1", &n, &f), PERFIL_NO_EXISTE);
}

TEST_F(GestionTest, ScanAndFilteredList) {
  struct {
    char tipo;
    const char* nombre;
    const char* local;
    const char* remoto;
  } perfiles[] = {{'P', "NOMINAS", "A12345678", "B11111111"},
                  {'R', "REMOTO1", "A12345678", "B11111111"},
                  {'P', "RECIBOS", "A12345678", "B22222222"},
                  {'A', "NOMAPL", "C12345678", "B11111111"}};
  for (auto& p : perfiles) {
    RegistroPerfilG r = PerfilG(p.tipo, p.nombre, p.local, p.remoto, "123456");
    ASSERT_EQ(AnadirPerfilSesionZOP(p.tipo, p.nombre, &r), 0);
  }
  uint64_t cursor = 0;
  RegistroPerfilG l;
  std::string vistos;
  while (BuscarSecPerfilSesionZOP(&l, &cursor) == 0) vistos += std::string(1, l.tipo) + l.presentacion + " ";
  EXPECT_EQ(vistos, "PNOMINAS RREMOTO1 PRECIBOS ANOMAPL ");

  struct Caso {
    const char* patron;
    const char* local;
    const char* remoto;
    std::string esperado;
  } casos[] = {
      {nullptr, nullptr, nullptr, "PNOMINAS RREMOTO1 PRECIBOS ANOMAPL "},
      {"NOM", nullptr, nullptr, "PNOMINAS ANOMAPL "},
      {"re*1", nullptr, nullptr, "RREMOTO1 "},
      {nullptr, "A12345678", "b11111111", "PNOMINAS RREMOTO1 "},
      {"X", nullptr, nullptr, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.patron ? c.patron : "(null)");
    ItemListaPerfilG* items = nullptr;
    int n = LeerListaPresentacionesFiltradas(&items, c.patron, c.local, c.remoto);
    ASSERT_GE(n, 0);
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(1, items[i].tipo) + items[i].nombre + " ";
    EXPECT_EQ(s, c.esperado);
    if (n > 0) {
      EXPECT_STREQ(items[0].codigo_local, c.local ? c.local : "A12345678");
      EXPECT_STREQ(items[0].aplic, "123456");
    }
    free(items);
  }
}

}  // namespace
