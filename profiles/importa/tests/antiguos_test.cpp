// Dumps of older installations' profile files: one small fixture writer per
// layout builds the file byte by byte; each dump is compared with its
// golden text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "profiles/importa/tests/kit.h"

using importa_test::Corre;
using qvn::test::WriteFile;

namespace {

// The golden dump of a fixture (tests/golden).
std::string Golden(const char* nombre) {
  // The path starts from the source tree, so the golden texts are found whatever directory the
  // test runs in.
  return qvn::test::ReadFile(std::string(QVN_SOURCE_DIR) + "/profiles/importa/tests/golden/" + nombre);
}

// A block of `n` zero bytes with texts, ints and characters put at offsets.
struct Bloque {
  std::string b;
  explicit Bloque(size_t n) : b(n, '\0') {}
  // Writes no terminator; the zero fill after the text serves as one. The text must end inside the
  // block, since replace would otherwise lengthen the string and shift every record behind it.
  Bloque& T(size_t off, const std::string& s) {
    b.replace(off, s.size(), s);
    return *this;
  }
  // Copies the int in the machine's own byte order. The memcpy allows any offset, but off + 4 must
  // not exceed the block size.
  Bloque& I(size_t off, int32_t v) {
    std::memcpy(&b[off], &v, 4);
    return *this;
  }
  Bloque& C(size_t off, char c) {
    b[off] = c;
    return *this;
  }
};

// ---- Protocol edition ----

// Local block of 204 bytes (3.1 and 4.0 releases 3 to 7).
std::string Local204(const char* codigo, const char* nombre, int max, int escucha, const char* ip) {
  // The status byte follows the 204 bytes, so the session after it starts at offset 205.
  return Bloque(204).T(0, codigo).T(32, nombre).I(48, max).I(76, escucha).T(80, ip).b + "A";
}

// Session of the short layout (1440 bytes for releases 3 to 5).
std::string SesionCorta(const char* nombre, int red, int cripto, char estado = 'A') {
  Bloque s(1440);
  s.T(0, nombre).T(33, "000012340").T(65, "  Local  ").T(81, "000056780").T(113, "Remoto").T(129, "000001");
  s.T(161, "Aplicacion").C(261, 'X').C(263, 'S').C(264, 'E').C(265, 'C');
  // Both addresses are put in whatever the value of red, so a dump without them is the result of
  // the network code and not of empty bytes.
  s.I(340, 1).T(344, "10.0.0.1").I(364, 0).T(368, "10.0.0.2");
  s.I(412, 50).I(416, 80000).I(420, 200000).I(424, 30).I(432, 2).I(436, 41).I(440, 4050).I(456, 1).I(460, 0);
  s.I(464, cripto).I(468, 0).I(472, 1).I(476, 0).I(480, red).I(484, 1).I(488, 1);
  s.T(524, "LABELLOCAL0001  ").T(588, "LABELREMOT0001");
  return s.b + estado;
}

// Local block of 932 bytes (3.1 and 4.0 release 8, 4.1).
std::string Local932() {
  Bloque l(932);
  // An address slot of this layout has the host at +0 and the port at +73: the one at 384 has its
  // port at 457.
  l.T(0, "4").T(16, "1").T(32, "A").T(48, "B").T(64, "000012340").T(96, "Local 41").I(112, 200);
  l.I(380, 1).T(384, "0.0.0.0").T(384 + 73, "7777").I(468, 0).T(472, "10.1.1.1").I(676, 1500);
  return l.b + "A";
}

// Session of 3692 bytes, then its 16 further bytes and the status byte.
std::string SesionLarga(const char* nombre, int red, int version_cripto, int aut) {
  Bloque s(3692);
  s.T(0, nombre).T(33, "000012340").T(65, "Local").T(81, "000056780").T(113, "Remoto").T(129, "000002");
  s.C(249, 'L').C(251, 'N').C(252, 'X').C(253, 'S');
  // The slots are laid out as in Local932: 524 goes with port 597, 612 with port 685, and the
  // proxy at 2956 with port 3029.
  s.T(524, "192.168.1.1").T(524 + 73, "7001").T(612, "192.168.1.2").T(612 + 73, "7002");
  s.I(784, 20).I(788, 0).I(792, 235959).I(796, 60).I(804, 1).I(808, 41).I(812, 2048).I(828, 0).I(832, 1);
  s.I(836, version_cripto).I(840, 3).I(844, aut).I(848, 1).I(856, 0).I(860, 1);
  s.T(896, "LL41").T(960, "LR41").I(2948, red).T(2956, "proxy.example").T(3029, "8080");
  s.C(3432, 'S').C(3434, 'S').I(3436, 99).C(3444, 'N');
  return s.b + std::string(16, '\0') + "A";
}

// Local block of 840 bytes (5.0, 5.1).
std::string Local840() {
  Bloque l(840);
  l.T(0, "5").T(16, "1").T(64, "000012340").T(96, "Local 51").I(112, 300);
  // Here the port is at +65 and slots are 72 bytes apart, so the second host is at 314 and its
  // port at 379.
  l.T(242, "0.0.0.0").T(242 + 65, "7777").T(242 + 72, "::1").T(242 + 72 + 65, "7778").I(708, 30);
  return l.b + "A";
}

// Session of 2928 bytes, then 8 further bytes and the status byte.
std::string SesionV5(const char* nombre, int bits, char estado = 'A') {
  // Unlike the older layouts, the network is a set of bits at 228, so one session can have
  // several: 1 | 4 stores 5. The TCP block starts at 1076, which puts its remote slot at 1077 and
  // the port at 1142.
  Bloque s(2928);
  s.T(0, nombre).T(33, "000012340").T(49, "Local").T(65, "000056780").T(81, "  Remoto 5  ").T(97, "000003");
  s.C(130, 'R').C(131, 'S').C(132, 'R').C(133, 'C').I(136, 10).I(140, 10000).I(144, 20000);
  s.I(152, 45).I(168, 90).I(184, 1).I(188, 51).I(192, 4050);
  s.I(204, 1).I(208, 0).I(212, 3).I(216, 4).I(220, 1).I(224, 1).I(228, bits).I(232, 1).I(236, 0);
  s.T(272, "LLOCAL51").T(336, "LREMOTA51").C(528, 'S').C(1074, 'X');
  // TCP block: remote slot 1 at +1, VALIDAR IP at +433, PROXY at +434, proxy slot 1 at +436.
  s.T(1077 + 0, "10.5.5.5").T(1077 + 65, "7000").C(1077 + 432, 'S').C(1077 + 433, 'N');
  return s.b + std::string(8, '\0') + estado;
}

class Antiguos : public qvn::test::InstallationTest {
 protected:
  // Writes the fixture into the test's installation and dumps it, with CFG_PERFIL naming the file
  // and -V and -R giving version and release. The file stays there, so a test can run another
  // command on it afterwards.
  qvn::test::RunResult Vuelca(const char* prog, const std::string& fichero, const std::string& contenido,
                              const std::string& v, const std::string& r) {
    const std::string ruta = inst_.path(fichero);
    WriteFile(ruta, contenido);
    return Corre(inst_.home(), {prog, "-r", "-a", "-V" + v, "-R" + r}, "", {"CFG_PERFIL=" + ruta});
  }
};

TEST_F(Antiguos, ProtocolShortLayout) {
  // Network codes 0 and 3 give the X25 and APPC warnings, and 5 is accepted. S2 and S3 differ only
  // in name and status byte, B against A, and neither makes the dump fail.
  const auto r = Vuelca("qvnperfi", "p40.cfg",
                        Local204("000012340", "Entidad", 120, 0, "  host.local  ") + SesionCorta("S1", 0, 2) +
                            SesionCorta("S2", 5, 3, 'B') + SesionCorta("S3", 5, 3) + SesionCorta("S4", 3, 0),
                        "40", "5");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Golden("corto_40r5.txt")) << r.out;
  // The whole error text is compared, so a warning for S2 or S3, or a change in session order,
  // fails the test.
  EXPECT_EQ(r.err, "Warning - Sesion S1: no se migra red X25.\nWarning - Sesion S4: no se migra red APPC.\n");
}

