// Key versions, key files and exchange files between two installations
// (A and B under one test directory; the library follows QVN_HOME/QVN_DATA
// at every call).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testkit/locale_latin1.h"
#include "common/testkit/testkit.h"
#include "platform/claves/claves.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

// Codes of the two installations, nine characters as the exchange format demands.
const char kA[] = "000000001";
const char kB[] = "000000002";

// Runs both ends of an exchange in one process. En chooses the side that the next library calls
// work on, while exchange files lie in the common test directory, so a file made on A is read on B
// by its plain path.
class Gestion : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    for (const char* l : {"A", "B"}) {
      ::mkdir(inst_.path(l).c_str(), 0775);
      ::mkdir(inst_.path(std::string(l) + "/cfg").c_str(), 0775);
      ::mkdir(inst_.path(std::string(l) + "/tmp").c_str(), 0775);
    }
  }
  // The choice lasts until the next En, so a test has to switch before it acts on or looks at the
  // other side.
  void En(char lado) {
    const std::string d = inst_.path(std::string(1, lado));
    ::setenv("QVN_HOME", d.c_str(), 1);
    ::setenv("QVN_DATA", d.c_str(), 1);
  }
  // The record starts zeroed and just the identifying fields are set, so the result serves both as
  // a new subsystem and as a search filter.
  static SubsistemaGC Rec(char tipo, const char* local, const char* remoto, char letra) {
    SubsistemaGC r{};
    r.tipo = tipo;
    std::snprintf(r.local, sizeof r.local, "%s", local);
    std::snprintf(r.remoto, sizeof r.remoto, "%s", remoto);
    r.letra = letra;
    return r;
  }
  // Expects exactly one match. EXPECT does not stop the test, so after a failed lookup the caller
  // goes on with whatever `r` holds.
  static SubsistemaGC Leido(const SubsistemaGC& filtro) {
    SubsistemaGC r{};
    EXPECT_EQ(GCConsultarSubsistema(&filtro, 1, &r), 1);
    return r;
  }
  // On A: the own subsystem `letra` with its first key and its association with B.
  SubsistemaGC PropioYAsociacion(char letra, char firmante = 0) {
    // Leaves A selected. The label comes first because key files are named after it, and the first
    // key is generated before the subsystem is stored. The association starts as a copy of the own
    // record, so it begins with that label and key version.
    En('A');
    SubsistemaGC propio = Rec('L', kA, GC_REMOTO_PROPIO, letra);
    EXPECT_EQ(GCCalculaLabelDefecto(&propio, 0), 0);
    std::snprintf(propio.aplicacion, sizeof propio.aplicacion, "DIREZE");
    EXPECT_EQ(GCGeneraNuevasClavesRSA(&propio, 0, 1024, 0), 0);
    EXPECT_EQ(GCGenerarSubsistema(&propio), 0);
    SubsistemaGC asoc = propio;
    asoc.firmante = firmante;
    EXPECT_EQ(GCAsignaSubsistema(kB, &asoc), 0);
    return asoc;
  }
  // Reads the stored record again instead of trusting the caller's copy, so it shows that a change
  // was really saved.
  std::string Estado(const SubsistemaGC& filtro, int slot) {
    return std::to_string(GCVersion(Leido(filtro), slot).estado);
  }
  std::string Texto(int code) {
    char t[256];
    GCDameTextoError(code, t, sizeof t);
    return t;
  }
  // Exports version from A, imports it on B (answering with a confirmation)
  // and takes the confirmation back on A.
  void Ciclo(SubsistemaGC* asoc) {
    // Returns nothing because the ASSERT macros need a void function; the new record goes back
    // through `asoc`. The names "clv" and "cnf" are fixed, so a second cycle overwrites them and a
    // test can pick up the last confirmation afterwards.
    En('A');
    const std::string clv = inst_.path("clv"), cnf = inst_.path("cnf");
    ASSERT_EQ(GCActualizaClaveSubsistemaRSA(asoc), 0);
    ASSERT_EQ(GCGenerarFicheroEnvio(clv.c_str(), GC_FICHERO_CLAVES, asoc), 0) << Texto(-13);
    En('B');
    // Empty fields put no restriction on the sender, receiver or letter of the file.
    SubsistemaGC rec{};
    InfoFicheroGC info{};
    ASSERT_EQ(GCIncorporaFicheroClaves(clv.c_str(), &rec, &info), 0);
    ASSERT_EQ(GCGenerarFicheroEnvio(cnf.c_str(), GC_FICHERO_CONFIRMACION, &rec), 0);
    En('A');
    SubsistemaGC conf{};
    ASSERT_EQ(GCIncorporaFicheroClaves(cnf.c_str(), &conf, &info), 0);
    *asoc = conf;
  }
};

