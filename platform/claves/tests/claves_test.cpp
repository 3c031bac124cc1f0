// The key-management store: subsystems kept across processes, the active
// key version and key labels that the converters and the engine ask for.
#include "platform/claves/claves.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/testkit/testkit.h"
#include "platform/claves/tests/subsistema_prueba.h"

namespace {

using qvn::test::InstallationTest;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

constexpr auto Sub = SubsistemaPrueba;

void Slot(SubsistemaGC* r, int slot, int estado, int version) {
  VersionClaveGC v{};
  v.estado = static_cast<int16_t>(estado);
  v.version = static_cast<int16_t>(version);
  v.longitud = 2048;
  std::snprintf(v.creacion, sizeof v.creacion, "20260101120000");
  GCPonVersion(r, slot, v);
}

CodigosSubsistemaGC Codigos(const char* local, const char* remoto, char letra) {
  CodigosSubsistemaGC c{};
  std::snprintf(c.local, sizeof c.local, "%s", local);
  std::snprintf(c.remoto, sizeof c.remoto, "%s", remoto);
  c.letra = letra;
  return c;
}

std::string Texto(int code) {
  char t[256];
  GCDameTextoError(code, t, sizeof t);
  return t;
}

class ClavesTest : public InstallationTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(GCInit(), 0);
    // Own RSA subsystem of entity A00000001, letter P, versions 3 (active) and 4 (cancelled).
    SubsistemaGC propio = Sub('L', "A00000001", GC_REMOTO_PROPIO, 'P', "PROPIOA00001");
    Slot(&propio, 0, GC_ESTADO_ACTIVA_PROPIA, 3);
    Slot(&propio, 1, GC_ESTADO_ANULADA, 4);
    ASSERT_EQ(GCGenerarSubsistema(&propio), 0);
    // Its association with B00000002: version 3 confirmed (active), 5 active too (later slot wins).
    SubsistemaGC asoc = Sub('L', "A00000001", "B00000002", 'P', "PROPIOA00001");
    Slot(&asoc, 0, GC_ESTADO_ACTIVA, 3);
    Slot(&asoc, 1, GC_ESTADO_EXPORTAR, 4);
    Slot(&asoc, 2, GC_ESTADO_ACTIVA, 5);
    ASSERT_EQ(GCGenerarSubsistema(&asoc), 0);
    // Remote subsystem of B00000002, letter R: version 7 active, 6 cancelled.
    SubsistemaGC remoto = Sub('R', "A00000001", "B00000002", 'R', "REMOTOB00002");
    Slot(&remoto, 0, GC_ESTADO_ANULADA, 6);
    Slot(&remoto, 1, GC_ESTADO_ACTIVA, 7);
    ASSERT_EQ(GCGenerarSubsistema(&remoto), 0);
  }
};

TEST_F(ClavesTest, ActiveVersionAndLabels) {
  struct Case {
    char tipo;
    const char* local;
    const char* remoto;
    char letra;
    int version;        // GCDameVersionClaveActiva
    const char* label;  // its label
  };
  const Case cases[] = {
      {'L', "A00000001", "B00000002", 'P', 5, "PROPIOA0000105"},
      {'L', "A00000001", GC_REMOTO_PROPIO, 'P', 3, "PROPIOA0000103"},
      {'R', "A00000001", "B00000002", 'R', 7, "REMOTOB0000207"},
      {'R', "A00000001", "B00000002", 'P', GC_ERR_NO_ENCONTRADO, ""},
      {'L', "A00000001", "C00000003", 'P', GC_ERR_NO_ENCONTRADO, ""},
      {'X', "A00000001", "B00000002", 'P', GC_ERR_ARGUMENTO, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.tipo) + c.remoto + c.letra);
    const CodigosSubsistemaGC cod = Codigos(c.local, c.remoto, c.letra);
    char label[GC_LABEL_VERSION] = "untouched";
    EXPECT_EQ(GCDameVersionClaveActiva(c.tipo, 0, &cod, label), c.version);
    if (c.version > 0) {
      EXPECT_STREQ(label, c.label);
      char again[GC_LABEL_VERSION];
      EXPECT_EQ(GCDameLabelVersion(c.tipo, 0, &cod, -1, again), 0);
      EXPECT_STREQ(again, c.label);
      EXPECT_EQ(GCDameLabelActiva(c.tipo, 0, &cod, again), 0);
      EXPECT_STREQ(again, c.label);
    }
  }
}

TEST_F(ClavesTest, LabelOfAGivenVersion) {
  const CodigosSubsistemaGC rem = Codigos("A00000001", "B00000002", 'R');
  const CodigosSubsistemaGC asoc = Codigos("A00000001", "B00000002", 'P');
  char label[GC_LABEL_VERSION];
  EXPECT_EQ(GCDameLabelVersion('R', 0, &rem, 7, label), 0);
  EXPECT_STREQ(label, "REMOTOB0000207");
  EXPECT_EQ(GCDameLabelVersion('L', 0, &asoc, 4, label), 0);  // a version being exported still names its key
  EXPECT_STREQ(label, "PROPIOA0000104");
  EXPECT_EQ(GCDameLabelVersion('R', 0, &rem, 6, label), GC_ERR_ANULADA);
  EXPECT_EQ(GCDameLabelVersion('R', 0, &rem, 9, label), GC_ERR_VERSION);
  EXPECT_EQ(GCDameLabelVersion('R', 0, &rem, 0, label), GC_ERR_ARGUMENTO);
  EXPECT_EQ(GCDameLabelVersion('R', 0, &rem, 100, label), GC_ERR_ARGUMENTO);
}