TEST_F(Antiguos, ProtocolLayoutOf41) {
  // Codes in this layout are tens. L1 is refused for network 50, L2 for authentication 2 although
  // its network gives no warning, and L3 raises neither.
  const auto r = Vuelca("qvnperfi", "p41.cfg",
                        Local932() + SesionLarga("L1", 50, 0, 0) + SesionLarga("L2", 40, 1, 2) +
                            SesionLarga("L3", 80, 3, 1),
                        "41", "2");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Golden("largo_41r2.txt")) << r.out;
  EXPECT_EQ(r.err, "Warning - Sesion L1: no se migra red X25.\n"
                   "Warning - Sesion L2: no se migra criptografia (Autenticacion=2).\n");
}

TEST_F(Antiguos, ProtocolLayoutOf51) {
  // V1 has bits 1 and 4 and is still reported for X25; V2 has bit 8, reported as APPC. V3 has bit
  // 4 alone and status B, and passes without a warning.
  const auto r = Vuelca("qvnperfi", "p51.cfg",
                        Local840() + SesionV5("V1", 1 | 4) + SesionV5("V2", 8) + SesionV5("V3", 4, 'B'), "51", "0");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Golden("v5_51r0.txt")) << r.out;
  EXPECT_EQ(r.err, "Warning - Sesion V1: no se migra red X25.\nWarning - Sesion V2: no se migra red APPC.\n");
}