TEST_F(Gestion, KeyCycleBetweenTwoInstallations) {
  SubsistemaGC asoc = PropioYAsociacion('X');
  EXPECT_STREQ(asoc.label, "PX000000001");  // shared with the own subsystem
  EXPECT_EQ(GCVersion(asoc, 0).version, 1);
  EXPECT_EQ(GCVersion(asoc, 0).estado, GC_ESTADO_EXPORTAR);
  struct stat st {};
  // A version's key file is the label followed by two version digits: PX000000001 and 01. It holds
  // a private key, so its mode must give nothing to group or others.
  ASSERT_EQ(::stat(inst_.path("A/cfg/.rsa/PX00000000101").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  char defecto[300];
  ASSERT_EQ(GCDameFicheroEnvioDefecto(GC_FICHERO_CLAVES, &asoc, defecto, sizeof defecto), 0);
  // The default name joins the sender's code, the receiver's code and the letter: 000000001,
  // 000000002, X.
  EXPECT_EQ(std::string(defecto), inst_.path("A/tmp/GCCLV000000001000000002X"));
  const std::string clv = inst_.path("clv.v01"), cnf = inst_.path("cnf.v01");
  ASSERT_EQ(GCGenerarFicheroEnvio(clv.c_str(), GC_FICHERO_CLAVES, &asoc), 0);
  // The export must update both the record passed in and the stored one, so each is checked.
  EXPECT_EQ(GCVersion(asoc, 0).estado, GC_ESTADO_FICHERO_GENERADO);
  EXPECT_EQ(Estado(asoc, 0), "4");
  // 823 is the record size, so this shows whole records; the next check looks for the word that a
  // PEM private key block would carry.
  EXPECT_EQ(ReadFile(clv).size() % 823, 0u);
  EXPECT_EQ(ReadFile(clv).find("PRIVATE"), std::string::npos);

  En('B');
  // A receiver restriction that does not match refuses the file, nothing stored.
  SubsistemaGC rec{};
  // Each attempt starts from an empty record and sets one field that disagrees with the file, so
  // every refusal has a single cause.
  std::snprintf(rec.local, sizeof rec.local, "000000009");
  InfoFicheroGC info{};
  EXPECT_EQ(GCIncorporaFicheroClaves(clv.c_str(), &rec, &info), GC_ERR_CODIGOS);
  rec = SubsistemaGC{};
  std::snprintf(rec.remoto, sizeof rec.remoto, "000000007");
  EXPECT_EQ(GCIncorporaFicheroClaves(clv.c_str(), &rec, &info), GC_ERR_CODIGOS);
  rec = SubsistemaGC{};
  rec.letra = 'W';
  EXPECT_EQ(GCIncorporaFicheroClaves(clv.c_str(), &rec, &info), GC_ERR_CODIGOS);
  // An empty filter asks for any subsystem, so finding none shows that the three refusals stored
  // nothing on B.
  SubsistemaGC todos{};
  EXPECT_EQ(GCConsultarSubsistema(&todos, 1, &rec), GC_ERR_NO_ENCONTRADO);

  rec = SubsistemaGC{};
  std::snprintf(rec.local, sizeof rec.local, "%s", kB);
  std::snprintf(rec.aplicacion, sizeof rec.aplicacion, "APLIC1");
  ASSERT_EQ(GCIncorporaFicheroClaves(clv.c_str(), &rec, &info), 0);
  EXPECT_EQ(info.tipo, GC_FICHERO_CLAVES);
  EXPECT_STREQ(info.version, "01");
  EXPECT_EQ(info.firmante, 0);
  // B sees the exchange from its own end: the file's receiver becomes `local`, its sender
  // `remoto`, and the default label is built from the sender's code.
  EXPECT_EQ(rec.tipo, 'R');
  EXPECT_STREQ(rec.local, kB);
  EXPECT_STREQ(rec.remoto, kA);
  EXPECT_STREQ(rec.label, "RX000000001");
  EXPECT_STREQ(rec.aplicacion, "APLIC1");
  EXPECT_EQ(GCVersion(rec, 0).estado, GC_ESTADO_ACTIVA);
  EXPECT_STREQ(GCVersion(rec, 0).creacion, info.fecha);
  ASSERT_TRUE(FileExists(inst_.path("B/cfg/.rsa/RX00000000101")));

  // Both sides see the same public key.
  CodigosSubsistemaGC cb{}, ca{};
  // The codes structure is filled from the record's bytes starting at offset 2. This depends on
  // both layouts: a field added or moved at the front of SubsistemaGC would break it here and in
  // the other tests that copy this way.
  std::memcpy(&cb, reinterpret_cast<const char*>(&rec) + 2, sizeof cb);
  char label[GC_LABEL_VERSION], mb[GC_HEX_CLAVE], eb[GC_HEX_CLAVE], ma[GC_HEX_CLAVE], ea[GC_HEX_CLAVE];
  ASSERT_EQ(GCConsultaClavePublica('R', &cb, 1, label, mb, eb), 0);
  EXPECT_STREQ(label, "RX00000000101");
  // 1024 bits at 4 bits a digit make 256 hexadecimal digits.
  EXPECT_EQ(std::strlen(mb), 256u);
  EXPECT_EQ(GCDameVersionClaveActiva('R', 0, &cb, label), 1);
  ASSERT_EQ(GCGenerarFicheroEnvio(cnf.c_str(), GC_FICHERO_CONFIRMACION, &rec), 0);

  En('A');
  std::memcpy(&ca, reinterpret_cast<const char*>(&asoc) + 2, sizeof ca);
  ASSERT_EQ(GCConsultaClavePublica('L', &ca, 1, label, ma, ea), 0);
  EXPECT_STREQ(ma, mb);
  EXPECT_STREQ(ea, eb);
  EXPECT_EQ(GCDameVersionClaveActiva('L', 0, &ca, label), GC_ERR_SIN_ACTIVA);  // not confirmed yet
  SubsistemaGC conf{};
  ASSERT_EQ(GCIncorporaFicheroClaves(cnf.c_str(), &conf, &info), 0);
  EXPECT_EQ(info.tipo, GC_FICHERO_CONFIRMACION);
  EXPECT_EQ(GCVersion(conf, 0).estado, GC_ESTADO_ACTIVA);
  EXPECT_EQ(GCDameVersionClaveActiva('L', 0, &ca, label), 1);
  EXPECT_STREQ(label, "PX00000000101");
  // The same confirmation again: the version is no longer an exported one.
  EXPECT_EQ(GCIncorporaFicheroClaves(cnf.c_str(), &conf, &info), GC_ERR_ESTADO);
}

TEST_F(Gestion, ConfirmationOfAVersionNeverExportedIsRefused) {
  SubsistemaGC asoc = PropioYAsociacion('X');
  // Leaves version 1 confirmed on both sides and its confirmation in "cnf", which is altered
  // below.
  Ciclo(&asoc);
  // Version 2 is generated and taken into the association, never exported;
  // B forges a confirmation from the version 1 file with version 2.
  En('A');
  SubsistemaGC propio = Leido(Rec('L', kA, GC_REMOTO_PROPIO, 'X'));
  ASSERT_EQ(GCGeneraNuevasClavesRSA(&propio, 0, 1024, 1), 0);
  ASSERT_EQ(GCActualizaClaveSubsistemaRSA(&asoc), 0);
  EXPECT_EQ(GCVersion(asoc, 1).version, 2);
  EXPECT_EQ(GCVersion(asoc, 1).estado, GC_ESTADO_EXPORTAR);
  std::string cnf = ReadFile(inst_.path("cnf"));
  const size_t p = cnf.find("VERSION 01");
  ASSERT_NE(p, std::string::npos);
  // "VERSION " takes 8 characters, so p + 9 is the second digit and 01 becomes 02. The length does
  // not change and the file still reads well, so the refusal has to come from the state of version
  // 2.
  cnf[p + 9] = '2';
  const std::string falsa = inst_.path("falsa");
  WriteFile(falsa, cnf);
  const SubsistemaGC antes = Leido(asoc);
  SubsistemaGC out{};
  InfoFicheroGC info{};
  EXPECT_NE(GCIncorporaFicheroClaves(falsa.c_str(), &out, &info), 0);
  const SubsistemaGC despues = Leido(asoc);
  // The whole stored record is compared, so a change to a field other than the state would show as
  // well.
  EXPECT_EQ(std::memcmp(&antes, &despues, sizeof antes), 0);
}

TEST_F(Gestion, SignedKeyFilesAreVerifiedAgainstTheSignersActiveKey) {
  // Y is exchanged first; X is then signed with Y's active key.
  SubsistemaGC y = PropioYAsociacion('Y');
  // The full cycle is needed: A signs with Y's active key, and B needs its own stored copy of Y's
  // public key to verify.
  Ciclo(&y);
  SubsistemaGC x = PropioYAsociacion('X', 'Y');
  En('A');
  const std::string clv = inst_.path("x.clv");
  ASSERT_EQ(GCGenerarFicheroEnvio(clv.c_str(), GC_FICHERO_CLAVES, &x), 0);
  const std::string firmado = ReadFile(clv);
  ASSERT_NE(firmado.find("FIRMANTE Y 01"), std::string::npos);

  En('B');
  // A tampered modulus digit: refused, nothing stored.
  std::string t = firmado;
  // "MODULO " is 7 characters, so this is the 14th digit. Changing it leaves the leading digit and
  // the bit length alone, so the file still passes the reader and the signature is what gives it
  // away.
  const size_t m = t.find("MODULO ") + 20;
  t[m] = t[m] == 'A' ? 'B' : 'A';
  WriteFile(inst_.path("t.clv"), t);
  SubsistemaGC rec{};
  InfoFicheroGC info{};
  EXPECT_EQ(GCIncorporaFicheroClaves(inst_.path("t.clv").c_str(), &rec, &info), GC_ERR_FIRMA);
  // A refused file must leave neither a subsystem record nor a key file behind.
  SubsistemaGC fx = Rec('R', kB, kA, 'X');
  SubsistemaGC nada{};
  EXPECT_EQ(GCConsultarSubsistema(&fx, 1, &nada), GC_ERR_NO_ENCONTRADO);
  EXPECT_FALSE(FileExists(inst_.path("B/cfg/.rsa/RX00000000101")));

  ASSERT_EQ(GCIncorporaFicheroClaves(clv.c_str(), &rec, &info), 0);
  EXPECT_EQ(info.firmante, 'Y');
  EXPECT_STREQ(info.version_firmante, "01");
  EXPECT_EQ(rec.firmante, 'Y');

  // From now on an unsigned file for X is refused, and the stored subsystem stays.
  En('A');
  SubsistemaGC propio = Leido(Rec('L', kA, GC_REMOTO_PROPIO, 'X'));
  ASSERT_EQ(GCGeneraNuevasClavesRSA(&propio, 0, 1024, 1), 0);
  SubsistemaGC sin_firma = Leido(x);
  // A blank signer turns signing off for the association. It is saved before the export, and
  // version 2 is taken in so that the file carries a key B does not have.
  sin_firma.firmante = ' ';
  ASSERT_EQ(GCModificarSubsistema(&x, &sin_firma), 0);
  ASSERT_EQ(GCActualizaClaveSubsistemaRSA(&sin_firma), 0);
  ASSERT_EQ(GCGenerarFicheroEnvio(inst_.path("u.clv").c_str(), GC_FICHERO_CLAVES, &sin_firma), 0);
  // Makes sure the file is really unsigned; otherwise the refusal on B could have another cause.
  ASSERT_EQ(ReadFile(inst_.path("u.clv")).find("FIRMANTE"), std::string::npos);
  En('B');
  const SubsistemaGC antes = Leido(fx);
  EXPECT_EQ(GCIncorporaFicheroClaves(inst_.path("u.clv").c_str(), &rec, &info), GC_ERR_SIN_FIRMA);
  const SubsistemaGC despues = Leido(fx);
  EXPECT_EQ(std::memcmp(&antes, &despues, sizeof antes), 0);
  EXPECT_FALSE(FileExists(inst_.path("B/cfg/.rsa/RX00000000102")));
}

TEST_F(Gestion, VersionsStayAscendingAndTheOldestIsDropped) {
  En('A');
  SubsistemaGC propio = Rec('L', kA, GC_REMOTO_PROPIO, 'Z');
  ASSERT_EQ(GCCalculaLabelDefecto(&propio, 0), 0);
  ASSERT_EQ(GCGeneraNuevasClavesRSA(&propio, 0, 1024, 0), 0);
  ASSERT_EQ(GCGenerarSubsistema(&propio), 0);
  // With the first key this makes four versions for three slots. Version 1 drops out and slots 0,
  // 1 and 2 hold 2, 3 and 4, hence i + 2.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GCGeneraNuevasClavesRSA(&propio, 0, 1024, 1), 0);
  const SubsistemaGC r = Leido(propio);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GCVersion(r, i).version, i + 2);
    EXPECT_EQ(GCVersion(r, i).estado, GC_ESTADO_ACTIVA_PROPIA);
  }
  CodigosSubsistemaGC c{};
  std::memcpy(&c, reinterpret_cast<const char*>(&r) + 2, sizeof c);
  char label[GC_LABEL_VERSION];
  EXPECT_EQ(GCDameVersionClaveActiva('L', 0, &c, label), 4);  // the newest
  // 3000 lies between the smallest and largest sizes of the exchange format, yet it is not
  // accepted for generating a key.
  EXPECT_EQ(GCGeneraNuevasClavesRSA(&propio, 0, 3000, 1), GC_ERR_ARGUMENTO);
}