TEST_F(ClavesTest, NoActiveVersionOrNoLabel) {
  SubsistemaGC r = Sub('R', "A00000001", "D00000004", 'S', "");
  Slot(&r, 0, GC_ESTADO_ACTIVA, 1);
  ASSERT_EQ(GCGenerarSubsistema(&r), 0);
  const CodigosSubsistemaGC cod = Codigos("A00000001", "D00000004", 'S');
  char label[GC_LABEL_VERSION];
  EXPECT_EQ(GCDameVersionClaveActiva('R', 0, &cod, label), GC_ERR_SIN_LABEL);
  SubsistemaGC cambio = r;
  std::snprintf(cambio.label, sizeof cambio.label, "ETIQUETA");
  ASSERT_EQ(GCModificarEstado(0, GC_ESTADO_ANULADA, &cambio), 0);
  ASSERT_EQ(GCModificarSubsistema(&r, &cambio), 0);
  EXPECT_EQ(GCDameVersionClaveActiva('R', 0, &cod, label), GC_ERR_SIN_ACTIVA);
  EXPECT_EQ(Texto(GC_ERR_SIN_ACTIVA), "No hay clave activa para ese subsistema");
}

TEST_F(ClavesTest, QueryFilters) {
  SubsistemaGC out[8];
  struct Case {
    SubsistemaGC filtro;
    int maximo;
    int found;
  };
  SubsistemaGC todos{};
  SubsistemaGC tipo_l{};
  tipo_l.tipo = 'L';
  SubsistemaGC propio{};
  propio.tipo = 'L';
  std::snprintf(propio.remoto, sizeof propio.remoto, "%s", GC_REMOTO_PROPIO);
  SubsistemaGC letra_r{};
  letra_r.letra = 'R';
  SubsistemaGC ninguno{};
  std::snprintf(ninguno.local, sizeof ninguno.local, "Z99999999");
  const Case cases[] = {{todos, 8, 3}, {todos, 2, 2}, {tipo_l, 8, 2}, {propio, 8, 1},
                        {letra_r, 8, 1}, {ninguno, 8, GC_ERR_NO_ENCONTRADO}, {todos, 0, GC_ERR_ARGUMENTO}};
  for (const Case& c : cases) EXPECT_EQ(GCConsultarSubsistema(&c.filtro, c.maximo, out), c.found);
  // The filter and the output may be one record.
  SubsistemaGC uno = Sub('R', "A00000001", "B00000002", 'R', "");
  ASSERT_EQ(GCConsultarSubsistema(&uno, 1, &uno), 1);
  EXPECT_STREQ(uno.label, "REMOTOB00002");
  EXPECT_EQ(GCVersion(uno, 1).version, 7);
}

TEST_F(ClavesTest, CreateChangeRemove) {
  SubsistemaGC dup = Sub('R', "A00000001", "B00000002", 'R', "OTRO");
  EXPECT_EQ(GCGenerarSubsistema(&dup), GC_ERR_EXISTE);
  SubsistemaGC bad = Sub('Q', "A00000001", "B00000002", 'R', "OTRO");
  EXPECT_EQ(GCGenerarSubsistema(&bad), GC_ERR_ARGUMENTO);

  // A state change is stamped and stored.
  SubsistemaGC r = Sub('R', "A00000001", "B00000002", 'R', "");
  ASSERT_EQ(GCConsultarSubsistema(&r, 1, &r), 1);
  const SubsistemaGC leido = r;
  ASSERT_EQ(GCModificarEstado(1, GC_ESTADO_ANULADA, &r), 0);
  EXPECT_EQ(std::strlen(GCVersion(r, 1).modificacion), 14u);
  EXPECT_EQ(GCModificarEstado(2, GC_ESTADO_ACTIVA, &r), GC_ERR_VERSION);  // empty slot
  EXPECT_EQ(GCModificarEstado(3, GC_ESTADO_ACTIVA, &r), GC_ERR_ARGUMENTO);
  ASSERT_EQ(GCModificarSubsistema(&leido, &r), 0);
  // A save of the record as read before that change is refused whole
  // (every byte compared), and the change stays.
  SubsistemaGC tarde = leido;
  ASSERT_EQ(GCModificarEstado(1, GC_ESTADO_ANULADA, &tarde), 0);
  EXPECT_EQ(GCModificarSubsistema(&leido, &tarde), GC_ERR_CAMBIADO);
  EXPECT_EQ(Texto(GC_ERR_CAMBIADO), "Subsistema modificado desde que se leyo; no se guarda nada");
  SubsistemaGC guardado = r;
  ASSERT_EQ(GCConsultarSubsistema(&guardado, 1, &guardado), 1);
  EXPECT_EQ(std::memcmp(&guardado, &r, sizeof r), 0);
  const CodigosSubsistemaGC cod = Codigos("A00000001", "B00000002", 'R');
  char label[GC_LABEL_VERSION];
  EXPECT_EQ(GCDameVersionClaveActiva('R', 0, &cod, label), GC_ERR_SIN_ACTIVA);
  // The key (type, codes, letter) cannot be changed by a modification.
  SubsistemaGC otra = r;
  otra.letra = 'T';
  EXPECT_EQ(GCModificarSubsistema(&leido, &otra), GC_ERR_ARGUMENTO);

  ASSERT_EQ(GCEliminarSubsistema(&r), 0);
  EXPECT_EQ(GCEliminarSubsistema(&r), GC_ERR_NO_ENCONTRADO);
  EXPECT_EQ(GCModificarSubsistema(&r, &r), GC_ERR_NO_ENCONTRADO);
  EXPECT_EQ(GCDameVersionClaveActiva('R', 0, &cod, label), GC_ERR_NO_ENCONTRADO);
  SubsistemaGC todos{};
  SubsistemaGC out[4];
  EXPECT_EQ(GCConsultarSubsistema(&todos, 4, out), 2);
  EXPECT_FALSE(qvn::test::FileExists(inst_.path("cfg/claves_gc.dat.tmp")));
}