TEST_F(Antiguos, NetworksThatAreNotCarriedOver) {
  // Codes 1 and 4 both end in the X28 warning, while 7 gives none.
  auto r = Vuelca("qvnperfi", "p31.cfg",
                  Local204("000012340", "E", 1, 1, "h") + SesionCorta("X1", 1, 0) + SesionCorta("X2", 4, 0) +
                      SesionCorta("X3", 7, 0),
                  "31", "3");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Warning - Sesion X1: no se migra red X28.\nWarning - Sesion X2: no se migra red X28.\n");
  // The fixture puts only the host h into the local block, so the port 7777 is added by the dump.
  EXPECT_NE(r.out.find("DIRECCION IP LOCAL       = h:7777 \n"), std::string::npos) << r.out;
  // Network above 5: TCP without addresses.
  EXPECT_NE(r.out.find("SESION                   = X3 \n"), std::string::npos);
  EXPECT_EQ(r.out.find("DIRECCION IP REMOTA"), std::string::npos) << r.out;
  // The same refusals with the codes of the long session: 30 is APP, 20 is X28 and 10 is X25.
  r = Vuelca("qvnperfi", "p41b.cfg",
             Local932() + SesionLarga("A1", 30, 0, 0) + SesionLarga("A2", 20, 0, 0) + SesionLarga("A3", 10, 0, 0), "41",
             "5");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Warning - Sesion A1: no se migra red APP.\nWarning - Sesion A2: no se migra red X28.\n"
                   "Warning - Sesion A3: no se migra red X25.\n");
  // Bit 2 is X28. The run with -n below reads this same p50.cfg again.
  r = Vuelca("qvnperfi", "p50.cfg", Local840() + SesionV5("B1", 2), "50", "1");
  EXPECT_EQ(r.err, "Warning - Sesion B1: no se migra red X28.\n");
  // -n leaves out the sessions without network data.
  const auto n = Corre(inst_.home(), {"qvnperfi", "-r", "-a", "-n", "-V50", "-R1"}, "",
                       {"CFG_PERFIL=" + inst_.path("p50.cfg")});
  // Leaving a session out is a warning and no failure, so the exit code stays 0.
  EXPECT_EQ(n.exit_code, 0);
  EXPECT_EQ(n.out.find("Comienzo de la sesion"), std::string::npos) << n.out;
  EXPECT_NE(n.err.find("Warning - Sesion B1: no se migra sin datos red.\n"), std::string::npos) << n.err;
}