TEST_F(Gestion, LabelsAreCheckedAndUnique) {
  En('A');
  struct Caso {
    // The last case repeats the first label, so it must follow it: BUENA1 is refused then because
    // it is taken, not for its form.
    const char* label;
    int rc;
  } casos[] = {{"BUENA1", 0}, {"CON BLANCO", GC_ERR_LABEL}, {"../X", GC_ERR_LABEL}, {"BUENA1", GC_ERR_LABEL}};
  char letra = 'A';
  for (const Caso& c : casos) {
    // A new letter for each case keeps the subsystems distinct, so a refusal can be put down to
    // the label alone.
    SubsistemaGC r = Rec('R', kA, kB, letra++);
    std::snprintf(r.label, sizeof r.label, "%s", c.label);
    EXPECT_EQ(GCGenerarSubsistema(&r), c.rc) << c.label;
  }
  // An association shares the label of its own subsystem.
  SubsistemaGC asoc = PropioYAsociacion('Q');
  EXPECT_STREQ(asoc.label, "PQ000000001");
  // The sharing stops at the own subsystem and its associations: an unrelated subsystem asking for
  // the same label is refused.
  SubsistemaGC otro = Rec('R', kA, kB, 'W');
  std::snprintf(otro.label, sizeof otro.label, "PQ000000001");
  EXPECT_EQ(GCGenerarSubsistema(&otro), GC_ERR_LABEL);
  // The code would become part of a file name, so one holding '/' must be refused rather than
  // build a path.
  SubsistemaGC sin = Rec('L', kA, "00000/001", 'A');
  char ruta[300];
  EXPECT_EQ(GCDameFicheroEnvioDefecto(0, &sin, ruta, sizeof ruta), GC_ERR_ARGUMENTO);
}