TEST_F(ClavesTest, DamagedStoreIsRefusedAndKept) {
  const std::string good = ReadFile(inst_.path("cfg/claves_gc.dat"));
  ASSERT_EQ(good.size(), 8 + 3 * sizeof(SubsistemaGC));
  std::string bad_type = good;
  bad_type[8 + sizeof(SubsistemaGC) + 1] = 'Z';
  const std::string cases[] = {good.substr(0, good.size() - 1), "XXXXXXXX" + good.substr(8), bad_type, "QVN"};
  const CodigosSubsistemaGC cod = Codigos("A00000001", "B00000002", 'R');
  for (const std::string& data : cases) {
    WriteFile(inst_.path("cfg/claves_gc.dat"), data);
    char label[GC_LABEL_VERSION];
    EXPECT_EQ(GCDameVersionClaveActiva('R', 0, &cod, label), GC_ERR_CORRUPTO);
    SubsistemaGC nuevo = Sub('R', "A00000001", "E00000005", 'R', "X");
    EXPECT_EQ(GCGenerarSubsistema(&nuevo), GC_ERR_CORRUPTO);
    EXPECT_EQ(ReadFile(inst_.path("cfg/claves_gc.dat")), data);
  }
  EXPECT_EQ(Texto(GC_ERR_CORRUPTO), "Fichero de subsistemas corrupto");
}

// Processes adding subsystems at the same time all land.
TEST_F(ClavesTest, ConcurrentWritersLoseNothing) {
  constexpr int kHijos = 8;
  pid_t pids[kHijos];
  for (int i = 0; i < kHijos; ++i) {
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      int rc = 0;
      for (int j = 0; j < 5 && rc == 0; ++j) {
        char remoto[10];
        std::snprintf(remoto, sizeof remoto, "C%07d%d", i, j);
        char label[13];  // labels are unique
        std::snprintf(label, sizeof label, "X%d%d", i, j);
        SubsistemaGC r = Sub('R', "A00000001", remoto, 'R', label);
        rc = GCGenerarSubsistema(&r);
      }
      _exit(rc == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  SubsistemaGC todos{};
  static SubsistemaGC out[64];
  EXPECT_EQ(GCConsultarSubsistema(&todos, 64, out), 3 + kHijos * 5);
}

TEST(ClavesTextos, EveryCodeAndStateHasItsText) {
  std::string seen;
  for (int code = 0; code >= GC_ERR_FICHERO_ES; --code) {
    if (code == -17) continue;  // not used: gcinsert's own exit status
    const std::string t = Texto(code);
    EXPECT_EQ(t.find("desconocido"), std::string::npos) << code;
    EXPECT_EQ(seen.find("|" + t + "|"), std::string::npos) << code;
    seen += "|" + t + "|";
  }
  EXPECT_EQ(Texto(-99), "Codigo de error desconocido (-99)");
  char small[8];
  GCDameTextoError(GC_ERR_CORRUPTO, small, sizeof small);
  EXPECT_STREQ(small, "Fichero");
  char estado[GC_TEXTO_ESTADO];
  GCDameTextoEstado(GC_ESTADO_ACTIVA_PROPIA, estado);
  EXPECT_STREQ(estado, "ACTIVA");
  GCDameTextoEstado(GC_ESTADO_ANULADA, estado);
  EXPECT_STREQ(estado, "ANULADA");
  GCDameTextoEstado(42, estado);
  EXPECT_STREQ(estado, "ESTADO 42");
}

}  // namespace