TEST_F(Antiguos, ProtocolFailures) {
  // A bad status byte, a truncated session, an unused local block, a missing file.
  const std::string sesion = SesionV5("V1", 4);
  // Exit code 1 stands for a local block that cannot be used and 3 for a session that cannot be
  // read. The truncated case keeps 2000 of the 2937 bytes of a session; the local case swaps the
  // status byte A for B; the empty file has no local block at all.
  const struct {
    const char* nombre;
    std::string contenido;
    int salida;
    const char* texto;
  } casos[] = {
      {"estado", Local840() + SesionV5("V1", 4, 'X'), 3, "\tError.- Sesiones leer fichero de perfiles \n"},
      {"truncada", Local840() + sesion.substr(0, 2000), 3, "\tError.- Sesiones leer fichero de perfiles \n"},
      {"local", Local840().substr(0, 840) + "B", 1, "\tError.- Perfil local abrir fichero de perfiles \n"},
      {"vacio", "", 1, "\tError.- Perfil local abrir fichero de perfiles \n"},
  };
  for (const auto& c : casos) {
    const auto r = Vuelca("qvnperfi", "p.cfg", c.contenido, "51", "0");
    EXPECT_EQ(r.exit_code, c.salida) << c.nombre << r.err;
    // Searches for the sentence, so other text on the error output does not matter; the leading
    // tab and the blank before the line end are part of it.
    EXPECT_NE(r.err.find(c.texto), std::string::npos) << c.nombre << "\n" << r.err;
  }
  // Only the local block is written before the failure.
  const auto r = Vuelca("qvnperfi", "p.cfg", Local840() + SesionV5("V1", 4, 'X'), "51", "0");
  // The session's bytes are complete and only its status byte is bad, so nothing of a session may
  // be written before that byte has been checked.
  EXPECT_EQ(r.out.find("Comienzo de la sesion"), std::string::npos);
  const auto r2 = Corre(inst_.home(), {"qvnperfi", "-r", "-a", "-V40", "-R2"}, "", {"CFG_PERFIL=" + inst_.path("p.cfg")});
  // The 5.1 file left in p.cfg is now announced as 4.0 release 2 and has to end as a read failure.
  EXPECT_EQ(r2.exit_code, 3);
  EXPECT_NE(r2.err.find("leer fichero de perfiles"), std::string::npos) << r2.err;
}

// ---- Management edition ----

std::string CabeceraAB() { return Bloque(37).T(0, "000012340").T(10, "Local").C(36, 'A').b; }

// A record of layout A (1204 bytes) or B (1616 bytes) and its status byte.
std::string RegistroAB(bool b, char tipo, const char* pres, const char* formato, const char* opcion1,
                       const char* opcion2, char estado = 'A') {
  Bloque r(b ? 1616 : 1204);
  size_t o = 0;
  // Writes at the cursor o and moves it by the full field width, so a short text leaves zeros
  // behind it and an empty one just skips the field. Longer texts are cut to the width.
  auto T = [&](const std::string& s, size_t n) {
    r.T(o, s.substr(0, n));
    o += n;
  };
  T(std::string(1, tipo), 1);
  T(pres, 27);
  T("000012340", 10), T("Local", 16), T("", 10);
  T("000056780", 10), T("Remoto", 16), T("41", 5), T("", 5);
  T("E", 2), T("N", 2), T("", 2), T("N", 2);
  T("1", 5), T("", 4), T("", 4), T("", 15), T("", 15);
  T("000001", 7), T("Aplicacion", 16);
  T("N", 2), T("V", 2), T("00080", 6), T(formato, 2);
  T("", 4), T(opcion1, 32), T(opcion2, 32);
  T("./prv", 32), T("", 32), T("./pst", 32), T("", 32), T("", 32);
  T("N", 2), T("01", 3);
  T("000001", 7);
  // Skips 673 bytes that stay zero, which takes the cursor from 426 to 1099.
  o += 27 + 19 * 34;
  // The two file names are all that differs in size between the layouts: 1099 + 2 * 50 + 5 is
  // 1204, and 1099 + 2 * 256 + 5 is 1616.
  const size_t ancho = b ? 256 : 50;
  T("/emision/fichero.dat", ancho), T("/recepcion", ancho), T("", 5);
  // Catches a wrong field width, which would move all later fields. It is EXPECT because ASSERT
  // needs a function that returns void.
  EXPECT_EQ(o, r.b.size());
  return r.b + estado;
}