// The key-management menu checks labels under its terminal's locale: a
// letter of an 8-bit locale (0xC9 there) is no letter of a label, as under
// "C", and a subsystem with it is not stored.
TEST_F(Gestion, LabelsAreCheckedByTheCRulesWhateverTheLocale) {
  qvn::test::LocaleLatin1 latin1(inst_.path("locale"));
  // Without the locale the test would prove nothing, so it is skipped with the reason.
  if (!latin1.FijaCtype()) GTEST_SKIP() << latin1.motivo();
  En('A');
  SubsistemaGC r = Rec('R', kA, kB, 'A');
  std::snprintf(r.label, sizeof r.label, "%s", "CLAVE\xC9");
  EXPECT_EQ(GCGenerarSubsistema(&r), GC_ERR_LABEL);
  SubsistemaGC leido{};
  EXPECT_NE(GCConsultarSubsistema(&r, 1, &leido), 1);
}

TEST_F(Gestion, SentFilesMoveUnsentVersionsOn) {
  SubsistemaGC asoc = PropioYAsociacion('X');
  En('A');
  const std::string clv = inst_.path("clv");
  ASSERT_EQ(GCGenerarFicheroEnvio(clv.c_str(), GC_FICHERO_CLAVES, &asoc), 0);
  // Copied after the export, which updated `asoc`, so it matches the stored record.
  // GCModificarSubsistema takes the record as it was read and then the changed one.
  SubsistemaGC leido = asoc;
  // This changes just the record in memory; the call after it saves it.
  ASSERT_EQ(GCModificarEstado(0, GC_ESTADO_NO_ENVIADO, &asoc), 0);
  ASSERT_EQ(GCModificarSubsistema(&leido, &asoc), 0);
  InfoFicheroGC info{};
  // The file itself tells which version was sent, and the call moves that version in the store, so
  // `asoc` in memory is now out of date.
  ASSERT_EQ(GCEnviadoFicheroIntercambio(clv.c_str(), &info), 0);
  EXPECT_EQ(Estado(asoc, 0), "4");
  EXPECT_STREQ(info.version, "01");
  EXPECT_EQ(GCEnviadoFicheroIntercambio(clv.c_str(), &info), 0);  // already there

  En('B');
  SubsistemaGC rec{};
  ASSERT_EQ(GCIncorporaFicheroClaves(clv.c_str(), &rec, &info), 0);
  const std::string cnf = inst_.path("cnf");
  ASSERT_EQ(GCGenerarFicheroEnvio(cnf.c_str(), GC_FICHERO_CONFIRMACION, &rec), 0);
  leido = rec;
  // The same steps on B's side, for a confirmation: its version goes from not sent to state 3.
  ASSERT_EQ(GCModificarEstado(0, GC_ESTADO_CONF_NO_ENVIADA, &rec), 0);
  ASSERT_EQ(GCModificarSubsistema(&leido, &rec), 0);
  ASSERT_EQ(GCEnviadoFicheroIntercambio(cnf.c_str(), &info), 0);
  EXPECT_EQ(Estado(rec, 0), "3");
  // A change saved against the record as it was read before that one is
  // refused; read again, it is saved.
  ASSERT_EQ(GCModificarEstado(0, GC_ESTADO_ANULADA, &rec), 0);
  // `leido` dates from before two saved changes, the one made here and the one made by
  // GCEnviadoFicheroIntercambio, so saving over it would lose them.
  EXPECT_EQ(GCModificarSubsistema(&leido, &rec), GC_ERR_CAMBIADO);
  ASSERT_EQ(GCConsultarSubsistema(&rec, 1, &leido), 1);
  rec = leido;
  ASSERT_EQ(GCModificarEstado(0, GC_ESTADO_ANULADA, &rec), 0);
  ASSERT_EQ(GCModificarSubsistema(&leido, &rec), 0);
  // An annulled version is not brought back by a late notice that its confirmation was sent.
  EXPECT_EQ(GCEnviadoFicheroIntercambio(cnf.c_str(), &info), GC_ERR_ESTADO);
  EXPECT_EQ(GCEnviadoFicheroIntercambio(inst_.path("no-existe").c_str(), &info), GC_ERR_FICHERO_ES);
}

}  // namespace
