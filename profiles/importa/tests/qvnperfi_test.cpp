// qvnperfi over real processes on fresh installations: import, reports,
// field handling, key transport, dumps and their round trips.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keystore/ckds.h"
#include "keystore/clave_defecto.h"
#include "keystore/des.h"
#include "platform/perfil/perfil.h"
#include "profiles/importa/tests/kit.h"
#include "profiles/lib/tests/fixtures.h"
#include "profiles/lib/tests/medias_entradas.h"

using importa_test::Corre;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

namespace {

// Drives the real qvnperfi binary with command text written in its language and checks four
// things: exit status, error stream, dump text and the records left behind. Commands go in through
// standard input or -f. Dumps come out with -r, and the library calls in the test process read or
// alter the same store to confirm or prepare what the program saw. Most cases start by importing
// the local profile and then work on sessions. Round trips dump one installation, import into a
// second and compare the two dumps byte for byte. The strings below are shared input, and several
// expected line numbers depend on how many lines they have.
const std::string kCab = "qvnperfi: interpretando fichero <stdin>:\n";

const std::string kLocal =
    "OPERACION = A\nPERFIL = LOC\nDIRECCION IP LOCAL = 0.0.0.0:7777\nDIRECCION IP LOCAL = [::1]:7778\n"
    "CODIGO LOCAL = 000012340\nNOMBRE LOCAL = Entidad local\nNUM MAX SESIONES = 100\nTOUT CONEXION TCP = 20\n%%=\n";

// Carries both working keys but no CLAVE BACKUP, so a dump must have no such line and
// clave_reserva must stay zero. The reception key starts with a zero digit on purpose of coverage:
// it comes back as A0B0C0D, because dumps do not pad the halves of a key.
const std::string kSesion1 =
    "OPERACION = A\nPERFIL = QVN\nSESION = SES01\nCODIGO REMOTO = 000056780\nAPLIC = 000001\n"
    "NOMBRE REMOTO = Banco uno\nTIPO CONEXION = T\nDIRECCION IP REMOTA = 10.1.1.1:7777\n"
    "DIRECCION IP REMOTA = [fe80::1]:7000\nPROXY QUIRVEN = S\nDIRECCION IP PROXY = 10.9.9.1:8080\n"
    "DIRECCION IP PROXY = 10.9.9.2:8080\nDIRECCION IP PROXY = 10.9.9.3:8080\n"
    "CLAVE EMISION = 1234ABCD 5678EF01\nCLAVE RECEPCION = 0A0B0C0D 10203040\n%%=\n";

const std::string kSesion2 =
    "OPERACION = A\nPERFIL = QVN\nSESION = SES02\nCODIGO REMOTO = 000099990\nAPLIC = 000002\n"
    "TIPO CONEXION = T\nDIRECCION IP REMOTA = remoto.example:7777\nCRIPTOGRAFIA = S\n"
    "VERSION CRIPTOGRAFIA = 30\nCONFIDENCIALIDAD = TD2\nAUTENTICACION = RSA\n"
    "LABEL CLAVE LOCAL = LOCALLABEL0001\nLABEL CLAVE REMOTA = REMOTLABEL0001\n%%=\n";

// Base of the tests. It offers two ways into one installation: Qvn() starts a process there, and
// Sesion() reads the store directly from the test process, so a result can be checked without
// relying on the program's own dump.
class QvnPerfi : public qvn::test::InstallationTest {
 protected:
  std::string home() const { return inst_.home(); }
  // Puts the program name in front of the arguments, as Corre takes the whole command line. Input
  // and environment default to empty, so a run without env has no CFG_LABEL_KEY from the test and
  // uses the default transport key.
  qvn::test::RunResult Qvn(const std::vector<std::string>& args, const std::string& in = "",
                           const std::vector<std::string>& env = {}) {
    std::vector<std::string> a = {"qvnperfi"};
    a.insert(a.end(), args.begin(), args.end());
    return Corre(home(), a, in, env);
  }
  // Needed before a run that imports or dumps key values. Second installations get a different
  // master key through the same helper, so equal dumps cannot come from equal stored bytes.
  void Claves() { importa_test::InstalaClaves(home(), importa_test::kHmk1, "1C1C1C1C1C1C1C1C"); }
  // A failed read is recorded without stopping the test and gives back a zeroed record, so later
  // checks on its fields may fail as well. Use LeerPerfilSesion directly where absence is the
  // expected result.
  Perfil_sesion Sesion(const char* nombre) {
    Perfil_sesion reg{};
    EXPECT_EQ(LeerPerfilSesion(nombre, nullptr, &reg), 0) << nombre;
    return reg;
  }
};

// Looks at exactly 8 bytes, one DES block. A key field of zeros is how a session record says it
// has no key, so this tells an absent key from a stored one.
bool Cero(const unsigned char* p) {
  for (int i = 0; i < 8; ++i)
    if (p[i]) return false;
  return true;
}

// The text of the clear key `hex` under the default transport key.
std::string TextoClave(const char* hex) {
  // Enciphers the clear key under the default transport key, the reverse of what an import does to
  // the text. The two halves are printed with %X, without leading zeros and with one blank between
  // them, as a dump prints them. The longest result is 8 + 1 + 8 characters and its terminator, 18
  // bytes, which fits in s.
  DesBlock k, t, out;
  HexToBlock(hex, &k);
  HexToBlock("3B9D06E1C58A7F20", &t);
  DesSchedule ks;
  des_block(&k, &t, 1, &ks, DES_CIFRAR, &out);
  char s[24];
  std::snprintf(s, sizeof s, "%X %X", out.h[0], out.h[1]);
  return s;
}

TEST_F(QvnPerfi, RoundTripBetweenInstallationsIsByteIdentical) {
  Claves();
  auto r = Qvn({}, kLocal + kSesion1 + kSesion2);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Importing keys under the default transport key is silent; the warning about that key belongs
  // to the dump and is checked further down.
  EXPECT_EQ(r.err, "");
  const std::string d1 = home() + "/d1.txt";
  r = Qvn({"-r", "-a", "-o" + d1});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string t1 = ReadFile(d1);
  // Without CFG_LABEL_KEY the dump enciphers with the same default transport key that the input
  // used, so the key's text comes back exactly as typed although the store holds it in another
  // form.
  EXPECT_NE(t1.find("CLAVE EMISION            = 1234ABCD 5678EF01 \n"), std::string::npos) << t1;
  EXPECT_NE(t1.find("DIRECCION IP REMOTA      = [fe80::1]:7000 \n"), std::string::npos) << t1;
  EXPECT_NE(t1.find("DIRECCION IP LOCAL       = [::1]:7778 \n"), std::string::npos) << t1;
  EXPECT_EQ(t1.find("CLAVE BACKUP"), std::string::npos);
  EXPECT_NE(r.err.find("clave de transporte por defecto"), std::string::npos) << r.err;
  // The dump carries key texts, so the file must be readable and writable by its owner alone.
  struct stat st{};
  ASSERT_EQ(::stat(d1.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second installation has another master key and another local transport key. Its dump can
  // match the first one only if the import deciphered each key and stored it again under its own
  // keys.
  const std::string b = importa_test::NuevaInstalacion(home(), "otra");
  importa_test::InstalaClaves(b, importa_test::kHmk2, "2D2D2D2D2D2D2D2D");
  r = Corre(b, {"qvnperfi", "-f" + d1});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string d2 = b + "/d2.txt";
  r = Corre(b, {"qvnperfi", "-r", "-a", "-o" + d2});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(d2), t1);

  // The stored keys differ (other master and transport keys) but decipher alike.
  const Perfil_sesion s1 = Sesion("SES01");
  // SES01 has two working keys, so it also holds the key that protects them, clave_kek. SES02 came
  // in without keys and must have none, which the last check confirms.
  EXPECT_FALSE(Cero(s1.clave_kek));
  EXPECT_FALSE(Cero(s1.clave_emision));
  EXPECT_FALSE(Cero(s1.clave_recepcion));
  EXPECT_TRUE(Cero(s1.clave_reserva));
  EXPECT_TRUE(Cero(Sesion("SES02").clave_kek));
}

TEST_F(QvnPerfi, LabelledTransportKeysDecipherToTheSameKeys) {
  Claves();
  importa_test::ClaveEtiqueta(home(), "TRANSPORTE0001", "4A4A4A4A4A4A4A4A");
  ASSERT_EQ(Qvn({}, kLocal + kSesion1).exit_code, 0);
  // The input above was imported without this variable, in plain form. From here on the same
  // stored keys are dumped under the labelled key instead, so their text must change.
  const std::vector<std::string> env = {"CFG_LABEL_KEY=TRANSPORTE0001"};
  const std::string d1 = home() + "/d1.txt";
  auto r = Qvn({"-r", "-a", "-o" + d1}, "", env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string t1 = ReadFile(d1);
  EXPECT_EQ(t1.find("1234ABCD 5678EF01"), std::string::npos);
  const size_t p = t1.find("CLAVE EMISION            = ");
  ASSERT_NE(p, std::string::npos);
  // The field name padded to 25 columns plus "= " makes 27 characters, so the value starts at p +
  // 27. Under a labelled key it is 32 digits with no blank inside, against 17 characters at most
  // in plain form, and the line must end right after them.
  EXPECT_EQ(t1.substr(p + 27 + 32, 2), " \n");  // 32 hexadecimal digits

  // Another installation holding the same labelled key imports them; its
  // plain dump gives back the texts of the original keys.
  const std::string b = importa_test::NuevaInstalacion(home(), "otra");
  importa_test::InstalaClaves(b, importa_test::kHmk2, "2D2D2D2D2D2D2D2D");
  importa_test::ClaveEtiqueta(b, "TRANSPORTE0001", "4A4A4A4A4A4A4A4A");
  r = Corre(b, {"qvnperfi", "-f" + d1}, "", env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Leaving env out makes this dump use the default transport key, so its texts can be compared
  // with those of kSesion1. The leading zero of the reception key is gone here, as dumps print it.
  r = Corre(b, {"qvnperfi", "-r", "-a"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("CLAVE EMISION            = 1234ABCD 5678EF01 \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CLAVE RECEPCION          = A0B0C0D 10203040 \n"), std::string::npos) << r.out;

  // A plain export imported with CFG_LABEL_KEY set fails and stores nothing.
  const std::string c = importa_test::NuevaInstalacion(home(), "tercera");
  importa_test::InstalaClaves(c, importa_test::kHmk1, "3E3E3E3E3E3E3E3E");
  importa_test::ClaveEtiqueta(c, "TRANSPORTE0001", "4A4A4A4A4A4A4A4A");
  // The installation does hold the labelled key, so the refusal comes from the form of the key
  // text and not from an absent label. The local profile in the same input is accepted, and the
  // session's failure gives status 4.
  r = Corre(c, {"qvnperfi"}, kLocal + kSesion1, env);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("Error - SES01: Importando claves DES.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\terror en actualizacion:\n\t(clave)\n"), std::string::npos) << r.err;
}

// A key's text (32 hexadecimal digits under a labelled transport key) is
// taken whole at its limit; one character more is refused naming the field
// and the limit, never cut to the 32 that would import.
TEST_F(QvnPerfi, AKeyTextPastItsLimitIsRefusedNotCut) {
  Claves();
  importa_test::ClaveEtiqueta(home(), "TRANSPORTE0001", "4A4A4A4A4A4A4A4A");
  const std::vector<std::string> env = {"CFG_LABEL_KEY=TRANSPORTE0001"};
  ASSERT_EQ(Qvn({}, kLocal + kSesion1).exit_code, 0);
  auto r = Qvn({"-r", "-a"}, "", env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const size_t p = r.out.find("CLAVE EMISION            = ");
  ASSERT_NE(p, std::string::npos) << r.out;
  // Taken from a real dump so that the 32-digit case is a value the import accepts; with an
  // invented one, a refusal could come from its content and not from its length.
  const std::string texto = r.out.substr(p + 27, 32);
  for (const char* campo : {"CLAVE EMISION", "CLAVE RECEPCION", "CLAVE BACKUP"}) {
    SCOPED_TRACE(campo);
    // The whole value goes first and must import; the same value with a zero added has 33
    // characters and must be refused. If the import cut it to 32 it would succeed, and the second
    // case would show it.
    for (const std::string& valor : {texto, texto + "0"}) {
      const bool cabe = valor.size() == 32;
      r = Qvn({}, "OPERACION = A\nPERFIL = QVN\nSESION = SESK\nCODIGO REMOTO = 000056780\nAPLIC = 000009\n" +
                      std::string(campo) + " = " + valor + "\nDIRECCION IP REMOTA = 10.1.1.1:7777\n%%=\n",
              env);
      Perfil_sesion reg{};
      if (cabe) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(LeerPerfilSesion("SESK", nullptr, &reg), 0);
        // The session has to go before the next value is tried: a leftover SESK would make the
        // next addition fail as a duplicate and would spoil the check that a refused one stored
        // nothing.
        ASSERT_EQ(BorrarPerfilSesion("SESK"), 0);
      } else {
        EXPECT_EQ(r.exit_code, 4) << r.err;
        EXPECT_NE(r.err.find("\terror en campo:\n\t(" + std::string(campo) + ": hasta 32 bytes (33 dados))\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(LeerPerfilSesion("SESK", nullptr, &reg), PERFIL_NO_EXISTE);
      }
    }
  }
}

// Every half entry of a session is refused with its reason: typed in a run
// between two whole sessions (a dump of an earlier build that holds one),
// which are both stored, and left by an earlier build in a stored session
// that a change of another field touches, which stays as it was.
TEST_F(QvnPerfi, HalfEntriesAreRefusedWithTheirReason) {
  ASSERT_EQ(Qvn({}, kLocal).exit_code, 0);
  const std::string red = "Validando datos generales:Validando opciones:Validando datos red: ";
  int n = 0;
  for (const perfiles::prueba::MediaSesion& m : perfiles::prueba::MediasSesion()) {
    SCOPED_TRACE(m.que);
    const std::string k = std::to_string(++n);
    // The number n keeps names and application codes apart between cases; the first one uses
    // VIEJA1 with 000101. Each starts as a valid image, and m.deja then leaves it half filled.
    ImagenPerfilSesion img = perfiles::prueba::ImagenSesionValida("VIEJA" + k, "00010" + k);
    m.deja(img);
    Perfil_sesion reg{};
    VSes_TextToSesion(&img, &reg);
    // Stored through the library and not through the language, which would refuse it. This is how
    // the test gets a half entry into the store.
    ASSERT_EQ(AnadirPerfilSesion(reg.sesion, &reg), 0);
    // The command changes only REINTENTOS, yet the refusal must be about the half entry, so a
    // modification is judged on the whole resulting record. The stored value must still be 2
    // afterwards, not the 1 asked for.
    auto r = Qvn({}, "OPERACION = M\nPERFIL = QVN\nSESION = VIEJA" + k + "\nREINTENTOS = 1\n%%=\n");
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("\terror en actualizacion:\n\t(" + red + m.motivo + ")\n"), std::string::npos) << r.err;
    EXPECT_EQ(Sesion(("VIEJA" + k).c_str()).reintentos, 2);
    // It is still read: its dump is whole.
    r = Qvn({"-r", "-sVIEJA" + k});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("VIEJA" + k), std::string::npos) << r.out;
    // A case without lines has no way to be typed in the language, so it is tested only as a
    // stored record.
    if (m.lineas.empty()) continue;
    std::string cmd;
    for (const char* nombre : {"ANTES", "MEDIA", "DESPUES"}) {
      // The last digit separates the three sessions of one case, which share the remote code: for
      // k = 1 the applications are 000211, 000212 and 000213. Equal ones could be refused as
      // duplicates and hide the reason under test.
      const std::string aplic = std::string(nombre) == "ANTES" ? "1" : std::string(nombre) == "MEDIA" ? "2" : "3";
      cmd += "OPERACION = A\nPERFIL = QVN\nSESION = " + std::string(nombre) + k +
             "\nCODIGO REMOTO = 000056780\nAPLIC = 0002" + k + aplic + "\n";
      if (std::string(nombre) == "MEDIA") {
        for (const std::string& l : m.lineas) cmd += l + "\n";
      } else {
        cmd += "DIRECCION IP REMOTA = 10.1.1.1:7777\n";
      }
      cmd += "%%=\n";
    }
    // The three blocks go in one run. Status 4 must not stop it: ANTES shows that what came before
    // stays stored, and DESPUES that the commands after a refused one still run.
    r = Qvn({}, cmd);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find(perfiles::prueba::InformeLenguaje(m)), std::string::npos) << r.err;
    Perfil_sesion leido{};
    EXPECT_EQ(LeerPerfilSesion(("MEDIA" + k).c_str(), nullptr, &leido), PERFIL_NO_EXISTE);
    EXPECT_EQ(LeerPerfilSesion(("ANTES" + k).c_str(), nullptr, &leido), 0);
    EXPECT_EQ(LeerPerfilSesion(("DESPUES" + k).c_str(), nullptr, &leido), 0);
  }
}

// A listening line of the local profile is whole: an address without its
// port is refused as the local screen refuses it, and nothing is written.
TEST_F(QvnPerfi, ALocalAddressNeedsItsPort) {
  // The first address is complete and the second has no port, so one bad line among good ones is
  // enough to refuse the profile. A failed addition of the local profile gives status 1, not the 4
  // of a refused session.
  const auto r = Qvn({}, "OPERACION = A\nPERFIL = LOC\nCODIGO LOCAL = 000012340\nNUM MAX SESIONES = 100\n"
                         "DIRECCION IP LOCAL = 0.0.0.0:7777\nDIRECCION IP LOCAL = 10.0.0.1\n%%=\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\terror en actualizacion:\n\t(Direccion IP sin puerto)\n"), std::string::npos) << r.err;
  Perfil_local l{};
  EXPECT_NE(LeerPerfilLocal(&l), 0);
}

TEST_F(QvnPerfi, KeyEqualToTheDefaultKeyImportsAsNoKey) {
  Claves();
  // The text deciphers to the default key itself, and the import turns that value into the zeros
  // that mean no key. The reception key beside it is an ordinary one, so it shows that the rule
  // works field by field and that clave_kek is still created.
  const std::string defecto = TextoClave(CLAVE_DES_DEFECTO);
  const std::string cmd = kLocal +
                          "OPERACION = A\nPERFIL = QVN\nSESION = SESK\nCODIGO REMOTO = 000056780\nAPLIC = 000009\n"
                          "CLAVE EMISION = " + defecto + "\nCLAVE RECEPCION = 1234ABCD 5678EF01\n"
                          "DIRECCION IP REMOTA = 10.1.1.1:7777\n%%=\n";
  auto r = Qvn({}, cmd);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Perfil_sesion s = Sesion("SESK");
  EXPECT_FALSE(Cero(s.clave_kek));
  EXPECT_TRUE(Cero(s.clave_emision));
  EXPECT_FALSE(Cero(s.clave_recepcion));
}

// Aggregate filled in member order by the table below. The texts are std::string because they are
// joined from pieces at run time; err is compared whole, so an unexpected extra line also fails.
struct CasoReporte {
  const char* nombre;
  std::string entrada;
  int salida;
  std::string err;  // expected error stream, after the local block's import
};

TEST_F(QvnPerfi, ReportsHaveTheirExactBytes) {
  const std::string ejec = "qvnperfi: <stdin> : Error(es) en ejecucion.\n";
  const std::string sint = "qvnperfi: <stdin> : Error(es) de sintaxis.\n";
  // The count of a file's commands and the refused one, named.
  const auto cuenta = [](const std::string& op) {
    return "<stdin>: operaciones realizadas [Ok=0] [Error=1]\n<stdin>: rechazada la operacion 1 (linea 1) " + op + "\n";
  };
  std::string proxies = "OPERACION = A\nPERFIL = QVN\nSESION = SP\nCODIGO REMOTO = 000056780\nAPLIC = 000003\n";
  for (int i = 1; i <= 7; ++i) proxies += "DIRECCION IP PROXY = 10.0.0." + std::to_string(i) + ":80\n";
  proxies += "%%=\n";
  // Status 3 goes with a syntax error and 4 with a refused command. A ZOP block belongs to the
  // other program and is passed over with status 0 and no output, not even the header, but its
  // lines are still parsed: one without "=" in it is a syntax error.
  const CasoReporte casos[] = {
      {"campo antes de OPERACION", "PERFIL = QVN\nSESION = S1\n%%=\n", 4,
       kCab + "ERROR [cerca de <SESION>] en linea 2:\n\terror en campo:\n\t(Campo sin declaracion previa de "
              "operacion u operacion erronea)\n" + cuenta("PERFIL = QVN") + ejec},
      {"perfil incompleto", "OPERACION = A\n%%=\n", 4,
       kCab + "ERROR [cerca de <%%=>] en linea 2:\n\terror en actualizacion:\n\t(Perfil incompleto)\n" + cuenta("OPERACION = A") + ejec},
      {"linea sin = saltando", "OPERACION = A\nPERFIL = ZOP\nfoo\n%%=\n", 3,
       kCab + "ERROR [cerca de <foo>] en linea 3:\n\terror sintactico:\n\t(fin de comando \"%%=\" esperado)\n" + cuenta("OPERACION = A, PERFIL = ZOP") + sint},
      {"perfil ZOP", "OPERACION = A\nPERFIL = ZOP\nPRESENTACION = X\nTIPO PERFIL = P\n%%=\n", 0, ""},
      {"sesion desconocida", "OPERACION = M\nPERFIL = QVN\nAPLIC = 000001\n%%=\n", 4,
       kCab + "ERROR [cerca de <000001>] en linea 3:\n\terror en campo:\n\t(Todavia no conozco la sesion)\n" + cuenta("OPERACION = M, PERFIL = QVN") + ejec},
      {"septimo proxy", proxies, 4,
       kCab + "ERROR [cerca de <10.0.0.7:80>] en linea 12:\n\terror en campo:\n\t(Numero de direcciones IP PROXY "
              "excedido)\n" + cuenta("OPERACION = A, PERFIL = QVN, SESION = SP") + ejec},
      {"baja del local", "OPERACION = B\nPERFIL = LOC\n%%=\n", 4,
       kCab + "ERROR [cerca de <%%=>] en linea 3:\n\terror en actualizacion:\n\t(No se puede dar de baja el perfil "
              "local)\n" + cuenta("OPERACION = B, PERFIL = LOC") + ejec},
      {"campo no reconocido", "OPERACION = A\nPERFIL = QVN\nNADA = 1\n%%=\n", 4,
       kCab + "ERROR [cerca de <NADA>] en linea 3:\n\tcampo no reconocido\n" + cuenta("OPERACION = A, PERFIL = QVN") + ejec},
      {"falta =", "OPERACION = A\nPERFIL = QVN\nSESION\n%%=\n", 3,
       kCab + "ERROR [cerca de <SESION>] en linea 3:\n\terror sintactico:\n\t(<Identificador de campo> esperado)\n" +
           cuenta("OPERACION = A, PERFIL = QVN") + sint},
      {"retorno de carro en el valor", "OPERACION = A\nPERFIL = QVN\nSESION = A\rB\n%%=\n", 4,
       kCab + "ERROR [cerca de <SESION>] en linea 3:\n\terror en campo:\n\t(Caracter de control en el valor)\n" + cuenta("OPERACION = A, PERFIL = QVN") + ejec},
      {"fin de entrada sin fin de comando", "OPERACION = A\nPERFIL = QVN\n", 3,
       kCab + "ERROR en linea 2:\n\terror sintactico:\n\t(fin de comando \"%%=\" esperado)\n" + cuenta("OPERACION = A, PERFIL = QVN") + sint},
  };
  ASSERT_EQ(Qvn({}, kLocal).exit_code, 0);
  for (const CasoReporte& c : casos) {
    const auto r = Qvn({}, c.entrada);
    EXPECT_EQ(r.exit_code, c.salida) << c.nombre;
    EXPECT_EQ(r.err, c.err) << c.nombre;
  }
  // No refused command stored anything.
  char* nombres = nullptr;
  // The call returns how many sessions it found and hands over the list of names, which the caller
  // releases with free.
  EXPECT_EQ(LeerListaSesionesFiltradas(&nombres, nullptr, nullptr, nullptr), 0);
  std::free(nombres);
}

// A command file is applied command by command: its report counts the
// commands that ran and were refused and names each refused one; with -t
// the same input is applied whole or not at all, and -c only judges it.
TEST_F(QvnPerfi, AFileNamesEachRefusedCommandAndTakesItWholeWithT) {
  ASSERT_EQ(Qvn({}, kLocal).exit_code, 0);
  const std::string texto = kSesion2 + "OPERACION = BAJAS\nPERFIL = QVN\nSESION = SES02\n%%=\n" +
                            "OPERACION = M\nPERFIL = QVN\nSESION = NOHAY\nREINTENTOS = 1\n%%=\n";
  Perfil_sesion reg{};
  // Both modes must give the same report and leave SES02 out, although its own command is
  // accepted. Had -c stored it, the addition under -t would be refused and the counts would
  // differ.
  for (const char* modo : {"-c", "-t"}) {
    const auto r = Qvn({modo}, texto);
    EXPECT_EQ(r.exit_code, 4) << modo << r.err;
    EXPECT_NE(r.err.find("<stdin>: nada aplicado: operaciones aceptadas [Ok=1] [Error=2]\n"
                         "<stdin>: rechazada la operacion 2 (linea 15) OPERACION = BAJAS\n"
                         "<stdin>: rechazada la operacion 3 (linea 19) OPERACION = M, PERFIL = QVN, SESION = NOHAY\n"
                         "qvnperfi: <stdin> : Error(es) en ejecucion: nada aplicado.\n"),
              std::string::npos)
        << modo << r.err;
    EXPECT_EQ(LeerPerfilSesion("SES02", nullptr, &reg), PERFIL_NO_EXISTE) << modo;
  }
  // Status 0 here means only that the input would be accepted: with -c nothing is written even
  // when there is no error.
  EXPECT_EQ(Qvn({"-c"}, kSesion2).exit_code, 0);
  EXPECT_EQ(LeerPerfilSesion("SES02", nullptr, &reg), PERFIL_NO_EXISTE);
  // Without either, the accepted command is applied and the file says so.
  const auto r = Qvn({}, texto);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("<stdin>: operaciones realizadas [Ok=1] [Error=2]\n"
                       "<stdin>: rechazada la operacion 2 (linea 15) OPERACION = BAJAS\n"
                       "<stdin>: rechazada la operacion 3 (linea 19) OPERACION = M, PERFIL = QVN, SESION = NOHAY\n"
                       "qvnperfi: <stdin> : Error(es) en ejecucion.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(LeerPerfilSesion("SES02", nullptr, &reg), PERFIL_OK);
  // With no refusal in the input, -t does apply it, and the deletion takes effect.
  EXPECT_EQ(Qvn({"-t"}, "OPERACION = B\nPERFIL = QVN\nSESION = SES02\n%%=\n").exit_code, 0);
  EXPECT_EQ(LeerPerfilSesion("SES02", nullptr, &reg), PERFIL_NO_EXISTE);
}

TEST_F(QvnPerfi, ObsoleteFieldWarnsAndTheCommandStillRuns) {
  const auto r = Qvn({}, "OPERACION = A\nPERFIL = LOC\nCODIGO LOCAL = 000012340\nPIN = 1234\n%%=\n");
  EXPECT_EQ(r.exit_code, 0);
  // A warning has the header and its own lines, with no count of commands and no closing error
  // line, and leaves the status at 0.
  EXPECT_EQ(r.err, kCab + "AVISO: [cerca de <PIN>] en linea 4:\n\tcampo obsoleto\n");
  Perfil_local l{};
  ASSERT_EQ(LeerPerfilLocal(&l), 0);
  EXPECT_STREQ(l.codigo_local, "000012340");
  // The block gives neither limit, so these are the values an addition fills in: 500 sessions and
  // 15 for the TCP connection time.
  EXPECT_EQ(l.num_max_sesiones, 500);
  EXPECT_EQ(l.tout_conexion_tcp, 15);
}

TEST_F(QvnPerfi, FailedLocalAddStopsTheRunWithStatusOne) {
  ASSERT_EQ(Qvn({}, kLocal).exit_code, 0);
  // The second addition of the local profile is refused at its closing line, the ninth, and the
  // run ends there: no count follows in the report, and the session after it is not reached. A
  // refused session would have let the run go on.
  const auto r = Qvn({}, kLocal + kSesion2);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kCab + "ERROR [cerca de <%%=>] en linea 9:\n\terror en actualizacion:\n\t(perfil local ya esta "
                          "dado de alta)\n");
  Perfil_sesion reg{};
  EXPECT_EQ(LeerPerfilSesion("SES02", nullptr, &reg), PERFIL_NO_EXISTE);
}

TEST_F(QvnPerfi, FieldValuesAreNormalised) {
  ASSERT_EQ(Qvn({}, kLocal).exit_code, 0);
  // Values that are rewritten on the way in. The block leaves out SESION, and one value ends with
  // a carriage return before the line feed, as in a file with CRLF line ends.
  const std::string cmd =
      "OPERACION = A\nPERFIL = QVN\nCODIGO REMOTO = 000056780\nAPLIC = 000007\nNUM VERSION = 5.2\n"
      "TIME OUT = 500\nHORA INICIO = 08:00:00\nNOMBRE REMOTO = A -- b\nNOMBRE APLIC = A--b\r\n"
      "EXTREMO LLAMANTE = R\n%%=\n";
  const auto r = Qvn({}, cmd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, kCab + "AVISO: [cerca de <500>] en linea 6:\n\terror en campo:\n\t(Time out. Solo numeros "
                          "1..300. Se modifica a su valor maximo.)\n");
  // With no SESION given, the name is the remote code followed by the application: 000056780 and
  // 000007 give 000056780000007.
  const Perfil_sesion s = Sesion("000056780000007");
  // The dot goes out, so 5.2 is kept as 52, and 08:00:00 becomes the number 80000. The time-out of
  // 500 is lowered to its maximum, 300, with a warning and not a refusal.
  EXPECT_EQ(s.num_version, 52);
  EXPECT_EQ(s.time_out[0], 300);
  EXPECT_EQ(s.hora_inicio, 80000);
  // A "--" after a blank starts a comment, so "A -- b" keeps just "A". Without the blank it is
  // part of the value, and "A--b" stays whole. The carriage return at the end of that line is
  // dropped, while one inside a value is refused in ReportsHaveTheirExactBytes.
  EXPECT_STREQ(s.nombre_remoto, "A");
  EXPECT_STREQ(s.nombre_aplic, "A--b");
}

TEST_F(QvnPerfi, ModifyAndDeleteThroughTheLanguage) {
  ASSERT_EQ(Qvn({}, kLocal + kSesion2).exit_code, 0);
  auto r = Qvn({}, "OPERACION = M\nPERFIL = QVN\nSESION = SES02\nNOMBRE REMOTO = Cambiado\n%%=\n"
                   "OPERACION = M\nPERFIL = LOC\nNOMBRE LOCAL = Otro nombre\n%%=\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_STREQ(Sesion("SES02").nombre_remoto, "Cambiado");
  // A modification changes the fields it names and keeps the rest: the label was not in the
  // command and must survive.
  EXPECT_STREQ(Sesion("SES02").label_clave_local, "LOCALLABEL0001");
  Perfil_local l{};
  ASSERT_EQ(LeerPerfilLocal(&l), 0);
  EXPECT_STREQ(l.nombre_local, "Otro nombre");
  // A session dump (OPERACION M) goes back in unchanged.
  r = Qvn({"-r", "-sSES02", "-l"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string volcado = r.out;
  r = Qvn({}, volcado);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Qvn({"-r", "-sSES02", "-l"}).out, volcado);
  // EXEC runs its command when its block holds nothing else; a field
  // beside it, or an EXEC with no command, is refused and nothing runs.
  const std::string marca = home() + "/exec.marca";
  // Runs before the accepted EXEC because both use the same marker file: its absence now proves
  // that the refused block did not start the command.
  r = Qvn({}, "OPERACION = EXEC: touch " + marca + "\nPERFIL = QVN\nSESION = SESX\n%%=\n");
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("(PERFIL: una operacion EXEC no lleva campos (se ignoraria))"), std::string::npos) << r.err;
  EXPECT_FALSE(qvn::test::FileExists(marca));
  // The short form, the lower-case form and a command made only of blanks get the same refusal, so
  // an EXEC with nothing to run is not passed over in silence.
  for (const char* sin_orden : {"E", "EXEC", "exec:", "EXEC:  "}) {
    r = Qvn({}, std::string("OPERACION = ") + sin_orden + "\n%%=\n");
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("EXEC sin orden (se escribe EXEC:<orden>)"), std::string::npos) << r.err;
  }
  r = Qvn({}, "OPERACION = EXEC: touch " + marca + "\n%%=\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(qvn::test::FileExists(marca));
  Perfil_sesion x{};
  EXPECT_EQ(LeerPerfilSesion("SESX", nullptr, &x), PERFIL_NO_EXISTE);
  r = Qvn({}, "OPERACION = B\nPERFIL = QVN\nSESION = SES02\n%%=\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Perfil_sesion reg{};
  EXPECT_EQ(LeerPerfilSesion("SES02", nullptr, &reg), PERFIL_NO_EXISTE);
}

TEST_F(QvnPerfi, DumpOptionsAndFailures) {
  ASSERT_EQ(Qvn({}, kLocal + kSesion2).exit_code, 0);
  // Status 1 covers wrong or incompatible options and an empty selection, 2 an output file that
  // cannot be opened, and 7 a named session that does not exist.
  struct {
    const char* nombre;
    std::vector<std::string> args;
    int salida;
    const char* texto;
  } casos[] = {
      {"release", {"-r", "-a", "-V41", "-R1"}, 1, "\tError.- -R1 Release invalida para Version dada\n"},
      {"version", {"-r", "-a", "-V33"}, 1, "\tError.- -V33 Version invalida\n"},
      {"-V con -s", {"-r", "-sSES02", "-V52"}, 1, "-R y/o -V incompatibles con volcado de sesiones"},
      {"nada", {"-r", "-n"}, 1, " No se ha definido ninguna sesion"},
      {"-r vacio", {"-r"}, 1, "Uso: qvnperfi"},
      {"opcion", {"-x"}, 1, "qvnperfi: -x :argumento invalido\n"},
      {"sesion ausente", {"-r", "-sNOHAY", "-sSES02"}, 7, "\tError.- NOHAY no esta dada de alta \n"},
      {"salida", {"-r", "-a", "-o/nonexistent/dir/x"}, 2, "/nonexistent/dir/x: No se puede abrir fichero de salida \n"},
  };
  for (const auto& c : casos) {
    const auto r = Qvn(c.args);
    EXPECT_EQ(r.exit_code, c.salida) << c.nombre << r.err;
    EXPECT_NE(r.err.find(c.texto), std::string::npos) << c.nombre << "\n" << r.err;
  }
  // The session dump found goes out even when another name was missing.
  const auto r = Qvn({"-r", "-sNOHAY", "-sSES02"});
  EXPECT_NE(r.out.find("-- Comienzo de la sesion SES02 \n--\nOPERACION                = M \n"), std::string::npos)
      << r.out;
  // SES02 has labels but no key values, so its dump carries no key line at all.
  EXPECT_EQ(r.out.find("CLAVE EMISION"), std::string::npos);
}

// A home that cannot be set up is refused with status 5, naming the value
// of QVN_HOME, the absolute path it stands for (a relative one counts from
// the directory the program starts in) and what is missing there.
TEST_F(QvnPerfi, AnInvalidHomeIsNamedWithItsValue) {
  const std::string sin_bin = home() + "/sinbin";
  ::mkdir(sin_bin.c_str(), 0775);
  // valor is what goes into QVN_HOME and falta the path the message must call absent. They differ
  // when the value is relative, and when the directory exists but its bin does not.
  const struct {
    const char* nombre;
    std::string valor;
    std::string falta;
  } casos[] = {
      {"mistyped", home() + "/QVN", home() + "/QVN"},
      {"relative", "tmp/QVN", home() + "/bin/tmp/QVN"},
      {"without bin", sin_bin, sin_bin + "/bin"},
  };
  for (const auto& c : casos) {
    // env -C sets the directory the program starts in, so "tmp/QVN" must be reported as the path
    // under home()/bin. The binary is started by its own path, and QVN_HOME comes from the case.
    const auto r = qvn::test::RunProgram({"env", "-C", home() + "/bin", qvn::test::BinPath("qvnperfi"), "-r", "-l"}, "",
                                         {"QVN_HOME=" + c.valor});
    EXPECT_EQ(r.exit_code, 5) << c.nombre;
    EXPECT_NE(r.err.find("qvnperfi: QVN_HOME=" + c.valor + " (" + c.falta + " no existe) : directorio invalido\n"),
              std::string::npos)
        << c.nombre << "\n"
        << r.err;
  }
}

// The local profile's product identification, the session's names at their
// limits and names an earlier build stored in UTF-8 (capitals whose second
// byte lies in 0x80-0x9F) come back from a dump into an empty installation
// field for field; a name one character longer is refused with the field
// and its limit named.
TEST_F(QvnPerfi, ProductIdNamesAtTheirLimitsAndUtf8NamesComeBackWhole) {
  const std::string local =
      "OPERACION = A\nPERFIL = LOC\nID. PRODUCTO = V5 R2 texto1 texto2\nDIRECCION IP LOCAL = 0.0.0.0:7777\n"
      "CODIGO LOCAL = 000012340\nNOMBRE LOCAL = Local \xC3\x91\xC3\x81\xC3\x89xxx\nNUM MAX SESIONES = 100\n%%=\n";
  // Limits count bytes, not letters: the session name has 26 and "Nombre local 15" has 15. An
  // accented letter in UTF-8 takes two, so "Remoto " and three capitals make 13.
  const auto sesion = [](const std::string& nombre_remoto) {
    return "OPERACION = A\nPERFIL = QVN\nSESION = SESION67890123456789012345\nCODIGO REMOTO = 000056780\n"
           "APLIC = 000001\nNOMBRE LOCAL = Nombre local 15\nNOMBRE REMOTO = " + nombre_remoto +
           "\nNOMBRE APLIC = Remoto \xC3\x93\xC3\x9A\xC3\xB1\nTIPO CONEXION = T\n"
           "DIRECCION IP REMOTA = 10.1.1.1:7777\n%%=\n";
  };
  // The local profile in this input is stored although the session after it is refused for its
  // 16-byte name; the later import therefore sends the session alone.
  auto r = Qvn({}, local + sesion("Nombre remoto 16"));
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("NOMBRE REMOTO: hasta 15 bytes (16 dados)"), std::string::npos) << r.err;
  Perfil_sesion ninguna{};
  EXPECT_EQ(LeerPerfilSesion("SESION67890123456789012345", nullptr, &ninguna), PERFIL_NO_EXISTE);
  r = Qvn({}, "OPERACION = M\nPERFIL = LOC\nID. PRODUCTO = V5 R2 texto_de_16_letr\n%%=\n");
  EXPECT_NE(r.err.find("ID. PRODUCTO: hasta 15 bytes (16 dados)"), std::string::npos) << r.err;

  r = Qvn({}, sesion("Remoto \xC3\x91\xC3\x81\xC3\x89"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Perfil_local l{};
  ASSERT_EQ(LeerPerfilLocal(&l), 0);
  // The letters V and R are written by the format and not stored: "V5 R2" is kept as "5" and "2",
  // and the dump puts the letters back.
  EXPECT_STREQ(l.id_producto[0], "5");
  EXPECT_STREQ(l.id_producto[1], "2");
  EXPECT_STREQ(l.id_producto[3], "texto2");
  EXPECT_EQ(std::string(Sesion("SESION67890123456789012345").nombre_remoto), "Remoto \xC3\x91\xC3\x81\xC3\x89");

  const std::string d1 = home() + "/d1.txt";
  ASSERT_EQ(Qvn({"-r", "-a", "-o" + d1}).exit_code, 0);
  const std::string t1 = ReadFile(d1);
  EXPECT_NE(t1.find("ID. PRODUCTO             = V5 R2 texto1 texto2 \n"), std::string::npos) << t1;
  EXPECT_NE(t1.find("NOMBRE LOCAL             = Nombre local 15 \n"), std::string::npos) << t1;
  // No keys are installed here, as neither profile holds a key value to encipher.
  const std::string b = importa_test::NuevaInstalacion(home(), "otra");
  r = Corre(b, {"qvnperfi", "-f" + d1});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string d2 = b + "/d2.txt";
  ASSERT_EQ(Corre(b, {"qvnperfi", "-r", "-a", "-o" + d2}).exit_code, 0);
  EXPECT_EQ(ReadFile(d2), t1);
}

TEST_F(QvnPerfi, ControlCharactersNeverReachADump) {
  ASSERT_EQ(Qvn({}, kLocal + kSesion2).exit_code, 0);
  Perfil_sesion s = Sesion("SES02");
  // Written through the library because the language refuses control characters. In a dump the
  // line feed would end the value, and the rest would be read as a line of its own.
  std::strcpy(s.label_clave_local, "X\nEXEC");
  ASSERT_EQ(ModificarPerfilSesion("SES02", &s), 0);
  const auto r = Qvn({"-r", "-a"});
  EXPECT_EQ(r.exit_code, 0);
  // The whole field is left out, not cut at the line feed, so no part of the value may appear. The
  // session is still dumped, with status 0 and a warning that names the field.
  EXPECT_EQ(r.out.find("LABEL CLAVE LOCAL"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("EXEC"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Warning - Perfil SES02: campo LABEL CLAVE LOCAL con caracteres de control, no se vuelca.\n"),
            std::string::npos)
      << r.err;
}

TEST_F(QvnPerfi, RelativePathsAndReadOnlyCommandFile) {
  const std::string dir = home() + "/trabajo";
  ::mkdir(dir.c_str(), 0775);
  // The file is then made read-only, so the import must manage without write permission on it.
  WriteFile(dir + "/cmd.txt", kLocal + kSesion2);
  ::chmod((dir + "/cmd.txt").c_str(), 0444);
  const std::string qvn = qvn::test::BinPath("qvnperfi");
  // The shell changes directory first, so the relative names given to -f and -o must be resolved
  // from there and not from the installation. The last run checks this from the message, which
  // shows the absolute path.
  auto r = qvn::test::RunProgram({"/bin/sh", "-c", "cd '" + dir + "' && exec '" + qvn + "' -fcmd.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = qvn::test::RunProgram({"/bin/sh", "-c", "cd '" + dir + "' && exec '" + qvn + "' -r -l -ovolcado.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ReadFile(dir + "/volcado.txt").find("PERFIL                   = LOC \n"), std::string::npos);
  r = qvn::test::RunProgram({"/bin/sh", "-c", "cd '" + dir + "' && exec '" + qvn + "' -fnohay.txt"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find(dir + "/nohay.txt :No puedo abrir fichero de entrada"), std::string::npos) << r.err;
}

// Splits a text into blocks that each end with " \n \n".
std::vector<std::string> Bloques(const std::string& t) {
  std::vector<std::string> v;
  size_t a = 0;
  // The separator is four characters long and stays with the block it closes, hence p + 4. For
  // example, "a \n \nb" gives "a \n \n" and then "b": text after the last separator becomes a
  // block too, so a cut dump shows up as an unknown block. An empty text gives no blocks.
  for (size_t p; (p = t.find(" \n \n", a)) != std::string::npos; a = p + 4) v.push_back(t.substr(a, p + 4 - a));
  if (a != t.size()) v.push_back(t.substr(a));
  return v;
}

TEST_F(QvnPerfi, ParallelImportsAndDumpsKeepWholeBlocks) {
  ASSERT_EQ(Qvn({}, kLocal).exit_code, 0);
  const std::string qvn = qvn::test::BinPath("qvnperfi");
  const std::string zop = qvn::test::BinPath("zopperfi");
  ASSERT_EQ(Corre(home(), {"zopperfi"},
                  "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = R\nCODIGO REMOTO = 000056780\n%%=\n"
                  "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = R\nCODIGO REMOTO = 000099990\n%%=\n")
                .exit_code,
            0);
  const std::string err = home() + "/todos.err";
  const std::string out = home() + "/todos.txt";
  std::vector<std::thread> hilos;
  for (int i = 0; i < 10; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "%06d", i + 10);
    // The command file is written before its thread starts, and the thread copies the path, since
    // f ends with this turn of the loop. The applications run from 000010 to 000019, so the ten
    // sessions do not collide.
    const std::string f = home() + "/cmd" + std::to_string(i);
    WriteFile(f, std::string("OPERACION = A\nPERFIL = QVN\nCODIGO REMOTO = 000056780\nAPLIC = ") + n +
                     "\nTIME OUT = 999\nPIN = 1\nEXTREMO LLAMANTE = R\n%%=\n");
    hilos.emplace_back([=] {
      // Ten processes append to one error file while others append dumps to one output file. Text
      // from two processes may come in either order, but a report or a block must not be split by
      // another.
      qvn::test::RunProgram({"/bin/sh", "-c", "exec '" + qvn + "' -f" + f + " 2>>" + err});
      qvn::test::RunProgram({"/bin/sh", "-c", "exec '" + qvn + "' -r -a -o" + out});
      qvn::test::RunProgram({"/bin/sh", "-c", "exec '" + zop + "' -r -a -o" + out});
    });
  }
  // Both shared files are read after this point, once no process is left writing to them.
  for (auto& h : hilos) h.join();
  char* nombres = nullptr;
  EXPECT_EQ(LeerListaSesionesFiltradas(&nombres, nullptr, nullptr, nullptr), 10);
  std::free(nombres);
  // Every report is whole: its header, then one of the two warnings.
  const std::string todos = ReadFile(err);
  const std::string cab = "qvnperfi: interpretando fichero " + home() + "/cmd";
  const std::string obsoleto = "AVISO: [cerca de <PIN>] en linea 6:\n\tcampo obsoleto\n";
  const std::string tiempo =
      "AVISO: [cerca de <999>] en linea 5:\n\terror en campo:\n\t(Time out. Solo numeros 1..300. Se modifica a "
      "su valor maximo.)\n";
  size_t n = 0;
  // Walks the file from report to report: the header must start at p, its ":\n" ends it, and one
  // known warning must follow. A piece of another report in between fails at the point where it
  // starts.
  for (size_t p = 0; p < todos.size(); ++n) {
    ASSERT_EQ(todos.compare(p, cab.size(), cab), 0) << todos.substr(p);
    p = todos.find(":\n", p);
    ASSERT_NE(p, std::string::npos);
    p += 2;
    if (todos.compare(p, obsoleto.size(), obsoleto) == 0) p += obsoleto.size();
    else if (todos.compare(p, tiempo.size(), tiempo) == 0) p += tiempo.size();
    else FAIL() << todos.substr(p);
  }
  // Ten imports with two warnings each, and a header in front of every warning.
  EXPECT_EQ(n, 20u);
  // The dumps appended to one file are whole blocks, each one as a single
  // dump writes it.
  const auto r = Qvn({"-r", "-a"});
  // A dump taken during the run holds whichever sessions existed at that moment, so the whole file
  // cannot be foretold. Its blocks can: each must equal one from a dump taken after the run.
  std::set<std::string> conocidos;
  for (const auto& b : Bloques(r.out)) conocidos.insert(b);
  for (const auto& b : Bloques(Corre(home(), {"zopperfi", "-r", "-a"}).out)) conocidos.insert(b);
  // One local profile, ten sessions and two ZOP remotes. The count also shows that the reference
  // dumps are complete before they are used to judge the shared file.
  EXPECT_EQ(conocidos.size(), 13u);
  for (const auto& b : Bloques(ReadFile(out))) EXPECT_TRUE(conocidos.count(b)) << b;
}

}  // namespace