TEST_F(Antiguos, ManagementLayoutsAAndB) {
  // Version 3.1 release 4 is read as layout A. The record with status B must not stop the reading,
  // as the R record comes after it.
  auto r = Vuelca("zopperfi", "g40.cfg",
                  CabeceraAB() + RegistroAB(false, 'P', "PRESA", "V", "", "") +
                      RegistroAB(false, 'P', "BORRADA", "V", "", "", 'B') + RegistroAB(false, 'R', "000056780", "F", "", ""),
                  "31", "4");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Golden("gestion_a_31r4.txt")) << r.out;
  // Version 4.0 release 7 is read as layout B. The two records fill the option fields differently:
  // one option in the first and two in the second, then an option beside a plain word.
  r = Vuelca("zopperfi", "g40b.cfg",
             CabeceraAB() + RegistroAB(true, 'P', "PRESB", "F", "-x", "-s -du") +
                 RegistroAB(true, 'P', "PRESC", "F", "-dd", "nada"),
             "40", "7");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Golden("gestion_b_40r7.txt")) << r.out;
  // An empty file has no header: read error.
  r = Vuelca("zopperfi", "vacio.cfg", "", "31", "5");
  // qvnperfi answers 1 for an empty file, but here it is 3, the same code as for the bad status
  // byte Z below.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("\tError.- Presentaciones leer fichero de perfiles \n"), std::string::npos) << r.err;
  r = Vuelca("zopperfi", "estado.cfg", CabeceraAB() + RegistroAB(false, 'P', "PRESA", "V", "", "", 'Z'), "31", "5");
  EXPECT_EQ(r.exit_code, 3);
}

// A record of layout C (1610 bytes) and its status byte.
std::string RegistroC(char tipo, const char* pres, const char* salvar) {
  Bloque r(1610);
  // Up to offset 178 the fields are where RegistroAB puts them, such as the codes at 28 and 64 and
  // the labels at 121 and 136; after that the layouts part.
  r.C(0, tipo).T(1, pres).T(28, "000012340").T(38, "Local").T(64, "000056780").T(74, "Remoto C").T(90, "50");
  r.T(100, "E").T(102, "S").T(106, "S").T(108, "30").T(113, "TD2").T(117, "RSA").T(121, "LOCALLABEL0001");
  r.T(136, "REMOTLABEL0001").T(151, "000004").T(158, "Cobros").T(174, "A").T(176, "F").T(178, "N");
  // skip 2 + 32 + 32, then the five user programs at 246.
  r.T(246, "./prv").T(406, "N").T(413, "01").T(416, "000004");
  // DESTINO RECEPCION at 1096, DELIMITADOR EN RECEPCION at 1352, tables at 1546, 1562, COMPROBAR FIRMAS at 1578.
  r.T(1096, "/rec/c").T(1352, "D").T(1546, "TABLAE").T(1562, "TABLAR").T(1578, "N").T(1582, salvar);
  return r.b + "A";
}

// An emission-file entry record of layout C.
std::string EntradaC(const char* pres, const char* nombre) {
  Bloque r(1610);
  // Has the same 1610 bytes as the other records and is told apart by the F at 0. The name at 1
  // ties it to its presentation, and the file name has 256 bytes, from 28 to 284.
  r.C(0, 'F').T(1, pres).T(28, nombre).T(284, "F").T(286, "00100").T(292, "A").T(294, "S").T(296, "N").T(298, "D");
  r.T(300, "000000000001");
  return r.b + "A";
}

TEST_F(Antiguos, ManagementLayoutC) {
  // The header is 357 bytes of filler. The second PRESC entry comes after the A and R records, so
  // the dump also meets an entry that does not directly follow its presentation.
  const auto r = Vuelca("zopperfi", "g41.cfg",
                        std::string(357, 'h') + RegistroC('P', "PRESC", "des") + EntradaC("PRESC", "/emi/c1") +
                            RegistroC('A', "000004", "xyz") + RegistroC('R', "000056780", "") +
                            EntradaC("PRESC", "/emi/c2"),
                        "41", "3");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Golden("gestion_c_41r3.txt")) << r.out;
}

}  // namespace
